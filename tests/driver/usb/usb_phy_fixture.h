/*
 * Builds the stack a USB test runs on and takes it down again. A test plugs a modem, binds with
 * the values from Input, lets time pass on clock() so that transfers complete, then reads the
 * result from the modem's own record, from upcalls_ and from g_Driver. That last one is global, so
 * it is reset at both ends of a test. Teardown runs against the order of building: the layer is
 * unbound, the PDO removed, and then the bus objects go, the last built first.
 */
#pragma once

// The USB layer bound directly (no ATM layer) to the simulated modem behind a PDO of the
// simulated bus, with upcalls that record what reaches them.

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/adapter/driver_globals.h"
#include "driver/usb/usb_hooks.h"
#include "driver/usb/usbphy.h"
#include "platform/kernel/executive.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/io/pnp.h"
#include "platform/kernel/usb/usb_pdo.h"
#include "sim/usbmodem/usb_modem.h"
#include "tests/platform/kernel/kernel_test.h"

namespace velarion::testing {

// Filled by the static upcalls below, which get it as their context. Received bytes are copied
// because the layer uses its buffers again for later transfers; a sent buffer belongs to the test,
// so its pointer is enough.
struct PhyUpcalls {
  std::vector<std::vector<std::uint8_t>> received;
  struct Sent {
    TxBuffer* buffer;
    PVOID context;
    bool failed;
  };
  std::vector<Sent> sent;
  std::vector<std::array<USHORT, 20>> messages;
};

class UsbPhyTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    g_Driver = {};
    // With no handler in the hooks, DSP messages go up through the bind's InterruptDataRoutine and
    // land in upcalls_.
    UsbPhySetHooks({&g_Driver, nullptr, nullptr});
    scheduler_ = std::make_unique<kernel::ExecutorUsbScheduler>(kernel().executor(), clock());
    bus_ = std::make_unique<kernel::UsbBus>(*scheduler_);
    pdos_ = std::make_unique<kernel::UsbPdoBus>(*bus_);
  }
  void TearDown() override {
    // The layer still has transfers out on the PDO, so it must let go before the PDO is removed.
    // Both calls do nothing when the test has already made them.
    Unbind();
    RemovePdo();
    pdos_.reset();
    bus_.reset();
    scheduler_.reset();
    modem_.reset();
    KernelTest::TearDown();
    g_Driver = {};
  }

  void Plug(sim::usbmodem::UsbModemOptions options) {
    modem_ = std::make_shared<sim::usbmodem::UsbModem>(options);
    device_ = bus_->Attach(modem_, kernel::UsbCompletionMode::Deferred);
    ASSERT_NE(device_, 0u);
    ASSERT_EQ(pdos_->CreatePdo(device_, &pdo_), STATUS_SUCCESS);
  }
  void PlugLoaded(sim::usbmodem::FirmwareImageKind kind = sim::usbmodem::FirmwareImageKind::B) {
    sim::usbmodem::UsbModemOptions options;
    options.loaded = sim::usbmodem::ShapeOf(kind).identity;
    Plug(options);
  }
  void RemovePdo() {
    if (pdo_ != nullptr) {
      EXPECT_EQ(kernel::RemoveDevice(pdo_, kernel::Removal::Surprise), STATUS_SUCCESS);
    }
    pdo_ = nullptr;
  }
  // After a download the controller leaves the bus; the modem it comes back as gets a PDO.
  void FollowReenumeration() {
    RemovePdo();
    // Waits up to 50 x 100 ms = 5 s. The old device may still be listed for a while, so a list
    // that is not empty is not enough: its first entry must also have a new id.
    for (int i = 0; i < 50 && (bus_->Devices().empty() || bus_->Devices()[0] == device_); ++i)
      clock().Sleep(std::chrono::milliseconds(100));
    ASSERT_EQ(bus_->Devices().size(), 1u);
    ASSERT_NE(bus_->Devices()[0], device_);
    device_ = bus_->Devices()[0];
    ASSERT_EQ(pdos_->CreatePdo(device_, &pdo_), STATUS_SUCCESS);
  }

  // Input channel 0 is bulk and 1 isochronous; 2 is automatic, which starts on bulk and can move
  // when a rate is set.
  BindInput Input(UCHAR in_channel = 0, USHORT max_data_rate = 0) {
    BindInput input{};
    input.UserContext = &upcalls_;
    input.ReceiveRoutine = Receive;
    input.SendCompleteRoutine = SendComplete;
    input.InterruptDataRoutine = InterruptData;
    input.PhyDeviceHandle = pdo_;
    // Tests that use up the send resources count on this 8.
    input.SendIrpCount = 8;
    input.BulkInIrpCount = 24;
    // 3392 bytes are 64 cells of 53 bytes.
    input.ReceiveBufferSize = 3392;
    input.OutChannel = 0;
    input.InChannel = in_channel;
    input.MaxDataRate = max_data_rate;
    input.IsoNumPackets = 12;
    return input;
  }
  ULONG Bind(BindInput input) {
    ULONG result = UsbPhyBind(&input, &output_);
    if (result == ATM_UNI_SUCCESS) {
      phy_ = static_cast<UsbPhy*>(output_.PhyContext);
      // The DevSpec calls take the adapter rather than phy_, so the handle has to be there too.
      // After a failed bind both stay null and Unbind does nothing.
      adapter_.UsbPhyHandle = phy_;
    }
    return result;
  }
  void Unbind() {
    if (phy_ == nullptr) return;
    UsbPhyUnbind(phy_);
    phy_ = nullptr;
    adapter_.UsbPhyHandle = nullptr;
  }

  static void Receive(PVOID context, PhyReceiveBuffer* buffer) {
    static_cast<PhyUpcalls*>(context)->received.emplace_back(buffer->Data, buffer->Data + buffer->Length);
  }
  static void SendComplete(PVOID context, TxBuffer* buffer, PVOID send_context, BOOLEAN failed) {
    static_cast<PhyUpcalls*>(context)->sent.push_back({buffer, send_context, failed != 0});
  }
  // The receiver's side of the hand-over: copy the message and free both records, zeroed.
  static void InterruptData(PVOID context, InterruptMessageRecord* record) {
    std::array<USHORT, 20> words{};
    std::memcpy(words.data(), record->Message, sizeof(words));
    static_cast<PhyUpcalls*>(context)->messages.push_back(words);
    std::memset(record->Message, 0, sizeof(words));
    // The message goes first, because its pointer is lost once the record is zeroed.
    ExFreePoolWithTag(record->Message, kernel::PoolTag("CVLu"));
    std::memset(record, 0, sizeof(*record));
    ExFreePoolWithTag(record, kernel::PoolTag("CVLu"));
  }

  std::unique_ptr<kernel::ExecutorUsbScheduler> scheduler_;
  std::unique_ptr<kernel::UsbBus> bus_;
  std::unique_ptr<kernel::UsbPdoBus> pdos_;
  std::shared_ptr<sim::usbmodem::UsbModem> modem_;
  kernel::UsbDeviceId device_ = 0;
  PDEVICE_OBJECT pdo_ = nullptr;
  PhyUpcalls upcalls_;
  BindOutput output_{};
  UsbPhy* phy_ = nullptr;
  ATMUSB_INSTANCE adapter_{};
};

}  // namespace velarion::testing
