// Help pages as the help window shows them: the page's text read from its HTML, and
// ShellExecute opening a page of the machine's drive in the window.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/shell/help_text.h"
#include "platform/shell/help_window.h"
#include "platform/shell/shell_execute.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/robot.h"
#include "platform/user/window_system.h"
#include "platform/win32/files.h"
#include "platform/win32/synch.h"
#include "tests/platform/user/ui_test.h"

namespace velarion::testing {
namespace {

TEST(HelpTextTest, PagesReadAsTitleAndParagraphs) {
  struct Case {
    const char* page;
    const char* title;
    const char* body;
  };
  const Case cases[] = {
      {"<html><head><title>Monitor</title><meta charset=\"x\"></head><body><h1>Monitor</h1>\n<p>The  page\n shows "
       "it.</p><p>Second.</p></body></html>",
       "Monitor", "Monitor\r\n\r\nThe page shows it.\r\n\r\nSecond."},
      {"<TITLE>A &amp; B</TITLE><P>x &lt; y &gt; z &quot;q&quot; &#39;s&nbsp;t &copy;<BR>next", "A & B",
       "x < y > z \"q\" 's t &copy;\r\nnext"},
      {"<head><style>p { color: red }</style><script>if (a < b) x();</script></head>text", "", "text"},
      {"a\tb\x01" "c\r\nd", "", "a b c d"},
      {"<title>one\ntwo</title>cut <b", "one two", "cut"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::optional<ui::HelpText> help = ui::ReadHelpPage(c.page);
    ASSERT_TRUE(help);
    EXPECT_EQ(help->title, c.title);
    EXPECT_EQ(help->body, c.body);
  }
  std::string long_title = "<title>" + std::string(300, 'T') + "</title>";
  EXPECT_EQ(ui::ReadHelpPage(long_title)->title.size(), ui::kHelpTitleLimit);
  EXPECT_TRUE(ui::ReadHelpPage(std::string(ui::kHelpPageLimit, 'x')));
  EXPECT_FALSE(ui::ReadHelpPage(std::string(ui::kHelpPageLimit + 1, 'x'))) << "a page over the limit";
}

class HelpWindowTest : public UiTest {
 protected:
  void Write(const std::string& path, const std::string& page) {
    HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(file, page.data(), static_cast<DWORD>(page.size()), &written, nullptr);
    CloseHandle(file);
  }
  static std::string TextOf(HWND window) {
    char text[512] = {};
    GetWindowText(window, text, sizeof text);
    return text;
  }
};

// A help page of the drive opens in the help window (its title in the caption, its text in the
// box); a second page replaces the first in the same window; Close ends it; a missing page or
// one over the limit opens nothing.
TEST_F(HelpWindowTest, ShellExecuteShowsAHelpPageInTheHelpWindow) {
  ASSERT_EQ(machine().drive().CreateDirectories("C:\\Help"), ERROR_SUCCESS);
  Write("C:\\Help\\One.html", "<title>First</title><p>The first page.</p>");
  Write("C:\\Help\\Two.HTM", "<title>Second</title><p>The second page.</p>");
  Write("C:\\Help\\Big.html", std::string(ui::kHelpPageLimit + 1, 'x'));
  auto open = [](const char* file) {
    return reinterpret_cast<std::intptr_t>(ShellExecute(nullptr, "open", file, nullptr, nullptr, SW_SHOW));
  };
  ASSERT_GT(open("C:\\Help\\One.html"), 32);
  HWND help = ui::HelpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(IsWindowVisible(help));
  EXPECT_EQ(TextOf(help), "Help - First");
  EXPECT_EQ(TextOf(GetDlgItem(help, ui::kHelpText)), "The first page.");
  EXPECT_TRUE(GetWindowLong(GetDlgItem(help, ui::kHelpText), GWL_STYLE) & ES_READONLY);

  // For a person to look at.
  EXPECT_TRUE(ui::SaveWindowPng(help, std::filesystem::path(VELARION_ARTIFACT_DIR) / "help_window.png"));

  ASSERT_GT(open("c:\\help\\two.htm"), 32);
  EXPECT_EQ(ui::HelpWindow(), help) << "the same window";
  EXPECT_EQ(TextOf(help), "Help - Second");
  EXPECT_EQ(TextOf(GetDlgItem(help, ui::kHelpText)), "The second page.");

  EXPECT_EQ(open("C:\\Help\\Missing.html"), SE_ERR_FNF);
  EXPECT_EQ(open("C:\\Help\\Big.html"), SE_ERR_FNF);
  EXPECT_EQ(ui::HelpWindow(), help) << "a page that cannot be shown leaves the window as it was";
  ui::robot::Click(help, IDCANCEL);
  ui::PumpMessages();
  EXPECT_FALSE(IsWindow(help));
  EXPECT_EQ(ui::HelpWindow(), nullptr);
}

}  // namespace
}  // namespace velarion::testing
