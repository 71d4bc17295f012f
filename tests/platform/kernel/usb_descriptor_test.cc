/*
 * Checks the USB descriptor parser, the validator and the configuration-request builder against
 * one small configuration kept as raw bytes. The tests take a fresh copy of those bytes, view it
 * in place as descriptor structures, and compare what the calls return with byte offsets counted
 * by hand. Negative cases change a single field of the copy, so a refusal can be traced to that
 * field. Since the offsets are written as plain numbers, a change to the sample's layout means
 * recounting them in the tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/kernel/usb/usb.h"

namespace {

// A hand-built configuration: interface 0 (class 2/7, one interrupt-in endpoint), interface 1
// alternate 0 (no endpoints) and alternate 1 (bulk out, bulk in), with a class-specific
// descriptor between them.
std::vector<std::uint8_t> SampleConfiguration() {
  // Descriptors start at offsets 0, 9, 18, 23, 30, 39, 48 and 55, and the data ends at 62. The
  // tests below index by these numbers.
  std::vector<std::uint8_t> bytes = {
      9, 2, 0, 0, 2, 1, 0, 0x80, 50,     // configuration, wTotalLength patched below
      9, 4, 0, 0, 1, 2, 7, 0, 0,         // interface 0
      5, 0x24, 0x00, 0x10, 0x01,         // CDC header, bcdCDC 0x0110
      7, 5, 0x81, 3, 32, 0, 1,           // endpoint 0x81 interrupt, 32 bytes
      9, 4, 1, 0, 0, 10, 0, 0, 0,        // interface 1 alternate 0
      9, 4, 1, 1, 2, 10, 0, 0, 0,        // interface 1 alternate 1
      7, 5, 0x02, 2, 64, 0, 0,           // endpoint 0x02 bulk out
      7, 5, 0x83, 2, 64, 0, 0,           // endpoint 0x83 bulk in
  };
  // Low byte first: 62 bytes give 62 here and 0 in the next byte.
  bytes[2] = static_cast<std::uint8_t>(bytes.size());
  bytes[3] = static_cast<std::uint8_t>(bytes.size() >> 8);
  return bytes;
}

// The result points into the vector's own storage, so it is valid only while the vector lives and
// does not reallocate; later writes to the bytes show through it.
const USB_CONFIGURATION_DESCRIPTOR* AsConfiguration(const std::vector<std::uint8_t>& bytes) {
  return reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
}

TEST(UsbDescriptorTest, DescriptorFieldsAreLittleEndianOnTheWire) {
  std::vector<std::uint8_t> bytes = SampleConfiguration();
  EXPECT_EQ(AsConfiguration(bytes)->wTotalLength.value(), bytes.size());
  USB_DEVICE_DESCRIPTOR device{};
  device.idVendor = 0x17A4;
  device.bcdDevice = 0x4000;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&device);
  EXPECT_EQ(raw[8], 0xA4);
  EXPECT_EQ(raw[9], 0x17);
  EXPECT_EQ(raw[12], 0x00);
  EXPECT_EQ(raw[13], 0x40);
}

TEST(UsbDescriptorTest, ParseFindsInterfacesByEveryCriterion) {
  std::vector<std::uint8_t> bytes = SampleConfiguration();
  const auto* configuration = AsConfiguration(bytes);
  struct Case {
    LONG number, alternate, cls, subclass;
    // Offset of the first match in wire order. Class 10 fits both alternates of interface 1, so
    // {-1, -1, 10, 0} yields 30, not 39; a criterion of -1 matches anything.
    std::ptrdiff_t expected_offset;  // -1: not found
  } cases[] = {
      {-1, -1, 2, 7, 9},
      {1, -1, -1, -1, 30},
      {1, 1, 10, -1, 39},
      {-1, -1, 10, 0, 30},
      {0, 1, -1, -1, -1},
      {-1, -1, 3, -1, -1},
  };
  for (const Case& c : cases) {
    const USB_INTERFACE_DESCRIPTOR* found = USBD_ParseConfigurationDescriptorEx(
        configuration, configuration, c.number, c.alternate, c.cls, c.subclass, -1);
    if (c.expected_offset < 0) {
      EXPECT_EQ(found, nullptr) << c.number << "/" << c.alternate << "/" << c.cls;
    } else {
      ASSERT_NE(found, nullptr) << c.number << "/" << c.alternate << "/" << c.cls;
      EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(found) - bytes.data(), c.expected_offset);
    }
  }
  // Starting after the first alternate of interface 1 finds the second.
  const USB_INTERFACE_DESCRIPTOR* second = USBD_ParseConfigurationDescriptorEx(
      configuration, bytes.data() + 31, 1, -1, -1, -1, -1);
  // Offset 31 lies inside the descriptor at 30, so the start is a lower bound and not a place to
  // begin decoding. Read as a descriptor, byte 31 would give length 4, then 10 at 35, then 0 at
  // 45, and the walk would end without reaching 39.
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->bAlternateSetting, 1);
  const USB_COMMON_DESCRIPTOR* header = USBD_ParseDescriptors(
      bytes.data(), static_cast<ULONG>(bytes.size()), bytes.data(), USB_CS_INTERFACE_DESCRIPTOR_TYPE);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(reinterpret_cast<const USB_CDC_HEADER_DESCRIPTOR*>(header)->bcdCDC.value(), 0x0110);
}

TEST(UsbDescriptorTest, MalformedDescriptorsAreRefusedAndNeverReadPast) {
  struct Case {
    const char* what;
    // Offsets 30, 55, 9, 23 and 0 are bLength bytes. With 8 at 55 the last endpoint would end at
    // 63, one past the total of 62.
    std::size_t index;  // byte to change
    std::uint8_t value;
  } cases[] = {
      {"bLength 0 in the middle", 30, 0},
      {"bLength 1 in the middle", 30, 1},
      {"last descriptor runs past the end", 55, 8},
      {"short interface descriptor", 9, 8},
      {"short endpoint descriptor", 23, 6},
      {"configuration header too short", 0, 8},
      {"total length below a header", 2, 8},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = SampleConfiguration();
    bytes[c.index] = c.value;
    // Clears the high byte too, so that the total length is exactly 8, less than the 9-byte
    // header.
    if (c.index == 2) bytes[3] = 0;
    // An exactly sized copy on the heap: a read past its end fails under the sanitizers.
    std::vector<std::uint8_t> exact(bytes);
    EXPECT_FALSE(UsbValidateConfigurationDescriptor(exact.data(), static_cast<ULONG>(exact.size())))
        << c.what;
  }
  // The unchanged sample must pass; otherwise the refusals above would prove nothing about the
  // changed bytes.
  std::vector<std::uint8_t> bytes = SampleConfiguration();
  EXPECT_TRUE(UsbValidateConfigurationDescriptor(bytes.data(), static_cast<ULONG>(bytes.size())));
  // A buffer shorter than the descriptor says.
  EXPECT_FALSE(UsbValidateConfigurationDescriptor(bytes.data(), static_cast<ULONG>(bytes.size() - 1)));
  // A bLength 0 stops the parse: interfaces after it are not found.
  bytes[30] = 0;
  // The walk cannot step over a zero length at 30, so alternate 1 at 39 stays hidden although its
  // own bytes are intact.
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(AsConfiguration(bytes), bytes.data(), 1, -1, -1,
                                                -1, -1),
            nullptr);
}

TEST(UsbDescriptorTest, ConfigurationRequestCarriesEachListedInterface) {
  std::vector<std::uint8_t> bytes = SampleConfiguration();
  const auto* configuration = AsConfiguration(bytes);
  USBD_INTERFACE_LIST_ENTRY list[] = {
      {USBD_ParseConfigurationDescriptorEx(configuration, configuration, 0, 0, -1, -1, -1), nullptr},
      {USBD_ParseConfigurationDescriptorEx(configuration, configuration, 1, 1, -1, -1, -1), nullptr},
      {nullptr, nullptr},
  };
  // The null entry ends the list. The builder fills each entry's Interface with a pointer into the
  // URB it allocates, so these must be read before the URB is freed.
  PURB urb = USBD_CreateConfigurationRequestEx(configuration, list);
  ASSERT_NE(urb, nullptr);
  EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
  EXPECT_EQ(urb->UrbHeader.Length, GET_SELECT_CONFIGURATION_REQUEST_SIZE(2));
  EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, configuration);
  ASSERT_EQ(list[0].Interface, &urb->UrbSelectConfiguration.Interface);
  ASSERT_EQ(list[1].Interface, UsbNextInterface(list[0].Interface));
  EXPECT_EQ(list[0].Interface->NumberOfPipes, 1u);
  EXPECT_EQ(list[1].Interface->InterfaceNumber, 1);
  EXPECT_EQ(list[1].Interface->AlternateSetting, 1);
  EXPECT_EQ(list[1].Interface->NumberOfPipes, 2u);
  // The caller set no transfer size; the builder supplies this default, here in the second pipe of
  // alternate 1.
  EXPECT_EQ(list[1].Interface->Pipes[1].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
  UsbFreeConfigurationRequest(urb);

  // An interface that claims more endpoints than follow it is refused.
  bytes[39 + 4] = 3;
  // Byte 43 is now 3, but only the endpoints at 48 and 55 follow before the data ends. The refusal
  // returns null, which leaves no URB to free.
  USBD_INTERFACE_LIST_ENTRY wrong[] = {
      {reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(bytes.data() + 39), nullptr},
      {nullptr, nullptr},
  };
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(AsConfiguration(bytes), wrong), nullptr);
}

TEST(UsbDescriptorTest, StatusClasses) {
  EXPECT_TRUE(USBD_SUCCESS(USBD_STATUS_SUCCESS));
  EXPECT_TRUE(USBD_PENDING(USBD_STATUS_PENDING));
  // The classes overlap: a pending status also counts as success, so testing for success alone
  // does not show that a request has finished.
  EXPECT_TRUE(USBD_SUCCESS(USBD_STATUS_PENDING));
  EXPECT_TRUE(USBD_ERROR(USBD_STATUS_INVALID_PARAMETER));
  EXPECT_FALSE(USBD_HALTED(USBD_STATUS_INVALID_PARAMETER));
  EXPECT_TRUE(USBD_HALTED(USBD_STATUS_DEVICE_GONE));
  EXPECT_TRUE(USBD_HALTED(USBD_STATUS_STALL_PID));
  EXPECT_EQ(static_cast<ULONG>(USBD_STATUS_DEVICE_GONE), 0xC0007000u);
}

}  // namespace
