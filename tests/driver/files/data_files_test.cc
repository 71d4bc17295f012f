/*
 * Checks how the driver turns its two text files, cvldsl.cfg and the CMV file, into fields of the
 * adapter record. The first tests hand text straight to the parsers on a fresh adapter and read
 * the result back through CwEntries and MwEntries. Two tables then cover the file names chosen by
 * revision and the boot choice. The fixture at the end runs the real read order inside Initialize:
 * registry, configuration file, device id, CMV file. Each step there uses what the earlier ones
 * left in the record, so the order matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/files/data_files.h"
#include "driver/files/dsp_image.h"
#include "driver/files/registry_parameters.h"
#include "tests/driver/files/files_test.h"

namespace velarion::testing {
namespace {

// The length goes along with the pointer, so the parser has to stop by count. That is what lets a
// case end without a line feed.
NDIS_STATUS ParseConfig(ATMUSB_INSTANCE* adapter, std::string_view text) {
  return CfgParseAdslConfigFile(reinterpret_cast<const UCHAR*>(text.data()), static_cast<ULONG>(text.size()),
                                adapter);
}

NDIS_STATUS ParseCmv(ATMUSB_INSTANCE* adapter, std::string_view text) {
  return CfgParseCmvFile(reinterpret_cast<const UCHAR*>(text.data()), static_cast<ULONG>(text.size()), adapter);
}

// What the registry gave before the file is read.
std::unique_ptr<ATMUSB_INSTANCE> RegistryAdapter() {
  auto adapter = BlankAdapter();
  adapter->Rfc2364Vpi = 1;
  adapter->Rfc2364Vci = 32;
  adapter->Rfc2364Mode = 1;
  adapter->InChannel = 2;
  adapter->MaxDataRate = 8000;
  return adapter;
}

// One shape for both kinds of entry, so a test can compare whole lists. Memory writes have no
// group of their own and carry "MW" in its place.
struct Entry {
  std::string group;
  ULONG address;
  ULONG value;
  bool operator==(const Entry&) const = default;
};
// Lets a failed comparison print readable entries. The address is shown in decimal for both kinds,
// so a memory write to 0x3FD0 appears as 16336. The stream is set back to decimal at the end, or
// the next entry's address would come out in hexadecimal.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << e.group << " " << e.address << " 0x" << std::hex << e.value << std::dec;
}

// The count bounds the copy, so whatever an earlier parse left in the slots behind it does not
// show up in a test.
std::vector<Entry> CwEntries(const ATMUSB_INSTANCE& adapter) {
  std::vector<Entry> entries;
  for (ULONG i = 0; i < adapter.Files.CmvEntryCount; ++i) {
    const CMV_FILE_ENTRY& e = adapter.Files.CmvEntries[i];
    entries.push_back({std::string(e.Group), e.Address, e.Value});
  }
  return entries;
}

std::vector<Entry> MwEntries(const ATMUSB_INSTANCE& adapter) {
  std::vector<Entry> entries;
  for (ULONG i = 0; i < adapter.Files.MemoryWriteCount; ++i) {
    entries.push_back({"MW", adapter.Files.MemoryWrites[i].Address, adapter.Files.MemoryWrites[i].Value});
  }
  return entries;
}

// ---- cvldsl.cfg ----

TEST(ConfigurationFileTest, CountedLinesReplaceTheirValuesAndLeaveTheRest) {
  // No case has more than three lines, so the columns stop at the mode. The fields of the later
  // lines are checked against the registry values instead.
  struct Case {
    const char* text;
    UCHAR vpi;
    USHORT vci;
    ULONG mode;
  };
  // A mode of 1 is the registry's value left alone, because those texts have just two lines. In
  // the last row 300 keeps its low byte, 44, and 70000 keeps its low word, 4464.
  const Case cases[] = {
      {"0\n35\n", 0, 35, 1},
      {"0\r\n35\r\n", 0, 35, 1},
      {"\n\n8\n\n\n35", 8, 35, 1},  // empty runs are not lines; the last line needs no line feed
      {"\r\n35\n", 0, 35, 1},       // a lone carriage return is a line, read as 0
      {"  +7 x\n-1\n9\n", 7, 0xFFFF, 9},  // stored as read: no range check, the low word
      {"300\n70000\n", 300 & 0xFF, 70000 & 0xFFFF, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    // A new record for each case, since a short text leaves old values standing and would
    // otherwise show those of the case before.
    auto adapter = RegistryAdapter();
    EXPECT_EQ(ParseConfig(adapter.get(), c.text), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(adapter->Rfc2364Vpi, c.vpi);
    EXPECT_EQ(adapter->Rfc2364Vci, c.vci);
    EXPECT_EQ(adapter->Rfc2364Mode, c.mode);
    EXPECT_EQ(adapter->InChannel, 2);
    EXPECT_EQ(adapter->MaxDataRate, 8000);
    EXPECT_EQ(adapter->Files.ConfigFlags, 0u);
  }
}

TEST(ConfigurationFileTest, AllSixLinesAndNothingFromTheSeventh) {
  auto adapter = RegistryAdapter();
  // Line order decides the field: VPI, VCI, mode, channel, data rate, flags. The seventh value,
  // 12345, must turn up in none of them.
  EXPECT_EQ(ParseConfig(adapter.get(), "2\n100\n3\n0\n6000\n98\n12345\n"), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(adapter->Rfc2364Vpi, 2);
  EXPECT_EQ(adapter->Rfc2364Vci, 100);
  EXPECT_EQ(adapter->Rfc2364Mode, 3u);
  EXPECT_EQ(adapter->InChannel, 0);
  EXPECT_EQ(adapter->MaxDataRate, 6000);
  EXPECT_EQ(adapter->Files.ConfigFlags, 98u);
}

TEST(ConfigurationFileTest, AnOverLongLineFailsAndKeepsTheLinesBeforeIt) {
  auto adapter = RegistryAdapter();
  // 1023 zeros and the 7 make 1024 characters, the longest line accepted. The text below has one
  // zero more and is refused.
  std::string fits = "5\n" + std::string(1023, '0') + "7\n";
  EXPECT_EQ(ParseConfig(adapter.get(), fits), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(adapter->Rfc2364Vci, 7);

  adapter = RegistryAdapter();
  std::string too_long = "5\n" + std::string(1024, '0') + "7\n3\n";
  EXPECT_EQ(ParseConfig(adapter.get(), too_long), NDIS_STATUS_FAILURE);
  EXPECT_EQ(adapter->Rfc2364Vpi, 5);
  // The refused line changes nothing, so the registry's 32 stays. The mode is still 1 and not 3,
  // which shows that the parse does not go on with the next line.
  EXPECT_EQ(adapter->Rfc2364Vci, 32);
  EXPECT_EQ(adapter->Rfc2364Mode, 1u);
}

// ---- The CMV text file ----

TEST(CmvFileTest, OneLineGivesItsEntryOrIsRefused) {
  // An accepted line with both lists empty is one the parser skips. A refused line must leave both
  // lists empty too.
  struct Case {
    std::string line;
    bool accepted;
    std::vector<Entry> cw;
    std::vector<Entry> mw;
  };
  // The longest token accepted has 127 characters; one more f below makes the line fail. The value
  // still comes from the last eight digits, hence 0xFFFFFFFF.
  const std::string long_token(127, 'f');
  // A CW address is decimal and must fit 16 bits: 65535 passes, 70000 and -1 do not. An MW address
  // is hexadecimal. Exactly one space or tab separates tokens, so a doubled or trailing space is
  // refused, while a carriage return at the end is dropped. Groups need four letters. CWX fails
  // the parse, whereas Cw and a leading semicolon merely make the line one to skip.
  const Case cases[] = {
      {"CW OPTN 2 23700000", true, {{"OPTN", 2, 0x23700000}}, {}},
      {"cw optn 2 23700000", true, {{"OPTN", 2, 0x23700000}}, {}},
      {"CW OPTN 2 23700000\r", true, {{"OPTN", 2, 0x23700000}}, {}},
      {"CW\tINFO\t65535\tA", true, {{"INFO", 65535, 0xA}}, {}},
      {"CW OPTN 2 123456789a", true, {{"OPTN", 2, 0x3456789A}}, {}},  // the last eight digits
      {"CW OPTN 2 12zz", true, {{"OPTN", 2, 0x1200}}, {}},            // other characters count as 0
      {"CW OPTN 2 " + long_token, true, {{"OPTN", 2, 0xFFFFFFFF}}, {}},
      {"MW 3fd0 1", true, {}, {{"MW", 0x3FD0, 1}}},
      {"mw 3FD0 1\r", true, {}, {{"MW", 0x3FD0, 1}}},
      {"Cw OPTN 2 1", true, {}, {}},  // mixed case is not a keyword
      {"; CW OPTN 2 1", true, {}, {}},
      {"", true, {}, {}},
      {"CW OPTN 2  23700000", false, {}, {}},
      {"CW OPTN 2 23700000 5", false, {}, {}},
      {"CW OPTN 2 23700000 ", false, {}, {}},
      {"CW OPTN 2", false, {}, {}},
      {"CW OPT1 2 1", false, {}, {}},
      {"CW OPT 2 1", false, {}, {}},
      {"CW OPTNS 2 1", false, {}, {}},
      {"CW OPTN 70000 1", false, {}, {}},
      {"CW OPTN -1 1", false, {}, {}},
      {"CWX OPTN 2 1", false, {}, {}},
      {"CW OPTN 2 " + long_token + "f", false, {}, {}},
      {"MW 3fd0 1 2", false, {}, {}},
      {"MW 3fd0", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    auto adapter = BlankAdapter();
    EXPECT_EQ(ParseCmv(adapter.get(), c.line + "\n"), c.accepted ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE);
    EXPECT_EQ(CwEntries(*adapter), c.cw);
    EXPECT_EQ(MwEntries(*adapter), c.mw);
  }
}

TEST(CmvFileTest, ARefusedLineEndsTheParseAndKeepsTheEntriesBeforeIt) {
  auto adapter = BlankAdapter();
  adapter->Files.MemoryWriteCount = 3;  // a previous parse's writes go first
  // BAD1 is refused for the digit in its group. The empty line before it is harmless, and the
  // valid line after it is never stored.
  EXPECT_EQ(ParseCmv(adapter.get(), "CW OPTN 0 1\r\n\r\nMW 10 2\r\nCW BAD1 0 0\r\nCW OPTN 2 3\r\n"),
            NDIS_STATUS_FAILURE);
  EXPECT_THAT(CwEntries(*adapter), ::testing::ElementsAre(Entry{"OPTN", 0, 1}));
  EXPECT_THAT(MwEntries(*adapter), ::testing::ElementsAre(Entry{"MW", 0x10, 2}));

  adapter = BlankAdapter();
  // The line of 1025 characters ends the parse: the entry before it stays and the one after it is
  // missing.
  EXPECT_EQ(ParseCmv(adapter.get(), "CW OPTN 0 1\n" + std::string(1025, 'x') + "\nCW OPTN 2 3\n"),
            NDIS_STATUS_FAILURE);
  EXPECT_EQ(CwEntries(*adapter).size(), 1u);
}

TEST(CmvFileTest, TheTwentyThirdEntryOfAKindIsRefused) {
  // Each keyword comes with one valid line of the other kind, which is used to show that the two
  // tables fill up separately.
  const std::pair<const char*, const char*> kinds[] = {{"CW OPTN", "MW 1 1\n"}, {"MW", "CW INFO 1 1\n"}};
  for (auto [keyword, other] : kinds) {
    SCOPED_TRACE(keyword);
    std::string text;
    // Builds lines such as "CW OPTN 5 5". The numbers grow from 0 to 22, so the last line is the
    // 23rd.
    for (int i = 0; i < 23; ++i) text += std::string(keyword) + " " + std::to_string(i) + " " + std::to_string(i) + "\n";
    auto adapter = BlankAdapter();
    EXPECT_EQ(ParseCmv(adapter.get(), text), NDIS_STATUS_FAILURE);
    EXPECT_EQ(CwEntries(*adapter).size() + MwEntries(*adapter).size(), 22u);
    // The other kind still has room.
    adapter = BlankAdapter();
    // The last keyword in the text starts the 23rd line. Cutting there leaves 22 entries, and the
    // line of the other kind brings the total to 23.
    EXPECT_EQ(ParseCmv(adapter.get(), text.substr(0, text.rfind(keyword)) + other), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(CwEntries(*adapter).size() + MwEntries(*adapter).size(), 23u);
  }
}

TEST(CmvFileTest, TheInfoEntriesCarryTheDeviceId) {
  auto adapter = BlankAdapter();
  // The five bytes are packed high byte first: 12 34 56 78 fill the first value, and 9A becomes
  // the top byte of the second with zeros below it.
  const UCHAR id[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  std::copy(std::begin(id), std::end(id), adapter->DeviceId);
  EXPECT_TRUE(CfgAddInfoCmvs(adapter.get()));
  EXPECT_THAT(CwEntries(*adapter), ::testing::ElementsAre(Entry{"INFO", 0, 0x12345678}, Entry{"INFO", 1, 0x9A000000}));

  // Fewer than four free entries: refused, nothing added.
  adapter->Files.CmvEntryCount = kCmvFileEntryMax - 3;
  EXPECT_FALSE(CfgAddInfoCmvs(adapter.get()));
  EXPECT_EQ(adapter->Files.CmvEntryCount, kCmvFileEntryMax - 3);
  // Exactly four free slots is the limit at which the call is accepted, even though the call above
  // filled just two.
  adapter->Files.CmvEntryCount = kCmvFileEntryMax - 4;
  EXPECT_TRUE(CfgAddInfoCmvs(adapter.get()));
}

TEST(DataFileNamesTest, TheRevisionChoosesTheNames) {
  struct Case {
    USHORT revision;
    const char* cmv;
    const char* piece3;
  };
  // In groups 0x2000 and 0x4000 bit 0x80 selects the "i" names and its absence the "p" names.
  // 0x2081 and 0x2080 agree, so bit 0 changes nothing there, yet 0x0001 gets the names of 0x4000
  // and not the plain ones of 0x0000.
  const Case cases[] = {
      {0x0000, "cmv.txt", "rtbld3.bnm"},     {0x2081, "cmv9i.txt", "rtbld9i3.bnm"},
      {0x2080, "cmv9i.txt", "rtbld9i3.bnm"}, {0x4080, "cmvei.txt", "rtbldei3.bnm"},
      {0x2000, "cmv9p.txt", "rtbld9p3.bnm"}, {0x4000, "cmvep.txt", "rtbldep3.bnm"},
      {0x0001, "cmvep.txt", "rtbldep3.bnm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.revision);
    // The longest name here, such as rtbldei3.bnm, takes 12 characters and its terminator.
    CHAR name[16];
    CfgCmvFileName(c.revision, name);
    EXPECT_STREQ(name, c.cmv);
    FwDspPieceName(c.revision, 3, name);
    EXPECT_STREQ(name, c.piece3);
  }
}

TEST(DataFileNamesTest, TheBootChoiceResolvesIntoIdmaBoot) {
  struct Case {
    ULONG flags;
    USHORT revision;
    USHORT registry;
    USHORT resolved;
  };
  // In the first five rows the registry's value is the opposite of the result, which proves it is
  // overwritten. 0x6080 counts as group 0x6000 despite its low bits.
  const Case cases[] = {
      {0x00, 0x6000, 0, 1}, {0x02, 0x4000, 0, 1},  // no boot choice: always IDMA
      {0x20, 0x4000, 0, 1}, {0x20, 0x6080, 1, 0},  // IDMA unless group 0x6000
      {0x40, 0x4000, 1, 0},                        // never
      {0x60, 0x4000, 0, 0}, {0x60, 0x4000, 1, 1},  // the registry's value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.flags << " " << c.revision << " " << c.registry);
    auto adapter = BlankAdapter();
    adapter->Files.ConfigFlags = c.flags;
    adapter->IDMABoot = c.registry;
    // The choice is both returned and stored, and the two must agree.
    EXPECT_EQ(CfgResolveDspBootChoice(adapter.get(), c.revision), c.resolved != 0);
    EXPECT_EQ(adapter->IDMABoot, c.resolved);
  }
}

// ---- Read from the drivers folder at initialisation ----

class DataFilesReadTest : public DriverFilesTest {
 protected:
  // Starts an adapter that reads the registry, the configuration file and the CMV file for
  // `revision`, and returns the record as they left it.
  ATMUSB_INSTANCE Start(USHORT revision, const UCHAR (&device_id)[5] = {}) {
    // The copy is taken inside Initialize because the adapter is removed before this returns. Read
    // plain values from it; a pointer copied along belongs to an adapter that is gone.
    ATMUSB_INSTANCE seen{};
    EXPECT_EQ(StartAdapter([&](ATMUSB_INSTANCE* adapter, NDIS_HANDLE configuration) {
                EXPECT_TRUE(Rfc2364ReadRegistryParameters(adapter, configuration));
                CfgReadAdslConfigFile(adapter);
                // The id must be in place before the CMV file is read, since the INFO entries are
                // built from it when the configuration flags ask for them.
                std::copy(std::begin(device_id), std::end(device_id), adapter->DeviceId);
                CfgReadCmvFile(adapter, revision);
                seen = *adapter;
                return NDIS_STATUS_SUCCESS;
              }),
              NDIS_STATUS_SUCCESS);
    RemoveAdapter();
    return seen;
  }
};

TEST_F(DataFilesReadTest, TheConfigurationFileOverridesTheRegistry) {
  SetDword("Rfc2364Vpi", 8);
  SetDword("Rfc2364Vci", 48);
  SetDword("MaxDataRate", 4000);
  ATMUSB_INSTANCE read = Start(0);
  EXPECT_EQ(read.Rfc2364Vpi, 8);
  EXPECT_EQ(read.Rfc2364Vci, 48);

  // Two lines replace VPI and VCI only. The data rate has no line here and keeps the registry's
  // 4000.
  WriteDriverFile("cvldsl.cfg", "0\r\n35\r\n");
  read = Start(0);
  EXPECT_EQ(read.Rfc2364Vpi, 0);
  EXPECT_EQ(read.Rfc2364Vci, 35);
  EXPECT_EQ(read.MaxDataRate, 4000);
  EXPECT_EQ(read.Files.ConfigFlags, 0u);
}

TEST_F(DataFilesReadTest, TheCmvFileIsTheRevisionsOwnOrTheGenericOneAndOnlyForLineType10) {
  WriteDriverFile("cmv.txt", "CW OPTN 0 1\r\n");
  ATMUSB_INSTANCE read = Start(0x2081);
  EXPECT_EQ(read.Files.CmvEntryCount, 0u);  // LineType 2
  EXPECT_EQ(read.Flags & kAdapterFlagCmvFileFound, 0u);

  // Given as a string here and as a number in the tests below; both forms are taken as line type
  // 10.
  SetValue("LineType", REG_SZ, "10");
  read = Start(0x2081);
  EXPECT_THAT(CwEntries(read), ::testing::ElementsAre(Entry{"OPTN", 0, 1}));
  // Eleven characters and the line end make 13 bytes.
  EXPECT_EQ(read.Files.FileLength, 13u);
  EXPECT_EQ(read.Flags & kAdapterFlagCmvFileFound, kAdapterFlagCmvFileFound);
  EXPECT_EQ(read.Status, 0u);

  // Once the revision's own file exists it replaces the generic one and is not merged with it: the
  // OPTN 0 entry is gone.
  WriteDriverFile("cmv9i.txt", "CW OPTN 2 23700000\r\nMW 3fd0 1\r\n");
  read = Start(0x2081);
  EXPECT_THAT(CwEntries(read), ::testing::ElementsAre(Entry{"OPTN", 2, 0x23700000}));
  EXPECT_THAT(MwEntries(read), ::testing::ElementsAre(Entry{"MW", 0x3FD0, 1}));
}

TEST_F(DataFilesReadTest, WithoutAnyCmvFileNothingIsSet) {
  SetDword("LineType", 10);
  // Having neither the revision's file nor the generic one is no error, so the status stays 0 as
  // well.
  ATMUSB_INSTANCE read = Start(0x4000);
  EXPECT_EQ(read.Files.CmvEntryCount, 0u);
  EXPECT_EQ(read.Flags, 0u);
  EXPECT_EQ(read.Status, 0u);
}

TEST_F(DataFilesReadTest, ConfigurationFlagBit1PutsTheInfoEntriesFirst) {
  SetDword("LineType", 10);
  // The sixth line holds the flags, and its value 2 is bit 1. The lines before it must be there
  // for the count to reach it.
  WriteDriverFile("cvldsl.cfg", "0\n35\n1\n2\n8000\n2\n");
  WriteDriverFile("cmvep.txt", "CW MASK 8 ff\n");
  const UCHAR id[5] = {1, 2, 3, 4, 5};
  ATMUSB_INSTANCE read = Start(0x4000, id);
  EXPECT_THAT(CwEntries(read), ::testing::ElementsAre(Entry{"INFO", 0, 0x01020304}, Entry{"INFO", 1, 0x05000000},
                                                       Entry{"MASK", 8, 0xFF}));
}

}  // namespace
}  // namespace velarion::testing
