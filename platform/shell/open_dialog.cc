/*
 * Runs the open file dialog as a modal window built from a template in memory. RunOpenDialog keeps
 * an OpenState on its stack and hands its address to OpenProcedure, which stores it in the
 * dialog's DWL_USER slot for the messages that follow. Open decides what a typed name means: a
 * folder or pattern leads through Enter to Fill, which rebuilds the list, and an accepted file is
 * stored in the state before the dialog ends. RunOpenDialog copies the result out after IDOK, so a
 * cancel leaves the caller's values alone.
 */
#include "platform/shell/open_dialog.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/machine.h"
#include "platform/core/text.h"
#include "platform/resources/dialog_template.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/message_box.h"
#include "platform/user/window.h"
#include "platform/win32/files.h"

namespace velarion::ui {
namespace {

struct FileType {
  std::string name;
  std::vector<std::string> patterns;  // from "*.img;*.bin"
};

// The program's filter, "name|patterns|name|patterns||": a type per pair. A filter without a
// pair shows every file.
std::vector<FileType> TypesOf(const std::string& filter) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < filter.size()) {
    std::size_t bar = filter.find('|', start);
    std::string part = filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    // The empty part between the two closing bars ends the filter: "Disks|*.img;*.bin||" yields
    // "Disks" and "*.img;*.bin".
    if (part.empty()) break;
    parts.push_back(part);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::vector<FileType> types;
  // Steps by pairs; a last name without patterns after it is dropped.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    FileType type{parts[i], {}};
    std::size_t from = 0;
    const std::string& list = parts[i + 1];
    // The bound includes the size itself: after a closing semicolon, from equals the size, and the
    // empty pattern found there is skipped.
    while (from <= list.size()) {
      std::size_t semicolon = list.find(';', from);
      std::string pattern = list.substr(from, semicolon == std::string::npos ? std::string::npos : semicolon - from);
      if (!pattern.empty()) type.patterns.push_back(pattern);
      if (semicolon == std::string::npos) break;
      from = semicolon + 1;
    }
    if (!type.patterns.empty()) types.push_back(std::move(type));
  }
  // Fill takes types.size() - 1 as its highest index, so the list must not be empty.
  if (types.empty()) types.push_back(FileType{"All Files", {"*.*"}});
  return types;
}

bool IsFolder(const std::string& path) {
  DWORD attributes = GetFileAttributes(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Not the opposite of IsFolder: for a path that does not exist both are false.
bool IsFile(const std::string& path) {
  DWORD attributes = GetFileAttributes(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// A name typed in the field against the folder shown: a drive path ("C:\..."), one from the
// drive's root ("\..."), or one relative to the folder; "." and ".." applied, never above the
// drive's root. The result is "C:\" and the components joined by "\".
std::string Join(const std::string& folder, const std::string& typed) {
  std::string whole;
  if (typed.size() >= 2 && typed[1] == ':') {
    whole = typed;
  } else if (!typed.empty() && (typed[0] == '\\' || typed[0] == '/')) {
    // The drive is the first two characters of the folder shown, which must therefore start with a
    // drive letter and colon.
    whole = folder.substr(0, 2) + typed;
  } else {
    whole = folder + "\\" + typed;
  }
  std::string drive = whole.substr(0, 2);
  std::vector<std::string> parts;
  std::size_t start = 2;
  // With "C:\a\b" and "..\c.img" the whole is "C:\a\b\..\c.img": a and b are pushed, ".." takes b
  // off, and the result is "C:\a\c.img". Empty parts are skipped, so the doubled backslash that a
  // folder of "C:\" produces does no harm.
  while (start <= whole.size()) {
    std::size_t cut = whole.find_first_of("\\/", start);
    std::string part = whole.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  std::string joined = drive + "\\";
  for (std::size_t i = 0; i < parts.size(); ++i) joined += (i > 0 ? "\\" : "") + parts[i];
  return joined;
}

std::string FolderOf(const std::string& path) {
  std::size_t cut = path.find_last_of('\\');
  // The root keeps its backslash and other folders lose theirs: "C:\disk.img" gives "C:\",
  // "C:\a\disk.img" gives "C:\a". Slashes are not looked for, since Join has already turned them
  // into backslashes.
  if (cut == std::string::npos || cut < 2) return path.substr(0, 2) + "\\";
  return cut == 2 ? path.substr(0, 3) : path.substr(0, cut);
}

std::string NameOf(const std::string& path) {
  std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Folders stand in the list as "[name]", above the files; ".." is the folder above.
std::optional<std::string> FolderEntry(const std::string& item) {
  if (item.size() >= 2 && item.front() == '[' && item.back() == ']') return item.substr(1, item.size() - 2);
  return std::nullopt;
}

// What the dialog's handlers share. It belongs to RunOpenDialog and is valid until the modal call
// there returns.
struct OpenState {
  ShownFileDialog request;
  std::vector<FileType> types;
  std::string folder;
  std::string typed_pattern;  // a pattern typed in the name field replaces the type's
  std::string chosen;
  bool read_only = false;
};

// Null until WM_INITDIALOG has stored the pointer; a dialog can get other messages before that, so
// callers must check.
OpenState* StateOf(HWND dialog) { return reinterpret_cast<OpenState*>(GetWindowLongPtr(dialog, DWL_USER)); }

std::string TextOf(HWND dialog, int id) {
  char text[MAX_PATH * 2] = {};
  GetDlgItemText(dialog, id, text, sizeof text);
  return text;
}

// Rebuilds the list in two passes over the folder: one with "*" for the subfolders, which a
// pattern such as "*.img" would hide, and one per pattern for the files. It reads the folder, the
// typed pattern and the selected type, so these must be set before the call.
void Fill(HWND dialog, OpenState& state) {
  SetDlgItemText(dialog, kOpenFolder, state.folder.c_str());
  HWND list = GetDlgItem(dialog, kOpenList);
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  // The root already ends with a backslash; "C:\a" needs one before the pattern is added.
  std::string base = state.folder.back() == '\\' ? state.folder : state.folder + "\\";
  std::vector<std::string> folders;
  std::vector<std::string> files;
  WIN32_FIND_DATA found{};
  HANDLE find = FindFirstFile((base + "*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      // "." would lead back to the same folder and is left out; ".." stays as the way up.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != ".") folders.push_back(name);
    } while (FindNextFile(find, &found));
    FindClose(find);
  }
  // CB_GETCURSEL gives -1 when nothing is selected, which becomes the first type.
  auto type = static_cast<std::size_t>(std::max<LRESULT>(0, SendDlgItemMessage(dialog, kOpenType, CB_GETCURSEL, 0, 0)));
  std::vector<std::string> patterns =
      !state.typed_pattern.empty() ? std::vector<std::string>{state.typed_pattern}
                                   : state.types[std::min(type, state.types.size() - 1)].patterns;
  for (const std::string& pattern : patterns) {
    find = FindFirstFile((base + pattern).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      std::string name = found.cFileName;
      // A file can match several patterns: with "*.img;*.*", disk.img is found twice but listed
      // once.
      bool seen = std::any_of(files.begin(), files.end(), [&](const std::string& f) { return core::EqualsIgnoreCase(f, name); });
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !seen) files.push_back(name);
    } while (FindNextFile(find, &found));
    FindClose(find);
  }
  auto by_name = [](const std::string& a, const std::string& b) { return core::LessIgnoreCase(a, b); };
  std::sort(files.begin(), files.end(), by_name);
  // Folders are added first, and the list box has no LBS_SORT, so they stay above the sorted
  // files.
  for (const std::string& name : folders) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("[" + name + "]").c_str()));
  for (const std::string& name : files) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
}

void Enter(HWND dialog, OpenState& state, const std::string& folder) {
  // Shown as the drive holds it, whatever the case it was typed in.
  core::Drive::Resolved resolved;
  bool found = core::Machine::Current().drive().Resolve(folder, resolved) == ERROR_SUCCESS && resolved.exists;
  // A folder the drive cannot resolve is kept as given, and Fill then finds what it can there.
  state.folder = found ? resolved.windows : folder;
  Fill(dialog, state);
}

// The name in the field (or the folder chosen in the list) taken as Open takes it: a folder is
// entered, a pattern filters the list, a file ends the dialog unless the flags refuse it.
void Open(HWND dialog, OpenState& state) {
  std::string typed = TextOf(dialog, kOpenName);
  HWND list = GetDlgItem(dialog, kOpenList);
  if (typed.empty()) {
    // Nothing typed: the folder chosen in the list opens.
    LRESULT at = SendMessage(list, LB_GETCURSEL, 0, 0);
    if (at == LB_ERR) return;
    char item[MAX_PATH + 2] = {};
    SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(item));
    // A selected file is ignored here; it counts once its name is in the field.
    if (std::optional<std::string> folder = FolderEntry(item)) Enter(dialog, state, Join(state.folder, *folder));
    return;
  }
  if (HasWildcard(typed)) {
    std::string path = Join(state.folder, typed);
    // In "C:\a" the text "sub\*.bin" enters "C:\a\sub" and filters by "*.bin". If that folder does
    // not exist, the list and the earlier pattern stay as they are.
    std::string folder = FolderOf(path);
    if (IsFolder(folder)) {
      // Set before Enter, whose call to Fill reads it.
      state.typed_pattern = NameOf(path);
      Enter(dialog, state, folder);
    }
    return;
  }
  std::string path = Join(state.folder, typed);
  // Tested before the default extension is added, so that a folder "disk" opens instead of being
  // looked up as the file "disk.img".
  if (IsFolder(path)) {
    // Emptied because the next Open would join the old text to the new folder.
    SetDlgItemText(dialog, kOpenName, "");
    Enter(dialog, state, path);
    return;
  }
  std::string extension = state.request.default_extension;
  if (!extension.empty() && extension[0] == '.') extension = extension.substr(1);
  // With the default "img", "disk" becomes "disk.img" and "disk.bin" stays.
  if (NameOf(path).find('.') == std::string::npos && !extension.empty()) path += "." + extension;
  const std::string title = state.request.title.empty() ? "Open" : state.request.title;
  // Either flag requires the folder. It is checked before the file, so that the message names the
  // folder as the cause when that is what is missing.
  if ((state.request.flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) != 0 && !IsFolder(FolderOf(path))) {
    std::string text = path + "\nPath does not exist.\nPlease verify the correct path was given.";
    MessageBox(dialog, text.c_str(), title.c_str(), MB_OK | MB_ICONEXCLAMATION);
    RecordRefusedFileName(path);
    return;
  }
  if ((state.request.flags & OFN_FILEMUSTEXIST) != 0 && !IsFile(path)) {
    std::string text = path + "\nFile not found.\nPlease verify the correct file name was given.";
    MessageBox(dialog, text.c_str(), title.c_str(), MB_OK | MB_ICONEXCLAMATION);
    // Returning without EndDialog keeps the dialog open for another try.
    RecordRefusedFileName(path);
    return;
  }
  state.chosen = path;
  // Read while the dialog and its controls still exist, as the caller has just the state to go by
  // afterwards.
  state.read_only = IsDlgButtonChecked(dialog, kOpenReadOnly) == BST_CHECKED;
  EndDialog(dialog, IDOK);
}

INT_PTR OpenProcedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* state = reinterpret_cast<OpenState*>(lparam);
    // Stored first, so that messages sent while the controls are filled find the state.
    SetWindowLongPtr(dialog, DWL_USER, lparam);
    for (const FileType& type : state->types) {
      SendDlgItemMessage(dialog, kOpenType, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(type.name.c_str()));
    }
    // Selected before the Fill below, which takes its patterns from this choice.
    SendDlgItemMessage(dialog, kOpenType, CB_SETCURSEL, 0, 0);
    // A file named at the start opens in its own folder when it has one there.
    std::string initial = state->request.initial_file;
    std::string start = core::Machine::Current().drive().current_directory();
    // A bare name stays with the current directory. From "C:\a", "sub\disk.img" starts in
    // "C:\a\sub" if that folder exists, and the field shows "disk.img" either way.
    if (initial.find_first_of("\\/") != std::string::npos) {
      std::string path = Join(start, initial);
      if (IsFolder(FolderOf(path))) start = FolderOf(path);
      initial = NameOf(path);
    }
    // Joining an empty name brings the path to the common form, so "C:\a\" becomes "C:\a".
    state->folder = Join(start, "");
    SetDlgItemText(dialog, kOpenName, initial.c_str());
    Fill(dialog, *state);
    SetFocus(GetDlgItem(dialog, kOpenName));
    // FALSE tells the dialog manager that the focus is already set; TRUE would have it choose a
    // control itself.
    return FALSE;
  }
  OpenState* state = StateOf(dialog);
  if (message != WM_COMMAND || state == nullptr) return FALSE;
  int id = LOWORD(wparam);
  int code = HIWORD(wparam);
  HWND list = GetDlgItem(dialog, kOpenList);
  auto item = [list](LRESULT at) {
    char text[MAX_PATH + 2] = {};
    // With no selection the text stays empty, which the handlers below take as nothing chosen.
    if (at != LB_ERR) SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(text));
    return std::string(text);
  };
  switch (id) {
    case IDOK:
      // Return on a folder of the list opens it, as a double click does.
      if (GetFocus() == list) {
        // A selected file gives no folder and goes on to Open, which works from the name field.
        if (std::optional<std::string> folder = FolderEntry(item(SendMessage(list, LB_GETCURSEL, 0, 0)))) {
          Enter(dialog, *state, Join(state->folder, *folder));
          return TRUE;
        }
      }
      Open(dialog, *state);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    case kOpenList: {
      std::string chosen = item(SendMessage(list, LB_GETCURSEL, 0, 0));
      std::optional<std::string> folder = FolderEntry(chosen);
      // Selecting a folder leaves the name field alone, so a name typed there is not lost while
      // browsing.
      if (code == LBN_SELCHANGE && !folder && !chosen.empty()) SetDlgItemText(dialog, kOpenName, chosen.c_str());
      if (code == LBN_DBLCLK && folder) Enter(dialog, *state, Join(state->folder, *folder));
      if (code == LBN_DBLCLK && !folder && !chosen.empty()) {
        // Written first because Open reads the name from the field, not from the list.
        SetDlgItemText(dialog, kOpenName, chosen.c_str());
        Open(dialog, *state);
      }
      return TRUE;
    }
    case kOpenType:
      if (code == CBN_SELCHANGE) {
        // A typed pattern takes precedence in Fill, so without this the newly picked type would
        // have no effect.
        state->typed_pattern.clear();
        Fill(dialog, *state);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool RunOpenDialog(const ShownFileDialog& request, std::string& file, bool* read_only) {
  OpenState state;
  state.request = request;
  state.types = TypesOf(request.filter);
  const bool hide_read_only = (request.flags & OFN_HIDEREADONLY) != 0;
  DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  dialog.caption = request.title.empty() ? "Open" : request.title;
  dialog.cx = 280;
  // The read-only check box ends at 147 + 10 = 157, so the dialog needs 164 with it and 150
  // without.
  dialog.cy = hide_read_only ? 150 : 164;
  auto add = [&dialog](const char* kind, const std::string& text, int id, DWORD style, int x, int y, int cx, int cy) {
    dialog.items.push_back(DialogItemTemplate{kind, text, 0, static_cast<WORD>(id), WS_VISIBLE | style, 0,
                                              static_cast<short>(x), static_cast<short>(y), static_cast<short>(cx),
                                              static_cast<short>(cy)});
  };
  // The order of the items is the tab order, and a label's access key moves to the control after
  // it, so a label must stay directly before its field.
  add("STATIC", "Look &in:", kOpenFolderLabel, SS_LEFT, 7, 9, 40, 8);
  add("EDIT", "", kOpenFolder, ES_LEFT | ES_READONLY | ES_AUTOHSCROLL, 50, 7, 223, 12);
  add("LISTBOX", "", kOpenList, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 7, 24, 266, 80);
  add("STATIC", "File &name:", kOpenNameLabel, SS_LEFT, 7, 113, 50, 8);
  add("EDIT", "", kOpenName, ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP, 60, 111, 155, 12);
  add("STATIC", "Files of &type:", kOpenTypeLabel, SS_LEFT, 7, 131, 50, 8);
  // The height of 60 includes the list when it is dropped down.
  add("COMBOBOX", "", kOpenType, CBS_DROPDOWNLIST | WS_TABSTOP, 60, 129, 155, 60);
  if (!hide_read_only) add("BUTTON", "Open as &read-only", kOpenReadOnly, BS_AUTOCHECKBOX | WS_TABSTOP, 60, 147, 100, 10);
  add("BUTTON", "&Open", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 223, 110, 50, 14);
  add("BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 223, 128, 50, 14);
  // The top-level window becomes the owner, since a modal dialog disables its owner and a child
  // alone would leave the rest of the window usable.
  HWND owner = request.owner != nullptr ? GetAncestor(request.owner, GA_ROOT) : nullptr;
  INT_PTR answer = DialogBoxIndirectParam(nullptr, &dialog, owner, &OpenProcedure, reinterpret_cast<LPARAM>(&state));
  // A dialog that could not be created also ends here, as its answer is not IDOK.
  if (answer != IDOK) return false;
  file = state.chosen;
  if (read_only != nullptr) *read_only = state.read_only;
  // Without OFN_NOCHANGEDIR the folder chosen becomes the current one, as on the PC.
  if ((request.flags & OFN_NOCHANGEDIR) == 0) core::Machine::Current().drive().SetCurrentDirectory(FolderOf(state.chosen));
  return true;
}

}  // namespace velarion::ui
