/*
 * Runs an Ethernet-adapter driver through its four encapsulation modes and judges each by pings.
 * RunLanDemo makes a LanDemo, whose Run takes modes 0 to 3 in turn; RunMode builds a new WanHost
 * and far-end peer, waits for media connect, then puts an IP stack above the adapter and hands
 * over to Ping and Counters. Waits go through WaitFor, which a stop request also ends. What
 * happened is gathered in one LanDemoResult, from which FailedStep names the first failure.
 */
#include "hosts/lan_demo.h"

#include <cstdio>
#include <memory>
#include <numeric>
#include <optional>

#include "sim/farend/rfc2684.h"
#include "sim/ip/host_stack.h"
#include "hosts/demo_text.h"
#include "hosts/wan_host.h"

namespace velarion::host {

namespace {

namespace farend = sim::farend;
namespace usbmodem = sim::usbmodem;
using namespace std::chrono_literals;

constexpr core::Duration kPoll = 10ms;
constexpr sim::ip::Ipv4Address kHostAddress = {10, 0, 0, 1};
constexpr sim::ip::Ipv4Address kPeerAddress = {10, 0, 0, 2};
// Echo data bytes: a small request from the host, a large one from the far end.
constexpr std::size_t kHostPingLength = 56;
// With the 8-byte ICMP and 20-byte IPv4 headers this makes a 1428-byte packet, which stays under
// Ethernet's 1500 bytes and so crosses unfragmented.
constexpr std::size_t kPeerPingLength = 1400;

const char* ModeName(std::uint32_t mode) {
  switch (mode) {
    case 0: return "bridged Ethernet, LLC encapsulated";
    case 1: return "bridged Ethernet, VC multiplexed";
    case 2: return "routed IPv4, LLC encapsulated";
    default: return "routed IPv4, VC multiplexed";
  }
}

std::string Address(const sim::ip::Ipv4Address& address) {
  return Format("%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
}

// A loaded modem whose line trains in two status reads, so each mode reaches showtime soon.
usbmodem::LineDsp::Script LanDemoLine() {
  // The rate word set below packs two counts: 240 x 32 = 7680 kbit/s downstream and 32 x 32 = 1024
  // kbit/s upstream.
  usbmodem::LineDsp::Script script;
  script.phases = {{usbmodem::LineDsp::kInitializing, 2}, {usbmodem::LineDsp::kShowtime, 0}};
  // RATE 0 in units of 32 kbit/s: downstream in the high half.
  script.rate_word = (240u << 16) | 32u;
  return script;
}

class LanDemo {
 public:
  LanDemo(kernel::Kernel& kernel, const std::string& name, PDRIVER_INITIALIZE entry, const LanDemoOptions& options,
          const std::function<void(const std::string&)>& print)
      : kernel_(kernel), name_(name), entry_(entry), options_(options), print_(print) {}

  // The ping count is copied into the result because FailedStep later compares the replies with
  // it. A mode that does not connect does not end the loop; a failed load or a stop does.
  LanDemoResult Run() {
    result_.pings = options_.pings;
    start_ = kernel_.clock().Now();
    for (std::uint32_t mode = 0; mode < result_.modes.size() && !Stopped(); ++mode) {
      if (!RunMode(mode)) break;
    }
    Summary();
    return result_;
  }

 private:
  void Print(const std::string& text) {
    double seconds = std::chrono::duration<double>(kernel_.clock().Now() - start_).count();
    print_(Format("[%7.2f s] ", seconds) + text);
  }

  bool Stopped() {
    if (!result_.stopped && options_.stop && options_.stop()) result_.stopped = true;
    return result_.stopped;
  }

  // RunUntil also ends when a stop is seen, so its true alone does not mean the step was done; the
  // second test turns a stop into false.
  template <class Done>
  bool WaitFor(WanHost& host, Done done) {
    bool came = host.RunUntil([&] { return Stopped() || done(); }, options_.step_limit, kPoll);
    return came && !result_.stopped;
  }

  // One mode on a world of its own; false when the driver did not load (no mode can run then).
  bool RunMode(std::uint32_t mode) {
    LanDemoModeResult& outcome = result_.modes[mode];
    outcome.ran = true;
    WanHostOptions options;
    options.blank_modem = false;
    options.ppp_peer = false;
    options.line = LanDemoLine();
    options.parameters = {{"Rfc1483Mode", mode}};
    WanHost host(kernel_, options);
    // Set before the load and the plug, so that the driver finds 802.3 as the only medium on offer
    // when it initialises an adapter.
    host.ndis().SetMediumArray({NdisMedium802_3});
    std::string error;
    if (!host.Load(name_, entry_, &error)) {
      Print("Ethernet adapter: " + error);
      return false;
    }
    const farend::VcAddress vc = host.vc();
    farend::Rfc2684PeerOptions peer_options;
    peer_options.address = kPeerAddress;
    // The mode number given to the driver as a parameter is also the peer's encapsulation, so both
    // ends agree. The peer is on the circuit before the modem is plugged in and so misses no early
    // frame.
    auto peer = std::make_shared<farend::Rfc2684Peer>(host.far_end(), vc, static_cast<farend::Rfc2684Mode>(mode),
                                                      peer_options);
    host.far_end().SetFrameHandler(vc, peer);
    const core::Instant plugged = kernel_.clock().Now();
    host.PlugInModem();
    std::optional<std::array<std::uint8_t, 6>> mac;
    // The MAC address is read in the same look that finds the media connected, so `mac` holds a
    // value whenever `connected` is true; the code below dereferences it on that ground.
    outcome.connected = WaitFor(host, [&] { return host.MediaConnected() && (mac = host.EthernetAddress()); });
    if (!outcome.connected) {
      if (!result_.stopped) Print(Format("mode %u: the adapter did not connect in time", mode));
      return true;
    }
    // OID_GEN_LINK_SPEED counts in 100 bit/s, so a tenth of it is kbit/s: 76800 prints as 7680. No
    // answer prints as 0.
    std::optional<std::uint32_t> speed = host.QueryUlong(OID_GEN_LINK_SPEED);
    Print(Format("mode %u, VC %u/%u, %s: showtime and media connect %.2f s after the plug, link speed %u kbit/s, MAC "
                 "%02X:%02X:%02X:%02X:%02X:%02X",
                 mode, vc.vpi, vc.vci, ModeName(mode),
                 std::chrono::duration<double>(kernel_.clock().Now() - plugged).count(),
                 speed ? static_cast<unsigned>(*speed / 10) : 0u, (*mac)[0], (*mac)[1], (*mac)[2], (*mac)[3],
                 (*mac)[4], (*mac)[5]));

    sim::ip::HostIpStack stack(host.ndis(), *mac, kHostAddress);
    host.ndis().SetEthernetProtocol(&stack);
    // ARP requests come as broadcasts, so directed frames alone would not let the far end resolve
    // the host's address. A refusal is only printed; the pings that follow show whether it
    // matters.
    NDIS_STATUS filter = host.SetPacketFilter(NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST);
    if (filter != NDIS_STATUS_SUCCESS) Print(Format("mode %u: the packet filter was refused (0x%08X)", mode, filter));
    if (mode >= 2) Print("  routed: the adapter answers the host's ARP requests itself and carries IPv4 alone");
    Ping(host, stack, *peer, outcome);
    Counters(host, stack, *peer, outcome);
    // The NDIS host was given a plain pointer to `stack`, which is destroyed before `host`, so the
    // pointer is taken back first.
    host.ndis().SetEthernetProtocol(nullptr);
    return true;
  }

  // The host's pings finish or time out before the far end's start, so each way is timed alone.
  // The wait's outcome is not used: the reply counts are read after it in any case, and as stack
  // and peer are new in each mode they hold this mode's replies only.
  void Ping(WanHost& host, sim::ip::HostIpStack& stack, farend::Rfc2684Peer& peer, LanDemoModeResult& outcome) {
    const auto count = static_cast<std::uint64_t>(options_.pings);
    const core::Instant sent = kernel_.clock().Now();
    for (int i = 0; i < options_.pings; ++i) stack.Ping(kPeerAddress, kHostPingLength);
    WaitFor(host, [&] { return stack.counters().ip.echo_replies >= count; });
    outcome.replies_to_host = stack.counters().ip.echo_replies;
    const core::Instant back = kernel_.clock().Now();
    for (int i = 0; i < options_.pings && !result_.stopped; ++i) peer.Ping(kHostAddress, kPeerPingLength);
    WaitFor(host, [&] { return peer.counters().ip.echo_replies >= count; });
    outcome.replies_to_peer = peer.counters().ip.echo_replies;
    Print(Format("  pings: %zu of %d replies from %s to the host's %s (%zu data bytes) in %.0f ms, %zu of %d from "
                 "the host to the far end's (%zu bytes) in %.0f ms",
                 outcome.replies_to_host, options_.pings, Address(kPeerAddress).c_str(), Address(kHostAddress).c_str(),
                 kHostPingLength, std::chrono::duration<double, std::milli>(back - sent).count(),
                 outcome.replies_to_peer, options_.pings, kPeerPingLength,
                 std::chrono::duration<double, std::milli>(kernel_.clock().Now() - back).count()));
  }

  void Counters(WanHost& host, sim::ip::HostIpStack& stack, farend::Rfc2684Peer& peer, LanDemoModeResult& outcome) {
    auto value = [&host](NDIS_OID oid) {
      std::optional<std::uint32_t> answer = host.QueryUlong(oid);
      return answer ? std::to_string(*answer) : std::string("-");
    };
    Print("  driver: frames sent " + value(OID_GEN_XMIT_OK) + ", received " + value(OID_GEN_RCV_OK) +
          ", send errors " + value(OID_GEN_XMIT_ERROR) + ", receive errors " + value(OID_GEN_RCV_ERROR) +
          ", no buffer " + value(OID_GEN_RCV_NO_BUFFER));
    sim::ip::HostIpCounters ours = stack.counters();
    Print(Format("  host stack: frames in %llu, out %llu, ARP requests answered %llu, echo requests answered %llu",
                 static_cast<unsigned long long>(ours.frames_received),
                 static_cast<unsigned long long>(ours.frames_sent),
                 static_cast<unsigned long long>(ours.ip.arp_answered),
                 static_cast<unsigned long long>(ours.ip.echo_answered)));
    farend::VcCounters vc = host.far_end().vc_counters(host.vc());
    farend::FaultCounts faults = host.far_end().faults();
    farend::Rfc2684Counters theirs = peer.counters();
    // Adds the far end's fault counts to the peer's own refusals; FailedStep fails the mode on a
    // sum above zero. The 64-bit start value keeps the addition from being done in int.
    outcome.far_end_faults = std::accumulate(faults.begin(), faults.end(), std::uint64_t{0}) + theirs.bad_header +
                             theirs.bad_fcs + theirs.short_frames + theirs.not_ipv4;
    Print(Format("  far end: cells in %llu, frames in %llu, cells out %llu, frames out %llu; its peer: frames in "
                 "%llu, out %llu, ARP requests answered %llu, echo requests answered %llu, refused %llu",
                 static_cast<unsigned long long>(vc.cells_received),
                 static_cast<unsigned long long>(vc.frames_received), static_cast<unsigned long long>(vc.cells_sent),
                 static_cast<unsigned long long>(vc.frames_sent),
                 static_cast<unsigned long long>(theirs.frames_received),
                 static_cast<unsigned long long>(theirs.frames_sent),
                 static_cast<unsigned long long>(theirs.ip.arp_answered),
                 static_cast<unsigned long long>(theirs.ip.echo_answered),
                 static_cast<unsigned long long>(outcome.far_end_faults)));
  }

  void Summary() {
    const char* failed = result_.FailedStep();
    std::size_t replies = 0;
    for (const LanDemoModeResult& mode : result_.modes) replies += mode.replies_to_host + mode.replies_to_peer;
    Print(Format("Ethernet adapter summary: %s; %zu echo replies across the four modes",
                 failed == nullptr ? "every mode passed" : (std::string("failed: ") + failed).c_str(), replies));
  }

  kernel::Kernel& kernel_;
  const std::string& name_;
  PDRIVER_INITIALIZE entry_;
  const LanDemoOptions& options_;
  const std::function<void(const std::string&)>& print_;
  core::Instant start_{0};
  LanDemoResult result_;
};

}  // namespace

// Goes through the modes in run order and names the first fault found. A stop is tested first,
// because modes that had no chance to run would otherwise be named as failures.
const char* LanDemoResult::FailedStep() const {
  if (stopped) return "stopped before the end";
  for (const LanDemoModeResult& mode : modes) {
    if (!mode.ran) return "the driver did not load";
    if (!mode.connected) return "the adapter did not connect";
    // The counts must match exactly: with 3 pings, 2 replies fail the mode and so do 4.
    const auto count = static_cast<std::size_t>(pings);
    if (mode.replies_to_host != count || mode.replies_to_peer != count) return "pings went unanswered";
    if (mode.far_end_faults > 0) return "the far end refused frames";
  }
  return nullptr;
}

LanDemoResult RunLanDemo(kernel::Kernel& kernel, const std::string& name, PDRIVER_INITIALIZE entry,
                         const LanDemoOptions& options, const std::function<void(const std::string&)>& print) {
  return LanDemo(kernel, name, entry, options, print).Run();
}

}  // namespace velarion::host
