/*
 * Runs a simulated USB modem on a simulated bus and checks what a driver would see: descriptors,
 * firmware download, vendor requests, DSP boot, mailbox messages and cell transfers. The fixture
 * plugs in a modem that is either blank or already carries image A's identity, then talks to it
 * through one client that holds the bus and the current device id. Checks compare two views: the
 * status and bytes that come back over the bus, and the modem's own record from seen(). Tests that
 * use the bulk, interrupt or isochronous pipes call Configure() first; descriptor and vendor
 * requests go out without it.
 */
#include "sim/usbmodem/usb_modem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tests/support/machine_test.h"
#include "tests/support/usb_client.h"

namespace velarion::sim::usbmodem {
namespace {

using namespace std::chrono_literals;
using kernel::UsbFault;

class UsbModemTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    bus_ = std::make_unique<kernel::UsbBus>(clock());
  }
  // The order matters: the client refers to the bus, and the bus runs a thread on the machine's
  // clock, so both must go before MachineTest::TearDown. Resetting a pointer that a test has
  // already emptied does nothing.
  void TearDown() override {
    client_.reset();
    bus_.reset();
    modem_.reset();
    MachineTest::TearDown();
  }

  // Replaces the modem and the client but keeps the bus, so a test that plugs in several modems
  // must detach the old one itself. A failed ASSERT here returns from this helper and not from the
  // calling test.
  void Plug(UsbModemOptions options, std::unique_ptr<DspBehaviour> dsp = std::make_unique<BootingDsp>()) {
    modem_ = std::make_shared<UsbModem>(options, std::move(dsp));
    kernel::UsbDeviceId id = bus_->Attach(modem_);
    ASSERT_NE(id, 0u);
    client_ = std::make_unique<testing::UsbClient>(*bus_, id, clock());
  }
  // Starts with image A's identity already in place, which spares a test the download and the wait
  // for re-enumeration.
  void PlugLoaded(std::unique_ptr<DspBehaviour> dsp = std::make_unique<BootingDsp>()) {
    UsbModemOptions options;
    options.loaded = ShapeOf(FirmwareImageKind::A).identity;
    Plug(options, std::move(dsp));
  }
  void Configure(UCHAR interface2_alternate = 0) {
    ASSERT_EQ(client_->SelectConfiguration({{0, 0}, {1, 0}, {2, interface2_alternate}}),
              USBD_STATUS_SUCCESS);
  }

  // Uses EXPECT because ASSERT cannot return from a non-void function. On a wrong length the
  // descriptor stays zeroed, so the caller's comparisons fail without reading past the bytes.
  USB_DEVICE_DESCRIPTOR ReadDeviceDescriptor() {
    std::vector<std::uint8_t> bytes = client_->Descriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18);
    USB_DEVICE_DESCRIPTOR descriptor{};
    EXPECT_EQ(bytes.size(), sizeof(descriptor));
    if (bytes.size() == sizeof(descriptor)) std::memcpy(&descriptor, bytes.data(), bytes.size());
    return descriptor;
  }

  // The operation number travels in the argument where a firmware load puts its memory address.
  // The request number is 1 for reads and 0 for writes.
  USBD_STATUS Vendor(bool in, USHORT operation, USHORT index, std::vector<std::uint8_t>& data) {
    return client_->Vendor(in, in ? 1 : 0, operation, index, data);
  }
  // Writing 1 holds the controller's CPU so that memory can be loaded; writing 0 releases it,
  // which makes the modem judge the image and leave the bus.
  USBD_STATUS WriteCpucs(std::uint8_t value) {
    std::vector<std::uint8_t> data = {value};
    return client_->Vendor(false, kFirmwareLoadRequest, kCpucsAddress, 0, data);
  }
  // The download as the drivers and the loader do it.
  void Download(const std::vector<FIRMWARE_RECORD>& records, std::size_t skip_record = SIZE_MAX) {
    ASSERT_EQ(WriteCpucs(1), USBD_STATUS_SUCCESS);
    ASSERT_EQ(WriteCpucs(1), USBD_STATUS_SUCCESS);
    // Stops at the first record that is not data, so the end record is not sent. The default
    // skip_record of SIZE_MAX matches no index, and nothing is left out.
    for (std::size_t i = 0; i < records.size() && records[i].Type == FIRMWARE_RECORD_DATA; ++i) {
      if (i == skip_record) continue;
      std::vector<std::uint8_t> data(records[i].Data, records[i].Data + records[i].Length);
      ASSERT_EQ(client_->Vendor(false, kFirmwareLoadRequest, records[i].Address, 0, data),
                USBD_STATUS_SUCCESS);
    }
    ASSERT_EQ(WriteCpucs(0), USBD_STATUS_SUCCESS);
  }
  // After the release the device leaves; the one that comes back is the bus's only device.
  void FollowReenumeration() {
    clock().Sleep(100ms);
    ASSERT_FALSE(bus_->Device(client_->device())) << "the controller should have left the bus";
    // The device must be seen absent first, then present; checking only at the end could not tell
    // a device that came back from one that had stayed.
    clock().Sleep(1s);
    ASSERT_EQ(bus_->Devices().size(), 1u);
    // The returning device has to be looked up again, because the client's old id was just shown
    // to be off the bus.
    client_->set_device(bus_->Devices()[0]);
  }

  // A transfer on the interrupt pipe that stays out until a message comes.
  struct InterruptRead {
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(32);
    // The bus works on this URB and buffer by address until the transfer completes, so the struct
    // lives on the heap and must be kept until done is set.
    URB urb{};
    std::shared_ptr<core::Event> done;
  };
  std::unique_ptr<InterruptRead> ReadInterrupt() {
    auto read = std::make_unique<InterruptRead>();
    read->done = std::make_shared<core::Event>(clock(), core::Event::Reset::Manual, false, "interrupt");
    UsbBuildInterruptOrBulkTransferRequest(&read->urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                           client_->Pipe(kInterruptEndpoint), read->buffer.data(),
                                           nullptr, 32, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                                           nullptr);
    auto done = read->done;
    // The callback holds its own reference to the event, so setting it does not depend on the
    // InterruptRead. The event is manual-reset and stays set for a wait that begins after
    // completion.
    bus_->Submit(client_->device(), &read->urb, [done](URB&) { done->Set(); });
    return read;
  }
  // Skips the 8 bytes ahead of the payload and reads little-endian words up to the length actually
  // transferred. A 12-byte message gives two words, at offsets 8 and 10; an odd last byte is
  // ignored.
  static std::vector<std::uint16_t> Words(const InterruptRead& read) {
    std::vector<std::uint16_t> words;
    for (ULONG at = 8; at + 1 < read.urb.UrbBulkOrInterruptTransfer.TransferBufferLength; at += 2)
      words.push_back(core::LoadLe16(&read.buffer[at]));
    return words;
  }

  std::unique_ptr<kernel::UsbBus> bus_;
  // Shared with the bus through Attach, while the tests keep this pointer to read seen() and to
  // inject faults or cells.
  std::shared_ptr<UsbModem> modem_;
  std::unique_ptr<testing::UsbClient> client_;
};

TEST_F(UsbModemTest, BlankControllerEnumeratesAndTakesOnlyMemoryWrites) {
  Plug({});
  USB_DEVICE_DESCRIPTOR device = ReadDeviceDescriptor();
  EXPECT_EQ(device.bDeviceClass, 0xFF);
  EXPECT_EQ(device.bDeviceSubClass, 0xFF);
  EXPECT_EQ(device.bDeviceProtocol, 0xFF);
  EXPECT_EQ(device.idVendor.value(), 0x17A4);
  EXPECT_EQ(device.bcdDevice.value(), 0x4000);
  std::vector<std::uint8_t> word(2);
  // Operation 5 reads DSP memory once firmware is loaded; a blank controller stalls it.
  EXPECT_EQ(Vendor(true, 5, 0x4000, word), USBD_STATUS_STALL_PID);
  std::vector<std::uint8_t> data = {1, 2, 3};
  // Memory is written only while the CPU is held.
  EXPECT_EQ(client_->Vendor(false, kFirmwareLoadRequest, 0x0100, 0, data), USBD_STATUS_STALL_PID);
  ASSERT_EQ(WriteCpucs(1), USBD_STATUS_SUCCESS);
  EXPECT_EQ(client_->Vendor(false, kFirmwareLoadRequest, 0x0100, 0, data), USBD_STATUS_SUCCESS);
  // Three bytes from 0x3FFF would run up to 0x4001, and the write is refused as a whole.
  EXPECT_EQ(client_->Vendor(false, kFirmwareLoadRequest, 0x3FFF, 0, data), USBD_STATUS_STALL_PID);
  // Counts just the accepted three-byte write: neither the two refused ones nor the CPUCS byte
  // adds to it.
  EXPECT_EQ(modem_->seen().firmware_bytes, 3u);
}

TEST_F(UsbModemTest, DownloadedImageReenumeratesWithTheIdentityItSelects) {
  for (FirmwareImageKind kind : {FirmwareImageKind::A, FirmwareImageKind::B, FirmwareImageKind::APrime,
                                 FirmwareImageKind::C}) {
    SCOPED_TRACE(ShapeOf(kind).name);
    Plug({});
    std::vector<FIRMWARE_RECORD> records = MakeFirmwareImage(kind, machine().seed());
    Download(records);
    FollowReenumeration();
    USB_DEVICE_DESCRIPTOR device = ReadDeviceDescriptor();
    const FirmwareIdentity& expected = ShapeOf(kind).identity;
    EXPECT_EQ(device.bDeviceClass, 2);
    EXPECT_EQ(device.bDeviceSubClass, 0);
    EXPECT_EQ(device.bDeviceProtocol, 0);
    EXPECT_EQ(device.idVendor.value(), expected.vendor);
    EXPECT_EQ(device.idProduct.value(), expected.product);
    EXPECT_EQ(device.bcdDevice.value(), expected.bcd_device);
    UsbModemSeen seen = modem_->seen();
    EXPECT_EQ(seen.firmware_bytes, ShapeOf(kind).data_bytes);
    // The three extra requests are Download's two hold writes and its release; the rest are one
    // request per data record.
    EXPECT_EQ(seen.vendor_requests.size(), ShapeOf(kind).records + 3);
    std::vector<std::uint8_t> version(4);
    ASSERT_EQ(Vendor(true, 19, 0, version), USBD_STATUS_SUCCESS);
    EXPECT_EQ(core::LoadLe32(version.data()), expected.version);
    // FollowReenumeration expects a single device on the bus, so this modem must go before the
    // next image is plugged in.
    bus_->Detach(client_->device());
  }
}

TEST_F(UsbModemTest, IncompleteDownloadComesBackBlank) {
  Plug({});
  // Leaves out the record at index 100. The individual writes still succeed; the gap shows only
  // after the release, when the device returns with the blank class 0xFF.
  Download(MakeFirmwareImage(FirmwareImageKind::B, machine().seed()), 100);
  FollowReenumeration();
  EXPECT_EQ(ReadDeviceDescriptor().bDeviceClass, 0xFF);
  EXPECT_EQ(modem_->seen().bad_images, 1u);
}

TEST_F(UsbModemTest, LoadedDescriptorsParseWithThePlatformHelpers) {
  PlugLoaded();
  modem_->SetBcdDevice(0x2080);
  bus_->Detach(client_->device());
  // The same modem object is attached again, and the client must be pointed at the id of the new
  // attachment before the descriptor is read.
  client_->set_device(bus_->Attach(modem_));
  EXPECT_EQ(ReadDeviceDescriptor().bcdDevice.value(), 0x2080);

  std::vector<std::uint8_t> bytes = client_->Descriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 1024);
  ASSERT_TRUE(UsbValidateConfigurationDescriptor(bytes.data(), static_cast<ULONG>(bytes.size())));
  const auto* configuration = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
  EXPECT_EQ(configuration->bNumInterfaces, 3);
  ULONG total = configuration->wTotalLength;

  const auto* header = reinterpret_cast<const USB_CDC_HEADER_DESCRIPTOR*>(
      USBD_ParseDescriptors(bytes.data(), total, bytes.data(), USB_CS_INTERFACE_DESCRIPTOR_TYPE));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->bFunctionLength, 5);
  EXPECT_EQ(header->bDescriptorSubtype, USB_CDC_HEADER_SUBTYPE);
  EXPECT_EQ(header->bcdCDC.value(), 0x0110);
  // The search begins 5 bytes on, just past the header descriptor. Starting at the header itself
  // would find it again, since both have the same descriptor type.
  const auto* ethernet = reinterpret_cast<const USB_CDC_ETHERNET_DESCRIPTOR*>(USBD_ParseDescriptors(
      bytes.data(), total, reinterpret_cast<const std::uint8_t*>(header) + 5, USB_CS_INTERFACE_DESCRIPTOR_TYPE));
  ASSERT_NE(ethernet, nullptr);
  EXPECT_EQ(ethernet->bFunctionLength, 12);
  EXPECT_EQ(ethernet->bDescriptorSubtype, USB_CDC_ETHERNET_NETWORKING_SUBTYPE);
  EXPECT_NE(ethernet->iMACAddress, 0);
  // Byte 4 follows iMACAddress and is the low byte of the CDC statistics bitmap, read here by
  // offset.
  EXPECT_NE(reinterpret_cast<const std::uint8_t*>(ethernet)[4] & 0x02, 0);

  // An argument of -1 matches anything, so this finds the first interface of class 2 and subclass
  // 7 whatever its number, alternate or protocol.
  const USB_INTERFACE_DESCRIPTOR* control =
      USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, -1, 2, 7, -1);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->bNumEndpoints, 1);
  // Interface 2 must offer nine alternates, 0 to 8. Alternate 0 carries the bulk-in pipe that
  // Configure() selects by default, and 1 to 8 carry isochronous ones.
  for (UCHAR alternate = 0; alternate <= 8; ++alternate) {
    const USB_INTERFACE_DESCRIPTOR* data =
        USBD_ParseConfigurationDescriptorEx(configuration, configuration, 2, alternate, 10, -1, -1);
    ASSERT_NE(data, nullptr) << int(alternate);
  }

  // The MAC string: 30 bytes, 14 hexadecimal characters giving the 7-byte address.
  std::vector<std::uint8_t> language = client_->Descriptor(USB_STRING_DESCRIPTOR_TYPE, 0, 0, 256);
  // Two bytes of descriptor header and one 16-bit language id, which is read from offset 2 for the
  // next request.
  ASSERT_EQ(language.size(), 4u);
  std::vector<std::uint8_t> mac = client_->Descriptor(USB_STRING_DESCRIPTOR_TYPE, ethernet->iMACAddress,
                                                      core::LoadLe16(&language[2]), 256);
  ASSERT_EQ(mac.size(), 30u);
  ASSERT_EQ(mac[0], 30);
  auto nibble = [](std::uint8_t c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  std::array<std::uint8_t, 7> address = modem_->address();
  // Characters are two bytes wide, so one address byte takes four string bytes after the 2-byte
  // header. For i = 6 the digits are at offsets 26 and 28, and the string ends at 30. The nibble
  // helper expects upper-case digits.
  for (std::size_t i = 0; i < 7; ++i)
    EXPECT_EQ((nibble(mac[2 + 4 * i]) << 4) | nibble(mac[4 + 4 * i]), address[i]) << i;

  // Selection gives the pipes the drivers expect, with the isochronous sizes by alternate.
  Configure();
  ASSERT_NE(client_->PipeInformation(kInterruptEndpoint), nullptr);
  EXPECT_EQ(client_->PipeInformation(kInterruptEndpoint)->PipeType, UsbdPipeTypeInterrupt);
  EXPECT_EQ(client_->PipeInformation(kIdmaEndpoint)->PipeType, UsbdPipeTypeBulk);
  EXPECT_EQ(client_->PipeInformation(kBulkInEndpoint)->PipeType, UsbdPipeTypeBulk);
  for (UCHAR alternate = 1; alternate <= 8; ++alternate) {
    // Each selection changes the pipe's packet size, so the pipe is looked up afresh. The size
    // table starts at alternate 1, hence the index alternate - 1.
    ASSERT_EQ(client_->SelectInterface(2, alternate), USBD_STATUS_SUCCESS);
    EXPECT_EQ(client_->PipeInformation(kIsoInEndpoint)->PipeType, UsbdPipeTypeIsochronous);
    EXPECT_EQ(client_->PipeInformation(kIsoInEndpoint)->MaximumPacketSize, kIsoPacketSizes[alternate - 1]);
  }

  // A read cut short leaves a descriptor whose total length runs past what was read.
  std::vector<std::uint8_t> cut = client_->Descriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 40);
  ASSERT_EQ(cut.size(), 40u);
  EXPECT_FALSE(UsbValidateConfigurationDescriptor(cut.data(), static_cast<ULONG>(cut.size())));
}

TEST_F(UsbModemTest, VendorOperationsReachDspMemoryAndTheDevice) {
  PlugLoaded();
  std::vector<std::uint8_t> word = {0x34, 0x12};
  // The bit 0x4000 marks data memory and the rest is the word address. The bytes 0x34, 0x12 are
  // little-endian, so the word at 0x0123 becomes 0x1234.
  ASSERT_EQ(Vendor(false, 4, 0x4000 | 0x0123, word), USBD_STATUS_SUCCESS);
  EXPECT_EQ(modem_->DspWord(0x0123), 0x1234);
  std::vector<std::uint8_t> read(2);
  ASSERT_EQ(Vendor(true, 5, 0x4000 | 0x0123, read), USBD_STATUS_SUCCESS);
  EXPECT_EQ(read, word);
  std::vector<std::uint8_t> block = {1, 0, 2, 0, 3, 0};
  // Six bytes make three words at 0x0200, 0x0201 and 0x0202, so the last address must hold 3.
  ASSERT_EQ(Vendor(false, 1, 0x4000 | 0x0200, block), USBD_STATUS_SUCCESS);
  EXPECT_EQ(modem_->DspWord(0x0202), 3);
  // Without the data-memory bit, or of the wrong size, the DSP operations are refused.
  EXPECT_EQ(Vendor(false, 4, 0x0123, word), USBD_STATUS_STALL_PID);
  std::vector<std::uint8_t> three(3);
  EXPECT_EQ(Vendor(true, 5, 0x4000, three), USBD_STATUS_STALL_PID);

  std::vector<std::uint8_t> none;
  for (USHORT command = 2; command <= 8; ++command)
    EXPECT_EQ(Vendor(false, 3, command, none), USBD_STATUS_SUCCESS) << command;
  EXPECT_EQ(Vendor(false, 3, 9, none), USBD_STATUS_STALL_PID);
  // The refused command 9 leaves no trace in the record.
  EXPECT_EQ(modem_->seen().commands, (std::vector<std::uint16_t>{2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Vendor(false, 17, 0xF000, none), USBD_STATUS_STALL_PID);
  // (Value 2000 restarts the modem; the client's tests show it.)
  ASSERT_EQ(Vendor(false, 18, 1999, none), USBD_STATUS_SUCCESS);
  EXPECT_EQ(modem_->seen().user_values, std::vector<std::uint16_t>{1999});

  // EEPROM: the device ID at 0x10, serial number and model at 96; a byte written reads back.
  std::vector<std::uint8_t> eeprom = modem_->Eeprom();
  std::vector<std::uint8_t> id(5);
  ASSERT_EQ(Vendor(true, 23, 0x10, id), USBD_STATUS_SUCCESS);
  EXPECT_EQ(id, std::vector<std::uint8_t>(eeprom.begin() + 0x10, eeprom.begin() + 0x15));
  std::vector<std::uint8_t> serial(24);
  ASSERT_EQ(Vendor(true, 23, 96, serial), USBD_STATUS_SUCCESS);
  // The last 12 of the 24 bytes, at EEPROM offsets 108 to 119, hold nine characters padded with
  // three NULs. The explicit count of 12 keeps those NULs, where a plain literal would stop at the
  // first.
  EXPECT_EQ(std::string(serial.begin() + 12, serial.end()), std::string("TVX274470\0\0\0", 12));
  std::vector<std::uint8_t> byte = {0x5A};
  ASSERT_EQ(Vendor(false, 22, 200, byte), USBD_STATUS_SUCCESS);
  std::vector<std::uint8_t> back(1);
  ASSERT_EQ(Vendor(true, 23, 200, back), USBD_STATUS_SUCCESS);
  EXPECT_EQ(back[0], 0x5A);
  std::vector<std::uint8_t> past(8);
  // Eight bytes from offset 252 would run to 259; the read is refused and not shortened.
  EXPECT_EQ(Vendor(true, 23, 252, past), USBD_STATUS_STALL_PID);

  // The FPGA bitstream in 64-byte pieces, a short last one, then the end request.
  std::vector<std::uint8_t> fpga = MakeFpgaImage(machine().seed());
  for (std::size_t at = 0; at < fpga.size(); at += 64) {
    // The min keeps the last piece from running past the end of the image. Index 0 carries data,
    // and index 1 with no data ends the load.
    std::vector<std::uint8_t> piece(fpga.begin() + at, fpga.begin() + std::min(at + 64, fpga.size()));
    ASSERT_EQ(Vendor(false, 14, 0, piece), USBD_STATUS_SUCCESS);
  }
  ASSERT_EQ(Vendor(false, 14, 1, none), USBD_STATUS_SUCCESS);
  UsbModemSeen seen = modem_->seen();
  EXPECT_EQ(seen.fpga, fpga);
  EXPECT_EQ(seen.fpga_loads, 1u);
  EXPECT_EQ(seen.fpga_bad, 0u);
}

TEST_F(UsbModemTest, FaultOnAPipeComesBackWithTheChosenStatus) {
  PlugLoaded();
  Configure();
  struct Case {
    UCHAR endpoint;
    UsbFault fault;
    USBD_STATUS expected;
  } cases[] = {
      {kBulkOutEndpoint, {UsbFault::Kind::ErrorStatus, USBD_STATUS_DEV_NOT_RESPONDING}, USBD_STATUS_DEV_NOT_RESPONDING},
      {kIdmaEndpoint, {UsbFault::Kind::Stall}, USBD_STATUS_STALL_PID},
      {kBulkOutEndpoint, {UsbFault::Kind::RefuseSubmit, USBD_STATUS_INVALID_PARAMETER}, USBD_STATUS_INVALID_PARAMETER},
  };
  // Each fault is armed right before the transfer meant to meet it. Stall carries no status of its
  // own and must come back as USBD_STATUS_STALL_PID.
  for (const Case& c : cases) {
    ASSERT_TRUE(modem_->InjectFault(c.endpoint, c.fault));
    std::vector<std::uint8_t> cells(kCellSize);
    EXPECT_EQ(client_->Bulk(c.endpoint, cells), c.expected);
  }
  // Endpoint 0 is the control pipe, so the vendor request is what meets this fault.
  ASSERT_TRUE(modem_->InjectFault(0, {UsbFault::Kind::ErrorStatus, USBD_STATUS_CRC}));
  std::vector<std::uint8_t> word(2);
  EXPECT_EQ(Vendor(true, 5, 0x4000, word), USBD_STATUS_CRC);
  ASSERT_TRUE(modem_->InjectFault(kInterruptEndpoint, {UsbFault::Kind::DeviceGone}));
  std::unique_ptr<InterruptRead> read = ReadInterrupt();
  ASSERT_EQ(read->done->Wait(1s).status, core::WaitStatus::Signaled);
  EXPECT_EQ(read->urb.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
}

TEST_F(UsbModemTest, IdmaBootSendsSwapRequestsAndTheBootMessage) {
  BootingDsp::Script script;
  script.swap_requests = {0x4001};  // block 1, request bits 0x04 with the nibbles exchanged
  script.boot_subtype = 0;
  PlugLoaded(std::make_unique<BootingDsp>(script));
  Configure();
  // Two reads go out before the boot because two messages are expected: the first read takes the
  // swap request and the second the boot message.
  std::unique_ptr<InterruptRead> first = ReadInterrupt();
  std::unique_ptr<InterruptRead> second = ReadInterrupt();
  std::vector<std::uint8_t> none;
  for (USHORT command : {3, 6, 7, 8}) ASSERT_EQ(Vendor(false, 3, command, none), USBD_STATUS_SUCCESS);

  // The boot as the driver sends it: each page behind its header, then the final header and
  // the held-back first word of the page at address 0.
  DspImage image = MakeDspImage(machine().seed());
  // Builds six little-endian words. header(0, 3, 1) gives CD AB, 00 00, 03 00, 00 80, 00 00, 01
  // 00: address 0, three bytes to follow, last block.
  auto header = [](USHORT address, USHORT length, USHORT last) {
    std::vector<std::uint8_t> bytes(12);
    const USHORT words[6] = {0xABCD, address, length, 0x8000, 0, last};
    for (int i = 0; i < 6; ++i) core::StoreLe16(&bytes[2 * i], words[i]);
    return bytes;
  };
  for (std::size_t p = 0; p < image.pages.size(); ++p) {
    std::vector<std::uint8_t> data = image.pages[p].data;
    USHORT address = image.pages[p].memory_word;
    if (p == 0) {
      // One program word is 3 bytes, so dropping three bytes moves the start address from 0 to 1.
      // The length in the header counts bytes of what remains and must fit in 16 bits.
      data.erase(data.begin(), data.begin() + 3);
      address = 1;
    }
    std::vector<std::uint8_t> h = header(address, static_cast<USHORT>(data.size()), 0);
    ASSERT_EQ(client_->Bulk(kIdmaEndpoint, h), USBD_STATUS_SUCCESS);
    ASSERT_EQ(client_->Bulk(kIdmaEndpoint, data), USBD_STATUS_SUCCESS);
  }
  // With the first word still held back, the DSP must not have started, however many pages have
  // arrived.
  EXPECT_EQ(modem_->seen().boots, 0u);
  core::Instant boot_start = clock().Now();
  std::vector<std::uint8_t> final_header = header(0, 3, 1);
  ASSERT_EQ(client_->Bulk(kIdmaEndpoint, final_header), USBD_STATUS_SUCCESS);
  std::vector<std::uint8_t> held(image.pages[0].data.begin(), image.pages[0].data.begin() + 3);
  ASSERT_EQ(client_->Bulk(kIdmaEndpoint, held), USBD_STATUS_SUCCESS);

  // The 5 seconds run from before the final header, so the time its two transfers took is taken
  // off the wait. The first read is checked afterwards without a wait, since its message must have
  // come earlier.
  ASSERT_EQ(second->done->Wait(5000ms - (clock().Now() - boot_start)).status, core::WaitStatus::Signaled);
  EXPECT_LE(clock().Now() - boot_start, core::Duration(5000ms));
  ASSERT_EQ(first->urb.UrbHeader.Status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(first->buffer[0], 0x08);
  EXPECT_EQ(Words(*first), (std::vector<std::uint16_t>{kInterruptSwapPage, 0x4001}));
  // The boot message: type 2 with a reply of type 7, subtype 0, direction 0, reply bit set.
  std::vector<std::uint16_t> boot = Words(*second);
  ASSERT_EQ(boot.size(), 9u);
  EXPECT_EQ(boot[0], kInterruptCmvReply);
  EXPECT_EQ(boot[1], kCmvPreamble);
  // The top hex digit is the type, the next the subtype, and the lowest bit marks a reply: 0x7001
  // is type 7, subtype 0, reply.
  EXPECT_EQ(boot[2], 0x7001);

  UsbModemSeen seen = modem_->seen();
  EXPECT_EQ(seen.boots, 1u);
  EXPECT_EQ(seen.idma_errors, 0u);
  // One entry per block: the pages plus the final one-word block. Page 1 is compared because it
  // was sent whole, while page 0 lost its first 3 bytes.
  ASSERT_EQ(seen.idma.size(), image.pages.size() + 1);
  EXPECT_EQ(seen.idma[1].data_bytes, image.pages[1].data.size());
  EXPECT_EQ(seen.idma.back().data_bytes, 3u);
}

TEST_F(UsbModemTest, MailboxCmvIsAnsweredOnlyByARunningDsp) {
  PlugLoaded();
  Configure();
  // The words are preamble, function, index, then the name STAT packed two characters to a word,
  // first character in the high byte: 'S' and 'T' make 0x5354. The index 0x7654 is there to be
  // recognised in the reply.
  const CmvWords request = {kCmvPreamble, 0x1010, 0x7654, ('S' << 8) | 'T', ('A' << 8) | 'T', 0, 0, 0};
  std::vector<std::uint8_t> bytes(16);
  for (int i = 0; i < 8; ++i) core::StoreLe16(&bytes[2 * i], request[i]);
  std::unique_ptr<InterruptRead> read = ReadInterrupt();
  // Before the DSP runs the mailbox is only memory.
  ASSERT_EQ(Vendor(false, 1, 0x4000 | kMailboxAddress, bytes), USBD_STATUS_SUCCESS);
  // The wait times out but the read stays out on the pipe; the same read later receives the boot
  // message.
  EXPECT_EQ(read->done->Wait(6s).status, core::WaitStatus::TimedOut);
  EXPECT_EQ(modem_->DspWord(kMailboxAddress + 2), 0x7654);

  std::vector<std::uint8_t> none;
  ASSERT_EQ(Vendor(false, 3, 4, none), USBD_STATUS_SUCCESS);
  ASSERT_EQ(read->done->Wait(5s).status, core::WaitStatus::Signaled);
  EXPECT_EQ(Words(*read)[2], 0x7101);  // the boot message first (type 7 subtype 1), no CMV outstanding
  // Replacing the old read frees its URB and buffer, which is possible here because that transfer
  // has completed.
  read = ReadInterrupt();
  ASSERT_EQ(Vendor(false, 1, 0x4000 | kMailboxAddress, bytes), USBD_STATUS_SUCCESS);
  ASSERT_EQ(read->done->Wait(5s).status, core::WaitStatus::Signaled);
  std::vector<std::uint16_t> reply = Words(*read);
  ASSERT_EQ(reply.size(), 9u);
  EXPECT_EQ(reply[0], kInterruptCmvReply);
  EXPECT_EQ(reply[2], 0x1201);  // type 1, subtype 2 (read reply), direction 0, reply bit
  // The reply sits one word later than the request, behind the message kind, so request word 2
  // comes back as reply word 3 and the name's first half as word 4.
  EXPECT_EQ(reply[3], 0x7654);
  EXPECT_EQ(reply[4], request[3]);
  // Both mailbox writes are recorded, including the one made before the DSP ran that got no
  // answer.
  EXPECT_EQ(modem_->seen().cmvs.size(), 2u);
}

TEST_F(UsbModemTest, CellsFlowOnlyInShowtime) {
  PlugLoaded();
  Configure();
  std::vector<std::uint8_t> cells(2 * kCellSize, 0x6A);
  ASSERT_EQ(client_->Bulk(kBulkOutEndpoint, cells), USBD_STATUS_SUCCESS);
  // Outside showtime the transfer itself succeeds and the modem discards the bytes, so a sender
  // sees no error.
  EXPECT_EQ(modem_->seen().out_bytes_dropped, cells.size());
  modem_->ForceShowtime(true);
  ASSERT_EQ(client_->Bulk(kBulkOutEndpoint, cells), USBD_STATUS_SUCCESS);
  EXPECT_EQ(modem_->TakeSentCells(), cells);

  std::vector<std::uint8_t> line(3 * kCellSize);
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(i);
  modem_->QueueReceiveCells(line);
  std::vector<std::uint8_t> in;
  // Asks for two cells and 10 bytes more. Only whole cells are handed over, so the third stays
  // queued intact for the isochronous read.
  ASSERT_EQ(client_->Bulk(kBulkInEndpoint, in, 2 * kCellSize + 10), USBD_STATUS_SUCCESS);
  EXPECT_EQ(in, std::vector<std::uint8_t>(line.begin(), line.begin() + 2 * kCellSize));

  // Isochronous in at alternate 1 (3 cells a packet): the remaining cell and then nothing.
  ASSERT_EQ(client_->SelectInterface(2, 1), USBD_STATUS_SUCCESS);
  constexpr ULONG kPackets = 2;
  // An isochronous URB ends in an array of packet entries, so its size depends on the packet
  // count. The zeroed storage also leaves packet 0 at offset 0.
  std::vector<std::uint8_t> storage(GET_ISO_URB_SIZE(kPackets));
  auto* urb = reinterpret_cast<URB*>(storage.data());
  std::vector<std::uint8_t> buffer(kPackets * 159);
  _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
  iso.Hdr.Length = static_cast<USHORT>(storage.size());
  iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  iso.PipeHandle = client_->Pipe(kIsoInEndpoint);
  iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
  iso.TransferBuffer = buffer.data();
  iso.TransferBufferLength = static_cast<ULONG>(buffer.size());
  iso.NumberOfPackets = kPackets;
  UsbIsoPacket(iso, 1)->Offset = 159;
  core::Instant start = clock().Now();
  ASSERT_EQ(client_->Call(*urb), USBD_STATUS_SUCCESS);
  // Two packets take one 1 ms frame each. The exact comparison works because the time is the
  // machine clock's.
  EXPECT_EQ(clock().Now() - start, core::Duration(2ms));
  EXPECT_EQ(UsbIsoPacket(iso, 0)->Length, kCellSize);
  EXPECT_EQ(UsbIsoPacket(iso, 1)->Length, 0u);
  EXPECT_EQ(buffer[0], line[2 * kCellSize]);
  // Two cells came in by the bulk pipe and one by the isochronous pipe.
  EXPECT_EQ(modem_->seen().cells_in, 3u);
}

TEST_F(UsbModemTest, RandomChoicesReplayFromTheMachineSeed) {
  std::array<std::uint8_t, 7> address;
  std::vector<std::uint8_t> eeprom;
  {
    UsbModem modem{UsbModemOptions{}};
    address = modem.address();
    eeprom = modem.Eeprom();
    // A second modem on the same machine draws its own values.
    EXPECT_NE(UsbModem{UsbModemOptions{}}.address(), address);
  }
  bus_.reset();  // its thread belongs to the old machine's clock
  Reboot(std::nullopt);
  // Must be the first modem made after the reboot, as the first one above was; a second would draw
  // different values.
  UsbModem replay{UsbModemOptions{}};
  EXPECT_EQ(replay.address(), address);
  EXPECT_EQ(replay.Eeprom(), eeprom);
}

}  // namespace
}  // namespace velarion::sim::usbmodem
