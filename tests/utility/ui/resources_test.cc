/*
 * Holds the utility's resources against tables of expected values, then draws them and examines
 * the pixels. The strings, menus, dialog templates, icons, bitmaps and version block are reached
 * through the same system calls a program would use, mostly with a null module, under which the
 * fixture registers them afresh for each test. The dialog table serves two tests, one for captions
 * and control ids and one that opens each dialog in each language and measures its texts. The
 * current UI language is shared state that decides what the load calls return, so it is set before
 * anything is loaded or created and put back to English afterwards. Pictures are written to the
 * build folder along the way.
 */
#include "utility/ui/resources/utility_resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/afx/cdialog.h"
#include "platform/gdi/gdi.h"
#include "platform/resources/bitmap_resource.h"
#include "platform/resources/resource_formats.h"
#include "platform/resources/resources.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/menu.h"
#include "platform/user/system_classes.h"
#include "platform/user/window_system.h"
#include "platform/win32/modules.h"
#include "tests/platform/user/ui_test.h"

namespace {

using namespace velarion;

class UtilityResourcesTest : public velarion::testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    resources::ResetResources();
    utility::AddUtilityResources(resources::ModuleResources(nullptr));
  }
  void TearDown() override {
    // The language outlives a test. The fit test sets it back at its end, but a failed assertion
    // can leave that test early, and the English comparisons of a later test would then fail.
    resources::SetUiLanguage(resources::kEnglish);
    UiTest::TearDown();
    resources::ResetResources();
  }

  // The string in the current UI language. An id that does not exist gives length 0 and so an
  // empty text. LoadString cuts what does not fit, so the buffer has to stay larger than the
  // longest explanation.
  static std::string Load(UINT id) {
    std::vector<char> buffer(2048);
    int length = LoadString(nullptr, id, buffer.data(), static_cast<int>(buffer.size()));
    return std::string(buffer.data(), static_cast<std::size_t>(length));
  }
};

// The English texts as the system shows them.
TEST_F(UtilityResourcesTest, EnglishStringsStandAsGiven) {
  // Compared character for character, leading spaces and line breaks included. Those matter in the
  // explanations from 1100 on, which are shown as two strings joined with nothing between them:
  // 1105 starts with a space so that it can follow the full stop of 1104.
  static const std::pair<UINT, const char*> kStrings[] = {
    {100, ".rom"},
    {101, "ROM Image Files|*.img|All Files|*.*||"},
    {102, "Select ROM Image File"},
    {103, "Close"},
    {104, "%s (%s)"},
    {105, "Testing..."},
    {106, "help\\%s"},
    {107, "Locked"},
    {108, "Good"},
    {109, "Bad"},
    {110, "On"},
    {111, "Off"},
    {112, "Interleaved"},
    {113, "Fast data"},
    {114, "Pass"},
    {115, "Fail"},
    {116, "ANSI T1.413"},
    {117, "G.dmt"},
    {118, "G.lite"},
    {119, "Multi-Mode"},
    {120, "Flash"},
    {121, "Off"},
    {122, "Static"},
    {123, "Non-static"},
    {124, "TR037"},
    {126, "Connected"},
    {127, "Disconnected"},
    {128, "Training"},
    {129, "No Modem"},
    {130, "Testing"},
    {131, "Upgrading..."},
    {132, "Upgrade succeeded."},
    {133, "Upgrade failed."},
    {150, "LAN"},
    {151, "WAN"},
    {152, "ATM"},
    {153, "(none)"},
    {160, "LLC/SNAP (bridged)"},
    {161, "VCMUX (bridged)"},
    {162, "LLC/SNAP (routed)"},
    {163, "VCMUX (routed)"},
    {164, "LLC/SNAP (PPPoE)"},
    {165, "VCMUX (PPPoE)"},
    {166, "LLC/SNAP (PPPoA)"},
    {167, "VCMUX (PPPoA)"},
    {168, "LLC/SNAP"},
    {169, "VCMUX"},
    {300, "Software\\Tarvex\\Velarion ADSL Utility"},
    {400, "Please enter at least %1 characters."},
    {401, "The two new passwords do not match."},
    {402, "The old password is not correct. Please note that the password is case-sensitive."},
    {403, "The password you entered is incorrect. Please check your password and try again.\r\rIf you have forgotten your password, please refer to the User Guide located on the CD-ROM that was included with this package."},
    {404, "Password"},
    {1000, "Unable to open the Web site %1. If you have an Internet connection, you may be able to open the Web site by typing its address into your browser manually."},
    {1003, "Unable to find the help file (%1). You may need to install the application again to install the help."},
    {1004, "A test is running. Please turn off the test before selecting another page or closing the application."},
    {1100, "The computer is unable to communicate with the modem. Confirm that the USB cable is securely attached to a USB port on the computer and to the USB port on the modem. If the Modem test still fails try plugging the USB cable into another available USB port on the computer, as the current port may not be a powered USB port.\n\nIf there is still a Modem test failure, the device drivers will need to be uninstalled and reinstalled. Refer to the Installation Guide that came with the modem for instructions on uninstalling the modem."},
    {1101, "\n"},
    {1102, "The modem did not successfully complete the self-test. Unplug the USB cable from your modem and then plug it in again. If the Modem test still fails, contact your ISP to verify the operational status of the modem."},
    {1103, "\n"},
    {1104, "The computer is unable to communicate with the modem. Confirm that the Ethernet cable is securely attached to the Ethernet port on the computer and to the ENET port on the back of the modem."},
    {1105, " If the modem fails the modem test again, reboot the computer."},
    {1106, "The modem did not successfully complete the self-test. Unplug the Ethernet cable from your modem and then plug it in again. If the Modem test still fails, contact your ISP to verify the operational status of the modem."},
    {1107, "\n"},
    {1108, "The modem is not connected to the computer. Using either a USB cable or an Ethernet cable attach the modem to the computer and try the test again."},
    {1109, "\n\nIf you have a router, hub or switch between the modem and the computer, this version of Velarion will not detect the modem. In order for Velarion to detect the modem and display its status, the modem must be connected directly to the computer. The modem will still function properly, however the Velarion Utility cannot be used. You may safely delete the Velarion Utility shortcut from your Startup folder or use Add/Remove Programs to uninstall the Velarion Utility."},
    {1110, "When the modem started up, it was unable to communicate with the telephone company. In technical terms, the modem was not able to confirm a physical connection to the Digital Subscriber Line Access Multiplexer (DSLAM) located in the telephone company's central office. Confirm that the telephone cable is securely plugged into the modem and to an active telephone wall jack. If there is a microfilter on the same telephone cable that the modem is attached to, remove it.\n\nIf the Line test still fails, reset the telephone line by unplugging all devices that share that phone number from their respective telephone wall jack. Once they are all unplugged, plug them back in one at a time."},
    {1111, " If the line test still fails, call your ISP to ensure the DSL line is properly configured."},
    {1112, "The modem is passing data to the Digital Subscriber Line Access Multiplexer (DSLAM) but the router is unable to forward the data. When you established an account with the ISP, they should have given you software to install or dial-up access, a username and password. If you were given additional software, you must install it at this time. If you were not given software, refer to the Installation Guide for instructions on how to establish a dial-up connection. Contact your ISP to confirm that your VCI/VPI, encapsulation mode, and modulation settings are correct. If the settings are incorrect, you will have to modify your installation. Instructions for configuring the modem settings are located in the Installation Guide that was included with the modem. If you are using a firewall confirm that the Velarion utility has permission to access the Internet."},
    {1113, "\n"},
    {1114, "Your modem was able to connect with the telephone company but unable to reach your Internet Service Provider (ISP). There may be a problem connecting to the Domain Name Service (DNS) maintained by your Internet Service Provider. Try disconnecting the dial up connection and dialing it again. If the test still fails, call your ISP for assistance. If you are using a firewall confirm that the Velarion utility has permission to access the Internet."},
    {1115, "\n"},
    {1116, "Velarion  was unable to update the firmware of your modem. Please confirm the connection to the modem has not been disrupted and try again.\n\nIf Velarion is still unable to update the firmware, refer the the User Guide by either clicking the Help button located on the Upgrade page or going to the Installation CD-ROM that came with your modem."},
    {1117, "Firmware is the set of instructions stored in the modem. When you upgrade your firmware you erase the old instructions and record new ones. Please keep in mind the firmware should not be upgraded when the modem is functioning properly."},
    {1118, " Disrupting the upgrade process can result in serious modem malfunction. Before applying any firmware updates, verify that your model number and current firmware version match. (The firmware version is available on the Configuration page.)"},
    {1119, "\n\nBe sure to exit any other applications before you begin the upgrade process.\n\nBefore upgrading your firmware, please click on the Help button for details and warnings regarding this process."},
    {2001, "User requested reset"},
    {2002, "Central office dropped the line"},
    {2003, "Modem dropped the line due to an invalid STAT CMV result"},
    {2004, "Modem dropped the line due to no reply from DSLAM"},
    {2005, "Modem dropped the line due to invalid DSLAM reply"},
    {2006, "Modem dropped the line due to loss of signal"},
    {2007, "Modem dropped the line due to CRC"},
    {2008, "Modem dropped the line because modem left operational state"},
    {2009, "Modem dropped the line because modem got stuck in test mode"},
    {2010, "Modem dropped the line because modem failed to train"},
    {2011, "Modem dropped the line because modem got stuck in initializing state"},
    {2012, "Line dropped"},
    {2013, "No failure reported"},
    {2014, "IDMA boot failure"},
    {2015, "Automatic-configuration failure"},
    {2016, "Data pump failure"},
    {2017, "Flash programming failure"},
    {2018, "Startup failure"},
    {57344, "Tarvex Velarion ADSL Utility"},  };
  for (const auto& [id, text] : kStrings) EXPECT_EQ(Load(id), text) << "string " << id;
  // The two addresses are ours, in the reserved domain: no real site is opened.
  EXPECT_EQ(Load(201), "https://www.tarvex.example/products");
  EXPECT_EQ(Load(202), "https://www.tarvex.example/support");
}

// Holds a pointer, not a copy. In the expected tables it points to literals, in the result of
// ContextMenu to storage that lives until the next call.
struct MenuItem {
  UINT id;  // 0 for a separator
  const char* text;
};

// Reads a menu resource back as a flat list, in order. The texts it returns are valid until the
// next call, so the list of one menu must be used up before another is read.
std::vector<MenuItem> ContextMenu(UINT id) {
  HMENU menu = LoadMenu(nullptr, MAKEINTRESOURCE(id));
  EXPECT_NE(menu, nullptr) << id;
  std::vector<MenuItem> items;
  if (menu == nullptr) return items;
  // The items of a context menu hang under a single top-level entry, the popup at position 0; the
  // outer menu only carries it.
  HMENU popup = GetSubMenu(menu, 0);
  static std::vector<std::string> texts;
  texts.clear();
  // A short string keeps its characters inside the string object, so if the vector grew and moved
  // its elements, the pointers already handed out would dangle. Room for 16 covers the five items
  // of the larger menu; a menu of more than 16 needs a larger number here.
  texts.reserve(16);
  for (int i = 0; i < GetMenuItemCount(popup); ++i) {
    char text[64] = {};
    GetMenuString(popup, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    texts.push_back(text);
    // Read by position, as a separator has no id of its own to ask by. It is entered with id 0,
    // which is how the expected tables write it.
    bool separator = (GetMenuState(popup, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) != 0;
    items.push_back({separator ? 0 : GetMenuItemID(popup, i), texts.back().c_str()});
  }
  // Destroying the menu takes its popup with it. The texts were copied out before, so the list
  // stays usable.
  DestroyMenu(menu);
  return items;
}

TEST_F(UtilityResourcesTest, TrayMenusHoldTheirItemsInOrder) {
  // The two menus differ in the Lock item alone, so 133 has five entries with its separator and
  // 134 has four.
  const std::pair<UINT, std::vector<MenuItem>> kMenus[] = {
      {133, {{32777, "&Open"}, {32772, "&Lock"}, {0, ""}, {32778, "&Help"}, {32774, "E&xit"}}},
      {134, {{32777, "&Open"}, {0, ""}, {32778, "&Help"}, {32774, "E&xit"}}},
  };
  for (const auto& [id, expected] : kMenus) {
    auto items = ContextMenu(id);
    // Must stop the test on a mismatch, since the loop below indexes the expected list by the
    // length of the loaded one.
    ASSERT_EQ(items.size(), expected.size()) << "menu " << id;
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].id, expected[i].id) << "menu " << id << " item " << i;
      // Separators are compared by id and not by text.
      if (expected[i].id != 0) {
        EXPECT_STREQ(items[i].text, expected[i].text) << "menu " << id << " item " << i;
      }
    }
  }
}

struct DialogCase {
  UINT id;
  const char* caption;
  std::vector<WORD> controls;  // the ids the program reaches
};

// One table for both dialog tests, so a dialog added here is checked for its controls and also
// drawn and measured in each language. It is built at the first call and then kept, which makes
// the returned reference good for the whole run.
const std::vector<DialogCase>& Dialogs() {
  static const std::vector<DialogCase> dialogs = {
      {108, "Monitor", {1005, 1014, 1015, 1021, 1022, 1009, 1011, 1039, 1076, 1050, 1085, 1007}},
      {110, "Test", {1058, 1055, 1057, 1043, 1060, 1065, 1066, 1067}},
      {107, "Configuration", {1029, 1030, 1031, 1039, 1032, 1034, 1074, 1075, 1076}},
      {111, "Upgrade", {1000, 1002, 1004, 1005, 1081}},
      {112, "About", {1072, 1038, 1001, 1002, 1003, 1004, 1008, 1009, 1010}},
      {113, "Monitor+", {1020, 1018, 1031, 1027, 1025, 1024, 1023, 1032, 1026, 1028, 1029, 1030, 1011}},
      {131, "Power+", {1049, 1050}},
      {114, "Test+", {1008, 1010, 1009, 1068, 1069, 1072, 1073, 1075, 1076, 1078, 1079, 1081, 1082, 1042, 1044,
                      1045, 1046, 1050, 1051}},
      {109, "Configuration+", {1013, 1014, 1015, 1006, 1047, 1007, 1048, 1038, 1008, 1009, 1040, 1044, 1045}},
      {129, "Password", {1003, 1007, 1002, 1008, 1000, 1009, 1001, 1010, IDOK, IDCANCEL}},
      {130, "Authenticate", {1004, IDOK, IDCANCEL}},
  };
  return dialogs;
}

TEST_F(UtilityResourcesTest, DialogsHaveTheirCaptionsAndControls) {
  // The expected ids are a lower bound: a template may hold further controls, but it must not lack
  // one of these.
  for (const DialogCase& c : Dialogs()) {
    const ui::DialogTemplate* dialog = ui::FindDialogTemplate(c.id);
    ASSERT_NE(dialog, nullptr) << c.id;
    EXPECT_EQ(dialog->caption, c.caption) << c.id;
    std::set<WORD> ids;
    for (const auto& item : dialog->items) {
      // 0xFFFF is the id given to controls that are never looked up, such as plain labels, so it
      // may occur many times. Other ids must be unique, because GetDlgItem finds just one control
      // for an id.
      if (item.id != 0xFFFF) {
        EXPECT_TRUE(ids.insert(item.id).second) << "dialog " << c.id << " repeats " << item.id;
      }
    }
    for (WORD id : c.controls) EXPECT_TRUE(ids.contains(id)) << "dialog " << c.id << " lacks control " << id;
  }
  // The template holds the raw "%d". The number is filled in when the dialog runs, which is why
  // the password dialog's own test reads "at least 4 characters" from the same control, 1010.
  const char* kPassword =
      "Your password is case-sensitive and must be at least %d characters in length. It can consist of letters, "
      "numbers, punctuation, or a combination of each.";
  const ui::DialogTemplate* password = ui::FindDialogTemplate(129);
  ASSERT_NE(password, nullptr);
  for (const auto& [id, text] : std::vector<std::pair<WORD, std::string>>{
           {1003, "&Enable password protection"}, {1007, "&Old password:"}, {1008, "&New password:"},
           {1009, "&Confirm password:"}, {1010, kPassword}}) {
    bool found = false;
    // Id and text must match on the same item; a right text on the wrong control does not count.
    for (const auto& item : password->items) found = found || (item.id == id && item.text == text);
    EXPECT_TRUE(found) << "control " << id;
  }
}

// The text a control shows: the "&" that marks a mnemonic is not drawn.
std::string Shown(const std::string& text) {
  // "&Open" gives "Open". In "&&" the first sign is skipped and the second kept, so one "&" is
  // shown, and a lone "&" at the very end stays as it is.
  std::string shown;
  for (const char* p = text.c_str(); *p != '\0'; ++p) {
    if (*p == '&' && p[1] != '\0') ++p;
    shown += *p;
  }
  return shown;
}

// Whether a control's text fits it as the control draws it.
::testing::AssertionResult Fits(HWND control, const std::string& text) {
  // TextOverflow gives an empty string when the text fits and a description when it does not,
  // which is passed on as the failure message. The text is a parameter of its own, so a string can
  // be tried in a control that does not show it yet.
  std::string overflow = ui::TextOverflow(control, text);
  if (overflow.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << overflow;
}

// Places in a picture where the face drew its empty box (a character it has no glyph for), in
// the text's black on the face or on white: the box's pixels exactly as the face draws it
// alone.
int HollowBoxes(const gdi::Surface& picture) {
  int found = 0;
  // Pixels are compared exactly, so the sample has to be drawn on the same ground as the text it
  // is looked for in. Each background gets its own sample and its own search through the picture.
  for (COLORREF background : {GetSysColor(COLOR_BTNFACE), RGB(255, 255, 255)}) {
    auto alone = gdi::Surface::Create(16, 16);
    // The bitmap draws into the surface itself, so the pixels can still be read from the surface
    // after the bitmap is deleted below.
    HBITMAP bitmap = gdi::CreateBitmapFromSurface(alone);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    RECT all{0, 0, 16, 16};
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    SetBkMode(dc, TRANSPARENT);
    // The character 1 has no glyph in the face, so this draws the empty box and nothing else. It
    // sits a little in from the corner to keep its edges within the 16 by 16 area.
    TextOut(dc, 2, 1, "\x01", 1);
    // The old bitmap goes back first, as a bitmap must not be deleted while it is selected into a
    // device context.
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(bitmap);
    // Starts inside out, so that the first inked pixel sets all four sides. Right and bottom lie
    // one past the ink: ink in columns 3 to 8 gives left 3, right 9 and a width of 6.
    RECT box{16, 16, 0, 0};
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        if (alone->GetPixel(x, y) != background) box = RECT{std::min<LONG>(box.left, x), std::min<LONG>(box.top, y),
                                                           std::max<LONG>(box.right, x + 1), std::max<LONG>(box.bottom, y + 1)};
    // With no ink at all the rectangle is still inside out (right 0, left 16), and there is
    // nothing to search for.
    if (box.right <= box.left) continue;
    int width = box.right - box.left, height = box.bottom - box.top;
    // The bound is inclusive, so a box that touches the right or bottom edge is found too. A
    // picture smaller than the box gives no round of the loop.
    for (int y = 0; y + height <= picture.height(); ++y) {
      for (int x = 0; x + width <= picture.width(); ++x) {
        bool same = true;
        // Both loops stop at the first pixel that differs, which keeps a search from each position
        // of a whole dialog affordable.
        for (int dy = 0; same && dy < height; ++dy)
          for (int dx = 0; same && dx < width; ++dx)
            same = picture.GetPixel(x + dx, y + dy) == alone->GetPixel(box.left + dx, box.top + dy);
        found += same;
      }
    }
  }
  return found;
}

// The strings the pages put into a control of a template, with that control: each must fit.
struct StringPlace {
  // Strings a page sets while it runs are not in the template, so the check of the template's own
  // texts cannot see them. A new one has to be entered here to be measured.
  std::vector<UINT> strings;
  UINT dialog;
  int control;
};
// Each row is the strings, the dialog and the control. The third row tries its whole list in one
// control, 1075 of dialog 107, and the last puts "Close" on the Cancel button of dialog 129.
const StringPlace kStringPlaces[] = {
    {{105, 107, 114, 115}, 110, 1055},
    {{126, 127, 128, 129, 130}, 108, 1005},
    {{108, 109, 110, 111, 112, 113, 116, 117, 118, 119, 120, 121, 122, 123, 124, 150, 151, 152, 153, 160, 161, 162,
      163, 164, 165, 166, 167, 168, 169},
     107, 1075},
    {{131, 132, 133}, 111, 1005},
    {{2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010, 2011, 2012, 2013, 2014, 2015, 2016, 2017, 2018}, 108, 1039},
    {{103}, 129, IDCANCEL},
};

// Each dialog of each language drawn as a window: every text fits its control (the
// template's own and the strings the pages show there), no character is drawn as the hollow
// box, and the picture is kept in the build folder for people to look at.
TEST_F(UtilityResourcesTest, DialogTextsFitTheirControlsInEveryLanguage) {
  auto create = [](UINT id) {
    // A copy, since the style is changed and the registered template must stay as it is for later
    // calls. The id has to exist, as the pointer is used unchecked; the ids passed here are from
    // the dialog table or in it.
    ui::DialogTemplate dialog = *ui::FindDialogTemplate(id);
    // Templates meant as pages are children and need a parent. Here each stands alone, so it is
    // turned into a visible popup with a caption, and enabled so that its texts are drawn in their
    // normal colour.
    dialog.style = (dialog.style & ~(WS_CHILD | WS_DISABLED)) | WS_POPUP | WS_CAPTION | WS_VISIBLE;
    // The dialog procedure answers FALSE to everything, so no program code fills the controls and
    // the window shows the template alone.
    return CreateDialogIndirectParam(nullptr, &dialog, nullptr, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
  };
  {
    // The box finder finds a box: a character without a glyph, drawn on a button.
    HWND window = create(130);
    // A check of the finder itself: the box stands between two ordinary letters and must be
    // counted exactly once. Without it, the zero counts expected further down would also pass with
    // a finder that finds nothing.
    SetDlgItemText(window, IDOK, "O\x01K");
    auto picture = ui::RenderWindow(window);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(HollowBoxes(*picture), 1);
    DestroyWindow(window);
  }
  for (const resources::Language& language : resources::kLanguages) {
    // Comes before the windows are made and the strings loaded, because both take the language
    // current at that time.
    resources::SetUiLanguage(language.id);
    char tag[8];
    // Four hex digits for the file names, padded with zeros: an id of 0x409 becomes "0409".
    std::snprintf(tag, sizeof tag, "%04x", language.id);
    for (const DialogCase& c : Dialogs()) {
      std::string where = std::string(language.name) + " dialog " + std::to_string(c.id);
      HWND window = create(c.id);
      ASSERT_NE(window, nullptr) << where;
      for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        char text[512] = {};
        GetWindowText(child, text, sizeof text);
        char kind[32] = {};
        GetClassName(child, kind, sizeof kind);
        // Only labels and buttons are measured, as edits, lists and the like do not draw a text of
        // the template in the same way. A control whose text shows nothing is passed over.
        if (Shown(text).empty() || (!ui::internal::SameText(kind, "Static") && !ui::internal::SameText(kind, "Button"))) continue;
        EXPECT_TRUE(Fits(child, text)) << where << " control " << GetDlgCtrlID(child);
      }
      auto picture = ui::RenderWindow(window);
      ASSERT_NE(picture, nullptr) << where;
      // A text may fit and still be unreadable, when the face lacks a letter of the language; this
      // catches that.
      EXPECT_EQ(HollowBoxes(*picture), 0) << where;
      // English pictures have the plain name, such as "dialog_108"; in other languages the tag
      // follows, so they do not overwrite one another.
      std::string name = "dialog_" + std::to_string(c.id) + (language.id == resources::kEnglish ? "" : "_" + std::string(tag));
      EXPECT_TRUE(picture->WritePng(std::filesystem::path(VELARION_ARTIFACT_DIR) / (name + ".png")));
      DestroyWindow(window);
    }
    // The strings are measured against the control without being put into it, so one window serves
    // a whole row.
    for (const StringPlace& place : kStringPlaces) {
      HWND window = create(place.dialog);
      HWND control = GetDlgItem(window, place.control);
      ASSERT_NE(control, nullptr) << place.dialog << " " << place.control;
      for (UINT id : place.strings) {
        EXPECT_TRUE(Fits(control, Load(id))) << language.name << " string " << id << " in control " << place.control;
      }
      DestroyWindow(window);
    }
    {
      // The Test page's explanations, each the pair of strings it shows in 1060, whole
      // without scrolling.
      HWND window = create(110);
      HWND control = GetDlgItem(window, 1060);
      ASSERT_NE(control, nullptr);
      // Each number is the first of a pair, so 1104 stands for 1104 and 1105 joined. The pair is
      // measured as one text, since two halves that fit alone may be too long together.
      for (UINT first : {1100u, 1102u, 1104u, 1106u, 1108u, 1110u, 1112u, 1114u}) {
        EXPECT_TRUE(Fits(control, Load(first) + Load(first + 1))) << language.name << " explanation " << first;
      }
      DestroyWindow(window);
    }
    for (UINT id : {133u, 134u}) {
      // The menu is never popped up. Its items are copied into the record of a shown menu, which
      // SaveMenuPng can draw.
      ui::ShownMenu shown{nullptr, POINT{0, 0}, {}};
      HMENU menu = LoadMenu(nullptr, MAKEINTRESOURCE(id));
      HMENU popup = GetSubMenu(menu, 0);
      for (int i = 0; i < GetMenuItemCount(popup); ++i) {
        char text[64] = {};
        GetMenuString(popup, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        UINT state = GetMenuState(popup, static_cast<UINT>(i), MF_BYPOSITION);
        // The first item is marked as the default, so the picture shows Open the way a default
        // item is drawn.
        shown.items.push_back({GetMenuItemID(popup, i), text, state | (i == 0 ? MF_DEFAULT : 0u)});
      }
      DestroyMenu(menu);
      auto png = std::filesystem::path(VELARION_ARTIFACT_DIR) / ("menu_" + std::to_string(id) + "_" + tag + ".png");
      ASSERT_TRUE(ui::SaveMenuPng(shown, png));
      // SaveMenuPng gives no surface back, so the file just written is read again to look for
      // boxes in it.
      auto picture = gdi::Surface::ReadPng(png);
      ASSERT_NE(picture, nullptr);
      EXPECT_EQ(HollowBoxes(*picture), 0) << language.name << " menu " << id;
    }
  }
  resources::SetUiLanguage(resources::kEnglish);
}

TEST_F(UtilityResourcesTest, IconsComeInBothSizes) {
  for (WORD id : {2, 104, 135, 136, 137, 138}) {
    auto small = resources::IconSurface(nullptr, id, 16);
    // Doubling turns each pixel of the small icon into a block of two by two. Columns and rows 18
    // and 19 of the large one both come from 9, which is why (19, 19) is compared with (9, 9)
    // below.
    auto large = resources::IconSurface(nullptr, id, 32);
    ASSERT_TRUE(small && large) << id;
    EXPECT_EQ(small->width(), 16) << id;
    EXPECT_EQ(large->width(), 32) << id;
    // The large picture is the small one at twice the size.
    EXPECT_EQ(large->GetPixel(19, 19), small->GetPixel(9, 9)) << id;
  }
  // The pictures differ where the state shows: the lamps.
  auto lamp = [](WORD id, int x) { return resources::IconSurface(nullptr, id, 16)->GetPixel(x, 9); };
  // Both lamps lie on row 9, one at column 9 and one at column 3. Icon 137 must differ from icon 2
  // at the first and 136 at the second; otherwise the states could not be told apart.
  EXPECT_NE(lamp(137, 9), lamp(2, 9));
  EXPECT_NE(lamp(136, 3), lamp(2, 3));
  EXPECT_EQ(resources::IconSurface(nullptr, 999, 16), nullptr);
  // The six large pictures side by side, kept for people to look at.
  const WORD ids[] = {2, 104, 135, 136, 137, 138};
  // Each icon takes 32 columns and a gap of 2, so icon i starts at 34 * i and the last ends at
  // column 202 of 204.
  auto strip = gdi::Surface::Create(6 * 34, 32);
  for (int i = 0; i < 6; ++i) {
    auto picture = resources::IconSurface(nullptr, ids[i], 32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) strip->SetPixel(i * 34 + x, y, picture->GetPixel(x, y));
  }
  EXPECT_TRUE(strip->WritePng(std::filesystem::path(VELARION_ARTIFACT_DIR) / "icons.png"));
}

}  // namespace

namespace {

// The Test page's pictures show each connection's state on its line; the logo fills its control.
TEST_F(UtilityResourcesTest, PicturesShowTheStateOfEachConnection) {
  // kSkipped stands only in the expected table: it is drawn in the grey of kIdle and told apart by
  // its dashes, so the colour lookup never returns it. Any colour outside the four known ones
  // becomes kOther and matches no row.
  enum Seen { kIdle, kTesting, kPassed, kFailed, kSkipped, kOther };
  auto seen = [](COLORREF c) {
    return c == RGB(128, 128, 128)  ? kIdle
           : c == RGB(240, 190, 0)  ? kTesting
           : c == RGB(0, 160, 0)    ? kPassed
           : c == RGB(210, 0, 0)    ? kFailed
                                    : kOther;
  };
  // Each row is a bitmap and the state of its three connections from left to right. They follow
  // the test's progress: a connection is tested once those before it have passed, and those after
  // a failure stay idle.
  const std::pair<WORD, std::vector<Seen>> kPictures[] = {
      {142, {kIdle, kIdle, kIdle}},       {156, {kTesting, kIdle, kIdle}},    {149, {kFailed, kIdle, kIdle}},
      {145, {kPassed, kTesting, kIdle}},  {150, {kPassed, kFailed, kIdle}},   {146, {kPassed, kPassed, kTesting}},
      {151, {kPassed, kPassed, kFailed}}, {152, {kPassed, kPassed, kPassed}}, {160, {kPassed, kPassed, kSkipped}},
  };
  // A point on each line clear of the marks drawn over its middle.
  const int kOnLine[] = {70, 182, 268};
  // The 9 is the number of rows in the table above and has to grow with it, or the last pictures
  // would fall outside the strip. Two rows of pixels separate the pictures.
  auto strip = gdi::Surface::Create(utility::kTestPictureWidth, 9 * (utility::kTestPictureHeight + 2));
  int row = 0;
  for (const auto& [id, expected] : kPictures) {
    HBITMAP bitmap = LoadBitmap(nullptr, MAKEINTRESOURCE(id));
    ASSERT_NE(bitmap, nullptr) << id;
    auto picture = gdi::SurfaceOfBitmap(bitmap);
    // The size is asserted before any pixel is read, as the fixed columns and the copy into the
    // strip rely on it.
    ASSERT_EQ(picture->width(), utility::kTestPictureWidth) << id;
    ASSERT_EQ(picture->height(), utility::kTestPictureHeight) << id;
    for (int link = 0; link < 3; ++link) {
      int x = kOnLine[link];
      // One pixel cannot tell a dashed line from a solid one, so two are read. For the third
      // connection, at 268, column 264 must be grey and column 269 white.
      if (expected[static_cast<std::size_t>(link)] == kSkipped) {
        // Dashed: grey, then a gap that shows the paper.
        EXPECT_EQ(seen(picture->GetPixel(x - 4, utility::kTestPictureLineY)), kIdle) << id << " link " << link;
        EXPECT_EQ(picture->GetPixel(x + 1, utility::kTestPictureLineY), RGB(255, 255, 255)) << id << " link " << link;
      } else {
        EXPECT_EQ(seen(picture->GetPixel(x, utility::kTestPictureLineY)), expected[static_cast<std::size_t>(link)]) << id << " link " << link;
      }
    }
    // Picture number row starts at row * (height + 2) in the strip.
    for (int y = 0; y < picture->height(); ++y)
      for (int x = 0; x < picture->width(); ++x) strip->SetPixel(x, row * (utility::kTestPictureHeight + 2) + y, picture->GetPixel(x, y));
    ++row;
    DeleteObject(bitmap);
  }
  EXPECT_TRUE(strip->WritePng(std::filesystem::path(VELARION_ARTIFACT_DIR) / "test_pictures.png"));

  HBITMAP logo = LoadBitmap(nullptr, MAKEINTRESOURCE(utility::kLogoBitmap));
  ASSERT_NE(logo, nullptr);
  auto picture = gdi::SurfaceOfBitmap(logo);
  EXPECT_EQ(picture->width(), utility::kLogoWidth);
  EXPECT_EQ(picture->height(), utility::kLogoHeight);
  // One point near the top and one near the bottom must differ, so a logo filled with a single
  // colour fails.
  EXPECT_NE(picture->GetPixel(2, 2), picture->GetPixel(2, 46));
  DeleteObject(logo);
}

// The program's own file carries the version resource the About page reads.
TEST_F(UtilityResourcesTest, VersionResourceIsAttachedToTheProgram) {
  const char* kPath = utility::kUtilityProgramPath;
  // Has to come first, since the version calls below look the resource up by this path.
  utility::AttachUtilityVersion(kPath);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSize(kPath, &handle);
  // A size of 0 means that the file has no version resource. The test ends there, as there would
  // be no block to query.
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfo(kPath, 0, size, block.data()));
  auto value = [&](const char* name) {
    void* text = nullptr;
    UINT length = 0;
    // The middle part names the string table by language and code page, four hex digits each. The
    // names must be looked up under the pair the resource was built with, or none of them is
    // found.
    std::string path = std::string("\\StringFileInfo\\040904b0\\") + name;
    // The pointer VerQueryValue gives leads into the block, so the text is copied out. A missing
    // name becomes "(none)", which fails the comparisons with a readable message.
    return VerQueryValue(block.data(), path.c_str(), &text, &length) ? std::string(static_cast<const char*>(text)) : std::string("(none)");
  };
  EXPECT_EQ(value("ProductName"), "Tarvex Velarion ADSL Modem");
  EXPECT_EQ(value("ProductVersion"), "1.13");
  EXPECT_NE(value("CompanyName").find("Tarvex"), std::string::npos);
  EXPECT_NE(value("LegalCopyright").find("Tarvex"), std::string::npos);
  win32::ResetModules();
}

}  // namespace
