/*
 * Runs two property pages against a scripted modem, one testing step by step and one offering
 * single tests. The tests install a modem, add a page and show it, then click controls by id and
 * compare the page's texts, pictures and enabled states with what the modem recorded. The modem's
 * duringTest hook is called while a step is running, which lets a test see the page midway.
 * Recorded loopbacks and message boxes pile up until cleared, so checks on them depend on that
 * order.
 */
#include <gtest/gtest.h>

#include "platform/user/wait_cursor.h"
#include "tests/utility/ui/page_test.h"
#include "utility/ui/pp_monitor.h"
#include "utility/ui/pp_test.h"
#include "utility/ui/pp_test2.h"

namespace velarion::testing {
namespace {

std::string String(UINT id) { return ModemData::LoadText(id); }

class TestPageTest : public PageTest {};

TEST_F(TestPageTest, StepsStopAtTheFirstFailureWithItsPictureAndExplanation) {
  struct Case {
    const char* name;
    ModemType type;
    bool connection, self, line, gateway, internet, locked;
    const char *modem_result, *line_result, *internet_result;
    UINT picture;
    // Two string ids whose texts are shown joined together; 0 in the first means no explanation is
    // expected.
    UINT explanation[2];
  };
  // Each failing row from the second on breaks one step and leaves the later ones able to pass. In
  // "usb self-test" the line would pass, yet its result must stay empty, which proves the run
  // stopped.
  const Case cases[] = {
      {"no modem", ModemTypeNone, false, true, true, true, true, false, "Fail", "", "", 149, {1108, 1109}},
      {"usb connection", ModemTypeUSB, false, true, true, true, true, false, "Fail", "", "", 149, {1100, 1101}},
      {"ethernet connection", ModemTypeEthernet, false, true, true, true, true, false, "Fail", "", "", 149, {1104, 1105}},
      {"usb self-test", ModemTypeUSB, true, false, true, true, true, false, "Fail", "", "", 149, {1102, 1103}},
      {"ethernet self-test", ModemTypeEthernet, true, false, true, true, true, false, "Fail", "", "", 149, {1106, 1107}},
      {"line", ModemTypeUSB, true, true, false, true, true, false, "Pass", "Fail", "", 150, {1110, 1111}},
      {"gateway", ModemTypeUSB, true, true, true, false, true, false, "Pass", "Pass", "Fail", 151, {1112, 1113}},
      {"internet", ModemTypeUSB, true, true, true, true, false, false, "Pass", "Pass", "Fail", 151, {1114, 1115}},
      {"all pass", ModemTypeUSB, true, true, true, true, true, false, "Pass", "Pass", "Pass", 152, {0, 0}},
      {"locked", ModemTypeEthernet, true, true, true, true, true, true, "Pass", "Pass", "Locked", 160, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptPc(c.gateway, c.internet);
    // Taken before the run, so the locked case can tell whether this run sent any echo.
    std::size_t echoes = EchoesSent();
    ScriptedModem& modem = Install(c.type);
    modem.testConnectionResult = c.connection;
    modem.testModemResult = c.self;
    modem.testLineResult = c.line;
    Publish([&](ModemData::Data& data) { data.locked = c.locked; });
    auto& page = Add<CPpTest>();
    Show(page);
    EXPECT_EQ(page.Picture(), 142u);
    // While a step runs, its picture and "Testing..." are shown and the cursor waits.
    std::vector<std::string> seen;
    // The connection and modem steps share result field 1055, while the line step has 1057. Each
    // entry joins step, text, picture and cursor state, such as "line Testing... 145 waiting".
    modem.duringTest = [&](const char* test) {
      int result = std::string(test) == "line" ? 1057 : 1055;
      seen.push_back(std::string(test) + " " + Text(page, result) + " " + std::to_string(page.Picture()) +
                     (ui::WaitCursorDepth() == 1 ? " waiting" : " not waiting"));
    };
    Click(page, 1053);
    // The hook holds references to seen and page, so it is removed before either goes away.
    modem.duringTest = nullptr;
    EXPECT_EQ(Text(page, 1055), c.modem_result);
    EXPECT_EQ(Text(page, 1057), c.line_result);
    EXPECT_EQ(Text(page, 1043), c.internet_result);
    EXPECT_EQ(page.Picture(), c.picture);
    std::string explanation = c.explanation[0] ? String(c.explanation[0]) + String(c.explanation[1]) : "";
    std::string shown;
    // The page shows its line breaks as "\r\n", so each "\n" of the loaded strings is widened
    // before comparing.
    for (char ch : explanation) shown += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(Text(page, 1060), shown);
    EXPECT_EQ(ui::WaitCursorDepth(), 0);
    EXPECT_TRUE(Enabled(page, 1053));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "connection Testing... 156 waiting");
    // A later step is looked up only if the ones before it pass; otherwise it never ran and at()
    // would throw.
    if (c.connection) {
      EXPECT_EQ(seen.at(1), "modem Testing... 156 waiting");
    }
    if (c.connection && c.self) {
      EXPECT_EQ(seen.at(2), "line Testing... 145 waiting");
    }
    // A locked modem still passes its own steps and the line, but the internet step must end as
    // "Locked" without sending an echo.
    if (c.locked) {
      EXPECT_EQ(EchoesSent(), echoes);
    }
    if (c.picture == 152) Picture("page_test_passed");
    if (c.picture == 151 && !c.gateway) Picture("page_test_failed");
    CloseSheet();
  }
}

TEST_F(TestPageTest, RunAtOnceStartsTheTestsAsThePageOpens) {
  ScriptedModem& modem = Install();
  modem.testLineResult = false;
  auto& page = Add<CPpTest>();
  // Must be set before Show, since opening the page is what starts the run; nothing is clicked
  // here.
  page.m_bRunAtOnce = true;
  Show(page);
  EXPECT_EQ(page.Picture(), 150u);
  EXPECT_EQ(Text(page, 1057), "Fail");
}

class TestPlusPageTest : public PageTest {
 protected:
  // The state is published before the page is shown, so the page opens with it. The monitor page
  // is added as a second page to switch to.
  CPpTest2& Open(ModemType type = ModemTypeUSB, LinkState state = LinkConnected) {
    Install(type);
    Publish([state](ModemData::Data& data) { data.state = state; });
    auto& page = Add<CPpTest2>();
    other_ = &Add<CPpMonitor>();
    Show(page);
    return page;
  }
  void SetText(CWnd& page, int id, const char* text) { SetDlgItemText(page.m_hWnd, id, text); }
  // Returns the boxes shown since the last call and clears them, so a second call does not see the
  // same ones again.
  std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const auto& box : win32::ShownMessageBoxes()) texts.push_back(box.text);
    win32::ClearMessageBoxes();
    return texts;
  }
  bool Checked(CWnd& page, int id) { return ::SendMessage(Item(page, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  // Null until Open has run.
  CPpMonitor* other_ = nullptr;
};

TEST_F(TestPlusPageTest, CountsAndBinAreValidatedBeforeAnythingRuns) {
  auto& page = Open();
  struct Case {
    int id;
    const char* text;
    const char* message;  // empty: accepted
  };
  const std::string bin = "Please enter an integer between 7 and 255.";
  const std::string cells = "Please enter an integer between 1 and 1000.";
  // Each limit is tried on both sides: 6 and 7, 255 and 256 for the bin, 0 and 1, 1000 and 1001
  // for the cell count. The last row is not a number at all.
  const Case cases[] = {
      {1068, "6", bin.c_str()},   {1068, "256", bin.c_str()}, {1068, "7", ""},   {1068, "255", ""},
      {1078, "0", cells.c_str()}, {1078, "1001", cells.c_str()}, {1078, "1", ""}, {1078, "1000", ""},
      {1072, "abc", "Please enter an integer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.id));
    // All three fields are made valid first, so only the field under test can be refused.
    SetText(page, 1068, "7");
    SetText(page, 1072, "5");
    SetText(page, 1078, "5");
    SetText(page, c.id, c.text);
    modem().loopbacks.clear();
    // This button runs the end-to-end loopback, yet a bad bin or segment field stops it too: the
    // whole page is validated, not just the count it uses.
    Click(page, 1005);
    if (*c.message) {
      EXPECT_EQ(Boxes(), std::vector<std::string>{c.message});
      EXPECT_TRUE(modem().loopbacks.empty());
      EXPECT_EQ(GetFocus(), Item(page, c.id));
    } else {
      EXPECT_TRUE(Boxes().empty());
      // Only field 1078 sets the cell count, so the accepted bin values still send 5.
      EXPECT_EQ(modem().loopbacks, std::vector<std::string>{"F4 end-to-end " + std::string(c.id == 1078 ? c.text : "5")});
    }
  }
  // A failed save on a box click leaves the box as it was and starts nothing.
  SetText(page, 1068, "6");
  // Field 1072 still holds "abc" from the last case, so a single box about the bin shows that
  // checking stops at the first bad field.
  Click(page, 1008);
  EXPECT_EQ(Boxes(), std::vector<std::string>{bin});
  EXPECT_FALSE(Checked(page, 1008));
  EXPECT_TRUE(modem().spectrumStarts.empty());
  EXPECT_FALSE(guard().IsTestRunning());
}

TEST_F(TestPlusPageTest, ARunningTestLocksTheOtherTestsAndThePage) {
  auto& page = Open();
  const int loopbacks[] = {1004, 1005, 1006, 1007, 1042, 1044, 1045, 1046, 1050, 1051};
  for (int id : loopbacks) EXPECT_TRUE(Enabled(page, id)) << id;
  Click(page, 1008);
  ASSERT_EQ(modem().spectrumStarts.size(), 1u);
  EXPECT_EQ(modem().spectrumStarts[0].mode, 2);
  EXPECT_TRUE(guard().IsTestRunning());
  // The running test's own box stays usable because a second click on it is how the test is
  // stopped.
  EXPECT_TRUE(Enabled(page, 1008));
  EXPECT_FALSE(Enabled(page, 1010));
  EXPECT_FALSE(Enabled(page, 1009));
  for (int id : loopbacks) EXPECT_FALSE(Enabled(page, id)) << id;
  Picture("page_test_plus_reverb");

  // Neither another page nor Close while it runs.
  EXPECT_FALSE(sheet_->SetActivePage(other_));
  EXPECT_EQ(sheet_->GetActivePage(), &page);
  EXPECT_EQ(Boxes(), std::vector<std::string>{String(1004)});
  // A refused cancel keeps the sheet open and shows the same message as the refused page change.
  EXPECT_FALSE(page.OnQueryCancel());
  EXPECT_TRUE(sheet_->IsWindowVisible());
  EXPECT_EQ(Boxes(), std::vector<std::string>{String(1004)});

  Click(page, 1008);
  EXPECT_EQ(modem().spectrumStops.load(), 1);
  EXPECT_FALSE(guard().IsTestRunning());
  for (int id : {1008, 1010, 1009}) EXPECT_TRUE(Enabled(page, id)) << id;
  for (int id : loopbacks) EXPECT_TRUE(Enabled(page, id)) << id;

  // The bin typed here must reach the modem with the mode 1 test, started by box 1010.
  SetText(page, 1068, "40");
  Click(page, 1010);
  ASSERT_EQ(modem().spectrumStarts.size(), 2u);
  EXPECT_EQ(modem().spectrumStarts[1].mode, 1);
  EXPECT_EQ(modem().spectrumStarts[1].bin, 40);
  Click(page, 1010);

  Click(page, 1009);
  EXPECT_EQ(modem().quietOns.load(), 1);
  for (int id : loopbacks) EXPECT_FALSE(Enabled(page, id)) << id;
  EXPECT_FALSE(Enabled(page, 1008));
  Click(page, 1009);
  EXPECT_EQ(modem().quietOffs.load(), 1);
  // The page change refused earlier now succeeds, since every test has been stopped.
  EXPECT_TRUE(sheet_->SetActivePage(other_));
}

TEST_F(TestPlusPageTest, WithoutAModemASpectrumTestBeepsAndClearsItsBox) {
  // A scripted modem is installed even in this state, so the test can check that it received no
  // start.
  auto& page = Open(ModemTypeUSB, LinkNoModem);
  // The boxes are usable only with a modem; the click reaches the handler anyway here.
  ::SendMessage(Item(page, 1008), BM_SETCHECK, BST_CHECKED, 0);
  ::SendMessage(page.m_hWnd, WM_COMMAND, MAKEWPARAM(1008, BN_CLICKED), reinterpret_cast<LPARAM>(Item(page, 1008)));
  EXPECT_FALSE(Checked(page, 1008));
  EXPECT_EQ(ui::Beeps().size(), 1u);
  EXPECT_TRUE(modem().spectrumStarts.empty());
  EXPECT_FALSE(guard().IsTestRunning());
  EXPECT_FALSE(Enabled(page, 1008));
}

TEST_F(TestPlusPageTest, EthernetHasNoLoopbacks) {
  auto& page = Open(ModemTypeEthernet);
  for (int id : {1004, 1005, 1006, 1007, 1042, 1044, 1045, 1046, 1050, 1051, 1061, 1062, 1063, 1071, 1072, 1073, 1074,
                 1075, 1076, 1077, 1078, 1079, 1080, 1081, 1082}) {
    EXPECT_FALSE(Visible(page, id)) << id;
  }
  EXPECT_TRUE(Visible(page, 1008));
  Picture("page_test_plus_eth");
}

TEST_F(TestPlusPageTest, EndToEndPassesOnlyWhenEveryCellSentCameBack) {
  auto& page = Open();
  struct Case {
    int sent, received;
    const char* result;
  };
  // A sent count of -1 stands for the page's own cell count, 5 here, and a received count of -1
  // for as many as were sent. The row {0, 0} must fail although the counts match: no cells sent is
  // not a pass.
  const Case cases[] = {{-1, -1, "Pass"}, {-1, 4, "Fail"}, {0, 0, "Fail"}, {3, 3, "Pass"}};
  for (const Case& c : cases) {
    modem().endToEndSent = c.sent;
    modem().endToEndReceived = c.received;
    Click(page, 1005);
    Click(page, 1007);
    int sent = c.sent < 0 ? 5 : c.sent;
    int received = c.received < 0 ? sent : c.received;
    EXPECT_EQ(Text(page, 1042), std::to_string(sent));
    EXPECT_EQ(Text(page, 1044), std::to_string(received));
    EXPECT_EQ(Text(page, 1050), c.result) << c.sent << " " << c.received;
    EXPECT_EQ(Text(page, 1051), c.result);
  }
  EXPECT_EQ(ui::WaitCursorDepth(), 0);

  // The loopback blocks the page for seconds: what it shows meanwhile is already on the screen.
  std::vector<std::string> during;
  // GetUpdateRect returns nonzero while a control still has an area waiting to be painted, so
  // "painted" means the new text was drawn before the loopback began.
  modem().duringTest = [&](const char*) {
    for (int id : {1042, 1044, 1050}) {
      during.push_back(Text(page, id) + (GetUpdateRect(Item(page, id), nullptr, FALSE) ? " unpainted" : " painted"));
    }
    during.push_back(ui::WaitCursorDepth() == 1 ? "waiting" : "not waiting");
  };
  // Back to the page's own count with every cell returned, so the 7 typed below is what the sent
  // field must show.
  modem().endToEndSent = -1;
  modem().endToEndReceived = -1;
  SetText(page, 1078, "7");
  Click(page, 1005);
  modem().duringTest = nullptr;
  EXPECT_EQ(during, (std::vector<std::string>{"7 painted", "0 painted", "Testing... painted", "waiting"}));

  // The two segment fields get different numbers, so a button reading the wrong one would show up
  // in the recorded loopbacks.
  SetText(page, 1072, "9");
  SetText(page, 1075, "11");
  modem().loopbacks.clear();
  Click(page, 1004);
  Click(page, 1006);
  EXPECT_EQ(modem().loopbacks, (std::vector<std::string>{"F4 segment 9", "F5 segment 11"}));
  Picture("page_test_plus_usb");
}

}  // namespace
}  // namespace velarion::testing
