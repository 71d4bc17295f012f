// The library's exports that are no ordinary pages: the Windows classification, the report
// file's rewrite, closing a running modem utility, and the page whose template the library
// does not have.

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/user/find_window.h"
#include "platform/user/window.h"
#include "platform/win32/crash.h"
#include "platform/win32/file_move.h"
#include "platform/win32/files.h"
#include "platform/win32/synch.h"
#include "setup/common/os_class.h"
#include "setup/wizard/report_file.h"
#include "setup/wizard/setupwiz.h"
#include "setup/wizard/wizard_module.h"
#include "setup/wizard/wizard_page.h"

namespace velarion::setupwiz {
namespace {

const ReportFileCalls* g_report_calls = nullptr;

BOOL WriteReport(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPVOID overlapped) {
  auto* call = g_report_calls != nullptr ? g_report_calls->write : nullptr;
  return (call != nullptr ? call : &WriteFile)(file, buffer, size, written, overlapped);
}
BOOL CloseReport(HANDLE file) {
  auto* call = g_report_calls != nullptr ? g_report_calls->close : nullptr;
  return (call != nullptr ? call : &CloseHandle)(file);
}
BOOL ReplaceReport(LPCSTR existing, LPCSTR new_name, DWORD flags) {
  auto* call = g_report_calls != nullptr ? g_report_calls->replace : nullptr;
  return (call != nullptr ? call : &MoveFileEx)(existing, new_name, flags);
}

// The whole file, or false when it cannot be opened or read or is 4 GiB or more.
bool ReadReport(LPCSTR path, std::string* text) {
  HANDLE file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetFileSize(file, &high);
  bool read_all = high == 0 && (size != INVALID_FILE_SIZE || GetLastError() == ERROR_SUCCESS);
  if (read_all) {
    text->resize(size);
    DWORD read = 0;
    read_all = size == 0 || (ReadFile(file, text->data(), size, &read, nullptr) && read == size);
  }
  CloseHandle(file);
  return read_all;
}

// A new file beside the report that nothing else has: "<report>.~0" to "<report>.~9".
HANDLE CreateBeside(const std::string& report, std::string* name) {
  for (char digit = '0'; digit <= '9'; ++digit) {
    *name = report + ".~" + digit;
    HANDLE file = CreateFile(name->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
  }
  return INVALID_HANDLE_VALUE;
}

// The new text goes into a file of its own first, which then replaces the report: a write,
// close or replace that fails leaves the report as it was (writing over the emptied report lost
// it on a full disk and still answered 1).
bool WriteBesideAndReplace(LPCSTR path, const std::string& text) {
  std::string temporary;
  HANDLE file = CreateBeside(path, &temporary);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool wrote = text.empty() || (WriteReport(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                                written == text.size());
  bool closed = CloseReport(file) != FALSE;
  if (!closed) CloseHandle(file);
  if (wrote && closed && ReplaceReport(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFile(temporary.c_str());
  return false;
}

// The utility's own window title (the application's title) and what any of its windows holds.
constexpr const char* kUtilityTitle = "Tarvex Velarion ADSL";
constexpr const char* kTitleWord = "Velarion";
// How long a window may take over WM_CLOSE, then how long it has to go away.
constexpr UINT kCloseSendMs = 2000;
constexpr DWORD kCloseWaitMs = 2000;

// Sends WM_CLOSE with a bound, so that a hung utility (or one whose close handler shows a box
// nobody answers) cannot hold the installation for good, then gives the window its time. A
// window still there afterwards belongs to another process and is left to it.
void AskToClose(HWND window) {
  DWORD_PTR answer = 0;
  SendMessageTimeout(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, kCloseSendMs, &answer);
  Sleep(kCloseWaitMs);
}

struct TitleSearch {
  DWORD own_process;
  HWND found;
};

// The first top-level window of another process whose title (its first 255 characters) holds
// the word, case-sensitive. The calling process's own windows are passed over: the search must
// never close the installation's own pages, whose titles may hold the product's name.
BOOL FindTitleWord(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<TitleSearch*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == search->own_process) return TRUE;
  char title[256];
  int length = GetWindowText(window, title, sizeof title);
  if (std::string_view(title, static_cast<std::size_t>(length > 0 ? length : 0)).find(kTitleWord) ==
      std::string_view::npos) {
    return TRUE;
  }
  search->found = window;
  return FALSE;
}

// The page on template 192, which the library's resources do not hold.
class CAskOptChkBoxDlg : public CWizardPage {
 public:
  explicit CAskOptChkBoxDlg(CWnd* parent) : CWizardPage(192, parent, nullptr, nullptr, nullptr) {}

 protected:
  void PaintPage(HDC) override {}
};

}  // namespace

std::string RewriteReport(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 <= out.max_size() ? text.size() * 3 : text.size());
  std::uint64_t sections = 0;
  for (std::size_t j = 0; j < text.size(); ++j) {
    char byte = text[j];
    if (byte == '[') {
      if (j > 3 && text[j - 3] != '\r' && text[j - 3] != '\n') out += "\r\n";
      ++sections;
    } else if (byte == '=' && sections == 1) {
      byte = ' ';
    }
    out += byte;
  }
  return out;
}

void SetReportFileCalls(const ReportFileCalls* calls) { g_report_calls = calls; }

}  // namespace velarion::setupwiz

using namespace velarion;
using namespace velarion::setupwiz;

int GetOS() { return setup::GetOS(); }

int UpdateReportFile(LPCSTR path) {
  if (path == nullptr || *path == '\0') return 0;
  try {
    std::string text;
    if (!ReadReport(path, &text)) return 0;
    return WriteBesideAndReplace(path, RewriteReport(text)) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int CloseApp(LPCSTR title) {
  // An empty title names no program's window (untitled windows are not the utility's).
  if (title != nullptr && *title != '\0') {
    if (HWND window = FindWindow(nullptr, title)) {
      AskToClose(window);
      return 0;
    }
  }
  if (HWND window = FindWindow(nullptr, kUtilityTitle)) AskToClose(window);
  TitleSearch search{GetCurrentProcessId(), nullptr};
  EnumWindows(&FindTitleWord, reinterpret_cast<LPARAM>(&search));
  if (search.found != nullptr) AskToClose(search.found);
  return 0;
}

int TvxAskOptChkBox(HWND parent) {
  return RunPageExport(
      [](CWnd* owner) {
        CAskOptChkBoxDlg page(owner);
        return static_cast<int>(page.DoModal());
      },
      parent);
}
