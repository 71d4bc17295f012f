#pragma once

// Brings the line state machine up against the simulated modem in virtual time: a small WAN
// miniport of this test owns one adapter record and starts the machine on it, over a transport
// that the fixture's subclass chooses.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "driver/adapter/adapter.h"
#include "platform/core/lock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "sim/usbmodem/line_dsp.h"
#include "sim/usbmodem/usb_modem.h"
#include "tests/platform/kernel/kernel_test.h"

namespace velarion::testing {

// How the adapter reaches the modem: attached when the adapter initialises (before SmStart),
// detached at Halt.
class LineTransport {
 public:
  virtual ~LineTransport() = default;
  virtual void Attach(ATMUSB_INSTANCE* adapter) = 0;
  virtual void Detach() = 0;
};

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
  ATMUSB_INSTANCE* adapter() { return WanAdapter(); }
  USHORT State() { return adapter()->Line.State; }
  // Runs the machine until the state is reached, at most `limit` of machine time; false if not.
  bool RunUntilState(USHORT state, core::Duration limit);
  bool RunUntil(const std::function<bool()>& done, core::Duration limit, core::Duration step = std::chrono::milliseconds(10));
  std::size_t Indications(NDIS_STATUS status);

  sim::usbmodem::LineDsp::Script script_;
  sim::usbmodem::LineDsp* dsp_ = nullptr;
  std::shared_ptr<sim::usbmodem::UsbModem> modem_;
  // Called by SetUp once the modem exists.
  virtual std::unique_ptr<LineTransport> MakeTransport() = 0;
  std::unique_ptr<LineTransport> transport_;
  std::unique_ptr<kernel::NdisHost> host_;

 private:
  core::Lock completions_lock_;
  std::vector<Completion> completions_ VEL_GUARDED_BY(completions_lock_);
};

}  // namespace velarion::testing
