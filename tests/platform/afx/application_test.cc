/*
 * Tests the application side of the class library: modal window loops, an application's start, run
 * and exit, command-line parsing and string formatting. The window tests derive small CWnd or
 * CWinApp classes whose overrides end a loop, post a quit message or show a message box, and then
 * check the number that comes back from RunModalLoop or AfxWinMain. An application object has to
 * exist before AfxWinMain runs, since the call is given none. The command-line and string tests
 * need no window and so do without the UiTest fixture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/afx/app.h"
#include "platform/afx/command_line.h"
#include "platform/afx/cwnd.h"
#include "platform/resources/resources.h"
#include "platform/user/controls.h"
#include "platform/user/message_box.h"
#include "platform/win32/data_exchange.h"
#include "tests/platform/user/ui_test.h"

namespace velarion::testing {
namespace {

class WindowTest : public UiTest {};

class ModalWindow : public CWnd {
 public:
  int ticks = 0;
  // The tick that ends the loop; a test that wants another way out sets it too high to be reached.
  int end_after = 3;

 protected:
  void OnTimer(UINT_PTR) override {
    // The value given here is what RunModalLoop returns: 42 on the third tick with the default
    // end_after.
    if (++ticks == end_after) EndModalLoop(42);
  }
};

TEST_F(WindowTest, AModalLoopEndsWithItsResult) {
  ModalWindow window;
  ASSERT_TRUE(window.CreateEx(0, "Static", "modal", WS_POPUP | WS_VISIBLE, RECT{0, 0, 50, 50}, nullptr, 0));
  window.SetTimer(1, 250);
  // Three ticks 250 ms apart have to take exactly 750 ms by NowMs; the comparison allows no slack.
  std::int64_t start = NowMs();
  EXPECT_EQ(window.RunModalLoop(), 42);
  EXPECT_EQ(window.ticks, 3);
  EXPECT_EQ(NowMs() - start, 750);
  EXPECT_FALSE(window.ContinueModal());
}

TEST_F(WindowTest, QuitEndsAModalLoopAndReachesTheOuterLoop) {
  ModalWindow window;
  // No timer is set and the limit is far off, so the quit message is the one thing that can end
  // this loop.
  window.end_after = 1000;
  ASSERT_TRUE(window.CreateEx(0, "Static", "modal", WS_POPUP, RECT{0, 0, 50, 50}, nullptr, 0));
  // Posted before the loop starts. The loop answers WM_QUIT with -1 and has to leave it in the
  // queue, code 5 included, or an outer loop would not learn that the program is to end.
  PostQuitMessage(5);
  EXPECT_EQ(window.RunModalLoop(), -1);
  MSG message;
  ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 5u);
}

// The class's cursor is shown over a window, and a subclassing object sees the request first.
TEST_F(WindowTest, SubclassedWindowChoosesItsCursor) {
  class Hand : public CWnd {
   protected:
    BOOL OnSetCursor(CWnd*, UINT, UINT) override {
      SetCursor(LoadCursor(nullptr, IDC_HAND));
      return TRUE;
    }
  };
  HWND parent = MakeWindow("parent", WS_POPUP | WS_VISIBLE, {0, 0, 200, 200});
  HWND edit = CreateWindow("Edit", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, parent, nullptr, nullptr, nullptr);
  HWND link = CreateWindow("Static", "x", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 0, 50, 50, 20, parent, nullptr, nullptr,
                           nullptr);
  Hand hand;
  ASSERT_TRUE(hand.SubclassWindow(link));
  // The mouse goes first over the edit, at (0,0) to (50,20), whose class cursor is the I-beam,
  // then over the static, at (0,50) to (50,70), where Hand sets its own cursor and returns TRUE to
  // stop further handling.
  ui::MoveMouse({10, 10});
  ui::PumpMessages();
  EXPECT_EQ(ui::CurrentCursorId(), IDC_IBEAM_ID);
  ui::MoveMouse({10, 60});
  ui::PumpMessages();
  EXPECT_EQ(ui::CurrentCursorId(), IDC_HAND_ID);
  (void)edit;
}

TEST_F(WindowTest, ApplicationRunsItsLoopUntilQuit) {
  class App : public CWinApp {
   public:
    BOOL InitInstance() override {
      PostQuitMessage(3);
      return TRUE;
    }
    // Adding 100 lets the 103 below prove two things: the quit code 3 came through the loop into
    // m_nExitCode, and this return value is the result of AfxWinMain.
    int ExitInstance() override { return m_nExitCode + 100; }
  };
  App app;
  EXPECT_EQ(AfxGetApp(), &app);
  EXPECT_EQ(AfxWinMain(nullptr, "/demo", SW_SHOW), 103);
  EXPECT_STREQ(app.m_lpCmdLine, "/demo");
}

// An application that starts without a main window ends at once with code 0, its loop having
// run nothing; one with a main window runs until the window asks it to quit.
TEST_F(WindowTest, ApplicationWithoutAMainWindowEndsAtOnce) {
  class App : public CWinApp {
   public:
    bool with_window = false;
    CWnd window;
    BOOL InitInstance() override {
      // A timer that belongs to no window posts quit code 7 after 10 ms. With a main window the
      // loop is still running to dispatch it; without one the loop has ended before, which gives
      // 0.
      SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(7); });
      if (with_window) {
        window.Attach(MakeWindowForApp());
        m_pMainWnd = &window;
      }
      return TRUE;
    }
    HWND MakeWindowForApp() { return CreateWindow("Static", "main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr); }
  };
  for (bool with_window : {false, true}) {
    App app;
    app.with_window = with_window;
    EXPECT_EQ(AfxWinMain(nullptr, "", SW_SHOW), with_window ? 7 : 0) << with_window;
    // Detach hands the bare handle back, so the wrapper holds no window when it goes away with
    // app.
    if (with_window) ::DestroyWindow(app.window.Detach());
  }
}

// An application constructed without a name is named at its start by its title string, else
// by the program's file name; the class library's message boxes carry that caption.
TEST_F(WindowTest, AnApplicationWithoutANameTakesItsTitleStringElseTheProgramsName) {
  class App : public CWinApp {
   public:
    BOOL InitInstance() override {
      AfxMessageBox("Saved.");
      // FALSE stops the start here, so AfxWinMain returns without running the message loop, after
      // the one box.
      return FALSE;
    }
  };
  resources::ResourceModule& program = resources::ModuleResources(nullptr);
  for (bool titled : {true, false}) {
    SCOPED_TRACE(titled ? "with a title string" : "without one");
    if (titled) program.SetString(resources::kEnglish, AFX_IDS_APP_TITLE, "Title of the program");
    ui::ResetMessageBoxes();
    {
      App app;
      EXPECT_EQ(app.m_pszAppName, nullptr);
      AfxWinMain(nullptr, "", SW_SHOW);
      std::string expected = titled ? "Title of the program" : program_invocation_short_name;
      ASSERT_NE(app.m_pszAppName, nullptr);
      EXPECT_EQ(std::string(app.m_pszAppName), expected);
      ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
      EXPECT_EQ(ui::ShownMessageBoxes()[0].caption, expected);
    }
    program.SetString(resources::kEnglish, AFX_IDS_APP_TITLE, "");
  }
}

// Each parameter reaches ParseParam once, in order, a switch without its "/" or "-", the
// last one marked; quotes group blanks and go.
TEST(CommandLineTest, ParametersReachParseParamInOrder) {
  struct Seen {
    std::string text;
    bool is_switch;
    bool is_last;
    bool operator==(const Seen&) const = default;
  };
  class Info : public CCommandLineInfo {
   public:
    std::vector<Seen> seen;
    void ParseParam(const char* text, BOOL is_switch, BOOL is_last) override {
      seen.push_back({text, is_switch != FALSE, is_last != FALSE});
      // The base class fills m_strFileName; the record is taken beforehand and changes nothing for
      // it.
      CCommandLineInfo::ParseParam(text, is_switch, is_last);
    }
  };
  struct Case {
    const char* line;
    std::vector<Seen> seen;
    const char* file;
  };
  // The first parameter that is no switch becomes the file name, so "one two" gives "one". Blanks
  // after "/advanced" do not keep it from being marked as the last.
  const Case cases[] = {
      {"", {}, ""},
      {"/demo=usb -EXIT", {{"demo=usb", true, false}, {"EXIT", true, true}}, ""},
      {"  \"C:\\My Files\\a.img\"  /advanced ", {{"C:\\My Files\\a.img", false, false}, {"advanced", true, true}},
       "C:\\My Files\\a.img"},
      {"one two", {{"one", false, false}, {"two", false, true}}, "one"},
  };
  for (const Case& c : cases) {
    CWinApp app;
    app.m_lpCmdLine = c.line;
    Info info;
    app.ParseCommandLine(info);
    EXPECT_EQ(info.seen, c.seen) << c.line;
    EXPECT_STREQ(info.m_strFileName, c.file) << c.line;
  }
}

TEST(CStringTest, FormatsAndInserts) {
  CString text;
  text.Format("%d bins at %s", 256, "2 px");
  EXPECT_STREQ(text, "256 bins at 2 px");
  text.FormatMessage("Please enter an integer between %1 and %2.", "0", "15");
  EXPECT_STREQ(text, "Please enter an integer between 0 and 15.");
  // Inserts are picked by their number, not by their order in the text, and a doubled percent sign
  // gives one.
  text.FormatMessage("%2 before %1, 100%%", "one", "two");
  EXPECT_STREQ(text, "two before one, 100%");
  CString path("C:\\Program Files\\Tool\\tool.exe");
  // ReverseFind gives the last backslash, so the file name starts one further on. Find counts from
  // 0: "C:\" takes 3 characters and "Program " 8, hence the 11 below.
  EXPECT_STREQ(path.Mid(path.ReverseFind('\\') + 1), "tool.exe");
  EXPECT_STREQ(path.Left(2), "C:");
  EXPECT_EQ(path.Find("Files"), 11);
  EXPECT_EQ(CString("abc").CompareNoCase("ABC"), 0);
  CString spaced("  x y  ");
  spaced.Trim();
  EXPECT_STREQ(spaced, "x y");
}

}  // namespace
}  // namespace velarion::testing
