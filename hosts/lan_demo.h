#pragma once

// The demo's Ethernet-adapter part: the Ethernet-adapter driver in each of its four
// encapsulations (`Rfc1483Mode` 0-3), one after another, each on a world of its own (host::WanHost
// with the 802.3 medium, the loaded modem, and the far end's RFC 2684 peer for the mode on the
// circuit). The host's own IPv4 stack sits above the adapter; once the line is in showtime and
// the adapter has indicated its media connect, pings cross both ways, and both sides' counters
// are printed: the driver's OID answers and the far end's and its peer's records. Nothing
// printed is made up by the scenario. The demo runs it in real time, a test in virtual time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ndis/ndis.h"

namespace velarion::host {

struct LanDemoOptions {
  // Echo requests each way in every mode.
  int pings = 3;
  // The longest wait for any one step (media connect, the pings of one way).
  core::Duration step_limit = std::chrono::seconds(30);
  // Asked at every poll; once true the scenario stops waiting and ends.
  std::function<bool()> stop;
};

struct LanDemoModeResult {
  bool ran = false;
  bool connected = false;          // the adapter indicated media connect in showtime
  std::size_t replies_to_host = 0;  // replies the host's stack got to its echo requests
  std::size_t replies_to_peer = 0;  // replies the far end's peer got to its own
  std::uint64_t far_end_faults = 0; // the far end's and the peer's refusals: bad headers, FCS, ...
};

struct LanDemoResult {
  std::array<LanDemoModeResult, 4> modes{};
  int pings = 0;
  bool stopped = false;
  bool ok() const { return FailedStep() == nullptr; }
  // The first step that did not succeed, in words; null when every one did.
  const char* FailedStep() const;
};

// Loads the Ethernet-adapter driver (`name`, `entry`) into a fresh world for each mode in turn on
// `kernel` and runs the scenario; `print` gets each line.
LanDemoResult RunLanDemo(kernel::Kernel& kernel, const std::string& name, PDRIVER_INITIALIZE entry,
                         const LanDemoOptions& options, const std::function<void(const std::string&)>& print);

}  // namespace velarion::host
