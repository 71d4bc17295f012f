/*
 * Checks the USB layer's parsers on bytes built by hand or taken from a simulated modem's
 * configuration, both for what they read out and for what they refuse. The string and interrupt
 * tests call the parsers on local arrays and need no machine. The configuration test starts from a
 * descriptor that passes and spoils one byte at a time, so a refusal can be laid to that byte. The
 * size passed beside each buffer stands for the bytes received, and several cases set it against
 * the length the bytes claim.
 */
#include "driver/usb/usbparse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/usbmodem/usb_modem.h"
#include "tests/support/machine_test.h"

namespace velarion::testing {
namespace {

// Characters go out as UTF-16 with the low byte first. With length 0 the length byte is worked
// out: 14 characters give 2 + 28 = 30.
std::vector<std::uint8_t> StringDescriptor(const std::u16string& text, std::uint8_t length = 0) {
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(length != 0 ? length : 2 + 2 * text.size()),
                                     USB_STRING_DESCRIPTOR_TYPE};
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

// Each pair of characters gives one byte. Lower-case digits count as invalid, so "bb" gives 0x00.
// An invalid low character clears the whole byte: "C" before U+0141 gives 0x00, not 0xC0. Cut to
// eight bits U+0141 would be 0x41, a valid "A", so the parser has to look at the full character.
TEST(UsbMacString, CharactersGiveTheSevenAddressBytes) {
  struct Case {
    std::u16string text;
    std::vector<std::uint8_t> address;
  } cases[] = {
      {u"0011AAbbCC2233", {0x00, 0x11, 0xAA, 0x00, 0xCC, 0x22, 0x33}},
      {u"F0E1D2C3B4A596", {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96}},
      // An invalid high character leaves the low nibble; one above 0xFF is invalid too.
      {u"G1x2\u01413Z4A5B6C\u0141", {0x01, 0x02, 0x03, 0x04, 0xA5, 0xB6, 0x00}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = StringDescriptor(c.text);
    UCHAR address[7] = {};
    ASSERT_TRUE(UsbPhyParseMacString(bytes.data(), static_cast<ULONG>(bytes.size()), address));
    EXPECT_EQ(std::vector<std::uint8_t>(address, address + 7), c.address);
  }
}

TEST(UsbMacString, WrongLengthsAreRefused) {
  UCHAR address[7];
  // Twelve digits make a descriptor of 2 + 24 = 26 bytes whose length byte agrees with its size,
  // so just the number of digits is wrong.
  std::vector<std::uint8_t> short_text = StringDescriptor(u"0011AABBCC22");
  EXPECT_FALSE(UsbPhyParseMacString(short_text.data(), static_cast<ULONG>(short_text.size()), address));
  // A length byte of 30 over fewer bytes received.
  std::vector<std::uint8_t> cut = StringDescriptor(u"0011AABBCC2233");
  EXPECT_FALSE(UsbPhyParseMacString(cut.data(), 29, address));
}

TEST(UsbStringZero, LanguageNeedsAFourByteDescriptor) {
  USHORT language = 0;
  std::vector<std::uint8_t> good = {4, 3, 0x09, 0x04};
  EXPECT_TRUE(UsbPhyFirstLanguage(good.data(), 4, &language));
  EXPECT_EQ(language, 0x0409);
  for (std::uint8_t length : {0, 2, 3}) {
    // Four bytes are still passed as received, so the length byte alone is at fault; the last
    // check below turns this round.
    std::vector<std::uint8_t> bad = {length, 3, 0x09, 0x04};
    EXPECT_FALSE(UsbPhyFirstLanguage(bad.data(), 4, &language)) << int(length);
  }
  EXPECT_FALSE(UsbPhyFirstLanguage(good.data(), 3, &language));
}

class UsbConfigurationTest : public MachineTest {
 protected:
  // The options give the modem a loaded image's identity, so no firmware has to be sent before its
  // configuration can be read.
  std::vector<std::uint8_t> Loaded() {
    sim::usbmodem::UsbModemOptions options;
    options.loaded = sim::usbmodem::ShapeOf(sim::usbmodem::FirmwareImageKind::A).identity;
    sim::usbmodem::UsbModem modem(options);
    return modem.ConfigurationDescriptor();
  }
  // Offset of the first class-specific descriptor with the subtype.
  static std::size_t Find(const std::vector<std::uint8_t>& bytes, std::uint8_t subtype) {
    // The walk steps by each descriptor's own length byte, so a length of 0 would keep it in place
    // for ever; search intact descriptors, not spoiled ones.
    for (std::size_t at = 0; at + 2 < bytes.size(); at += bytes[at])
      if (bytes[at + 1] == USB_CS_INTERFACE_DESCRIPTOR_TYPE && bytes[at + 2] == subtype) return at;
    // Offset 0 holds the configuration descriptor itself, which leaves 0 free to mean not found.
    return 0;
  }
};

TEST_F(UsbConfigurationTest, TheModemsConfigurationPassesAndEachMissFails) {
  std::vector<std::uint8_t> good = Loaded();
  UCHAR index = 0;
  ASSERT_TRUE(UsbPhyCheckModemConfiguration(good.data(), static_cast<ULONG>(good.size()), &index));
  EXPECT_EQ(index, 4);
  std::size_t header = Find(good, USB_CDC_HEADER_SUBTYPE);
  std::size_t ethernet = Find(good, USB_CDC_ETHERNET_NETWORKING_SUBTYPE);
  // With an offset of 0 the cases below would spoil bytes of the configuration descriptor instead
  // of the class-specific ones.
  ASSERT_NE(header, 0u);
  ASSERT_NE(ethernet, 0u);
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  } cases[] = {
      {"two interfaces", 4, 2},
      {"bcdCDC 0x0100", header + 3, 0x00},
      {"no MAC string", ethernet + 3, 0},
      {"statistics bit 1 clear", ethernet + 4, 0x00},
      {"a descriptor of length 0", header, 0},
      {"a descriptor of length 3", header, 3},
      {"a descriptor running off the end", ethernet, 0xF0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = good;
    bad[c.at] = c.value;
    EXPECT_FALSE(UsbPhyCheckModemConfiguration(bad.data(), static_cast<ULONG>(bad.size()), &index)) << c.what;
  }
  // wTotalLength beyond the bytes read, or above what a read takes.
  EXPECT_FALSE(UsbPhyCheckModemConfiguration(good.data(), static_cast<ULONG>(good.size() - 1), &index));
  std::vector<std::uint8_t> long_one = good;
  long_one.resize(1100);
  // 0x044C is 1100, the size of the resized buffer, so the claimed length agrees with the bytes
  // received.
  long_one[2] = 0x4C;
  long_one[3] = 0x04;
  EXPECT_FALSE(UsbPhyCheckModemConfiguration(long_one.data(), static_cast<ULONG>(long_one.size()), &index));
}

TEST(UsbInterruptTransfer, ShortOrForeignTransfersAreDropped) {
  auto transfer = [](std::uint16_t type, std::size_t length, std::uint8_t first = 0x08) {
    std::vector<std::uint8_t> bytes(32, 0);
    bytes[0] = first;
    bytes[8] = static_cast<std::uint8_t>(type);
    // Each payload byte equals its own offset, so a word in the parsed message shows which bytes
    // it came from.
    for (std::size_t i = 10; i < 26; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    bytes.resize(length);
    return bytes;
  };
  // The type sits at bytes 8 and 9, so lengths 7 and 9 end before it is whole. Type 1 needs one
  // payload word, 10 + 2 = 12 bytes, and type 2 needs eight, 10 + 16 = 26; 11 and 25 are each one
  // byte short.
  struct Case {
    std::uint16_t type;
    std::size_t length;
    std::uint8_t first;
    bool kept;
  } cases[] = {
      {2, 7, 0x08, false}, {2, 9, 0x08, false},  {1, 11, 0x08, false}, {1, 12, 0x08, true},
      {2, 25, 0x08, false}, {2, 26, 0x08, true}, {7, 32, 0x08, true},   {2, 26, 0x09, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = transfer(c.type, c.length, c.first);
    USHORT message[kInterruptMessageWords];
    EXPECT_EQ(UsbPhyParseInterruptTransfer(bytes.data(), static_cast<ULONG>(bytes.size()), message), c.kept)
        << "type " << c.type << " length " << c.length;
  }
  std::vector<std::uint8_t> swap = transfer(1, 12);
  USHORT message[kInterruptMessageWords];
  ASSERT_TRUE(UsbPhyParseInterruptTransfer(swap.data(), 12, message));
  EXPECT_EQ(message[0], 1);
  EXPECT_EQ(message[1], 0x0B0A);
  // Type 1 carries a single word. The array was not initialized, so the parser has to write this
  // zero itself.
  EXPECT_EQ(message[2], 0);
  EXPECT_EQ(message[9], 20);
  std::vector<std::uint8_t> reply = transfer(2, 26);
  ASSERT_TRUE(UsbPhyParseInterruptTransfer(reply.data(), 26, message));
  EXPECT_EQ(message[0], 2);
  EXPECT_EQ(message[1], 0x0B0A);
  // Word 8 is the last payload word, from bytes 24 and 25 (0x18 and 0x19), low byte first.
  EXPECT_EQ(message[8], 0x1918);
  EXPECT_EQ(message[9], 20);
}

}  // namespace
}  // namespace velarion::testing
