/*
 * Checks the CMV message templates that two builders, one fed from registry values and one from a
 * file's entries, leave in an adapter's line state. Each test makes a fresh adapter, changes the
 * fields under test, runs one builder and then decodes the resulting messages into plain values
 * for comparison. The change must come before the build, since the builder turns those fields into
 * message words. The configuration list is compared in order, while the fixed polling messages are
 * looked up by slot.
 */
#include "driver/line/cmv_templates.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/adapter/adapter.h"
#include "tests/driver/line/registry_defaults.h"

namespace {

// One message as the DSP would read it: group, address, index, function word, data.
struct Seen {
  std::string group;
  USHORT address;
  USHORT index;
  USHORT function;
  ULONG data;
  bool operator==(const Seen&) const = default;
};

// Lets gtest print a readable mismatch. The address prints in decimal and the other numbers in
// hex, as the expectations write them; the final std::dec keeps hex from leaking into later
// output.
std::ostream& operator<<(std::ostream& out, const Seen& m) {
  return out << m.group << " " << m.address << " index " << std::hex << m.index << " function " << m.function
             << " data " << m.data << std::dec;
}

Seen Look(const CMV_MESSAGE& message) {
  EXPECT_EQ(CmvWord(message, 0), kCmvPreamble);
  // Each word carries two characters, high byte first: 0x434E gives "CN". The cast to char drops
  // the upper byte, so the low character needs no mask.
  std::string group = {static_cast<char>(CmvWord(message, 3) >> 8), static_cast<char>(CmvWord(message, 3)),
                       static_cast<char>(CmvWord(message, 4) >> 8), static_cast<char>(CmvWord(message, 4))};
  // The data's upper half comes first: words 0x8000 and 0x0044 give 0x80000044. The cast applies
  // before the shift, which keeps the top bit in unsigned arithmetic.
  return {group, CmvWord(message, 5), CmvWord(message, 2), CmvWord(message, 1),
          static_cast<ULONG>(CmvWord(message, 6)) << 16 | CmvWord(message, 7)};
}

constexpr USHORT kRead = 0x1010, kWrite = 0x1110;

// An adapter with the registry table's defaults.
std::unique_ptr<ATMUSB_INSTANCE> DefaultAdapter() {
  // make_unique value-initializes the instance, so a test starts with nothing left over from an
  // earlier one.
  auto adapter = std::make_unique<ATMUSB_INSTANCE>();
  AtmUsbSetWanCircuit(adapter.get());
  velarion::testing::SetRegistryDefaults(adapter.get());
  return adapter;
}

std::vector<Seen> Config(const ATMUSB_INSTANCE& adapter) {
  std::vector<Seen> seen;
  // Only the first ConfigCount entries are read, so a missing or extra message shows up as a
  // length difference.
  for (ULONG i = 0; i < adapter.Line.ConfigCount; ++i) seen.push_back(Look(adapter.Line.Config[i]));
  return seen;
}

TEST(CmvTemplates, DefaultRegistryGivesSevenMessagesInOrder) {
  auto adapter = DefaultAdapter();
  ASSERT_TRUE(CmvBuildTemplatesFromRegistry(adapter.get()));
  // LineType 2 keeps OPTN2 (0x23700000 already has the G.DMT bits) and turns OPTN4 0x111
  // into (0x111 & ~0x31) | 0x02 = 0x102.
  std::vector<Seen> expected = {
      {"CNTL", 0, 0xEEEE, kWrite, 1},          {"INFO", 10, 0xEEEE, kRead, 0},
      {"OPTN", 0, 0x1111, kWrite, 0x80000044}, {"OPTN", 2, 0x2222, kWrite, 0x23700000},
      {"OPTN", 4, 0x3333, kWrite, 0x102},      {"OPTN", 7, 0x2222, kWrite, 0x2CD8044},
      {"CNTL", 0, 0xEEEE, kWrite, 2},
  };
  EXPECT_EQ(Config(*adapter), expected);
  // The registry builder stores the adjusted value back in the adapter as well as in the message.
  EXPECT_EQ(adapter->OPTN4, 0x102u);
}

TEST(CmvTemplates, FixedMessagesOfTheRegistryBuilder) {
  auto adapter = DefaultAdapter();
  ASSERT_TRUE(CmvBuildTemplatesFromRegistry(adapter.get()));
  const LineState& line = adapter->Line;
  EXPECT_EQ(Look(line.StatPoll), (Seen{"STAT", 0, 0x7654, kRead, 0}));
  // This function word is neither kRead nor kWrite, so it is spelled out.
  EXPECT_EQ(Look(line.Test), (Seen{"INFO", 0, 0xDEAD, 0x4110, 0}));
  EXPECT_EQ(Look(line.Operational[0]), (Seen{"STAT", 0, 0x0123, kRead, 0}));
  EXPECT_EQ(Look(line.Operational[7]), (Seen{"DIAG", 53, 0x7777, kRead, 0}));
  EXPECT_EQ(Look(line.Operational[9]), (Seen{"RATE", 0, 0x9999, kRead, 0}));
  EXPECT_EQ(Look(line.Operational[11]), (Seen{"DIAG", 47, 0xBBBB, kRead, 0}));
  // The index is not computed from the slot number: slot 11 has 0xBBBB, but slot 16 has 0xEEEE.
  EXPECT_EQ(Look(line.Operational[16]), (Seen{"INFO", 14, 0xEEEE, kRead, 0}));
}

TEST(CmvTemplates, LineTypeZeroAdjustsAndAddsThePfclWrite) {
  auto adapter = DefaultAdapter();
  adapter->LineType = 0;
  // Starting from all ones exposes exactly which bits the builder clears: bit 31 and bits 0 to 5
  // here.
  adapter->MASK8 = 0xFFFFFFFF;
  adapter->OPTN2 = 0xFFFFFFFF;
  ASSERT_TRUE(CmvBuildTemplatesFromRegistry(adapter.get()));
  // OPTN0 gains bit 23; OPTN4 = (0x111 & ~0x12) | 0x21 = 0x121; OPTN2 = 0xA3FE0000 | 0x00600000;
  // MASK8 = 0x7FFFFFC0.
  std::vector<Seen> expected = {
      {"CNTL", 0, 0xEEEE, kWrite, 1},          {"INFO", 10, 0xEEEE, kRead, 0},
      {"OPTN", 0, 0x1111, kWrite, 0x80800044}, {"OPTN", 2, 0x2222, kWrite, 0xA3FE0000 | 0x00600000},
      {"OPTN", 4, 0x3333, kWrite, 0x121},      {"OPTN", 7, 0x2222, kWrite, 0x2CD8044},
      {"MASK", 8, 0x1234, kWrite, 0x7FFFFFC0}, {"PFCL", 1, 0x89AB, kWrite, 9},
      {"CNTL", 0, 0xEEEE, kWrite, 2},
  };
  EXPECT_EQ(Config(*adapter), expected);
}

TEST(CmvTemplates, LineTypeAdjustmentsOfOptn4) {
  struct Case {
    ULONG line_type;
    ULONG optn4;
  };
  // The expected values work out to 0x111 for type 1, 0x100 for type 3, and an unchanged 0x111 for
  // types 6 and 10.
  for (Case c : {Case{1, (0x111u & ~0x22u) | 0x11u}, Case{3, 0x111u & ~0x33u}, Case{6, 0x111u}, Case{10, 0x111u}}) {
    auto adapter = DefaultAdapter();
    adapter->LineType = c.line_type;
    ASSERT_TRUE(CmvBuildTemplatesFromRegistry(adapter.get()));
    EXPECT_EQ(adapter->OPTN4, c.optn4) << "LineType " << c.line_type;
  }
}

TEST(CmvTemplates, LineTypeSixSendsEveryOptionalWriteButOptn3StaysWithIsdn) {
  auto adapter = DefaultAdapter();
  adapter->LineType = 6;
  ASSERT_TRUE(CmvBuildTemplatesFromRegistry(adapter.get()));
  std::vector<std::string> groups;
  // Joining group and address checks presence and order only; the data words are not compared
  // here.
  for (const Seen& m : Config(*adapter)) groups.push_back(m.group + std::to_string(m.address));
  EXPECT_EQ(groups, (std::vector<std::string>{"CNTL0", "INFO8", "INFO10", "OPTN0", "OPTN2", "OPTN4", "OPTN7",
                                              "OPTN5", "OPTN6", "ADPT2", "INFO9", "MASK8", "MASK9", "PSDM0",
                                              "CNTL0"}));
  adapter = DefaultAdapter();
  adapter->ISDN = 1;
  ASSERT_TRUE(CmvBuildTemplatesFromRegistry(adapter.get()));
  // With the default LineType, OPTN 3 takes position 6, right after OPTN 7, where the closing CNTL
  // write stands without ISDN.
  EXPECT_EQ(Config(*adapter)[6], (Seen{"OPTN", 3, 0x2222, kWrite, 0x28}));
}

TEST(CmvTemplates, FileEntriesBecomeWritesAndTheFileBuilderReadsItsOwnSlots) {
  auto adapter = DefaultAdapter();
  adapter->LineType = 10;
  // The second address does not fit in 16 bits; the message carries only its low word, so 0x10009
  // becomes 9.
  const CmvFileWrite writes[] = {{{'O', 'P', 'T', 'N'}, 2, 0x23700000}, {{'M', 'A', 'S', 'K'}, 0x10009, 5}};
  adapter->Line.File = {writes, 2, nullptr, 0};
  ASSERT_TRUE(CmvBuildTemplatesFromFile(adapter.get()));
  std::vector<Seen> expected = {{"OPTN", 2, 0x2222, kWrite, 0x23700000}, {"MASK", 9, 0x2222, kWrite, 5}};
  // Two entries give exactly two messages, both with index 0x2222 and with no CNTL writes around
  // them.
  EXPECT_EQ(Config(*adapter), expected);
  // Slots 7 and 11 keep the indexes seen with the registry builder but read other DIAG addresses:
  // 58 instead of 53, and 4 instead of 47.
  EXPECT_EQ(Look(adapter->Line.Operational[7]), (Seen{"DIAG", 58, 0x7777, kRead, 0}));
  EXPECT_EQ(Look(adapter->Line.Operational[11]), (Seen{"DIAG", 4, 0xBBBB, kRead, 0}));
  // The file builder leaves the registry values as they were.
  EXPECT_EQ(adapter->OPTN4, 0x111u);
}

}  // namespace
