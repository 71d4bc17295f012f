#pragma once

// A direct wire between the driver's DSP access and the simulated modem, standing in for the USB
// layer: devspec's vendor requests go straight to the modem's default pipe, and the modem's
// interrupt messages come back through the interrupt hand-over at dispatch level, as the USB
// layer's completion would deliver them. It also records what the driver asks of the USB layer,
// the image module's IDMA writes among it.

#include "tests/driver/line/line_harness.h"

namespace velarion::testing {

class DirectModemWire final : public LineTransport, public kernel::UsbDevicePort {
 public:
  DirectModemWire(kernel::Kernel& kernel, sim::usbmodem::UsbModem& modem) : kernel_(kernel), modem_(modem) {}
  ~DirectModemWire() override;

  void Attach(ATMUSB_INSTANCE* adapter) override VEL_EXCLUDES(lock_);
  void Detach() override VEL_EXCLUDES(lock_);
  USBD_STATUS Vendor(bool in, USHORT operation, USHORT argument, std::vector<std::uint8_t>& data);

  // What the driver asked of the USB layer and of the image module.
  struct Seen {
    std::vector<ULONG> iso_rates;
    std::size_t pipe_refreshes = 0;
    std::size_t idma_boots = 0;
    std::vector<std::pair<ULONG, ULONG>> swap_pages;
  };
  Seen seen() VEL_EXCLUDES(lock_);
  void Record(const std::function<void(Seen&)>& change) VEL_EXCLUDES(lock_);
  // One IDMA header as the image module sent it: a boot's final header counts a boot, a header
  // with request bits names the adapter's block that starts at its address.
  void RecordIdmaHeader(USHORT address, USHORT length, USHORT request_bits, USHORT last) VEL_EXCLUDES(lock_);

  // --- kernel::UsbDevicePort ---
  void CompleteTransfer(std::uint64_t id, kernel::UsbTransferResult result) override;
  void Reenumerate(core::Duration) override {}
  void Schedule(core::Duration delay, std::function<void()> work) override VEL_EXCLUDES(lock_);
  void InjectFault(UCHAR, kernel::UsbFault) override {}

 private:
  void SubmitInterruptRead() VEL_EXCLUDES(lock_);
  void Deliver(std::vector<std::uint8_t> data) VEL_EXCLUDES(lock_);

  kernel::Kernel& kernel_;
  sim::usbmodem::UsbModem& modem_;
  core::Lock lock_;
  ATMUSB_INSTANCE* adapter_ VEL_GUARDED_BY(lock_) = nullptr;
  std::uint64_t next_id_ VEL_GUARDED_BY(lock_) = 1;
  std::vector<std::unique_ptr<char>> timers_ VEL_GUARDED_BY(lock_);
  Seen seen_ VEL_GUARDED_BY(lock_);
};

extern DirectModemWire* g_wire;

class DirectLineTest : public LineTest {
 protected:
  std::unique_ptr<LineTransport> MakeTransport() override {
    auto wire = std::make_unique<DirectModemWire>(kernel(), *modem_);
    wire_ = g_wire = wire.get();
    return wire;
  }
  void TearDown() override {
    LineTest::TearDown();
    wire_ = g_wire = nullptr;
  }
  DirectModemWire* wire_ = nullptr;
};

}  // namespace velarion::testing
