// The welcome, licence and report pages: the whole text file or its refusal, and their ends.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/setup/wizard/wizard_test.h"

namespace velarion::testing {
namespace {

// Runs the welcome, licence and report pages on files written to the test drive and checks the
// text shown, the message boxes and the end codes. LicenseOf and Report fix every argument but the
// file name, so one test body can serve both pages. Steps are queued before a page is opened, and
// Read copies the edit control and the caption into a Seen while the page is still up. A file that
// cannot be shown does not stop the page: it opens with an empty edit control and is ended by a
// button as usual.
constexpr const char* kText = "C:\\text.txt";

int LicenseOf(const char* file = kText) {
  return DrawMFCDialogLicense(nullptr, "Licence", "Licence agreement", "Please read it", "< Back", "I agree", "Cancel",
                              "Read it all", "Do you accept?", file, "");
}
int Report(const char* file = kText) {
  return DrawMFCDialogReport(nullptr, "Report", "System report", "What was found", "< Back", "Next", "Cancel", "Upper",
                             "Lower", file, "");
}

struct Seen {
  std::size_t length = 0;
  std::string text;
  std::string title;
};

// Length and text are taken separately, so a size can be checked without comparing a million
// characters. The Seen must outlive the dialog call.
WizardTest::Step Read(Seen& seen) {
  return [&seen](HWND page) {
    HWND edit = GetDlgItem(page, 1024);
    seen.length = static_cast<std::size_t>(GetWindowTextLength(edit));
    seen.text = ui::robot::Text(page, 1024);
    seen.title = ui::robot::Text(page);
  };
}

TEST_F(WizardTest, ATextFileOfUpTo999999BytesIsShownWholeAndOneOfAMillionRefused) {
  struct Case {
    std::size_t size;
    bool shown;
  };
  // The limit lies between 999999 and 1000000 bytes: the first is shown whole, the second refused
  // outright rather than cut.
  for (const Case& c : {Case{999999, true}, Case{1000000, false}, Case{1000001, false}}) {
    ui::ResetMessageBoxes();
    std::vector<BYTE> bytes(c.size, 'a');
    // A different last byte shows that the end of the file arrived and not just the right number
    // of characters.
    bytes.back() = 'z';
    WriteDriveFile(kText, bytes);
    // Default arguments are lost through a function pointer, so the call below has to pass kText
    // itself.
    for (auto show : {&LicenseOf, &Report}) {
      Seen seen;
      OnPage({Read(seen), Press(IDOK)});
      EXPECT_EQ(show(kText), 1) << c.size;
      if (c.shown) {
        EXPECT_EQ(seen.length, c.size);
        EXPECT_EQ(seen.text.back(), 'z');
      } else {
        EXPECT_EQ(seen.length, 0u) << c.size;
      }
    }
    std::vector<std::string> expected;
    // Two equal messages, because both pages open the same file and the boxes are cleared only
    // once per size.
    if (!c.shown) expected = {"The source file is a too big file!", "The source file is a too big file!"};
    EXPECT_EQ(BoxTexts(), expected) << c.size;
    for (const auto& box : ui::ShownMessageBoxes()) EXPECT_EQ(box.caption, "setupwiz");
  }
}

TEST_F(WizardTest, AnEmptyFileShowsNothingWithoutAMessageAndANulByteEndsTheText) {
  WriteDriveFile(kText, {});
  Seen empty;
  OnPage({Read(empty), Press(IDOK)});
  EXPECT_EQ(LicenseOf(), 1);
  EXPECT_EQ(empty.length, 0u);
  EXPECT_EQ(empty.title, "Licence");
  // The text stops at the 0 after "Two": 9 of the 16 bytes are shown, and no message tells of the
  // rest.
  WriteDriveFile(kText, {'L', 'i', 'n', 'e', '\r', '\n', 'T', 'w', 'o', 0, 'h', 'i', 'd', 'd', 'e', 'n'});
  Seen cut;
  OnPage({Read(cut), Press(IDOK)});
  EXPECT_EQ(Report(), 1);
  EXPECT_EQ(cut.text, "Line\r\nTwo");
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(WizardTest, AMissingFileIsNamedAndThePageKeepsItsTemplatesCaption) {
  // The caption is set only once the file has been found, so each page keeps the one from its own
  // template, while control 1022 is already filled.
  for (auto [show, caption] : {std::pair{&LicenseOf, "Window Title"}, std::pair{&Report, "Dialog"}}) {
    ui::ResetMessageBoxes();
    Seen seen;
    std::string title_text;
    OnPage({Read(seen), [&](HWND page) { title_text = ui::robot::Text(page, 1022); }, Press(IDOK)});
    EXPECT_EQ(show("C:\\nowhere.txt"), 1);
    EXPECT_EQ(seen.title, caption);
    EXPECT_EQ(seen.length, 0u);
    // The titles were set before the file was looked for.
    EXPECT_FALSE(title_text.empty());
    auto shown = ui::ShownMessageBoxes();
    // Asserted, not expected, because shown[0] would be out of range on an empty list.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Source File not found");
    EXPECT_EQ(shown[0].caption, "setupwiz");
  }
}

TEST_F(WizardTest, AnOpenThatGivesNoHandleIsToldInABoxCaptionedError) {
  // The replaced opener returns a null handle, which gets its own message and the caption "Error",
  // unlike the missing file's box captioned "setupwiz".
  setupwiz::SetTextFileOpener([](LPCSTR) -> HANDLE { return nullptr; });
  OnPage({Press(IDOK)});
  EXPECT_EQ(LicenseOf(), 1);
  auto shown = ui::ShownMessageBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Source File can not be openned");
  EXPECT_EQ(shown[0].caption, "Error");
}

TEST_F(WizardTest, TheTextPagesEndCodes) {
  // The file must exist before the cases run, or the licence and report pages would raise their
  // not-found box.
  WriteDriveFile(kText, {'o', 'k'});
  auto welcome = [] {
    return DrawMFCDialogWelcome(nullptr, "Welcome", "Main", "< Back", "Next >", "Cancel", "Body", "", "");
  };
  struct Case {
    const char* name;
    std::function<int()> show;
    Step step;
    int expected;
  };
  // -99 is no page result but a mark for a button that cannot be pressed. Such a case is ended by
  // Escape, so the call itself is expected to give 2.
  const Case cases[] = {
      {"welcome Next", welcome, Press(IDOK), 1},     {"welcome Cancel", welcome, Press(IDCANCEL), 2},
      {"welcome Back", welcome, Press(4), -99},
      {"welcome Escape", welcome, Escape(), 2},      {"licence Next", [] { return LicenseOf(); }, Press(IDOK), 1},
      {"licence Cancel", [] { return LicenseOf(); }, Press(IDCANCEL), 2},
      {"licence Back", [] { return LicenseOf(); }, Press(4), 4},
      {"report Next", [] { return Report(); }, Press(IDOK), 1},
      // The report's Cancel button is hidden and disabled; Escape and the close box still
      // cancel it.
      {"report Escape", [] { return Report(); }, Escape(), 2},
      {"report close box", [] { return Report(); }, CloseBox(), 2},
  };
  for (const Case& c : cases) {
    // A hidden button cannot be clicked: the page stays, and Escape ends it. A step that
    // leaves any other page open is seen by Next ending it with 1.
    if (c.expected == -99) {
      OnPage({c.step, Escape()});
    } else {
      OnPage({c.step, Press(IDOK)});
    }
    // Sounds add up from page to page, so the count is taken before each call and must not grow.
    std::size_t beeps = ui::Beeps().size();
    EXPECT_EQ(c.show(), c.expected == -99 ? 2 : c.expected) << c.name;
    EXPECT_EQ(ui::Beeps().size(), beeps) << c.name;
  }
  // The welcome page's Back caption is set though its button stays hidden.
  std::string back;
  // Starts true, so the check that the button is hidden fails if the step never ran.
  bool shown = true;
  OnPage({[&](HWND page) {
            back = ui::robot::Text(GetDlgItem(page, 4));
            shown = IsWindowVisible(GetDlgItem(page, 4)) != FALSE;
          },
          Press(IDOK)});
  EXPECT_EQ(welcome(), 1);
  EXPECT_EQ(back, "< Back");
  EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace velarion::testing
