#include "utility/core/minidumper.h"

#include <cstring>
#include <string>

namespace {

char g_application_name[263 + 1] = "Unknown Application";
char g_dump_name[259 + 1] = "unknown";

template <std::size_t N>
void CopyCut(char (&buffer)[N], LPCSTR text) {
  if (text == nullptr) return;
  std::strncpy(buffer, text, N - 1);
  buffer[N - 1] = '\0';
}

// The folder part that GetTempPath gives, or the Windows folder with a backslash; a folder
// that cannot hold the dump name moves the search on to the next, and none gives "".
std::string DumpPath() {
  std::string file = std::string(g_dump_name) + ".dmp";
  char folder[MAX_PATH];
  DWORD length = GetTempPath(MAX_PATH, folder);
  if (length > 0 && length < MAX_PATH && length + file.size() < MAX_PATH) return folder + file;
  UINT windows = GetWindowsDirectory(folder, MAX_PATH);
  if (windows > 0 && windows < MAX_PATH && windows + 1 + file.size() < MAX_PATH) {
    return std::string(folder) + "\\" + file;
  }
  return "";
}

HMODULE LoadDebugHelp() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileName(nullptr, path, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    char* slash = std::strrchr(path, '\\');
    constexpr char kName[] = "dbghelp.dll";
    if (slash != nullptr && static_cast<std::size_t>(slash + 1 - path) + sizeof kName <= MAX_PATH) {
      std::memcpy(slash + 1, kName, sizeof kName);
      if (HMODULE module = LoadLibrary(path)) return module;
    }
  }
  return LoadLibrary("dbghelp.dll");
}

}  // namespace

MiniDumper::MiniDumper(LPCSTR application_name, LPCSTR dump_name) {
  SetAppName(application_name);
  SetDumpName(dump_name);
  SetUnhandledExceptionFilter(TopLevelFilter);
}

void MiniDumper::SetAppName(LPCSTR name) { CopyCut(g_application_name, name); }
void MiniDumper::SetDumpName(LPCSTR name) { CopyCut(g_dump_name, name); }
const char* MiniDumper::AppName() { return g_application_name; }
const char* MiniDumper::DumpName() { return g_dump_name; }

LONG MiniDumper::TopLevelFilter(EXCEPTION_POINTERS* pointers) {
  HMODULE debug_help = LoadDebugHelp();
  if (debug_help == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  auto write_dump = reinterpret_cast<MINIDUMPWRITEDUMP>(GetProcAddress(debug_help, "MiniDumpWriteDump"));
  std::string path = DumpPath();
  if (write_dump == nullptr || path.empty()) {
    FreeLibrary(debug_help);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // The dump holds process memory: it is made owner-only, and made new rather than opened, so
  // that a link or a file planted in its place is never written through. An older dump is
  // removed first, which keeps "a second crash replaces the dump".
  DeleteFile(path.c_str());
  HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, velarion::win32::OwnerOnlySecurity(),
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    FreeLibrary(debug_help);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  MINIDUMP_EXCEPTION_INFORMATION information{GetCurrentThreadId(), pointers, FALSE};
  BOOL written = write_dump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &information, nullptr,
                            nullptr);
  CloseHandle(file);
  return written ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}
