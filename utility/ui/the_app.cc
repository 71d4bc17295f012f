#include "utility/ui/the_app.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "platform/afx/cmd_ui.h"
#include "platform/net/net_modules.h"
#include "platform/user/find_window.h"
#include "platform/win32/data_exchange.h"
#include "utility/core/driver_config.h"
#include "utility/core/modem_data.h"
#include "utility/core/support.h"
#include "utility/ui/process_objects.h"
#include "utility/ui/the_sheet.h"

namespace {
InstanceMessage* g_instance_message = nullptr;
SingleInstance* g_single_instance = nullptr;
CMyCommandLineInfo* g_command_line = nullptr;

constexpr UINT kAppTitle = 57344;
constexpr UINT kSendTimeoutMs = 1000;
}  // namespace

// ---- The instance message ----

InstanceMessage::InstanceMessage() : id_(RegisterWindowMessage(kInstanceName)) { g_instance_message = this; }

InstanceMessage::~InstanceMessage() {
  if (g_instance_message == this) g_instance_message = nullptr;
}

UINT InstanceMessage::Id() {
  return g_instance_message != nullptr ? g_instance_message->id_ : RegisterWindowMessage(kInstanceName);
}

// ---- Single instance ----

SingleInstance::SingleInstance() {
  mutex = CreateMutex(nullptr, FALSE, kInstanceName);
  DWORD error = GetLastError();
  // A name another user made cannot be opened: that utility runs too.
  alreadyRunning = error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
  g_single_instance = this;
}

SingleInstance::~SingleInstance() {
  if (mutex != nullptr) CloseHandle(mutex);
  mutex = nullptr;
  if (g_single_instance == this) g_single_instance = nullptr;
}

SingleInstance* SingleInstance::Instance() { return g_single_instance; }

// ---- Command line ----

void CCommandLineInfoCommon::ParseParam(const char* text, BOOL is_switch, BOOL) {
  if (!is_switch || text == nullptr) return;
  DemoModeOption* demo = DemoModeOption::Instance();
  if (demo == nullptr || strncasecmp(text, "demo", 4) != 0) return;
  demo->demoFlag = true;
  if (std::strncmp(text, "demo=", 5) == 0 && text[5] != '\0') demo->demoType = text + 5;
}

CMyCommandLineInfo::CMyCommandLineInfo() { g_command_line = this; }

CMyCommandLineInfo::~CMyCommandLineInfo() {
  if (g_command_line == this) g_command_line = nullptr;
}

CMyCommandLineInfo* CMyCommandLineInfo::Instance() { return g_command_line; }

void CMyCommandLineInfo::ParseParam(const char* text, BOOL is_switch, BOOL is_last) {
  CCommandLineInfoCommon::ParseParam(text, is_switch, is_last);
  if (!is_switch || text == nullptr) return;
  if (strcasecmp(text, "exit") == 0) {
    exitFlag = true;
  } else if (strcasecmp(text, "advanced") == 0) {
    advancedFlag = true;
  }
}

// ---- The running instance ----

BOOL ActivateRunningInstance(HWND window, LPARAM context) {
  auto* running = reinterpret_cast<RunningInstanceContext*>(context);
  DWORD_PTR answer = 0;
  // A hung window costs the time-out, then the next one is asked.
  if (SendMessageTimeout(window, running->message, 0, 0, SMTO_BLOCK, kSendTimeoutMs, &answer) == 0) return TRUE;
  if (answer != running->message) return TRUE;
  running->answered = window;
  if (running->action == 1) {
    PostMessage(window, WM_CLOSE, 0, 0);
  } else {
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
  }
  return FALSE;
}

// ---- The application ----

TheApp::TheApp() { TraceInOut trace("TheApp::TheApp", 1); }

TheApp::~TheApp() { TraceInOut trace("TheApp::~TheApp", 1); }

BOOL TheApp::OnCmdMsg(UINT id, int code, CCmdUI* update) {
  // The Help command has an empty handler: a Help request no window takes does nothing.
  if (id == ID_HELP) return code == CN_COMMAND;
  return CWinApp::OnCmdMsg(id, code, update);
}

BOOL TheApp::InitInstance() {
  std::string title = LoadResourceString(kAppTitle);
  MiniDumper::SetAppName(title.c_str());
  MiniDumper::SetDumpName("tvxvelarion");

  CMyCommandLineInfo* command_line = CMyCommandLineInfo::Instance();
  if (command_line != nullptr) ParseCommandLine(*command_line);

  SingleInstance* single = SingleInstance::Instance();
  if (single != nullptr && single->alreadyRunning) {
    RunningInstanceContext context{InstanceMessage::Id(), command_line != nullptr && command_line->exitFlag ? 1 : 0};
    EnumWindows(&ActivateRunningInstance, reinterpret_cast<LPARAM>(&context));
    return FALSE;
  }

  // The PC's network pieces the diagnostics load by name; the common controls and hosted
  // controls need nothing here.
  velarion::net::InstallNetworkModules();
  SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);

  ModemScanStartup();
  {
    CTheSheet sheet(kAppTitle);
    m_pMainWnd = &sheet;
    sheet.DoModal();
    // Nothing may use the modem when it goes: the scan first, then its workers.
    ModemScanShutdown();
    if (std::shared_ptr<ModemData> modem = ModemData::Current()) {
      modem->Shutdown();
      ModemData::ClearInstance();
      // The last reference: the object goes here.
      modem.reset();
    }
    m_pMainWnd = nullptr;
  }
  return FALSE;
}

// ---- Process-wide objects ----


ProcessDriverConfigHolder::ProcessDriverConfigHolder() { ProcessDriverConfig(); }

ProcessDriverConfigHolder::~ProcessDriverConfigHolder() { velarion::utility::ResetProcessDriverConfig(); }

DiagnosticsSystemFlags::DiagnosticsSystemFlags() : windows95(IsWindows95()), windowsNt4(IsWindowsNT4()) {}
