/*
 * Plays a person at the password dialogs and checks the outcome in three places: the dialog's
 * return value, the message boxes shown and the registry value left behind. A modal dialog blocks
 * its caller, so each test first queues its steps with Schedule and then calls DoModal or
 * Authenticate, inside which the steps run. The registry value "Password" is the state the helpers
 * and the dialogs share: Store and Forget prepare it, Stored reads it back. Message boxes pile up
 * until they are reset, so a test resets them before a part whose messages it compares.
 */
#include "utility/ui/password_dlg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/registry.h"
#include "platform/core/registry_api.h"
#include "platform/gdi/surface.h"
#include "platform/resources/resources.h"
#include "platform/user/controls.h"
#include "platform/user/find_window.h"
#include "platform/user/robot.h"
#include "platform/win32/crypt.h"
#include "platform/win32/data_exchange.h"
#include "tests/platform/user/ui_test.h"
#include "tests/utility/core/scripted_modem.h"
#include "utility/ui/resources/utility_resources.h"
#include "utility/ui/the_app.h"
#include "utility/ui/the_sheet.h"

namespace {

using namespace velarion;
using velarion::testing::ScriptedModem;
namespace robot = velarion::ui::robot;

// The same key in two spellings: relative to HKEY_LOCAL_MACHINE for the registry calls, and with
// the root's name for SetRefusedRights. They have to change together, or rights would be refused
// on a key the dialog does not use.
constexpr const char* kKey = "Software\\Tarvex\\Velarion ADSL Utility";
constexpr const char* kKeyPath = "HKEY_LOCAL_MACHINE\\Software\\Tarvex\\Velarion ADSL Utility";
// What the dialog is expected to store for the password "abcd"; the comparison is exact, so the
// capital hex digits count.
constexpr const char* kAbcd = "E2FC714C4727EE9395F324CD2E7F331F";
// What the dialog leaves when protection is taken off. The value stays in the registry but counts
// as no password, so Authenticate passes without a prompt.
constexpr const char* kEmpty = "D41D8CD98F00B204E9800998ECF8427E";

// What a person does in an open dialog: a step per moment, each on the dialog's window.
using Step = std::function<void(HWND)>;

Step Fill(std::vector<std::pair<int, std::string>> texts, int button = IDOK) {
  // Captures copies, because the step runs from a timer after Fill's arguments are gone. The texts
  // go in first and the click comes last, since the click makes the dialog judge them.
  return [texts, button](HWND dialog) {
    for (const auto& [id, text] : texts) SetDlgItemText(dialog, id, text.c_str());
    robot::Click(dialog, button);
  };
}

// Runs the steps, one every 50 ms, on the top-level window with that caption while it is open.
void Schedule(const std::string& caption, std::vector<Step> steps) {
  // The delays are 50, 100, 150 ms and so on, all started now. A step does not wait for the one
  // before it, and the steps must be queued before the dialog opens.
  UINT delay = 50;
  for (Step& step : steps) {
    robot::After(delay, [caption, step] {
      // The window is looked up when the step fires, not when it is queued, as the dialog does not
      // exist yet at that time. With no such window the step is dropped silently, so a test that
      // depends on a step has to check something the step set.
      if (HWND dialog = FindWindow(nullptr, caption.c_str())) step(dialog);
    });
    delay += 50;
  }
}

class PasswordDlgTest : public velarion::testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    resources::ResetResources();
    utility::AddUtilityResources(resources::ModuleResources(nullptr));
    ui::ResetMessageBoxes();
    // The installation makes the utility's key; the password value is not there at first.
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Brings the store back to that of a new installation. The key must exist, but the value may be
  // missing, so the result of the delete is not checked.
  static void Forget() {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValue(key, "Password");
    RegCloseKey(key);
  }
  void TearDown() override {
    // A test may end with a crypt call still set to fail, as the registry test below does, or
    // leave early at a failed assertion. Clearing it here keeps the failure out of the next test.
    win32::FailCryptCall(std::nullopt);
    UiTest::TearDown();
    resources::ResetResources();
  }

  // Writes the bytes under whatever type is given, so a value of the wrong type can be planted
  // too. Store(REG_DWORD, "abc") writes three letters and the closing null, the four bytes a DWORD
  // takes.
  static void Store(DWORD type, const std::string& data) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, "Password", 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>(data.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // The stored text, or nullopt when there is no such string value.
  static std::optional<std::string> Stored() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    // A stored digest is 32 characters and a null, well inside the buffer. A value too long for it
    // makes the query fail and reads as nullopt.
    char data[128] = {};
    DWORD size = sizeof data, type = 0;
    LONG result = RegQueryValueEx(key, "Password", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    return std::string(data);
  }
  // The boxes in the order shown, each known by its help id, which carries the message's string
  // id. Comparing the whole list also catches a box too many.
  static std::vector<UINT> MessageIds() {
    std::vector<UINT> ids;
    for (const auto& box : ui::ShownMessageBoxes()) ids.push_back(box.help_id);
    return ids;
  }
  // Authenticate with the entry (nullopt cancels the prompt); whether the prompt showed.
  static bool Unlock(std::optional<std::string> entry, bool& prompted) {
    prompted = false;
    // Queued before Authenticate, which does not return while its prompt is open. If no prompt
    // comes, the step finds no window and prompted stays false.
    Schedule("Authenticate", {[&prompted, entry](HWND dialog) {
      prompted = true;
      if (entry) {
        // Fill only builds a step; the second pair of brackets runs it at once on this dialog,
        // typing the entry and pressing OK.
        Fill({{1004, *entry}})(dialog);
      } else {
        robot::Click(dialog, IDCANCEL);
      }
    }});
    // 403 is the message Authenticate shows for a wrong entry.
    bool result = PasswordDlg::ForUtility(nullptr).Authenticate(403);
    robot::Settle();
    return result;
  }
};

TEST_F(PasswordDlgTest, FreshInstallationOpensUnprotectedAndAsksNothing) {
  PasswordDlg dialog = PasswordDlg::ForUtility(nullptr);
  EXPECT_FALSE(dialog.IsProtected());
  // Each variable starts at a value the checks below reject, 99 being no check state, so the test
  // fails if the steps never ran.
  bool old_enabled = true, new_enabled = true, new_enabled_after_check = false;
  UINT box = 99;
  std::string rules;
  Schedule("Password", {[&](HWND window) {
                          // The label 1007 is tested with its edit 1002, as the two are enabled
                          // and disabled together.
                          old_enabled = robot::IsEnabled(window, 1002) || robot::IsEnabled(window, 1007);
                          new_enabled = robot::IsEnabled(window, 1000);
                          box = robot::CheckState(window, 1003);
                          rules = robot::Text(window, 1010);
                          robot::Click(window, 1003);
                        },
                        [&](HWND window) {
                          // The idle update has followed the box.
                          new_enabled_after_check = robot::IsEnabled(window, 1000) && robot::IsEnabled(window, 1001) &&
                                                    robot::IsEnabled(window, 1008) && robot::IsEnabled(window, 1009);
                          robot::Click(window, IDCANCEL);
                        }});
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_FALSE(old_enabled);
  EXPECT_FALSE(new_enabled);
  EXPECT_EQ(box, BST_UNCHECKED);
  EXPECT_NE(rules.find("at least 4 characters in length"), std::string::npos) << rules;
  EXPECT_TRUE(new_enabled_after_check);
  EXPECT_EQ(Stored(), std::nullopt) << "cancel writes nothing";
  bool prompted = true;
  EXPECT_TRUE(Unlock("abcd", prompted));
  EXPECT_FALSE(prompted);
}

// The dialog's rules over a store that already holds "abcd" (or nothing), one row per case.
TEST_F(PasswordDlgTest, SettingChangingAndRemovingThePassword) {
  // One row: whether "abcd" is stored beforehand, what is done, and then the expected return
  // value, messages and stored text. A nullopt means that no string value may exist afterwards.
  struct Case {
    const char* name;
    bool start_with_abcd;
    std::vector<Step> steps;
    INT_PTR result;
    std::vector<UINT> messages;
    std::optional<std::string> stored;
  };
  // Ends the rows whose entry is refused. The dialog stays open after its message, so DoModal
  // would not return without this step.
  auto cancel = [](HWND window) { robot::Click(window, IDCANCEL); };
  // A click toggles the box. With a password stored the box starts checked, so this click turns
  // protection off, while the same click in the unprotected rows turns it on.
  auto box_off = [](HWND window) { robot::Click(window, 1003); };
  // Two rows show that case counts. "ABCD" given as the old password for "abcd" brings 402 and
  // leaves the store alone, and "ABCD" as a new password is stored with a digest other than that
  // of "abcd".
  const Case cases[] = {
      {"new of four", false, {[](HWND w) { robot::Click(w, 1003); }, Fill({{1000, "abcd"}, {1001, "abcd"}})}, IDOK, {},
       std::string(kAbcd)},
      {"three characters", false, {[](HWND w) { robot::Click(w, 1003); }, Fill({{1000, "abc"}, {1001, "abc"}}), cancel},
       IDCANCEL, {400}, std::nullopt},
      {"mismatch", false, {[](HWND w) { robot::Click(w, 1003); }, Fill({{1000, "abcd"}, {1001, "abce"}}), cancel},
       IDCANCEL, {401}, std::nullopt},
      {"wrong old", true, {Fill({{1002, "ABCD"}, {1000, "efgh"}, {1001, "efgh"}}), cancel}, IDCANCEL, {402},
       std::string(kAbcd)},
      {"changed", true, {Fill({{1002, "abcd"}, {1000, "ABCD"}, {1001, "ABCD"}})}, IDOK, {},
       std::string("CB08CA4A7BB5F9683C19133A84872CA7")},
      {"protection off", true, {box_off, Fill({{1002, "abcd"}})}, IDOK, {}, std::string(kEmpty)},
  };
  // The rows share one fixture, so each clears the boxes and the value left by the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::ResetMessageBoxes();
    Forget();
    if (c.start_with_abcd) Store(REG_SZ, kAbcd);
    PasswordDlg dialog = PasswordDlg::ForUtility(nullptr);
    EXPECT_EQ(dialog.IsProtected(), c.start_with_abcd);
    Schedule("Password", c.steps);
    EXPECT_EQ(dialog.DoModal(), c.result);
    robot::Settle();
    EXPECT_EQ(MessageIds(), c.messages);
    EXPECT_EQ(Stored(), c.stored);
  }
  auto boxes = ui::ShownMessageBoxes();
  ui::ResetMessageBoxes();
  Schedule("Password", {[](HWND w) { robot::Click(w, 1003); }, Fill({{1000, "abc"}, {1001, "abc"}}),
                        [](HWND w) { robot::Click(w, IDCANCEL); }});
  // The last row left a value behind. Without it the box starts unchecked, and the first queued
  // click turns protection on.
  Forget();
  PasswordDlg::ForUtility(nullptr).DoModal();
  ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
  EXPECT_EQ(ui::ShownMessageBoxes()[0].text, "Please enter at least 4 characters.");
  // The mask 0xF0 keeps the icon bits of the box type and drops the button bits below them.
  EXPECT_EQ(ui::ShownMessageBoxes()[0].type & 0xF0, MB_ICONEXCLAMATION);
}

TEST_F(PasswordDlgTest, UnlockingComparesTheDigestCaseSensitively) {
  Store(REG_SZ, kAbcd);
  bool prompted = false;
  EXPECT_FALSE(Unlock("ABCD", prompted));
  EXPECT_TRUE(prompted);
  EXPECT_EQ(MessageIds(), std::vector<UINT>{403});
  ui::ResetMessageBoxes();
  EXPECT_FALSE(Unlock(std::nullopt, prompted));
  EXPECT_TRUE(prompted);
  EXPECT_TRUE(MessageIds().empty()) << "a cancelled prompt says nothing";
  EXPECT_TRUE(Unlock("abcd", prompted));
  // A digest that cannot be made never matches.
  win32::FailCryptCall(win32::CryptCall::HashData);
  EXPECT_FALSE(Unlock("abcd", prompted));
  // The boxes were last reset before the cancelled prompt, so this single 403 also shows that
  // neither the cancel nor the correct entry gave a message.
  EXPECT_EQ(MessageIds(), std::vector<UINT>{403});
  win32::FailCryptCall(std::nullopt);
  // Protection removed: nothing asked.
  Store(REG_SZ, kEmpty);
  EXPECT_TRUE(Unlock("abcd", prompted));
  EXPECT_FALSE(prompted);
}

TEST_F(PasswordDlgTest, AnUnreadableValueIsNoPasswordAndAFailedStoreIsReported) {
  bool prompted = true;
  Store(REG_DWORD, "abc");
  EXPECT_FALSE(PasswordDlg::ForUtility(nullptr).IsProtected());
  EXPECT_TRUE(Unlock("x", prompted));
  EXPECT_FALSE(prompted);
  Store(REG_SZ, kAbcd);
  ASSERT_EQ(machine().registry().SetRefusedRights(kKeyPath, KEY_QUERY_VALUE), ERROR_SUCCESS);
  EXPECT_TRUE(Unlock("x", prompted));
  EXPECT_FALSE(prompted);

  // A read-only key: 405, the dialog stays, the old password still works.
  ASSERT_EQ(machine().registry().SetRefusedRights(kKeyPath, KEY_SET_VALUE), ERROR_SUCCESS);
  ui::ResetMessageBoxes();
  PasswordDlg read_only = PasswordDlg::ForUtility(nullptr);
  // The refusal of KEY_SET_VALUE has replaced the one of KEY_QUERY_VALUE, so the password can be
  // read again and the dialog asks for the old one.
  ASSERT_TRUE(read_only.IsProtected());
  Schedule("Password", {Fill({{1002, "abcd"}, {1000, "efgh"}, {1001, "efgh"}}),
                        [](HWND w) { robot::Click(w, IDCANCEL); }});
  // The result comes from the second step's Cancel: the OK before it did not close the dialog.
  EXPECT_EQ(read_only.DoModal(), IDCANCEL);
  EXPECT_EQ(MessageIds(), std::vector<UINT>{405});
  EXPECT_EQ(ui::ShownMessageBoxes()[0].text, "The password could not be saved.");
  EXPECT_EQ(Stored(), std::string(kAbcd));
  EXPECT_TRUE(Unlock("abcd", prompted));
  EXPECT_TRUE(prompted);

  // A digest that cannot be made stores nothing.
  ASSERT_EQ(machine().registry().SetRefusedRights(kKeyPath, 0), ERROR_SUCCESS);
  // Opens the key with full access, so the refused rights have to be lifted first.
  Forget();
  ui::ResetMessageBoxes();
  PasswordDlg fresh = PasswordDlg::ForUtility(nullptr);
  // The crypt failure is switched on inside the open dialog, so it strikes the digest made when OK
  // is pressed and nothing earlier.
  Schedule("Password", {[](HWND w) {
                          robot::Click(w, 1003);
                          win32::FailCryptCall(win32::CryptCall::GetHashValue);
                        },
                        Fill({{1000, "abcd"}, {1001, "abcd"}}), [](HWND w) { robot::Click(w, IDCANCEL); }});
  EXPECT_EQ(fresh.DoModal(), IDCANCEL);
  EXPECT_EQ(MessageIds(), std::vector<UINT>{405});
  EXPECT_EQ(Stored(), std::nullopt);
}

}  // namespace

namespace {

// The two dialogs as pictures, with passwords typed: the edits show one mask character per
// character, so two entries of one length draw the same pixels and longer ones draw more.
TEST_F(PasswordDlgTest, DialogsDrawOnlyMaskCharacters) {
  Store(REG_SZ, kAbcd);
  const std::filesystem::path dir(VELARION_ARTIFACT_DIR);
  // The edit's pixels, read from a picture of the whole dialog.
  auto edit_pixels = [&dir](HWND dialog, int id) {
    // Stays empty when the picture cannot be written or read back; the test checks for that, as
    // two empty results would compare equal.
    std::vector<COLORREF> pixels;
    if (!ui::SaveWindowPng(dialog, dir / "edit_probe.png")) return pixels;
    auto picture = gdi::Surface::ReadPng(dir / "edit_probe.png");
    if (!picture) return pixels;
    RECT whole{}, area{};
    // Both rectangles are in screen coordinates, while the picture starts at the dialog's corner.
    // With the dialog at 100 and the edit at 120, the edit's first column is 20 in the picture.
    GetWindowRect(dialog, &whole);
    GetWindowRect(GetDlgItem(dialog, id), &area);
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) pixels.push_back(picture->GetPixel(x - whole.left, y - whole.top));
    }
    return pixels;
  };
  std::vector<COLORREF> abcd, wxyz, longer;
  bool saved = false;
  Schedule("Password", {[&](HWND w) {
                          // Two different entries of four characters and one of eight, all in the
                          // same dialog. The equality below also needs the edits 1002 and 1000 to
                          // be of one size, as it compares whole areas.
                          SetDlgItemText(w, 1002, "abcd");
                          SetDlgItemText(w, 1000, "wxyz");
                          SetDlgItemText(w, 1001, "wxyzwxyz");
                          robot::Settle();
                          abcd = edit_pixels(w, 1002);
                          wxyz = edit_pixels(w, 1000);
                          longer = edit_pixels(w, 1001);
                          saved = ui::SaveWindowPng(w, dir / "dialog_129_protected.png");
                          robot::Click(w, IDCANCEL);
                        }});
  PasswordDlg::ForUtility(nullptr).DoModal();
  EXPECT_TRUE(saved);
  EXPECT_FALSE(abcd.empty());
  EXPECT_EQ(abcd, wxyz);
  EXPECT_NE(wxyz, longer);

  Forget();
  // Set back so that the success of the picture before cannot stand in for this one.
  saved = false;
  // The box is clicked in a step of its own, so that the edits have been enabled by the time the
  // next step takes the picture.
  Schedule("Password", {[&](HWND w) {
                          robot::Click(w, 1003);
                        },
                        [&](HWND w) {
                          SetDlgItemText(w, 1000, "abcd");
                          SetDlgItemText(w, 1001, "abcd");
                          robot::Settle();
                          saved = ui::SaveWindowPng(w, dir / "dialog_129_unprotected.png");
                          robot::Click(w, IDCANCEL);
                        }});
  PasswordDlg::ForUtility(nullptr).DoModal();
  EXPECT_TRUE(saved);

  Store(REG_SZ, kAbcd);
  saved = false;
  Schedule("Authenticate", {[&](HWND w) {
    SetDlgItemText(w, 1004, "secret");
    robot::Settle();
    saved = ui::SaveWindowPng(w, dir / "dialog_130.png");
    robot::Click(w, IDCANCEL);
  }});
  EXPECT_FALSE(PasswordDlg::ForUtility(nullptr).Authenticate(403));
  EXPECT_TRUE(saved);
}

}  // namespace
