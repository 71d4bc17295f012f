#pragma once

// Brings the line state machine up against the simulated modem in virtual time, without the
// USB layer: a small WAN miniport of this test owns one adapter record, and a direct wire takes
// devspec's vendor requests straight to the modem's default pipe and its interrupt messages
// back through the interrupt hand-over at dispatch level, as the USB layer's completion would.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "driver/adapter/adapter.h"
#include "platform/core/lock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ndis_host.h"
#include "sim/usbmodem/line_dsp.h"
#include "sim/usbmodem/usb_modem.h"
#include "tests/platform/kernel/kernel_test.h"

namespace velarion::testing {

class DirectModemWire final : public kernel::UsbDevicePort {
 public:
  DirectModemWire(kernel::Kernel& kernel, sim::usbmodem::UsbModem& modem) : kernel_(kernel), modem_(modem) {}
  ~DirectModemWire() override;

  void Attach(ATMUSB_INSTANCE* adapter) VEL_EXCLUDES(lock_);
  void Detach() VEL_EXCLUDES(lock_);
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

class LineTest : public KernelTest {
 public:
  // The user CMV completions the control device would have made.
  struct Completion {
    bool success;
    CMV_MESSAGE reply;
  };
  void RecordCompletion(const Completion& completion) VEL_EXCLUDES(completions_lock_);
  std::vector<Completion> Completions() VEL_EXCLUDES(completions_lock_);

 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the test miniport and starts its adapter; `configure` may change the adapter's
  // parameters before SmStart.
  void Start(std::function<void(ATMUSB_INSTANCE*)> configure = {});
  void Halt();
  ATMUSB_INSTANCE* adapter() { return g_Driver.Adapter; }
  USHORT State() { return adapter()->Line.State; }
  // Runs the machine until the state is reached, at most `limit` of machine time; false if not.
  bool RunUntilState(USHORT state, core::Duration limit);
  bool RunUntil(const std::function<bool()>& done, core::Duration limit, core::Duration step = std::chrono::milliseconds(10));
  std::size_t Indications(NDIS_STATUS status);

  sim::usbmodem::LineDsp::Script script_;
  sim::usbmodem::LineDsp* dsp_ = nullptr;
  std::shared_ptr<sim::usbmodem::UsbModem> modem_;
  std::unique_ptr<DirectModemWire> wire_;
  std::unique_ptr<kernel::NdisHost> host_;

 private:
  core::Lock completions_lock_;
  std::vector<Completion> completions_ VEL_GUARDED_BY(completions_lock_);
};

}  // namespace velarion::testing
