// The system check page: each result line's pass or fail icon on the row where the line
// stands, the buttons and the note's place, and the line walk on its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/afx/module_state.h"
#include "platform/resources/dialog_template.h"
#include "platform/user/controls.h"
#include "setup/wizard/page_lists.h"
#include "tests/setup/wizard/wizard_test.h"

namespace velarion::testing {
namespace {

constexpr COLORREF kTick = RGB(0, 192, 0);
constexpr COLORREF kCross = RGB(224, 0, 0);

class SystemCheckTest : public WizardTest {
 protected:
  static std::string IconsShown(HWND page);
};

// What each icon row shows: 'p' a pass icon, 'f' a fail icon, '.' none.
std::string SystemCheckTest::IconsShown(HWND page) {
  Picture picture = Draw(page);
  std::string shown;
  for (int row = 0; row < 12; ++row) {
    RECT frame = ClientRectOf(page, 1073 + row);
    int ticks = 0, crosses = 0;
    for (int y = frame.top; y < frame.bottom; ++y) {
      for (int x = frame.left; x < frame.right; ++x) {
        COLORREF at = picture.At(x, y);
        ticks += at == kTick;
        crosses += at == kCross;
      }
    }
    shown += crosses > 5 ? 'f' : ticks > 5 ? 'p' : '.';
  }
  return shown;
}

std::string Lines(int count, std::size_t first_length = 10) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    if (i > 0) lines += "\r\n";
    lines += i == 0 ? std::string(first_length, 'a') : "Check " + std::to_string(i);
  }
  return lines;
}

int SystemCheck(const std::string& lines, int mask, int count, const char* cancel = "Cancel", const char* text = "Text",
                const char* note = "Note") {
  return DrawMFCDialogSYSCheck(nullptr, "System check", "The system check", "Result:", "< Back", "Next >", cancel,
                               "More", lines.c_str(), note, text, mask, count, "unused", "", "");
}

TEST_F(SystemCheckTest, TheSystemCheckMarksEachLineOnItsRow) {
  struct Case {
    const char* what;
    std::string lines;
    int mask, count;
    const char* shown;
  };
  const Case cases[] = {
      {"mask 5 with three lines", Lines(3), 5, 3, "fpf........."},
      {"bit 7 adds a failed row", Lines(3), 0x80, 3, "pppf........"},
      {"bit 7 fails line 7 too", Lines(9), 0x80, 9, "pppppppfpf.."},
      {"bit 7 with twelve lines adds none", Lines(12), 0x80, 12, "pppppppfpppp"},
      {"a count above twelve", Lines(14), 0, 14, "pppppppppppp"},
      {"a count of 0", Lines(3), 0x17F, 0, "............"},
      {"a count of 0 with bit 7", Lines(3), 0x80, 0, "f..........."},
      {"a negative count", Lines(3), 0xFFF, -4, "............"},
      {"a first line of 70 characters", Lines(4, 70), 0, 4, "p.ppp......."},
      {"a first line of 66 characters wraps", Lines(2, 66), 1, 2, "f.p........."},
      {"a first line of 65 does not", Lines(2, 65), 1, 2, "fp.........."},
      {"a later line of 66 does not wrap", "a\r\n" + std::string(66, 'b') + "\r\nc", 0, 3, "ppp........."},
      {"a later line of 67 wraps", "a\r\n" + std::string(67, 'b') + "\r\nc", 0, 3, "pp.p........"},
      {"icons below the twelfth row are not drawn", Lines(12, 80), 0, 12, "p.pppppppppp"},
      // The text ends in CR LF and more rows are counted: the later lines find no CR LF and
      // stand one row apart.
      {"a text ending in CR LF", "one\r\ntwo\r\n", 2, 5, "pfppp......."},
  };
  for (const Case& c : cases) {
    std::string shown;
    OnPage({[&](HWND page) { shown = IconsShown(page); }, Press(IDOK)});
    EXPECT_EQ(SystemCheck(c.lines, c.mask, c.count), 1) << c.what;
    EXPECT_EQ(shown, c.shown) << c.what;
    ExpectObjectsBack(c.what);
  }
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(SystemCheckTest, TheSystemChecksButtonsAndNote) {
  struct Case {
    Step step;
    int result;
  };
  for (const Case& c : {Case{Press(IDOK), 1}, Case{Press(IDCANCEL), 2}, Case{Press(4), 4}, Case{Press(1085), 17},
                        Case{Escape(), 2}, Case{CloseBox(), 2}}) {
    OnPage({c.step});
    EXPECT_EQ(SystemCheck(Lines(2), 0, 2), c.result);
    ExpectObjectsBack("a button");
  }
  // Without a Cancel caption Cancel is hidden and the others stand 82 pixels further right.
  struct Places {
    RECT next, back, more;
    bool cancel_shown;
    std::string note, note_without_text, text;
  };
  auto look = [](Places& seen) {
    return [&seen](HWND page) {
      seen = {ClientRectOf(page, IDOK), ClientRectOf(page, 4), ClientRectOf(page, 1085), ui::robot::IsShown(page, 2),
              ui::robot::Text(page, 1055), ui::robot::Text(page, 1090), ui::robot::Text(page, 1032)};
    };
  };
  Places with{}, without{};
  OnPage({look(with), Press(IDOK)});
  SystemCheck(Lines(2), 0, 2);
  OnPage({look(without), Press(IDOK)});
  EXPECT_EQ(SystemCheck(Lines(2), 0, 2, "", ""), 1);
  EXPECT_TRUE(with.cancel_shown);
  EXPECT_FALSE(without.cancel_shown);
  for (auto [before, after] : {std::pair{with.next, without.next}, std::pair{with.back, without.back},
                               std::pair{with.more, without.more}}) {
    EXPECT_EQ(after.left, before.left + 82);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
  }
  // The note goes to 1055 beside a text, and to 1090 when the text is empty.
  EXPECT_EQ(with.note, "Note");
  EXPECT_EQ(with.note_without_text, "");
  EXPECT_EQ(with.text, "Text");
  EXPECT_EQ(without.note, "");
  EXPECT_EQ(without.note_without_text, "Note");
}

TEST_F(SystemCheckTest, AMissingIconRowStopsThePaintWithItsText) {
  ui::DialogTemplate page;
  {
    AFX_MANAGE_STATE(setupwiz::WizardModuleState());
    page = *ui::FindDialogTemplate(159, AfxGetResourceHandle());
  }
  std::erase_if(page.items, [](const ui::DialogItemTemplate& item) { return item.id == 1074; });
  ui::AddDialogTemplate(159, page);
  std::string shown;
  OnPage({[&](HWND page) { shown = IconsShown(page); }, Press(IDOK)});
  EXPECT_EQ(SystemCheck(Lines(3), 0, 3), 1);
  // The first icon is drawn, then nothing: no picture, no line.
  EXPECT_EQ(shown.substr(0, 1), "p");
  auto texts = BoxTexts();
  ASSERT_FALSE(texts.empty());
  for (const std::string& text : texts) EXPECT_EQ(text, "* Unable to retrive the Image Frame handle!");
  // A row that no line reaches is not looked for.
  ui::ResetMessageBoxes();
  OnPage({[](HWND page) { Draw(page); }, Press(IDOK)});
  EXPECT_EQ(SystemCheck(Lines(1), 0, 1), 1);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST(IconRowPositionsTest, TheLinePointerNeverPassesTheText) {
  using setupwiz::IconRowPositions;
  EXPECT_EQ(IconRowPositions("", 3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(IconRowPositions("\r\n", 2), (std::vector<int>{0, 1}));
  // A CR LF at the very end: the pointer stops at the end and later lines take one row each.
  std::string long_end = std::string(70, 'x') + "\r\n";
  EXPECT_EQ(IconRowPositions(long_end, 4), (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(IconRowPositions(std::string(200, 'x'), 20).size(), 12u);
}

}  // namespace
}  // namespace velarion::testing
