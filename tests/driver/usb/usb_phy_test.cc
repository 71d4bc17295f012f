/*
 * Runs the bound USB layer against the simulated modem from firmware download to unbind, and
 * checks both ends: what the modem saw and what came back through the upcalls. Most tests plug a
 * modem that is already loaded, bind, inject a fault or queue data, and sleep on the clock so that
 * transfers can complete. The driver-wide Stopped flag is the common sign of trouble: an
 * error-class status on a pipe sets it, and so does an unbind. Pool and IRP counts show whether
 * the layer gave back what it took.
 */
#include <gtest/gtest.h>

#include "driver/usb/devspec.h"
#include "sim/usbmodem/dsp.h"
#include "tests/driver/usb/usb_phy_fixture.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using kernel::UsbFault;
using sim::usbmodem::FirmwareImageKind;
using sim::usbmodem::ShapeOf;
namespace modem = sim::usbmodem;

// The endpoints the loaded modem's pipe starts reset, in order, for bulk input.
const std::vector<UCHAR> kBulkStartOrder = {modem::kBulkInEndpoint, modem::kBulkOutEndpoint, modem::kIdmaEndpoint,
                                            modem::kInterruptEndpoint};

// The revision the blank controller reports decides the image: 0x4000 takes image A, while 0x2000
// and 0x0000 take image B.
struct BlankCase {
  USHORT blank_bcd_device;
  FirmwareImageKind image;
};

class UsbPhyBlankTest : public UsbPhyTest, public ::testing::WithParamInterface<BlankCase> {};

// Two binds are needed. The first finds a blank controller, loads it and succeeds without starting
// a pipe; the controller then leaves the bus and comes back with the image's identity, and the
// second bind starts the pipes.
TEST_P(UsbPhyBlankTest, ControllerIsLoadedAndTheModemItNamesBinds) {
  modem::UsbModemOptions options;
  options.blank_bcd_device = GetParam().blank_bcd_device;
  Plug(options);
  const modem::FirmwareImageShape& shape = ShapeOf(GetParam().image);

  ASSERT_EQ(Bind(Input()), ATM_UNI_SUCCESS);
  EXPECT_TRUE(g_Driver.BlankDevice);
  modem::UsbModemSeen seen = modem_->seen();
  EXPECT_EQ(seen.firmware_bytes, shape.data_bytes);
  // CPU held twice, one request per data record, CPU released.
  ASSERT_EQ(seen.vendor_requests.size(), shape.records + 3);
  // Holding and releasing the CPU are both one-byte writes to the same address, and the modem's
  // record leaves out the byte written, so this one value matches all three requests.
  modem::UsbModemSeen::VendorRequest hold{false, modem::kFirmwareLoadRequest, modem::kCpucsAddress, 0, 1};
  EXPECT_EQ(seen.vendor_requests[0], hold);
  EXPECT_EQ(seen.vendor_requests[1], hold);
  EXPECT_EQ(seen.vendor_requests.back(), hold);
  EXPECT_EQ(seen.bad_images, 0u);
  EXPECT_TRUE(seen.pipe_resets.empty());
  Unbind();

  FollowReenumeration();
  std::optional<kernel::UsbDeviceInfo> info = bus_->Device(device_);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->descriptor.idProduct.value(), shape.identity.product);
  EXPECT_EQ(info->descriptor.bcdDevice.value(), shape.identity.bcd_device);

  // The first bind set BlankDevice and the unbind set Stopped, so both are cleared before the next
  // bind. DeviceRevision is left as it is, since the check on it below needs the value from the
  // blank device.
  g_Driver.BlankDevice = FALSE;
  g_Driver.Stopped = 0;
  ASSERT_EQ(Bind(Input()), ATM_UNI_SUCCESS);
  EXPECT_FALSE(g_Driver.BlankDevice);
  // The first device seen gives the revision for every later one.
  EXPECT_EQ(g_Driver.DeviceRevision, GetParam().blank_bcd_device);
  std::array<std::uint8_t, 7> address = modem_->address();
  EXPECT_EQ(std::vector<UCHAR>(output_.PhyUniqueId, output_.PhyUniqueId + 7),
            std::vector<UCHAR>(address.begin(), address.end()));
  EXPECT_EQ(modem_->seen().pipe_resets, kBulkStartOrder);
}

INSTANTIATE_TEST_SUITE_P(Revisions, UsbPhyBlankTest,
                         ::testing::Values(BlankCase{0x4000, FirmwareImageKind::A},
                                           BlankCase{0x2000, FirmwareImageKind::B},
                                           BlankCase{0x0000, FirmwareImageKind::B}));

TEST_F(UsbPhyTest, ADeviceNeitherBlankNorTheModemFailsTheBind) {
  modem::UsbModemOptions options;
  options.blank_protocol = 0x00;  // FF/FF/00
  Plug(options);
  EXPECT_EQ(Bind(Input()), ATM_UNI_FAILURE);
  EXPECT_FALSE(g_Driver.BlankDevice);
  // Nothing may be loaded into a device the layer does not know.
  EXPECT_EQ(modem_->seen().firmware_bytes, 0u);
  EXPECT_EQ(kernel().io().irps_in_flight(), 0u);
}

TEST_F(UsbPhyTest, NullRecordsAndAMissingDeviceFailTheBind) {
  BindInput input{};
  EXPECT_EQ(UsbPhyBind(nullptr, &output_), ATM_UNI_FAILURE);
  EXPECT_EQ(UsbPhyBind(&input, nullptr), ATM_UNI_FAILURE);
  // Both records are given here, but PhyDeviceHandle is null because nothing was plugged.
  EXPECT_EQ(UsbPhyBind(&input, &output_), ATM_UNI_FAILURE);
}

TEST_F(UsbPhyTest, ABindWithoutTheDriversValuesFails) {
  PlugLoaded();
  // This takes away the pointer to g_Driver that SetUp registered. The next SetUp registers it
  // again, so the empty hooks do not reach other tests.
  UsbPhySetHooks({});
  EXPECT_EQ(Bind(Input()), ATM_UNI_FAILURE);
  EXPECT_EQ(kernel().io().irps_in_flight(), 0u);
}

// The layer writes the driver-wide values it was handed, not the module's own, and a DSP message
// goes to the hooks' handler with its context rather than up the bind's upcall.
TEST_F(UsbPhyTest, TheRegisteredHooksTakeTheDriversValuesAndTheDspsMessages) {
  PlugLoaded();
  DriverGlobals own{};
  PhyUpcalls line;
  // The hook's handler has the same form as the bind's upcall, so the same function serves; the
  // context tells which of the two routes a message took.
  UsbPhySetHooks({&own, InterruptData, &line});
  ASSERT_EQ(Bind(Input()), ATM_UNI_SUCCESS);
  EXPECT_TRUE(own.DeviceRevisionKnown);
  EXPECT_EQ(own.DeviceRevision, modem::ShapeOf(modem::FirmwareImageKind::B).identity.bcd_device);
  EXPECT_FALSE(g_Driver.DeviceRevisionKnown);

  std::vector<std::uint8_t> reply(26, 0);
  reply[0] = 0x08;
  reply[8] = 2;
  modem_->QueueRawInterrupt(reply);
  clock().Sleep(50ms);
  ASSERT_EQ(line.messages.size(), 1u);
  EXPECT_EQ(line.messages[0][0], 2);
  EXPECT_TRUE(upcalls_.messages.empty());

  // The layer writes Stopped through the pointer to own, a local of this test, so the unbind has
  // to come before the test returns and cannot be left to TearDown.
  Unbind();
  EXPECT_EQ(own.Stopped, 1);
  EXPECT_EQ(g_Driver.Stopped, 0);
}

TEST_F(UsbPhyTest, DspAccessAndCommandsTravelAsVendorRequests) {
  PlugLoaded();
  ASSERT_EQ(Bind(Input()), ATM_UNI_SUCCESS);
  DevSpecWriteDspWord(&adapter_, 0x0120, 0xBEEF);
  EXPECT_EQ(modem_->DspWord(0x0120), 0xBEEF);
  EXPECT_EQ(DevSpecReadDspWord(&adapter_, 0x0120), 0xBEEF);
  // Words travel low byte first and addresses count words, not bytes: 0x34 0x12 becomes 0x1234 at
  // 0x0200, and the next pair 0x5678 at 0x0201.
  const UCHAR block[4] = {0x34, 0x12, 0x78, 0x56};
  DevSpecWriteDspBlock(&adapter_, 0x0200, block, sizeof(block));
  EXPECT_EQ(modem_->DspWord(0x0200), 0x1234);
  EXPECT_EQ(modem_->DspWord(0x0201), 0x5678);
  USHORT value = 0;
  EXPECT_EQ(DevSpecReadDspWordStatus(&adapter_, 0x0201, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x5678);

  adapter_.IDMABoot = 1;
  DspSetReset(&adapter_, TRUE);
  DspSetReset(&adapter_, FALSE);
  adapter_.IDMABoot = 0;
  DspSetReset(&adapter_, TRUE);
  DevSpecSendCommand(&adapter_, 2);
  // Four calls give six commands, since a reset change can send more than one. Command 6 appears
  // once although reset is set twice, because IDMABoot was 1 for the first and 0 for the second.
  EXPECT_EQ(modem_->seen().commands, (std::vector<std::uint16_t>{6, 7, 8, 5, 7, 2}));

  // The control function's pass-through: the device ID from the EEPROM.
  UCHAR id[5] = {};
  EXPECT_EQ(DevSpecControlTransfer(&adapter_, 0, 23, 0x10, id, sizeof(id)), STATUS_SUCCESS);
  std::vector<std::uint8_t> eeprom = modem_->Eeprom();
  EXPECT_EQ(std::vector<UCHAR>(id, id + 5), std::vector<UCHAR>(eeprom.begin() + 0x10, eeprom.begin() + 0x15));

  // Operations outside the list never reach the device; a device refusal is a failure.
  std::size_t before = modem_->seen().vendor_requests.size();
  UCHAR data[2] = {};
  UsbBufferRecord record{data, 2};
  EXPECT_EQ(UsbPhyVendorRequest(phy_, 17, 0xF000, &record), STATUS_UNSUCCESSFUL);
  // Operation 23 went through just above by way of DevSpecControlTransfer, but this entry point
  // refuses it.
  EXPECT_EQ(UsbPhyVendorRequest(phy_, 23, 0x10, &record), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(modem_->seen().vendor_requests.size(), before);
  // This request comes after the count is compared, because it does go out and the refusal is the
  // modem's.
  EXPECT_EQ(UsbPhyVendorRequest(phy_, 5, 0x0001, &record), STATUS_UNSUCCESSFUL);  // no data-memory bit
}

// A DSP word read that the modem answers with fewer than the word's two bytes read nothing: it
// fails rather than giving a word of zeros as read. The whole word, or more asked of a longer
// read, still succeeds; a short reply to the pass-through is the caller's to judge.
TEST_F(UsbPhyTest, AWordReadAnsweredShortFails) {
  PlugLoaded();
  ASSERT_EQ(Bind(Input()), ATM_UNI_SUCCESS);
  DevSpecWriteDspWord(&adapter_, 0x0120, 0xBEEF);
  struct Case {
    std::uint32_t reply_length;
    NTSTATUS status;
  };
  for (Case c : {Case{0, STATUS_UNSUCCESSFUL}, Case{1, STATUS_UNSUCCESSFUL}, Case{2, STATUS_SUCCESS}}) {
    ASSERT_TRUE(modem_->InjectFault(0, {.kind = UsbFault::Kind::ShortReply, .reply_length = c.reply_length}));
    USHORT value = 0;
    EXPECT_EQ(DevSpecReadDspWordStatus(&adapter_, 0x0120, &value), c.status) << c.reply_length;
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(value, 0xBEEF);
    }
  }
  ASSERT_TRUE(modem_->InjectFault(0, {.kind = UsbFault::Kind::ShortReply, .reply_length = 3}));
  // The array starts at zero, so with a reply of 3 bytes the last two of the five stay 0 while the
  // status is still success.
  UCHAR id[5] = {};
  EXPECT_EQ(DevSpecControlTransfer(&adapter_, 0, 23, 0x10, id, sizeof(id)), STATUS_SUCCESS);
  std::vector<std::uint8_t> eeprom = modem_->Eeprom();
  EXPECT_EQ(std::vector<UCHAR>(id, id + 5),
            (std::vector<UCHAR>{eeprom[0x10], eeprom[0x11], eeprom[0x12], 0, 0}));
}

TEST_F(UsbPhyTest, InterruptMessagesGoUpAndMalformedOnesAreDropped) {
  PlugLoaded();
  ASSERT_EQ(Bind(Input()), ATM_UNI_SUCCESS);
  std::vector<std::uint8_t> reply(26, 0);
  reply[0] = 0x08;
  reply[8] = 2;
  // Payload bytes are 0xA0 plus their offset, so word 1 is 0xABAA from bytes 10 and 11, and word 8
  // is 0xB9B8 from bytes 24 and 25.
  for (std::size_t i = 10; i < 26; ++i) reply[i] = static_cast<std::uint8_t>(0xA0 + i);
  std::vector<std::uint8_t> seven(reply.begin(), reply.begin() + 7);
  std::vector<std::uint8_t> foreign = reply;
  foreign[0] = 0x09;
  // Twelve bytes would do for a type 1 message, but this one says type 2, which needs 26.
  std::vector<std::uint8_t> short_reply(reply.begin(), reply.begin() + 12);
  // The good message goes last, so its arrival also shows that the three dropped ones did not stop
  // the pipe.
  for (const auto& bytes : {seven, foreign, short_reply, reply}) modem_->QueueRawInterrupt(bytes);
  clock().Sleep(50ms);
  ASSERT_EQ(upcalls_.messages.size(), 1u);
  EXPECT_EQ(upcalls_.messages[0][0], 2);
  EXPECT_EQ(upcalls_.messages[0][1], 0xABAA);
  EXPECT_EQ(upcalls_.messages[0][8], 0xB9B8);
  EXPECT_EQ(upcalls_.messages[0][9], 20);

  // The DSP's boot message after modem command 4, within the 5 s the drivers allow.
  DevSpecSendCommand(&adapter_, 4);
  clock().Sleep(5s);
  ASSERT_EQ(upcalls_.messages.size(), 2u);
  modem::CmvWords boot = modem::BootingDsp::BootReply(1);
  EXPECT_EQ(upcalls_.messages[1][0], modem::kInterruptCmvReply);
  // Word 0 is the message type, so the eight words of the reply start at word 1.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(upcalls_.messages[1][1 + i], boot[i]) << i;
}

TEST_F(UsbPhyTest, CellsTravelBothWaysAndEachSentBufferComesBackOnce) {
  PlugLoaded();
  ASSERT_EQ(Bind(Input()), ATM_UNI_SUCCESS);
  modem_->ForceShowtime(true);
  std::vector<std::uint8_t> cells(3 * modem::kCellSize);
  // Multiplying by 7 gives no value twice within the 159 bytes, so cells that are swapped or
  // shifted show up in the comparison.
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<std::uint8_t>(i * 7);
  modem_->QueueReceiveCells(cells);
  clock().Sleep(10ms);
  ASSERT_EQ(upcalls_.received.size(), 1u);
  EXPECT_EQ(upcalls_.received[0], cells);

  // The received bytes in reverse order, so the data going out cannot be mistaken for what came
  // in.
  std::vector<std::uint8_t> out(cells.rbegin(), cells.rend());
  TxBuffer buffer{nullptr, out.data(), static_cast<ULONG>(out.size()), nullptr};
  int context = 0;
  // Pending means the layer has taken the buffer; the result comes later through SendComplete, so
  // the buffer has to live until then.
  EXPECT_EQ(UsbPhySend(phy_, &buffer, &context), ATM_UNI_PENDING);
  clock().Sleep(10ms);
  ASSERT_EQ(upcalls_.sent.size(), 1u);
  EXPECT_EQ(upcalls_.sent[0].buffer, &buffer);
  EXPECT_EQ(upcalls_.sent[0].context, &context);
  EXPECT_FALSE(upcalls_.sent[0].failed);
  EXPECT_EQ(modem_->TakeSentCells(), out);

  // A send the bus refuses is completed by the PDO with the failure: it comes back once,
  // failed, and the pipe goes on.
  ASSERT_TRUE(modem_->InjectFault(modem::kBulkOutEndpoint,
                                  {UsbFault::Kind::RefuseSubmit, USBD_STATUS_INVALID_PARAMETER}));
  EXPECT_EQ(UsbPhySend(phy_, &buffer, &context), ATM_UNI_PENDING);
  clock().Sleep(10ms);
  ASSERT_EQ(upcalls_.sent.size(), 2u);
  EXPECT_TRUE(upcalls_.sent[1].failed);
  EXPECT_EQ(g_Driver.Stopped, 0);
  std::size_t returned = upcalls_.sent.size();

  // With every send resource out, the next send is told so; at unbind the ones out come
  // back once each, failed.
  ASSERT_TRUE(modem_->InjectFault(modem::kBulkOutEndpoint, {UsbFault::Kind::NeverComplete, 0, 0, 0}));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(UsbPhySend(phy_, &buffer, &context), ATM_UNI_PENDING);
  // Eight is the SendIrpCount from Input, so the ninth send finds no resource. It gets no
  // completion either: the count after the unbind grows by 8, not 9.
  EXPECT_EQ(UsbPhySend(phy_, &buffer, &context), ATM_UNI_NO_RESOURCES);
  Unbind();
  ASSERT_EQ(upcalls_.sent.size(), returned + 8);
  for (std::size_t i = returned; i < returned + 8; ++i) EXPECT_TRUE(upcalls_.sent[i].failed);
  EXPECT_EQ(g_Driver.Stopped, 1);
}

struct ErrorCase {
  const char* what;
  UCHAR endpoint;
  USBD_STATUS status;
};

class UsbPhyErrorTest : public UsbPhyTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(UsbPhyErrorTest, ErrorClassStatusStopsTheAdapter) {
  PlugLoaded();
  // The in pipes meet the fault with their first transfers, the out pipe with its first send.
  ASSERT_TRUE(modem_->InjectFault(GetParam().endpoint, {UsbFault::Kind::ErrorStatus, GetParam().status}));
  // The bind succeeds even with a fault waiting on an in pipe, because the error arrives when a
  // transfer completes, after the bind has returned.
  ASSERT_EQ(Bind(Input()), ATM_UNI_SUCCESS);
  modem_->ForceShowtime(true);
  std::vector<std::uint8_t> cells(modem::kCellSize, 0x5A);
  TxBuffer buffer{nullptr, cells.data(), static_cast<ULONG>(cells.size()), nullptr};
  if (GetParam().endpoint == modem::kBulkOutEndpoint) {
    EXPECT_EQ(UsbPhySend(phy_, &buffer, nullptr), ATM_UNI_PENDING);
  }
  if (GetParam().endpoint == modem::kBulkInEndpoint) modem_->QueueReceiveCells(cells);
  clock().Sleep(10ms);
  EXPECT_EQ(g_Driver.Stopped, 1) << GetParam().what;
  if (GetParam().endpoint == modem::kBulkOutEndpoint) {
    ASSERT_EQ(upcalls_.sent.size(), 1u);
    EXPECT_TRUE(upcalls_.sent[0].failed);
  }
  // Vendor requests now fail at once, and nothing more goes out.
  std::size_t before = modem_->seen().vendor_requests.size();
  DevSpecWriteDspWord(&adapter_, 0x10, 1);
  // The same write in the form that returns a status, since the call above gives the caller no
  // sign of failure.
  EXPECT_EQ(DevSpecWriteDspWordStatus(&adapter_, 0x10, 1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(modem_->seen().vendor_requests.size(), before);
  // A send is refused at once where the out pipe itself failed. After an error on an in pipe the
  // out pipe still takes it, although the adapter is stopped.
  EXPECT_EQ(UsbPhySend(phy_, &buffer, nullptr),
            GetParam().endpoint == modem::kBulkOutEndpoint ? ATM_UNI_FAILURE : ATM_UNI_PENDING);
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, UsbPhyErrorTest,
    ::testing::Values(ErrorCase{"bulk out gone", modem::kBulkOutEndpoint, USBD_STATUS_DEVICE_GONE},
                      ErrorCase{"bulk in stalled", modem::kBulkInEndpoint, USBD_STATUS_STALL_PID},
                      ErrorCase{"interrupt gone", modem::kInterruptEndpoint, USBD_STATUS_DEVICE_GONE}));

TEST_F(UsbPhyTest, IdmaWritesCompleteOrGiveUpAfterASecond) {
  PlugLoaded();
  ASSERT_EQ(Bind(Input()), ATM_UNI_SUCCESS);
  // Six words, low byte first. Word 2, at bytes 4 and 5, announces the 4 data bytes that the next
  // write carries, so the modem records the two writes as one IDMA transfer.
  UCHAR header[12] = {0xCD, 0xAB, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  UsbBufferRecord record{header, sizeof(header)};
  EXPECT_EQ(UsbPhyIdmaWrite(phy_, &record), 0);
  UCHAR data[4] = {1, 2, 3, 4};
  UsbBufferRecord payload{data, sizeof(data)};
  EXPECT_EQ(UsbPhyIdmaWrite(phy_, &payload), 0);
  modem::UsbModemSeen seen = modem_->seen();
  ASSERT_EQ(seen.idma.size(), 1u);
  EXPECT_EQ(seen.idma[0].words[2], 4);
  EXPECT_EQ(seen.idma[0].data_bytes, 4u);
  EXPECT_EQ(seen.idma_errors, 0u);

  ASSERT_TRUE(modem_->InjectFault(modem::kIdmaEndpoint, {UsbFault::Kind::NeverComplete}));
  core::Instant begin = clock().Now();
  // The write returns 0 when it completes and 2 when it gives up waiting.
  EXPECT_EQ(UsbPhyIdmaWrite(phy_, &record), 2);
  EXPECT_GE(clock().Now() - begin, core::Duration(1s));
  // The stalled write still holds its resource; the unbind gets it back.
  std::size_t outstanding = kernel().pool().outstanding();
  Unbind();
  EXPECT_LT(kernel().pool().outstanding(), outstanding);
}

TEST_F(UsbPhyTest, UnbindWaitsForPendingIoAndFreesEverything) {
  PlugLoaded();
  // Taken after the plug and before the bind, so it counts what the PDO holds and nothing of the
  // layer's; the unbind must come back to exactly this number.
  std::size_t before = kernel().pool().outstanding();
  ASSERT_EQ(Bind(Input()), ATM_UNI_SUCCESS);
  EXPECT_GT(kernel().pool().outstanding(), before);
  modem_->ForceShowtime(true);
  // No sleep follows, so the unbind meets transfers that are still pending.
  modem_->QueueReceiveCells(std::vector<std::uint8_t>(10 * modem::kCellSize, 1));
  Unbind();
  EXPECT_EQ(kernel().pool().outstanding(), before);
  EXPECT_EQ(g_Driver.Stopped, 1);
  EXPECT_EQ(kernel().io().irps_in_flight(), 0u);
}

}  // namespace
}  // namespace velarion::testing
