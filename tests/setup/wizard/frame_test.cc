// What every page shares: the title font, the centring, the pictures and their fallbacks, the
// etched lines, the painting's complaints, the ends by Escape and the close box, an exception's
// 0, the library's own module, and the drawing objects released.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/afx/exceptions.h"
#include "platform/resources/bitmap_resource.h"
#include "platform/resources/resource_formats.h"
#include "platform/resources/resources.h"
#include "platform/user/controls.h"
#include "platform/win32/modules.h"
#include "setup/wizard/wizard_page.h"
#include "tests/setup/wizard/wizard_test.h"

namespace velarion::testing {
namespace {

using setupwiz::CWizardPage;

// Checks the behaviour the wizard's pages have in common by calling the exported functions and
// inspecting the pages while they are up. OnPage queues steps before each modal call; a step draws
// or reads the page into variables captured by reference, and the last step ends the page. The
// results are mostly compared after the call has returned, together with the recorded message
// boxes and the count of drawing objects. Some tests first change what the pages depend on, such
// as a dialog template, the screen size, a system colour or the number of pens that can be made.
int Welcome(const char* title = "Welcome", const char* banner = "", const char* side = "") {
  return DrawMFCDialogWelcome(nullptr, title, "Welcome to the set-up", "< Back", "Next >", "Cancel",
                              "The wizard installs the modem.", banner, side);
}

// The page is given C:\licence.txt as its text file, so each test that calls this writes that file
// first.
int License(const char* banner = "") {
  return DrawMFCDialogLicense(nullptr, "Licence", "Licence agreement", "Please read it", "< Back", "I agree",
                              "Cancel", "Upper", "Lower", "C:\\licence.txt", banner);
}

// A .bmp of one colour, with a marker colour in its last column.
TEST_F(WizardTest, TheTitleIsBoldInItsOwnFontAndThePageCentredWithAnOddDifference) {
  LOGFONT font{};
  RECT window{};
  // Used for both showings below, so font and window hold the values of the second one when they
  // are checked.
  auto look = [&](HWND page) {
    HFONT title = ui::robot::FontOf(page, 1017);
    // A failed ASSERT returns from this lambda only; the step after it still presses the button
    // and the test goes on.
    ASSERT_NE(title, nullptr);
    GetObject(title, sizeof font, &font);
    GetWindowRect(page, &window);
    // The body keeps the system's font.
    EXPECT_EQ(ui::robot::FontOf(page, 1018), nullptr);
  };
  OnPage({look, Press(IDOK)});
  // The first showing serves to measure the page, from which the screen size for the second is
  // worked out.
  EXPECT_EQ(Welcome(), 1);
  // A screen whose differences from the page's size are odd both ways: the halves truncate.
  int width = window.right - window.left;
  int height = window.bottom - window.top;
  ui::SetScreenSize(width + 301, height + 201);
  OnPage({look, Press(IDOK)});
  EXPECT_EQ(Welcome(), 1);
  // A negative height asks for a character height of 12 rather than a cell height, so the sign
  // matters.
  EXPECT_EQ(font.lfHeight, -12);
  EXPECT_EQ(font.lfWeight, 800);
  EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);
  EXPECT_STREQ(font.lfFaceName, "MS Sans Serif");
  // The screen is 301 wider and 201 higher than the page, so the left edge is 301 / 2 = 150 and
  // the top edge 201 / 2 = 100, both cut down to whole pixels.
  EXPECT_EQ(window.left, 150);
  EXPECT_EQ(window.top, 100);
  EXPECT_EQ(window.right - window.left, width);
}

TEST_F(WizardTest, ANullParentAndNullTextsShowAnOwnerlessPageWithEmptyTexts) {
  // The starting values differ from the expected ones, so the checks fail if the step never runs.
  HWND owner = reinterpret_cast<HWND>(1);
  std::string title = "x", body = "x", next = "x";
  OnPage({[&](HWND page) {
            owner = GetWindow(page, GW_OWNER);
            title = ui::robot::Text(page);
            body = ui::robot::Text(page, 1018);
            next = ui::robot::Text(page, IDOK);
          },
          Press(IDOK)});
  EXPECT_EQ(DrawMFCDialogWelcome(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(title, "");
  EXPECT_EQ(body, "");
  EXPECT_EQ(next, "");
}

TEST_F(WizardTest, EscapeAndTheCloseBoxEndAPageWithTwo) {
  OnPage({Escape()});
  EXPECT_EQ(Welcome(), 2);
  OnPage({CloseBox()});
  EXPECT_EQ(Welcome(), 2);
  OnPage({CloseBox()});
  // The tests end the question page with buttons 1047 and 1048 instead of IDOK, yet its close box
  // answers 2 like the others.
  EXPECT_EQ(DrawMFCDialogQuestion(nullptr, "Q", "Title", "Go on?", "Yes", "No", 1, "", ""), 2);
}

TEST_F(WizardTest, AnExceptionOfTheClassLibraryGivesZeroAndWritesNothing) {
  char answer[8] = "keep";
  // No steps are queued for this call, because DoModal throws instead of running the page. The
  // export turns the exception into 0, and the answer buffer must keep the text it came with.
  afx::InjectException("CDialog::DoModal");
  EXPECT_EQ(DrawMFCDialogOptions2(nullptr, "T", "M", "S", "B", "N", "C", "Q", "USB", 1, "Ethernet", 0, answer, "", "",
                                  ""),
            0);
  EXPECT_STREQ(answer, "keep");
  // Armed anew because an injection is spent on one call; the welcome page further down runs
  // without anything being cleared.
  afx::InjectException("CDialog::DoModal");
  char choice[2] = "0";
  EXPECT_EQ(DrawMFCDialogFinishBoot(nullptr, "T", "M", "OK", "B", "N", "R", "L", choice, "", ""), 0);
  EXPECT_STREQ(choice, "0");
  // The page after it runs as usual.
  OnPage({Press(IDOK)});
  EXPECT_EQ(Welcome(), 1);
}

TEST_F(WizardTest, TheLibraryIsItsOwnModuleWithItsOwnTemplates) {
  // The program's own template 136 is not the library's.
  ui::DialogTemplate program;
  program.style = WS_POPUP | WS_CAPTION;
  program.cx = 50;
  program.cy = 20;
  // The template goes into the program's own module under the number the welcome page uses, but it
  // has no controls. If the export looked in the program, the page would come up without its body
  // text 1018.
  resources::ModuleResources(nullptr).Add(RT_DIALOG, 136, resources::kEnglish, resources::EncodeDialog(program));
  std::string path;
  bool has_body = false;
  OnPage({[&](HWND page) {
            has_body = GetDlgItem(page, 1018) != nullptr;
            char file[MAX_PATH] = {};
            // Asked for inside a step, while the export is running, so the handle is that of the
            // module state the export has set.
            GetModuleFileName(reinterpret_cast<HMODULE>(AfxGetInstanceHandle()), file, sizeof file);
            path = file;
          },
          Press(IDOK)});
  EXPECT_EQ(Welcome(), 1);
  EXPECT_TRUE(has_body);
  EXPECT_TRUE(path.ends_with("\\setupwiz.dll")) << path;
}

TEST_F(WizardTest, EveryExportLeavesTheDrawingObjectsAsItFoundThem) {
  WriteDriveFile("C:\\banner.bmp", SolidBmp(500, 60, RGB(255, 0, 0)));
  WriteDriveFile("C:\\licence.txt", {'o', 'k'});
  // Called after each export with its name, so that a leak is reported at the page that caused it.
  // The comparison is with the fixture's count, so a leak would also show in the checks after it.
  auto after = [&](const char* what) { EXPECT_EQ(gdi::LiveObjectCount(), live_objects_) << what; };
  // The page is drawn before it is ended, so that objects made only for the painting, such as pens
  // and pictures, are part of the count.
  OnPage({[](HWND page) { Draw(page); }, Press(IDOK)});
  Welcome("W", "C:\\banner.bmp", "C:\\banner.bmp");
  after("welcome");
  OnPage({[](HWND page) { Draw(page); }, Press(IDOK)});
  License("C:\\banner.bmp");
  after("licence");
  OnPage({[](HWND page) { Draw(page); }, Press(1048)});
  DrawMFCDialogQuestion(nullptr, "Q", "M", "A[BOLD]B", "Y", "N", 1, "C:\\banner.bmp", "");
  after("question");
  OnPage({[](HWND page) { Draw(page); }, Press(IDOK)});
  DrawMFCDialogMessage(nullptr, "M", "M", "Text", "OK", 4, "", "C:\\banner.bmp");
  after("message");
  char answer[8] = "";
  OnPage({[](HWND page) { Draw(page); }, Press(IDOK)});
  DrawMFCDialogOptions2(nullptr, "T", "M", "S", "B", "N", "C", "Q", "USB", 1, "E", 0, answer, "C:\\banner.bmp", "", "");
  after("options 2");
  OnPage({[](HWND page) { Draw(page); }, Press(IDOK)});
  DrawMFCDialogOptions3(nullptr, "T", "M", "S", "B", "N", "C", "X", "M", 1, "d", "R", 0, "d", "U", 0, "d", answer, "");
  after("options 3");
  char choice[2] = "0";
  OnPage({[](HWND page) { Draw(page); }, Press(IDOK)});
  DrawMFCDialogFinishBoot(nullptr, "T", "M", "OK", "B", "N", "R", "L", choice, "C:\\banner.bmp", "");
  after("finish");
}

TEST_F(WizardTest, APictureIsCutToItsFrameASmallerOneLeavesTheRestAndAMissingOneFallsBack) {
  WriteDriveFile("C:\\large.bmp", SolidBmp(700, 90, RGB(255, 0, 0)));
  WriteDriveFile("C:\\small.bmp", SolidBmp(10, 10, RGB(0, 0, 255)));
  WriteDriveFile("C:\\broken.bmp", {'B', 'M', 1, 2, 3});
  // Decodes the library's own picture 141 to compare pixels with. The lambda runs at once and
  // gives AFX_MANAGE_STATE a scope of its own: the resource handle is the library's inside it, and
  // the test's module state is back when it returns. A missing resource gives null, which the next
  // line catches.
  auto fallback = [] {
    AFX_MANAGE_STATE(setupwiz::WizardModuleState());
    auto bytes = resources::ModuleResources(AfxGetResourceHandle()).Find(RT_BITMAP, 141, resources::kEnglish);
    return bytes ? resources::DecodeDib(*bytes) : nullptr;
  }();
  ASSERT_TRUE(fallback);
  struct Case {
    const char* banner;
    const char* name;
  };
  // The last three banners all end in the fallback: no path, a path without a file, and a file
  // with a bitmap's first two letters but no usable content.
  for (const Case& c : {Case{"C:\\large.bmp", "large"}, Case{"C:\\small.bmp", "small"}, Case{"", "empty"},
                        Case{"C:\\missing.bmp", "missing"}, Case{"C:\\broken.bmp", "unreadable"}}) {
    Picture picture;
    RECT frame{};
    OnPage({[&](HWND page) {
              picture = Draw(page);
              frame = ClientRectOf(page, 141);
            },
            Press(IDOK)});
    WriteDriveFile("C:\\licence.txt", {'o', 'k'});
    EXPECT_EQ(License(c.banner), 1) << c.name;
    ASSERT_TRUE(picture.surface) << c.name;
    // The point lies 20 pixels into the frame both ways, which is within the frame but outside the
    // 10 by 10 picture.
    int inside_x = frame.left + 20, inside_y = frame.top + 20;
    std::string name = c.name;
    if (name == "large") {
      // The picture, 700 by 90, is larger than the frame, so its red reaches the frame's far
      // corner.
      EXPECT_EQ(picture.At(frame.right - 2, frame.bottom - 2), RGB(255, 0, 0));
      // Cut to the frame: nothing red right of it or below it.
      EXPECT_NE(picture.At(frame.right + 1, inside_y), RGB(255, 0, 0));
      EXPECT_NE(picture.At(inside_x, frame.bottom + 1), RGB(255, 0, 0));
    } else if (name == "small") {
      // Five pixels in is still on the small picture; 20 pixels in is past it and shows the
      // dialog's face, so the picture is neither stretched nor repeated.
      EXPECT_EQ(picture.At(frame.left + 5, frame.top + 5), RGB(0, 0, 255));
      EXPECT_EQ(picture.At(inside_x, inside_y), GetSysColor(COLOR_BTNFACE));
    } else {
      // The same offset is read in the frame and in the decoded picture, which match only if the
      // fallback is painted unscaled from the frame's top left corner.
      EXPECT_EQ(picture.At(inside_x, inside_y), fallback->GetPixel(20, 20)) << name;
      EXPECT_EQ(picture.At(frame.left + 100, frame.top + 10), fallback->GetPixel(100, 10)) << name;
    }
    // Falling back is silent: a banner that is missing or unreadable raises no message box.
    EXPECT_TRUE(ui::ShownMessageBoxes().empty()) << name;
  }
}

TEST_F(WizardTest, TheWelcomeAndFinishPagesPaintTheirSidePictureAtTwiceTheFramesLeftEdge) {
  WriteDriveFile("C:\\side.bmp", SolidBmp(60, 60, RGB(0, 160, 0)));
  auto check = [](HWND page) {
    HWND frame = GetDlgItem(page, 1200);
    RECT at = ClientRectOf(page, 1200);
    // The frame is moved to a left edge of 8 so that the expected columns are known: the picture
    // starts at 2 x 8 = 16 and its 60 columns end at 75, which leaves 15 and 76 outside it. The
    // top edge is not doubled. Nothing is repainted here, since Draw does that next.
    MoveWindow(frame, 8, at.top, at.right - at.left, at.bottom - at.top, FALSE);
    Picture picture = Draw(page);
    EXPECT_NE(picture.At(15, at.top + 5), RGB(0, 160, 0));
    EXPECT_EQ(picture.At(16, at.top + 5), RGB(0, 160, 0));
    EXPECT_EQ(picture.At(75, at.top + 59), RGB(0, 160, 0));
    EXPECT_NE(picture.At(76, at.top + 5), RGB(0, 160, 0));
  };
  OnPage({check, Press(IDOK)});
  EXPECT_EQ(Welcome("W", "", "C:\\side.bmp"), 1);
  OnPage({check, Press(IDOK)});
  EXPECT_EQ(DrawMFCDialogFinish(nullptr, "F", "Done", "Finish", "Body", "", "C:\\side.bmp"), 1);
  char choice[2] = "1";
  OnPage({check, Press(IDOK)});
  EXPECT_EQ(DrawMFCDialogFinishBoot(nullptr, "F", "Done", "Finish", "Body", "Note", "Now", "Later", choice, "",
                                    "C:\\side.bmp"),
            1);
}

// The etched line's pixels on a memory context, in both modes and on a white face.
TEST_F(WizardTest, EtchedLinesDrawTheShadowAndTheLightEdge) {
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  // Draws one line or frame on a fresh surface and returns the surface, whose pixels can still be
  // read after the bitmap and the context are deleted.
  auto draw = [](int mode) {
    auto surface = gdi::Surface::Create(40, 20);
    HBITMAP bitmap = gdi::CreateBitmapFromSurface(surface);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    RECT rect{5, 5, 30, 15};
    EXPECT_TRUE(CWizardPage::DrawEtchedLine(dc, rect, mode));
    // The old bitmap is selected back first, because a bitmap still selected into a context cannot
    // be deleted.
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(bitmap);
    return surface;
  };
  // The surface starts white; a black background shows the white edge.
  auto frame = draw(0);
  EXPECT_EQ(frame->GetPixel(5, 10), shadow);   // left edge
  EXPECT_EQ(frame->GetPixel(10, 5), shadow);   // top edge
  // Mode 1 draws two rows from the rectangle's top: the shadow at y = 5 and the light edge at y =
  // 6. The rows 4 and 7 on either side keep the canvas.
  auto line = draw(1);
  EXPECT_EQ(line->GetPixel(10, 5), shadow);
  EXPECT_EQ(line->GetPixel(10, 4), RGB(255, 255, 255));
  EXPECT_EQ(line->GetPixel(10, 7), RGB(255, 255, 255));

  // On a black canvas the white edges show: frame bottom and right, line's second row.
  auto on_black = [](int mode) {
    auto surface = gdi::Surface::Create(40, 20);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 40; ++x) surface->SetPixel(x, y, RGB(0, 0, 0));
    HBITMAP bitmap = gdi::CreateBitmapFromSurface(surface);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    EXPECT_TRUE(CWizardPage::DrawEtchedLine(dc, RECT{5, 5, 30, 15}, mode));
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(bitmap);
    return surface;
  };
  // For the rectangle 5, 5, 30, 15 the light edge runs along y = 15, the bottom itself, but down x
  // = 29, one column inside the right side.
  auto black_frame = on_black(0);
  EXPECT_EQ(black_frame->GetPixel(10, 15), RGB(255, 255, 255));  // bottom, from left + 1
  EXPECT_EQ(black_frame->GetPixel(29, 10), RGB(255, 255, 255));  // right - 1
  EXPECT_EQ(black_frame->GetPixel(6, 15), RGB(255, 255, 255));
  EXPECT_EQ(black_frame->GetPixel(5, 15), shadow);   // the shadow starts at the bottom left
  EXPECT_EQ(black_frame->GetPixel(30, 5), RGB(0, 0, 0));  // and leaves out its last pixel
  auto black_line = on_black(1);
  EXPECT_EQ(black_line->GetPixel(10, 6), RGB(255, 255, 255));
  EXPECT_EQ(black_line->GetPixel(10, 7), RGB(0, 0, 0));

  // A white face: the light edge takes the shadow's colour, so it still shows.
  int element = COLOR_BTNFACE;
  COLORREF white = RGB(255, 255, 255);
  // Only the face colour is changed, so the shadow colour read at the start of the test still
  // holds for the comparison.
  SetSysColors(1, &element, &white);
  auto white_face = on_black(1);
  EXPECT_EQ(white_face->GetPixel(10, 5), shadow);
  EXPECT_EQ(white_face->GetPixel(10, 6), shadow);
}

TEST_F(WizardTest, AFailingPenStopsThePaintingWithItsStepsText) {
  WriteDriveFile("C:\\licence.txt", {'o', 'k'});
  struct Case {
    int pens_made;
    const char* text;
  };
  // The number is how many pens can be made before the next one fails. The first two pens belong
  // to the CutIn step, so limits of 0 and 1 stop there; the third, fourth and fifth are needed by
  // the CutIn2 step.
  for (const Case& c : {Case{0, "Unable to Draw CutIn Line!"}, Case{1, "Unable to Draw CutIn Line!"},
                        Case{2, "Unable to Draw CutIn2 Line!"}, Case{3, "Unable to Draw CutIn2 Line!"},
                        Case{4, "Unable to Draw CutIn2 Line!"}}) {
    // The boxes of the previous round are dropped, so an empty list below really means that this
    // round raised no complaint.
    ui::ResetMessageBoxes();
    OnPage({[&](HWND page) {
              // The limit is set once the page is up and lifted with -1 right after the drawing,
              // so that it affects this one painting and not the rest of the page's life.
              gdi::FailPensAfter(c.pens_made);
              Draw(page);
              gdi::FailPensAfter(-1);
            },
            Press(IDOK)});
    EXPECT_EQ(License(), 1);
    auto shown = ui::ShownMessageBoxes();
    ASSERT_FALSE(shown.empty()) << c.pens_made;
    EXPECT_EQ(shown.back().text, c.text) << c.pens_made;
    EXPECT_EQ(shown.back().caption, "setupwiz");
    EXPECT_EQ(shown.back().type, static_cast<UINT>(MB_OK));
  }
}

TEST_F(WizardTest, ATemplateWithoutItsLinePaintsThePicturesThenComplainsAtEveryPaint) {
  ui::DialogTemplate page;
  {
    // The block ends the library's module state as soon as the template has been copied. The copy
    // is changed, not the template that was found.
    AFX_MANAGE_STATE(setupwiz::WizardModuleState());
    page = *ui::FindDialogTemplate(136, AfxGetResourceHandle());
  }
  std::erase_if(page.items, [](const ui::DialogItemTemplate& item) { return item.id == 1201; });
  // The changed copy now stands for template 136, so the welcome page is built without item 1201.
  ui::AddDialogTemplate(136, page);
  WriteDriveFile("C:\\side.bmp", SolidBmp(60, 60, RGB(0, 160, 0)));
  Picture first;
  RECT side{};
  int line_y = 0;
  OnPage({[&](HWND page) {
            side = ClientRectOf(page, 1200);
            // Item 1202 is still in the template and gives the row where the lower line would be,
            // to show that it was not painted.
            line_y = ClientRectOf(page, 1202).top;
            first = Draw(page);
            // A second drawing, whose result is not needed: it makes the complaint come up again,
            // hence at least two boxes below.
            Draw(page);
          },
          Press(IDOK)});
  EXPECT_EQ(Welcome("W", "", "C:\\side.bmp"), 1);
  // The side picture starts at twice the frame's left edge, so 5 pixels further is on it; the
  // pictures are painted before the missing line is noticed.
  EXPECT_EQ(first.At(2 * side.left + 5, side.top + 5), RGB(0, 160, 0));
  // No line: the lower line's row keeps the face.
  EXPECT_EQ(first.At(100, line_y), GetSysColor(COLOR_BTNFACE));
  auto texts = BoxTexts();
  ASSERT_GE(texts.size(), 2u);
  for (const std::string& text : texts) EXPECT_EQ(text, "Unable to retrive the CUTIN2 line handle!");
}

TEST_F(WizardTest, MissingFramesNameTheirStep) {
  struct Case {
    UINT template_id;
    int removed;
    std::function<int()> show;
    const char* text;
  };
  // One case's function captures this buffer by reference, so it has to outlive the table.
  char choice[2] = "1";
  const Case cases[] = {
      {136, 1200, [] { return Welcome(); }, "1,Unable to retrive the Image Frame handle!"},
      {136, 141, [] { return Welcome(); }, "3,Unable to retrive the Image Frame handle!"},
      {155, 141, [] { return DrawMFCDialogFinish(nullptr, "F", "M", "OK", "B", "", ""); },
       "3,Unable to retrive the Image Frame handle!"},
      {157, 1200, [&] { return DrawMFCDialogFinishBoot(nullptr, "F", "M", "OK", "B", "N", "R", "L", choice, "", ""); },
       "1,Unable to retrive the Image Frame handle!"},
      {148, 1200, [] { return DrawMFCDialogQuestion(nullptr, "Q", "M", "T", "Y", "N", 1, "", ""); },
       "Unable to retrive the Image Frame handle!"},
      {144, 1203, [] { return DrawMFCDialogMessage(nullptr, "M", "M", "T", "OK", 1, "", ""); },
       "1, Unable to retrive the Image Frame handle!"},
      {137, 141, [] { return License(); }, "Unable to retrive the Image Frame handle!"},
  };
  WriteDriveFile("C:\\licence.txt", {'o', 'k'});
  for (const Case& c : cases) {
    // Brings back the full templates, so that each case lacks one item only and not those removed
    // in earlier rounds as well.
    ui::ResetDialogTemplates();
    ui::ResetMessageBoxes();
    ui::DialogTemplate page;
    {
      AFX_MANAGE_STATE(setupwiz::WizardModuleState());
      page = *ui::FindDialogTemplate(c.template_id, AfxGetResourceHandle());
    }
    std::erase_if(page.items, [&](const ui::DialogItemTemplate& item) { return item.id == c.removed; });
    ui::AddDialogTemplate(c.template_id, page);
    // The question page has no IDOK to press in these tests; its button 1047 ends it.
    int ok = c.template_id == 148 ? 1047 : IDOK;
    OnPage({[](HWND page) { Draw(page); }, Press(ok)});
    c.show();
    auto shown = ui::ShownMessageBoxes();
    ASSERT_FALSE(shown.empty()) << c.template_id << "/" << c.removed;
    // The first box is compared, because the page may be painted more than once or complain again
    // at a later step.
    EXPECT_EQ(shown.front().text, c.text) << c.template_id << "/" << c.removed;
    EXPECT_EQ(shown.front().caption, "setupwiz");
  }
}

TEST_F(WizardTest, StoredTextsAreCutToTheirSlots) {
  std::string long_title(150, 'T');
  // Longer than its slot, like the title: 150 characters are cut to 99 and these 40 to 19, each
  // with a NUL after them.
  std::string long_caption(40, 'C');
  // No steps are queued, since this call only stores its texts for a later page and answers 1
  // without showing one.
  EXPECT_EQ(DrawMFCDialogOptions3_1(nullptr, long_title.c_str(), "Main", "Sub", long_caption.c_str(), "Next", "Cancel",
                                    "Text", "C:\\banner.bmp"),
            1);
  const auto& stored = setupwiz::StoredTexts();
  EXPECT_EQ(std::strlen(stored.maintenance_window_title.c_str()), 99u);
  EXPECT_EQ(std::string(stored.maintenance_window_title.c_str()), long_title.substr(0, 99));
  EXPECT_EQ(std::strlen(stored.back_caption.c_str()), 19u);
  EXPECT_STREQ(stored.next_caption.c_str(), "Next");
  EXPECT_STREQ(stored.banner_path.c_str(), "C:\\banner.bmp");
  // A fresh load of the library starts with every slot empty.
  setupwiz::UnloadWizardModule();
  setupwiz::WizardModuleState();
  // The texts are asked for again instead of being read through the reference above, which was
  // taken before the library was unloaded.
  EXPECT_STREQ(setupwiz::StoredTexts().maintenance_window_title.c_str(), "");
}

}  // namespace
}  // namespace velarion::testing
