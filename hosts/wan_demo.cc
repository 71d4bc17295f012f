/*
 * Takes a WAN driver through one whole dial-up session on a simulated modem and line, printing
 * each step as it is seen. Run is a chain: plug and FollowLine until showtime, then ReportRates,
 * Call, OpenLcp, Exchange, Drop and Summary, where OpenLcp and Exchange run only if the step
 * before them succeeded. Waiting is done by polling, so the reporting methods run many times and
 * keep marks of what they have seen to print only what is new. Outcomes collect in one DemoResult,
 * from which FailedStep names the first step that failed.
 */
#include "hosts/wan_demo.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>
#include <vector>

#include "hosts/demo_text.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ndis/ndis.h"
#include "platform/kernel/ndis/ndis_tapi.h"
#include "records/control_records.h"

namespace velarion::host {

namespace {

namespace farend = sim::farend;
namespace usbmodem = sim::usbmodem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The interval given to RunUntil for each wait. Arrivals and call states are read from lists and
// so survive between two looks, but a modem state that comes and goes within one interval is not
// printed.
constexpr core::Duration kPoll = 50ms;

const char* CallStateName(ULONG state) {
  switch (state) {
    case LINECALLSTATE_IDLE: return "idle";
    case LINECALLSTATE_DIALTONE: return "dial tone";
    case LINECALLSTATE_DIALING: return "dialing";
    case LINECALLSTATE_PROCEEDING: return "proceeding";
    case LINECALLSTATE_CONNECTED: return "connected";
    case LINECALLSTATE_DISCONNECTED: return "disconnected";
    default: return "other";
  }
}

const char* ModemStateName(std::uint16_t state) {
  switch (state) {
    case usbmodem::LineDsp::kUntrained: return "untrained";
    case usbmodem::LineDsp::kInitializing: return "training";
    case usbmodem::LineDsp::kShowtime: return "showtime";
    case usbmodem::LineDsp::kTrainingFailed: return "training failed";
    case usbmodem::LineDsp::kFastRetrain: return "fast retrain";
    default: return "test mode";
  }
}

std::string Mac(const farend::MacAddress& mac) {
  return Format("%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

std::vector<std::byte> AsBytes(const Bytes& bytes) {
  std::vector<std::byte> out(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<std::byte>(bytes[i]);
  return out;
}

Bytes FromBytes(const std::vector<std::byte>& bytes) {
  Bytes out(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<std::uint8_t>(bytes[i]);
  return out;
}

// The scenario's state: what has been printed and what crossed.
class Demo {
 public:
  // The clock is the far end's, so the receive times on its PPPoE frames can be subtracted from
  // the demo's own readings. Options and print function are kept by reference and must outlive the
  // object.
  Demo(WanHost& host, const DemoOptions& options, const std::function<void(const std::string&)>& print)
      : host_(host), clock_(host.far_end().clock()), options_(options), print_(print) {}

  DemoResult Run() {
    start_ = clock_.Now();
    Print(Format("mode %u, VC %u/%u: %s", host_.mode(), host_.vc().vpi, host_.vc().vci, ModeName()));
    host_.PlugInModem();
    result_.showtime = WaitFor([this] { return FollowLine(); });
    if (!result_.showtime) {
      if (!result_.stopped) Print("line: the driver did not see showtime in time");
    } else {
      ReportRates();
      if (Call() && OpenLcp()) Exchange();
      // Runs whether or not the call, LCP or the data went well, so that a half-made call is still
      // closed; with no call handle it returns at once.
      Drop();
    }
    Summary();
    return result_;
  }

 private:
  const char* ModeName() const {
    switch (host_.mode()) {
      case 0: return "PPP over ATM, LLC encapsulated";
      case 1: return "PPP over ATM, VC multiplexed";
      case 2: return "PPPoE over bridged LLC";
      default: return "PPPoE over bridged VC multiplexing";
    }
  }

  void Print(const std::string& text) {
    double seconds = std::chrono::duration<double>(clock_.Now() - start_).count();
    print_(Format("[%7.2f s] ", seconds) + text);
  }

  // A stop is remembered in the result, so the callback is not asked again after it said yes, and
  // later waits end at their first look.
  bool Stopped() {
    if (!result_.stopped && options_.stop && options_.stop()) result_.stopped = true;
    return result_.stopped;
  }

  // Waits for a step; false when it did not come in time or the run was stopped.
  template <class Done>
  bool WaitFor(Done done, std::optional<core::Duration> limit = std::nullopt) {
    // A stop also ends RunUntil with true, so `result_.stopped` must be tested again to tell a
    // stop from a finished step.
    bool came = host_.RunUntil([&] { return Stopped() || done(); }, limit.value_or(options_.step_limit), kPoll);
    return came && !result_.stopped;
  }

  static std::string Started(NTSTATUS status) {
    return status == STATUS_SUCCESS ? std::string("started its adapter")
                                    : Format("failed to start its adapter (0x%08X)", static_cast<unsigned>(status));
  }

  // One look at the bring-up; true once the driver has read the line's rate in showtime.
  bool FollowLine() {
    // The list still holds earlier arrivals at each look, so `arrivals_seen_` is the next number
    // to report: after arrival 0 it is 1, and arrival 0 is passed over from then on. This needs
    // the list to be in rising order, since an entry with a lower number than one already printed
    // is skipped.
    for (const WanHost::Arrival& arrival : host_.arrivals()) {
      if (arrival.number < arrivals_seen_) continue;
      arrivals_seen_ = arrival.number + 1;
      // Four cases: a separate loader took the blank device, the network driver took it itself, or
      // the device came back loaded, after one or the other. The loader host's presence tells the
      // last two apart.
      if (arrival.loader) {
        Print(Format("download: the blank controller is on the bus (%s); ", Identity(arrival.descriptor).c_str()) +
              (arrival.start == STATUS_SUCCESS
                   ? std::string("the firmware loader took it to write the firmware into it")
                   : Format("the firmware loader failed to start (0x%08X)", static_cast<unsigned>(arrival.start))));
      } else if (!arrival.loaded) {
        Print("download: the blank controller is on the bus; the driver " + Started(arrival.start) +
              " to write the firmware into it");
      } else if (kernel::WdmHost* loader = host_.loader()) {
        Print(Format("re-enumeration: the modem is back on the bus with its firmware (%s); its work done, the loader "
                     "was unloaded (loaded %d and unloaded %d times so far), and the network driver ",
                     Identity(arrival.descriptor).c_str(), loader->loads(), loader->unloads()) +
              Started(arrival.start));
      } else {
        Print(Format("re-enumeration: the modem is back on the bus with its firmware; the driver was unloaded "
                     "with the blank controller (%d time%s so far), loaded afresh, and ",
                     host_.ndis().unloads(), host_.ndis().unloads() == 1 ? "" : "s") +
              Started(arrival.start));
      }
    }
    usbmodem::UsbModemSeen seen = host_.modem().seen();
    std::size_t removals = host_.removals();
    if (removals > removals_seen_) {
      removals_seen_ = removals;
      // Writes to the CPUCS address go by the same vendor request as firmware records but hold or
      // run the CPU, so they are left out of the record count and listed on their own, for example
      // as "1, 0".
      std::size_t records = std::count_if(seen.vendor_requests.begin(), seen.vendor_requests.end(), [](const auto& r) {
        return r.request == usbmodem::kFirmwareLoadRequest && r.value != usbmodem::kCpucsAddress;
      });
      std::string cpucs;
      for (std::uint8_t value : seen.cpucs) cpucs += (cpucs.empty() ? "" : ", ") + std::to_string(value);
      Print(Format("download: %zu bytes of firmware written in %zu records while the controller's CPU was held "
                   "(CPUCS written %s: 1 holds it, 0 runs it); the controller left the bus to come back with it",
                   seen.firmware_bytes, records, cpucs.c_str()));
    }
    if (seen.boots > boots_seen_) {
      boots_seen_ = seen.boots;
      // The driver sends a bitstream only to the modem revisions that carry an FPGA.
      std::string fpga = seen.fpga_loads > 0 ? Format("the FPGA loaded with %zu bytes", seen.fpga.size())
                                             : std::string("no FPGA bitstream, which this modem revision does not take");
      Print(Format("boot: the DSP runs its code, sent in %zu IDMA blocks; ", seen.idma.size()) + fpga);
    }
    std::uint16_t state = host_.line().ModemState();
    // `modem_state_` starts at 0xFFFF rather than at a first state, so the state found after the
    // boot is printed as a change too. Nothing is printed until the DSP has booted.
    if (seen.boots > 0 && state != modem_state_) {
      modem_state_ = state;
      Print(Format("line: %s (the modem's state)", ModemStateName(state)));
      if (state == usbmodem::LineDsp::kShowtime) modem_showtime_ = clock_.Now();
    }
    std::optional<std::uint32_t> speed = host_.ShowtimeLinkSpeed();
    // Only this value ends the wait for showtime: the modem's own state above is printed but is
    // not enough, as the driver may learn of it later.
    if (!speed) return false;
    link_speed_ = *speed;
    std::string after;
    if (modem_showtime_) {
      after = Format(" %.2f s after the modem, as its cycle of line reads came to the rates",
                     std::chrono::duration<double>(clock_.Now() - *modem_showtime_).count());
    }
    Print(Format("showtime: the driver saw it%s; it reports %u kbit/s downstream (OID_GEN_LINK_SPEED)", after.c_str(),
                 static_cast<unsigned>(*speed / 10)));
    return true;
  }

  // A device's identity as its descriptor gives it.
  static std::string Identity(const USB_DEVICE_DESCRIPTOR& descriptor) {
    return Format("%04X:%04X, bcdDevice 0x%04X, class %u/%u/%u", descriptor.idVendor.value(),
                  descriptor.idProduct.value(), descriptor.bcdDevice.value(), descriptor.bDeviceClass,
                  descriptor.bDeviceSubClass, descriptor.bDeviceProtocol);
  }

  // Both rates as the utility reads them: the line state machine's result block through the
  // control device (function 3), whose rate word counts in units of 32 kbit/s.
  void ReportRates() {
    namespace records = control_records;
    // Failure here is printed and nothing more: the rates stay unset, the call is still made, and
    // Summary falls back on the driver's link speed.
    kernel::IoManager& io = host_.kernel().io();
    std::uint32_t handle = 0;
    NTSTATUS status = io.Open(records::kControlDevicePath, &handle);
    if (!NT_SUCCESS(status)) {
      Print(Format("rates: the control device did not open (0x%08X)", static_cast<unsigned>(status)));
      return;
    }
    std::vector<std::byte> record(records::kRecordSize, std::byte{' '});
    std::vector<std::byte> reply(records::kRecordSize, std::byte{' '});
    ULONG bytes = 0;
    status = io.DeviceIoControl(handle, records::IOCTL_USBADSL_GET_SM_CMV, record, reply, &bytes, 2000ms);
    // Closed before the answer is judged, so the failure return below does not leave the handle
    // open.
    io.Close(handle);
    const auto* answer = reinterpret_cast<const records::SM_CMV_RECORD*>(reply.data());
    if (!NT_SUCCESS(status) || bytes != records::kRecordSize || answer->Result != records::kResultSuccess) {
      Print(Format("rates: the control device did not answer (0x%08X)", static_cast<unsigned>(status)));
      return;
    }
    std::uint32_t rate_word = answer->Words[records::kSmRateWord];
    // The word 0x00F00020 gives 240 units down and 32 up, so 7680 and 1024 kbit/s.
    std::uint32_t down = rate_word >> 16, up = rate_word & 0xFFFF;
    downstream_ = down * 32;
    upstream_ = up * 32;
    Print(Format("rates: %u kbit/s downstream, %u kbit/s upstream, as the modem utility shows them (the line's rate "
                 "word 0x%08X through the control device: %u and %u units of 32 kbit/s)",
                 *downstream_, *upstream_, rate_word, down, up));
    // OID_GEN_LINK_SPEED counts 100 bit/s; what it gives for each unit tells the two apart.
    if (down > 0 && link_speed_ / 10 != *downstream_) {
      // Bits per unit, rounded to the nearest by adding half the divisor: 240 units and a link
      // speed of 75000 (7500 kbit/s) give (7500000 + 120) / 240 = 31250. `100ull` makes the
      // product 64-bit, as 32 bits could not hold it for large speeds, and `down > 0` guards the
      // division.
      Print(Format("rates: the driver's %u kbit/s is the same %u units counted as %u bit/s each, not 32000",
                   static_cast<unsigned>(link_speed_ / 10), down, static_cast<unsigned>((link_speed_ * 100ull + down / 2) / down)));
    }
  }

  // PPPoE's discovery as the access concentrator received it. The driver gathers offers for a
  // while after its PADI, then waits as long for the PADS after its PADR, so the call shows
  // "proceeding" for both waits.
  void ReportDiscovery() {
    // Null when the host has no access concentrator, in which case there is no discovery to
    // report.
    farend::PppoeAccessConcentrator* concentrator = host_.pppoe();
    if (concentrator == nullptr) return;
    for (const farend::ReceivedPppoeFrame& frame : concentrator->TakeReceivedFrames()) {
      if (!frame.packet || frame.packet->ether_type != farend::kEtherTypePppoeDiscovery) continue;
      std::uint8_t code = frame.packet->code;
      // A repeated PADI overwrites the time, so the wait printed with a PADR counts from the last
      // PADI before it. A PADR with no PADI seen is not reported.
      if (code == farend::kPadi) {
        padi_ = frame.when;
        Print("PPPoE: the driver's PADI reached the access concentrator, which answered with an offer (PADO)");
      } else if (code == farend::kPadr && padi_) {
        padr_ = frame.when;
        Print(Format("PPPoE: the driver's PADR came %.2f s after its PADI, the time it gathers offers; "
                     "the access concentrator confirmed with a PADS",
                     std::chrono::duration<double>(frame.when - *padi_).count()));
      }
    }
  }

  // The list is a history, and the index into it goes on from Call into Drop, so each state is
  // printed once and a short one between two looks is not lost.
  void ReportCallStates() {
    std::vector<ULONG> states = host_.tapi().call_states();
    for (; call_states_seen_ < states.size(); ++call_states_seen_) {
      Print(Format("call: %s", CallStateName(states[call_states_seen_])));
    }
  }

  bool Call() {
    // Pending is not a refusal: the driver completes the request later, and the wait below decides
    // whether the call came up.
    NDIS_STATUS status = host_.tapi().OpenLineAndCall("1");
    if (status != NDIS_STATUS_SUCCESS && status != NDIS_STATUS_PENDING) {
      Print(Format("call: the line refused it with 0x%08X", static_cast<unsigned>(status)));
      return false;
    }
    result_.connected = WaitFor([this] {
      ReportDiscovery();
      ReportCallStates();
      return host_.tapi().call_state() == LINECALLSTATE_CONNECTED && host_.CallLink().has_value();
    });
    if (!result_.connected) {
      if (!result_.stopped) Print("call: not connected in time");
      return false;
    }
    // Holds a value, because the wait that just succeeded asked for it; SendUp, TakeDown and
    // OpenLcp all need `link_` set from it.
    std::optional<kernel::WanWrapper::Link> link = host_.CallLink();
    link_ = link->context;
    std::string wait;
    if (padr_) {
      wait = Format(", %.2f s after the PADR: the driver takes the PADS once its wait for one ends",
                    std::chrono::duration<double>(clock_.Now() - *padr_).count());
    }
    Print(Format("call: the link is up at %u kbit/s (the driver's line-up to NDISWAN)%s",
                 static_cast<unsigned>(link->link_speed / 10), wait.c_str()));
    if (farend::PppoeAccessConcentrator* concentrator = host_.pppoe()) {
      if (std::optional<farend::PppoeSession> session = concentrator->session()) {
        Print(Format("PPPoE: session 0x%04X between %s and the access concentrator %s", session->id,
                     Mac(session->host).c_str(), Mac(session->access_concentrator).c_str()));
      }
    }
    return true;
  }

  bool SendUp(const Bytes& frame) {
    std::vector<std::byte> bytes = AsBytes(frame);
    NDIS_STATUS status = host_.wan().Send(link_, bytes);
    return status == NDIS_STATUS_SUCCESS || status == NDIS_STATUS_PENDING;
  }

  // The frames NDISWAN got on the link since the last look.
  std::vector<Bytes> TakeDown() {
    std::vector<Bytes> frames;
    for (const std::vector<std::byte>& frame : host_.wan().TakeReceived(link_)) frames.push_back(FromBytes(frame));
    return frames;
  }

  // LCP as NDISWAN's PPP runs it (dial_up_call.h).
  bool OpenLcp() {
    LcpNegotiation lcp(host_.wan(), link_);
    if (!lcp.Start()) {
      Print("LCP: the driver refused the Configure-Request");
      return false;
    }
    bool open = WaitFor([&] { return lcp.Step(host_.ppp().opened()); });
    result_.lcp_open = open;
    if (open) {
      Print("LCP: open both ways; an Echo-Request came back as its Echo-Reply");
    } else if (!result_.stopped) {
      Print("LCP: the link did not open in time");
    }
    return open;
  }

  // Data frames each way, every one compared with what was sent.
  void Exchange() {
    std::vector<Bytes> sent_up, sent_down, got_up, got_down;
    core::Instant end = clock_.Now() + options_.connected;
    core::Instant report = clock_.Now() + 1s;
    // At least one frame each way, however short the time.
    for (std::uint32_t sequence = 0; sequence == 0 || (clock_.Now() < end && !Stopped()); ++sequence) {
      // Lengths run from 64 to 1263 bytes and then start over: frame 0 has 64, frame 1199 has
      // 1263, frame 1200 has 64 again. The bytes count up from sequence * 7 modulo 256, so frame 1
      // begins 7, 8, 9; neighbouring frames differ, and a lost or swapped one shows.
      Bytes payload(64 + sequence % 1200);
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(sequence * 7 + i);
      Bytes up = farend::BuildPppFrame({false, farend::kPppIp, payload});
      if (SendUp(up)) sent_up.push_back(up);
      // Reversed, the bytes count down, so a frame sent up that came back by mistake would not
      // pass for the one sent down.
      std::reverse(payload.begin(), payload.end());
      host_.ppp().Send(farend::kPppIp, payload);
      sent_down.push_back(farend::BuildPppFrame({false, farend::kPppIp, payload}));
      clock_.Sleep(options_.frame_period);
      Collect(got_up, got_down);
      if (clock_.Now() >= report) {
        // Adding to the last due time, not to the present, keeps the reports from drifting later
        // with each pass.
        report += 1s;
        Counters();
      }
    }
    // Whatever is still on its way arrives within a few periods.
    WaitFor([&] {
      // Tests only how many frames came; Compare checks their content afterwards, also when this
      // wait runs out.
      Collect(got_up, got_down);
      return got_up.size() >= sent_up.size() && got_down.size() >= sent_down.size();
    }, 2s);
    result_.frames_up = Compare("up", sent_up, got_up);
    result_.frames_down = Compare("down", sent_down, got_down);
    Print(Format("data: %zu of %zu frames reached the far end intact, %zu of %zu reached NDISWAN intact",
                 result_.frames_up, sent_up.size(), result_.frames_down, sent_down.size()));
  }

  // Keeps only IP frames, since LCP frames share the link and would shift the positions that
  // Compare goes by. A frame that does not parse is left out as well and shows there as missing or
  // out of step.
  void Collect(std::vector<Bytes>& got_up, std::vector<Bytes>& got_down) {
    for (const farend::ReceivedPppFrame& frame : host_.ppp().TakeReceivedFrames()) {
      if (frame.frame && frame.frame->protocol == farend::kPppIp) got_up.push_back(frame.bytes);
    }
    for (const Bytes& frame : TakeDown()) {
      farend::PppParse parse = farend::ParsePppFrame(frame);
      if (parse.frame && parse.frame->protocol == farend::kPppIp) got_down.push_back(frame);
    }
  }

  // Frames are matched by position, so one loss upsets those that follow: sent A, B, C and
  // received A, C gives 1 intact and 2 wrong. `frames_wrong` runs on over both directions, so just
  // the first mismatch of the whole run is printed.
  std::size_t Compare(const char* direction, const std::vector<Bytes>& sent, const std::vector<Bytes>& got) {
    std::size_t intact = 0;
    for (std::size_t i = 0; i < std::max(sent.size(), got.size()); ++i) {
      if (i < sent.size() && i < got.size() && sent[i] == got[i]) {
        ++intact;
        continue;
      }
      if (result_.frames_wrong++ == 0) {
        Print(Format("data: frame %zu %s: %zu bytes sent, %zu bytes received", i, direction,
                     i < sent.size() ? sent[i].size() : 0, i < got.size() ? got[i].size() : 0));
      }
    }
    return intact;
  }

  void Counters() {
    auto value = [this](NDIS_OID oid) {
      std::optional<std::uint32_t> answer = host_.QueryUlong(oid);
      return answer ? std::to_string(*answer) : std::string("-");
    };
    Print("driver: frames sent " + value(OID_GEN_XMIT_OK) + ", received " + value(OID_GEN_RCV_OK) + ", send errors " +
          value(OID_GEN_XMIT_ERROR) + ", receive errors " + value(OID_GEN_RCV_ERROR) + ", no buffer " +
          value(OID_GEN_RCV_NO_BUFFER) + ", CRC errors " + value(OID_GEN_RCV_CRC_ERROR));
    farend::VcCounters vc = host_.far_end().vc_counters(host_.vc());
    farend::FaultCounts faults = host_.far_end().faults();
    // Overwritten with the far end's current total at each report; Drop reports last, so its
    // figure is the one FailedStep judges.
    result_.far_end_faults = std::accumulate(faults.begin(), faults.end(), std::uint64_t{0});
    Print(Format("far end: cells in %llu, frames in %llu, cells out %llu, frames out %llu, refused %llu",
                 static_cast<unsigned long long>(vc.cells_received),
                 static_cast<unsigned long long>(vc.frames_received), static_cast<unsigned long long>(vc.cells_sent),
                 static_cast<unsigned long long>(vc.frames_sent),
                 static_cast<unsigned long long>(result_.far_end_faults)));
  }

  void Drop() {
    if (host_.tapi().ht_call() == 0) return;
    // The drop's waits are short and run even when stopped, so the call ends as it should.
    NDIS_STATUS status = host_.tapi().Drop();
    // Calls RunUntil directly, because WaitFor would end at its first look after a stop.
    bool down = host_.RunUntil([this] {
      ReportCallStates();
      return !host_.CallLink().has_value();
    }, 5s, kPoll);
    result_.dropped = status == NDIS_STATUS_SUCCESS && down;
    if (status == NDIS_STATUS_SUCCESS) {
      Print(down ? "drop: the call is dropped and the link down" : "drop: the call is dropped but the link still up");
    } else {
      Print(Format("drop: the driver refused it (0x%08X)", static_cast<unsigned>(status)));
    }
    if (farend::PppoeAccessConcentrator* concentrator = host_.pppoe()) {
      bool ended = host_.RunUntil([concentrator] { return !concentrator->session().has_value(); }, 2s, kPoll);
      Print(ended ? "PPPoE: the far end saw the session end" : "PPPoE: the far end still holds the session");
      result_.dropped = result_.dropped && ended;
    }
    // The call is closed before the line that carries it, and the provider is shut down last.
    host_.tapi().CloseCall();
    host_.tapi().Close();
    host_.tapi().ProviderShutdown();
    Counters();
  }

  void Summary() {
    std::string rates = "no rates read";
    // ReportRates sets both rates together, so a downstream value means `upstream_` can be read
    // too. A link speed of 0 here means that no speed was read in showtime.
    if (downstream_) {
      rates = Format("%u kbit/s down and %u kbit/s up (the utility's figures; the driver reports %u kbit/s down)",
                     *downstream_, *upstream_, static_cast<unsigned>(link_speed_ / 10));
    } else if (link_speed_ != 0) {
      rates = Format("%u kbit/s down as the driver reports it", static_cast<unsigned>(link_speed_ / 10));
    }
    const char* failed = result_.FailedStep();
    std::string verdict = failed == nullptr ? std::string("every step passed") : std::string("failed: ") + failed;
    Print(Format("summary: %s; %s; %zu frames up and %zu down intact, %zu wrong, %llu refused at the far end",
                 verdict.c_str(), rates.c_str(), result_.frames_up, result_.frames_down, result_.frames_wrong,
                 static_cast<unsigned long long>(result_.far_end_faults)));
  }

  WanHost& host_;
  core::Clock& clock_;
  const DemoOptions& options_;
  const std::function<void(const std::string&)>& print_;
  core::Instant start_{0};
  DemoResult result_;
  std::size_t arrivals_seen_ = 0;
  std::size_t removals_seen_ = 0;
  std::size_t boots_seen_ = 0;
  std::uint16_t modem_state_ = 0xFFFF;
  std::uint32_t link_speed_ = 0;
  std::optional<core::Instant> modem_showtime_;
  std::optional<std::uint32_t> downstream_, upstream_;  // kbit/s, from the rate word
  std::optional<core::Instant> padi_, padr_;
  std::size_t call_states_seen_ = 0;
  NDIS_WAN_HANDLE link_ = 0;
};

}  // namespace

// Tests follow the order of the run, so a step that failed because an earlier one did is not named
// in its place. A stop comes first, as it leaves later steps undone without any being at fault.
const char* DemoResult::FailedStep() const {
  if (stopped) return "stopped before the end";
  if (!showtime) return "the driver did not see showtime";
  if (!connected) return "the call did not connect";
  if (!lcp_open) return "PPP's LCP did not open";
  if (frames_up == 0 || frames_down == 0 || frames_wrong > 0) return "data frames were lost or changed";
  if (far_end_faults > 0) return "the far end refused frames";
  if (!dropped) return "the call did not drop cleanly";
  return nullptr;
}

sim::usbmodem::LineDsp::Script DemoLine() {
  // The phase counts are status reads: 4 untrained and 10 training, so 14 pass before showtime and
  // both states can be seen on the way. The rate word stands for 240 x 32 = 7680 kbit/s down and
  // 32 x 32 = 1024 kbit/s up.
  usbmodem::LineDsp::Script script;
  script.phases = {{usbmodem::LineDsp::kUntrained, 4}, {usbmodem::LineDsp::kInitializing, 10},
                   {usbmodem::LineDsp::kShowtime, 0}};
  // RATE 0 in units of 32 kbit/s: downstream in the high half.
  script.rate_word = (240u << 16) | 32u;
  return script;
}

DemoResult RunDemo(WanHost& host, const DemoOptions& options, const std::function<void(const std::string&)>& print) {
  return Demo(host, options, print).Run();
}

}  // namespace velarion::host
