/*
 * Checks the driver's registry parameter table, and the function that reads it, against a
 * separately written list of rows. The tests put values under the driver key, start an adapter
 * whose step runs Rfc2364ReadRegistryParameters, and compare fields in a copy of its record.
 * Together they cover the table itself, absent values, range limits, numeric strings and a key
 * that can't be opened.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "driver/files/registry_parameters.h"
#include "platform/core/registry_api.h"
#include "tests/driver/files/files_test.h"

namespace velarion::testing {
namespace {

// The largest ULONG. As a maximum it lets every value through the upper check.
constexpr ULONG kAny = 0xFFFFFFFF;

// The WAN driver's parameter rows as the installers and the configuration editor know them.
struct ExpectedRow {
  const char* name;
  std::size_t offset;
  // Size of the record field in bytes. The value is held to its range as a full ULONG, whatever
  // this size is.
  ULONG width;
  ULONG minimum;
  ULONG maximum;
  // Expected when the value is absent, outside the range or not a number in the row's base.
  ULONG fallback;
  // Selects base 16 for values stored as strings. It makes no difference to a REG_DWORD.
  bool hex;
  // Reads the field through its own type and widens it, so a value cut down to the field's size
  // shows up in the comparison.
  ULONG (*read)(const ATMUSB_INSTANCE&);
};

// The records are a standard-layout common part with the driver's own fields behind it, which
// both compilers lay out as one block.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define ROW(field, width, minimum, maximum, fallback, hex)                                                   \
  ExpectedRow {                                                                                              \
    #field, offsetof(ATMUSB_INSTANCE, field), width, minimum, maximum, fallback, hex,                        \
        [](const ATMUSB_INSTANCE& a) { return static_cast<ULONG>(a.field); }                                 \
  }

// The order matters, because the table test pairs these rows with the driver's by index. ROW makes
// the registry name out of the field name, so the two can't drift apart here.
const ExpectedRow kRows[] = {
    ROW(DebugLevel, 4, 0, kAny, 0x3, true),          ROW(DebugModule, 4, 0, kAny, 0xFFFFFFFF, true),
    ROW(TxBufferCount, 2, 1, 1024, 50, false),       ROW(RxBufferCount, 2, 1, 1024, 50, false),
    ROW(Rfc2364Vpi, 1, 0, 255, 0, false),            ROW(Rfc2364Vci, 2, 0, 65535, 32, false),
    ROW(Rfc2364Mode, 4, 0, 3, 1, false),             ROW(TXFF03, 2, 0, 2, 0, false),
    ROW(RXFF03, 2, 0, 2, 0, false),                  ROW(MTUSize, 2, 0, 1500, 1480, false),
    ROW(DMTTime, 4, 1, 100, 100, false),             ROW(OPTN0, 4, 0, kAny, 0x80000044, true),
    ROW(OPTN2, 4, 0, kAny, 0x23700000, true),        ROW(OPTN4, 4, 0, kAny, 0x111, true),
    ROW(PFCL1, 4, 0, kAny, 0x9, true),               ROW(LineType, 4, 0, 255, 2, false),
    ROW(OPTN7, 4, 0, kAny, 0x2CD8044, true),         ROW(OPTN3, 4, 0, kAny, 0x28, true),
    ROW(OPTN6, 4, 0, kAny, 0x0, true),               ROW(ISDN, 2, 0, 1, 0, false),
    ROW(OPTN5, 4, 0, kAny, 0x0, true),               ROW(ADPT2, 4, 0, kAny, 0x0, true),
    ROW(INFO8, 4, 0, kAny, 0x0, true),               ROW(INFO9, 4, 0, kAny, 0x0, true),
    ROW(MASK8, 4, 0, kAny, 0x0, true),               ROW(MASK9, 4, 0, kAny, 0x0, true),
    ROW(PSDM0, 4, 0, kAny, 0x0, true),               ROW(Retrain, 4, 0, 30000, 300, false),
    ROW(OutChannel, 1, 0, 1, 0, false),              ROW(PowerSupport, 2, 0, 4, 2, false),
    ROW(InChannel, 1, 0, 2, 2, false),               ROW(MaxDataRate, 2, 0, 8999, 8000, false),
    ROW(IsoNumPackets, 4, 1, 64, 12, false),         ROW(IDMABoot, 2, 0, 1, 0, false),
    ROW(DriverParam, 4, 0, kAny, 0, false),          ROW(pppfix, 1, 0, 1, 0, false),
};
#undef ROW
#pragma GCC diagnostic pop

class RegistryParametersTest : public DriverFilesTest {
 protected:
  // Starts an adapter that reads the table and returns what it read.
  ATMUSB_INSTANCE Read() {
    // A copy is needed because Halt frees the adapter's record before this function returns.
    ATMUSB_INSTANCE seen{};
    BOOLEAN opened = FALSE;
    EXPECT_EQ(StartAdapter([&](ATMUSB_INSTANCE* adapter, NDIS_HANDLE configuration) {
                // The step reports success even if the read fails, so that the failure shows up in
                // the check of `opened` and not as a failed start.
                opened = Rfc2364ReadRegistryParameters(adapter, configuration);
                seen = *adapter;
                return NDIS_STATUS_SUCCESS;
              }),
              NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(opened);
    // Removing the adapter lets a test call Read again after changing values.
    RemoveAdapter();
    return seen;
  }
};

TEST_F(RegistryParametersTest, TheTableHasEveryRowWithItsFieldWidthRangeAndDefault) {
  // Fatal, because the loop indexes both tables by the length of kRows.
  ASSERT_EQ(g_Rfc2364RegistryTableSize, std::size(kRows));
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const REGISTRY_PARAM_ENTRY& row = g_Rfc2364RegistryTable[i];
    const ExpectedRow& expected = kRows[i];
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(kernel::ToUtf8(row.Name), expected.name);
    EXPECT_EQ(row.FieldOffset, expected.offset);
    EXPECT_EQ(row.FieldSize, expected.width);
    EXPECT_EQ(row.Minimum, expected.minimum);
    EXPECT_EQ(row.Maximum, expected.maximum);
    EXPECT_EQ(row.Default, expected.fallback);
    EXPECT_EQ(row.HexFlag != 0, expected.hex);
  }
}

TEST_F(RegistryParametersTest, AnAbsentValueGivesTheDefault) {
  // Nothing was written under the key, so each row has to fall back.
  ATMUSB_INSTANCE read = Read();
  for (const ExpectedRow& row : kRows) EXPECT_EQ(row.read(read), row.fallback) << row.name;
}

// The bounds are kept, the values just outside them give the default. Every value is written
// as a number, so what is seen is the range check and the stored width.
TEST_F(RegistryParametersTest, EveryRowKeepsItsBoundsAndRefusesWhatLiesOutside) {
  enum Probe { kMinimum, kMaximum, kAboveMaximum, kBelowMinimum };
  // Each pass overwrites the value of every row, so nothing is left over from the pass before.
  for (Probe probe : {kMinimum, kMaximum, kAboveMaximum, kBelowMinimum}) {
    SCOPED_TRACE(probe);
    for (const ExpectedRow& row : kRows) {
      // For TxBufferCount the probes write 1, 1024, 1025 and 0, and the expected results are 1,
      // 1024, 50 and 50.
      ULONG value = probe == kMinimum ? row.minimum : probe == kMaximum ? row.maximum
                    : probe == kAboveMaximum ? row.maximum + 1 : row.minimum - 1;
      SetDword(row.name, value);
    }
    ATMUSB_INSTANCE read = Read();
    for (const ExpectedRow& row : kRows) {
      ULONG expected = probe == kMinimum ? row.minimum : probe == kMaximum ? row.maximum : row.fallback;
      // Just outside "any" wraps around to a value inside it.
      if (probe == kAboveMaximum && row.maximum == kAny) expected = 0;
      // Zero minus one wraps to 0xFFFFFFFF. A row whose maximum is kAny keeps that value, while
      // MTUSize, limited to 1500, goes back to 1480.
      if (probe == kBelowMinimum && row.minimum == 0) expected = row.maximum == kAny ? kAny : row.fallback;
      EXPECT_EQ(row.read(read), expected) << row.name;
    }
  }
}

TEST_F(RegistryParametersTest, TheWorkedCasesAndTheDivisorsThatMustNotBeZero) {
  struct Case {
    const char* name;
    DWORD value;
    ULONG (*read)(const ATMUSB_INSTANCE&);
    ULONG expected;
  };
  // The results show a default and not a clamp: TxBufferCount 0 gives 50, not the minimum 1. They
  // also show that the range is checked before the value is narrowed: 70000 cut to 16 bits would
  // be 4464, and 0x80000001 would be 1, both within their ranges.
  const Case cases[] = {
      {"DMTTime", 150, [](const ATMUSB_INSTANCE& a) -> ULONG { return a.DMTTime; }, 100},
      {"TxBufferCount", 0, [](const ATMUSB_INSTANCE& a) -> ULONG { return a.TxBufferCount; }, 50},
      {"Rfc2364Vci", 70000, [](const ATMUSB_INSTANCE& a) -> ULONG { return a.Rfc2364Vci; }, 32},
      // Unsigned: a value with the top bit set is not below a minimum of 1.
      {"RxBufferCount", 0x80000001, [](const ATMUSB_INSTANCE& a) -> ULONG { return a.RxBufferCount; }, 50},
      {"OPTN0", 0x80000000, [](const ATMUSB_INSTANCE& a) -> ULONG { return a.OPTN0; }, 0x80000000},
      {"DebugLevel", 0xFFFFFFFF, [](const ATMUSB_INSTANCE& a) -> ULONG { return a.DebugLevel; }, 0xFFFFFFFF},
      {"Retrain", 5000, [](const ATMUSB_INSTANCE& a) -> ULONG { return a.Retrain; }, 5000},
  };
  for (const Case& c : cases) SetDword(c.name, c.value);
  ATMUSB_INSTANCE read = Read();
  for (const Case& c : cases) EXPECT_EQ(c.read(read), c.expected) << c.name;

  // Both rows have a minimum of 1, so zero is refused and the defaults 100 and 12 come back. The
  // other values from the cases above stay in the key.
  SetDword("DMTTime", 0);
  SetDword("IsoNumPackets", 0);
  read = Read();
  EXPECT_EQ(read.DMTTime, 100u);
  EXPECT_EQ(read.IsoNumPackets, 12u);
}

// The utility and the settings library write the ATM settings and the line type as decimal
// strings.
TEST_F(RegistryParametersTest, NumericStringsAreReadInTheirRowsBase) {
  // The base is visible in the result: read as hexadecimal, "35" would give 53 and the LineType
  // string "10" would give 16.
  SetValue("Rfc2364Vci", REG_SZ, "35");
  SetValue("Rfc2364Vpi", REG_SZ, "8");
  SetValue("Rfc2364Mode", REG_SZ, "0");
  SetValue("LineType", REG_SZ, "10");
  SetValue("OPTN2", REG_SZ, "23700001");  // a hexadecimal row reads hexadecimal digits
  SetValue("MTUSize", REG_SZ, "0x500");   // not a decimal number: the default
  SetValue("DMTTime", REG_SZ, "fast");
  SetValue("OPTN4", REG_SZ, "");
  ATMUSB_INSTANCE read = Read();
  EXPECT_EQ(read.Rfc2364Vci, 35);
  EXPECT_EQ(read.Rfc2364Vpi, 8);
  EXPECT_EQ(read.Rfc2364Mode, 0u);
  EXPECT_EQ(read.LineType, 10u);
  EXPECT_EQ(read.OPTN2, 0x23700001u);
  // Taking the string as hexadecimal would give 1280, and stopping at the "x" would give 0. Both
  // are within 0 to 1500, so 1480 shows that the whole string was refused.
  EXPECT_EQ(read.MTUSize, 1480);
  EXPECT_EQ(read.DMTTime, 100u);
  EXPECT_EQ(read.OPTN4, 0x111u);
}

TEST_F(RegistryParametersTest, AConfigurationThatCannotBeOpenedIsReported) {
  // Has to be set before the adapter starts, since the configuration is opened during Initialize.
  host().SetDriverKey("HKEY_LOCAL_MACHINE\\System\\NoSuchKey");
  // Starts as TRUE so that only the call itself can make the check below pass.
  BOOLEAN opened = TRUE;
  StartAdapter([&](ATMUSB_INSTANCE* adapter, NDIS_HANDLE configuration) {
    opened = Rfc2364ReadRegistryParameters(adapter, configuration);
    return opened ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
  });
  EXPECT_FALSE(opened);
  // The step returned a failure, so TestInitialize released the record and never published it as
  // running.
  EXPECT_EQ(adapter(), nullptr);
}

}  // namespace
}  // namespace velarion::testing
