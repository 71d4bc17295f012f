#pragma once

// The Ethernet-adapter settings library AdCVLx32: its module state (instance "AdCVLx32.dll",
// its resources, its application object), its one dialog over the adapter's driver key and
// the registry helpers it writes the key with.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/afx/app.h"
#include "platform/afx/ccontrols.h"
#include "platform/afx/cdialog.h"
#include "platform/afx/module_state.h"
#include "platform/resources/resources.h"

namespace velarion::adcvlx32 {

// The identifying values of this system's adapter keys: ComponentId (2000 and later),
// MatchingDeviceId or DeviceVxDs (98, Me), any case. The 17A4 rows are this system's modem.
inline constexpr const char* kAdapterIds[] = {
    "USB\\VID_0D5E&PID_00F1", "USB\\VID_0D5E&PID_00F5", "USB\\VID_0D5E&PID_00F7", "USB\\VID_0D5E&PID_00F9",
    "cvlusbae.SYS",           "USB\\VID_17A4&PID_4470", "USB\\VID_17A4&PID_447F", "USB\\VID_17A4&PID_4491",
};
inline constexpr const char* kRoot9x = "SYSTEM\\CurrentControlSet\\Services\\Class\\Net";
inline constexpr const char* kRootNt =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char* kParametersNt4 = "SYSTEM\\CurrentControlSet\\Services\\cvlusbae\\Parameters";
inline constexpr const char* kMonitorKey = "SOFTWARE\\Pelmarq\\CVLMonEx";
inline constexpr const char* kIniFile = "cvldsl.ini";
// The driver's ranges (its parameter table): a value of the ini outside them is not taken.
inline constexpr int kMostVci = 65535;
inline constexpr int kMostVpi = 255;
inline constexpr int kMostMode = 3;
// The line type the driver reads its CMV file for, shown as the built-in list's item 4.
inline constexpr int kCmvFileLineType = 10;

enum class Platform { Win9x, Nt4, Nt5 };
// From GetVersion: the high bit is 98 and Me; NT below major version 5 is NT 4.0.
Platform CurrentPlatform();

// Registry helpers, all under HKEY_LOCAL_MACHINE. Strings are at most 260 bytes.
DWORD RegReadDword(const std::string& key, const char* name, DWORD fallback);
bool RegWriteDword(const std::string& key, const char* name, DWORD value);
// Empties the text, then reads a REG_SZ within 260 bytes into it.
bool RegReadString(const std::string& key, const char* name, std::string& text);
bool RegWriteString(const std::string& key, const char* name, const std::string& text);

// Whether an identifying value names this system's adapter.
bool IsAdapterId(std::string_view value);
// Walks the adapter keys of the platform's class root ("%s\%04d"): each adapter key found is
// handed to `visit`, which answers whether the walk ends there; the eleventh key in a row
// whose identifying value cannot be read ends it.
void WalkAdapterKeys(Platform platform, const std::function<bool(const std::string& key)>& visit);

// The hidden window the dialog owns: a pop-up that is never shown, whose system menu is
// emptied at its creation, that paints nothing.
class CEthmodxSettingsWnd : public CWnd {
 public:
  using CWnd::Create;
  virtual BOOL Create(CWnd* parent);

 protected:
  int OnCreate(CREATESTRUCT* create) override;
  BOOL OnEraseBkgnd(HDC dc) override;
  void OnPaint() override;
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
};
inline constexpr const char* kHiddenWindowClass = "ETHMODXSettingsClass";

class CEthmodxSettingsDlg : public CDialog {
 public:
  CEthmodxSettingsDlg();
  ~CEthmodxSettingsDlg() override;

  CComboBox m_LineType;
  int m_nVci = 0;
  int m_nVpi = 0;
  int m_nMode = 0;
  bool m_bAddressProgram = false;
  bool m_bModified = false;
  int m_nAdvConfig = 0;
  std::string m_strAdapterKey;
  DWORD m_dwVersion = 0;
  CEthmodxSettingsWnd m_wndHidden;

 protected:
  void DoDataExchange(CDataExchange* exchange) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;

 private:
  Platform platform() const;
  void LoadFromAdapterKeys();
  void LoadFromParameters();
  // Answers whether the walk ends at this adapter key; `found` is set once a key with a
  // description is the adapter key.
  bool LoadAdapterKey(const std::string& key, bool& found);
  void FillBuiltIn(const char* last);
  void TakeIniValues();
  void Save();
  void StartAddressProgram() const;
  void ApplyAroundTheSettings() const;
  int NumberIn(int id) const;
};

// The library's application object: the NT flag, set at the load, when thread notifications
// are turned off too.
class CAdCVLx32App : public CWinApp {
 public:
  BOOL InitInstance() override;
  bool m_bIsNT = false;
};

AFX_MODULE_STATE* SettingsModuleState();
// Unloads the library (the application is destroyed); the next call loads it again. For tests.
void UnloadSettingsModule();

// Every resource of the library: dialog 1000.
void AddSettingsResources(resources::ResourceModule& module);
// What the resource compiler makes of settings.vrc.
void AddCompiledSettingsResources(resources::ResourceModule& module);

}  // namespace velarion::adcvlx32
