/*
 * Drives two property pages, CPpVersions and CPpConfig, through window messages and control ids,
 * and compares what the controls hold with the modem record behind them. A page test installs a
 * scripted modem, publishes a record, shows a page, then selects, clicks or types and reads the
 * controls back. Published changes are checked after a tick, which is when an open page picks them
 * up. The display tables are checked directly, without a page.
 */
#include <gtest/gtest.h>

#include "tests/utility/ui/page_test.h"
#include "utility/ui/pp_config.h"

namespace velarion::testing {
namespace {

using ModemStd = ModemData::ADSLstd;
using Encapsulation = ModemData::EncapsulationType;

// The helpers ask the list controls themselves by message, so a test sees what the user would see
// and not what the page has stored.
class ConfigPageTest : public PageTest {
 protected:
  // Returns the texts in list order, which lets a test compare order as well as content. An empty
  // list gives an empty vector. CB_GETLBTEXT is given no buffer size, so a list text must fit in
  // 127 characters and its terminator.
  std::vector<std::string> Items(CWnd& page, int id) {
    std::vector<std::string> items;
    HWND box = Item(page, id);
    int count = static_cast<int>(::SendMessage(box, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      char text[128] = {};
      ::SendMessage(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      items.push_back(text);
    }
    return items;
  }
  // A list without a choice gives the marker "(no selection)", which keeps that state apart from
  // an item whose text is empty.
  std::string Selected(CWnd& page, int id) {
    HWND box = Item(page, id);
    auto index = ::SendMessage(box, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return "(no selection)";
    char text[128] = {};
    ::SendMessage(box, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return text;
  }
  // CB_SETCURSEL does not notify the parent window, so CBN_SELCHANGE is sent by hand as it would
  // follow a user's choice. Without it the page would not hear of the new selection.
  void Select(CWnd& page, int id, int index) {
    ::SendMessage(Item(page, id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SendMessage(page.m_hWnd, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(Item(page, id)));
  }
  // Takes the recorded message boxes and clears them, so a second call returns only what was shown
  // in between.
  std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const auto& box : win32::ShownMessageBoxes()) texts.push_back(box.text);
    win32::ClearMessageBoxes();
    return texts;
  }
  // The shared connected record. It has the signature Publish takes, so it is passed as it stands
  // or called first inside a lambda that then overrides single fields.
  static void Settings(ModemData::Data& data) {
    data.state = LinkConnected;
    data.configuredStd = ModemData::StdGdmt;
    data.actualStd = ModemData::StdGdmt;
    data.vpi = 8;
    data.vci = 35;
    data.encapsulation = ModemData::VcMuxPppoa;
    data.autoConfig = ModemData::AutoConfigOff;
    data.coVendorId = "Centillium";
    data.upstreamPathText = "Interleaved";
    data.framing = 3;
    data.trellisText = "On";
  }
};

// Each table is also asked for values outside its known range: standards, encapsulations and the
// automatic configuration give an empty text there, while driver types give "(none)".
TEST_F(ConfigPageTest, DisplayTables) {
  const std::pair<int, const char*> standards[] = {{0, ""}, {1, "ANSI T1.413"}, {2, "G.dmt"}, {3, "G.lite"},
                                                   {4, "Multi-Mode"}, {5, "Flash"}, {6, ""}};
  for (const auto& [value, text] : standards) EXPECT_EQ(utility::StandardText(static_cast<ModemStd>(value)), text);
  const char* encapsulations[] = {"",          "LLC/SNAP (bridged)", "VCMUX (bridged)", "LLC/SNAP (routed)",
                                  "VCMUX (routed)", "LLC/SNAP (PPPoE)", "VCMUX (PPPoE)",  "LLC/SNAP (PPPoA)",
                                  "VCMUX (PPPoA)",  "LLC/SNAP",         "VCMUX",          ""};
  // The value is also the array index, so the array needs an entry for each value from 0 to 11.
  for (int value = 0; value <= 11; ++value) {
    EXPECT_EQ(utility::EncapsulationText(static_cast<Encapsulation>(value)), encapsulations[value]) << value;
  }
  const char* autos[] = {"Off", "Static", "Non-static", "TR037", ""};
  for (int value = 0; value <= 4; ++value) {
    EXPECT_EQ(utility::AutoConfigText(static_cast<ModemData::AutoConfig>(value)), autos[value]);
  }
  const std::pair<int, const char*> drivers[] = {{0, "LAN"}, {1, "WAN"}, {2, "ATM"}, {3, "(none)"}, {-1, "(none)"}, {9, "(none)"}};
  for (const auto& [value, text] : drivers) EXPECT_EQ(utility::DriverTypeText(value), text) << value;
}

// Runs the same checks for both kinds of modem. The sheet is closed at the end of each pass so
// that the second kind starts with a new page.
TEST_F(ConfigPageTest, ConfigurationShowsTheIdentityAndBlanksAHalfSetConnection) {
  for (ModemType type : {ModemTypeUSB, ModemTypeEthernet}) {
    Install(type);
    Publish([](ModemData::Data& data) {
      Settings(data);
      data.productName = "Tarvex Velarion ADSL USB Modem";
      data.model = "TVX274470";
      data.serialNumber = "0NACN1120001";
      data.macAddress = "02:10:20:AC:00:4D";
      data.dspVersion = "3.1.04";
      data.codeVersion = "1.2.7";
      data.driverVersion = "5.0.1";
      data.driverType = 1;
    });
    auto& page = Add<CPpVersions>();
    Show(page);
    EXPECT_EQ(Text(page, 1029), "Tarvex Velarion ADSL USB Modem");
    EXPECT_EQ(Text(page, 1031), "0NACN1120001");
    EXPECT_EQ(Text(page, 1039), "02:10:20:AC:00:4D");
    // Both versions are published each time, so this field shows which one the page picks: the
    // code version for Ethernet, the driver version for USB.
    EXPECT_EQ(Text(page, 1034), type == ModemTypeEthernet ? "1.2.7" : "5.0.1");
    EXPECT_EQ(Text(page, 1074), "G.dmt");
    EXPECT_EQ(Text(page, 1075), "VCMUX (PPPoA)");
    EXPECT_EQ(Text(page, 1076), "WAN");
    EXPECT_EQ(Text(page, 1006), "8");
    EXPECT_EQ(Text(page, 1007), "35");
    Picture(type == ModemTypeEthernet ? "page_configuration_eth" : "page_configuration_usb");
    // The VPI is still 8 here, yet both fields must go blank: half a pair is not shown.
    Publish([](ModemData::Data& data) { data.vci = -1; });
    Tick(page);
    EXPECT_EQ(Text(page, 1006), "");
    EXPECT_EQ(Text(page, 1007), "");
    // Publish edits the record in place, so the VCI must be put back for the blank fields to come
    // from the VPI alone.
    Publish([](ModemData::Data& data) {
      data.vci = 35;
      data.vpi = -1;
    });
    Tick(page);
    EXPECT_EQ(Text(page, 1006), "");
    EXPECT_EQ(Text(page, 1007), "");
    CloseSheet();
  }
}

TEST_F(ConfigPageTest, ListsFollowTheKindOfModemAndItsEncapsulations) {
  ScriptedModem& usb = Install(ModemTypeUSB);
  usb.encapsulations = {ModemData::VcMuxPppoa, ModemData::LlcSnapPppoa, ModemData::LlcSnapPppoe};
  Publish(Settings);
  auto& page = Add<CPpConfig>();
  Show(page);
  EXPECT_EQ(Items(page, 1013), (std::vector<std::string>{"ANSI T1.413", "G.dmt", "G.lite", "Multi-Mode"}));
  EXPECT_EQ(Items(page, 1014), (std::vector<std::string>{"VCMUX (PPPoA)", "LLC/SNAP (PPPoA)", "LLC/SNAP (PPPoE)"}));
  // Over USB the automatic configuration has one entry and its list is disabled. Ethernet below
  // offers four and enables it.
  EXPECT_EQ(Items(page, 1015), std::vector<std::string>{"Off"});
  EXPECT_FALSE(Enabled(page, 1015));
  EXPECT_FALSE(Enabled(page, 1091));
  EXPECT_EQ(Selected(page, 1013), "G.dmt");
  EXPECT_EQ(Selected(page, 1014), "VCMUX (PPPoA)");
  EXPECT_EQ(Text(page, 1006), "8");
  EXPECT_EQ(Text(page, 1007), "35");
  EXPECT_EQ(Text(page, 1038), "Centillium");
  EXPECT_EQ(Text(page, 1009), "3");
  EXPECT_TRUE(Enabled(page, 1044));
  EXPECT_TRUE(Enabled(page, 1045));
  Picture("page_configuration_plus_usb");
  CloseSheet();

  ScriptedModem& eth = Install(ModemTypeEthernet);
  // The encapsulation list keeps the order the modem gives, as the USB half shows with a different
  // order.
  eth.encapsulations = {ModemData::LlcSnap, ModemData::VcMux};
  Publish([](ModemData::Data& data) {
    Settings(data);
    data.encapsulation = ModemData::VcMux;
    data.autoConfig = ModemData::AutoConfigTr037;
    // A framing of -1 means no value and must show as empty text, not "-1", both on opening and
    // after a tick.
    data.framing = -1;
  });
  auto& ethernet = Add<CPpConfig>();
  Show(ethernet);
  EXPECT_EQ(Items(ethernet, 1013), (std::vector<std::string>{"ANSI T1.413", "G.dmt", "G.lite", "Multi-Mode", "Flash"}));
  EXPECT_EQ(Items(ethernet, 1014), (std::vector<std::string>{"LLC/SNAP", "VCMUX"}));
  EXPECT_EQ(Items(ethernet, 1015), (std::vector<std::string>{"Off", "Static", "Non-static", "TR037"}));
  EXPECT_TRUE(Enabled(ethernet, 1015));
  EXPECT_TRUE(Enabled(ethernet, 1091));
  EXPECT_EQ(Selected(ethernet, 1015), "TR037");
  EXPECT_EQ(Text(ethernet, 1009), "");
  Tick(ethernet);
  EXPECT_EQ(Text(ethernet, 1009), "");
  Picture("page_configuration_plus_eth");
}

TEST_F(ConfigPageTest, ApplyNeedsAModemAndAChoiceInEveryList) {
  // With no modem both buttons are off. With one, Revert (1045) is usable at once, while Apply
  // (1044) waits for a selection.
  Install(ModemTypeNone);
  auto& none = Add<CPpConfig>();
  Show(none);
  EXPECT_FALSE(Enabled(none, 1044));
  EXPECT_FALSE(Enabled(none, 1045));
  CloseSheet();

  ScriptedModem& modem = Install(ModemTypeUSB);
  modem.encapsulations = {ModemData::LlcSnapPppoa, ModemData::VcMuxPppoa};
  // The modem's encapsulation is one the list lacks: no selection, and no rebuild each tick.
  Publish([](ModemData::Data& data) {
    Settings(data);
    data.encapsulation = ModemData::LlcSnapBridged;
  });
  auto& page = Add<CPpConfig>();
  Show(page);
  EXPECT_EQ(Selected(page, 1014), "(no selection)");
  EXPECT_FALSE(Enabled(page, 1044));
  EXPECT_TRUE(Enabled(page, 1045));
  Select(page, 1014, 1);
  EXPECT_TRUE(Enabled(page, 1044));
  // The record still holds the encapsulation the list lacks, so a reload on this tick would lose
  // the choice just made.
  Tick(page);
  EXPECT_EQ(Selected(page, 1014), "VCMUX (PPPoA)");
}

TEST_F(ConfigPageTest, VpiAndVciAreCheckedThenConfigured) {
  ScriptedModem& modem = Install(ModemTypeUSB);
  modem.encapsulations = {ModemData::LlcSnapPppoa, ModemData::VcMuxPppoa};
  Publish(Settings);
  auto& page = Add<CPpConfig>();
  Show(page);
  struct Case {
    const char *vpi, *vci, *message;
  };
  // An empty message marks a pair that must be accepted. The pairs sit on the limits: VPI 4096 is
  // refused and 4095 taken, VCI 0 is refused and 1 and 65535 taken.
  const Case cases[] = {{"4096", "35", "Please enter an integer between 0 and 4095."},
                        {"8", "0", "Please enter an integer between 1 and 65535."},
                        {"8", "x", "Please enter an integer."},
                        {"0", "65535", ""},
                        {"4095", "1", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vpi) + "/" + c.vci);
    // The modem keeps its calls from case to case, so they are cleared for the count of one below
    // to hold.
    modem.configureCalls.clear();
    SetDlgItemText(page.m_hWnd, 1006, c.vpi);
    SetDlgItemText(page.m_hWnd, 1007, c.vci);
    Click(page, 1044);
    if (*c.message) {
      EXPECT_EQ(Boxes(), std::vector<std::string>{c.message});
      EXPECT_TRUE(modem.configureCalls.empty());
    } else {
      EXPECT_TRUE(Boxes().empty());
      ASSERT_EQ(modem.configureCalls.size(), 1u);
      EXPECT_EQ(modem.configureCalls[0].vpi, std::stoi(c.vpi));
      EXPECT_EQ(modem.configureCalls[0].vci, std::stoi(c.vci));
      EXPECT_EQ(modem.configureCalls[0].standard, ModemData::StdGdmt);
      EXPECT_EQ(modem.configureCalls[0].encapsulation, ModemData::VcMuxPppoa);
      EXPECT_EQ(modem.Published().vci, std::stoi(c.vci));
    }
  }
}

TEST_F(ConfigPageTest, EditsSurviveTicksRevertReloadsAndAFailedConfigureShowsTheModemsValues) {
  ScriptedModem& modem = Install(ModemTypeUSB);
  modem.encapsulations = {ModemData::LlcSnapPppoa, ModemData::VcMuxPppoa};
  Publish(Settings);
  auto& page = Add<CPpConfig>();
  Show(page);
  SetDlgItemText(page.m_hWnd, 1007, "99");
  Select(page, 1013, 0);
  // Changes a read-only text only. The ticks must bring in "Other" and leave the typed 99 and the
  // chosen standard alone.
  Publish([](ModemData::Data& data) { data.coVendorId = "Other"; });
  Tick(page);
  Tick(page);
  EXPECT_EQ(Text(page, 1007), "99");
  EXPECT_EQ(Selected(page, 1013), "ANSI T1.413");
  EXPECT_EQ(Text(page, 1038), "Other");
  Click(page, 1045);
  EXPECT_EQ(Text(page, 1007), "35");
  EXPECT_EQ(Selected(page, 1013), "G.dmt");

  modem.configureResult = false;
  SetDlgItemText(page.m_hWnd, 1007, "77");
  Click(page, 1044);
  // The one call is the Apply just clicked, so neither the edits nor Revert configured the modem.
  ASSERT_EQ(modem.configureCalls.size(), 1u);
  EXPECT_EQ(modem.configureCalls[0].vci, 77);
  auto boxes = win32::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The settings could not be applied to the modem.");
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
  // The refused 77 is replaced by the modem's own 35.
  EXPECT_EQ(Text(page, 1007), "35");
}

TEST_F(ConfigPageTest, ListsAreRebuiltWhenTheModemsEncapsulationComesOrGoes) {
  ScriptedModem& modem = Install(ModemTypeUSB);
  auto& page = Add<CPpConfig>();
  Show(page);
  EXPECT_TRUE(Items(page, 1014).empty());
  // The list is filled in before the record is published, so the tick that sees the new
  // encapsulation finds its entries ready.
  modem.encapsulations = {ModemData::LlcSnapPppoa, ModemData::VcMuxPppoa};
  Publish(Settings);
  Tick(page);
  EXPECT_EQ(Items(page, 1014).size(), 2u);
  EXPECT_EQ(Selected(page, 1014), "VCMUX (PPPoA)");
  EXPECT_EQ(Text(page, 1007), "35");
  modem.encapsulations.clear();
  Publish([](ModemData::Data& data) {
    data.encapsulation = ModemData::EncapsulationUnknown;
    data.vci = -1;
    data.vpi = -1;
  });
  Tick(page);
  EXPECT_TRUE(Items(page, 1014).empty());
  // Unknown values fall back to the lowest ones Apply accepts, VPI 0 and VCI 1, where the
  // CPpVersions page goes blank.
  EXPECT_EQ(Text(page, 1006), "0");
  EXPECT_EQ(Text(page, 1007), "1");
}

// The identity (the configured standard) is read a step after the state change that brings the
// encapsulation: the page loads it when it comes, and keeps a choice made since while it stays.
TEST_F(ConfigPageTest, TheStandardReadAfterTheEncapsulationIsLoadedWhenItComes) {
  ScriptedModem& modem = Install(ModemTypeUSB);
  auto& page = Add<CPpConfig>();
  Show(page);
  modem.encapsulations = {ModemData::LlcSnapPppoa, ModemData::VcMuxPppoa};
  Publish([](ModemData::Data& data) {
    // Settings must run first, since it sets the standard to G.dmt itself and would undo the
    // override.
    Settings(data);
    data.configuredStd = ModemData::StdUnknown;
  });
  Tick(page);
  EXPECT_EQ(Selected(page, 1014), "VCMUX (PPPoA)");
  EXPECT_EQ(Selected(page, 1013), "(no selection)");
  Publish([](ModemData::Data& data) { data.configuredStd = ModemData::StdGdmt; });
  Tick(page);
  EXPECT_EQ(Selected(page, 1013), "G.dmt");
  Select(page, 1013, 0);
  // The published standard is still G.dmt and has not changed since it was loaded, so this tick
  // must not put it back over the choice.
  Tick(page);
  EXPECT_EQ(Selected(page, 1013), "ANSI T1.413");
}

}  // namespace
}  // namespace velarion::testing
