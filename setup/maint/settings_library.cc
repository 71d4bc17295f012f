#include "setup/maint/settings_library.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/afx/ddx.h"
#include "platform/core/registry_api.h"
#include "platform/core/text.h"
#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"
#include "platform/user/menu.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "platform/win32/process.h"
#include "platform/win32/profile.h"
#include "platform/win32/synch.h"
#include "platform/win32/system.h"
#include "setup/maint/adcvlx32.h"

namespace velarion::adcvlx32 {

namespace {

constexpr DWORD kMostString = 260;
constexpr int kTypeList = 1000, kVci = 1001, kVpi = 1002, kMode = 1003;

// A registry text's number as the library reads it: signed decimal, leading blanks allowed,
// what follows the digits ignored, 0 for no number (and for one beyond 32 bits).
int NumberOf(const std::string& text) {
  errno = 0;
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<int>(value);
}

void Debug(const std::string& text) { OutputDebugString(("AdCVLx32: " + text + "\n").c_str()); }

std::string FolderOf(UINT (*get)(LPSTR, UINT)) {
  char folder[MAX_PATH + 1] = "";
  UINT length = get(folder, sizeof folder);
  return length == 0 || length > MAX_PATH ? std::string() : std::string(folder, length);
}

}  // namespace

Platform CurrentPlatform() {
  DWORD version = GetVersion();
  if ((version & 0x80000000u) != 0) return Platform::Win9x;
  return (version & 0xFF) < 5 ? Platform::Nt4 : Platform::Nt5;
}

DWORD RegReadDword(const std::string& key, const char* name, DWORD fallback) {
  HKEY opened = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return fallback;
  DWORD value = 0, size = sizeof value, type = 0;
  LONG error = RegQueryValueEx(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(opened);
  return error == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? value : fallback;
}

bool RegWriteDword(const std::string& key, const char* name, DWORD value) {
  HKEY opened = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  LONG error = RegSetValueEx(opened, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(opened);
  return error == ERROR_SUCCESS;
}

bool RegReadString(const std::string& key, const char* name, std::string& text) {
  text.clear();
  HKEY opened = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  char value[kMostString + 1] = "";
  DWORD size = kMostString, type = 0;
  LONG error = RegQueryValueEx(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(opened);
  if (error != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  text.assign(value, strnlen(value, std::min<DWORD>(size, kMostString)));
  return true;
}

bool RegWriteString(const std::string& key, const char* name, const std::string& text) {
  HKEY opened = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  LONG error = RegSetValueEx(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1));
  RegCloseKey(opened);
  return error == ERROR_SUCCESS;
}

bool IsAdapterId(std::string_view value) {
  for (const char* id : kAdapterIds) {
    if (core::EqualsIgnoreCase(value, id)) return true;
  }
  return false;
}

void WalkAdapterKeys(Platform platform, const std::function<bool(const std::string& key)>& visit) {
  if (platform == Platform::Nt4) return;
  const char* root = platform == Platform::Win9x ? kRoot9x : kRootNt;
  int unreadable = 0;
  for (int number = 0; unreadable <= 10; ++number) {
    char key[400];
    std::snprintf(key, sizeof key, "%s\\%04d", root, number);
    std::string id;
    bool read = platform == Platform::Win9x
                    ? RegReadString(key, "MatchingDeviceId", id) || RegReadString(key, "DeviceVxDs", id)
                    : RegReadString(key, "ComponentId", id);
    if (!read) {
      ++unreadable;
      continue;
    }
    unreadable = 0;
    if (IsAdapterId(id) && visit(key)) return;
  }
}

// ---- The hidden window ----

BOOL CEthmodxSettingsWnd::Create(CWnd* parent) {
  WNDCLASS window_class{};
  window_class.style = CS_DBLCLKS;
  window_class.lpfnWndProc = ::DefWindowProc;
  window_class.hInstance = AfxGetInstanceHandle();
  window_class.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
  window_class.lpszClassName = kHiddenWindowClass;
  // An earlier call of the library registered it already: that counts as registered.
  if (RegisterClass(&window_class) == 0 && GetLastError() != static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS)) {
    return FALSE;
  }
  RECT empty{0, 0, 0, 0};
  return CreateEx(0, kHiddenWindowClass, "", WS_POPUP | WS_SYSMENU, empty, parent, 0);
}

int CEthmodxSettingsWnd::OnCreate(CREATESTRUCT* create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  if (HMENU menu = ::GetSystemMenu(m_hWnd, FALSE)) {
    for (WPARAM command : {SC_RESTORE, SC_SIZE, SC_MOVE, SC_MAXIMIZE, SC_MINIMIZE}) {
      RemoveMenu(menu, static_cast<UINT>(command), MF_BYCOMMAND);
    }
    RemoveMenu(menu, 0, MF_BYPOSITION);
    RemoveMenu(menu, static_cast<UINT>(SC_CLOSE), MF_BYCOMMAND);
  }
  return 0;
}

BOOL CEthmodxSettingsWnd::OnEraseBkgnd(HDC) { return TRUE; }

void CEthmodxSettingsWnd::OnPaint() {
  PAINTSTRUCT paint;
  BeginPaint(m_hWnd, &paint);
  EndPaint(m_hWnd, &paint);
}

LRESULT CEthmodxSettingsWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORBTN || message == WM_CTLCOLORDLG ||
      message == WM_CTLCOLORSTATIC) {
    SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
    return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
  }
  return CWnd::WindowProc(message, wparam, lparam);
}

// ---- The dialog ----

CEthmodxSettingsDlg::CEthmodxSettingsDlg() : CDialog(1000, nullptr), m_dwVersion(GetVersion()) {
  switch (platform()) {
    case Platform::Win9x: m_strAdapterKey = std::string(kRoot9x) + "\\0000"; break;
    case Platform::Nt5: m_strAdapterKey = std::string(kRootNt) + "\\0000"; break;
    case Platform::Nt4: m_strAdapterKey = kParametersNt4; break;
  }
}

CEthmodxSettingsDlg::~CEthmodxSettingsDlg() {
  if (m_wndHidden.m_hWnd != nullptr) m_wndHidden.DestroyWindow();
}

Platform CEthmodxSettingsDlg::platform() const {
  if ((m_dwVersion & 0x80000000u) != 0) return Platform::Win9x;
  return (m_dwVersion & 0xFF) < 5 ? Platform::Nt4 : Platform::Nt5;
}

void CEthmodxSettingsDlg::DoDataExchange(CDataExchange* exchange) {
  DDX_Control(exchange, kTypeList, m_LineType);
  DDX_Text(exchange, kVci, m_nVci);
  DDV_MinMaxInt(exchange, m_nVci, 0, kMostVci);
  DDX_Text(exchange, kVpi, m_nVpi);
  DDV_MinMaxInt(exchange, m_nVpi, 0, kMostVpi);
  DDX_Text(exchange, kMode, m_nMode);
}

BOOL CEthmodxSettingsDlg::OnCommand(WPARAM wparam, LPARAM lparam) {
  WORD id = LOWORD(wparam), code = HIWORD(wparam);
  if ((id == kTypeList && code == CBN_SELENDOK) || ((id == kVci || id == kVpi || id == kMode) && code == EN_CHANGE)) {
    m_bModified = true;
  }
  return CDialog::OnCommand(wparam, lparam);
}

void CEthmodxSettingsDlg::FillBuiltIn(const char* last) {
  for (const char* text : {"G.LITE", "G.DMT", "T1.413", "Multi Mode", last}) m_LineType.AddString(text);
}

bool CEthmodxSettingsDlg::LoadAdapterKey(const std::string& key, bool& found) {
  std::string description;
  RegReadString(key, "DriverDesc", description);
  SetWindowText(description.c_str());
  std::string advanced;
  if (RegReadString(key, "AdvConfig", advanced) && !advanced.empty()) {
    m_nAdvConfig = NumberOf(advanced);
    RegWriteString(key, "AdvConfig", "0");
  }
  if (description.empty()) return false;
  m_strAdapterKey = key;
  found = true;
  const std::string parameter = key + "\\Ndi\\params\\LineType";
  std::string type, line;
  if (RegReadString(parameter, "Type", type) && !type.empty()) {
    m_LineType.ResetContent();
    const std::string items = parameter + "\\" + type;
    std::string text;
    for (int index = 0; RegReadString(items, std::to_string(index).c_str(), text) && !text.empty(); ++index) {
      m_LineType.AddString(text.c_str());
    }
    RegReadString(key, "LineType", line);
    if (line.empty()) RegReadString(parameter, "Default", line);
    if (!line.empty()) m_LineType.SetCurSel(NumberOf(line));
    return true;
  }
  if (m_LineType.GetCount() == 0) FillBuiltIn("Default cmv.txt File Settings");
  if (!RegReadString(key, "LineType", line) || line.empty()) return false;
  int index = NumberOf(line);
  if (index == kCmvFileLineType) {
    m_LineType.SetCurSel(4);
    m_LineType.EnableWindow(FALSE);
  } else {
    m_LineType.SetCurSel(index);
  }
  return true;
}

void CEthmodxSettingsDlg::LoadFromAdapterKeys() {
  // The fields start empty (not with the members' 0s the first exchange wrote), so that what the
  // adapter key does not give takes its default below.
  for (int id : {kVci, kVpi, kMode}) SetDlgItemText(id, "");
  bool found = false;
  WalkAdapterKeys(platform(), [&](const std::string& key) { return LoadAdapterKey(key, found); });
  if (found) {
    std::string text;
    for (auto [id, name] : {std::pair<int, const char*>{kVci, "Rfc1483Vci"}, {kVpi, "Rfc1483Vpi"}}) {
      if (RegReadString(m_strAdapterKey, name, text) && !text.empty()) SetDlgItemText(id, text.c_str());
    }
    // The mode field holds the adapter's mode or the driver's default, never another text.
    bool has_mode = RegReadString(m_strAdapterKey, "Rfc1483Mode", text) && !text.empty();
    SetDlgItemText(kMode, has_mode ? text.c_str() : "0");
  }
  if (m_LineType.GetCount() == 0) {
    FillBuiltIn("Other");
    m_LineType.SetCurSel(2);
  }
  CString text;
  if (GetDlgItemText(kVci, text) == 0) SetDlgItemText(kVci, "32");
  if (GetDlgItemText(kVpi, text) == 0) SetDlgItemText(kVpi, "0");
  if (GetDlgItemText(kMode, text) == 0) SetDlgItemText(kMode, "0");
}

void CEthmodxSettingsDlg::LoadFromParameters() {
  FillBuiltIn("Other");
  m_LineType.SetCurSel(static_cast<int>(RegReadDword(kParametersNt4, "LineType", 2)));
  SetDlgItemInt(kVci, RegReadDword(kParametersNt4, "Rfc1483Vci", 32), FALSE);
  SetDlgItemInt(kVpi, RegReadDword(kParametersNt4, "Rfc1483Vpi", 0), FALSE);
  SetDlgItemInt(kMode, RegReadDword(kParametersNt4, "Rfc1483Mode", 0), FALSE);
}

void CEthmodxSettingsDlg::TakeIniValues() {
  auto take = [this](const char* name, int& member, int most) {
    int value = static_cast<int>(GetPrivateProfileInt("ATM", name, member, kIniFile));
    if (value < 0 || value > most) {
      Debug(std::string(kIniFile) + ": " + name + " " + std::to_string(value) + " is outside 0 to " +
            std::to_string(most) + "; the current " + std::to_string(member) + " stays");
      return;
    }
    if (value != member) m_bModified = true;
    member = value;
  };
  take("VCI", m_nVci, kMostVci);
  take("VPI", m_nVpi, kMostVpi);
  take("ENCAP", m_nMode, kMostMode);
  m_bAddressProgram = GetPrivateProfileInt("ATM", "PROTOCOL", 0, kIniFile) == 1;
  UpdateData(FALSE);
}

int CEthmodxSettingsDlg::NumberIn(int id) const {
  BOOL translated = FALSE;
  int value = static_cast<int>(GetDlgItemInt(id, &translated, TRUE));
  return translated ? value : 0;
}

void CEthmodxSettingsDlg::Save() {
  int selected = m_LineType.GetCurSel();
  std::string vci = std::to_string(NumberIn(kVci)), vpi = std::to_string(NumberIn(kVpi));
  std::string mode = std::to_string(NumberIn(kMode));
  WalkAdapterKeys(platform(), [&](const std::string& key) {
    std::string description;
    if (!RegReadString(key, "DriverDesc", description) || description.empty()) return false;
    // Without a selection the stored type stays: the list could not show it.
    if (selected >= 0) RegWriteString(key, "LineType", std::to_string(selected == 4 ? kCmvFileLineType : selected));
    RegWriteString(key, "Rfc1483Vci", vci);
    RegWriteString(key, "Rfc1483Vpi", vpi);
    RegWriteString(key, "Rfc1483Mode", mode);
    return false;
  });
}

void CEthmodxSettingsDlg::StartAddressProgram() const {
  if (!m_bAddressProgram) return;
  // By full path only: the search order would take a program of that name from the current
  // folder, where anyone may put one.
  for (auto get : {&GetSystemDirectory, &GetWindowsDirectory}) {
    std::string folder = FolderOf(get);
    if (folder.empty()) continue;
    std::string path = folder + "\\Addrset.exe";
    DWORD attributes = GetFileAttributes(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    WinExec(path.c_str(), SW_SHOW);
    return;
  }
  Debug("Addrset.exe is in neither the system folder nor the Windows folder; nothing started");
}

void CEthmodxSettingsDlg::ApplyAroundTheSettings() const {
  switch (platform()) {
    case Platform::Win9x: StartAddressProgram(); break;
    case Platform::Nt5: RegWriteDword(kMonitorKey, "PostTcpip", 0); break;
    case Platform::Nt4: break;
  }
}

BOOL CEthmodxSettingsDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_wndHidden.Create(this);
  if (platform() == Platform::Nt4) {
    LoadFromParameters();
  } else {
    LoadFromAdapterKeys();
  }
  m_bModified = false;
  UpdateData(TRUE);
  TakeIniValues();
  if (m_nAdvConfig != 0) return TRUE;
  ApplyAroundTheSettings();
  if (m_bModified) {
    if (platform() == Platform::Nt4) {
      RegWriteDword(kParametersNt4, "Rfc1483Vci", static_cast<DWORD>(NumberIn(kVci)));
      RegWriteDword(kParametersNt4, "Rfc1483Vpi", static_cast<DWORD>(NumberIn(kVpi)));
      RegWriteDword(kParametersNt4, "Rfc1483Mode", static_cast<DWORD>(m_nMode));
    } else {
      Save();
    }
  }
  EndDialog(IDCANCEL);
  return TRUE;
}

void CEthmodxSettingsDlg::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
  if (m_bModified) {
    Save();
    ApplyAroundTheSettings();
  }
  AfxMessageBox("1:Please see registry", MB_OK);
}

// ---- The library ----

BOOL CAdCVLx32App::InitInstance() {
  DisableThreadLibraryCalls(reinterpret_cast<HMODULE>(AfxGetInstanceHandle()));
  OSVERSIONINFO info{};
  info.dwOSVersionInfoSize = sizeof info;
  m_bIsNT = GetVersionEx(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
  return TRUE;
}

namespace {

afx::LibraryModule& Library() {
  static afx::LibraryModule& library = *new afx::LibraryModule(
      {"AdCVLx32.dll",
       {{"AddCVLxShellProc", reinterpret_cast<FARPROC>(&AddCVLxShellProc)},
        {"RemoveCVLxShellProc", reinterpret_cast<FARPROC>(&RemoveCVLxShellProc)}},
       &AddSettingsResources,
       [] { return std::make_unique<CAdCVLx32App>(); }});
  return library;
}

}  // namespace

AFX_MODULE_STATE* SettingsModuleState() { return Library().State(); }
void UnloadSettingsModule() { Library().Unload(); }
void AddSettingsResources(resources::ResourceModule& module) { AddCompiledSettingsResources(module); }

}  // namespace velarion::adcvlx32

using namespace velarion;

extern "C" int AddCVLxShellProc(void) {
  INT_PTR result = 0;
  bool ends_thread = false;
  {
    AFX_MANAGE_STATE(adcvlx32::SettingsModuleState());
    // The dialog and its hidden window go before the thread may end.
    auto dialog = std::make_unique<adcvlx32::CEthmodxSettingsDlg>();
    result = dialog->DoModal();
    ends_thread = adcvlx32::CurrentPlatform() == adcvlx32::Platform::Win9x;
  }
  if (ends_thread) ExitThread(0);
  return static_cast<int>(result);
}

extern "C" int RemoveCVLxShellProc(void) {
  if (adcvlx32::CurrentPlatform() == adcvlx32::Platform::Win9x) ExitThread(0);
  return 1;
}
