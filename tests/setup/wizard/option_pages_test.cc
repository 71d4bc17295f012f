// The product-type and maintenance pages, and the finish pages' restart choice.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/user/controls.h"
#include "tests/setup/wizard/wizard_test.h"

namespace velarion::testing {
namespace {

// 9 is no button state, so a page that was never looked at fails the comparisons instead of
// passing by accident.
struct Product {
  UINT usb = 9, ethernet = 9;
  bool usb_enabled = true;
};

// The step keeps a reference and runs while the page is open, so the Product must live until the
// page call returns. 1033 is the USB choice and 1034 the Ethernet one.
WizardTest::Step LookAtProduct(Product& seen) {
  return [&seen](HWND page) {
    seen.usb = ui::robot::CheckState(page, 1033);
    seen.ethernet = ui::robot::CheckState(page, 1034);
    seen.usb_enabled = ui::robot::IsEnabled(page, 1033);
  };
}

// The answer buffer works both ways: "NOUSB" going in disables the USB choice, and "1" for USB or
// "2" for Ethernet comes out. The 7 beside the Ethernet text is the same in every call, so the
// tests vary only the USB value.
int ShowProduct(int initial, char* answer) {
  return DrawMFCDialogOptions2(nullptr, "Product", "Which modem?", "Choose", "< Back", "Next >", "Cancel",
                               "Which one do you have?", "USB modem", initial, "Ethernet modem", 7, answer, "", "", "");
}

// USB starts checked for 1 and 2, and Ethernet for 0, -1 and 5, so the value is not a plain
// nonzero flag. The word is matched by case: "nousb" leaves USB enabled. "NOUSB" disables the
// button without moving the check, so with an initial 1 an untouched page still answers "1".
TEST_F(WizardTest, TheProductPageChecksTheInitialChoiceAndNousbDisablesUsb) {
  struct Case {
    const char* in;
    int initial;
    UINT usb;
    bool usb_enabled;
    const char* out;
  };
  const Case cases[] = {
      {"NOUSB", 0, BST_UNCHECKED, false, "2"}, {"NOUSB", 1, BST_CHECKED, false, "1"},
      {"nousb", 0, BST_UNCHECKED, true, "2"},  {"", 5, BST_UNCHECKED, true, "2"},
      {"", -1, BST_UNCHECKED, true, "2"},      {"", 2, BST_CHECKED, true, "1"},
      {"", 1, BST_CHECKED, true, "1"},
  };
  for (const Case& c : cases) {
    char answer[8];
    std::strcpy(answer, c.in);
    Product seen;
    OnPage({LookAtProduct(seen), Press(IDOK)});
    EXPECT_EQ(ShowProduct(c.initial, answer), 1) << c.in << " " << c.initial;
    EXPECT_EQ(seen.usb, c.usb) << c.in << " " << c.initial;
    // Exactly one of the two is checked, whatever the initial value.
    EXPECT_EQ(seen.ethernet, c.usb == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED) << c.in << " " << c.initial;
    EXPECT_EQ(seen.usb_enabled, c.usb_enabled) << c.in << " " << c.initial;
    EXPECT_STREQ(answer, c.out) << c.in << " " << c.initial;
  }
}

TEST_F(WizardTest, TheProductPagesBackCancelDoubleClickAndArrows) {
  char answer[8] = "NOUSB";
  OnPage({Press(4)});
  // Back returns its own button number, 4, and Cancel returns 2. Neither touches the buffer, so
  // the caller's text survives.
  EXPECT_EQ(ShowProduct(1, answer), 4);
  EXPECT_STREQ(answer, "NOUSB");
  std::strcpy(answer, "x");
  OnPage({Press(IDCANCEL)});
  EXPECT_EQ(ShowProduct(1, answer), 2);
  EXPECT_STREQ(answer, "x");
  // A double click on Ethernet chooses it and goes on at once.
  OnPage({[](HWND page) { ui::robot::DoubleClick(page, 1034); }});
  // No press of Next was queued, so the 1 comes from the double click itself.
  EXPECT_EQ(ShowProduct(1, answer), 1);
  EXPECT_STREQ(answer, "2");
  // A single click only moves the check.
  Product seen;
  // The look runs between the click and Next, which shows that the click moved the check and left
  // the page open.
  OnPage({Press(1034), LookAtProduct(seen), Press(IDOK)});
  EXPECT_EQ(ShowProduct(1, answer), 1);
  EXPECT_EQ(seen.ethernet, static_cast<UINT>(BST_CHECKED));
  EXPECT_STREQ(answer, "2");
  // Also from the disabled USB choice that "NOUSB" leaves checked: Ethernet clicked is the
  // answer, not the forbidden choice.
  std::strcpy(answer, "NOUSB");
  OnPage({Press(1034), LookAtProduct(seen), Press(IDOK)});
  EXPECT_EQ(ShowProduct(1, answer), 1);
  EXPECT_EQ(seen.usb, static_cast<UINT>(BST_UNCHECKED));
  EXPECT_EQ(seen.ethernet, static_cast<UINT>(BST_CHECKED));
  EXPECT_STREQ(answer, "2");
  // The arrow keys move the choice within the group.
  OnPage({[](HWND page) { ui::robot::Key(page, 1033, VK_DOWN); }, LookAtProduct(seen), Press(IDOK)});
  // The key goes to the USB button, and the check lands on Ethernet, the next one in the group.
  EXPECT_EQ(ShowProduct(1, answer), 1);
  EXPECT_EQ(seen.ethernet, static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(seen.usb, static_cast<UINT>(BST_UNCHECKED));
  EXPECT_STREQ(answer, "2");
}

// The three numbers are the initial values of the choices, in the order shown. The text holds a
// [BOLD] marker, at which the page splits it into two controls.
int ShowMaintenance(int modify, int reinstall, int uninstall, char* answer) {
  return DrawMFCDialogOptions3(nullptr, "Maintenance", "Change the installation", "Choose", "< Back", "Next >",
                               "Cancel", "The modem is installed.[BOLD]What now?", "Modify", modify, "Add or change",
                               "Re-Install", reinstall, "Install again", "Un-Install", uninstall, "Remove it all",
                               answer, "");
}

// In these rows only a 1 selects a choice, the earliest winning: 1, 1, 0 gives "Modify", while 7,
// -3, 1 gives "Remove". With no 1 at all the page also falls to "Remove". The answers are fixed
// words, not the button captions: "Re-Install" comes back as "Repair".
TEST_F(WizardTest, TheMaintenancePageAnswersItsChoice) {
  struct Case {
    int modify, reinstall, uninstall;
    Step step;
    const char* out;
  };
  const Case cases[] = {
      {0, 0, 0, Press(IDOK), "Remove"},
      {1, 1, 0, Press(IDOK), "Modify"},
      {0, 1, 0, Press(IDOK), "Repair"},
      {7, -3, 1, Press(IDOK), "Remove"},
      {1, 0, 0, [](HWND page) { ui::robot::DoubleClick(page, 1041); }, "Repair"},
      {0, 0, 0, [](HWND page) { ui::robot::DoubleClick(page, 1040); }, "Modify"},
  };
  for (const Case& c : cases) {
    char answer[8] = "";
    // The added press ends the page if the step left it open, so these rows prove the choice, not
    // which step ended the page.
    OnPage({c.step, Press(IDOK)});
    EXPECT_EQ(ShowMaintenance(c.modify, c.reinstall, c.uninstall, answer), 1);
    EXPECT_STREQ(answer, c.out) << c.modify << c.reinstall << c.uninstall;
  }
  char answer[8] = "x";
  OnPage({Escape()});
  EXPECT_EQ(ShowMaintenance(1, 0, 0, answer), 2);
  // Escape leaves the buffer as it came in, as Cancel does on the product page.
  EXPECT_STREQ(answer, "x");
  // The texts split at the marker, the bold part in the title's font.
  std::string plain, bold;
  bool same_font = false;
  OnPage({[&](HWND page) {
            plain = ui::robot::Text(page, 1032);
            bold = ui::robot::Text(page, 1108);
            // Two missing fonts would compare equal, so the handle must also be non-null.
            same_font = ui::robot::FontOf(page, 1108) == ui::robot::FontOf(page, 1030) &&
                        ui::robot::FontOf(page, 1108) != nullptr;
          },
          Press(IDOK)});
  ShowMaintenance(1, 0, 0, answer);
  EXPECT_EQ(plain, "The modem is installed.");
  EXPECT_EQ(bold, "What now?");
  EXPECT_TRUE(same_font);
}

// DrawMFCDialogOptions3_1 stores the texts without showing a page, and DrawMFCDialogOptions3_2
// shows the page with them. The "x" values make sure that an empty text was really read from the
// page.
TEST_F(WizardTest, TheStoredMaintenanceTextsShowOnTheSecondCall) {
  std::string title = "x", main_title = "x", next = "x";
  auto look = [&](HWND page) {
    title = ui::robot::Text(page);
    main_title = ui::robot::Text(page, 1030);
    next = ui::robot::Text(page, IDOK);
  };
  char answer[8] = "";
  OnPage({look, Press(IDOK)});
  // Has to run before anything is stored: it shows that the page still works, and answers, with
  // empty texts.
  EXPECT_EQ(DrawMFCDialogOptions3_2(nullptr, "M", 1, "d", "R", 0, "d", "U", 0, "d", answer), 1);
  EXPECT_EQ(title, "");
  EXPECT_EQ(main_title, "");
  EXPECT_EQ(next, "");
  EXPECT_STREQ(answer, "Modify");
  EXPECT_EQ(DrawMFCDialogOptions3_1(nullptr, "Maintenance", "Change it", "Sub", "< Back", "Go", "Stop", "Text", ""), 1);
  // The second round shows that the stored texts are not used up by the first showing.
  for (int round = 0; round < 2; ++round) {
    OnPage({look, Press(IDOK)});
    EXPECT_EQ(DrawMFCDialogOptions3_2(nullptr, "M", 0, "d", "R", 1, "d", "U", 0, "d", answer), 1);
    EXPECT_EQ(title, "Maintenance");
    EXPECT_EQ(main_title, "Change it");
    EXPECT_EQ(next, "Go");
    EXPECT_STREQ(answer, "Repair");
  }
}

// The choice buffer is read for the initial state and rewritten when the page ends with its
// button.
int ShowRestart(char* choice) {
  return DrawMFCDialogFinishBoot(nullptr, "Finished", "Set-up is complete", "Finish", "The modem is installed.",
                                 "Save your work first.", "Restart now", "Restart later", choice, "", "");
}

// Only "0" keeps its value through the button; the other inputs here, "" and "yes" included, come
// out as "1". Pressing 1069 turns "0" into "1". Escape returns 2 and leaves the input alone.
TEST_F(WizardTest, TheRestartChoiceComesInAndGoesOut) {
  struct Case {
    const char* in;
    Step step;
    // -1 marks a step that does not end the page. The check then expects 1, from the button
    // pressed after it.
    int result;
    const char* out;
  };
  // Its Cancel button is hidden and disabled; Escape still cancels it.
  const Case cases[] = {
      {"0", Press(IDOK), 1, "0"},
      {"1", Press(IDOK), 1, "1"},
      {"", Press(IDOK), 1, "1"},
      {"yes", Press(IDOK), 1, "1"},
      {"0", Press(1069), -1, "1"},
      {"0", Escape(), 2, "0"},
      {"1", Escape(), 2, "1"},
  };
  for (const Case& c : cases) {
    char choice[8];
    std::strcpy(choice, c.in);
    // A step that leaves the page open is seen by the button ending it with 1.
    OnPage({c.step, Press(IDOK)});
    // Counted before the page opens, so the comparison shows that Escape does not beep even though
    // the Cancel button is disabled.
    std::size_t beeps = ui::Beeps().size();
    EXPECT_EQ(ShowRestart(choice), c.result == -1 ? 1 : c.result) << c.in;
    EXPECT_EQ(ui::Beeps().size(), beeps) << c.in;
    EXPECT_STREQ(choice, c.out) << c.in;
  }
}

TEST_F(WizardTest, TheFinishPageHasOnlyItsButton) {
  std::string caption;
  // All start true, so the false values expected below can only come from looking at the page.
  bool back = true, cancel = true, close_box = true;
  OnPage({[&](HWND page) {
            caption = ui::robot::Text(page, IDOK);
            // GetDlgItem gives null for a control that does not exist, so this page has no Back or
            // Cancel at all, unlike the restart page with its hidden Cancel.
            back = GetDlgItem(page, 4) != nullptr;
            cancel = GetDlgItem(page, IDCANCEL) != nullptr;
            close_box = (GetWindowLong(page, GWL_STYLE) & WS_SYSMENU) != 0;
          },
          Press(IDOK)});
  EXPECT_EQ(DrawMFCDialogFinish(nullptr, "Finished", "Done", "Close", "All set.", "", ""), 1);
  EXPECT_EQ(caption, "Close");
  EXPECT_FALSE(back);
  EXPECT_FALSE(cancel);
  EXPECT_FALSE(close_box);
  // The dialog manager turns Escape into the cancel command even without such a button, so the
  // page still ends with 2.
  OnPage({Escape()});
  EXPECT_EQ(DrawMFCDialogFinish(nullptr, "Finished", "Done", "Close", "All set.", "", ""), 2);
}

}  // namespace
}  // namespace velarion::testing
