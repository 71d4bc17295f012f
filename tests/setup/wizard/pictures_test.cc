// Every page a person sees, drawn to a PNG in the build folder (pages_<template>.png) and
// checked there: the bold title's ink, the banner and side pictures from a .bmp and from the
// library's own, the etched lines on their rows, the icons, and each text read back against
// the export's arguments, none cut off by its control.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/resources/bitmap_resource.h"
#include "platform/user/controls.h"
#include "tests/setup/wizard/page_pictures.h"
#include "tests/setup/wizard/wizard_test.h"

namespace velarion::testing {
namespace {

// One page's run and what its drawing must show. The tables fill it by position and may stop after
// end_button, since the members after it have defaults. To set a later one, those before it must
// be written out too: the report's `0, IDOK, 0, false` gives icon_frame, end_button, bold_part and
// then banner_from_file.
struct PageCase {
  const char* name;
  // The title's control, whose rectangle must hold more than 40 pixels that are not the face
  // colour.
  int title_id;
  // Calls the export that shows the page. Check runs it once and drops its result, so a case tests
  // the drawing and not the return value.
  std::function<int()> show;
  std::vector<std::pair<int, std::string>> texts;  // controls and the argument they show
  // With 0 here from_file is not read. The value 1200 also matters to where Check samples the
  // picture.
  int side_frame;                                  // the picture frame checked, 0 for none
  bool from_file;                                  // the side picture came from the striped .bmp
  // 0 for none. Otherwise the top left 32 by 32 pixels of this frame are searched for ink.
  int icon_frame;
  // The button pressed after the page has been drawn and read, which lets show return.
  int end_button;
  int bold_part = 0;  // the bold text's control, 0 for none
  bool banner_from_file = true;  // else the library's own banner
  bool side_at_frame = false;    // a side picture 1200 drawn at its frame, not at twice its left
};

class PicturesTest : public WizardTest {
 protected:
  // Puts the files the cases name on the test's drive before a page opens. Both pictures have the
  // same vertical stripes, 8 pixels wide: columns 0 to 7 are RGB(250, 200, 0), 8 to 15 are
  // RGB(200, 40, 40), and so on.
  void SetUp() override {
    WizardTest::SetUp();
    WriteDriveFile("C:\\banner.bmp", Striped(600, 60));
    WriteDriveFile("C:\\side.bmp", Striped(200, 300));
    // Thirteen bytes with no line end and no NUL, so the licence page's control 1024 must read
    // back exactly "Terms of use."
    WriteDriveFile("C:\\licence.txt", {'T', 'e', 'r', 'm', 's', ' ', 'o', 'f', ' ', 'u', 's', 'e', '.'});
  }

  // Works in two halves. A step queued with OnPage copies all that is needed from the live page
  // into locals; the expectations then run on those copies after show has returned, when the page
  // is over. A new check on a window needs its reading in the step and its expectation below.
  void Check(const PageCase& c) {
    SCOPED_TRACE(c.name);
    // These are declared outside the step, which captures them by reference and runs during
    // c.show(), so they have to outlive that call.
    Picture picture;
    std::vector<std::string> clipped;
    std::vector<std::pair<int, std::string>> read;
    RECT title{}, banner{}, side{}, icon{}, line{}, lower{}, bold{};
    bool saved = false;
    OnPage({[&](HWND page) {
              picture = Draw(page);
              // Written before any expectation runs, so a failing page still leaves its picture to
              // look at. The case's name makes the file's name, so two cases with one name would
              // overwrite each other.
              saved = ui::SaveWindowPng(page, kPictures / (std::string("pages_") + c.name + ".png"));
              clipped = ClippedTexts(page);
              // Kept in the order of c.texts, because the comparison below pairs the two lists by
              // index.
              for (const auto& [id, expected] : c.texts) read.emplace_back(id, ui::robot::Text(page, id));
              title = ClientRectOf(page, c.title_id);
              banner = ClientRectOf(page, 141);
              // An id of 0 means the page has no such part, so it is not looked up and its
              // rectangle stays empty.
              if (c.side_frame != 0) side = ClientRectOf(page, c.side_frame);
              if (c.icon_frame != 0) icon = ClientRectOf(page, c.icon_frame);
              if (c.bold_part != 0) bold = ClientRectOf(page, c.bold_part);
              line = ClientRectOf(page, 1201);
              lower = ClientRectOf(page, 1202);
            },
            Press(c.end_button)});
    // The queued steps run inside this call: the first fills the locals, the second presses the
    // button that ends the page.
    c.show();
    // Also guards the indexing below: had the step not run, saved would still be false and read
    // would be empty, so read[i] would go out of bounds. The ASSERT leaves this Check alone, and
    // the caller's loop goes on to the next case.
    ASSERT_TRUE(saved);
    EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
    for (std::size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(read[i].second, c.texts[i].second) << c.texts[i].first;
    EXPECT_GT(InkIn(picture, title), 40) << "the title's ink";
    // The bold part lies inside the plain text's control, which must not paint over it.
    if (c.bold_part != 0) {
      EXPECT_GT(InkIn(picture, bold), 40) << "the bold part's ink";
    }
    // The two samples fall in neighbouring stripes: column 2 is in the first (2 / 8 = 0, even) and
    // column 10 in the second (10 / 8 = 1, odd). This holds when the file is drawn from the
    // frame's left edge at its own scale.
    if (c.banner_from_file) {
      // The banner from its file: the stripes.
      EXPECT_EQ(picture.At(banner.left + 2, banner.top + 10), RGB(250, 200, 0));
      EXPECT_EQ(picture.At(banner.left + 10, banner.top + 10), RGB(200, 40, 40));
    } else {
      // There are no known colours to compare with here, so more than half of the frame must
      // differ from the face colour. A frame of 500 by 60 would need over 15000 such pixels.
      EXPECT_GT(InkIn(picture, banner), (banner.right - banner.left) * (banner.bottom - banner.top) / 2)
          << "the library's own banner";
    }
    if (c.side_frame != 0) {
      // Picks the column 2 pixels inside the picture's left edge, which is in the first stripe.
      // For frame 1200 on a page with no icon the picture is taken to start at twice the frame's
      // left, unless side_at_frame says otherwise. With a left of 10, the welcome page is sampled
      // at 22, but the system check, which has an icon, and the provider page, which sets
      // side_at_frame, at 12.
      int x = (c.side_frame == 1200 && c.icon_frame == 0 && !c.side_at_frame ? 2 * side.left : side.left) + 2;
      COLORREF at = picture.At(x, side.top + (side.bottom - side.top) / 2);
      if (c.from_file) {
        EXPECT_EQ(at, RGB(250, 200, 0));
      } else {
        EXPECT_NE(at, GetSysColor(COLOR_BTNFACE)) << "the library's own picture";
      }
    }
    if (c.icon_frame != 0) {
      // Counts over a fixed 32 by 32 square from the frame's corner, 1024 pixels, whatever the
      // frame's own size.
      EXPECT_GT(InkIn(picture, RECT{icon.left, icon.top, icon.left + 32, icon.top + 32}), 100) << "the icon";
    }
    // One column is sampled, the middle of the line's control: the shadow colour on its top row
    // and white on the row below.
    EXPECT_TRUE(EtchedRow(picture, line)) << "line 1201 at " << line.top;
    EXPECT_TRUE(EtchedRow(picture, lower)) << "line 1202 at " << lower.top;
    // A page given good arguments must not have raised a message box on the way.
    EXPECT_TRUE(BoxTexts().empty()) << ::testing::PrintToString(BoxTexts());
  }
};

TEST_F(PicturesTest, EveryPageDrawsItsPicturesLinesAndTextsUncut) {
  // These buffers are static so that the lambdas below can use them without a capture. The exports
  // take them as writable text, so literals would not do.
  static char product[8] = "";
  static char maintenance[8] = "";
  static char restart[8] = "0";
  const PageCase cases[] = {
      {"136_welcome", 1017,
       [] {
         return DrawMFCDialogWelcome(nullptr, "Velarion Set-up", "Welcome to the Velarion set-up", "< Back", "Next >",
                                     "Cancel", "This wizard installs the drivers and the utility of your modem.",
                                     "C:\\banner.bmp", "C:\\side.bmp");
       },
       {{1017, "Welcome to the Velarion set-up"}, {1018, "This wizard installs the drivers and the utility of your modem."},
        {IDOK, "Next >"}},
       1200, true, 0, IDOK},
      {"137_licence", 1022,
       [] {
         return DrawMFCDialogLicense(nullptr, "Licence", "Licence agreement", "Please read the agreement.", "< Back",
                                     "I agree", "Cancel", "Press Page Down to see the rest.",
                                     "Do you accept all the terms of the agreement?", "C:\\licence.txt",
                                     "C:\\banner.bmp");
       },
       {{1022, "Licence agreement"}, {1024, "Terms of use."}, {4, "< Back"}, {IDOK, "I agree"}},
       0, false, 0, IDOK},
      {"166_report", 1022,
       [] {
         return DrawMFCDialogReport(nullptr, "Report", "System check report", "What the check found.", "< Back", "Next >",
                                    "Cancel", "The report:", "Press Next.", "C:\\licence.txt", "");
       },
       {{1022, "System check report"}, {1025, "The report:"}}, 0, false, 0, IDOK, 0, false},
      {"148_question", 1054,
       [] {
         // The text is split at [BOLD]: the part before it must appear in 1049 and the part after
         // it in 1108, with the marker in neither. This case ends by the "Yes" button 1047 and the
         // next one by the "No" button 1048, so both ways out are used.
         return DrawMFCDialogQuestion(nullptr, "Question", "An older driver is installed",
                                      "The set-up found an older driver.[BOLD]Replace it?", "Yes", "No", 1,
                                      "C:\\banner.bmp", "");
       },
       {{1049, "The set-up found an older driver."}, {1108, "Replace it?"}, {1047, "Yes"}}, 1203, false, 1200, 1047,
       1108},
      {"150_question", 1054,
       [] {
         return DrawMFCDialogQuestion(nullptr, "Question", "Remove the modem?",
                                      "All its settings are lost.[BOLD]Remove it all the same?", "Yes", "No", 0,
                                      "C:\\banner.bmp", "C:\\side.bmp");
       },
       {{1049, "All its settings are lost."}, {1108, "Remove it all the same?"}, {1048, "No"}}, 1203, true, 1200, 1048,
       1108},
      {"144_message_1", 1054,
       [] {
         // On the message pages 1200 is the icon's frame and 1203 the side picture's. The five
         // cases pass the kinds 1 to 5 and differ otherwise in their texts and side picture.
         return DrawMFCDialogMessage(nullptr, "Message", "Plug in the modem", "Connect the modem's cable now.", "OK", 1,
                                     "C:\\banner.bmp", "");
       },
       {{1046, "Connect the modem's cable now."}, {IDOK, "OK"}}, 1203, false, 1200, IDOK},
      {"144_message_2", 1054,
       [] {
         return DrawMFCDialogMessage(nullptr, "Message", "Warning", "The line is not trained yet.", "OK", 2,
                                     "C:\\banner.bmp", "C:\\side.bmp");
       },
       {{1046, "The line is not trained yet."}}, 1203, true, 1200, IDOK},
      {"144_message_3", 1054,
       [] {
         return DrawMFCDialogMessage(nullptr, "Message", "Error", "The driver could not be copied.", "OK", 3,
                                     "C:\\banner.bmp", "");
       },
       {{1046, "The driver could not be copied."}}, 1203, false, 1200, IDOK},
      {"144_message_4", 1054,
       [] {
         return DrawMFCDialogMessage(nullptr, "Message", "Note", "The middle half of the picture.", "OK", 4,
                                     "C:\\banner.bmp", "");
       },
       {{1046, "The middle half of the picture."}}, 1203, false, 1200, IDOK},
      {"188_message_5", 1054,
       [] {
         return DrawMFCDialogMessage(nullptr, "Message", "Almost done", "The wide picture shows the modem.", "OK", 5,
                                     "C:\\banner.bmp", "");
       },
       {{1046, "The wide picture shows the modem."}}, 1203, false, 1200, IDOK},
      {"138_product", 1030,
       [] {
         // The pictures come in another order here than in the welcome call: side.bmp first and
         // banner.bmp last.
         return DrawMFCDialogOptions2(nullptr, "Product", "Which modem do you have?", "Choose the one you bought.",
                                      "< Back", "Next >", "Cancel", "Your modem:", "The USB modem", 1,
                                      "The Ethernet modem", 0, product, "C:\\side.bmp", "", "C:\\banner.bmp");
       },
       {{1033, "The USB modem"}, {1034, "The Ethernet modem"}, {1032, "Your modem:"}}, 1203, true, 0, IDOK},
      {"140_maintenance", 1030,
       [] {
         // Each of the three choices takes a label, a number and a description. The heading is
         // split at [BOLD] as on the question pages, here into 1032 and 1108.
         return DrawMFCDialogOptions3(nullptr, "Maintenance", "Change the installation", "Choose what to do.", "< Back",
                                      "Next >", "Cancel", "The modem is installed.[BOLD]What would you like to do?",
                                      "Modify", 1, "Add or change parts.", "Re-Install", 0, "Install it again.",
                                      "Un-Install", 0, "Remove every part.", maintenance, "C:\\banner.bmp");
       },
       {{1032, "The modem is installed."}, {1108, "What would you like to do?"}, {1040, "Modify"}}, 0, false, 0, IDOK,
       1108},
      {"155_finish", 1030,
       [] {
         return DrawMFCDialogFinish(nullptr, "Finished", "The set-up is complete", "Finish",
                                    "The modem is ready to use.", "C:\\banner.bmp", "");
       },
       {{1031, "The modem is ready to use."}, {IDOK, "Finish"}}, 1200, false, 0, IDOK},
      {"157_restart", 1030,
       [] {
         return DrawMFCDialogFinishBoot(nullptr, "Finished", "The set-up is complete", "Finish",
                                        "Restart the computer to use the modem.", "Save your work first.",
                                        "Yes, restart the computer now.", "No, I will restart it later.", restart,
                                        "C:\\banner.bmp", "C:\\side.bmp");
       },
       {{1068, "Yes, restart the computer now."}, {1069, "No, I will restart it later."}, {1032, "Save your work first."}},
       1200, true, 0, IDOK},
  };
  for (const PageCase& c : cases) Check(c);
}

}  // namespace
}  // namespace velarion::testing

namespace velarion::testing {
namespace {

// The boxes the pages raise, as windows a person answers: captioned with the library's name,
// their text whole, drawn to the build folder.
TEST_F(PicturesTest, TheBoxesThePagesRaiseAreCaptionedWithTheLibrarysName) {
  // Must come before the export is called, so that its box is a window that a step can read, draw
  // and click.
  ui::ShowMessageBoxesAsWindows(true);
  struct Case {
    const char* name;
    const char* file;
    const char* text;
  };
  // A million bytes is enough to bring up the "too big" text. The other case names a file that is
  // never written, which gives "not found".
  std::vector<BYTE> big(1000000, 'a');
  WriteDriveFile("C:\\big.txt", big);
  for (const Case& c : {Case{"box_not_found", "C:\\nowhere.txt", "Source File not found"},
                        Case{"box_too_big", "C:\\big.txt", "The source file is a too big file!"}}) {
    SCOPED_TRACE(c.name);
    std::string caption, text;
    std::vector<std::string> clipped;
    bool saved = false;
    HWND box = nullptr;
    // The first window to come up is the box, so this step works on the box and not on the licence
    // page. It has to click OK itself before the next step can press the page's own button.
    OnPage({[&](HWND window) {
              box = window;
              caption = ui::robot::Text(window);
              HWND shown = ui::robot::FindByText(window, c.text);
              // If the text is not found, an empty string is kept, so the comparison below fails
              // with both texts shown and no null window is read.
              text = shown != nullptr ? ui::robot::Text(shown) : "";
              clipped = ClippedTexts(window);
              saved = ui::SaveWindowPng(window, kPictures / (std::string("pages_") + c.name + ".png"));
              ui::robot::Click(window, IDOK);
            },
            Press(IDOK)});
    // The export still answers 1 when its file could not be shown: the box is answered, then IDOK
    // ends the page.
    EXPECT_EQ(DrawMFCDialogLicense(nullptr, "Licence", "Licence agreement", "Sub", "< Back", "Next", "Cancel", "U",
                                   "L", c.file, ""),
              1);
    EXPECT_TRUE(saved);
    EXPECT_EQ(caption, "setupwiz");
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
  }
}

}  // namespace
}  // namespace velarion::testing

namespace velarion::testing {
namespace {

// The system check, provider and settings pages, drawn and checked as the others.
TEST_F(PicturesTest, TheCheckAndProviderPagesDrawTheirPicturesLinesAndTexts) {
  const PageCase cases[] = {
      {"159_system_check", 1054,
       [] {
         // The list of checks is one text with \r\n between its lines, and 1071 must give it back
         // with those breaks unchanged.
         return DrawMFCDialogSYSCheck(nullptr, "System Check", "The system check found one problem", "Result:",
                                      "< Back", "Next >", "Cancel", "More", "USB port\r\nWindows version\r\nFree disk space",
                                      "The modem can be installed after the problem is mended.",
                                      "Press More to see the details.", 2, 3, "", "C:\\banner.bmp", "C:\\side.bmp");
       },
       {{1071, "USB port\r\nWindows version\r\nFree disk space"}, {1070, "Result:"}, {1085, "More"},
        {1055, "The modem can be installed after the problem is mended."}, {1032, "Press More to see the details."}},
       1200, true, 1073, IDOK},
      {"1001_isp", 1054,
       [] {
         static char providers[64] = "Tarvex Net,Velarion Online,Dial Direct";
         // The count 3 matches the names in the list. The side pictures are a comma list in the
         // same order: ",C:\\side.bmp," has its file in the second place, which is that of
         // "Velarion Online", the provider passed as chosen, so the striped picture is expected.
         return DrawMFCDialogISP(nullptr, "Provider", "Choose your Internet service provider",
                                 "The set-up makes the connection of the provider you choose.", "< Back", "Next >",
                                 "Cancel", "Providers:", providers, 3, "Velarion Online", ",C:\\side.bmp,",
                                 "C:\\banner.bmp");
       },
       {{300, "The set-up makes the connection of the provider you choose."}, {IDOK, "Next >"}}, 1200, true, 0,
       IDCANCEL, 0, true, true},
      {"193_country_isp", 1054,
       [] {
         static char providers[64] = "Tarvex Net,Velarion Online,Dial Direct";
         static char country[100] = "Norway";
         // Comes first because it supplies the button labels that the page shows: 1101 and 1107
         // are read back as "&Create" and "Re&store". The text keeps its ampersand, while the
         // clipping check measures it without.
         DrawMFCDialogCountryISPSetup(nullptr, "&Create", "&Edit", "&Remove", "Re&store");
         return DrawMFCDialogCountryISP(nullptr, "Provider", "Choose your country and provider",
                                        "Providers are listed by country.", "< Back", "Next >", "Cancel", "Providers:",
                                        providers, 3, "Tarvex Net", "", "C:\\banner.bmp", country,
                                        "Norway,no;Austria,at;Chile,cl;", "Country:");
       },
       {{1092, "Country:"}, {1091, "Norway"}, {1101, "&Create"}, {1107, "Re&store"}}, 1200, false, 0, IDCANCEL, 0,
       true, true},
      {"134_isp_settings", 1054,
       [] {
         return DrawMFCDialogISPSettings(nullptr, "Provider Settings", "The settings of your provider",
                                         "Check them before you go on.", "< Back", "Next >", "Cancel",
                                         "Modify Settings", "Settings:", "VPI 8, VCI 35, PPPoA LLC, G.DMT", 0,
                                         "C:\\banner.bmp", "C:\\side.bmp");
       },
       {{1013, "VPI 8, VCI 35, PPPoA LLC, G.DMT"}, {1011, "Modify Settings"}, {1015, "Settings:"}}, 1200, true, 0,
       IDCANCEL, 0, true, true},
      {"1000_settings", 1054,
       [] {
         // Hands over the title, the buttons, the VCI bounds and the pictures; the page itself
         // opens with DrawMFCDialog below. The description read back from 300 comes from this
         // call, the field values from the later one.
         DrawMFCDialogSetup(nullptr, "Settings", "Your ADSL connection", "Enter what your provider gave you.",
                            "< Back", "Next >", "Cancel", 32, 65535, "Internet Service Provider:", "C:\\banner.bmp",
                            "C:\\side.bmp,C:\\side.bmp");
         // DrawMFCDialog gets these buffers without their lengths, just the number of entries in
         // the two lists, so they are declared with the library's own sizes.
         static char vpi[setupwiz::kSettingsFieldSize] = "8";
         static char vci[setupwiz::kSettingsFieldSize] = "35";
         static char encapsulations[setupwiz::kSettingsListSize] = "PPPoA VC-Mux,PPPoA LLC";
         static char modulations[setupwiz::kSettingsListSize] = "G.DMT,G.Lite,Multimode";
         static char automatic[setupwiz::kAutoModulationAnswerSize] = "Enabled";
         static char provider[setupwiz::kProviderNameSize] = "Tarvex Net";
         return DrawMFCDialog(nullptr, "VPI:", vpi, "VCI:", vci, "Encapsulation:", encapsulations, 2, "PPPoA LLC", "",
                              modulations, 3, "G.DMT", "Auto-Modulation", automatic, provider);
       },
       {{301, "8"}, {302, "35"}, {1003, "PPPoA LLC"}, {1006, "G.DMT"}, {1005, "Modulation: "}, {1106, "Tarvex Net"},
        {300, "Enter what your provider gave you."}},
       1200, true, 0, IDCANCEL, 0, true, true},
  };
  for (const PageCase& c : cases) Check(c);
}

// The settings page's VCI boxes, as windows a person answers.
TEST_F(PicturesTest, TheVciBoxesSayTheBound) {
  ui::ShowMessageBoxesAsWindows(true);
  // Called once for both cases: the bounds 32 and 65535 stay in force for each DrawMFCDialog in
  // the loop, and the expected texts name them.
  DrawMFCDialogSetup(nullptr, "Settings", "Your ADSL connection", "Description", "< Back", "Next >", "Cancel", 32,
                     65535, "Provider:", "", "");
  struct Case {
    const char* name;
    const char* typed;
    const char* text;
  };
  // 5 lies below the lower bound and 70000 above the upper one, while the 35 the page opens with
  // lies between them.
  for (const Case& c : {Case{"box_vci_bigger", "5", "The value of VCI should be bigger than 32."},
                        Case{"box_vci_less", "70000", "The value of VCI should be less than 65535."}}) {
    SCOPED_TRACE(c.name);
    std::string text;
    std::vector<std::string> clipped;
    bool saved = false;
    OnPage({[&](HWND page) {
              // The field takes the focus before it is filled, so that moving the focus away
              // further down counts as leaving it.
              SetFocus(GetDlgItem(page, 302));
              SetDlgItemText(page, 302, c.typed);
              // A person answers the box before the page's next step.
              ui::robot::After(20, [&] {
                // The step knows just the page, so the box is taken as the active window at the
                // time this runs. Were no box up, the expected text would not be found and the
                // comparison after the page would fail.
                HWND box = GetActiveWindow();
                HWND shown = ui::robot::FindByText(box, c.text);
                text = shown != nullptr ? ui::robot::Text(shown) : "";
                clipped = ClippedTexts(box);
                saved = ui::SaveWindowPng(box, kPictures / (std::string("pages_") + c.name + ".png"));
                ui::robot::Click(box, IDOK);
              });
              // Leaving 302 is what brings up the box. The answer above is queued first, because
              // this call may not return until the box has been closed.
              SetFocus(GetDlgItem(page, 1106));
            },
            Press(IDOK)});
    // Filled anew on each pass, so the second case does not start from what was typed in the
    // first.
    char vpi[setupwiz::kSettingsFieldSize] = "8";
    char vci[setupwiz::kSettingsFieldSize] = "35";
    char encapsulations[setupwiz::kSettingsListSize] = "PPPoA LLC";
    char modulations[setupwiz::kSettingsListSize] = "G.DMT";
    char automatic[setupwiz::kAutoModulationAnswerSize] = "Disabled";
    char provider[setupwiz::kProviderNameSize] = "";
    // A refused value does not keep the page open: once the box is answered, IDOK ends it with 1.
    EXPECT_EQ(DrawMFCDialog(nullptr, "VPI:", vpi, "VCI:", vci, "Encapsulation:", encapsulations, 1, "", "", modulations,
                            1, "", "", automatic, provider),
              1);
    EXPECT_TRUE(saved);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
  }
}

}  // namespace
}  // namespace velarion::testing
