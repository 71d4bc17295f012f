#include "utility/ui/the_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "platform/resources/resources.h"
#include "platform/user/find_window.h"
#include "platform/user/robot.h"
#include "platform/win32/process.h"
#include "platform/win32/synch.h"
#include "tests/platform/user/ui_test.h"
#include "tests/utility/core/scripted_modem.h"
#include "utility/core/modem_factory.h"
#include "utility/ui/process_objects.h"
#include "utility/ui/resources/utility_resources.h"
#include "utility/ui/the_sheet.h"

namespace {

using namespace velarion;
namespace robot = velarion::ui::robot;

TEST(CommandLineInfoTest, SwitchesSetTheDemoExitAndAdvancedFlags) {
  struct Case {
    const char* line;
    bool demo;
    const char* type;
    bool exit;
    bool advanced;
  };
  const Case cases[] = {
      {"/demo", true, "", false, false},
      {"/DEMO=usb", true, "", false, false},
      {"/demo=usb", true, "usb", false, false},
      {"/demo=ETH", true, "ETH", false, false},
      {"/demo=usb -demo=eth", true, "eth", false, false},
      {"/demo=usb /demo", true, "usb", false, false},
      {"/demo=", true, "", false, false},
      {"-Demonstration", true, "", false, false},
      {"/exit", false, "", true, false},
      {"-EXIT", false, "", true, false},
      {"/advanced", false, "", false, true},
      {"/exit /advanced", false, "", true, true},
      {"/exitnow /advanced2", false, "", false, false},
      {"demo=usb exit C:\\file.txt", false, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DemoModeOption demo;
    CMyCommandLineInfo info;
    CWinApp app;
    app.m_lpCmdLine = c.line;
    app.ParseCommandLine(info);
    EXPECT_EQ(demo.demoFlag, c.demo);
    EXPECT_EQ(demo.demoType, c.type);
    EXPECT_EQ(info.exitFlag, c.exit);
    EXPECT_EQ(info.advancedFlag, c.advanced);
    EXPECT_TRUE(info.m_strFileName.IsEmpty()) << "a plain parameter reached the library's rule";
  }
  // The type compares ignoring case, but only with the flag.
  DemoModeOption demo;
  demo.demoType = "ETH";
  EXPECT_FALSE(demo.IsType("eth"));
  demo.demoFlag = true;
  EXPECT_TRUE(demo.IsType("eth"));
}

// Another program on the same PC, in an emulated process of its own: the running utility
// (its instance mutex and a window answering the instance message with its id), a program
// whose window answers another value, or a hung utility whose window never answers.
enum class Peer { RunningUtility, AnswersOtherValue, Hangs };

struct PeerProgram {
  Peer kind;
  std::string user;
  UINT message = 0;
  HWND window = nullptr;
  DWORD process_id = 0;
  HANDLE process = nullptr;
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> closed = false;
};

LRESULT PeerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* peer = reinterpret_cast<PeerProgram*>(GetWindowLongPtr(window, GWLP_USERDATA));
  if (peer != nullptr && message == peer->message) {
    return peer->kind == Peer::RunningUtility ? static_cast<LRESULT>(message) : 0;
  }
  if (peer != nullptr && message == WM_CLOSE) {
    peer->closed = true;
    DestroyWindow(window);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProc(window, message, wparam, lparam);
}

DWORD RunPeer(PeerProgram& peer) {
  // A hung utility holds its name as a running one does.
  HANDLE mutex = peer.kind != Peer::AnswersOtherValue ? CreateMutex(nullptr, FALSE, kInstanceName) : nullptr;
  peer.message = RegisterWindowMessage(kInstanceName);
  peer.window = CreateWindowEx(0, "VelarionPeer", "Tarvex Velarion ADSL Utility", WS_POPUP, 10, 10, 100, 100, nullptr,
                               nullptr, nullptr, nullptr);
  SetWindowLongPtr(peer.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&peer));
  SetEvent(peer.ready);
  if (peer.kind == Peer::Hangs) {
    WaitForSingleObject(peer.release, INFINITE);
  } else {
    velarion::testing::UiTest::RunMessagesUntilQuitOr(peer.release);
  }
  if (IsWindow(peer.window)) DestroyWindow(peer.window);
  if (mutex != nullptr) CloseHandle(mutex);
  return 0;
}

// What a second utility saw and did, started in an emulated process of its own.
struct SecondStart {
  bool already_running = false;
  HANDLE mutex = nullptr;
  BOOL result = TRUE;
  std::int64_t took_ms = 0;
  DWORD process_id = 0;
};

class SecondInstanceTest : public velarion::testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    WNDCLASS window_class{};
    window_class.lpszClassName = "VelarionPeer";
    window_class.lpfnWndProc = &PeerProc;
    RegisterClass(&window_class);
    resources::ResetResources();
    utility::AddUtilityResources(resources::ModuleResources(nullptr));
  }
  void TearDown() override {
    for (auto& peer : peers_) {
      SetEvent(peer->release);
      WaitForSingleObject(peer->process, INFINITE);
      CloseHandle(peer->process);
      CloseHandle(peer->ready);
      CloseHandle(peer->release);
    }
    UiTest::TearDown();
    resources::ResetResources();
  }
  PeerProgram& StartPeer(Peer kind, std::string user = {}) {
    peers_.push_back(std::make_unique<PeerProgram>());
    PeerProgram& peer = *peers_.back();
    peer.kind = kind;
    peer.process = win32::StartEmulatedProcess([&peer] { return RunPeer(peer); }, user, &peer.process_id);
    EXPECT_NE(peer.process, nullptr);
    WaitForSingleObject(peer.ready, INFINITE);
    return peer;
  }
  // The second utility's start as the program makes it: its own objects, then InitInstance.
  SecondStart RunSecondInstance(const char* command_line) {
    SecondStart start;
    HANDLE process = win32::StartEmulatedProcess([&] {
      start.process_id = GetCurrentProcessId();
      InstanceMessage message;
      TheApp app;
      SingleInstance single;
      CMyCommandLineInfo info;
      DemoModeOption demo;
      start.already_running = single.alreadyRunning;
      start.mutex = single.mutex;
      app.m_lpCmdLine = command_line;
      std::int64_t begin = NowMs();
      start.result = app.InitInstance();
      start.took_ms = NowMs() - begin;
      return DWORD{0};
    });
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    CloseHandle(process);
    return start;
  }

  std::vector<std::unique_ptr<PeerProgram>> peers_;
};

TEST_F(SecondInstanceTest, ASecondStartShowsOrClosesTheRunningOneAndEndsAtOnce) {
  for (const char* line : {"", "/exit", "-EXIT"}) {
    SCOPED_TRACE(line);
    // The other program's window comes first in the z-order, so it is asked first.
    PeerProgram& running = StartPeer(Peer::RunningUtility);
    PeerProgram& other = StartPeer(Peer::AnswersOtherValue);
    ASSERT_EQ(GetTopWindow(nullptr), other.window);
    SecondStart second = RunSecondInstance(line);
    EXPECT_TRUE(second.already_running);
    EXPECT_FALSE(second.result);
    EXPECT_LT(second.took_ms, 100) << "the second instance did not end at once";
    EXPECT_NE(second.process_id, running.process_id);
    if (*line != '\0') {
      // The running utility closes its window and ends at once too.
      EXPECT_EQ(WaitForSingleObject(running.process, 100), WAIT_OBJECT_0);
      EXPECT_TRUE(running.closed);
      EXPECT_FALSE(IsWindow(running.window));
    } else {
      DWORD owner = 0;
      GetWindowThreadProcessId(running.window, &owner);
      EXPECT_EQ(owner, running.process_id);
      EXPECT_TRUE(IsWindowVisible(running.window));
      EXPECT_EQ(GetForegroundWindow(), running.window);
      EXPECT_EQ(WaitForSingleObject(running.process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the shown utility ended";
    }
    EXPECT_FALSE(IsWindowVisible(other.window)) << "the window answering another value was used";
    EXPECT_FALSE(other.closed);
    // Both programs end before the next start, and with them their mutex.
    SetEvent(running.release);
    SetEvent(other.release);
    WaitForSingleObject(running.process, INFINITE);
    WaitForSingleObject(other.process, INFINITE);
  }
}

TEST_F(SecondInstanceTest, AHungPeerCostsASecondPerWindowAndNoAnswerEndsQuietly) {
  PeerProgram& running = StartPeer(Peer::Hangs);
  StartPeer(Peer::Hangs);
  SecondStart second = RunSecondInstance("");
  EXPECT_TRUE(second.already_running);
  EXPECT_FALSE(second.result);
  EXPECT_GE(second.took_ms, 2000);
  EXPECT_LT(second.took_ms, 2100);
  EXPECT_EQ(WaitForSingleObject(running.process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(SecondInstanceTest, AMutexOfAnotherUserCountsAsRunning) {
  // A utility of another user logged on to the same PC: its name cannot be opened.
  StartPeer(Peer::RunningUtility, "other");
  SecondStart second = RunSecondInstance("");
  EXPECT_TRUE(second.already_running);
  EXPECT_EQ(second.mutex, nullptr);
  EXPECT_FALSE(second.result);
  for (auto& peer : peers_) SetEvent(peer->release);
  for (auto& peer : peers_) WaitForSingleObject(peer->process, INFINITE);
  // The name is free again once that program ended, and this user's start runs alone.
  HANDLE process = win32::StartEmulatedProcess([] {
    SingleInstance single;
    return static_cast<DWORD>(single.alreadyRunning || single.mutex == nullptr);
  });
  WaitForSingleObject(process, INFINITE);
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(code, 0u) << "the name stayed taken";
  CloseHandle(process);
  // Another user's name left on the machine by a real process: the file's protection.
  std::string path = win32::NamedObjectFileName(kInstanceName);
  { std::ofstream(path).put('\0'); }
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  SingleInstance single;
  EXPECT_TRUE(single.alreadyRunning);
  EXPECT_EQ(single.mutex, nullptr);
  chmod(path.c_str(), 0600);
}

// The whole program over the USB demo modem: the objects in their order, the hidden sheet, Exit
// from the tray, and the stop that leaves no thread, modem or window behind.
class ApplicationTest : public velarion::testing::UiTest {
 protected:
  void TearDown() override {
    UiTest::TearDown();
    resources::ResetResources();
    utility::ResetSheetProcessState();
  }
};

TEST_F(ApplicationTest, TheProgramRunsHiddenOverTheDemoAndStopsInOrder) {
  resources::ResetResources();
  utility::AddUtilityResources(resources::ModuleResources(nullptr));
  utility::ResetSheetProcessState();
  bool result = true;
  std::vector<std::string> tabs;
  bool consistent = false;
  std::string tip;
  DWORD priority = 0;
  {
    auto objects = std::make_unique<ProcessObjects>();
    EXPECT_EQ(AfxGetApp(), &objects->app);
    EXPECT_EQ(SingleInstance::Instance(), &objects->singleInstance);
    EXPECT_FALSE(objects->singleInstance.alreadyRunning);
    EXPECT_EQ(CMyCommandLineInfo::Instance(), &objects->commandLine);
    EXPECT_EQ(DemoModeOption::Instance(), &objects->demoMode);
    EXPECT_EQ(InstanceMessage::Id(), RegisterWindowMessage(kInstanceName));
    EXPECT_EQ(&Guard::Instance(), &objects->guard);
    objects->app.m_lpCmdLine = "/demo=usb";
    robot::After(3000, [&] {
      CWnd* sheet = AfxGetMainWnd();
      ASSERT_NE(sheet, nullptr);
      // The demo's start-up tests draw lots: a failure opens the sheet on the Test page.
      auto* the_sheet = dynamic_cast<CTheSheet*>(sheet);
      ASSERT_NE(the_sheet, nullptr);
      consistent = sheet->IsWindowVisible() == (the_sheet->GetActivePage() == &the_sheet->m_ppTest);
      tabs = robot::TabTitles(::GetDlgItem(sheet->m_hWnd, AFX_IDC_TAB_CONTROL));
      auto icons = ui::TrayIcons();
      if (!icons.empty()) tip = icons[0].tip;
      priority = GetPriorityClass(GetCurrentProcess());
      ui::ScriptMenuChoices({ID_EXIT});
      ui::ClickTrayIcon(sheet->m_hWnd, 134, WM_RBUTTONUP);
    });
    result = objects->app.InitInstance();
    EXPECT_EQ(ModemData::Current(), nullptr) << "the modem outlived the stop";
    EXPECT_EQ(ModemScanExitCode(), 0u) << "the scan thread outlived the stop";
    EXPECT_TRUE(ui::TrayIcons().empty());
    EXPECT_EQ(GetTopWindow(nullptr), nullptr) << "a window outlived the sheet";
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
  }
  EXPECT_FALSE(result);
  EXPECT_TRUE(consistent);
  EXPECT_EQ(tabs, (std::vector<std::string>{"Monitor", "Test", "Configuration", "About"}));
  EXPECT_FALSE(tip.empty());
  EXPECT_EQ(priority, static_cast<DWORD>(IDLE_PRIORITY_CLASS));
  // Every object is gone, in reverse: nothing is left registered.
  EXPECT_EQ(AfxGetApp(), nullptr);
  EXPECT_EQ(SingleInstance::Instance(), nullptr);
  EXPECT_EQ(CMyCommandLineInfo::Instance(), nullptr);
  EXPECT_EQ(DemoModeOption::Instance(), nullptr);
  // A new run finds no utility running: the mutex was closed.
  SingleInstance again;
  EXPECT_FALSE(again.alreadyRunning);
}

}  // namespace
