#pragma once

// The ADSL line between the simulated modem and the far end: what the driver sends on bulk out
// reaches the far end, and what the far end has due reaches the modem's receive side, on the
// machine's clock. A thread of its own carries the cells; it sleeps until the far end's next
// due time or until either side signals new cells, so virtual time moves freely between them
// and the same code runs under the real clock.

#include <atomic>
#include <memory>
#include <vector>

#include "platform/core/clock.h"
#include "sim/farend/far_end.h"
#include "sim/usbmodem/usb_modem.h"

namespace velarion::sim::world {

class ModemLine {
 public:
  ModemLine(core::Clock& clock, std::shared_ptr<usbmodem::UsbModem> modem, farend::FarEnd& far_end);
  ~ModemLine();
  ModemLine(const ModemLine&) = delete;
  ModemLine& operator=(const ModemLine&) = delete;

  // Cells carried so far, each way.
  std::uint64_t cells_up() const { return cells_up_; }
  std::uint64_t cells_down() const { return cells_down_; }

 private:
  void Run();
  // Moves everything there is now, both ways.
  void Carry();

  core::Clock& clock_;
  std::shared_ptr<usbmodem::UsbModem> modem_;
  farend::FarEnd& far_end_;
  core::Event wake_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> cells_up_{0};
  std::atomic<std::uint64_t> cells_down_{0};
  // The line thread's buffers of cells on their way, kept from one round to the next.
  std::vector<std::uint8_t> up_;
  std::vector<std::uint8_t> down_;
  core::Clock::Thread thread_;
};

}  // namespace velarion::sim::world
