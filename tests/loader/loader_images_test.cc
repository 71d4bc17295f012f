// The images the loader carries, as the build generated them.

#include "loader/loader_images.h"

#include <gtest/gtest.h>

namespace velarion::testing {
namespace {

// Checks that LoaderChooseImage maps a device revision to the right firmware table, first by
// walking each table's records and byte total, then by comparing table addresses at the edges of
// the revision ranges.
TEST(LoaderImagesTest, EachImageHasItsRecordsAndBytesAndEndsWithItsEndRecord) {
  struct Case {
    const char* name;
    USHORT revision;
    ULONG records;  // before the end record
    ULONG data_bytes;
  };
  const Case cases[] = {{"A'", 0x4000, 641, 9204}, {"C", 0x5000, 636, 9167}, {"B", 0x2000, 468, 6598}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LoaderImage image = LoaderChooseImage(test.revision);
    // Count includes the end record, so A' must report 642; a mismatch stops the test here, before
    // the loop can index past the table.
    ASSERT_EQ(image.Count, test.records + 1);
    ULONG bytes = 0;
    for (ULONG i = 0; i < test.records; ++i) {
      ASSERT_EQ(image.Records[i].Type, FIRMWARE_RECORD_DATA) << "record " << i;
      ASSERT_LE(image.Records[i].Length, 16) << "record " << i;
      bytes += image.Records[i].Length;
    }
    EXPECT_EQ(bytes, test.data_bytes);
    EXPECT_EQ(image.Records[test.records].Type, FIRMWARE_RECORD_END);
  }
}

TEST(LoaderImagesTest, TheRevisionsTopNibbleChoosesAndBIsTheNetworkDriversTable) {
  EXPECT_EQ(LoaderChooseImage(0x4FFF).Records, g_LoaderFirmwareImageAPrime);
  EXPECT_EQ(LoaderChooseImage(0x6001).Records, g_LoaderFirmwareImageC);
  EXPECT_EQ(LoaderChooseImage(0x5000).Records, g_LoaderFirmwareImageC);
  // Top nibbles other than 4, 5 and 6 fall back to B: 0x3FFF gives 3 and 0x7000 gives 7, just
  // outside that range.
  for (USHORT revision : {0x0000, 0x0001, 0x2000, 0x3FFF, 0x7000, 0xC000})
    EXPECT_EQ(LoaderChooseImage(revision).Records, g_UsbFirmwareImageB) << std::hex << revision;
  EXPECT_EQ(LoaderChooseImage(0x2000).Count, g_UsbFirmwareImageBCount);
}

}  // namespace
}  // namespace velarion::testing
