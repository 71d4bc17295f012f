/*
 * Draws a soak plan from a seed and turns plans and events into text. DrawPlan gets the adapter,
 * loader and utility from WorldOf and hands them to DrawPlanIn, which draws the mode and then
 * steps through virtual time, adding one event per step. WorldOf and DrawPlanIn each run their own
 * Draw, and the order and number of draws decide what a seed means: adding, dropping or moving one
 * changes the plans of existing seeds. An event's a, b and c are plain numbers whose meaning
 * depends on its kind; the descriptions decode them through the name tables and LoaderFaultOf.
 */
#include "tools/soak/plan.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

namespace velarion::soak {

namespace {

// Indexed by the enumerator's value, so the order must follow EventKind. Too many names do not
// compile, but too few leave empty names at the end.
constexpr std::array<std::string_view, kEventKindCount> kKindNames = {
    "line-drop", "dsp-fault", "usb-fault", "bad-frame", "oam-loopback", "control-request",
    "padt",      "call-drop", "replug",    "pnp-stop",  "power-cycle",
};
constexpr std::array<std::string_view, kUsbPipeCount> kPipeNames = {"bulk-out", "bulk-in", "interrupt", "default"};
// The order is the one the run's UsbFaultOfKind switches on; a change here alone would make the
// printed plan differ from what is injected.
constexpr std::array<std::string_view, kUsbFaultKindCount> kUsbFaultNames = {"stall", "error", "never-completes",
                                                                              "refused"};
constexpr std::array<std::string_view, kDspFaultCount> kDspFaultNames = {
    "bad-preamble", "bad-direction", "reserved-zero", "late", "no-reply", "wrong-index"};
constexpr std::array<std::string_view, kBadFrameCount> kBadFrameNames = {"bad-crc", "wrong-length", "lost-end",
                                                                          "ragged", "unknown-vc"};
constexpr std::array<std::string_view, kOamFlowCount> kFlowNames = {"f4-segment", "f4-end-to-end", "f5-segment",
                                                                     "f5-end-to-end"};
// There is no never-completes here, so "refused" is index 2 in this table but 3 in kUsbFaultNames;
// the run maps one numbering to the other.
constexpr std::array<std::string_view, kLoaderFaultCount> kLoaderFaultNames = {"stall", "error", "refused"};
constexpr std::array<std::string_view, kControlRequestCount> kControlNames = {
    "driver-info", "vc-list", "sm-cmv", "line-state", "dsp-read", "reset", "user-cmv", "oam-counters", "f5-loopback"};

template <std::size_t N>
std::string_view NameOf(const std::array<std::string_view, N>& names, std::uint32_t index) {
  return index < N ? names[index] : std::string_view("?");
}

// Every choice is taken from the generator's raw 64-bit output, whose sequence the standard
// fixes, so that a seed gives the same plan with every library.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : engine_(seed) {}
  // n must not be zero, since it is the divisor.
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(engine_() % n); }
  // Both ends are included: Between(1, 4) is 1 + Below(4), so 1 to 4. low must not exceed high.
  std::uint32_t Between(std::uint32_t low, std::uint32_t high) { return low + Below(high - low + 1); }

 private:
  std::mt19937_64 engine_;
};

}  // namespace

std::string_view EventKindName(EventKind kind) { return NameOf(kKindNames, static_cast<std::uint32_t>(kind)); }

std::optional<LoaderFault> LoaderFaultOf(const PlanEvent& event) {
  // The kind is tested first because a UsbFault keeps its transfer count, 1 to 3, in c, which
  // would otherwise read as a loader fault.
  if (event.kind != EventKind::Replug || (event.c & 3) == 0) return std::nullopt;
  // The low two bits hold the fault plus one, so that zero can mean none, and the rest hold the
  // skip. For c = 22, 22 & 3 is 2, giving kind 1 (error), and 22 >> 2 gives a skip of 5.
  return LoaderFault{(event.c & 3) - 1, event.c >> 2};
}

PlanWorld WorldOf(std::uint64_t seed) {
  // One seed in three runs the Ethernet adapter, one in three has the loader program the
  // blank controller, one in two has the utility's workers polling.
  Draw draw(seed ^ 0x776F726C64ull);
  PlanWorld world;
  world.adapter = draw.Below(3) == 0 ? Adapter::Ethernet : Adapter::Wan;
  world.loader = draw.Below(3) == 0;
  world.utility = draw.Below(2) == 0;
  return world;
}

Plan DrawPlan(std::uint64_t seed, std::uint32_t duration_ms, std::uint32_t mean_gap_ms) {
  return DrawPlanIn(WorldOf(seed), seed, duration_ms, mean_gap_ms);
}

Plan DrawPlanIn(const PlanWorld& world, std::uint64_t seed, std::uint32_t duration_ms, std::uint32_t mean_gap_ms) {
  Draw draw(seed);
  Plan plan;
  plan.seed = seed;
  plan.duration_ms = duration_ms;
  // Drawn before anything that depends on the world, so a seed has the same mode in every world.
  plan.mode = draw.Below(4);
  plan.adapter = world.adapter;
  plan.loader = world.loader;
  plan.utility = world.utility;
  const bool ethernet = plan.adapter == Adapter::Ethernet;
  const bool pppoe = !ethernet && plan.mode >= 2;
  // Weights: the cheap faults come often, the ones that take the device away now and then.
  struct Weighted {
    EventKind kind;
    std::uint32_t weight;
  };
  constexpr Weighted kWeights[] = {
      {EventKind::LineDrop, 2},    {EventKind::DspFault, 3},       {EventKind::UsbFault, 3},
      {EventKind::BadFrame, 3},    {EventKind::OamLoopback, 2},    {EventKind::ControlRequest, 4},
      {EventKind::Padt, 1},        {EventKind::CallDrop, 1},       {EventKind::Replug, 1},
      {EventKind::PnpStop, 1},     {EventKind::PowerCycle, 1},
  };
  std::uint32_t total = 0;
  for (const Weighted& w : kWeights) total += w.weight;
  // A floor of 2 keeps gap / 2 at 1 or more; with 0 the time might not advance and two events
  // could share a moment.
  const std::uint32_t gap = std::max<std::uint32_t>(mean_gap_ms, 2);
  // Steps are spread evenly around the mean: a gap of 2000 gives 1000 to 3000 ms. Time only grows
  // here, which puts the events in time order without a sort.
  for (std::uint32_t at = draw.Between(gap / 2, gap * 3 / 2); at < duration_ms; at += draw.Between(gap / 2, gap * 3 / 2)) {
    // The weights add up to 22, so pick is 0 to 21, and each entry passed takes its weight off. A
    // pick of 6 becomes 4 after LineDrop and 1 after DspFault, which is below 3, so UsbFault is
    // chosen.
    std::uint32_t pick = draw.Below(total);
    EventKind kind = EventKind::LineDrop;
    for (const Weighted& w : kWeights) {
      if (pick < w.weight) {
        kind = w.kind;
        break;
      }
      pick -= w.weight;
    }
    // A PADT has no meaning without PPPoE: the plan draws a call drop there instead. The
    // Ethernet adapter has neither PPPoE nor TAPI: its link is the line's, so a line drop
    // stands for both.
    if (kind == EventKind::Padt && !pppoe) kind = EventKind::CallDrop;
    // Must follow the PADT test: on the Ethernet adapter a PADT first becomes a call drop and only
    // then a line drop. Both come before the switch, so the parameters drawn suit the final kind.
    if (kind == EventKind::CallDrop && ethernet) kind = EventKind::LineDrop;
    PlanEvent event{at, kind};
    switch (kind) {
      case EventKind::LineDrop:
        event.a = draw.Between(1, 20);  // polls untrained
        break;
      case EventKind::DspFault:
        event.a = draw.Below(kDspFaultCount);
        event.b = draw.Between(1, 4);
        break;
      case EventKind::UsbFault:
        event.a = draw.Below(kUsbPipeCount);
        event.b = draw.Below(kUsbFaultKindCount);
        event.c = draw.Between(1, 3);
        break;
      case EventKind::BadFrame:
        event.a = draw.Below(kBadFrameCount);
        break;
      case EventKind::OamLoopback:
        event.a = draw.Below(kOamFlowCount);
        break;
      case EventKind::ControlRequest:
        event.a = draw.Below(kControlRequestCount);
        break;
      case EventKind::Replug:
        event.b = draw.Between(100, 3000);
        // With the loader, one plug back in two faults a transfer of its download (the
        // controller's descriptor read is the first, image A' takes 644 in all).
        if (plan.loader && draw.Below(2) == 0) event.c = (draw.Below(kLoaderFaultCount) + 1) | (draw.Below(660) << 2);
        break;
      case EventKind::CallDrop:
      case EventKind::PnpStop:
      case EventKind::PowerCycle:
        // The delay may reach past duration_ms; the run carries out what is still due once its
        // event loop ends.
        event.b = draw.Between(100, 3000);
        break;
      case EventKind::Padt:
        break;
    }
    plan.events.push_back(event);
  }
  return plan;
}

std::string DescribeEvent(const PlanEvent& e) {
  char text[160];
  const std::string_view kind = EventKindName(e.kind);
  // Passes the time and the kind's length and text ahead of the values, so each format must begin
  // with "%u ms %.*s". The length is given because a string_view need not end in a zero byte.
  auto put = [&](const char* format, auto... values) {
    std::snprintf(text, sizeof text, format, e.at_ms, static_cast<int>(kind.size()), kind.data(), values...);
  };
  // Makes a zero-terminated copy for %s. The temporary lives until the end of the full expression,
  // so its c_str() must be used inside the put call and not kept.
  auto name = [](std::string_view n) { return std::string(n); };
  switch (e.kind) {
    case EventKind::LineDrop:
      put("%u ms %.*s polls=%u", e.a);
      break;
    case EventKind::DspFault:
      put("%u ms %.*s fault=%s replies=%u", name(NameOf(kDspFaultNames, e.a)).c_str(), e.b);
      break;
    case EventKind::UsbFault:
      put("%u ms %.*s pipe=%s fault=%s transfers=%u", name(NameOf(kPipeNames, e.a)).c_str(),
          name(NameOf(kUsbFaultNames, e.b)).c_str(), e.c);
      break;
    case EventKind::BadFrame:
      put("%u ms %.*s how=%s", name(NameOf(kBadFrameNames, e.a)).c_str());
      break;
    case EventKind::OamLoopback:
      put("%u ms %.*s flow=%s", name(NameOf(kFlowNames, e.a)).c_str());
      break;
    case EventKind::ControlRequest:
      put("%u ms %.*s request=%s", name(NameOf(kControlNames, e.a)).c_str());
      break;
    case EventKind::Padt:
      put("%u ms %.*s");
      break;
    case EventKind::Replug:
      // Only a replug with a fault packed in c gets the longer line; with c at 0 it reads like the
      // other events that come back.
      if (std::optional<LoaderFault> fault = LoaderFaultOf(e)) {
        put("%u ms %.*s back-after=%u ms loader-fault=%s after=%u", e.b,
            name(NameOf(kLoaderFaultNames, fault->kind)).c_str(), fault->skip);
        break;
      }
      put("%u ms %.*s back-after=%u ms", e.b);
      break;
    case EventKind::CallDrop:
    case EventKind::PnpStop:
    case EventKind::PowerCycle:
      put("%u ms %.*s back-after=%u ms", e.b);
      break;
  }
  return text;
}

std::string DescribePlan(const Plan& plan) {
  const bool ethernet = plan.adapter == Adapter::Ethernet;
  char header[320];
  // The cast makes the seed match %llu on platforms where uint64_t is another type.
  std::snprintf(header, sizeof header,
                "plan seed=%llu mode=%u adapter=%s firmware=%s utility=%s duration=%u ms events=%zu\n"
                "  (from the seed's own stream: %s in %s %u, the blank controller programmed by %s, %s)\n",
                static_cast<unsigned long long>(plan.seed), plan.mode, ethernet ? "ethernet" : "wan",
                plan.loader ? "loader" : "driver", plan.utility ? "polling" : "closed", plan.duration_ms,
                plan.events.size(), ethernet ? "the Ethernet adapter" : "the WAN adapter",
                ethernet ? "Rfc1483Mode" : "Rfc2364Mode", plan.mode,
                plan.loader ? "the firmware loader" : "the network driver",
                plan.utility ? "the utility's workers polling the driver" : "no utility");
  std::string out = header;
  for (const PlanEvent& event : plan.events) out += "  " + DescribeEvent(event) + "\n";
  return out;
}

}  // namespace velarion::soak
