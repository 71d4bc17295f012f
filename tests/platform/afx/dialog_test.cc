/*
 * Drives dialogs, their controls, property sheets, file dialogs and message boxes with made-up
 * mouse and keyboard input, and checks what the user, the parent window and the C++ members would
 * see. Dialog templates are built in memory. A modal call blocks the test, so the input is queued
 * with After beforehand, or from a dialog's on_init, and runs on a timer inside the modal loop; a
 * step that must see the effect of earlier input queues a further step. What happens inside is
 * kept in locals or in recorded lists, such as the shown message boxes, and is mostly compared
 * once the loop has returned.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/gdi/font.h"

#include <filesystem>
#include <functional>
#include <map>

#include "platform/afx/ccontrols.h"
#include "platform/afx/cdialog.h"
#include "platform/afx/cfile_dialog.h"
#include "platform/afx/cmd_ui.h"
#include "platform/afx/ddx.h"
#include "platform/afx/property_sheet.h"
#include "platform/gdi/gdi.h"
#include "platform/resources/resource_formats.h"
#include "platform/resources/resources.h"
#include "platform/user/icon_resource.h"
#include "platform/user/robot.h"
#include "platform/win32/files.h"
#include "tests/platform/user/ui_test.h"

namespace velarion::testing {
namespace {

using ::testing::ElementsAre;

// Runs a step of the test from inside a modal loop, after a delay on the machine clock.
void After(UINT milliseconds, std::function<void()> step) {
  // The timer callback has to be a plain function pointer and so can capture nothing; it finds its
  // step here by the timer's id.
  static std::map<UINT_PTR, std::function<void()>> steps;
  UINT_PTR id = SetTimer(nullptr, 0, milliseconds, [](HWND, UINT, UINT_PTR timer, DWORD) {
    // A timer repeats until it is killed, so it is stopped first to make the step run once.
    KillTimer(nullptr, timer);
    auto found = steps.find(timer);
    if (found == steps.end()) return;
    // The step is moved out and its entry erased before it runs, because a step may call After
    // itself. Were the entry erased afterwards, a new step stored under a reused id would be lost
    // with it.
    auto run = std::move(found->second);
    steps.erase(found);
    run();
  });
  // The id is known only once SetTimer has returned. The callback runs when messages are
  // dispatched, not inside SetTimer, so the step is stored in time.
  steps[id] = std::move(step);
}

// Sends keys, not characters: the virtual key of a letter is its capital's code, and that of a
// digit is the digit itself, so "abcd" presses A, B, C and D. Text for it has to keep to letters
// and digits. The cast keeps toupper within the range it accepts.
void Type(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) ui::PressKey(std::toupper(static_cast<unsigned char>(*c)));
}

// The result is in screen coordinates, as ui::Click takes them, so it holds wherever the dialog
// stands.
POINT CentreOf(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// The values run on from 100, so kName is 101, kVerbose 102, kModeA 103, kModeB 104, kKind 105 and
// kSpin 106. The notification texts compared below spell these numbers out; inserting a name in
// the middle would break them.
enum Ids : WORD { kCount = 100, kName, kVerbose, kModeA, kModeB, kKind, kSpin };

// The sample dialog: a number with a range, a name with a length limit, a check box, a radio
// group, a drop-down list and an up-down control on the number.
ui::DialogTemplate SettingsTemplate() {
  ui::DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  dialog.cx = 200;
  dialog.cy = 120;
  dialog.caption = "Settings";
  // The order of the items matters. The up-down control picks the control before it as its buddy,
  // so it has to follow the count field. The label "&Count:" passes its mnemonic on to the item
  // after it. WS_GROUP on Mode A opens the radio group and on the drop-down list closes it, which
  // keeps the group to the two modes.
  dialog.items = {
      {"STATIC", "&Count:", 0, 0xFFFF, SS_LEFT | WS_VISIBLE, 0, 7, 9, 40, 8},
      {"EDIT", "", 0, kCount, ES_NUMBER | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 0, 50, 7, 40, 12},
      {"msctls_updown32", "", 0, kSpin, UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | WS_VISIBLE, 0, 90, 7, 10, 12},
      {"EDIT", "", 0, kName, WS_VISIBLE | WS_TABSTOP | WS_BORDER, 0, 50, 24, 80, 12},
      {"BUTTON", "&Verbose", 0, kVerbose, BS_AUTOCHECKBOX | WS_VISIBLE | WS_TABSTOP, 0, 7, 42, 60, 10},
      {"BUTTON", "Mode A", 0, kModeA, BS_AUTORADIOBUTTON | WS_VISIBLE | WS_GROUP | WS_TABSTOP, 0, 7, 56, 50, 10},
      {"BUTTON", "Mode B", 0, kModeB, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, 60, 56, 50, 10},
      {"COMBOBOX", "", 0, kKind, CBS_DROPDOWNLIST | WS_VISIBLE | WS_TABSTOP | WS_GROUP, 0, 7, 70, 80, 60},
      {"BUTTON", "OK", 0, IDOK, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 0, 90, 100, 50, 14},
      {"BUTTON", "Cancel", 0, IDCANCEL, BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 0, 143, 100, 50, 14},
  };
  return dialog;
}

// Ties the sample template to plain members. The initial values are chosen to be told apart from
// what the tests enter, and on_init lets a test look at the loaded dialog and queue input before
// the modal loop begins.
class SettingsDialog : public CDialog {
 public:
  explicit SettingsDialog(const ui::DialogTemplate* dialog) : CDialog(dialog, nullptr) {}
  int count = 5;
  CString name = "modem";
  int verbose = 0;
  int mode = 0;
  int kind = 1;
  // Called at the end of OnInitDialog, when the window exists and the members are already in the
  // controls.
  std::function<void(SettingsDialog&)> on_init;
  CComboBox kind_box;

 protected:
  BOOL OnInitDialog() override {
    // The list is attached and filled, and the spin range set, before the base class runs, because
    // the base loads the members through DoDataExchange. With no items yet, kind = 1 would have
    // nothing to select; now it selects "usb".
    CDataExchange attach(m_hWnd, FALSE);
    DDX_Control(&attach, kKind, kind_box);
    kind_box.AddString("none");
    kind_box.AddString("usb");
    kind_box.AddString("ethernet");
    ::SendMessage(::GetDlgItem(m_hWnd, kSpin), UDM_SETRANGE32, 1, 99);
    CDialog::OnInitDialog();
    if (on_init) on_init(*this);
    // TRUE leaves the focus to the dialog manager, which puts it on the first tab stop, the count
    // field.
    return TRUE;
  }
  // Runs in both directions, members to controls or back, as the exchange object says. A check
  // follows the transfer of its own control directly, because a refusal puts the focus on the
  // control transferred last. The transfer stores the value before the check sees it, so a refused
  // number may already be in the member.
  void DoDataExchange(CDataExchange* exchange) override {
    DDX_Text(exchange, kCount, count);
    DDV_MinMaxInt(exchange, count, 1, 99);
    DDX_Text(exchange, kName, name);
    DDV_MaxChars(exchange, name, 8);
    DDX_Check(exchange, kVerbose, verbose);
    DDX_Radio(exchange, kModeA, mode);
    DDX_CBIndex(exchange, kKind, kind);
  }
};

class DialogTest : public UiTest {
 protected:
  // Dialogs are given a pointer to this template, so it has to live as long as they do; as a
  // fixture member it lasts for the whole test.
  const ui::DialogTemplate settings_ = SettingsTemplate();
};

TEST_F(DialogTest, SampleDialogLoadsTheMembersAndReadsBackWhatTheUserChanged) {
  SettingsDialog dialog(&settings_);
  dialog.on_init = [](SettingsDialog& self) {
    HWND window = self.m_hWnd;
    char text[16];
    GetDlgItemText(window, kCount, text, sizeof text);
    EXPECT_STREQ(text, "5");
    GetDlgItemText(window, kKind, text, sizeof text);
    EXPECT_STREQ(text, "usb");
    // The step runs after on_init has returned, so it takes the window handle by value and not by
    // reference.
    After(10, [window] {
      EXPECT_EQ(GetFocus(), GetDlgItem(window, kCount)) << "the first tab stop has no focus";
      Type("42");  // replaces the selected "5"
      ui::Click(CentreOf(GetDlgItem(window, kVerbose)));
      ui::Click(CentreOf(GetDlgItem(window, kModeB)));
      SetFocus(GetDlgItem(window, kKind));
      // One step down from "usb", index 1, to "ethernet", index 2, which is the kind expected
      // below. Return then presses the default button OK although the focus is in the list.
      ui::PressKey(VK_DOWN);
      ui::PressKey(VK_RETURN);
    });
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.count, 42);
  EXPECT_EQ(dialog.verbose, 1);
  // A radio group is exchanged as the index within the group: Mode A is 0 and Mode B is 1.
  EXPECT_EQ(dialog.mode, 1);
  EXPECT_EQ(dialog.kind, 2);
  EXPECT_STREQ(dialog.name, "modem");
  EXPECT_TRUE(ui::ShownMessageBoxes().empty());
}

// Writing the members into the controls rewrites only the texts that differ, so that EN_CHANGE
// (and whatever a dialog marks from it) follows real changes alone.
class ChangeCountingDialog : public SettingsDialog {
 public:
  using SettingsDialog::SettingsDialog;
  std::map<int, int> changes;

 protected:
  // Counts by control id and then passes the command on, so the dialog behaves as it would without
  // the counter.
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override {
    if (HIWORD(wparam) == EN_CHANGE) ++changes[LOWORD(wparam)];
    return SettingsDialog::OnCommand(wparam, lparam);
  }
};

TEST_F(DialogTest, WritingMembersBackRewritesOnlyTheTextsThatDiffer) {
  ChangeCountingDialog dialog(&settings_);
  std::map<int, int> after_same, after_change;
  dialog.on_init = [&](SettingsDialog& self) {
    // Loading the dialog has already changed texts from empty to their first values; those changes
    // are dropped so that only the two UpdateData calls below are counted.
    dialog.changes.clear();
    self.UpdateData(FALSE);
    // A copy, since the counter goes on. As it is still empty here, the count taken after the
    // second UpdateData belongs to the change from 5 to 6 alone.
    after_same = dialog.changes;
    dialog.count = 6;
    self.UpdateData(FALSE);
    after_change = dialog.changes;
    After(10, [&] { ui::PressKey(VK_ESCAPE); });
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(after_same.empty()) << "the same texts again changed " << after_same.size() << " controls";
  EXPECT_EQ(after_change, (std::map<int, int>{{kCount, 1}})) << "only the changed number is rewritten";
}

// A value the checks refuse shows the standard prompt and keeps the dialog open with the
// focus on that control; the user corrects it and OK then ends the dialog.
TEST_F(DialogTest, ValidationPromptsWithTheStandardTextsAndKeepsTheDialogOpen) {
  struct Case {
    const char* count;
    const char* name;
    const char* prompt;
    UINT prompt_id;
    int focus;
  };
  // The refused inputs: 0 and 100 lie just outside 1 to 99; an empty text is no integer;
  // 99999999999 does not fit a 32-bit int and is reported as no integer rather than as out of
  // range; "far too long" has 12 characters where 8 are allowed.
  const Case cases[] = {
      {"0", "ok", "Please enter an integer between 1 and 99.", 61714, kCount},
      {"100", "ok", "Please enter an integer between 1 and 99.", 61714, kCount},
      {"", "ok", "Please enter an integer.", AFX_IDP_PARSE_INT, kCount},
      {"99999999999", "ok", "Please enter an integer.", AFX_IDP_PARSE_INT, kCount},
      {"7", "far too long", "Please enter no more than 8 characters.", AFX_IDP_PARSE_STRING_SIZE, kName},
  };
  for (const Case& c : cases) {
    ui::ResetMessageBoxes();
    SettingsDialog dialog(&settings_);
    HWND window = nullptr;
    bool stayed_open = false;
    int focus_after = -1;
    dialog.on_init = [&](SettingsDialog& self) {
      window = self.m_hWnd;
      // These nested steps may capture by reference because the variables belong to the test
      // function, which stays in DoModal until the dialog ends.
      After(10, [&] {
        SetDlgItemText(window, kCount, c.count);
        SetDlgItemText(window, kName, c.name);
        ui::PressKey(VK_RETURN);
        // A step of its own, so that Return, the prompt and the return of the focus have been
        // dealt with before the state is read. It then enters values that pass, which is why the
        // dialog ends with OK and just one box was shown.
        After(10, [&] {
          stayed_open = IsWindowVisible(window);
          focus_after = GetDlgCtrlID(GetFocus());
          SetDlgItemText(window, kCount, "12");
          SetDlgItemText(window, kName, "short");
          ui::PressKey(VK_RETURN);
        });
      });
    };
    EXPECT_EQ(dialog.DoModal(), IDOK) << c.count;
    EXPECT_TRUE(stayed_open) << c.count;
    EXPECT_EQ(focus_after, c.focus) << c.count;
    auto boxes = ui::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u) << c.count;
    EXPECT_EQ(boxes[0].text, c.prompt);
    auto recorded = win32::ShownMessageBoxes();
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back().help_id, c.prompt_id);
    EXPECT_EQ(dialog.count, 12);
  }
}

TEST_F(DialogTest, EscapeAndAltF4CancelWithoutReadingTheControls) {
  for (bool alt_f4 : {false, true}) {
    SettingsDialog dialog(&settings_);
    dialog.on_init = [alt_f4](SettingsDialog& self) {
      HWND window = self.m_hWnd;
      After(10, [window, alt_f4] {
        // The text differs from the member on purpose: count staying at 5 shows that cancelling
        // did not copy the controls back.
        SetDlgItemText(window, kCount, "77");
        if (alt_f4) {
          ui::PressAltKey(VK_F4);
        } else {
          ui::PressKey(VK_ESCAPE);
        }
      });
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.count, 5);
  }
}

// Alt and a mnemonic letter: a check box is clicked, a label hands the focus to the control
// after it, a letter no control has only beeps.
TEST_F(DialogTest, AltAndAMnemonicReachTheControl) {
  SettingsDialog dialog(&settings_);
  dialog.on_init = [](SettingsDialog& self) {
    HWND window = self.m_hWnd;
    After(10, [window] {
      // V toggles the check box, Q belongs to no control and gives the one beep, and C goes last
      // so that the focus ends in the count field. "Cancel" has no mnemonic, so C can only mean
      // the label.
      ui::PressAltKey('V');
      ui::PressAltKey('Q');
      ui::PressAltKey('C');
      After(10, [window] {
        EXPECT_EQ(GetFocus(), GetDlgItem(window, kCount));
        // The field is emptied first so that the typed digits are its whole text, wherever the
        // caret stands.
        SetDlgItemText(window, kCount, "");
        Type("42");
        ui::PressKey(VK_RETURN);
      });
    });
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.verbose, 1);
  EXPECT_EQ(dialog.count, 42);
  EXPECT_EQ(ui::Beeps().size(), 1u);
}

// The state of the owner is sampled while the dialog is open and again after it: disabled and
// inactive inside, enabled and active once more at the end.
TEST_F(DialogTest, ModalDialogDisablesItsOwnerUntilItEnds) {
  struct Owned : SettingsDialog {
    Owned(const ui::DialogTemplate* dialog, CWnd* parent) : SettingsDialog(dialog) { m_pParentWnd = parent; }
  };
  HWND owner = MakeWindow("owner");
  CWnd owner_object;
  owner_object.Attach(owner);
  Owned dialog(&settings_, &owner_object);
  bool owner_enabled_inside = true;
  HWND active_inside = nullptr;
  dialog.on_init = [&](SettingsDialog&) {
    After(10, [&] {
      owner_enabled_inside = IsWindowEnabled(owner);
      active_inside = GetActiveWindow();
      ui::PressKey(VK_ESCAPE);
    });
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_FALSE(owner_enabled_inside);
  EXPECT_NE(active_inside, owner);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(GetActiveWindow(), owner);
  // The wrapper gives the handle back before it goes out of scope, so its destructor has no window
  // to deal with.
  owner_object.Detach();
}

// Runs the sample template as a modeless dialog with a bare dialog procedure and no C++ dialog
// class, so the members are not loaded and the fields start empty. Record turns what the controls
// tell their parent into texts, which the tests compare after pumping the messages.
class ControlsTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    dialog_ = CreateDialogIndirectParam(nullptr, &settings_, nullptr, &Record, 0);
    ASSERT_NE(dialog_, nullptr);
    ShowWindow(dialog_, SW_SHOW);
    ui::PumpMessages();
    // Creating and showing the dialog already causes notifications; clearing them last gives a
    // test an empty list to start from.
    Notifications().clear();
  }
  // Static, because the dialog procedure is a plain function that gets no fixture object. The list
  // therefore outlives a test, and SetUp has to clear it.
  static std::vector<std::string>& Notifications() {
    static std::vector<std::string> seen;
    return seen;
  }
  static INT_PTR Record(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
    // Writes "command", the control's id and the code. Controls with the id 0xFFFF, such as the
    // template's label, are left out since the id tells nothing about them.
    if (message == WM_COMMAND && LOWORD(wparam) != 0xFFFF) {
      Notifications().push_back("command " + std::to_string(LOWORD(wparam)) + " " + std::to_string(HIWORD(wparam)));
    }
    if (message == WM_NOTIFY) {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      // Notification codes are negative numbers kept in an unsigned field; the cast brings back
      // the sign, so the up-down control's request reads "notify 106 -722".
      Notifications().push_back("notify " + std::to_string(header->idFrom) + " " +
                                std::to_string(static_cast<int>(header->code)));
    }
    return FALSE;
  }
  HWND Item(int id) { return GetDlgItem(dialog_, id); }
  const ui::DialogTemplate settings_ = SettingsTemplate();
  HWND dialog_ = nullptr;
};

TEST_F(ControlsTest, TemplateUnitsBecomePixelsWithTheFixedFontMetric) {
  RECT client;
  GetClientRect(dialog_, &client);
  // A horizontal unit is a quarter of the average character width, here 6, and a vertical one an
  // eighth of the height, here 13: 200 units become 300 pixels and 120 become 195. Divisions round
  // down, so the top of OK at 100 units is 162 and not 162.5.
  EXPECT_EQ(client.right, 200 * 6 / 4);
  EXPECT_EQ(client.bottom, 120 * 13 / 8);
  RECT ok;
  GetWindowRect(Item(IDOK), &ok);
  POINT origin{0, 0};
  ClientToScreen(dialog_, &origin);
  EXPECT_EQ(ok.left - origin.x, 90 * 6 / 4);
  EXPECT_EQ(ok.top - origin.y, 100 * 13 / 8);
  EXPECT_EQ(ok.right - ok.left, 50 * 6 / 4);
}

TEST_F(ControlsTest, NumberEditTakesDigitsOnlyAndBeeps) {
  SetFocus(Item(kCount));
  // The x is refused with the one beep, and typing goes on with the 2.
  Type("4x2");
  ui::PumpMessages();
  char text[16];
  GetDlgItemText(dialog_, kCount, text, sizeof text);
  EXPECT_STREQ(text, "42");
  EXPECT_EQ(ui::Beeps().size(), 1u);
  EXPECT_EQ(GetDlgItemInt(dialog_, kCount, nullptr, TRUE), 42u);
}

TEST_F(ControlsTest, EditLimitStopsTypingAndTellsTheParent) {
  SendMessage(Item(kName), EM_LIMITTEXT, 3, 0);
  SetFocus(Item(kName));
  // Cleared after the focus change, so that only what the typing causes is counted. The fourth
  // letter is over the limit of 3 and raises the one notification; 1281 is the value of
  // EN_MAXTEXT.
  Notifications().clear();
  Type("abcd");
  ui::PumpMessages();
  char text[16];
  GetDlgItemText(dialog_, kName, text, sizeof text);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(std::count(Notifications().begin(), Notifications().end(), "command 101 1281"), 1)
      << "EN_MAXTEXT once";
}

TEST_F(ControlsTest, AutoRadioButtonsClearTheRestOfTheirGroup) {
  CheckDlgButton(dialog_, kModeA, BST_CHECKED);
  ui::Click(CentreOf(Item(kModeB)));
  ui::PumpMessages();
  EXPECT_EQ(IsDlgButtonChecked(dialog_, kModeA), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, kModeB), BST_CHECKED);
  // 104 is Mode B and 0 is BN_CLICKED. Clearing Mode A must not look like a click to the parent,
  // hence the count of texts that end in 0.
  EXPECT_THAT(Notifications(), ::testing::Contains("command 104 0"));
  EXPECT_EQ(std::count_if(Notifications().begin(), Notifications().end(),
                          [](const std::string& seen) { return seen.ends_with(" 0"); }),
            1)
      << "one click, one BN_CLICKED";
  ui::Click(CentreOf(Item(kVerbose)));
  ui::PumpMessages();
  EXPECT_EQ(IsDlgButtonChecked(dialog_, kModeB), BST_CHECKED) << "the check box is in another group";
}

// A choice the dialog disabled (or hid) while it stays checked, as a page does with a
// forbidden default: a click on another button of its group still clears it, so only the
// clicked one reads as chosen.
TEST_F(ControlsTest, AnAutoRadioButtonClearsADisabledOrHiddenOneOfItsGroup) {
  for (bool hide : {false, true}) {
    SCOPED_TRACE(hide ? "hidden" : "disabled");
    // Both buttons are set again in each round, as the round before left Mode B checked.
    CheckDlgButton(dialog_, kModeA, BST_CHECKED);
    CheckDlgButton(dialog_, kModeB, BST_UNCHECKED);
    if (hide) {
      // The first round disabled Mode A; it is enabled again so that the second round tests hiding
      // alone.
      EnableWindow(Item(kModeA), TRUE);
      ShowWindow(Item(kModeA), SW_HIDE);
    } else {
      EnableWindow(Item(kModeA), FALSE);
    }
    ui::Click(CentreOf(Item(kModeB)));
    ui::PumpMessages();
    EXPECT_EQ(IsDlgButtonChecked(dialog_, kModeB), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog_, kModeA), BST_UNCHECKED);
  }
}

TEST_F(ControlsTest, UpDownStepsItsBuddyWithinTheRangeAndAsksTheParent) {
  HWND spin = Item(kSpin);
  SendMessage(spin, UDM_SETRANGE32, 1, 3);
  // Setting the position also writes it into the buddy field, so "2" can be read there at once.
  SendMessage(spin, UDM_SETPOS32, 0, 2);
  char text[16];
  GetDlgItemText(dialog_, kCount, text, sizeof text);
  EXPECT_STREQ(text, "2");
  RECT rect;
  GetWindowRect(spin, &rect);
  // One pixel below the top edge lies in the upper arrow, which counts up.
  POINT up{(rect.left + rect.right) / 2, rect.top + 1};
  // From 2 the first click reaches 3 and the other two stay at that limit. The parent is still
  // asked on each click, hence three requests.
  for (int i = 0; i < 3; ++i) ui::Click(up);
  ui::PumpMessages();
  GetDlgItemText(dialog_, kCount, text, sizeof text);
  EXPECT_STREQ(text, "3");
  EXPECT_EQ(SendMessage(spin, UDM_GETPOS32, 0, 0), 3);
  EXPECT_EQ(std::count(Notifications().begin(), Notifications().end(), "notify 106 -722"), 3);
}

TEST_F(ControlsTest, ComboAndListKeepItemsWithDataAndSelection) {
  HWND combo = Item(kKind);
  SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("one"));
  int two = static_cast<int>(SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("two")));
  SendMessage(combo, CB_SETITEMDATA, two, 22);
  EXPECT_EQ(SendMessage(combo, CB_GETITEMDATA, two, 0), 22);
  // The search starts at -1, meaning from the beginning, and ignores case, so "TWO" finds "two".
  EXPECT_EQ(SendMessage(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("TWO")), two);
  EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  // An index past the end is refused; the down key below starts from item 0, selected right after.
  EXPECT_EQ(SendMessage(combo, CB_SETCURSEL, 7, 0), CB_ERR);
  SendMessage(combo, CB_SETCURSEL, 0, 0);
  SetFocus(combo);
  ui::PressKey(VK_DOWN);
  ui::PumpMessages();
  EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), two);
  char text[16];
  GetWindowText(combo, text, sizeof text);
  EXPECT_STREQ(text, "two");
  EXPECT_THAT(Notifications(), ::testing::Contains("command 105 1"));

  // LBS_SORT puts the items in order, so "apple" is at 0 and "fig" at 1 whatever the order of
  // adding. LBS_NOTIFY is needed for the list to tell its parent about the click.
  HWND list = CreateWindow("ListBox", "", WS_CHILD | WS_VISIBLE | LBS_NOTIFY | LBS_SORT, 0, 0, 100, 60, dialog_,
                           reinterpret_cast<HMENU>(200), nullptr, nullptr);
  for (const char* item : {"pear", "apple", "fig"}) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  SendMessage(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "apple");
  RECT rect;
  GetWindowRect(list, &rect);
  // Two pixels into the second row, which is index 1.
  ui::Click({rect.left + 5, rect.top + kListItemHeight + 2});
  ui::PumpMessages();
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1);
  EXPECT_THAT(Notifications(), ::testing::Contains("command 200 1"));
}

// The user's choice in a drop-down list tells the parent it changed and that it was made; a list
// closed without one tells that the choice was cancelled. An item clicked is a choice even when
// it was selected already; an arrow on the dropped list only moves the selection.
TEST_F(ControlsTest, ADropDownListTellsAChoiceMadeOrCancelled) {
  HWND combo = Item(kKind);
  for (const char* item : {"one", "two", "three"}) SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  SendMessage(combo, CB_SETCURSEL, 0, 0);
  RECT rect;
  GetWindowRect(combo, &rect);
  const int field = ui::ComboFieldHeight(combo);
  const POINT on_field{rect.left + 5, rect.top + field / 2};
  auto on_item = [&](int index) {
    // The window of the list spans the field and the room for dropping, so items are counted from
    // below the field: its height, one pixel, the items before this one, and half an item to hit
    // the middle.
    return POINT{rect.left + 5, rect.top + field + 1 + index * ui::ComboItemHeight() + ui::ComboItemHeight() / 2};
  };
  using Steps = std::vector<std::function<void()>>;
  // What the list tells its parent while the steps run, each step's input taken before the next.
  auto heard_during = [&](const Steps& steps) {
    Notifications().clear();
    for (const auto& step : steps) {
      step();
      ui::PumpMessages();
    }
    std::vector<std::string> heard;
    for (const std::string& notification : Notifications()) {
      // The prefix "command 105 " has 12 characters, so the rest is the bare code. The filter
      // drops what other controls say, such as the name field when the focus moves.
      if (notification.rfind("command 105 ", 0) == 0) heard.push_back(notification.substr(12));
    }
    return heard;
  };
  auto click_field = [&] { ui::Click(on_field); };
  // The index is captured by value because the returned step runs long after this call has ended;
  // the other names are locals of the test and may be captured by reference.
  auto click_item = [&](int index) { return [&, index] { ui::Click(on_item(index)); }; };
  auto key = [&](int virtual_key) { return [&, virtual_key] { SetFocus(combo); ui::PressKey(virtual_key); }; };
  using List = std::vector<std::string>;
  // 1 CBN_SELCHANGE, 7 CBN_DROPDOWN, 8 CBN_CLOSEUP, 9 CBN_SELENDOK, 10 CBN_SELENDCANCEL.
  struct Case {
    const char* what;
    Steps steps;
    List heard;
    int selected;
  };
  // A choice made by mouse reads 7, 1, 9, 8: dropped, changed, accepted, closed. Without a choice
  // the 10 stands in place of the 1 and 9. An arrow on the closed field changes and accepts at
  // once, while on the dropped list the 9 is missing, as the choice is still open.
  const Case cases[] = {
      {"a click on the field drops the list", {click_field}, List{"7"}, 0},
      {"an item clicked", {click_field, click_item(2)}, List{"7", "1", "9", "8"}, 2},
      {"the item already selected clicked", {click_field, click_item(0)}, List{"7", "1", "9", "8"}, 0},
      {"the field clicked again", {click_field, click_field}, List{"7", "10", "8"}, 0},
      {"the focus taken away", {click_field, [&] { SetFocus(Item(kName)); }}, List{"7", "10", "8"}, 0},
      {"an arrow on the closed field", {key(VK_DOWN)}, List{"1", "9"}, 1},
      {"an arrow at the first item", {key(VK_UP)}, List{}, 0},
      {"an arrow on the dropped list", {click_field, key(VK_DOWN)}, List{"7", "1"}, 1},
  };
  for (const Case& c : cases) {
    // Gives the cases a common start: first item selected, focus elsewhere, messages handled. What
    // this causes is not counted, since heard_during clears the list first.
    SendMessage(combo, CB_SETCURSEL, 0, 0);
    SetFocus(Item(kName));
    ui::PumpMessages();
    EXPECT_EQ(heard_during(c.steps), c.heard) << c.what;
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), c.selected) << c.what;
    // Some cases end with the list still down; it is closed here, or the next click on the field
    // would close it instead of dropping it.
    if (SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0)) SendMessage(combo, CB_SHOWDROPDOWN, FALSE, 0);
  }
}

// A box takes the focus while it is open and gives it back: a kill-focus handler that raises
// one hears the focus leave again when the box gives it back, and the focus then goes where it
// was sent. Headless as on a live screen, where the box is a window.
TEST_F(ControlsTest, AMessageBoxTakesTheFocusAndGivesItBack) {
  // Static for the same reason as the notification list: the dialog procedure captures nothing.
  // The handler is kept apart so that a round can set its own.
  static std::vector<std::string> s_heard;
  static std::function<void(HWND)> s_on_kill;
  const ui::DialogTemplate dialog_template = SettingsTemplate();
  auto procedure = [](HWND dialog, UINT message, WPARAM wparam, LPARAM) -> INT_PTR {
    if (message != WM_COMMAND || LOWORD(wparam) != kCount) return FALSE;
    if (HIWORD(wparam) == EN_SETFOCUS) s_heard.push_back("set");
    if (HIWORD(wparam) == EN_KILLFOCUS) {
      s_heard.push_back("kill");
      if (s_on_kill) s_on_kill(dialog);
    }
    return FALSE;
  };
  for (bool as_windows : {false, true}) {
    ui::ShowMessageBoxesAsWindows(as_windows);
    HWND dialog = CreateDialogIndirectParam(nullptr, &dialog_template, nullptr, procedure, 0);
    ShowWindow(dialog, SW_SHOW);
    ui::PumpMessages();
    HWND count = GetDlgItem(dialog, kCount);
    HWND name = GetDlgItem(dialog, kName);
    // The handler mends the field before it complains, as a bounds check does.
    SetDlgItemText(dialog, kCount, "99");
    HWND focus_in_box = count;
    s_on_kill = [&](HWND page) {
      // This test ends the recursion. The box takes the focus, which calls the handler a second
      // time from inside MessageBox; by then the field holds 10, so no second box is raised. The
      // text therefore has to be set before the box is shown.
      if (GetDlgItemInt(page, kCount, nullptr, FALSE) <= 10) return;
      SetDlgItemText(page, kCount, "10");
      if (as_windows) {
        // A person answers the box a moment later.
        ui::robot::After(100, [&] {
          focus_in_box = GetFocus();
          PostMessage(GetActiveWindow(), WM_COMMAND, IDOK, 0);
        });
      } else {
        // Without a window there is nobody to press a button; the callback samples the focus while
        // the box counts as open.
        ui::WhileNextMessageBoxOpen([&] { focus_in_box = GetFocus(); });
      }
      MessageBox(page, "Too big", "Check", MB_OK);
    };
    SetFocus(count);
    // Cleared after the field got the focus, so the "set" in the expected list can only come from
    // the box giving the focus back.
    s_heard.clear();
    std::size_t boxes = ui::ShownMessageBoxes().size();
    SetFocus(name);
    ui::PumpMessages();
    EXPECT_NE(focus_in_box, count) << as_windows;
    // Left, the box raised; left again as the box took the focus; given back; left at last.
    EXPECT_EQ(s_heard, (std::vector<std::string>{"kill", "kill", "set", "kill"})) << as_windows;
    EXPECT_EQ(GetFocus(), name) << as_windows;
    if (!as_windows) {
      EXPECT_EQ(ui::ShownMessageBoxes().size(), boxes + 1);
    }
    EXPECT_EQ(GetDlgItemInt(dialog, kCount, nullptr, FALSE), 10u);
    // The handler refers to locals of this round. It is taken away before they go, and before
    // destroying the dialog can move the focus and call it again.
    s_on_kill = nullptr;
    DestroyWindow(dialog);
  }
  // The setting is not tied to a dialog, so it is put back to the headless way.
  ui::ShowMessageBoxesAsWindows(false);
}

// A closed drop-down list is only its field to the mouse: a button in the part of its window
// where the list would drop gets the click; dropped, the list takes it.
TEST_F(ControlsTest, AClosedDropDownListLeavesTheMouseBelowItsField) {
  HWND combo = Item(kKind);
  RECT rect;
  GetWindowRect(combo, &rect);
  POINT origin{0, 0};
  ClientToScreen(dialog_, &origin);
  const int field = ui::ComboFieldHeight(combo);
  // The button below starts 4 pixels under the field and is 14 high, so it ends 18 under it; this
  // makes sure that it lies wholly inside the window of the list.
  ASSERT_LT(field + 20, rect.bottom - rect.top);
  // A child is placed in client coordinates of the dialog, so the origin is taken off the screen
  // position of the list.
  HWND below = CreateWindow("Button", "Below", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, rect.left - origin.x,
                            rect.top - origin.y + field + 4, 60, 14, dialog_, reinterpret_cast<HMENU>(300), nullptr,
                            nullptr);
  const POINT on_field{rect.left + 5, rect.top + field / 2};
  const POINT on_button = ui::robot::CentreOf(below);
  EXPECT_EQ(WindowFromPoint(on_field), combo);
  EXPECT_EQ(WindowFromPoint(on_button), below);
  ui::Click(on_button);
  ui::PumpMessages();
  EXPECT_THAT(Notifications(), ::testing::Contains("command 300 0"));
  SendMessage(combo, CB_SHOWDROPDOWN, TRUE, 0);
  EXPECT_EQ(WindowFromPoint(on_button), combo);
  SendMessage(combo, CB_SHOWDROPDOWN, FALSE, 0);
  EXPECT_EQ(WindowFromPoint(on_button), below);
}

TEST_F(ControlsTest, ToolTipAsksItsOwnerForTheTextWhileTracking) {
  static int s_requests = 0;
  // The counter is static for the window procedure; setting it here makes the expected numbers
  // hold when the test runs more than once in a process.
  s_requests = 0;
  WNDCLASS owner_class{};
  owner_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lparam)->code == TTN_NEEDTEXT) {
      auto* request = reinterpret_cast<NMTTDISPINFO*>(lparam);
      std::snprintf(request->szText, sizeof request->szText, "value %d", ++s_requests);
      return 0;
    }
    return DefWindowProc(window, message, wparam, lparam);
  };
  owner_class.lpszClassName = "TipOwner";
  RegisterClass(&owner_class);
  HWND owner = CreateWindow("TipOwner", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND tip = CreateWindowEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, TOOLTIPS_CLASS, nullptr, WS_POPUP | WS_BORDER | TTS_ALWAYSTIP,
                            0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // LPSTR_TEXTCALLBACK in place of a text makes the tip ask its owner with TTN_NEEDTEXT. TTF_TRACK
  // lets the program and not the mouse decide when it shows, and TTF_ABSOLUTE puts it exactly
  // where TTM_TRACKPOSITION says.
  TOOLINFO tool{sizeof(TOOLINFO), TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE, owner,
                reinterpret_cast<UINT_PTR>(owner), {}, nullptr, LPSTR_TEXTCALLBACK, 0};
  ASSERT_TRUE(SendMessage(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&tool)));
  EXPECT_EQ(SendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  EXPECT_FALSE(SendMessage(tip, TTM_GETCURRENTTOOL, 0, 0));
  // Placing the tip before it is active asks for no text: the first text read below is "value 1".
  SendMessage(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(40, 50));
  SendMessage(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
  EXPECT_TRUE(ui::ToolTipShown(tip));
  char text[80];
  GetWindowText(tip, text, sizeof text);
  EXPECT_STREQ(text, "value 1");
  // Moving a tip that is shown asks again, so the number goes up to 2. This is how a tip can
  // follow a changing value.
  SendMessage(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(60, 50));
  GetWindowText(tip, text, sizeof text);
  EXPECT_STREQ(text, "value 2");
  RECT rect;
  GetWindowRect(tip, &rect);
  EXPECT_EQ(rect.left, 60);
  // As wide as the text in the dialog face and its padding.
  EXPECT_EQ(rect.right - rect.left, gdi::TextWidth(LOGFONT{}, "value 2") + 8);
  EXPECT_EQ(GetActiveWindow(), owner) << "the tip took the activation";
  // The size has to be filled in by the caller; the control writes the rest.
  TOOLINFO current{sizeof(TOOLINFO), 0, nullptr, 0, {}, nullptr, nullptr, 0};
  EXPECT_TRUE(SendMessage(tip, TTM_GETCURRENTTOOL, 0, reinterpret_cast<LPARAM>(&current)));
  EXPECT_EQ(current.hwnd, owner);
  SendMessage(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
  EXPECT_FALSE(ui::ToolTipShown(tip));
  EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(ControlsTest, TabControlLetsTheParentRefuseAChange) {
  static bool s_refuse = false;
  WNDCLASS parent_class{};
  parent_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    // A nonzero answer to TCN_SELCHANGING refuses the change, so s_refuse is returned as it is.
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lparam)->code == TCN_SELCHANGING) return s_refuse;
    return DefWindowProc(window, message, wparam, lparam);
  };
  parent_class.lpszClassName = "TabParent";
  RegisterClass(&parent_class);
  HWND parent = CreateWindow("TabParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  HWND tab = CreateWindow(WC_TABCONTROL, "", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200, parent, nullptr, nullptr, nullptr);
  // Arrays and not literals, because pszText points to characters that are not const.
  char first[] = "First";
  char second[] = "Second";
  TCITEM item{TCIF_TEXT, 0, 0, first, 0, -1, 0};
  SendMessage(tab, TCM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
  item.pszText = second;
  SendMessage(tab, TCM_INSERTITEM, 1, reinterpret_cast<LPARAM>(&item));
  RECT second_rect;
  SendMessage(tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second_rect));
  POINT at{(second_rect.left + second_rect.right) / 2, (second_rect.top + second_rect.bottom) / 2};
  // The item's rectangle is relative to the tab control, while clicks are given in screen
  // coordinates.
  ClientToScreen(tab, &at);
  s_refuse = true;
  ui::Click(at);
  ui::PumpMessages();
  EXPECT_EQ(SendMessage(tab, TCM_GETCURSEL, 0, 0), 0);
  s_refuse = false;
  // Longer than the usual double-click time of 500 ms, so the second click on the same spot counts
  // as a click of its own.
  Sleep(600);
  ui::Click(at);
  ui::PumpMessages();
  EXPECT_EQ(SendMessage(tab, TCM_GETCURSEL, 0, 0), 1);
}

TEST_F(DialogTest, MessageBoxesAnswerByScriptThenByDefaultButton) {
  // One answer for four boxes: the first takes it, the others fall back to their default buttons.
  // MB_DEFBUTTON2 makes that No for the second box; for the last two it is the first button, OK
  // and Retry.
  ui::ScriptMessageBoxAnswers({IDNO});
  EXPECT_EQ(MessageBox(nullptr, "Retrain?", "Modem", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(MessageBox(nullptr, "Again?", "Modem", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(MessageBox(nullptr, "Sure?", "Modem", MB_OKCANCEL), IDOK);
  EXPECT_EQ(AfxMessageBox("Stop?", MB_RETRYCANCEL), IDRETRY);
  auto shown = ui::ShownMessageBoxes();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].caption, "Modem");
  EXPECT_EQ(shown[3].text, "Stop?");
}

// A file on the machine's mapped drive.
void MakeFile(const char* path) {
  // CREATE_ALWAYS makes an empty file or empties one left over; only its existence matters to the
  // file dialog. The function returns void because ASSERT_NE needs that.
  HANDLE file = CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

TEST_F(DialogTest, FileDialogAnswersByScriptAndRecordsTheRequest) {
  MakeFile("C:\\fw.bin");
  // One entry for each dialog here: "C:\fw" gets the default extension and then names the file
  // just made, and nullopt stands for Cancel.
  ui::ScriptFileDialogAnswers({std::string("C:\\fw"), std::nullopt});
  CFileDialog open(TRUE, "bin", "old.bin", OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR, "Images|*.bin||");
  open.m_strTitle = "Choose the image";
  ASSERT_EQ(open.DoModal(), IDOK);
  EXPECT_STREQ(open.GetPathName(), "C:\\fw.bin");
  EXPECT_STREQ(open.GetFileName(), "fw.bin");
  EXPECT_STREQ(open.GetFileExt(), "bin");
  CFileDialog second(TRUE);
  EXPECT_EQ(second.DoModal(), IDCANCEL);
  EXPECT_EQ(second.GetPathName().GetLength(), 0);
  auto shown = ui::ShownFileDialogs();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Choose the image");
  EXPECT_EQ(shown[0].initial_file, "old.bin");
  EXPECT_EQ(shown[0].flags, OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR);
  EXPECT_TRUE(ui::RefusedFileNames().empty());
}

// The default extension given with its dot is added once; a name that must exist and does
// not keeps the dialog open for the next try.
TEST_F(DialogTest, FileDialogAddsTheDefaultExtensionAndRefusesMissingFiles) {
  MakeFile("C:\\new.rom");
  MakeFile("C:\\old.img");
  struct Case {
    const char* name;
    DWORD flags;
    std::vector<std::optional<std::string>> answers;
    INT_PTR result;
    const char* path;
    std::vector<std::string> refused;
  };
  // A dialog takes answers until one is accepted or cancels it, so a refused name needs a further
  // answer after it. Names are refused in their completed form: "C:\gone" is recorded as
  // "C:\gone.rom". Without OFN_FILEMUSTEXIST the same name is accepted.
  const Case cases[] = {
      {"extension added", OFN_FILEMUSTEXIST, {"C:\\new"}, IDOK, "C:\\new.rom", {}},
      {"own extension kept", OFN_FILEMUSTEXIST, {"C:\\old.img"}, IDOK, "C:\\old.img", {}},
      {"missing, then another", OFN_FILEMUSTEXIST, {"C:\\gone.img", "C:\\new"}, IDOK,
       "C:\\new.rom", {"C:\\gone.img"}},
      {"missing, then cancel", OFN_FILEMUSTEXIST, {"C:\\gone", std::nullopt}, IDCANCEL, "",
       {"C:\\gone.rom"}},
      {"need not exist", 0, {"C:\\gone"}, IDOK, "C:\\gone.rom", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::ResetFileDialogs();
    ui::ScriptFileDialogAnswers(c.answers);
    CFileDialog dialog(TRUE, ".rom", nullptr, c.flags, "ROM Image Files|*.img|All Files|*.*||");
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_STREQ(dialog.GetPathName(), c.path);
    EXPECT_EQ(ui::RefusedFileNames(), c.refused);
    // A refused name is tried again in the same dialog and does not open a new one.
    EXPECT_EQ(ui::ShownFileDialogs().size(), 1u);
  }
}

// ---- Property sheets ----

ui::DialogTemplate PageTemplate(const char* title, short cx) {
  ui::DialogTemplate page;
  page.style = WS_CHILD | WS_CAPTION;
  page.cx = cx;
  page.cy = 100;
  page.caption = title;
  page.items = {{"EDIT", "", 0, 300, WS_VISIBLE | WS_TABSTOP | WS_BORDER, 0, 7, 7, 60, 12}};
  return page;
}

// A page with one number from 0 to 9 and switches for its answers: whether it may be left, whether
// Cancel is allowed. It counts how often it was shown and applied.
class Page : public CPropertyPage {
 public:
  explicit Page(const ui::DialogTemplate* page) : CPropertyPage(page) {}
  int value = 1;
  bool leave = true;
  bool allow_cancel = true;
  int applied = 0;
  int activations = 0;

  BOOL OnSetActive() override {
    ++activations;
    return CPropertyPage::OnSetActive();
  }
  // With leave false the base class is not called, so the page refuses without reading its field
  // or prompting. With leave true the base class reads and checks the field.
  BOOL OnKillActive() override { return leave && CPropertyPage::OnKillActive(); }
  BOOL OnApply() override {
    ++applied;
    return CPropertyPage::OnApply();
  }
  BOOL OnQueryCancel() override {
    // As the utility's pages do: hide the sheet instead of closing it.
    if (!allow_cancel) GetParent()->ShowWindow(SW_HIDE);
    return allow_cancel;
  }

 protected:
  void DoDataExchange(CDataExchange* exchange) override {
    DDX_Text(exchange, 300, value);
    DDV_MinMaxInt(exchange, value, 0, 9);
  }
};

class SheetTest : public UiTest {
 protected:
  // The three widths differ so that a test can tell which page set the width of the sheet.
  const ui::DialogTemplate first_ = PageTemplate("Status", 180);
  const ui::DialogTemplate second_ = PageTemplate("Tests", 220);
  const ui::DialogTemplate third_ = PageTemplate("Config", 100);
};

TEST_F(SheetTest, PagesAreMadeWhenFirstShownAndOkAppliesThem) {
  Page first(&first_);
  Page second(&second_);
  CPropertySheet sheet("Modem");
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  bool second_made_late = false;
  After(10, [&] {
    // Sampled before the page is changed: the sheet is open with its first page, and the second
    // has no window yet.
    second_made_late = second.m_hWnd == nullptr && first.m_hWnd != nullptr;
    EXPECT_EQ(SendMessage(sheet.GetTabControl(), TCM_GETITEMCOUNT, 0, 0), 2);
    // The sheet is as wide as its widest page.
    RECT page_rect;
    GetWindowRect(first.m_hWnd, &page_rect);
    // The first page alone would be 180 units or 270 pixels; it gets the 330 of the second page,
    // although that one has not been made.
    EXPECT_EQ(page_rect.right - page_rect.left, 220 * 6 / 4);
    EXPECT_TRUE(sheet.SetActivePage(1));
    EXPECT_NE(second.m_hWnd, nullptr);
    EXPECT_FALSE(first.IsWindowVisible());
    SetDlgItemText(second.m_hWnd, 300, "7");
    // Return works as OK. It applies both pages, the hidden first one too, and the 7 typed into
    // the second reaches its member.
    ui::PressKey(VK_RETURN);
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_TRUE(second_made_late);
  EXPECT_EQ(first.applied, 1);
  EXPECT_EQ(second.applied, 1);
  EXPECT_EQ(second.value, 7);
}

// The letters of the shown page answer Alt wherever the focus is in the sheet; a hidden
// page's do not.
TEST_F(SheetTest, MnemonicsReachTheShownPageOnly) {
  ui::DialogTemplate first_template = first_;
  first_template.items.push_back({"BUTTON", "&Keep", 0, 301, BS_AUTOCHECKBOX | WS_VISIBLE | WS_TABSTOP, 0, 7, 30, 60, 10});
  ui::DialogTemplate second_template = second_;
  second_template.items.push_back({"BUTTON", "&Other", 0, 302, BS_AUTOCHECKBOX | WS_VISIBLE | WS_TABSTOP, 0, 7, 30, 60, 10});
  Page first(&first_template);
  Page second(&second_template);
  CPropertySheet sheet("Modem");
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  After(10, [&] {
    // Going to the second page and back makes its window. Otherwise O would find nothing merely
    // because the page did not exist, and the test would not show that hidden pages are passed
    // over.
    sheet.SetActivePage(1);
    sheet.SetActivePage(0);
    SetFocus(GetDlgItem(first.m_hWnd, 300));
    ui::PressAltKey('K');
    ui::PressAltKey('O');
    After(10, [&] {
      EXPECT_EQ(SendDlgItemMessage(first.m_hWnd, 301, BM_GETCHECK, 0, 0), BST_CHECKED);
      EXPECT_EQ(SendDlgItemMessage(second.m_hWnd, 302, BM_GETCHECK, 0, 0), BST_UNCHECKED);
      // K is answered by the shown page; the one beep belongs to O.
      EXPECT_EQ(ui::Beeps().size(), 1u);
      ui::PressKey(VK_ESCAPE);
    });
  });
  sheet.DoModal();
}

// Ctrl+Tab and Ctrl+PageDown go to the next page, Ctrl+Shift+Tab and Ctrl+PageUp to the
// previous one, round from the last to the first, with the keys typed faster than the pages
// are made; a page that refuses to be left keeps the sheet where it is. Tab alone still moves
// the focus within the page.
TEST_F(SheetTest, CtrlTabAndCtrlPageKeysChangePagesRoundTheSheet) {
  Page first(&first_);
  Page second(&second_);
  Page third(&third_);
  CPropertySheet sheet("Modem");
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  sheet.AddPage(&third);
  struct Chord {
    std::vector<int> held;
    int key;
    int page;  // where the sheet is after it
  };
  // From page 0: on to 1, on to 2, round to 0, back round to 2, on round to 0, back round to 2.
  // The first page is thus shown at the start and twice on the way, the second page once, which
  // the activation counts at the end confirm.
  const std::vector<Chord> chords = {
      {{VK_CONTROL}, VK_TAB, 1},         {{VK_CONTROL}, VK_TAB, 2},   {{VK_CONTROL}, VK_TAB, 0},
      {{VK_CONTROL, VK_SHIFT}, VK_TAB, 2}, {{VK_CONTROL}, VK_NEXT, 0}, {{VK_CONTROL}, VK_PRIOR, 2},
  };
  std::vector<int> seen;
  int refused_at = -1;
  HWND focus_after_tab = nullptr;
  After(10, [&] {
    // All typed before the sheet reads any of them.
    for (const Chord& chord : chords) {
      for (int key : chord.held) ui::KeyDown(key);
      ui::PressKey(chord.key);
      // Released in the opposite order of pressing, as with a real chord.
      for (auto it = chord.held.rbegin(); it != chord.held.rend(); ++it) ui::KeyUp(*it);
    }
    After(10, [&] {
      seen.push_back(sheet.GetActiveIndex());
      // The sheet stands on the third page now, so this is the page that Ctrl+Tab has to ask.
      third.leave = false;
      ui::KeyDown(VK_CONTROL);
      ui::PressKey(VK_TAB);
      ui::KeyUp(VK_CONTROL);
      After(10, [&] {
        refused_at = sheet.GetActiveIndex();
        // Leaving is allowed again before the plain Tab, so only the kind of key decides that the
        // page stays.
        third.leave = true;
        SetFocus(GetDlgItem(third.m_hWnd, 300));
        ui::PressKey(VK_TAB);
        After(10, [&] {
          focus_after_tab = GetFocus();
          sheet.PressButton(IDCANCEL);
        });
      });
    });
  });
  sheet.DoModal();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], chords.back().page);
  EXPECT_EQ(refused_at, 2) << "the page that refused to be left was left";
  EXPECT_NE(focus_after_tab, GetDlgItem(third.m_hWnd, 300)) << "Tab alone did not move the focus";
  EXPECT_EQ(first.activations, 3);
  EXPECT_EQ(second.activations, 1) << "the second page was shown once, on the first Ctrl+Tab";
}

TEST_F(SheetTest, APageThatRefusesToBeLeftKeepsItsTabAndTheSheet) {
  Page first(&first_);
  Page second(&second_);
  CPropertySheet sheet("Modem");
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  After(10, [&] {
    // Changing the page runs the exchange of the first one, which refuses 12 with a prompt. Return
    // tries the same and prompts a second time; the corrected 3 then passes, which makes two boxes
    // in all.
    SetDlgItemText(first.m_hWnd, 300, "12");  // out of the page's range
    EXPECT_FALSE(sheet.SetActivePage(1));
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    // The old page is asked before the new one is made, so a refusal leaves the second page
    // without a window.
    EXPECT_EQ(second.m_hWnd, nullptr);
    EXPECT_EQ(ui::ShownMessageBoxes().size(), 1u);
    ui::PressKey(VK_RETURN);
    After(10, [&] {
      EXPECT_TRUE(sheet.IsWindowVisible()) << "OK closed a sheet whose page failed its checks";
      SetDlgItemText(first.m_hWnd, 300, "3");
      sheet.PressButton(IDOK);
    });
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_EQ(first.value, 3);
  EXPECT_EQ(ui::ShownMessageBoxes().size(), 2u);
}

TEST_F(SheetTest, EscapeOnAPageThatRefusesCancelHidesTheSheetAndKeepsItOpen) {
  Page first(&first_);
  first.allow_cancel = false;
  CPropertySheet sheet("Modem");
  sheet.AddPage(&first);
  After(10, [&] {
    SetFocus(GetDlgItem(first.m_hWnd, 300));
    ui::PressKey(VK_ESCAPE);
    After(10, [&] {
      EXPECT_TRUE(IsWindow(sheet.m_hWnd));
      EXPECT_FALSE(sheet.IsWindowVisible());
      // Needed to get out: while the page refuses, Cancel would only hide the sheet again and
      // DoModal would not return.
      first.allow_cancel = true;
      sheet.PressButton(IDCANCEL);
    });
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
}

TEST_F(SheetTest, PagesComeAndGoWhileTheSheetIsOpen) {
  // The sheet holds pointers to the pages. They are declared before it, so they are destroyed
  // after it.
  Page first(&first_);
  Page second(&second_);
  Page third(&third_);
  CPropertySheet sheet("Modem");
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  ASSERT_TRUE(sheet.Create());
  sheet.SetActivePage(1);
  sheet.AddPage(&third);
  EXPECT_EQ(sheet.GetPageCount(), 3);
  EXPECT_EQ(SendMessage(sheet.GetTabControl(), TCM_GETITEMCOUNT, 0, 0), 3);
  // The shown page goes, at index 1 of 3. The third page moves up to index 1, which is why its
  // title is read there afterwards.
  sheet.RemovePage(&second);
  EXPECT_EQ(second.m_hWnd, nullptr) << "a removed page kept its window";
  EXPECT_EQ(sheet.GetPageCount(), 2);
  EXPECT_EQ(sheet.GetActivePage(), &third) << "the page after the removed one takes its place";
  char title[32];
  TCITEM item{TCIF_TEXT, 0, 0, title, sizeof title, -1, 0};
  SendMessage(sheet.GetTabControl(), TCM_GETITEM, 1, reinterpret_cast<LPARAM>(&item));
  EXPECT_STREQ(title, "Config");
  // This sheet is modeless, so Cancel destroys its window at once.
  sheet.PressButton(IDCANCEL);
  EXPECT_EQ(sheet.m_hWnd, nullptr);
}

}  // namespace
}  // namespace velarion::testing

namespace velarion::testing {
namespace {

class SmallControlsTest : public UiTest {
 protected:
  // Makes the parent on first use, so a test needs no set-up of its own. The controls share one
  // place and size; a test that looks at pixels moves its control.
  HWND Make(const char* class_name, DWORD style = 0) {
    if (parent_ == nullptr) parent_ = MakeWindow("parent", WS_POPUP | WS_VISIBLE, {0, 0, 300, 300});
    return CreateWindow(class_name, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 100, 20, parent_, nullptr, nullptr, nullptr);
  }
  HWND parent_ = nullptr;
};

TEST_F(SmallControlsTest, ProgressBarStaysInItsRangeAndWrapsWhenStepping) {
  HWND bar = Make(PROGRESS_CLASS);
  SendMessage(bar, PBM_SETRANGE32, 0, 50);
  struct Step {
    UINT message;
    WPARAM wparam;
    int position;
  };
  // Steps build on one another. 20 plus 45 is held at 50 and -3 at 0; setting the step moves
  // nothing. From 40 a step of 20 gives 60, and the 10 beyond the end count from the beginning.
  const Step steps[] = {
      {PBM_SETPOS, 20, 20}, {PBM_DELTAPOS, 45, 50}, {PBM_SETPOS, static_cast<WPARAM>(-3), 0},
      {PBM_SETSTEP, 20, 0}, {PBM_STEPIT, 0, 20},    {PBM_STEPIT, 0, 40},
      {PBM_STEPIT, 0, 10},  // past the end it starts again from the beginning
  };
  for (const Step& step : steps) {
    SendMessage(bar, step.message, step.wparam, 0);
    EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), step.position) << step.message;
  }
}

// The bar is drawn filled from the left as far as its position within its range.
TEST_F(SmallControlsTest, AProgressBarIsDrawnFilledAsFarAsItsPosition) {
  HWND bar = Make(PROGRESS_CLASS);
  // The bar has an edge of 2 pixels on each side, so a width of 104 leaves a well of 100, one
  // column for each unit of the range. The well begins at x = 12, and 16 is half of the height of
  // 12 below the top at 10.
  MoveWindow(bar, 10, 10, 104, 12, FALSE);
  SendMessage(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  struct Case {
    int position;
    int filled;  // columns of the 100-pixel well
  };
  for (const Case& c : {Case{0, 0}, Case{25, 25}, Case{100, 100}}) {
    SendMessage(bar, PBM_SETPOS, static_cast<WPARAM>(c.position), 0);
    auto drawn = ui::RenderWindow(parent_);
    ASSERT_NE(drawn, nullptr);
    RECT window{};
    GetWindowRect(parent_, &window);
    POINT corner{12, 16};  // the well's first column, mid-height, in the parent's client area
    ClientToScreen(parent_, &corner);
    // The picture covers the whole window of the parent, so screen positions are taken relative to
    // its corner.
    int x0 = corner.x - window.left;
    int y = corner.y - window.top;
    int filled = 0;
    for (int x = 0; x < 100; ++x) filled += drawn->GetPixel(x0 + x, y) == GetSysColor(COLOR_HIGHLIGHT) ? 1 : 0;
    EXPECT_EQ(filled, c.filled) << c.position;
    // Two columns left of the well is the outermost column of the bar.
    EXPECT_EQ(drawn->GetPixel(x0 - 2, y), GetSysColor(COLOR_BTNSHADOW)) << "the sunken edge";
  }
}

TEST_F(SmallControlsTest, AnimationPlaysOnlyAnOpenedClip) {
  HWND animation = Make(ANIMATE_CLASS);
  // The range runs from frame 0 to -1, the last one, and the count -1 repeats without end. With no
  // clip open there is nothing to play.
  EXPECT_FALSE(SendMessage(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, -1)));
  EXPECT_TRUE(SendMessage(animation, ACM_OPEN, 0, 160));
  EXPECT_TRUE(SendMessage(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, -1)));
  EXPECT_TRUE(SendMessage(animation, ACM_STOP, 0, 0));
}

// An AVI file is known by its RIFF header alone; anything else, or no file, opens nothing and
// leaves the control without a clip. A null clip closes the one open.
TEST_F(SmallControlsTest, AnimationOpensAnAviFileByItsHeaderAndNullClosesIt) {
  auto write = [](const char* path, const std::string& bytes) {
    HANDLE file = CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  };
  // The length is given because the header holds zero bytes; without it the string would end at
  // the first one.
  write("C:\\clip.avi", std::string("RIFF\x10\0\0\0AVI LIST", 16));
  write("C:\\sound.avi", std::string("RIFF\x10\0\0\0WAVEfmt ", 16));
  write("C:\\short.avi", "RIFF\x10\0\0\0AVI");
  struct Case {
    const char* path;
    bool opens;
  };
  // File names are compared without regard to case, so the second spelling opens the same file.
  // The sound file has a RIFF header too, but its form is WAVE and not AVI.
  for (const Case& clip : {Case{"C:\\clip.avi", true}, Case{"c:\\CLIP.AVI", true}, Case{"C:\\sound.avi", false},
                           Case{"C:\\short.avi", false}, Case{"C:\\missing.avi", false}}) {
    HWND animation = Make(ANIMATE_CLASS);
    CAnimateCtrl control;
    control.Attach(animation);
    EXPECT_EQ(control.Open(clip.path), clip.opens ? TRUE : FALSE) << clip.path;
    EXPECT_EQ(control.Play(0, 0xFFFF, static_cast<UINT>(-1)), clip.opens ? TRUE : FALSE) << clip.path;
    ui::AnimationClip state = ui::AnimationClipOf(animation);
    EXPECT_EQ(state.open, clip.opens) << clip.path;
    // The control keeps the path as it was given, not the spelling on the drive.
    EXPECT_EQ(state.path, clip.opens ? clip.path : "") << clip.path;
    EXPECT_EQ(state.playing, clip.opens) << clip.path;
    if (clip.opens) {
      EXPECT_EQ(state.repeat, -1);
      EXPECT_EQ(state.to, 0xFFFF);
      // Stopping keeps the clip open, so it can be played again; closing it while it plays ends
      // both, and Play then fails.
      EXPECT_TRUE(control.Stop());
      EXPECT_FALSE(ui::AnimationClipOf(animation).playing);
      EXPECT_TRUE(control.Play(0, 0xFFFF, 1));
      EXPECT_TRUE(control.Close());
      EXPECT_FALSE(ui::AnimationClipOf(animation).open);
      EXPECT_FALSE(ui::AnimationClipOf(animation).playing);
      EXPECT_FALSE(control.Play(0, 0xFFFF, 1));
    }
    control.Detach();
  }
}

TEST_F(SmallControlsTest, StaticKeepsItsIconAndAnImageListItsIcons) {
  HWND plain = Make(WC_STATIC, SS_ICON);
  HICON icon = LoadIcon(nullptr, IDI_APPLICATION);
  // The message returns the icon shown before, which is none for a new control.
  EXPECT_EQ(SendMessage(plain, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0), 0);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessage(plain, STM_GETICON, 0, 0)), icon);
  HICON list_icon = LoadIcon(nullptr, MAKEINTRESOURCE(100));
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR8 | ILC_MASK, 2, 2);
  EXPECT_EQ(ImageList_AddIcon(images, icon), 0);
  EXPECT_EQ(ImageList_AddIcon(images, list_icon), 1);
  // Index 5 lies beyond the two icons, so the call fails and the count stays at 2.
  EXPECT_EQ(ImageList_ReplaceIcon(images, 5, icon), -1);
  EXPECT_EQ(ImageList_GetImageCount(images), 2);
  EXPECT_EQ(ImageList_GetIcon(images, 1, 0), list_icon);
  int cx = 0;
  int cy = 0;
  EXPECT_TRUE(ImageList_GetIconSize(images, &cx, &cy));
  EXPECT_EQ(cx, 16);
  EXPECT_TRUE(ImageList_Destroy(images));
  // The handle is no longer known after the list is destroyed, and the count for it is 0.
  EXPECT_EQ(ImageList_GetImageCount(images), 0);
}

// An application with a Help handler gives pages the Help flag, so the sheet has a Help
// button that sends ID_HELP to the sheet; PSH_NOAPPLYNOW leaves Apply out; Tab walks the
// page's controls, then the sheet's buttons; the modal sheet asks twice to be shown.
TEST_F(SheetTest, HelpButtonNoApplyTabOrderAndTwoShowRequests) {
  struct HelpApp : CWinApp {
    // Tells the library that the application handles ID_HELP. Pages ask for this when they are
    // constructed, so the application object has to exist before them.
    BOOL OnCmdMsg(UINT id, int code, CCmdUI*) override { return id == ID_HELP && code == CN_COMMAND; }
  };
  struct CountingSheet : CPropertySheet {
    using CPropertySheet::CPropertySheet;
    int show_requests = 0;
    int help_commands = 0;
    BOOL OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override {
      // A request to show is seen as the SWP_SHOWWINDOW flag in the message sent before the window
      // changes, which catches a request even when the window is already visible.
      if (message == WM_WINDOWPOSCHANGING && (reinterpret_cast<WINDOWPOS*>(lparam)->flags & SWP_SHOWWINDOW)) {
        ++show_requests;
      }
      if (message == WM_COMMAND && LOWORD(wparam) == ID_HELP) ++help_commands;
      return CPropertySheet::OnWndMsg(message, wparam, lparam, result);
    }
  };
  ui::DialogTemplate two_fields = PageTemplate("Fields", 180);
  two_fields.items.push_back({"EDIT", "", 0, 301, WS_VISIBLE | WS_TABSTOP | WS_BORDER, 0, 7, 27, 60, 12});
  // The results are kept outside the block because the sheet and its counters are gone when they
  // are compared.
  std::vector<int> walk;
  int help_commands = 0;
  bool apply_present = true;
  {
    HelpApp app;
    Page first(&two_fields);
    Page second(&second_);
    EXPECT_TRUE(first.m_psp.dwFlags & PSP_HASHELP);
    CountingSheet sheet("Modem");
    // Has to be set before DoModal, as the buttons are made together with the sheet.
    sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    After(10, [&] {
      apply_present = GetDlgItem(sheet.m_hWnd, ID_APPLY_NOW) != nullptr;
      SetFocus(GetDlgItem(first.m_hWnd, 300));
      for (int i = 0; i < 6; ++i) {
        ui::PressKey(VK_TAB);
        // The key is handled before the focus is read. Starting from field 300, six steps pass the
        // second field, three buttons and the tab control and come back to 300.
        ui::robot::Settle();
        walk.push_back(GetDlgCtrlID(GetFocus()));
      }
      ui::robot::Click(sheet.m_hWnd, IDHELP);
      help_commands = sheet.help_commands;
      sheet.PressButton(IDCANCEL);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(sheet.show_requests, 2);
  }
  EXPECT_FALSE(apply_present);
  EXPECT_EQ(help_commands, 1);
  EXPECT_THAT(walk, ElementsAre(301, IDOK, IDCANCEL, IDHELP, AFX_IDC_TAB_CONTROL, 300));
  // Without a Help handler there is no Help button.
  Page plain(&first_);
  EXPECT_FALSE(plain.m_psp.dwFlags & PSP_HASHELP);
}

TEST_F(SheetTest, ALargerPageAddedToAnOpenSheetMakesItGrow) {
  Page first(&first_);
  const ui::DialogTemplate wide_template = PageTemplate("Wide", 300);
  Page wide(&wide_template);
  CPropertySheet sheet("Modem");
  sheet.AddPage(&first);
  ASSERT_TRUE(sheet.Create());
  RECT before{}, after{}, tab{}, cancel{};
  GetWindowRect(sheet.m_hWnd, &before);
  sheet.AddPage(&wide);
  // Makes the window of the new page, whose rectangle is measured below.
  sheet.SetActivePage(&wide);
  GetWindowRect(sheet.m_hWnd, &after);
  GetWindowRect(sheet.GetTabControl(), &tab);
  GetWindowRect(GetDlgItem(sheet.m_hWnd, IDCANCEL), &cancel);
  RECT page{};
  GetWindowRect(wide.m_hWnd, &page);
  // The page needs 450 pixels where the first needed 270, so the sheet has to grow by the
  // difference of 180.
  EXPECT_EQ(after.right - after.left - (before.right - before.left), (300 - 180) * 6 / 4);
  EXPECT_EQ(page.right - page.left, 300 * 6 / 4);
  EXPECT_LE(page.right, tab.right);
  EXPECT_LE(cancel.right, after.right);
  // Removing it leaves the room it needed.
  sheet.RemovePage(&wide);
  RECT removed{};
  GetWindowRect(sheet.m_hWnd, &removed);
  EXPECT_EQ(removed.right - removed.left, after.right - after.left);
  sheet.DestroyWindow();
}

// Tabs too wide for one row stack in rows inside the sheet's width, the selected tab's row
// next to the page, which starts below the last row; a page added later that needs another
// row makes the sheet taller, and its removal gives the row back.
TEST_F(SheetTest, TabsThatDoNotFitStackInRowsWithTheSelectedRowNextToThePage) {
  // 180 units: 270 pixels of page, a tab control of 278 with room for 274 pixels of tabs.
  const char* titles[] = {"Monitor", "Configuration", "Diagnostics", "Upgrade", "About", "Power"};
  std::vector<ui::DialogTemplate> templates;
  for (const char* title : titles) templates.push_back(PageTemplate(title, 180));
  std::vector<std::unique_ptr<Page>> pages;
  // Pages keep the address of their template. The vector of templates is complete before the first
  // address is taken, since adding to it could move its elements.
  for (const auto& page : templates) pages.push_back(std::make_unique<Page>(&page));
  CPropertySheet sheet("Modem");
  // Leaves out the last title, "Power", which is added once the sheet is open.
  for (std::size_t i = 0; i + 1 < pages.size(); ++i) sheet.AddPage(pages[i].get());
  ASSERT_TRUE(sheet.Create());
  HWND tab = sheet.GetTabControl();
  auto rect_of = [&](int index) {
    RECT rect{};
    SendMessage(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&rect));
    return rect;
  };
  RECT client{};
  GetClientRect(tab, &client);
  // Natural widths (the titles in the dialog face and 12): 50, 78, 69, 53, 41 = 291 > 274: two
  // rows, the first four tabs (250) in one, each row stretched to 274 with its last tab ending
  // at the edge.
  ASSERT_EQ(SendMessage(tab, TCM_GETROWCOUNT, 0, 0), 2);
  EXPECT_EQ(rect_of(0).left, 2);
  EXPECT_EQ(rect_of(3).right, client.right - 2);
  EXPECT_EQ(rect_of(4).right, client.right - 2);
  EXPECT_EQ(rect_of(0).right, rect_of(1).left);
  EXPECT_GT(rect_of(0).right - rect_of(0).left, 50);
  // The selected first tab's row lies next to the page; the other row above it.
  EXPECT_EQ(rect_of(0).top, 2 + kTabHeight);
  EXPECT_EQ(rect_of(4).top, 2);
  RECT page{}, tab_window{};
  GetWindowRect(pages[0]->m_hWnd, &page);
  GetWindowRect(tab, &tab_window);
  // Two rows of tabs, 2 pixels above them and 2 between them and the page.
  EXPECT_EQ(page.top - tab_window.top, 2 * kTabHeight + 4);
  // A click on a tab of the back row brings that row forward.
  RECT about = rect_of(4);
  // The rectangle is relative to the tab control; adding the corner of the control's window gives
  // the screen position for the click.
  POINT at{(about.left + about.right) / 2 + tab_window.left, (about.top + about.bottom) / 2 + tab_window.top};
  ui::Click(at);
  ui::robot::Settle();
  EXPECT_EQ(sheet.GetActiveIndex(), 4);
  EXPECT_EQ(rect_of(4).top, 2 + kTabHeight);
  EXPECT_EQ(rect_of(0).top, 2);
  // Another page that needs a third row: the sheet grows by a row; removing it shrinks it back.
  RECT before{}, grown{}, shrunk{};
  GetWindowRect(sheet.m_hWnd, &before);
  sheet.AddPage(pages[5].get());
  ASSERT_EQ(SendMessage(tab, TCM_GETROWCOUNT, 0, 0), 2) << "Power fits beside About";
  const ui::DialogTemplate extra_template = PageTemplate("Advanced configuration of the ADSL line", 180);
  Page extra(&extra_template);
  sheet.AddPage(&extra);
  EXPECT_EQ(SendMessage(tab, TCM_GETROWCOUNT, 0, 0), 3);
  GetWindowRect(sheet.m_hWnd, &grown);
  EXPECT_EQ(grown.bottom - grown.top - (before.bottom - before.top), kTabHeight);
  for (int i = 0; i < sheet.GetPageCount(); ++i) {
    EXPECT_LE(rect_of(i).right, client.right) << i;
    // TCM_ADJUSTRECT with FALSE turns the area of the control into the part left for a page. It
    // has to begin below the lowest row, or tabs would cover the page.
    RECT display = client;
    SendMessage(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    EXPECT_LE(rect_of(i).bottom, display.top) << i;
  }
  // Height is given back when a row goes, unlike the width gained for a wide page, which stays.
  sheet.RemovePage(&extra);
  GetWindowRect(sheet.m_hWnd, &shrunk);
  EXPECT_EQ(shrunk.bottom - shrunk.top, before.bottom - before.top);
  // The picture: the frame's top edge below the second row, under the unselected Power tab.
  auto pixels = ui::RenderWindow(sheet.m_hWnd);
  ASSERT_TRUE(pixels);
  RECT frame{};
  GetWindowRect(sheet.m_hWnd, &frame);
  GetWindowRect(tab, &tab_window);
  int x = tab_window.right - 10 - frame.left;
  int y = tab_window.top + 2 + 2 * kTabHeight - frame.top;
  EXPECT_EQ(pixels->GetPixel(x, y), RGB(255, 255, 255)) << "no frame under the second row";
  // Two pixels further down the white edge is past and the grey face begins, so the white pixel is
  // a line and not an area.
  EXPECT_EQ(pixels->GetPixel(x, y + 2), RGB(192, 192, 192));
  sheet.DestroyWindow();
}

// The sheet's own buttons speak the user interface's language.
TEST_F(SheetTest, TheSheetsOwnButtonsAreInTheUserInterfacesLanguage) {
  struct HelpApp : CWinApp {
    BOOL OnCmdMsg(UINT id, int code, CCmdUI*) override { return id == ID_HELP && code == CN_COMMAND; }
  } app;
  struct Case {
    LANGID language;
    const char* cancel;
    const char* apply;
    const char* help;
  };
  const Case cases[] = {
      {0x0409, "Cancel", "&Apply", "Help"},
      {0x0407, "Abbrechen", "&\xDC" "bernehmen", "Hilfe"},
      {0x0C0C, "Annuler", "&Appliquer", "Aide"},
      {0x0406, "Annuller", "&Anvend", "Hj\xE6lp"},
      {0x0816, "Cancelar", "&Aplicar", "Ajuda"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // The buttons get their texts when the sheet is created, so the language is set first. It
    // holds beyond the sheet, hence the return to English at the end.
    resources::SetUiLanguage(c.language);
    Page first(&first_);
    CPropertySheet sheet("Modem");
    sheet.AddPage(&first);
    ASSERT_TRUE(sheet.Create());
    EXPECT_EQ(ui::robot::Text(sheet.m_hWnd, IDCANCEL), c.cancel);
    EXPECT_EQ(ui::robot::Text(sheet.m_hWnd, ID_APPLY_NOW), c.apply);
    EXPECT_EQ(ui::robot::Text(sheet.m_hWnd, IDHELP), c.help);
    sheet.DestroyWindow();
  }
  resources::SetUiLanguage(resources::kEnglish);
}

// A message box over a window disables it while it is open; its messages still arrive.
TEST_F(SheetTest, AMessageBoxDisablesItsOwnerWhileOpen) {
  HWND owner = MakeWindow("owner");
  bool enabled_inside = true;
  // The callback runs while the box is open, the only moment at which the owner is disabled.
  ui::WhileNextMessageBoxOpen([&] { enabled_inside = IsWindowEnabled(owner); });
  MessageBox(owner, "text", "caption", MB_OK);
  EXPECT_FALSE(enabled_inside);
  EXPECT_TRUE(IsWindowEnabled(owner));
}

// On a live screen a message box is a window over its owner that the user answers, centred on
// it: its buttons end it with their own answers, Escape only where the box has Cancel or OK
// alone, and the owner is disabled while it is open.
TEST_F(DialogTest, MessageBoxesAsWindowsAreAnsweredByTheirButtons) {
  struct Case {
    UINT type;
    std::vector<std::string> buttons;  // the box's button texts, in order
    std::vector<int> presses;          // a button's id to click, or 0 for Escape
    int answer;
  };
  // Escape gives OK where that is the only button and Cancel where there is one. With Yes and No
  // alone it does nothing, so that case presses Yes afterwards to end the box.
  const Case cases[] = {
      {MB_OK, {"OK"}, {0}, IDOK},
      {MB_OKCANCEL, {"OK", "Cancel"}, {IDOK}, IDOK},
      {MB_YESNOCANCEL | MB_ICONQUESTION, {"&Yes", "&No", "Cancel"}, {0}, IDCANCEL},
      {MB_YESNO | MB_DEFBUTTON2, {"&Yes", "&No"}, {0, IDYES}, IDYES},
      {MB_RETRYCANCEL, {"&Retry", "Cancel"}, {IDRETRY}, IDRETRY},
      {MB_ABORTRETRYIGNORE, {"&Abort", "&Retry", "&Ignore"}, {IDIGNORE}, IDIGNORE},
  };
  HWND owner = MakeWindow("Owner");
  for (const Case& c : cases) {
    ui::ResetMessageBoxes();
    ui::ShowMessageBoxesAsWindows(true);
    HWND box = nullptr;
    bool owner_disabled = false;
    std::vector<std::string> texts;
    std::string shown_text;
    HWND box_owner = nullptr;
    std::string caption;
    POINT box_centre{}, owner_centre{};
    std::size_t presses = 0;
    // Makes one press in each run and queues itself again while presses remain. A std::function is
    // needed so that it can name itself; it is captured by reference and lives until MessageBox
    // has returned.
    std::function<void()> press = [&] {
      box = GetForegroundWindow();
      owner_disabled = !IsWindowEnabled(owner);
      // The box is examined on the first run only, before a press can close it.
      if (presses == 0) {
        box_owner = GetWindow(box, GW_OWNER);
        caption = ui::robot::Text(box);
        RECT box_rect{}, owner_rect{};
        GetWindowRect(box, &box_rect);
        GetWindowRect(owner, &owner_rect);
        box_centre = {(box_rect.left + box_rect.right) / 2, (box_rect.top + box_rect.bottom) / 2};
        owner_centre = {(owner_rect.left + owner_rect.right) / 2, (owner_rect.top + owner_rect.bottom) / 2};
        // In the test's build folder, to be looked at.
        ui::SaveWindowPng(box, std::filesystem::path(VELARION_ARTIFACT_DIR) /
                                   ("message_box_" + std::to_string(c.type) + ".png"));
        for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
          char kind[16] = {};
          GetClassName(child, kind, sizeof kind);
          // The static with the message has the id 0xFFFF. Among the other children only buttons
          // are collected, so an icon is passed over; their order is the order in the box.
          if (GetDlgCtrlID(child) == 0xFFFF) {
            shown_text = ui::robot::Text(child);
          } else if (std::string(kind) == "Button") {
            texts.push_back(ui::robot::Text(child));
          }
        }
      }
      int id = c.presses[presses++];
      if (id == 0) {
        ui::PressKey(VK_ESCAPE);
      } else {
        ui::robot::Click(box, id);
      }
      // The next press gets a step of its own, which shows that the box is still open after an
      // Escape it ignores.
      if (presses < c.presses.size()) After(10, press);
    };
    After(10, press);
    int answer = MessageBox(owner, "The modem was not found.\nTry again?", "Velarion", c.type);
    EXPECT_EQ(answer, c.answer) << c.type;
    EXPECT_EQ(texts, c.buttons) << c.type;
    EXPECT_EQ(shown_text, "The modem was not found.\nTry again?");
    EXPECT_TRUE(owner_disabled) << c.type;
    EXPECT_EQ(box_owner, owner);
    // One pixel of difference is allowed, since halving an odd size rounds down.
    EXPECT_NEAR(box_centre.x, owner_centre.x, 1) << c.type;
    EXPECT_NEAR(box_centre.y, owner_centre.y, 1) << c.type;
    EXPECT_EQ(caption, "Velarion");
    EXPECT_TRUE(IsWindowEnabled(owner)) << c.type;
    EXPECT_FALSE(IsWindow(box)) << c.type;
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
  }
}

// A box shown as a window shows the system icon its type asks for at its top left, drawn
// whole, with the text beside it; a box that asks for none has none.
TEST_F(DialogTest, MessageBoxAsWindowShowsTheIconItsTypeAsksFor) {
  struct Case {
    UINT type;
    LPCSTR icon;  // null: none
  };
  const Case cases[] = {
      {MB_OK, nullptr},
      {MB_OK | MB_ICONHAND, IDI_HAND},
      {MB_YESNO | MB_ICONQUESTION, IDI_QUESTION},
      {MB_OK | MB_ICONEXCLAMATION, IDI_EXCLAMATION},
      {MB_OKCANCEL | MB_ICONASTERISK, IDI_ASTERISK},
  };
  HWND owner = MakeWindow("Owner");
  ui::ShowMessageBoxesAsWindows(true);
  for (const Case& c : cases) {
    bool checked = false;
    After(10, [&] {
      HWND box = GetForegroundWindow();
      HWND icon = GetDlgItem(box, 20);
      HWND label = GetDlgItem(box, 0xFFFF);
      ASSERT_NE(label, nullptr);
      // Set inside the step and checked after the box has closed, so a step that never ran cannot
      // pass unnoticed.
      checked = true;
      if (c.icon == nullptr) {
        EXPECT_EQ(icon, nullptr) << c.type;
      } else {
        ASSERT_NE(icon, nullptr) << c.type;
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessage(icon, STM_GETICON, 0, 0)), LoadIcon(nullptr, c.icon));
        RECT whole{}, at{}, text{};
        GetWindowRect(box, &whole);
        GetWindowRect(icon, &at);
        GetWindowRect(label, &text);
        EXPECT_GE(text.left, at.left + 32) << "the text stands beside the icon";
        auto picture = ui::RenderWindow(box);
        // The name of a system icon is a small number in the form of a pointer; casting it back
        // gives the id for the surface to compare with.
        auto drawn = ui::SystemIconSurface(static_cast<WORD>(reinterpret_cast<std::uintptr_t>(c.icon)));
        ASSERT_TRUE(picture && drawn);
        int differing = 0, opaque = 0;
        for (int y = 0; y < 32; ++y) {
          for (int x = 0; x < 32; ++x) {
            COLORREF colour = drawn->GetPixel(x, y);
            // Pixels in the mask colour are transparent: the box shows through there, so they are
            // not compared.
            if (colour == resources::kIconMaskColour) continue;
            ++opaque;
            differing += picture->GetPixel(at.left - whole.left + x, at.top - whole.top + y) != colour;
          }
        }
        // Of the 1024 pixels more than 200 have to be drawn. Without this an empty icon would
        // differ nowhere and pass.
        EXPECT_GT(opaque, 200) << c.type;
        EXPECT_EQ(differing, 0) << c.type;
      }
      ui::PressKey(VK_RETURN);
    });
    MessageBox(owner, "The modem was not found.", "Velarion", c.type);
    EXPECT_TRUE(checked) << c.type;
  }
}

// A box shown as a window breaks its lines at carriage returns as at line feeds and is tall
// enough for every line its static wraps the text into, whatever the words' lengths.
TEST_F(DialogTest, MessageBoxAsWindowShowsItsWholeText) {
  HWND owner = MakeWindow("Owner");
  const std::string words = "Velarion could not upgrade the modem's firmware; please check the connection";
  // The texts cover pairs of carriage returns, lines long enough to wrap with mixed breaks, a word
  // wider than a line can be, and a short text with one break of each kind.
  const std::string texts[] = {
      "The password you entered is incorrect.\r\rIf you have forgotten it, please read the User Guide.",
      words + " " + words + " " + words + "\r\n\r\n" + words,
      "Averyveryverylongwordwithoutanyspacesthatcannotbewrappedanywhereatall and some short words after it",
      "a\rb\nc",
  };
  ui::ShowMessageBoxesAsWindows(true);
  for (const std::string& text : texts) {
    std::string shown;
    int needed = 0;
    RECT area{}, box_client{};
    After(10, [&] {
      HWND box = GetForegroundWindow();
      HWND label = GetDlgItem(box, 0xFFFF);
      ASSERT_NE(label, nullptr);
      shown = ui::robot::Text(label);
      GetClientRect(label, &area);
      GetClientRect(box, &box_client);
      HDC dc = GetDC(label);
      // The wrapping is worked out again with the font of the dialog and the width of the static,
      // so the height needed is not taken from the box's own reckoning.
      SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      TEXTMETRIC metrics{};
      GetTextMetrics(dc, &metrics);
      std::vector<std::string> lines = ui::WrappedLines(dc, shown, area.right);
      ReleaseDC(label, dc);
      // The number of wrapped lines times the height of one; it has to fit into the static, or the
      // last lines would be cut off.
      needed = static_cast<int>(lines.size()) * metrics.tmHeight;
      for (const std::string& line : lines) {
        // Only a word longer than the width may stand out of it.
        if (line.find(' ') != std::string::npos) {
          // A line with a blank could have been broken there, so it has to fit; its width is
          // estimated from the average character width.
          EXPECT_LE(static_cast<int>(line.size()) * metrics.tmAveCharWidth, area.right) << line;
        }
      }
      ui::PressKey(VK_RETURN);
    });
    EXPECT_EQ(MessageBox(owner, text.c_str(), "Velarion", MB_OK), IDOK);
    // The carriage returns are replaced for display only; the record checked at the end still
    // holds the text as it was passed.
    EXPECT_EQ(shown.find('\r'), std::string::npos) << text;
    EXPECT_GT(needed, 0) << text;
    EXPECT_LE(needed, area.bottom) << text << ": the box cuts its text off";
    EXPECT_LE(area.right, box_client.right) << text;
  }
  EXPECT_EQ(ui::ShownMessageBoxes().back().text, "a\rb\nc") << "the box is recorded with the text it was given";
}

}  // namespace
}  // namespace velarion::testing
