#pragma once

// The demo's scenario on a WAN host whose driver is loaded: the blank modem is plugged in and
// followed through its firmware download, re-enumeration, DSP boot and training to showtime;
// a call is made on the TAPI line; PPP crosses the line both ways (LCP with the far end's
// peer, then data frames each way, every one compared byte for byte with what was sent); the
// call is dropped. Every figure printed is read from the driver (its OID answers and TAPI
// indications) or from the simulator; the scenario makes none up. The demo runs it in real
// time, a test in virtual time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/clock.h"
#include "hosts/wan_host.h"

namespace velarion::host {

struct DemoOptions {
  // How long the call carries data frames once PPP's link is open; at least one frame goes
  // each way, so 0 makes the shortest whole run.
  core::Duration connected = std::chrono::seconds(5);
  // One data frame each way this often while connected.
  core::Duration frame_period = std::chrono::milliseconds(250);
  // The longest wait for any one step (showtime, connection, LCP, the drop).
  core::Duration step_limit = std::chrono::seconds(60);
  // Asked at every poll; once true the scenario stops waiting, drops a call it made and ends
  // (a signal, a closed output).
  std::function<bool()> stop;
};

struct DemoResult {
  bool showtime = false;  // the driver took the line's rate
  bool connected = false;
  bool lcp_open = false;
  bool dropped = false;
  std::size_t frames_up = 0;        // data frames the far end got exactly as sent
  std::size_t frames_down = 0;      // data frames NDISWAN got exactly as sent
  std::size_t frames_wrong = 0;     // either way: lost, changed or unexpected
  std::uint64_t far_end_faults = 0; // everything the far end refused or found wrong
  bool stopped = false;             // DemoOptions::stop ended it early
  // Every step succeeded and every frame crossed intact.
  bool ok() const { return FailedStep() == nullptr; }
  // The first step that did not succeed, in words; null when every one did.
  const char* FailedStep() const;
};

// The demo's line: untrained for four status reads, training for ten (a few seconds of line
// polls), then up at 7680 kbit/s downstream and 1024 kbit/s upstream.
sim::usbmodem::LineDsp::Script DemoLine();

// Plugs the modem in (the driver must be loaded) and runs the scenario; `print` gets each line.
DemoResult RunDemo(WanHost& host, const DemoOptions& options, const std::function<void(const std::string&)>& print);

}  // namespace velarion::host
