// The provider pages: the provider rows and their pictures, the country list, the script's
// four buttons, the end codes and what goes back into the caller's buffers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/afx/module_state.h"
#include "platform/resources/bitmap_resource.h"
#include "platform/resources/dialog_template.h"
#include "platform/user/controls.h"
#include "setup/wizard/page_lists.h"
#include "tests/setup/wizard/wizard_test.h"

namespace velarion::testing {
namespace {

// Shows the provider, country and settings pages and compares their rows, pictures, end codes and
// answers with tables of cases. The provider list is a comma-separated string in the caller's
// buffer, and the same buffer takes the chosen name when the page ends with an answer, so each
// round starts with a fresh copy. The country page takes its button captions from an earlier call
// to DrawMFCDialogCountryISPSetup, which therefore comes first. Steps queued with OnPage click and
// read while the page is up, and this record carries the reading out to the checks.
struct ProviderList {
  std::vector<std::string> items;
  // Neither a row nor the -1 of a list without a selection, so a page that was never read cannot
  // pass for an empty one.
  int selected = -2;
  COLORREF picture = CLR_INVALID;
};

class IspTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    WriteColourPictures();
  }
  // The list is a writable buffer because the page may put its answer there; a string literal must
  // not be passed.
  static int Isp(char* providers, int count, const char* current, const char* pictures) {
    return DrawMFCDialogISP(nullptr, "Provider", "Choose your provider", "Text", "< Back", "Next >", "Cancel", "Label",
                            providers, count, current, pictures, "");
  }
  // The count is fixed at 3 and there are three pictures, so the provider buffer has to hold three
  // names. The country buffer is written to as well when the user chooses another country.
  static int Country(char* providers, char* country, const char* countries, const char* current = "Beta") {
    return DrawMFCDialogCountryISP(nullptr, "Provider", "Country and provider", "Text", "< Back", "Next >", "Cancel",
                                   "Label", providers, 3, current, "C:\\red.bmp,C:\\green.bmp,C:\\blue.bmp", "",
                                   country, countries, "Country:");
  }
  // Has to run in a step, while the page is up. The rows are read through list box messages, and
  // the picture by painting the page.
  static ProviderList ReadProviders(HWND page) {
    ProviderList seen;
    HWND list = GetDlgItem(page, 1088);
    int count = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      // LB_GETTEXT does not check the room it is given; 128 bytes are enough for the longest row
      // expected here, 99 characters and a NUL.
      char text[128] = {};
      SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      seen.items.emplace_back(text);
    }
    seen.selected = static_cast<int>(SendMessage(list, LB_GETCURSEL, 0, 0));
    RECT frame = ClientRectOf(page, 1200);
    // The test pictures have one colour each, so a single pixel near the frame's corner tells
    // which one was painted.
    seen.picture = Draw(page).At(frame.left + 5, frame.top + 5);
    return seen;
  }
};

TEST_F(IspTest, TheProviderRowsAndTheirPictures) {
  const COLORREF kFallback = CLR_INVALID;  // the library's own picture 181: not one of the three
  struct Case {
    const char* what;
    std::string list;
    int count;
    const char* current;
    const char* pictures;
    std::vector<std::string> items;
    int selected;
    COLORREF picture;
  };
  std::vector<std::string> hundred;
  std::string many;
  // Builds P0 to P149 in one string and keeps the first 100 as the expected rows. The current
  // provider P120 is among the names passed but not among the rows shown, so the last row, 99, is
  // selected.
  for (int i = 0; i < 150; ++i) {
    many += (i > 0 ? "," : "") + std::string("P") + std::to_string(i);
    if (i < 100) hundred.push_back("P" + std::to_string(i));
  }
  // When no row shown equals the current provider, the last row is selected: with a count of 2,
  // "Gamma" is cut off and row 1, "Beta", is taken. The picture follows another rule in that case,
  // starting from provider 0 and not from the selected row.
  const Case cases[] = {
      {"the current one selected with its picture", "Alpha,Beta,Gamma", 3, "Beta",
       "C:\\red.bmp,C:\\green.bmp,C:\\blue.bmp", {"Alpha", "Beta", "Gamma"}, 1, RGB(0, 255, 0)},
      {"of two equal rows the last", "Beta,Beta,Gamma", 3, "Beta", "C:\\red.bmp,C:\\green.bmp,C:\\blue.bmp",
       {"Beta", "Beta", "Gamma"}, 1, RGB(0, 255, 0)},
      {"a current provider not in the list: the last row, picture 0", "Alpha,Beta,Gamma", 3, "Delta",
       "C:\\red.bmp,C:\\green.bmp,C:\\blue.bmp", {"Alpha", "Beta", "Gamma"}, 2, RGB(255, 0, 0)},
      {"provider 0 without a picture: the last provider's", "Alpha,Beta,Gamma", 3, "Delta",
       ",C:\\green.bmp,C:\\blue.bmp", {"Alpha", "Beta", "Gamma"}, 2, RGB(0, 0, 255)},
      {"a count above the names gives empty rows", "Alpha,Beta", 4, "Alpha", "", {"Alpha", "Beta", "", ""}, 0,
       kFallback},
      {"a count below the names", "Alpha,Beta,Gamma", 2, "Gamma", "", {"Alpha", "Beta"}, 1, kFallback},
      {"a count of 150 shows 100 rows", many, 150, "P120", "", hundred, 99, kFallback},
      {"a count of 0", "Alpha,Beta", 0, "Alpha", "C:\\red.bmp", {}, -1, kFallback},
      {"over-long rows are cut and never spill", std::string(120, 'x') + ",Beta", 2, "Beta", "",
       {std::string(99, 'x'), "Beta"}, 1, kFallback},
  };
  for (const Case& c : cases) {
    // The copy has exactly the list's length and its NUL, since the export takes a writable
    // buffer.
    std::vector<char> buffer(c.list.begin(), c.list.end());
    buffer.push_back('\0');
    ProviderList seen;
    OnPage({[&](HWND page) { seen = ReadProviders(page); }, Press(IDCANCEL)});
    EXPECT_EQ(Isp(buffer.data(), c.count, c.current, c.pictures), 2) << c.what;
    EXPECT_EQ(seen.items, c.items) << c.what;
    EXPECT_EQ(seen.selected, c.selected) << c.what;
    if (c.picture != kFallback) {
      EXPECT_EQ(seen.picture, c.picture) << c.what;
    } else {
      // The colour of the library's own picture is not written down here, so the check is that
      // none of the three files was painted.
      for (COLORREF file : {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)}) EXPECT_NE(seen.picture, file) << c.what;
    }
    // Cancel leaves the list as passed.
    EXPECT_EQ(std::string(buffer.data()), c.list) << c.what;
    ExpectObjectsBack(c.what);
  }
}

TEST_F(IspTest, TheProviderPageAnswersTheChosenProvider) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int result;
    const char* answer;
    COLORREF picture;
  };
  // Makes a step that clicks on a row. The row number is captured by value, because the step runs
  // after this function has returned.
  auto select_row = [](int row) {
    return [row](HWND page) {
      RECT list = ClientRectOf(page, 1088);
      // The point is 3 pixels into the row, counted from the list's top: row 2 is at top + 2 x
      // kListItemHeight + 3. It is then turned into screen coordinates, which the click takes.
      POINT at{list.left + 5, list.top + row * kListItemHeight + 3};
      ClientToScreen(page, &at);
      ui::Click(at);
    };
  };
  // Two clicks on the row, quick enough for a double click.
  auto double_click_row = [select_row](int row) {
    return [select_row, row](HWND page) {
      select_row(row)(page);
      select_row(row)(page);
    };
  };
  COLORREF drawn = CLR_INVALID;
  // Runs between the choice of a row and the button, to see that the picture has already changed
  // with the selection.
  auto look = [&](HWND page) { drawn = ReadProviders(page).picture; };
  const Case cases[] = {
      {"Next", {Press(IDOK)}, 1, "Beta", CLR_INVALID},
      {"another row, then Next", {select_row(2), look, Press(IDOK)}, 1, "Gamma", RGB(0, 0, 255)},
      {"a double click on a row", {double_click_row(0)}, 1, "Alpha", CLR_INVALID},
      {"Cancel", {Press(IDCANCEL)}, 2, "Alpha,Beta,Gamma", CLR_INVALID},
      {"Escape", {Escape()}, 2, "Alpha,Beta,Gamma", CLR_INVALID},
  };
  for (const Case& c : cases) {
    // Filled anew for each case, because Next and the double click replace the whole list by the
    // one chosen name.
    char buffer[64] = "Alpha,Beta,Gamma";
    drawn = CLR_INVALID;
    OnPage(c.steps);
    EXPECT_EQ(Isp(buffer, 3, "Beta", "C:\\red.bmp,C:\\green.bmp,C:\\blue.bmp"), c.result) << c.what;
    EXPECT_STREQ(buffer, c.answer) << c.what;
    if (c.picture != CLR_INVALID) {
      EXPECT_EQ(drawn, c.picture) << c.what;
    }
    ExpectObjectsBack(c.what);
  }
}

TEST_F(IspTest, TheCountryPageEndsWithItsCodes) {
  // The captions are set before the pages are shown; without them the country page has none of its
  // four buttons.
  ASSERT_EQ(DrawMFCDialogCountryISPSetup(nullptr, "&Create", "&Edit", "&Remove", "Re&store"), 0);
  // Each row ends with a semicolon and begins with the name shown in the list; the other fields
  // stay out of it.
  const char* countries = "Norway,no,47;Austria,at,43;Chile,cl,56;";
  struct Case {
    const char* what;
    Step step;
    int result;
    const char* providers;
    const char* country;
  };
  auto choose_country = [](const char* name) {
    return [name](HWND page) {
      HWND list = GetDlgItem(page, 1091);
      // The list is sorted, so the row is looked up by name and not by its place in the string:
      // Norway is passed first but stands at index 2. The -1 starts the search at the top.
      int index = static_cast<int>(SendMessage(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                               reinterpret_cast<LPARAM>(name)));
      RECT rect;
      GetWindowRect(list, &rect);
      int field = ui::ComboFieldHeight(list);
      // The first click opens the drop-down, and the messages have to be pumped before the second
      // can land in it. That one aims at the middle of the row: below the field and one pixel of
      // border, then index whole rows and half a row down.
      ui::Click(POINT{rect.left + 5, rect.top + field / 2});
      ui::PumpMessages();
      ui::Click(POINT{rect.left + 5, rect.top + field + 1 + index * ui::ComboItemHeight() + ui::ComboItemHeight() / 2});
    };
  };
  // Next, Edit and Remove put the selected provider into the buffer. Create, Restore, Cancel and
  // the choice of a country leave the list as passed, and only the choice writes the country.
  // Choosing the country that is already selected ends the page with 18 too.
  const Case cases[] = {
      {"Next", Press(IDOK), 1, "Beta", "Chile"},
      {"a country chosen", choose_country("Norway"), 18, "Alpha,Beta,Gamma", "Norway"},
      {"the same country chosen again", choose_country("Chile"), 18, "Alpha,Beta,Gamma", "Chile"},
      {"Create", Press(1101), 20, "Alpha,Beta,Gamma", "Chile"},
      {"Edit", Press(1102), 24, "Beta", "Chile"},
      {"Remove", Press(1103), 32, "Beta", "Chile"},
      {"Restore", Press(1107), 33, "Alpha,Beta,Gamma", "Chile"},
      {"Cancel", Press(IDCANCEL), 2, "Alpha,Beta,Gamma", "Chile"},
  };
  for (const Case& c : cases) {
    char providers[64] = "Alpha,Beta,Gamma";
    char country[100] = "Chile";
    OnPage({c.step});
    EXPECT_EQ(Country(providers, country, countries), c.result) << c.what;
    EXPECT_STREQ(providers, c.providers) << c.what;
    EXPECT_STREQ(country, c.country) << c.what;
    ExpectObjectsBack(c.what);
  }
}

TEST_F(IspTest, TheCountryListIsSortedAndSelectsTheCountry) {
  ASSERT_EQ(DrawMFCDialogCountryISPSetup(nullptr, "C", "E", "R", "S"), 0);
  struct Case {
    const char* what;
    const char* countries;
    const char* country;
    std::vector<std::string> items;
    std::string selected;
  };
  // Added last means last in the string, not in the sorted list: with "Peru", Austria is selected
  // although it is shown first. A row without its closing semicolon is dropped, so "Chile" is not
  // found in the third case and Austria is selected there too.
  const Case cases[] = {
      {"the country passed", "Norway,no;Austria,at;Chile,cl;", "Norway", {"Austria", "Chile", "Norway"}, "Norway"},
      {"no country equal: the one added last", "Norway,no;Chile,cl;Austria,at;", "Peru", {"Austria", "Chile", "Norway"},
       "Austria"},
      {"a last row without its ;", "Norway,no;Austria,at;Chile,cl", "Chile", {"Austria", "Norway"}, "Austria"},
      {"no countries", "", "Chile", {}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> items;
    // Not empty, so that the empty text expected for no countries has to come from the page.
    std::string selected = "?";
    OnPage({[&](HWND page) {
              HWND list = GetDlgItem(page, 1091);
              int count = static_cast<int>(SendMessage(list, CB_GETCOUNT, 0, 0));
              for (int i = 0; i < count; ++i) {
                char text[128] = {};
                SendMessage(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
                items.emplace_back(text);
              }
              selected = ui::robot::Text(list);
            },
            Press(IDCANCEL)});
    char providers[64] = "Alpha,Beta,Gamma";
    char country[100];
    std::strcpy(country, c.country);
    EXPECT_EQ(Country(providers, country, c.countries), 2) << c.what;
    EXPECT_EQ(items, c.items) << c.what;
    EXPECT_EQ(selected, c.selected) << c.what;
  }
}

TEST_F(IspTest, TheCountryPagesButtonsFollowTheirCaptions) {
  struct Shown {
    bool exists, enabled;
  };
  struct Case {
    const char* create;
    const char* edit;
    const char* remove;
    Shown buttons[4];  // Create, Edit, Remove, Restore
  };
  // Empty captions for Create and Edit leave their buttons on the page but disabled, while an
  // empty one for Remove takes its button away. With all three empty, Restore goes as well,
  // although its own caption is still passed.
  const Case cases[] = {
      {"C", "E", "R", {{true, true}, {true, true}, {true, true}, {true, true}}},
      {"", "", "R", {{true, false}, {true, false}, {true, true}, {true, true}}},
      {"C", "E", "", {{true, true}, {true, true}, {false, false}, {true, true}}},
      {"", "", "", {{false, false}, {false, false}, {false, false}, {false, false}}},
  };
  // In the same order as the buttons of a case, since both are read with one index.
  const int ids[] = {1101, 1102, 1103, 1107};
  for (const Case& c : cases) {
    // Replaces the captions of the round before, which would otherwise still apply to this page.
    DrawMFCDialogCountryISPSetup(nullptr, c.create, c.edit, c.remove, "S");
    Shown seen[4];
    OnPage({[&](HWND page) {
              for (int i = 0; i < 4; ++i) {
                HWND button = GetDlgItem(page, ids[i]);
                // A button that does not exist is recorded as not enabled, without asking for its
                // state.
                seen[i] = {button != nullptr, button != nullptr && IsWindowEnabled(button)};
              }
            },
            Press(IDCANCEL)});
    char providers[64] = "Alpha,Beta,Gamma";
    char country[100] = "Chile";
    Country(providers, country, "Chile;");
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(seen[i].exists, c.buttons[i].exists) << c.create << c.edit << c.remove << " " << ids[i];
      EXPECT_EQ(seen[i].enabled, c.buttons[i].enabled) << c.create << c.edit << c.remove << " " << ids[i];
    }
  }
  // Remove works with Create and Edit disabled.
  DrawMFCDialogCountryISPSetup(nullptr, "", "", "R", "S");
  char providers[64] = "Alpha,Beta,Gamma";
  char country[100] = "Chile";
  // The answer is "Beta", the helper's default for the current provider, as no row is clicked.
  OnPage({Press(1103)});
  EXPECT_EQ(Country(providers, country, "Chile;"), 32);
  EXPECT_STREQ(providers, "Beta");
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(IspTest, AMissingButtonIsNamedAndEndsTheInitialisation) {
  struct Case {
    int removed;
    const char* captions[3];
    const char* text;
  };
  // Button 1101 has two texts, one for when captions were given and one for when all three are
  // empty. They differ by a letter, and the comparison is exact.
  const Case cases[] = {
      {1101, {"C", "E", "R"}, "Unable to obtain Create button Handle!"},
      {1101, {"", "", ""}, "Unable to obtain Creat button Handle!"},
      {1102, {"C", "E", "R"}, "Unable to obtain Modify button Handle!"},
      {1103, {"C", "E", "R"}, "Unable to obtain Delete button Handle!"},
      {1107, {"C", "E", "R"}, "Unable to obtain Restore button Handle!"},
  };
  for (const Case& c : cases) {
    // Restores the buttons removed in earlier rounds, so that the one named is the only one
    // missing.
    ui::ResetDialogTemplates();
    ui::ResetMessageBoxes();
    ui::DialogTemplate page;
    {
      AFX_MANAGE_STATE(setupwiz::WizardModuleState());
      page = *ui::FindDialogTemplate(193, AfxGetResourceHandle());
    }
    std::erase_if(page.items, [&](const ui::DialogItemTemplate& item) { return item.id == c.removed; });
    ui::AddDialogTemplate(193, page);
    DrawMFCDialogCountryISPSetup(nullptr, c.captions[0], c.captions[1], c.captions[2], "S");
    char providers[64] = "Alpha,Beta,Gamma";
    char country[100] = "Chile";
    // The complaint does not stop the page from coming up: it still takes Cancel and answers 2.
    OnPage({Press(IDCANCEL)});
    EXPECT_EQ(Country(providers, country, "Chile;"), 2);
    auto texts = BoxTexts();
    ASSERT_FALSE(texts.empty()) << c.text;
    EXPECT_EQ(texts.front(), c.text);
  }
}

TEST_F(IspTest, TheSettingsPageEndsWithItsCodes) {
  struct Case {
    Step step;
    int result;
  };
  // The end code is not always the button's number: 1011 answers 1008, while button 4 answers 4.
  for (const Case& c : {Case{Press(IDOK), 1}, Case{Press(IDCANCEL), 2}, Case{Press(4), 4}, Case{Press(1011), 1008}}) {
    std::string settings;
    OnPage({[&](HWND page) { settings = ui::robot::Text(page, 1013); }, c.step});
    EXPECT_EQ(DrawMFCDialogISPSettings(nullptr, "Settings", "Your provider", "Text", "< Back", "Next >", "Cancel",
                                       "Modify Settings", "Settings:", "VPI 8, VCI 35", 7, "C:\\red.bmp", ""),
              c.result);
    EXPECT_EQ(settings, "VPI 8, VCI 35");
    ExpectObjectsBack("settings");
  }
}

TEST(CountryListTest, FieldsAndRowsStayInsideTheirRoom) {
  using setupwiz::ParseCountryList;
  auto rows = ParseCountryList("Norway,no,47;Chile;" + std::string(150, 'x') + ",y;");
  ASSERT_EQ(rows.size(), 3u);
  // The length is given because the fields are separated by NULs: 7 + 3 + 3 = 13 with their
  // terminators. The literal is split before 47, as "\047" would be read as one octal character.
  EXPECT_EQ(rows[0].fields, std::string("Norway\0no\0" "47\0", 13));
  EXPECT_EQ(rows[0].Name(), "Norway");
  EXPECT_EQ(rows[1].Name(), "Chile");
  // A name longer than the row keeps 98 characters and its NUL; the next field has no room.
  EXPECT_EQ(rows[2].fields.size(), 99u);
  EXPECT_EQ(rows[2].Name(), std::string(98, 'x'));
  std::string many;
  // Of C0 to C249 the first 200 are kept, which makes C199 the last; the rest are dropped without
  // harm to the rows before.
  for (int i = 0; i < 250; ++i) many += "C" + std::to_string(i) + ";";
  auto most = ParseCountryList(many);
  ASSERT_EQ(most.size(), 200u);
  EXPECT_EQ(most.back().Name(), "C199");
}

}  // namespace
}  // namespace velarion::testing
