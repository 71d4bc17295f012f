// The communication settings page: its lists and pictures, the VCI's bounds, the Next rule,
// the fields' limits and what goes back into the caller's buffers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/resources/bitmap_resource.h"
#include "platform/user/controls.h"
#include "setup/wizard/page_lists.h"
#include "tests/setup/wizard/wizard_test.h"

namespace velarion::testing {
namespace {

// The caller's buffers, each of the size the header states.
struct Buffers {
  char vpi[setupwiz::kSettingsFieldSize] = "8";
  char vci[setupwiz::kSettingsFieldSize] = "35";
  // Goes in as a comma-separated list and comes back, after Next or Back, as the one chosen row.
  char encapsulations[setupwiz::kSettingsListSize] = "PPPoA VC-Mux,PPPoA LLC,Bridged LLC";
  char modulations[setupwiz::kSettingsListSize] = "G.DMT,G.Lite,Multimode";
  // The match is case-sensitive: "enabled" counts as off and comes back as "Disabled".
  char auto_modulation[setupwiz::kAutoModulationAnswerSize] = "Enabled";
  char provider[setupwiz::kProviderNameSize] = "Tarvex Net";
};

// Setup stores the titles, buttons, VCI bounds and pictures, and Show then runs the page with
// them. Steps are queued with OnPage between the two, or at least before Show, which blocks until
// the page ends.
class SettingsTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    WriteColourPictures();
  }
  // ASSERT_EQ needs a void function and leaves only Setup when it fails; the calling test carries
  // on.
  static void Setup(int minimum, int maximum, const char* pictures = "C:\\red.bmp,C:\\green.bmp,C:\\blue.bmp") {
    ASSERT_EQ(DrawMFCDialogSetup(nullptr, "Settings", "Your connection", "Enter what your provider gave you.",
                                 "< Back", "Next >", "Cancel", minimum, maximum, "Internet Service Provider:",
                                 "", pictures),
              0);
  }
  // The count covers the encapsulations alone; the modulations stay at 3 with "G.Lite" current.
  // The result is 1 for Next, 2 for Cancel or Escape and 4 for Back.
  static int Show(Buffers& b, const char* current_encapsulation = "PPPoA LLC", int count = 3) {
    return DrawMFCDialog(nullptr, "VPI:", b.vpi, "VCI:", b.vci, "Encapsulation:", b.encapsulations, count,
                         current_encapsulation, "kept", b.modulations, 3, "G.Lite", "Auto-Modulation",
                         b.auto_modulation, b.provider);
  }
  static std::string Selected(HWND page, int id) { return ui::robot::Text(page, id); }
  // One pixel just inside the frame is enough, because the expected pictures differ as pure red,
  // green or blue.
  static COLORREF Picture(HWND page) {
    RECT frame = ClientRectOf(page, 1200);
    return Draw(page).At(frame.left + 5, frame.top + 5);
  }
  // Puts a text into the VCI and moves the focus on, as a person tabbing out of it.
  static Step LeaveVci(const char* text) {
    // The VCI field must hold the focus first, or moving to 1106 would not make it lose the focus
    // and no check would run. The lambda keeps only the pointer, so the text must live until the
    // page ends.
    return [text](HWND page) {
      SetFocus(GetDlgItem(page, 302));
      SetDlgItemText(page, 302, text);
      SetFocus(GetDlgItem(page, 1106));
    };
  }
};

TEST_F(SettingsTest, TheListsSelectTheCurrentValuesWithTheirPicture) {
  Setup(32, 65535);
  struct Case {
    const char* what;
    const char* current;
    int count;
    const char* pictures;
    std::string selected;
    COLORREF picture;
  };
  // A picture is picked by row: "PPPoA LLC" is row 1, so green. When the value is not found the
  // last row is selected, yet picture 0 is shown, so "PPPoE" gives "Bridged LLC" with red rather
  // than blue. A count of 2 cuts off "Bridged LLC", which then is not found, and the last row left
  // is "PPPoA LLC".
  const Case cases[] = {
      {"the second row current: picture 1", "PPPoA LLC", 3, "C:\\red.bmp,C:\\green.bmp,C:\\blue.bmp", "PPPoA LLC",
       RGB(0, 255, 0)},
      {"a current value not in the list: the last row", "PPPoE", 3, "C:\\red.bmp,C:\\green.bmp,C:\\blue.bmp",
       "Bridged LLC", RGB(255, 0, 0)},
      {"a picture list shorter than the count starts with picture 0", "Bridged LLC", 3, "C:\\red.bmp,C:\\green.bmp",
       "Bridged LLC", RGB(255, 0, 0)},
      {"a count below the list", "Bridged LLC", 2, "C:\\red.bmp,C:\\green.bmp,C:\\blue.bmp", "PPPoA LLC",
       RGB(255, 0, 0)},
  };
  for (const Case& c : cases) {
    // The pictures belong to the stored setup and not to Show's arguments, so each case has to
    // store its own list.
    Setup(32, 65535, c.pictures);
    Buffers b;
    std::string selected, modulation;
    COLORREF picture = CLR_INVALID;
    int items = 0;
    OnPage({[&](HWND page) {
              selected = Selected(page, 1003);
              modulation = Selected(page, 1006);
              picture = Picture(page);
              items = static_cast<int>(SendMessage(GetDlgItem(page, 1003), CB_GETCOUNT, 0, 0));
            },
            Press(IDCANCEL)});
    EXPECT_EQ(Show(b, c.current, c.count), 2) << c.what;
    EXPECT_EQ(selected, c.selected) << c.what;
    EXPECT_EQ(items, c.count) << c.what;
    EXPECT_EQ(modulation, "G.Lite") << c.what;
    EXPECT_EQ(picture, c.picture) << c.what;
    ExpectObjectsBack(c.what);
  }
  // Choosing an encapsulation shows its picture.
  Buffers b;
  COLORREF picture = CLR_INVALID;
  // CB_SETCURSEL sends the parent no notification, so the step sends CBN_SELENDOK itself; without
  // it the page would not learn of the choice. The picture is read in a later step.
  OnPage({[](HWND page) {
            HWND list = GetDlgItem(page, 1003);
            SendMessage(list, CB_SETCURSEL, 2, 0);
            SendMessage(page, WM_COMMAND, MAKEWPARAM(1003, CBN_SELENDOK), reinterpret_cast<LPARAM>(list));
          },
          [&](HWND page) { picture = Picture(page); }, Press(IDOK)});
  // This relies on the last case's Setup still being stored: its three pictures make row 2 blue.
  EXPECT_EQ(Show(b), 1);
  EXPECT_EQ(picture, RGB(0, 0, 255));
  EXPECT_STREQ(b.encapsulations, "Bridged LLC");
  ExpectObjectsBack("chosen");
}

TEST_F(SettingsTest, TheVciIsBroughtWithinItsBounds) {
  Setup(32, 65535);
  // 152 digits is the most a field accepts, and far more than an int can hold. The value has to
  // stick at the top of its range, since a wrapped one could land below the maximum.
  static const std::string kLongDigits(152, '9');
  struct Case {
    const char* what;
    const char* typed;
    const char* kept;
    std::vector<std::string> boxes;
  };
  // Both bounds are inclusive: 32 and 65535 pass without a box. A value outside is replaced by the
  // nearer bound, so 5 becomes 32 and 70000 becomes 65535, each with one message.
  const Case cases[] = {
      {"below the minimum", "5", "32", {"The value of VCI should be bigger than 32."}},
      {"on the minimum", "32", "32", {}},
      {"on the maximum", "65535", "65535", {}},
      {"above the maximum", "70000", "65535", {"The value of VCI should be less than 65535."}},
      {"empty counts as 0", "", "32", {"The value of VCI should be bigger than 32."}},
      {"152 digits held at the largest value", kLongDigits.c_str(), "65535",
       {"The value of VCI should be less than 65535."}},
  };
  for (const Case& c : cases) {
    ui::ResetMessageBoxes();
    Buffers b;
    OnPage({LeaveVci(c.typed), Press(IDOK)});
    EXPECT_EQ(Show(b), 1) << c.what;
    EXPECT_STREQ(b.vci, c.kept) << c.what;
    // One correction raises one box, though the box's focus makes the check run again.
    EXPECT_EQ(BoxTexts(), c.boxes) << c.what;
    ExpectObjectsBack(c.what);
  }
}

TEST_F(SettingsTest, WithoutTheSetupBothBoundsAreZero) {
  // Holds only if no bounds or titles stored by an earlier test are left over. With both bounds at
  // 0, 35 is above the maximum and becomes 0.
  Buffers b;
  // Starts non-empty so that the empty caption expected below proves the step ran.
  std::string title = "x";
  OnPage({[&](HWND page) { title = ui::robot::Text(page); }, LeaveVci("35"), Press(IDOK)});
  EXPECT_EQ(Show(b), 1);
  EXPECT_EQ(title, "");
  EXPECT_STREQ(b.vci, "0");
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"The value of VCI should be less than 0."}));
}

TEST_F(SettingsTest, ACorrectionPutsTheListsBackAtTheCallersValues) {
  Setup(32, 65535);
  Buffers b;
  std::string before, after, modulation;
  // 9 is none of the button states, so a step that did not run cannot pass for a checked box.
  UINT checked = 9;
  // The first step moves every control off the caller's value: row 0, row 2 and an unchecked box.
  // The VCI of 1 is then corrected to 32, and that correction reloads the lists and the check box
  // from the caller's values, dropping the choices just made.
  OnPage({[&](HWND page) {
            SendMessage(GetDlgItem(page, 1003), CB_SETCURSEL, 0, 0);
            SendMessage(GetDlgItem(page, 1006), CB_SETCURSEL, 2, 0);
            CheckDlgButton(page, 1007, BST_UNCHECKED);
            before = Selected(page, 1003);
          },
          LeaveVci("1"),
          [&](HWND page) {
            after = Selected(page, 1003);
            modulation = Selected(page, 1006);
            checked = IsDlgButtonChecked(page, 1007);
          },
          Press(IDOK)});
  EXPECT_EQ(Show(b), 1);
  EXPECT_EQ(before, "PPPoA VC-Mux");
  EXPECT_EQ(after, "PPPoA LLC");
  EXPECT_EQ(modulation, "G.Lite");
  EXPECT_EQ(checked, static_cast<UINT>(BST_CHECKED));
  EXPECT_STREQ(b.encapsulations, "PPPoA LLC");
  EXPECT_STREQ(b.vci, "32");
}

TEST_F(SettingsTest, NextBackAndCancelWriteOrKeepTheBuffers) {
  Setup(0, 65535);
  struct Case {
    const char* what;
    std::vector<Step> steps;
    const char* auto_in;
    int result;
    bool written;
    const char* auto_out;
  };
  // Leaves the VCI and the encapsulation alone, so the written cases also show that untouched
  // fields go back, with the encapsulation list cut to its selected row.
  auto edit = [](HWND page) {
    SetDlgItemText(page, 301, "0");
    SetDlgItemText(page, 1106, "Other Net");
    SendMessage(GetDlgItem(page, 1006), CB_SETCURSEL, 0, 0);
  };
  // The last case has written false but result 1, so neither branch below applies and only the
  // auto-modulation answer is checked.
  const Case cases[] = {
      {"Next", {edit, Press(IDOK)}, "Enabled", 1, true, "Enabled"},
      {"Back writes as Next", {edit, Press(4)}, "Enabled", 4, true, "Enabled"},
      {"Cancel", {edit, Press(IDCANCEL)}, "Enabled", 2, false, "Enabled"},
      {"Escape", {edit, Escape()}, "Enabled", 2, false, "Enabled"},
      {"enabled in small letters", {Press(IDOK)}, "enabled", 1, false, "Disabled"},
  };
  for (const Case& c : cases) {
    Buffers b;
    std::strcpy(b.auto_modulation, c.auto_in);
    // Copied after auto_in is put in, so it is exactly what the page receives.
    Buffers before = b;
    OnPage(c.steps);
    EXPECT_EQ(Show(b), c.result) << c.what;
    EXPECT_STREQ(b.auto_modulation, c.auto_out) << c.what;
    if (c.written) {
      EXPECT_STREQ(b.vpi, "0") << c.what;
      EXPECT_STREQ(b.vci, "35") << c.what;
      EXPECT_STREQ(b.encapsulations, "PPPoA LLC") << c.what;
      EXPECT_STREQ(b.modulations, "G.DMT") << c.what;
      EXPECT_STREQ(b.provider, "Other Net") << c.what;
    } else if (c.result == 2) {
      // Buffers holds nothing but char arrays and so has no padding; comparing raw bytes also
      // catches writes behind a string's terminator.
      EXPECT_EQ(std::memcmp(&b, &before, sizeof b), 0) << c.what;
    }
    ExpectObjectsBack(c.what);
  }
}

TEST_F(SettingsTest, AFieldOverItsLimitKeepsThePageOpen) {
  Setup(0, 65535);
  Buffers b;
  // One character over the limit of 152. With its terminator it takes 154 bytes, which b.vpi must
  // have room for.
  std::string vpi(153, '1');
  std::strcpy(b.vpi, vpi.c_str());
  bool open_after_next = false;
  // The first Next is refused, the middle step shortens the VPI, and the second Next ends the
  // page. Without that repair the page would stay open.
  OnPage({Press(IDOK), [&](HWND page) { open_after_next = IsWindowVisible(page); SetDlgItemText(page, 301, "8"); },
          Press(IDOK)});
  EXPECT_EQ(Show(b), 1);
  EXPECT_TRUE(open_after_next);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Please enter no more than 152 characters."}));
  EXPECT_STREQ(b.vpi, "8");
}

TEST_F(SettingsTest, NextFollowsTheVpiWhenTheVciChanges) {
  Setup(0, 65535);
  struct Case {
    const char* vpi;
    bool enabled;
  };
  // Blanks alone count as an empty VPI, while a blank before a digit does not.
  for (const Case& c : {Case{"", false}, Case{"   ", false}, Case{" 8", true}, Case{"8", true}}) {
    Buffers b;
    bool at_start = false, after_vpi = false, after_vci = true;
    OnPage({[&](HWND page) {
              at_start = IsWindowEnabled(GetDlgItem(page, IDOK));
              // SetDlgItemText notifies the page before it returns, so the button can be read
              // straight after each change. Only the VCI's change re-reads the VPI and sets Next.
              SetDlgItemText(page, 301, c.vpi);
              after_vpi = IsWindowEnabled(GetDlgItem(page, IDOK));
              SetDlgItemText(page, 302, "40");
              after_vci = IsWindowEnabled(GetDlgItem(page, IDOK));
            },
            Press(IDCANCEL)});
    EXPECT_EQ(Show(b), 2);
    EXPECT_TRUE(at_start) << "'" << c.vpi << "'";
    // The VPI's own changes do not run the rule.
    EXPECT_TRUE(after_vpi) << "'" << c.vpi << "'";
    EXPECT_EQ(after_vci, c.enabled) << "'" << c.vpi << "'";
  }
}

TEST_F(SettingsTest, TheSharedSlotsFollowWhicheverStoredLast) {
  // The returned step writes through references, so both strings must outlive the page.
  auto maintenance_title = [](std::string& title, std::string& next) {
    return [&title, &next](HWND page) {
      title = ui::robot::Text(page, 1030);
      next = ui::robot::Text(page, IDOK);
    };
  };
  std::string title, next;
  char answer[setupwiz::kMaintenanceAnswerSize] = "";
  // Options3_1 and Setup write the same title and button slots. Setup runs second here, so the
  // maintenance page opened by Options3_2 shows "Your connection" and "Next >".
  DrawMFCDialogOptions3_1(nullptr, "Maintenance", "Change it", "Sub", "< Back", "Go", "Stop", "Text", "");
  Setup(0, 65535);
  OnPage({maintenance_title(title, next), Press(IDOK)});
  DrawMFCDialogOptions3_2(nullptr, "M", 1, "d", "R", 0, "d", "U", 0, "d", answer);
  EXPECT_EQ(title, "Your connection");
  EXPECT_EQ(next, "Next >");
  // Now the order is turned round: storing the maintenance texts last makes the settings page show
  // "Change it" and "Go".
  DrawMFCDialogOptions3_1(nullptr, "Maintenance", "Change it", "Sub", "< Back", "Go", "Stop", "Text", "");
  Buffers b;
  std::string main_title, window_title;
  OnPage({[&](HWND page) {
            main_title = ui::robot::Text(page, 1054);
            next = ui::robot::Text(page, IDOK);
            window_title = ui::robot::Text(page);
          },
          Press(IDCANCEL)});
  Show(b);
  EXPECT_EQ(main_title, "Change it");
  EXPECT_EQ(next, "Go");
  // The settings window title is the settings page's own slot.
  EXPECT_EQ(window_title, "Settings");
}

}  // namespace
}  // namespace velarion::testing
