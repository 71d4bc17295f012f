// The question and message pages: the bold part, the template by the flags, the sound, the
// icon and the picture by the message type.

#include <gtest/gtest.h>

#include <string>

#include "platform/resources/bitmap_resource.h"
#include "platform/resources/resources.h"
#include "platform/user/icon_resource.h"
#include "tests/setup/wizard/wizard_test.h"

namespace velarion::testing {
namespace {

// Shows the question and message pages and checks both what they displayed and what the call
// returned. A test queues its steps with OnPage before calling the dialog function, because that
// call returns only after a step has ended the page. Look copies the live controls into a Shown
// held by the test, so the expectations can run once the window is gone. The message test instead
// draws the page and compares single pixels with the system icons and the wizard's own bitmaps.
struct Shown {
  std::string plain, bold, title;
  bool bold_shown = false;
  HWND yes_default = nullptr;
  UINT page_template = 0;
  int default_id = 0;
};

// The step holds a reference, so the Shown must outlive the dialog call. Queue it ahead of the
// step that presses a button, while the controls still exist.
WizardTest::Step Look(Shown& shown) {
  return [&shown](HWND page) {
    shown.plain = ui::robot::Text(page, 1049);
    shown.bold = ui::robot::Text(page, 1108);
    shown.bold_shown = IsWindowVisible(GetDlgItem(page, 1108)) != FALSE;
    shown.title = ui::robot::Text(page, 1054);
    // DM_GETDEFID packs a has-default flag into the high word, so only the low word is the
    // button's id.
    shown.default_id = LOWORD(SendMessage(page, DM_GETDEFID, 0, 0));
  };
}

TEST_F(WizardTest, TheQuestionsBoldPartFollowsTheFirstMarker) {
  struct Case {
    const char* message;
    const char* plain;
    const char* bold;
    bool bold_shown;
  };
  // The split happens at the first marker alone: the last case gives "One" and "two[BOLD]three",
  // with the second marker kept as text. With no marker the bold control is empty and hidden.
  const Case cases[] = {
      {"Install now?", "Install now?", "", false},
      {"The old driver stays.[BOLD]Remove it?", "The old driver stays.", "Remove it?", true},
      {"[BOLD]All of it bold", "", "All of it bold", true},
      {"One[BOLD]two[BOLD]three", "One", "two[BOLD]three", true},
  };
  for (const Case& c : cases) {
    Shown shown;
    OnPage({Look(shown), Press(1047)});
    EXPECT_EQ(DrawMFCDialogQuestion(nullptr, "Question", "Title", c.message, "Yes", "No", 1, "", ""), 1) << c.message;
    EXPECT_EQ(shown.plain, c.plain) << c.message;
    EXPECT_EQ(shown.bold, c.bold) << c.message;
    EXPECT_EQ(shown.bold_shown, c.bold_shown) << c.message;
    EXPECT_EQ(shown.title, "Title");
  }
}

TEST_F(WizardTest, TheFlagsChooseTheDefaultButtonAndYesNoAndEscapeAnswerApart) {
  struct Case {
    int flags;
    int default_id;
  };
  // 0x11 must act like 1, and 0x10 like 0, so the page cannot compare the whole flags value with
  // 1.
  for (const Case& c : {Case{1, 1047}, Case{0x11, 1047}, Case{0, 1048}, Case{2, 1048}, Case{0x10, 1048}}) {
    Shown shown;
    OnPage({Look(shown), Press(1048)});
    EXPECT_EQ(DrawMFCDialogQuestion(nullptr, "Q", "T", "M", "Yes", "No", c.flags, "", ""), 0) << c.flags;
    EXPECT_EQ(shown.default_id, c.default_id) << c.flags;
  }
  OnPage({Press(1047)});
  EXPECT_EQ(DrawMFCDialogQuestion(nullptr, "Q", "T", "M", "Yes", "No", 0, "", ""), 1);
  // Escape gives 2, so a caller can tell it from No, which gives 0.
  OnPage({Escape(1047)});
  EXPECT_EQ(DrawMFCDialogQuestion(nullptr, "Q", "T", "M", "Yes", "No", 0, "", ""), 2);
  // The question sound comes before the page is built.
  EXPECT_EQ(ui::Beeps().front(), static_cast<UINT>(MB_ICONQUESTION));
}

// The colour at the sign's stroke of each system icon, as its drawing puts it.
COLORREF SignOf(LPCSTR icon) {
  auto surface = ui::SystemIconSurface(static_cast<WORD>(reinterpret_cast<std::uintptr_t>(icon)));
  // The probed row differs by icon: 10 for the warning, 9 for the error, 6 otherwise. The same
  // rows are repeated in sign_y below and must change together.
  return surface ? surface->GetPixel(15, icon == IDI_WARNING ? 10 : icon == IDI_ERROR ? 9 : 6) : CLR_INVALID;
}

TEST_F(WizardTest, EveryMessageTypeHasItsSoundIconPageAndPicture) {
  // AFX_MANAGE_STATE lasts until the lambda returns, so AfxGetResourceHandle names the wizard's
  // module only in here.
  auto own_picture = [](WORD id) {
    AFX_MANAGE_STATE(setupwiz::WizardModuleState());
    auto bytes = resources::ModuleResources(AfxGetResourceHandle()).Find(RT_BITMAP, id, resources::kEnglish);
    return bytes ? resources::DecodeDib(*bytes) : nullptr;
  };
  auto side = own_picture(1203);
  auto wide = own_picture(189);
  ASSERT_TRUE(side && wide);
  // Only the low four bits pick the type: 0x25 & 0xF is 5, so it must look like plain 5.
  for (int flags : {0, 1, 2, 3, 4, 5, 9, 15, 0x25}) {
    int type = flags & 0xF;
    SCOPED_TRACE("flags " + std::to_string(flags));
    ui::ResetWindowSystem();
    Picture picture;
    RECT icon{}, frame{};
    bool wide_page = false;
    OnPage({[&](HWND page) {
              picture = Draw(page);
              icon = ClientRectOf(page, 1200);
              frame = ClientRectOf(page, 1203);
              // The two page layouts are told apart by where control 1046 stands: a left edge
              // beyond 300 means the wide page, and a page without that control counts as not
              // wide.
              wide_page = GetDlgItem(page, 1046) != nullptr && ClientRectOf(page, 1046).left > 300;
            },
            Press(IDOK)});
    EXPECT_EQ(DrawMFCDialogMessage(nullptr, "Message", "Title", "Text", "OK", flags, "", ""), 1);
    auto beeps = ui::Beeps();
    const UINT sounds[] = {0, MB_OK, MB_ICONERROR, MB_ICONINFORMATION, MB_OK};
    if (type == 0) {
      EXPECT_TRUE(beeps.empty());
    } else {
      ASSERT_EQ(beeps.size(), 1u);
      EXPECT_EQ(beeps[0], type <= 4 ? sounds[type] : static_cast<UINT>(MB_OK));
    }
    EXPECT_EQ(wide_page, type > 4);
    // Sound and icon are separate tables: type 2 sounds MB_ICONERROR but shows IDI_WARNING. Types
    // above 4 would run past both arrays, hence the checks before indexing.
    LPCSTR icons[] = {nullptr, IDI_INFORMATION, IDI_WARNING, IDI_ERROR, IDI_INFORMATION};
    LPCSTR expected_icon = type <= 4 ? icons[type] : IDI_INFORMATION;
    int sign_y = expected_icon == IDI_WARNING ? 10 : expected_icon == IDI_ERROR ? 9 : 6;
    if (expected_icon == nullptr) {
      EXPECT_EQ(picture.At(icon.left + 15, icon.top + 6), GetSysColor(COLOR_BTNFACE));
    } else {
      EXPECT_EQ(picture.At(icon.left + 15, icon.top + sign_y), SignOf(expected_icon));
    }
    auto& fallback = type > 4 ? wide : side;
    int height = frame.bottom - frame.top;
    if (type == 4) {
      // The middle half: the picture's top rows go a quarter down; the quarters stay.
      int q = height / 4;
      EXPECT_EQ(picture.At(frame.left + 30, frame.top + q), fallback->GetPixel(30, 0));
      EXPECT_EQ(picture.At(frame.left + 30, frame.top + q - 1), GetSysColor(COLOR_BTNFACE));
      EXPECT_EQ(picture.At(frame.left + 30, frame.bottom - q), GetSysColor(COLOR_BTNFACE));
      // With a height of 200, q is 50: picture rows 0 to 99 fill frame rows 50 to 149, so the last
      // one drawn is 200 - 100 - 1 = 99.
      EXPECT_EQ(picture.At(frame.left + 30, frame.bottom - q - 1), fallback->GetPixel(30, height - 2 * q - 1));
    } else {
      EXPECT_EQ(picture.At(frame.left + 30, frame.top), fallback->GetPixel(30, 0));
      EXPECT_EQ(picture.At(frame.left + 30, frame.top + height - 1), fallback->GetPixel(30, height - 1));
    }
  }
}

}  // namespace
}  // namespace velarion::testing
