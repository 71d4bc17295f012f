/*
 * Tests the controls and helpers the property pages share: the typed combo box, the browse button,
 * the hyperlink, the link colour, and the shortening of paths. The fixture sets up string
 * resources, and Open then builds one dialog from a template in memory, whose controls the tests
 * subclass. Open has to come before any subclassing. User actions are simulated by clicks, file
 * dialogs answer from a script, and shell calls are recorded with a chosen result instead of being
 * carried out.
 */
#include "utility/ui/page_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/afx/cdialog.h"
#include "platform/core/registry_api.h"
#include "platform/gdi/gdi.h"
#include "platform/resources/resources.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/shell_execute.h"
#include "platform/shell/shell_path.h"
#include "platform/user/dialog.h"
#include "platform/win32/files.h"
#include "tests/platform/user/ui_test.h"

namespace {

using namespace velarion;

// A scoped enum does not convert to an integer by itself, so the typed box has to do the
// conversion. Glite is left out of the list on purpose in the test below, as a value without an
// entry.
enum class Standard { Unknown = 0, T1413 = 1, Gdmt = 2, Glite = 3 };

constexpr UINT kBox = 1013;
constexpr UINT kBuddy = 1000;
constexpr UINT kBrowse = 1002;
constexpr UINT kLink = 1009;

// A page-like dialog with one of each control, kept by a CDialog whose exchange is the test's.
class Page : public CDialog {
 public:
  explicit Page(const ui::DialogTemplate* dialog) : CDialog(dialog, nullptr) {}
  Standard standard = Standard::Unknown;
  std::vector<WORD> commands;
  // UpdateData(FALSE) goes through here to select the entry for standard, and UpdateData(TRUE) to
  // write the selected entry's value back.
  void DoDataExchange(CDataExchange* exchange) override { DDX_CBox(exchange, kBox, standard); }

 protected:
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override {
    // Noted before the base class handles it, so a command is recorded whether or not there is a
    // handler for it.
    commands.push_back(LOWORD(wparam));
    return CDialog::OnCommand(wparam, lparam);
  }
};

// Builds the dialog in memory, with positions and sizes in dialog units. Only the link's text
// varies between tests, because an empty text changes how the link behaves.
ui::DialogTemplate PageTemplate(const char* link_text) {
  ui::DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  dialog.cx = 200;
  dialog.cy = 100;
  dialog.caption = "Page";
  auto item = [](const char* kind, WORD id, const char* text, DWORD style, short x, short y, short cx, short cy) {
    ui::DialogItemTemplate out;
    out.class_name = kind;
    out.id = id;
    out.text = text;
    out.style = WS_VISIBLE | style;
    out.x = x;
    out.y = y;
    out.cx = cx;
    out.cy = cy;
    return out;
  };
  dialog.items = {item("COMBOBOX", kBox, "", CBS_DROPDOWNLIST, 8, 8, 100, 60),
                  item("STATIC", kBuddy, "", SS_LEFT, 8, 30, 100, 10),
                  item("BUTTON", kBrowse, "Browse...", BS_PUSHBUTTON, 120, 28, 50, 14),
                  item("STATIC", kLink, link_text, SS_LEFT, 8, 80, 100, 10)};
  return dialog;
}

class PageBaseTest : public velarion::testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    resources::ResetResources();
    auto& program = resources::ModuleResources(nullptr);
    // Strings 100 to 102 are the extension, filter and title handed to ButtonBrowse by number, 201
    // is the link's address, and %1 in 1000 is where the address is filled in.
    program.SetString(resources::kEnglish, 100, ".rom");
    program.SetString(resources::kEnglish, 101, "ROM Image Files|*.img|All Files|*.*||");
    program.SetString(resources::kEnglish, 102, "Select ROM Image File");
    program.SetString(resources::kEnglish, 201, "http://www.tarvex.example/products/");
    program.SetString(resources::kEnglish, 1000, "Unable to open the Web site %1.");
    SetResourceString(1000, "Unable to open the Web site %1.");
  }
  void TearDown() override {
    // Recording is switched off here so that a test's chosen shell result does not carry over to
    // the next test.
    win32::StopShellRecording();
    UiTest::TearDown();
    resources::ResetResources();
  }

  // The template is a member because the page is given a pointer to it; a local one would be gone
  // when Open returns.
  void Open(const char* link_text = "Products") {
    dialog_ = PageTemplate(link_text);
    page_ = std::make_unique<Page>(&dialog_);
    ASSERT_TRUE(page_->CreateIndirect(&dialog_));
  }

  ui::DialogTemplate dialog_;
  std::unique_ptr<Page> page_;
};

TEST_F(PageBaseTest, TypedBoxSelectsByValueAndKeepsTheOldValueWithoutASelection) {
  Open();
  CBox<CComboBox, Standard> box;
  ASSERT_TRUE(box.SubclassDlgItem(kBox, page_.get()));
  // The entries are added against the order of their values: Gdmt is 2 but gets index 0, and T1413
  // is 1 and gets index 1. A box that mixed up index and value would select the wrong entry for
  // Gdmt.
  box.AddString("G.dmt", Standard::Gdmt);
  box.AddString("ANSI T1.413", Standard::T1413);

  struct Case {
    Standard loaded;
    int selection;
  };
  // Glite comes last, so the box is left without a selection for the save that follows.
  for (Case c : {Case{Standard::T1413, 1}, Case{Standard::Gdmt, 0}, Case{Standard::Glite, CB_ERR}}) {
    page_->standard = c.loaded;
    page_->UpdateData(FALSE);
    EXPECT_EQ(box.GetCurSel(), c.selection) << static_cast<int>(c.loaded);
  }
  // Nothing selected (Glite is not in the list): saving leaves the value as it was.
  page_->UpdateData(TRUE);
  EXPECT_EQ(page_->standard, Standard::Glite);
  box.SetCurSel(1);
  page_->UpdateData(TRUE);
  EXPECT_EQ(page_->standard, Standard::T1413);
}

// Directories are given up before the file name: first the middle of the path becomes "...", then
// more of it, then the drive, and at last the name itself is cut. If not even that fits, the call
// returns FALSE and leaves the path as it was.
TEST_F(PageBaseTest, PathsAreCompactedToTheirWidth) {
  HDC dc = CreateCompatibleDC(nullptr);
  // The widths depend on the font, so the same one has to be selected for measuring and for
  // shortening.
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  struct Case {
    const char* path;
    const char* width_of;  // the width: this text's, in the dialog face
    const char* shown;
    BOOL fits;
  };
  const Case cases[] = {
      {"C:\\fw\\a.img", "C:\\fw\\a.img", "C:\\fw\\a.img", TRUE},
      {"C:\\images\\modem\\firmware\\a.img", "C:\\images\\modem\\...\\a.img", "C:\\images\\modem\\...\\a.img", TRUE},
      {"C:\\images\\modem\\firmware\\a.img", "C:\\...\\a.img", "C:\\...\\a.img", TRUE},
      {"C:\\images\\modem\\firmware\\a.img", "...\\a.img", "...\\a.img", TRUE},
      {"C:\\images\\firmware-image-of-today.img", "firmwar...", "firmwar...", TRUE},
      {"C:\\images\\a.img", ".", "C:\\images\\a.img", FALSE},
  };
  for (const Case& c : cases) {
    char path[MAX_PATH];
    // The path is shortened in place, so each case works on a fresh copy in a buffer of MAX_PATH.
    std::strcpy(path, c.path);
    SIZE width{};
    // The limit is the measured width of a text, usually the expected result itself, so the result
    // fits exactly whatever the font's metrics are.
    GetTextExtentPoint32(dc, c.width_of, static_cast<int>(std::strlen(c.width_of)), &width);
    EXPECT_EQ(PathCompactPath(dc, path, static_cast<UINT>(width.cx)), c.fits) << c.path << " " << c.width_of;
    EXPECT_STREQ(path, c.shown) << c.path << " " << c.width_of;
  }
  DeleteDC(dc);
}

TEST_F(PageBaseTest, BrowseShowsTheShortenedPathStartsOnTheWholeOneAndRunsThePagesHandler) {
  Open();
  ButtonBrowse browse(kBuddy, 100, 101, 102);
  ASSERT_TRUE(browse.SubclassDlgItem(kBrowse, page_.get()));
  const std::string path = "C:\\Program Files\\Tarvex\\Velarion\\firmware\\images\\velarion-113.img";
  // The button keeps the whole path and writes a shortened one to its buddy control. Reading the
  // path back from the control would lose the directories.
  browse.SetPath(path);
  CString shown;
  page_->GetDlgItem(kBuddy)->GetWindowText(shown);
  EXPECT_EQ(std::string(shown), "C:\\...\\velarion-113.img");
  EXPECT_EQ(browse.GetPath(), path);

  // The dialog takes only a file that exists.
  HANDLE image = CreateFile("C:\\b.img", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(image, INVALID_HANDLE_VALUE);
  CloseHandle(image);
  // One answer is used up for each dialog: nullopt cancels the first, and the second picks the
  // file.
  ui::ScriptFileDialogAnswers({std::nullopt, std::string("C:\\b.img")});
  SendMessage(browse.m_hWnd, BM_CLICK, 0, 0);
  EXPECT_EQ(browse.GetPath(), path) << "a cancelled dialog changes nothing";
  EXPECT_TRUE(page_->commands.empty());
  SendMessage(browse.m_hWnd, BM_CLICK, 0, 0);
  EXPECT_EQ(browse.GetPath(), "C:\\b.img");
  // The page sees one command for two clicks. The button handles a click itself and passes it on
  // when a file has been chosen, so a page handler can rely on a new path.
  EXPECT_EQ(page_->commands, std::vector<WORD>{kBrowse});

  auto dialogs = ui::ShownFileDialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  // The dialog opens on the whole path, not on the shortened text in the buddy control.
  // OFN_NOCHANGEDIR below keeps the program's current directory as it is while the user browses.
  EXPECT_EQ(dialogs[0].initial_file, path);
  EXPECT_EQ(dialogs[0].title, "Select ROM Image File");
  EXPECT_EQ(dialogs[0].default_extension, ".rom");
  EXPECT_EQ(dialogs[0].filter, "ROM Image Files|*.img|All Files|*.*||");
  EXPECT_EQ(dialogs[0].flags, OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST);
  EXPECT_EQ(dialogs[0].owner, page_->m_hWnd);
}

// The link colour by what the browser's settings hold.
TEST_F(PageBaseTest, LinkColourComesFromTheBrowserSettingOnlyWhenItIsAColour) {
  struct Case {
    DWORD type;
    const char* value;
    COLORREF colour;
  };
  // The setting must be a string of three numbers. 300 does not fit a colour byte, letters are no
  // numbers, "1,2" is too short, and a REG_DWORD is not a string; these fall back to blue.
  const Case cases[] = {
      {REG_SZ, "255,0,0", RGB(255, 0, 0)}, {REG_SZ, "0,128,64", RGB(0, 128, 64)}, {REG_SZ, "300,0,0", RGB(0, 0, 255)},
      {REG_SZ, "a,b,c", RGB(0, 0, 255)},   {REG_SZ, "1,2", RGB(0, 0, 255)},       {REG_DWORD, "\x01\x02\x03", RGB(0, 0, 255)},
  };
  EXPECT_EQ(utility::LinkColour(), RGB(0, 0, 255)) << "no setting";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Microsoft\\Internet Explorer\\Settings", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  for (const Case& c : cases) {
    // A string is stored with its terminator. The REG_DWORD case takes 4 bytes: the three in the
    // literal and its closing zero.
    DWORD size = c.type == REG_SZ ? static_cast<DWORD>(std::strlen(c.value) + 1) : 4;
    ASSERT_EQ(RegSetValueEx(key, "AnchorColor", 0, c.type, reinterpret_cast<const BYTE*>(c.value), size), 0);
    EXPECT_EQ(utility::LinkColour(), c.colour) << c.value;
  }
  RegCloseKey(key);
}

TEST_F(PageBaseTest, HyperlinkDrawsUnderlinedWithTheHandAndReportsWhatItCannotOpen) {
  Open();
  CStaticHyperlink link;
  ASSERT_TRUE(link.SubclassDlgItem(kLink, page_.get()));
  link.SetURL(201);
  link.SetURL(999);  // no such string: unchanged
  EXPECT_EQ(link.GetURL(), "http://www.tarvex.example/products/");

  std::filesystem::path png = std::filesystem::path(VELARION_ARTIFACT_DIR) / "hyperlink.png";
  // Saving the picture makes the window paint, and with it the link asks for its colour, which the
  // next check depends on.
  ASSERT_TRUE(ui::SaveWindowPng(page_->m_hWnd, png));
  EXPECT_TRUE(link.GetStyle() & SS_NOTIFY) << "the colour request gives it the notify style";
  auto picture = gdi::Surface::ReadPng(png);
  ASSERT_TRUE(picture);
  RECT area{};
  link.GetWindowRect(&area);
  RECT whole{};
  GetWindowRect(page_->m_hWnd, &whole);
  // From screen coordinates to those of the picture, whose origin is the window's top left corner.
  OffsetRect(&area, -whole.left, -whole.top);
  HDC dc = GetDC(link.m_hWnd);
  TEXTMETRIC metrics{};
  GetTextMetrics(dc, &metrics);
  ReleaseDC(link.m_hWnd, dc);
  // The underline runs under the whole text in the link colour; the text itself is blue too.
  int blue = 0;
  // The scan covers 8 average character widths, one for each letter of "Products". A column counts
  // once if one of the five rows around the baseline is blue, so the total equals the width only
  // if the line has no gap.
  for (int x = area.left; x < area.left + 8 * metrics.tmAveCharWidth; ++x) {
    bool underlined = false;
    for (int y = area.top + metrics.tmAscent - 2; y <= area.top + metrics.tmAscent + 2; ++y) {
      underlined = underlined || picture->GetPixel(x, y) == RGB(0, 0, 255);
    }
    blue += underlined;
  }
  EXPECT_EQ(blue, 8 * metrics.tmAveCharWidth) << "an unbroken blue line under \"Products\"";

  // The mouse works in screen coordinates, so the window's origin is added back.
  POINT centre{(area.left + area.right) / 2 + whole.left, (area.top + area.bottom) / 2 + whole.top};
  ui::MoveMouse(centre);
  ui::PumpMessages();
  EXPECT_EQ(ui::CurrentCursorId(), IDC_HAND_ID);

  // Opening fails: the message names the address; without a message id, only a beep.
  win32::StartShellRecording(2);
  link.SetErrorMessageId(1000);
  ui::Click(centre);
  ui::PumpMessages();
  auto boxes = ui::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Unable to open the Web site http://www.tarvex.example/products/.");
  EXPECT_EQ(boxes[0].type & MB_ICONEXCLAMATION, MB_ICONEXCLAMATION);
  link.SetErrorMessageId(0);
  ui::Click(centre);
  ui::PumpMessages();
  // Still the one box from the first click, while the beep is new.
  EXPECT_EQ(ui::ShownMessageBoxes().size(), 1u);
  EXPECT_EQ(ui::Beeps().size(), 1u);
  auto calls = win32::RecordedShellCalls();
  // Both clicks tried to open the address; the message id decides just how the failure is
  // reported.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].verb, "open");
  EXPECT_EQ(calls[0].file, "http://www.tarvex.example/products/");
}

TEST_F(PageBaseTest, AnEmptyLinkIsPlainTextAndKeepsNoFont) {
  Open("");
  CStaticHyperlink link;
  ASSERT_TRUE(link.SubclassDlgItem(kLink, page_.get()));
  HDC dc = GetDC(link.m_hWnd);
  HGDIOBJ before = GetCurrentObject(dc, OBJ_FONT);
  // With neither text nor address there is nothing to open, so the link returns no brush and
  // leaves the context's font alone.
  EXPECT_EQ(link.CtlColor(dc), nullptr);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), before);
  // Its text opens when there is no address.
  link.SetWindowText("www.tarvex.example");
  // The text is enough to make it a link again. The underlined font is now selected into the
  // context, which is how the static control comes to draw with it.
  EXPECT_NE(link.CtlColor(dc), nullptr);
  LOGFONT font{};
  ASSERT_NE(GetObject(GetCurrentObject(dc, OBJ_FONT), sizeof font, &font), 0);
  EXPECT_TRUE(font.lfUnderline);
  ReleaseDC(link.m_hWnd, dc);
  win32::StartShellRecording(42);
  // Called directly, without a mouse click, because the address passed to the shell is what
  // matters here.
  link.OnClicked();
  ASSERT_EQ(win32::RecordedShellCalls().size(), 1u);
  EXPECT_EQ(win32::RecordedShellCalls()[0].file, "www.tarvex.example");
}

}  // namespace
