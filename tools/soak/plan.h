#pragma once

// A soak run's plan: one of the two network drivers (the WAN adapter in one `Rfc2364Mode`, or
// the Ethernet adapter in one `Rfc1483Mode`) for a stretch of virtual time, the way the blank
// controller gets its firmware (from the network driver or from the loader), whether the
// utility's workers poll the driver meanwhile, and the faults that come at chosen moments, all
// drawn from one seed. The same seed always gives the same plan; a plan is printed (and written
// to a file) before it runs, and a shrink drops its events one by one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velarion::soak {

enum class EventKind {
  LineDrop,        // the line falls to untrained for a few polls and trains again
  DspFault,        // the DSP's next replies are late, missing or wrong (a = fault, b = replies)
  UsbFault,        // a transfer fault on one pipe (a = pipe, b = fault, c = transfers it hits)
  BadFrame,        // a broken frame toward the driver (a = how it is broken)
  OamLoopback,     // the far end sends a loopback (a = flow)
  ControlRequest,  // the second client asks the control device (a = function or command)
  Padt,            // the access concentrator ends the session (PPPoE modes only)
  CallDrop,        // TAPI drops the call; the next call follows after `b` ms
  Replug,          // surprise removal; the modem comes back after `b` ms (with the loader, `c`
                   // may fault one of its transfers: LoaderFault)
  PnpStop,         // Plug and Play stops the device and starts it after `b` ms
  PowerCycle,      // the device goes to D3 and back to D0 after `b` ms
};
inline constexpr std::size_t kEventKindCount = 11;
std::string_view EventKindName(EventKind kind);

struct PlanEvent {
  std::uint32_t at_ms = 0;  // from the start of the plan, after the first call is up
  EventKind kind = EventKind::LineDrop;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  bool operator==(const PlanEvent&) const = default;
};

// The network driver the modem is installed with.
enum class Adapter : std::uint32_t {
  Wan,       // cvlusbaw under NDISWAN and TAPI, PPP frames
  Ethernet,  // cvlusbae, RFC 1483 bridged or routed frames
};

struct Plan {
  std::uint64_t seed = 0;
  Adapter adapter = Adapter::Wan;
  std::uint32_t mode = 0;  // Rfc2364Mode 0-3, or Rfc1483Mode 0-3 for the Ethernet adapter
  // The blank controller goes to the firmware loader, not to the network driver.
  bool loader = false;
  // The utility's USB modem runs its workers, polling the driver through the control device.
  bool utility = false;
  std::uint32_t duration_ms = 0;
  std::vector<PlanEvent> events;  // in time order
  bool operator==(const Plan&) const = default;
};

// The adapter, the loader and the utility of a plan.
struct PlanWorld {
  Adapter adapter = Adapter::Wan;
  bool loader = false;
  bool utility = false;
};
// The world seed `seed` chooses, from a stream of its own, so that the events a seed draws on
// the WAN adapter with the network driver are the same whichever world it chose.
PlanWorld WorldOf(std::uint64_t seed);

// The plan seed `seed` gives for `duration_ms` of virtual time in its world: the mode from the
// seed, then about one event per `mean_gap_ms`.
Plan DrawPlan(std::uint64_t seed, std::uint32_t duration_ms, std::uint32_t mean_gap_ms = 2000);
// The same in a world of the caller's choosing.
Plan DrawPlanIn(const PlanWorld& world, std::uint64_t seed, std::uint32_t duration_ms,
                std::uint32_t mean_gap_ms = 2000);
// One event as a line ("12340 ms usb-fault pipe=bulk-out fault=stall transfers=2").
std::string DescribeEvent(const PlanEvent& event);
// The whole plan: a header line, then one line per event.
std::string DescribePlan(const Plan& plan);

// Names of the parameters' values, for the descriptions and the run.
inline constexpr std::uint32_t kUsbPipeCount = 4;        // bulk out, bulk in, interrupt, default
inline constexpr std::uint32_t kUsbFaultKindCount = 4;   // stall, error, never completes, refused
inline constexpr std::uint32_t kDspFaultCount = 6;       // sim::usbmodem::LineDsp::Fault
inline constexpr std::uint32_t kBadFrameCount = 5;       // CRC, length, lost end, ragged, unknown VC
inline constexpr std::uint32_t kOamFlowCount = 4;        // sim::farend::OamFlow
inline constexpr std::uint32_t kControlRequestCount = 9;
inline constexpr std::uint32_t kLoaderFaultCount = 3;    // stall, error, refused

// A Replug's `c` with the loader: 0 for none, else the fault (c & 3, less one) on the transfer
// the loader makes after `c >> 2` others (the descriptor read first, then the download).
struct LoaderFault {
  std::uint32_t kind = 0;  // 0 stall, 1 error status, 2 refused
  std::uint32_t skip = 0;
};
std::optional<LoaderFault> LoaderFaultOf(const PlanEvent& event);

}  // namespace velarion::soak
