/*
 * Drives UsbBus with a scripted loopback device and checks how requests are completed, failed,
 * cancelled and charged for bandwidth. The fixture attaches one LoopbackDevice and talks to it
 * through a UsbClient bound to its id. A request passes from the test through the bus to the
 * device model, which either returns a result at once or returns nothing and completes the
 * transfer later, by its id, through the port. Time is virtual: sleeping or waiting on the clock
 * is what lets scheduled work run. Tests that use bulk or isochronous pipes must select a
 * configuration first, as that is where the pipe handles come from.
 */
#include "platform/kernel/usb/usb_bus.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "tests/support/machine_test.h"
#include "tests/support/usb_client.h"

namespace velarion::kernel {
namespace {

using namespace std::chrono_literals;

// A loopback device: what is written on bulk out 0x01 comes back on bulk in 0x81, an IN
// transfer waiting until there is something to return. Interface 1 alternate 1 has an
// isochronous-in endpoint of 1000 bytes a frame (8000 kbit/s); the product ID is settable so
// that a re-enumeration can change it.
class LoopbackDevice final : public UsbDeviceModel {
 public:
  explicit LoopbackDevice(USHORT product) : product_(product) {}

  void Attached(UsbDevicePort& port) override {
    std::lock_guard<std::mutex> guard(lock_);
    port_ = &port;
  }
  // Forgets the waiting transfers without completing them. With the port gone, an AnswerLater that
  // is already scheduled finds null and does nothing.
  void Detached() override {
    std::lock_guard<std::mutex> guard(lock_);
    port_ = nullptr;
    waiting_.clear();
  }
  std::vector<std::uint8_t> DeviceDescriptor() override {
    std::lock_guard<std::mutex> guard(lock_);
    // The product ID goes in low byte first, so 0x0777 becomes 0x77, 0x07. It is read under the
    // lock because a control transfer can change it.
    return {18, 1, 0x10, 0x01, 0xFF, 0, 0, 64, 0x34, 0x12, static_cast<std::uint8_t>(product_),
            static_cast<std::uint8_t>(product_ >> 8), 0, 1, 0, 0, 0, 1};
  }
  std::vector<std::uint8_t> ConfigurationDescriptor() override {
    std::vector<std::uint8_t> bytes = {
        9, 2, 0, 0, 2, 1, 0, 0x80, 50,
        9, 4, 0, 0, 2, 0xFF, 0, 0, 0,
        7, 5, 0x01, 2, 64, 0, 0,
        7, 5, 0x81, 2, 64, 0, 0,
        9, 4, 1, 0, 0, 0xFF, 0, 0, 0,
        9, 4, 1, 1, 1, 0xFF, 0, 0, 0,
        7, 5, 0x82, 1, 0xE8, 0x03, 1,
    };
    // The total length is filled in once the table is complete, 57 bytes here, so adding a
    // descriptor needs no recount. Only the low byte is written, which is enough up to 255 bytes.
    bytes[2] = static_cast<std::uint8_t>(bytes.size());
    return bytes;
  }
  std::optional<std::vector<std::uint8_t>> StringDescriptor(UCHAR index, USHORT) override {
    if (index != 1) return std::nullopt;
    return std::vector<std::uint8_t>{6, 3, 'o', 0, 'k', 0};
  }
  UsbTransferResult ControlTransfer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                                    std::span<const std::uint8_t>) override {
    UsbTransferResult result;
    // Request 9 is this model's own command: wValue becomes the product ID, set before the port is
    // asked to re-enumerate so that the returning device already shows it.
    if (setup.bRequest == 9) {
      // Asks the device to come back with another product ID.
      std::lock_guard<std::mutex> guard(lock_);
      product_ = setup.wValue;
      port_->Reenumerate(200ms);
    } else {
      // Any other request answers with wLength copies of the low byte of wIndex: length 5 and
      // index 0x5A give five bytes of 0x5A.
      result.data.assign(setup.wLength, static_cast<std::uint8_t>(setup.wIndex));
    }
    return result;
  }
  USBD_STATUS SetConfiguration(UCHAR value) override {
    configuration_ = value;
    return USBD_STATUS_SUCCESS;
  }
  USBD_STATUS SetInterface(UCHAR interface, UCHAR alternate) override {
    if (interface == 1) alternate_ = alternate;
    return USBD_STATUS_SUCCESS;
  }
  // A returned result completes the transfer at once; nullopt leaves it pending until
  // CompleteTransfer is called with its id or the bus ends it.
  std::optional<UsbTransferResult> Transfer(const UsbTransferRequest& request) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (request.type == UsbdPipeTypeIsochronous) {
      UsbTransferResult result;
      for (std::size_t i = 0; i < request.iso_packet_lengths.size(); ++i) {
        UsbIsoPacketResult packet;
        // Packet i holds ten bytes of value i, but packet 1 is empty and packet 2 is marked with a
        // CRC error, so one transfer shows a full, an empty and a failed packet.
        packet.data.assign(i == 1 ? 0 : 10, static_cast<std::uint8_t>(i));
        if (i == 2) packet.status = USBD_STATUS_CRC;
        result.packets.push_back(packet);
      }
      return result;
    }
    if (!USB_ENDPOINT_DIRECTION_IN(request.endpoint)) {
      data_.insert(data_.end(), request.out.begin(), request.out.end());
      if (!waiting_.empty()) {
        // The oldest waiter is served first, and its id leaves the queue before the work is
        // scheduled, so a second OUT transfer cannot answer it again.
        std::uint64_t id = waiting_.front();
        waiting_.pop_front();
        // The waiting IN transfer is answered later, from the bus's scheduler.
        port_->Schedule(1ms, [this, id] { AnswerLater(id); });
      }
      return UsbTransferResult{};
    }
    if (data_.empty()) {
      waiting_.push_back(request.id);
      return std::nullopt;
    }
    UsbTransferResult result;
    // The swap hands over everything held so far and leaves the loop empty.
    result.data.swap(data_);
    return result;
  }
  // Dropping the waiting ids keeps a later OUT transfer from answering a cancelled one. The count
  // rises for any endpoint, whether or not something was waiting on it.
  void AbortEndpoint(UCHAR endpoint) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (endpoint == 0x81) waiting_.clear();
    ++aborts_;
  }
  void ResetEndpoint(UCHAR) override {}

  int aborts() {
    std::lock_guard<std::mutex> guard(lock_);
    return aborts_;
  }

 private:
  // Data and port are taken under the lock, but the completion runs after it is released: a
  // completion callback may submit again and so re-enter Transfer, and the mutex is not recursive.
  void AnswerLater(std::uint64_t id) {
    UsbTransferResult result;
    UsbDevicePort* port;
    {
      std::lock_guard<std::mutex> guard(lock_);
      result.data.swap(data_);
      port = port_;
    }
    if (port != nullptr) port->CompleteTransfer(id, std::move(result));
  }

  // Guards the port, the product ID, the looped data, the waiting ids and the abort count, which
  // both the submitting thread and the bus's scheduler reach.
  std::mutex lock_;
  UsbDevicePort* port_ = nullptr;
  USHORT product_;
  UCHAR configuration_ = 0;
  UCHAR alternate_ = 0;
  std::vector<std::uint8_t> data_;
  std::deque<std::uint64_t> waiting_;
  int aborts_ = 0;
};

class UsbBusTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    bus_ = std::make_unique<UsbBus>(clock());
    device_ = std::make_shared<LoopbackDevice>(0x0001);
    id_ = bus_->Attach(device_);
    ASSERT_NE(id_, 0u);
    client_ = std::make_unique<testing::UsbClient>(*bus_, id_, clock());
  }
  // The client refers to the bus and the bus to the clock, so they go in that order, before the
  // base class takes its part down.
  void TearDown() override {
    client_.reset();
    bus_.reset();
    MachineTest::TearDown();
  }

  std::unique_ptr<UsbBus> bus_;
  std::shared_ptr<LoopbackDevice> device_;
  UsbDeviceId id_ = 0;
  std::unique_ptr<testing::UsbClient> client_;
};

TEST_F(UsbBusTest, TransfersCompleteInlineOrLaterOnTheScheduler) {
  ASSERT_EQ(client_->SelectConfiguration({{0, 0}, {1, 0}}), USBD_STATUS_SUCCESS);
  ASSERT_NE(client_->Pipe(0x01), nullptr);
  // Endpoint 0x82 exists only in alternate 1 of interface 1, and alternate 0 was selected.
  EXPECT_EQ(client_->Pipe(0x82), nullptr);

  // Inline: data waiting, the IN transfer completes inside Submit.
  std::vector<std::uint8_t> out = {1, 2, 3};
  ASSERT_EQ(client_->Bulk(0x01, out), USBD_STATUS_SUCCESS);
  std::vector<std::uint8_t> in(64);
  URB urb{};
  bool called = false;
  UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                         client_->Pipe(0x81), in.data(), nullptr, 64,
                                         USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                                         nullptr);
  EXPECT_EQ(bus_->Submit(id_, &urb, [&](URB&) { called = true; }), USBD_STATUS_SUCCESS);
  EXPECT_TRUE(called);
  // Completion rewrites the length from the 64 bytes offered to the 3 that moved.
  EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 3u);
  EXPECT_EQ(in[2], 3);

  // Later: the IN transfer waits until the OUT data arrives, then completes from the
  // device's scheduled work, at a later virtual time.
  called = false;
  // The first completion left 3 here, so the room on offer has to be set again before the URB is
  // reused.
  urb.UrbBulkOrInterruptTransfer.TransferBufferLength = 64;
  // Shared with the callback, which keeps the event alive even if a failed assertion ends the test
  // before the completion arrives.
  auto done = std::make_shared<core::Event>(clock(), core::Event::Reset::Manual, false);
  EXPECT_EQ(bus_->Submit(id_, &urb, [&, done](URB&) { called = true; done->Set(); }),
            USBD_STATUS_PENDING);
  EXPECT_FALSE(called);
  out = {9, 9};
  core::Instant before = clock().Now();
  ASSERT_EQ(client_->Bulk(0x01, out), USBD_STATUS_SUCCESS);
  ASSERT_EQ(done->Wait(1s).status, core::WaitStatus::Signaled);
  // Exact, not approximate: virtual time moves straight to the device's work item, scheduled 1 ms
  // after the OUT transfer.
  EXPECT_EQ(clock().Now() - before, core::Duration(1ms));
  EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 2u);

  // Deferred: even an answer known at once comes from the scheduler.
  bus_->SetCompletionMode(id_, UsbCompletionMode::Deferred);
  std::vector<std::uint8_t> data(5);
  URB vendor{};
  UsbBuildVendorRequest(&vendor, URB_FUNCTION_VENDOR_DEVICE,
                        sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        USBD_TRANSFER_DIRECTION_IN, 0, 1, 0, 0x5A, data.data(), nullptr, 5,
                        nullptr);
  auto vendor_done = std::make_shared<core::Event>(clock(), core::Event::Reset::Manual, false);
  std::thread::id completed_on;
  EXPECT_EQ(bus_->Submit(id_, &vendor,
                         [&, vendor_done](URB&) {
                           completed_on = std::this_thread::get_id();
                           vendor_done->Set();
                         }),
            USBD_STATUS_PENDING);
  ASSERT_EQ(vendor_done->Wait(1s).status, core::WaitStatus::Signaled);
  // The device answers this request immediately, so the different thread shows that the bus itself
  // put the completion off.
  EXPECT_NE(completed_on, std::this_thread::get_id());
  ASSERT_EQ(client_->Vendor(true, 1, 0, 0x5A, data), USBD_STATUS_SUCCESS);
  EXPECT_EQ(data, std::vector<std::uint8_t>(5, 0x5A));
}

TEST_F(UsbBusTest, InjectedFaultsComeBackWithTheirStatus) {
  ASSERT_EQ(client_->SelectConfiguration({{0, 0}, {1, 0}}), USBD_STATUS_SUCCESS);
  std::vector<std::uint8_t> out = {1};
  struct Case {
    const char* what;
    UsbFault fault;
    // The last two numbers of a fault are how many transfers pass first and how many are then hit:
    // 0, 1 hits the next one, while 1, 1 lets one through and hits the second.
    USBD_STATUS first, second;  // the faulted transfer and the one after it
  } cases[] = {
      {"error status once", {UsbFault::Kind::ErrorStatus, USBD_STATUS_CRC, 0, 1},
       USBD_STATUS_CRC, USBD_STATUS_SUCCESS},
      {"stall halts the pipe", {UsbFault::Kind::Stall, USBD_STATUS_STALL_PID, 0, 1},
       USBD_STATUS_STALL_PID, USBD_STATUS_ENDPOINT_HALTED},
      {"refused submission", {UsbFault::Kind::RefuseSubmit, USBD_STATUS_ERROR_BUSY, 0, 1},
       USBD_STATUS_ERROR_BUSY, USBD_STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    bus_->InjectFault(id_, 0x01, c.fault);
    EXPECT_EQ(client_->Bulk(0x01, out), c.first) << c.what;
    EXPECT_EQ(client_->Bulk(0x01, out), c.second) << c.what;
    // Only the stalled pipe needs this, but resetting in each round gives the next case a running
    // pipe.
    ASSERT_EQ(client_->PipeRequest(URB_FUNCTION_RESET_PIPE, 0x01), USBD_STATUS_SUCCESS);
    EXPECT_EQ(client_->Bulk(0x01, out), USBD_STATUS_SUCCESS) << c.what;
  }

  // A refused submission is completed before Submit returns, even in deferred mode.
  bus_->SetCompletionMode(id_, UsbCompletionMode::Deferred);
  bus_->InjectFault(id_, 0x01, {UsbFault::Kind::RefuseSubmit, USBD_STATUS_INVALID_PARAMETER, 1, 1});
  EXPECT_EQ(client_->Bulk(0x01, out), USBD_STATUS_SUCCESS);  // skipped: the first passes
  URB urb{};
  bool called = false;
  UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                         client_->Pipe(0x01), out.data(), nullptr, 1, 0, nullptr);
  // The return value and the callback both have to report the refusal, so a caller must not treat
  // an error from Submit as a request that was never completed.
  EXPECT_EQ(bus_->Submit(id_, &urb, [&](URB&) { called = true; }), USBD_STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(called);

  // A transfer that never completes stays pending until its pipe is aborted. A fault counts as
  // applied when it hits a transfer, not when it goes in.
  bus_->InjectFault(id_, 0x01, {UsbFault::Kind::NeverComplete});
  EXPECT_EQ(bus_->FaultsApplied(UsbFault::Kind::NeverComplete), 0u);
  // The client gives up after ten seconds of virtual time and reports the transfer as still
  // pending.
  EXPECT_EQ(client_->Bulk(0x01, out, 0, 10s), USBD_STATUS_PENDING);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(bus_->FaultsApplied(UsbFault::Kind::NeverComplete), 1u);
  // One from the table and one from the deferred case; the transfer that the second fault let
  // through is not counted.
  EXPECT_EQ(bus_->FaultsApplied(UsbFault::Kind::RefuseSubmit), 2u);
  EXPECT_EQ(bus_->FaultsApplied(UsbFault::Kind::ErrorStatus), 1u);

  // Faults on the default pipe reach descriptor and vendor requests.
  bus_->InjectFault(id_, 0, {UsbFault::Kind::Stall});
  USBD_STATUS status;
  EXPECT_TRUE(client_->Descriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18, &status).empty());
  EXPECT_EQ(status, USBD_STATUS_STALL_PID);
  // Unlike a stalled bulk pipe, the default pipe serves the next request without a reset.
  EXPECT_EQ(client_->Descriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18).size(), 18u);
  // The table's stall and this one. The transfer that merely met the halted pipe does not count as
  // a fault applied.
  EXPECT_EQ(bus_->FaultsApplied(UsbFault::Kind::Stall), 2u);

  // Device gone: the waiting transfer and every later one fail with USBD_STATUS_DEVICE_GONE.
  bus_->SetCompletionMode(id_, UsbCompletionMode::Inline);
  std::vector<std::uint8_t> in(64);
  ASSERT_EQ(client_->Bulk(0x81, in, 64), USBD_STATUS_SUCCESS);  // takes what the loop holds
  in.assign(64, 0);
  URB waiting{};
  USBD_STATUS waiting_status = USBD_STATUS_SUCCESS;
  UsbBuildInterruptOrBulkTransferRequest(&waiting, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                         client_->Pipe(0x81), in.data(), nullptr, 64,
                                         USBD_TRANSFER_DIRECTION_IN, nullptr);
  // The URB, the buffer and the status variable are used when the completion runs, so they have to
  // outlive the pending transfer.
  ASSERT_EQ(bus_->Submit(id_, &waiting, [&](URB& u) { waiting_status = u.UrbHeader.Status; }),
            USBD_STATUS_PENDING);
  bus_->InjectFault(id_, 0x01, {UsbFault::Kind::DeviceGone});
  // The fault sits on the bulk out pipe but takes the whole device away, so the transfer waiting
  // on 0x81 has been completed as well by the time this call returns.
  EXPECT_EQ(client_->Bulk(0x01, out), USBD_STATUS_DEVICE_GONE);
  EXPECT_EQ(waiting_status, USBD_STATUS_DEVICE_GONE);
  EXPECT_EQ(client_->Vendor(false, 1, 0, 0, out), USBD_STATUS_DEVICE_GONE);
}

// A fault given with the device is on its pipe before the arrival is announced: the first
// request a driver sends from the arrival itself meets it, as one put in afterwards may not.
TEST_F(UsbBusTest, AFaultGivenAtTheAttachMeetsTheFirstRequestOfTheArrival) {
  std::vector<USBD_STATUS> seen;
  // Installed after SetUp has attached the fixture's device, so the handler sees only the device
  // attached below.
  bus_->SetArrivalHandler([&](UsbDeviceId device, bool arrived) {
    if (!arrived) return;
    testing::UsbClient client(*bus_, device, clock());
    // The first request meets the fault; the second shows that it was used up.
    for (int i = 0; i < 2; ++i) {
      USBD_STATUS status = USBD_STATUS_SUCCESS;
      client.Descriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18, &status);
      seen.push_back(status);
    }
  });
  // The faults are given as pairs of endpoint and fault; endpoint 0x00 is the default pipe, which
  // the descriptor requests use.
  const UsbDeviceId id = bus_->Attach(std::make_shared<LoopbackDevice>(0x0002), UsbCompletionMode::Inline,
                                      {{0x00, {UsbFault::Kind::RefuseSubmit, USBD_STATUS_DEV_NOT_RESPONDING, 0, 1}}});
  ASSERT_NE(id, 0u);
  EXPECT_EQ(seen, (std::vector<USBD_STATUS>{USBD_STATUS_DEV_NOT_RESPONDING, USBD_STATUS_SUCCESS}));
  EXPECT_EQ(bus_->FaultsApplied(UsbFault::Kind::RefuseSubmit, 0x00), 1u);
}

TEST_F(UsbBusTest, AbortCancelsPendingTransfersOfThatPipeOnly) {
  ASSERT_EQ(client_->SelectConfiguration({{0, 0}, {1, 0}}), USBD_STATUS_SUCCESS);
  std::vector<std::uint8_t> in(64);
  URB urbs[2]{};
  int completions = 0;
  for (URB& urb : urbs) {
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                           client_->Pipe(0x81), in.data(), nullptr, 64,
                                           USBD_TRANSFER_DIRECTION_IN, nullptr);
    ASSERT_EQ(bus_->Submit(id_, &urb, [&](URB&) { ++completions; }), USBD_STATUS_PENDING);
  }
  // Nothing is pending on 0x01, yet the abort still reaches the device. That is why the device
  // counts two aborts at the end.
  EXPECT_EQ(client_->PipeRequest(URB_FUNCTION_ABORT_PIPE, 0x01), USBD_STATUS_SUCCESS);
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(client_->PipeRequest(URB_FUNCTION_ABORT_PIPE, 0x81), USBD_STATUS_SUCCESS);
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(urbs[1].UrbHeader.Status, USBD_STATUS_CANCELED);
  EXPECT_EQ(device_->aborts(), 2);
  // The device forgot them: new data is not delivered into the cancelled URBs.
  std::vector<std::uint8_t> out = {7};
  ASSERT_EQ(client_->Bulk(0x01, out), USBD_STATUS_SUCCESS);
  // Well past the 1 ms the device takes to answer a waiting transfer, so a stray completion would
  // have shown by now.
  clock().Sleep(10ms);
  EXPECT_EQ(completions, 2);
}

TEST_F(UsbBusTest, BandwidthIsAccountedAndRefusedWhenShort) {
  ASSERT_EQ(client_->SelectConfiguration({{0, 0}, {1, 0}}), USBD_STATUS_SUCCESS);
  USB_BUS_NOTIFICATION information{};
  ASSERT_EQ(bus_->GetBusInfo(id_, information), USBD_STATUS_SUCCESS);
  EXPECT_EQ(information.TotalBandwidth, 12000u);
  EXPECT_EQ(information.ConsumedBandwidth, 0u);

  ASSERT_EQ(client_->SelectInterface(1, 1), USBD_STATUS_SUCCESS);
  ASSERT_EQ(bus_->GetBusInfo(id_, information), USBD_STATUS_SUCCESS);
  // 1000 bytes in each 1 ms frame is 8000 bits per millisecond, or 8000 kbit/s of the 12000
  // available.
  EXPECT_EQ(information.ConsumedBandwidth, 8000u);
  ASSERT_NE(client_->PipeInformation(0x82), nullptr);
  EXPECT_EQ(client_->PipeInformation(0x82)->PipeType, UsbdPipeTypeIsochronous);
  EXPECT_EQ(client_->PipeInformation(0x82)->MaximumPacketSize, 1000);

  // Going back to the alternate without endpoints releases the 8000, so the next part starts from
  // an idle bus.
  ASSERT_EQ(client_->SelectInterface(1, 0), USBD_STATUS_SUCCESS);
  bus_->SetOtherBandwidth(5000);
  // With 5000 taken by others, 7000 is left, which is less than the 8000 this alternate needs.
  EXPECT_EQ(client_->SelectInterface(1, 1), USBD_STATUS_NO_BANDWIDTH);
  ASSERT_EQ(bus_->GetBusInfo(id_, information), USBD_STATUS_SUCCESS);
  // Only the other load is counted: the refused selection must leave nothing reserved.
  EXPECT_EQ(information.ConsumedBandwidth, 5000u);
  EXPECT_EQ(client_->SelectInterface(1, 7), USBD_STATUS_INVALID_PARAMETER);
}

TEST_F(UsbBusTest, IsochronousPacketsAreLaidOutWithTheirStatuses) {
  ASSERT_EQ(client_->SelectConfiguration({{0, 0}, {1, 1}}), USBD_STATUS_SUCCESS);
  constexpr ULONG kPackets = 4;
  // The packet array at the end of the URB varies in length, so the URB is built in byte storage
  // sized for four packets, not declared as a plain URB.
  std::vector<std::uint8_t> storage(GET_ISO_URB_SIZE(kPackets));
  auto* urb = reinterpret_cast<URB*>(storage.data());
  // The 0xEE fill makes bytes that the transfer did not write recognisable.
  std::vector<std::uint8_t> buffer(kPackets * 1000, 0xEE);
  _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
  iso.Hdr.Length = static_cast<USHORT>(storage.size());
  iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  iso.PipeHandle = client_->Pipe(0x82);
  iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
  iso.TransferBuffer = buffer.data();
  iso.TransferBufferLength = static_cast<ULONG>(buffer.size());
  iso.NumberOfPackets = kPackets;
  for (ULONG i = 0; i < kPackets; ++i) UsbIsoPacket(iso, i)->Offset = i * 1000;
  ASSERT_EQ(client_->Call(*urb), USBD_STATUS_SUCCESS);
  EXPECT_EQ(iso.ErrorCount, 1u);
  EXPECT_EQ(UsbIsoPacket(iso, 0)->Length, 10u);
  EXPECT_EQ(UsbIsoPacket(iso, 1)->Length, 0u);
  EXPECT_EQ(UsbIsoPacket(iso, 2)->Status, USBD_STATUS_CRC);
  EXPECT_EQ(UsbIsoPacket(iso, 3)->Length, 10u);
  // Data stays at its packet's own offset and is not packed together: packet 3 fills bytes 3000 to
  // 3009, and byte 3010 still holds the fill.
  EXPECT_EQ(buffer[3000], 3);
  EXPECT_EQ(buffer[3010], 0xEE);
  // Ten bytes each from packets 0 and 3; the empty and the failed packet add nothing.
  EXPECT_EQ(iso.TransferBufferLength, 20u);

  // Packets whose offsets run backwards are refused before the device sees them.
  UsbIsoPacket(iso, 2)->Offset = 500;
  UsbIsoPacket(iso, 1)->Offset = 1500;
  // The completed transfer left 20 here, so the full buffer size is restored before the URB is
  // submitted again.
  iso.TransferBufferLength = static_cast<ULONG>(buffer.size());
  EXPECT_EQ(client_->Call(*urb), USBD_STATUS_INVALID_PARAMETER);

  // An isochronous endpoint has no handshake: a stall fault fails one transfer and leaves the
  // pipe running, where a bulk pipe would stay halted until it was reset.
  for (ULONG i = 0; i < kPackets; ++i) UsbIsoPacket(iso, i)->Offset = i * 1000;
  bus_->InjectFault(id_, 0x82, {UsbFault::Kind::Stall});
  iso.TransferBufferLength = static_cast<ULONG>(buffer.size());
  EXPECT_EQ(client_->Call(*urb), USBD_STATUS_ISOCH_REQUEST_FAILED);
  iso.TransferBufferLength = static_cast<ULONG>(buffer.size());
  EXPECT_EQ(client_->Call(*urb), USBD_STATUS_SUCCESS);
}

TEST_F(UsbBusTest, ReenumerationGivesANewDeviceWithItsNewIdentity) {
  std::vector<std::pair<UsbDeviceId, bool>> events;
  // The first attach happened in SetUp, before this handler was installed, so the list starts with
  // the departure.
  bus_->SetArrivalHandler([&](UsbDeviceId device, bool arrived) { events.emplace_back(device, arrived); });
  ASSERT_EQ(client_->SelectConfiguration({{0, 0}, {1, 0}}), USBD_STATUS_SUCCESS);
  std::vector<std::uint8_t> none;
  ASSERT_EQ(client_->Vendor(false, 9, 0x0777, 0, none), USBD_STATUS_SUCCESS);
  // Long enough for the departure to run and far short of the 200 ms the device stays away, so the
  // bus is seen without it.
  clock().Sleep(1ms);
  EXPECT_FALSE(bus_->Device(id_));
  std::vector<std::uint8_t> out = {1};
  EXPECT_EQ(client_->Vendor(false, 1, 0, 0, out), USBD_STATUS_DEVICE_GONE);
  clock().Sleep(200ms);
  ASSERT_EQ(bus_->Devices().size(), 1u);
  UsbDeviceId again = bus_->Devices()[0];
  // The same model object comes back under a new id, so anything that keeps the old id must be
  // told of the new one.
  EXPECT_NE(again, id_);
  EXPECT_EQ(bus_->Device(again)->descriptor.idProduct.value(), 0x0777);
  EXPECT_FALSE(bus_->Device(again)->configured);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_pair(id_, false));
  EXPECT_EQ(events[1], std::make_pair(again, true));

  // The old pipe handles mean nothing to the new device.
  client_->set_device(again);
  // The client still holds the handles from the first configuration, and the new device has not
  // been configured.
  EXPECT_EQ(client_->Bulk(0x01, out), USBD_STATUS_INVALID_PIPE_HANDLE);
  bus_->Detach(again);
  EXPECT_TRUE(bus_->Devices().empty());
}

// A device pulled out while it re-enumerates is gone: before its departure has run, or while
// it is off the bus waiting to come back, by its own id or with every other device.
TEST_F(UsbBusTest, ADevicePulledOutWhileItReenumeratesDoesNotComeBack) {
  struct Case {
    const char* name;
    // How long to wait between the re-enumeration request and the removal: 0 ms lands before the
    // departure has run, 1 ms lands while the device is away.
    core::Duration pulled_after;
    bool by_id;
  };
  const Case cases[] = {{"as it asks, all pulled", 0ms, false},
                        {"off the bus, all pulled", 1ms, false},
                        {"off the bus, pulled by its id", 1ms, true}};
  // Removes the fixture's device, so an empty device list later speaks only for the device each
  // case attaches.
  bus_->Detach(id_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsbDeviceId id = bus_->Attach(device_);
    ASSERT_NE(id, 0u);
    client_->set_device(id);
    std::vector<std::uint8_t> none;
    ASSERT_EQ(client_->Vendor(false, 9, 0x0777, 0, none), USBD_STATUS_SUCCESS);
    clock().Sleep(c.pulled_after);
    if (c.by_id)
      bus_->Detach(id);
    else
      bus_->DetachAll();
    // Five times the 200 ms absence, so a device that was going to return would be back by now.
    clock().Sleep(1s);
    EXPECT_TRUE(bus_->Devices().empty());
  }
  // A device left alone still comes back.
  UsbDeviceId id = bus_->Attach(device_);
  client_->set_device(id);
  std::vector<std::uint8_t> none;
  // The cases above left 0x0777 in the model, so a different product ID is needed to show that
  // this request took effect.
  ASSERT_EQ(client_->Vendor(false, 9, 0x0778, 0, none), USBD_STATUS_SUCCESS);
  clock().Sleep(1s);
  ASSERT_EQ(bus_->Devices().size(), 1u);
  EXPECT_EQ(bus_->Device(bus_->Devices()[0])->descriptor.idProduct.value(), 0x0778);
}

}  // namespace
}  // namespace velarion::kernel
