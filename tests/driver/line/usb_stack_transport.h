/*
 * Builds the simulated bus and its device object once, then binds the USB layer to an adapter in
 * Attach and releases it in Detach, so one transport can serve several adapter lifetimes in turn.
 * The adapter travels as the callback context; the receive and send-complete callbacks do nothing,
 * as line tests carry no user data.
 */
#pragma once

// The real USB layer as a line transport: the simulated modem behind a PDO of the simulated
// bus, bound through UsbPhyBind, with its interrupt messages handed to the line poll.

#include <gtest/gtest.h>

#include <memory>

#include "driver/line/line_poll.h"
#include "driver/usb/usb_hooks.h"
#include "driver/usb/usbphy.h"
#include "platform/kernel/io/pnp.h"
#include "platform/kernel/usb/usb_bus.h"
#include "platform/kernel/usb/usb_pdo.h"
#include "tests/driver/line/line_harness.h"

namespace velarion::testing {

class UsbStackTransport final : public LineTransport {
 public:
  UsbStackTransport(kernel::Kernel& kernel, core::Clock& clock, std::shared_ptr<sim::usbmodem::UsbModem> modem)
      : scheduler_(kernel.executor(), clock), bus_(scheduler_), pdos_(bus_) {
    device_ = bus_.Attach(std::move(modem), kernel::UsbCompletionMode::Deferred);
    // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(pdos_.CreatePdo(device_, &pdo_), STATUS_SUCCESS);
  }
  ~UsbStackTransport() override {
    Detach();
    if (pdo_ != nullptr) kernel::RemoveDevice(pdo_, kernel::Removal::Surprise);
  }

  void Attach(ATMUSB_INSTANCE* adapter) override {
    BindInput input{};
    input.UserContext = adapter;
    input.ReceiveRoutine = [](PVOID, PhyReceiveBuffer*) {};
    input.SendCompleteRoutine = [](PVOID, TxBuffer*, PVOID, BOOLEAN) {};
    input.InterruptDataRoutine = [](PVOID context, InterruptMessageRecord* record) {
      AtmUsbInterruptDataCallback(static_cast<ATMUSB_ADAPTER*>(context), record);
    };
    input.PhyDeviceHandle = pdo_;
    input.SendIrpCount = 8;
    input.BulkInIrpCount = 24;
    input.ReceiveBufferSize = 3392;
    // Taken from the record, so a test's configure function can still choose it.
    input.InChannel = adapter->InChannel;
    input.MaxDataRate = 8000;
    input.IsoNumPackets = 12;
    BindOutput output{};
    UsbPhySetHooks({&g_Driver, nullptr, nullptr});
    // On failure phy_ stays null and Detach has nothing to unbind.
    ASSERT_EQ(UsbPhyBind(&input, &output), ATM_UNI_SUCCESS);
    phy_ = static_cast<UsbPhy*>(output.PhyContext);
    adapter->UsbPhyHandle = phy_;
  }
  void Detach() override {
    // Detach runs at halt and again from the destructor; the null check makes the second call
    // harmless.
    if (phy_ == nullptr) return;
    UsbPhyUnbind(phy_);
    phy_ = nullptr;
  }

 private:
  // Each of these three is built from the one before, so their declaration order must stay.
  kernel::ExecutorUsbScheduler scheduler_;
  kernel::UsbBus bus_;
  kernel::UsbPdoBus pdos_;
  kernel::UsbDeviceId device_ = 0;
  PDEVICE_OBJECT pdo_ = nullptr;
  UsbPhy* phy_ = nullptr;
};

}  // namespace velarion::testing
