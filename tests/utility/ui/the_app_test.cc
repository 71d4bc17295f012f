#include "utility/ui/the_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/ui/find_window.h"
#include "platform/ui/resources/resources.h"
#include "platform/ui/robot.h"
#include "platform/win32/process.h"
#include "platform/win32/synch.h"
#include "tests/platform/ui/ui_test.h"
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

// The running utility, played by a window of another thread that answers the instance
// message with its id (or another value), or never answers at all.
enum class Peer { Answers, AnswersOtherValue, Hangs };

struct PeerWindow {
  Peer kind;
  UINT message;
  HWND window = nullptr;
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  bool closed = false;
};

LRESULT PeerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* peer = reinterpret_cast<PeerWindow*>(GetWindowLongPtr(window, GWLP_USERDATA));
  if (peer != nullptr && message == peer->message) {
    return peer->kind == Peer::Answers ? static_cast<LRESULT>(message) : 0;
  }
  if (peer != nullptr && message == WM_CLOSE) {
    peer->closed = true;
    DestroyWindow(window);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProc(window, message, wparam, lparam);
}

DWORD RunPeer(LPVOID parameter) {
  auto* peer = static_cast<PeerWindow*>(parameter);
  peer->window = CreateWindowEx(0, "VelarionPeer", "Tarvex Velarion ADSL Utility", WS_POPUP, 10, 10, 100, 100, nullptr,
                                nullptr, nullptr, nullptr);
  SetWindowLongPtr(peer->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(peer));
  SetEvent(peer->ready);
  if (peer->kind == Peer::Hangs) {
    WaitForSingleObject(peer->release, INFINITE);
  } else {
    HANDLE handles[] = {peer->release};
    for (;;) {
      DWORD woke = MsgWaitForMultipleObjects(1, handles, FALSE, INFINITE, QS_ALLINPUT);
      if (woke == WAIT_OBJECT_0) break;
      MSG message;
      bool quit = false;
      while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) quit = true;
        DispatchMessage(&message);
      }
      if (quit) break;
    }
  }
  if (IsWindow(peer->window)) DestroyWindow(peer->window);
  return 0;
}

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
    for (auto& peer : peers_) SetEvent(peer->release);
    win32::JoinThreads();
    for (auto& peer : peers_) {
      CloseHandle(peer->ready);
      CloseHandle(peer->release);
    }
    UiTest::TearDown();
    resources::ResetResources();
  }
  PeerWindow& StartPeer(Peer kind) {
    peers_.push_back(std::make_unique<PeerWindow>());
    PeerWindow& peer = *peers_.back();
    peer.kind = kind;
    peer.message = RegisterWindowMessage(kInstanceName);
    HANDLE thread = CreateThread(nullptr, 0, &RunPeer, &peer, 0, nullptr);
    CloseHandle(thread);
    WaitForSingleObject(peer.ready, INFINITE);
    return peer;
  }
  // The second utility's start: its own objects, then InitInstance; the time it took.
  std::int64_t RunSecondInstance(const char* command_line, bool* result) {
    InstanceMessage message;
    TheApp app;
    SingleInstance single;
    CMyCommandLineInfo info;
    DemoModeOption demo;
    EXPECT_TRUE(single.alreadyRunning);
    app.m_lpCmdLine = command_line;
    std::int64_t start = NowMs();
    *result = app.InitInstance();
    return NowMs() - start;
  }

  std::vector<std::unique_ptr<PeerWindow>> peers_;
};

TEST_F(SecondInstanceTest, ASecondStartShowsOrClosesTheRunningOneAndEndsAtOnce) {
  HANDLE first = CreateMutex(nullptr, FALSE, kInstanceName);
  ASSERT_NE(first, nullptr);
  for (const char* line : {"", "/exit", "-EXIT"}) {
    SCOPED_TRACE(line);
    PeerWindow& other = StartPeer(Peer::AnswersOtherValue);
    PeerWindow& running = StartPeer(Peer::Answers);
    bool result = true;
    std::int64_t took = RunSecondInstance(line, &result);
    EXPECT_FALSE(result);
    EXPECT_LT(took, 100) << "the second instance did not end at once";
    bool exit = *line != '\0';
    if (exit) {
      for (int i = 0; i < 100 && IsWindow(running.window); ++i) Sleep(10);
      EXPECT_TRUE(running.closed);
    } else {
      EXPECT_TRUE(IsWindowVisible(running.window));
      EXPECT_EQ(GetForegroundWindow(), running.window);
      ShowWindow(running.window, SW_HIDE);
    }
    EXPECT_FALSE(IsWindowVisible(other.window)) << "the window answering another value was used";
    EXPECT_FALSE(other.closed);
    SetEvent(running.release);
    SetEvent(other.release);
  }
  CloseHandle(first);
}

TEST_F(SecondInstanceTest, AHungPeerCostsASecondPerWindowAndNoAnswerEndsQuietly) {
  HANDLE first = CreateMutex(nullptr, FALSE, kInstanceName);
  StartPeer(Peer::Hangs);
  StartPeer(Peer::Hangs);
  bool result = true;
  std::int64_t took = RunSecondInstance("", &result);
  EXPECT_FALSE(result);
  EXPECT_GE(took, 2000);
  EXPECT_LT(took, 2100);
  CloseHandle(first);
}

TEST_F(SecondInstanceTest, AMutexOfAnotherUserCountsAsRunning) {
  // Another user's name: its file is there and may not be opened by this user.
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
