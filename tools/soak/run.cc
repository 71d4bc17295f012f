#include "tools/soak/run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/line/line_state.h"
#include "driver/miniport/atmusb.h"
#include "hosts/wan_host.h"
#include "loader/loader.h"
#include "platform/core/clock.h"
#include "platform/core/machine.h"
#include "platform/kernel/io/io.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ndis/ndis.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "platform/kernel/ndis/ndis_tapi.h"
#include "records/cmv.h"
#include "records/control_records.h"
#include "sim/farend/far_end.h"
#include "sim/farend/oam.h"
#include "sim/farend/ppp.h"
#include "sim/farend/pppoe.h"
#include "sim/usbmodem/line_dsp.h"
#include "sim/usbmodem/usb_modem.h"
#include "tools/program_run.h"
#include "tools/soak/lan.h"
#include "tools/soak/utility.h"

namespace velarion::soak {

namespace {

namespace farend = sim::farend;
namespace usbmodem = sim::usbmodem;
namespace cr = control_records;
using namespace std::chrono_literals;

// What marks a frame as the soak's own: the tag, the direction and the frame's number.
constexpr std::uint8_t kTag[4] = {'S', 'O', 'A', 'K'};
constexpr std::size_t kMarkBytes = 4 + 1 + 4;
// The largest PPP frame every mode carries: the PPPoE maximum.
constexpr std::size_t kMaxPppFrame = 1492;
constexpr core::Duration kStep = 10ms;
constexpr core::Duration kTrafficPeriod = 200ms;
// How long after its send a frame may be lost and the loss still be put down to a counter or
// an event of the device or call: a frame waits in the driver while the line trains. A frame
// sent later on its way that has arrived before the mark shows that the mark came too late (the
// frames of one way keep their order; a later frame overtakes one only by this much, as the
// Ethernet adapter's queue puts a frame that found no buffer behind the next).
constexpr core::Duration kLossBefore = 50ms;
constexpr core::Duration kLossAfter = 5s;
constexpr core::Duration kOvertaking = 100ms;
// An up frame goes to the far end within a step or two when nothing holds it (a transfer that
// never completes is marked at the frame it takes, a line out of showtime at every step): an
// event or a count long after its send came too late for it. Down frames wait at the far end while the line
// is down, for many seconds, and keep the whole of kLossAfter.
constexpr core::Duration kUpUnderWay = 250ms;
// After the plan: the frames still under way get this long.
constexpr core::Duration kSettle = 5s;

enum class Direction : std::uint8_t { Up = 'U', Down = 'D' };
// The numbers of the frames the plan breaks on purpose.
constexpr std::uint32_t kBroken = 0xFFFFFFFF;
constexpr std::uint32_t kWholeBehindJunk = 0xFFFFFFFE;

std::string Format(const char* format, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

struct SentFrame {
  std::vector<std::uint8_t> bytes;  // the PPP frame as sent
  core::Instant when{0};
  std::optional<std::size_t> send_id;  // a pended send, until its completion is known
  bool owed = true;                    // sent with success: it must arrive or be lost counted
  bool arrived = false;
  core::Instant arrived_at{0};
};

// The ways a loss can take: up (to the far end), down (to the host), or both.
enum Ways : std::uint8_t { kUpWay = 1, kDownWay = 2, kBothWays = 3 };

// A loss the run can put down to what explains it: an event of the device, the call or the line,
// which may take every frame under way in both directions; a fault on one pipe, which takes the
// frames of its way; or a counter of loss that moved, which explains as many frames of its way as
// it moved by.
struct LossMark {
  core::Instant from{0};
  core::Instant to{0};  // a stretch: frames sent up to here may be lost
  std::uint8_t ways = kBothWays;
  std::optional<std::uint64_t> frames;  // a counter's: how many frames it may still explain
  core::Duration slack{0};               // how long after `to` a frame sent may still be lost
};

class Run {
 public:
  Run(const Plan& plan, const RunOptions& options) : plan_(plan), options_(options) {}

  RunResult Go() {
    tools::MachineFolder folder({}, "velarion-soak");
    if (folder.path().empty()) {
      result_.failures.push_back("no machine folder could be made");
      return std::move(result_);
    }
    core::MachineOptions machine_options;
    machine_options.root = folder.path();
    machine_options.clock.kind = core::ClockKind::Virtual;
    machine_options.clock.schedule = options_.schedule;
    machine_options.seed = plan_.seed;
    core::Machine machine(machine_options);
    core::Machine::ScopedCurrent current(machine);
    clock_ = &machine.clock();
    if (options_.watch != nullptr) options_.watch->Attach(clock_, plan_.seed);
    core::Clock::Registration registration = clock_->RegisterThread("soak");
    clock_->SetDeadlockHandler([this](const std::string& report) {
      deadlocked_ = true;
      Fail("deadlock: " + report);
    });
    start_ = clock_->Now();
    {
      kernel::Kernel kernel(machine);
      kernel_ = &kernel;
      Body();
      TakeViolations();
      ReleaseUtilityLock();
      utility_.reset();
      lan_.reset();
      world_.reset();
      kernel.io().Shutdown();
      TakeViolations();
      kernel_ = nullptr;
    }
    result_.virtual_seconds = std::chrono::duration<double>(clock_->Now() - start_).count();
    core::ReplayLog replayed = clock_->replay_log();
    result_.replay_steps = replayed.steps;
    result_.replay_digest = replayed.digest;
    result_.replay_log = replayed.Lines();
    if (replayed.outside_waits != 0 || replayed.outside_changes != 0) {
      // A thread of the world that is not registered runs as the host lets it: the seed no longer
      // gives one interleaving.
      Fail(Format("the replay did not cover every thread: %llu waits and %llu changes by threads not registered",
                  static_cast<unsigned long long>(replayed.outside_waits),
                  static_cast<unsigned long long>(replayed.outside_changes)));
    }
    if (options_.watch != nullptr) options_.watch->Attach(nullptr, plan_.seed);
    clock_->SetDeadlockHandler({});
    return std::move(result_);
  }

 private:
  // ---- The run ----
  // What is due at a moment of the plan: a plan event (with the event, so that a device coming
  // back in the same step can take its USB faults from its arrival) or a second half.
  struct Due {
    std::function<void()> action;
    std::optional<PlanEvent> event = std::nullopt;
  };
  using DueList = std::multimap<core::Instant, Due>;

  void Body() {
    host::WanHostOptions options;
    options.mode = plan_.mode;
    options.blank_modem = true;
    options.ppp_peer = true;
    if (Ethernet()) LanEnds::Configure(options, plan_.mode);
    if (plan_.loader) options.loader_entry = LoaderDriverEntry;
    world_ = std::make_unique<host::WanHost>(*kernel_, options);
    std::string error;
    if (Ethernet()) world_->ndis().SetMediumArray({NdisMedium802_3});
    if (!world_->Load(Ethernet() ? "cvlusbae" : "cvlusbaw", Ethernet() ? LanDriverEntry : DriverEntry, &error)) {
      return Fail("the driver did not load: " + error);
    }
    if (Ethernet()) lan_ = std::make_unique<LanEnds>(*world_, plan_.mode, plan_.seed);
    present_ = world_->PlugInModem() != 0;
    plugged_at_ = clock_->Now();
    Log(Format("mode %u: the blank controller is plugged in", plan_.mode));
    if (!Within(180s, [&] { return Ethernet() ? world_->modem().loaded() && world_->MediaConnected()
                                              : world_->ShowtimeLinkSpeed().has_value(); })) {
      return Fail("the line did not reach showtime from the blank controller");
    }
    Log("showtime");
    want_call_ = true;
    if (!Within(20s, [&] { return EnsureCall(); })) {
      return Fail(Ethernet() ? "the adapter did not carry frames in showtime" : "the first call did not connect");
    }
    if (plan_.utility) {
      utility_ = std::make_unique<UtilityWorkers>();
      Log("the utility's workers poll the driver");
    }
    plan_start_ = clock_->Now();
    RunPlanEvents();
    if (deadlocked_) return;
    Restore();
    if (deadlocked_) return;
    Teardown();
    // After the Halt: every pended send and every control-device request has its answer.
    CheckLedger();
    CheckControlAnswered();
    StopUtility();
  }

  void RunPlanEvents() {
    // Plan events, and the second halves of the events that end later (a device back), in time
    // order; ties keep the order they were added in.
    DueList due;
    for (const PlanEvent& event : plan_.events) {
      due.emplace(plan_start_ + std::chrono::milliseconds(event.at_ms),
                  Due{[this, event, &due] { Apply(event, due); }, event});
    }
    if (options_.sabotage != Sabotage::None) {
      due.emplace(plan_start_ + std::chrono::milliseconds(plan_.duration_ms / 2), Due{[this] { Break(); }});
    }
    const core::Instant end = plan_start_ + std::chrono::milliseconds(plan_.duration_ms);
    core::Instant next_traffic = clock_->Now();
    core::Instant next_check = clock_->Now();
    while (clock_->Now() < end && !deadlocked_) {
      while (!due.empty() && due.begin()->first <= clock_->Now()) {
        auto action = std::move(due.begin()->second.action);
        due.erase(due.begin());
        action();
      }
      if (clock_->Now() >= next_traffic) {
        Traffic();
        next_traffic += kTrafficPeriod;
      }
      Step();
      if (clock_->Now() >= next_check) {
        CheckCounters();
        TakeViolations();
        next_check += 1s;
      }
    }
    // What the plan left to come back comes back now.
    for (auto& [when, entry] : due) entry.action();
  }

  // One step of virtual time, and what it brought.
  void Step() {
    clock_->Sleep(kStep);
    // The state's family: its _TX and _RX steps alternate on every poll.
    const std::uint32_t state = AdapterLineState() & ~0xFu;
    if (state != last_line_state_ && !ending_) {
      Log(Format("line state 0x%X", state));
      last_line_state_ = state;
    }
    Collect();
    WatchLossCounters();
    WatchUsbFaultsApplied();
    // While the modem's line is out of showtime, what is under way waits or goes: the driver's
    // line state machine sees it only at a later poll, and the call or the link follows. (The
    // state machine's own state says little of the data: after D0 it starts again from a hard
    // reset while the link it had carries traffic.)
    if (!ending_ && present_ && world_->line().ModemState() != usbmodem::LineDsp::kShowtime) {
      loss_marks_.push_back({clock_->Now(), clock_->Now(), kBothWays, std::nullopt, kStep});
    }
    // A driver stopped on a device failure takes and gives nothing until the device is replugged
    // (at the restore, as a person would): what is sent meanwhile is lost with the device. The
    // WAN adapter's call goes down with it; the Ethernet adapter keeps its link.
    if (!ending_ && DriverFailed()) MarkLoss();
    if (Ethernet()) return WatchLanLink();
    if (link_.has_value() && !Link().has_value() && !ending_) {
      // The call went down on its own (line down, the peer): what was under way is lost with it.
      Log("the call went down");
      MarkLoss();
      ForgetCall();
    }
    if (want_call_ && present_ && !stopped_ && !asleep_ && clock_->Now() >= next_call_try_) {
      if (!EnsureCall()) next_call_try_ = clock_->Now() + 1s;
    }
  }

  template <class Done>
  bool Within(core::Duration limit, Done done) {
    const core::Instant end = clock_->Now() + limit;
    while (!deadlocked_) {
      if (done()) return true;
      if (clock_->Now() >= end) return false;
      Step();
    }
    return false;
  }

  // ---- Faults ----
  void Apply(const PlanEvent& event, DueList& due) {
    Log("plan: " + DescribeEvent(event));
    const core::Instant back = clock_->Now() + std::chrono::milliseconds(event.b);
    switch (event.kind) {
      case EventKind::LineDrop:
        if (!present_) return;
        world_->line().SetPhases({{usbmodem::LineDsp::kUntrained, event.a},
                                  {usbmodem::LineDsp::kInitializing, 5},
                                  {usbmodem::LineDsp::kShowtime, 0}});
        MarkLoss();
        return;
      case EventKind::DspFault:
        if (!present_) return;
        world_->line().InjectFault(static_cast<usbmodem::LineDsp::Fault>(event.a), event.b);
        return;
      case EventKind::UsbFault:
        return InjectUsbFault(event);
      case EventKind::BadFrame:
        return SendBadFrame(event.a);
      case EventKind::OamLoopback: {
        farend::OamTarget target{world_->vc(), static_cast<farend::OamFlow>(event.a)};
        farend::OamId end_point;
        end_point.fill(0xFF);
        world_->far_end().SendLoopback(target, end_point);
        return;
      }
      case EventKind::ControlRequest:
        return ControlRequest(event.a);
      case EventKind::Padt:
        if (world_->pppoe() != nullptr) world_->pppoe()->SendPadt();
        MarkLoss();
        ForgetCall();
        return;
      case EventKind::CallDrop: {
        NDIS_STATUS dropped = world_->tapi().Drop();
        Log(Format("tapi drop: 0x%08X", dropped));
        world_->tapi().CloseCall();
        MarkLoss();
        ForgetCall();
        want_call_ = false;
        due.emplace(back, Due{[this] {
          Log("a new call is wanted");
          want_call_ = true;
          next_call_try_ = clock_->Now();
        }});
        return;
      }
      case EventKind::Replug:
        if (!present_) return;
        MarkLoss();
        ForgetCall();
        world_->UnplugModem();
        present_ = false;
        Log("removed");
        due.emplace(back, Due{[this, event, &due] { PlugBack(LoaderFaultOf(event), &due); }});
        return;
      case EventKind::PnpStop: {
        if (!present_ || stopped_ || asleep_) return;
        MarkLoss();
        ForgetCall();
        NTSTATUS status = DeviceRequest([&] { return world_->ndis().StopDevice(); });
        Log(Format("stop: 0x%08X", status));
        if (status != STATUS_SUCCESS) return;
        stopped_ = true;
        due.emplace(back, Due{[this] { StartBack(); }});
        return;
      }
      case EventKind::PowerCycle: {
        if (!present_ || stopped_ || asleep_) return;
        MarkLoss();
        ForgetCall();
        NTSTATUS status = DeviceRequest([&] { return world_->ndis().SetPower(PowerDeviceD3); });
        Log(Format("D3: 0x%08X", status));
        if (status != STATUS_SUCCESS) return;
        asleep_ = true;
        due.emplace(back, Due{[this] { WakeBack(); }});
        return;
      }
    }
  }

  // The host's Plug and Play and power requests go between the bus's changes, as the Plug and
  // Play manager sends them: a stop sent while the blank controller left the bus to come back
  // as the modem reached a PDO that the removal had already deleted.
  NTSTATUS DeviceRequest(const std::function<NTSTATUS()>& request) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    world_->pdos().BetweenChanges([&] { status = request(); });
    return status;
  }

  // The modem comes back as a blank controller. The plan's USB faults of the same step (those
  // still due by now in `due`) are on it from its arrival: put in after the plug, they would meet
  // whichever transfers the driver's start had sent by the time the soak's thread had its turn
  // again, which only the threads' order decides.
  void PlugBack(std::optional<LoaderFault> loader_fault = std::nullopt, DueList* due = nullptr) {
    if (present_) return;
    world_->NewModem(usbmodem::UsbModemOptions{}, usbmodem::LineDsp::Script{});
    arrivals_at_plug_ = world_->arrival_counts().total();
    std::vector<kernel::UsbArrivalFault> faults;
    if (plan_.loader && loader_fault.has_value()) faults.push_back(LoaderArrivalFault(*loader_fault));
    for (auto it = due != nullptr ? due->begin() : DueList::iterator{}; due != nullptr && it != due->end() &&
                                                                        it->first <= clock_->Now();) {
      const std::optional<PlanEvent>& event = it->second.event;
      if (!event.has_value() || event->kind != EventKind::UsbFault) {
        ++it;
        continue;
      }
      Log("plan: " + DescribeEvent(*event) + " (on the device from its arrival)");
      if (std::optional<kernel::UsbArrivalFault> fault = BusFaultOf(*event)) faults.push_back(*fault);
      it = due->erase(it);
    }
    const kernel::UsbDeviceId device = world_->PlugInModem(faults);
    present_ = device != 0;
    plugged_at_ = clock_->Now();
    stopped_ = asleep_ = start_failed_ = false;
    ++adapter_generation_;
    reopen_line_ = true;
    Log(present_ ? "the blank controller is back" : "the modem could not go back on the bus");
  }

  void StartBack() {
    if (!stopped_) return;
    stopped_ = false;
    if (!present_) return;
    ++adapter_generation_;
    reopen_line_ = true;
    NTSTATUS status = DeviceRequest([&] { return world_->ndis().RestartDevice(); });
    Log(Format("restart: 0x%08X", status));
    start_failed_ = status != STATUS_SUCCESS;
  }

  void WakeBack() {
    if (!asleep_) return;
    asleep_ = false;
    if (!present_) return;
    ++adapter_generation_;
    NTSTATUS status = DeviceRequest([&] { return world_->ndis().SetPower(PowerDeviceD0); });
    Log(Format("D0: 0x%08X", status));
  }

  void InjectUsbFault(const PlanEvent& event) {
    std::vector<kernel::UsbDeviceId> devices = world_->bus().Devices();
    if (devices.empty()) return;
    if (std::optional<kernel::UsbArrivalFault> fault = BusFaultOf(event)) {
      world_->bus().InjectFault(devices.front(), fault->endpoint, fault->fault);
    }
    // An error on any pipe can stop the device, and with it the call and what was under way; a
    // transfer that never completes holds the frames that the next transfers carry until the
    // pipe is aborted, which the plan's later events or the end do.
    // What it takes is marked when it hits a transfer (WatchUsbFaultsApplied).
  }

  // The plan's USB fault as the bus takes it; none for one on isochronous input, which the modem
  // takes (as failed packets) here.
  std::optional<kernel::UsbArrivalFault> BusFaultOf(const PlanEvent& event) {
    if (event.a == 1 && InputIsochronous()) {
      // An isochronous endpoint has no handshake to stall or fail a transfer with: what goes
      // wrong there are packets, which the driver skips.
      std::vector<std::size_t> packets;
      for (std::size_t i = 0; i < event.c; ++i) packets.push_back(i * 3);
      world_->modem().FailIsoPackets(packets);
      MarkLoss(kLossAfter, kDownWay);
      return std::nullopt;
    }
    constexpr UCHAR kPipes[kUsbPipeCount] = {usbmodem::kBulkOutEndpoint, usbmodem::kBulkInEndpoint,
                                             usbmodem::kInterruptEndpoint, 0x00};
    kernel::UsbFault fault = UsbFaultOfKind(event.b);
    fault.count = event.c;
    return kernel::UsbArrivalFault{kPipes[event.a % kUsbPipeCount], fault};
  }

  // The plan's USB fault kinds: stall, error status, never completes, refused submission.
  static kernel::UsbFault UsbFaultOfKind(std::uint32_t kind) {
    kernel::UsbFault fault;
    switch (kind) {
      case 0:
        fault.kind = kernel::UsbFault::Kind::Stall;
        break;
      case 1:
        fault.kind = kernel::UsbFault::Kind::ErrorStatus;
        fault.status = USBD_STATUS_DEV_NOT_RESPONDING;
        break;
      case 2:
        fault.kind = kernel::UsbFault::Kind::NeverComplete;
        break;
      default:
        fault.kind = kernel::UsbFault::Kind::RefuseSubmit;
        fault.status = USBD_STATUS_DEV_NOT_RESPONDING;
        break;
    }
    return fault;
  }

  // Whether the modem's input runs on interface 2's isochronous alternate settings.
  bool InputIsochronous() {
    std::optional<UCHAR> alternate;
    for (const auto& [interface, setting] : world_->modem().seen().alternates) {
      if (interface == 2) alternate = setting;
    }
    return alternate.value_or(0) != 0;
  }

  void SendBadFrame(std::uint32_t how) {
    // A ragged transfer spoils only the stray bytes behind the cells; its frame is whole and may
    // be taken. The others must never be.
    farend::Aal5Frame frame;
    if (Ethernet()) {
      frame.data = lan_->CircuitFrame(DownInformation(60 + how * 97, how == 3 ? kWholeBehindJunk : kBroken));
    } else {
      frame.data = DownFrameBytes(DownInformation(60 + how * 97, how == 3 ? kWholeBehindJunk : kBroken));
      if (plan_.mode == 0) frame.data.insert(frame.data.begin(), farend::kPppLlcHeader.begin(), farend::kPppLlcHeader.end());
    }
    static constexpr farend::FrameFault kFaults[] = {farend::FrameFault::BadCrc, farend::FrameFault::WrongLength,
                                                     farend::FrameFault::LoseEndOfFrame,
                                                     farend::FrameFault::RaggedTransfer};
    if (how < std::size(kFaults)) {
      world_->far_end().QueueFrame(world_->vc(), frame, kFaults[how]);
    } else {
      farend::VcAddress unknown{world_->vc().vpi, static_cast<std::uint16_t>(world_->vc().vci + 77)};
      world_->far_end().QueueFrame(unknown, frame);
    }
    // A broken frame can take the good ones near it along (a lost end joins two; stray bytes spoil
    // the rest of an isochronous transfer), once it is delivered behind what was queued before.
    MarkLoss(kLossAfter, kDownWay);
  }

  void Break() {
    switch (options_.sabotage) {
      case Sabotage::None:
        return;
      case Sabotage::DoubleCompletion: {
        Log("sabotage: an IRP completed twice");
        PIRP irp = IoAllocateIrp(1, FALSE);
        if (irp == nullptr) return;
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, 0);
        IoCompleteRequest(irp, 0);
        return;
      }
      case Sabotage::UncountedDrop:
        // One of the soak's own frames, so that the drop is one the ledger must miss (a frame of
        // the call's set-up the stack would send again).
        Log("sabotage: the far end swallows the next good frame of the soak's traffic");
        world_->far_end().SwallowGoodFrames(1, [](std::span<const std::uint8_t> frame) {
          constexpr std::uint8_t kUpMark[5] = {kTag[0], kTag[1], kTag[2], kTag[3],
                                               static_cast<std::uint8_t>(Direction::Up)};
          return std::search(frame.begin(), frame.end(), std::begin(kUpMark), std::end(kUpMark)) != frame.end();
        });
        return;
      case Sabotage::BlockOutsideClock: {
        if (options_.watch == nullptr) return;
        Log("sabotage: a work item blocks outside the clock");
        RunWatch* watch = options_.watch;
        kernel_->executor().QueueWorkItem([watch] { watch->Block(); }, "soak: a work item blocked outside the clock");
        return;
      }
      case Sabotage::TimerAtHalt:
        // Armed at the teardown, just before the Halt.
        return;
      case Sabotage::StuckWorker:
        return HoldUtilityLock();
    }
  }

  // ---- Traffic ----
  std::vector<std::uint8_t> Information(Direction direction, std::uint32_t number, std::size_t length) {
    std::vector<std::uint8_t> info(std::max(length, kMarkBytes));
    std::memcpy(info.data(), kTag, 4);
    info[4] = static_cast<std::uint8_t>(direction);
    std::memcpy(info.data() + 5, &number, 4);
    std::uint32_t x = number * 2654435761u + static_cast<std::uint32_t>(direction);
    for (std::size_t i = kMarkBytes; i < info.size(); ++i) {
      x = x * 1103515245u + 12345u;
      info[i] = static_cast<std::uint8_t>(x >> 16);
    }
    return info;
  }
  std::vector<std::uint8_t> DownInformation(std::size_t length, std::uint32_t number) {
    return Information(Direction::Down, number, length);
  }
  static std::vector<std::uint8_t> DownFrameBytes(const std::vector<std::uint8_t>& info) {
    return farend::BuildPppFrame({false, farend::kPppIp, info});
  }

  // A PPP frame's length: often the largest, often a small one, else any.
  std::size_t FrameLength() {
    switch (traffic_random_() % 4) {
      case 0:
        return MaxFrame();
      case 1:
        return 2 + kMarkBytes + traffic_random_() % 60;
      default:
        return 2 + kMarkBytes + traffic_random_() % (MaxFrame() - 2 - kMarkBytes + 1);
    }
  }

  void Traffic() {
    if (Ethernet()) {
      if (!LanCarrying()) return;
      const std::size_t up_length = FrameLength();
      const std::size_t down_length = FrameLength();
      SendUpLan(up_length);
      return SendDown(down_length);
    }
    std::optional<NDIS_WAN_HANDLE> link = Link();
    if (!link.has_value()) return;
    const std::size_t up_length = FrameLength();
    const std::size_t down_length = FrameLength();
    SendUp(*link, up_length);
    SendDown(down_length);
  }

  bool SendUp(NDIS_WAN_HANDLE link, std::size_t length) {
    if (Ethernet()) return SendUpLan(length);
    const std::uint32_t number = next_up_++;
    SentFrame sent;
    sent.bytes = farend::BuildPppFrame({false, farend::kPppIp, Information(Direction::Up, number, length - 2)});
    sent.when = clock_->Now();
    std::size_t id = 0;
    NDIS_STATUS status = world_->wan().Send(
        link, std::span(reinterpret_cast<const std::byte*>(sent.bytes.data()), sent.bytes.size()), &id);
    return KeepUp(number, std::move(sent), status, id);
  }

  // The ledger's entry of an up frame whose send returned `status`.
  bool KeepUp(std::uint32_t number, SentFrame sent, NDIS_STATUS status, std::size_t id) {
    if (status == NDIS_STATUS_PENDING) {
      sent.send_id = id;
    } else {
      sent.owed = status == NDIS_STATUS_SUCCESS;
    }
    up_[number] = std::move(sent);
    return status == NDIS_STATUS_SUCCESS || status == NDIS_STATUS_PENDING;
  }

  void SendDown(std::size_t length) {
    const std::uint32_t number = next_down_++;
    SentFrame sent;
    std::vector<std::uint8_t> info = Information(Direction::Down, number, length - 2);
    if (Ethernet()) {
      sent.bytes = lan_->SendDown(info);
      sent.when = clock_->Now();
      down_[number] = std::move(sent);
      return;
    }
    sent.bytes = DownFrameBytes(info);
    sent.when = clock_->Now();
    world_->ppp().Send(farend::kPppIp, std::move(info));
    down_[number] = std::move(sent);
  }

  // Numbers a frame by its mark; nullopt for a frame not the soak's.
  static std::optional<std::uint32_t> NumberOf(std::span<const std::uint8_t> frame, Direction direction,
                                               std::size_t at = 2) {
    if (frame.size() < at + kMarkBytes || std::memcmp(frame.data() + at, kTag, 4) != 0) return std::nullopt;
    if (frame[at + 4] != static_cast<std::uint8_t>(direction)) return std::nullopt;
    std::uint32_t number;
    std::memcpy(&number, frame.data() + at + 5, 4);
    return number;
  }

  void Arrived(std::map<std::uint32_t, SentFrame>& ledger, std::span<const std::uint8_t> frame, Direction direction,
               std::size_t mark_at = 2) {
    std::optional<std::uint32_t> number = NumberOf(frame, direction, mark_at);
    if (!number.has_value()) return;
    const char* way = direction == Direction::Up ? "up" : "down";
    if (*number == kBroken) return Fail(Format("a broken %s frame was taken as good", way));
    if (*number == kWholeBehindJunk) return;
    auto found = ledger.find(*number);
    if (found == ledger.end()) return Fail(Format("%s frame %u arrived but was never sent", way, *number));
    SentFrame& sent = found->second;
    if (sent.arrived) return Fail(Format("%s frame %u arrived twice", way, *number));
    sent.arrived = true;
    sent.arrived_at = clock_->Now();
    if (frame.size() != sent.bytes.size() || !std::equal(frame.begin(), frame.end(), sent.bytes.begin())) {
      Fail(Format("%s frame %u arrived changed: %zu bytes sent, %zu came", way, *number, sent.bytes.size(),
                  frame.size()));
    }
    if (!sent.owed && direction == Direction::Up) {
      Fail(Format("up frame %u arrived though its send was refused", *number));
    }
  }

  void Collect() {
    if (Ethernet()) {
      CollectLan();
    } else {
      CollectWan();
    }
    for (auto& [number, sent] : up_) {
      if (!sent.send_id.has_value()) continue;
      std::optional<kernel::NdisHost::SendRecord> record = world_->ndis().send(*sent.send_id);
      if (!record.has_value()) {
        sent.send_id.reset();
        continue;
      }
      if (!record->completed) continue;
      sent.owed = record->completion == NDIS_STATUS_SUCCESS;
      sent.send_id.reset();
    }
  }

  void CollectWan() {
    for (const farend::ReceivedPppFrame& frame : world_->ppp().TakeReceivedFrames()) {
      Arrived(up_, frame.bytes, Direction::Up);
    }
    for (const kernel::WanWrapper::Link& link : world_->wan().links()) {
      for (const std::vector<std::byte>& frame : world_->wan().TakeReceived(link.context)) {
        Arrived(down_, std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()), Direction::Down);
      }
    }
  }

  // ---- Loss accounting ----
  // A moment of loss, or a stretch from now on over which frames sent are lost, for every frame of
  // `ways` under way.
  void MarkLoss(core::Duration stretch = core::Duration{0}, std::uint8_t ways = kBothWays) {
    loss_marks_.push_back({clock_->Now(), clock_->Now() + stretch, ways, std::nullopt, kLossBefore});
  }
  // A counter of loss of `ways` that moved by `frames`.
  void MarkCounted(std::uint8_t ways, std::uint64_t frames) {
    loss_marks_.push_back({clock_->Now(), clock_->Now(), ways, frames, kLossBefore});
  }

  // One counter of lost or broken frames: its name, the way of the frames it counts, how many
  // frames one count may take (cells lost from a stream can break the frame behind them too) and
  // its value.
  struct LossCounter {
    std::string name;
    std::uint8_t ways;
    std::uint64_t frames_per_count;
    std::uint64_t value;
  };

  // Every counter of lost or broken traffic on both sides, each with its way. The far end's are
  // its counts on the soak's VC, and the faults of cells that name no VC (a cell lost whole, a
  // fragment of a transfer); a cell for a VC of no frame of the soak's explains nothing.
  std::vector<LossCounter> LossCounters() {
    std::vector<LossCounter> counters;
    farend::FaultCounts vc_faults = world_->far_end().vc_counters(world_->vc()).faults;
    farend::FaultCounts all_faults = world_->far_end().faults();
    for (farend::Fault fault : {farend::Fault::InactiveVc, farend::Fault::Crc, farend::Fault::Length,
                                farend::Fault::Oversize}) {
      counters.push_back({"far end " + std::string(farend::FaultName(fault)), kUpWay, 1,
                          vc_faults[static_cast<std::size_t>(fault)]});
    }
    for (farend::Fault fault : {farend::Fault::TransferFragment, farend::Fault::HeaderError, farend::Fault::Gfc,
                                farend::Fault::ReservedPti}) {
      counters.push_back({"far end " + std::string(farend::FaultName(fault)), kUpWay, 2,
                          all_faults[static_cast<std::size_t>(fault)]});
    }
    if (Ethernet()) {
      counters.push_back({"peer refused", kUpWay, 1, lan_->Refused()});
    } else {
      std::uint64_t ppp = 0;
      for (std::uint64_t count : world_->ppp().counters().faults) ppp += count;
      counters.push_back({"ppp faults", kUpWay, 1, ppp});
    }
    if (world_->pppoe() != nullptr) {
      farend::PppoeCounters pppoe = world_->pppoe()->counters();
      std::uint64_t faults = 0;
      for (std::uint64_t count : pppoe.faults) faults += count;
      counters.push_back({"pppoe faults", kUpWay, 1, faults});
      counters.push_back({"pppoe without session", kUpWay, 1, pppoe.ppp_without_session});
    }
    if (present_) {
      // The packets the modem fails on purpose lose their cells when the next transfer that
      // carries cells comes, which may be long after the plan asked (the line down meanwhile).
      usbmodem::UsbModemSeen seen = world_->modem().seen();
      const std::string modem = Format("modem %u ", adapter_generation_);
      counters.push_back({modem + "out cells dropped", kUpWay, 2, (seen.out_bytes_dropped + 52) / 53});
      counters.push_back({modem + "iso packets failed", kDownWay, 2, seen.iso_packets_failed});
    }
    // The CRC count takes the joined frames too: a broken frame's lost end, its cells held while
    // the line was down, joins the first good frame after showtime, on either adapter.
    if (present_ && !stopped_ && !asleep_ && world_->ndis().adapter_running()) {
      const std::pair<NDIS_OID, std::uint8_t> oids[] = {{OID_GEN_XMIT_ERROR, kUpWay},
                                                        {OID_GEN_RCV_ERROR, kDownWay},
                                                        {OID_GEN_RCV_NO_BUFFER, kDownWay},
                                                        {OID_GEN_RCV_CRC_ERROR, kDownWay}};
      for (const auto& [oid, ways] : oids) {
        counters.push_back({Format("adapter %u oid %08X", adapter_generation_, oid), ways, 1,
                            world_->QueryUlong(oid).value_or(0)});
      }
    }
    return counters;
  }

  void WatchLossCounters() {
    // The counters of an adapter or a modem start at zero with it (their names carry its
    // generation); each explains as much loss as it moved by.
    for (const LossCounter& counter : LossCounters()) {
      auto [it, added] = loss_counters_.emplace(counter.name, 0);
      if (counter.value > it->second) {
        MarkCounted(counter.ways, (counter.value - it->second) * counter.frames_per_count);
      }
      it->second = counter.value;
    }
  }

  // A USB fault waits for its pipe's next transfer, which may come long after the plan put it
  // in (the device stopped, the line training), so what it takes is marked when it hits one. On
  // the bulk output a transfer carries one frame: one that never completes takes that frame alone
  // (the transfers behind it go on), and a stall or an error takes those under way as the pipe is
  // reset. A fault on the bulk input takes the frames of the cells under way. One on the
  // interrupt or the default pipe carries no frame: what it does to the data it does through the
  // line, the device or the call, which are marked as they go.
  void WatchUsbFaultsApplied() {
    const std::pair<UCHAR, std::uint8_t> pipes[] = {{usbmodem::kBulkOutEndpoint, kUpWay},
                                                    {usbmodem::kBulkInEndpoint, kDownWay}};
    for (std::size_t i = 0; i < std::size(pipes); ++i) {
      const auto& [endpoint, ways] = pipes[i];
      const std::uint64_t held = world_->bus().FaultsApplied(kernel::UsbFault::Kind::NeverComplete, endpoint);
      std::uint64_t all = held;
      for (kernel::UsbFault::Kind kind : {kernel::UsbFault::Kind::Stall, kernel::UsbFault::Kind::ErrorStatus,
                                          kernel::UsbFault::Kind::RefuseSubmit}) {
        all += world_->bus().FaultsApplied(kind, endpoint);
      }
      if (endpoint == usbmodem::kBulkOutEndpoint && all - usb_faults_applied_[i] == held - usb_faults_held_[i]) {
        if (held != usb_faults_held_[i]) MarkCounted(ways, held - usb_faults_held_[i]);
      } else if (all != usb_faults_applied_[i]) {
        MarkLoss(core::Duration{0}, ways);
      }
      usb_faults_held_[i] = held;
      usb_faults_applied_[i] = all;
    }
  }

  // When the first frame of the same way sent more than kOvertaking after a lost one arrived: a
  // mark after it comes too late for the lost frame.
  static std::optional<core::Instant> OvertakenAt(const std::map<std::uint32_t, SentFrame>& ledger,
                                                  std::map<std::uint32_t, SentFrame>::const_iterator lost) {
    std::optional<core::Instant> first;
    for (auto it = std::next(lost); it != ledger.end(); ++it) {
      if (!it->second.arrived || it->second.when <= lost->second.when + kOvertaking) continue;
      if (!first.has_value() || it->second.arrived_at < *first) first = it->second.arrived_at;
    }
    return first;
  }

  // Puts the loss of a frame of `way` sent at `when` down to a mark: one of the way, in the time
  // around the send, before a later frame overtook it; a counter's explains as many frames as it
  // moved by. False when nothing explains it.
  bool ExplainLoss(std::uint8_t way, core::Instant when, std::optional<core::Instant> overtaken) {
    LossMark* counted = nullptr;
    for (LossMark& mark : loss_marks_) {
      if ((mark.ways & way) == 0 || mark.to + mark.slack < when || mark.from > when + kLossAfter) continue;
      if (overtaken.has_value() && mark.from > *overtaken) continue;
      if (way == kUpWay && mark.from > when + kUpUnderWay) continue;
      if (!mark.frames.has_value()) return true;
      if (*mark.frames > 0 && counted == nullptr) counted = &mark;
    }
    if (counted == nullptr) return false;
    --*counted->frames;
    return true;
  }

  void CheckLedger() {
    for (auto* ledger : {&up_, &down_}) {
      const char* way = ledger == &up_ ? "up" : "down";
      for (auto it = ledger->cbegin(); it != ledger->cend(); ++it) {
        const auto& [number, sent] = *it;
        if (sent.arrived || (ledger == &up_ && !sent.owed)) continue;
        if (ledger == &up_ && sent.send_id.has_value()) {
          Fail(Format("up frame %u: its pended send never completed", number));
          continue;
        }
        if (ExplainLoss(ledger == &up_ ? kUpWay : kDownWay, sent.when, OvertakenAt(*ledger, it))) {
          ++lost_counted_;
          continue;
        }
        Fail(Format("%s frame %u of %zu bytes, sent at %.3f s, was lost and no counter or event shows it", way,
                    number, sent.bytes.size(), Seconds(sent.when)));
      }
    }
    std::size_t up_arrived = 0, down_arrived = 0;
    for (const auto& [n, sent] : up_) up_arrived += sent.arrived;
    for (const auto& [n, sent] : down_) down_arrived += sent.arrived;
    Log(Format("frames: %zu up (%zu arrived), %zu down (%zu arrived), %zu lost with a counter or event", up_.size(),
               up_arrived, down_.size(), down_arrived, lost_counted_));
  }

  // ---- Counters ----
  void Counter(const std::string& name, std::uint64_t value) {
    auto [it, added] = counters_.emplace(name, value);
    if (added) return;
    if (value < it->second) {
      Fail(Format("counter %s went back from %llu to %llu", name.c_str(), static_cast<unsigned long long>(it->second),
                  static_cast<unsigned long long>(value)));
    }
    it->second = value;
  }

  void CheckCounters() {
    farend::FarEnd& far = world_->far_end();
    farend::VcCounters vc = far.vc_counters(world_->vc());
    Counter("far end cells received", vc.cells_received);
    Counter("far end frames received", vc.frames_received);
    Counter("far end cells sent", vc.cells_sent);
    Counter("far end frames sent", vc.frames_sent);
    farend::FaultCounts faults = far.faults();
    for (std::size_t i = 0; i < faults.size(); ++i) {
      Counter("far end fault " + std::string(farend::FaultName(static_cast<farend::Fault>(i))), faults[i]);
    }
    farend::OamCounters oam = far.oam_counters();
    Counter("far end loopbacks answered", oam.loopbacks_answered);
    Counter("far end loopback replies", oam.loopback_replies);
    Counter("far end downstream cells", far.downstream_counters().cells);
    if (Ethernet()) {
      lan_->Counters([this](const std::string& name, std::uint64_t value) { Counter(name, value); });
    } else {
      farend::PppCounters ppp = world_->ppp().counters();
      Counter("ppp frames received", ppp.frames_received);
      Counter("ppp frames sent", ppp.frames_sent);
    }
    if (present_) {
      usbmodem::UsbModemSeen seen = world_->modem().seen();
      const std::string modem = Format("modem %u ", adapter_generation_);
      Counter(modem + "cells out", seen.cells_out);
      Counter(modem + "cells in", seen.cells_in);
      Counter(modem + "out bytes dropped", seen.out_bytes_dropped);
    }
    if (present_ && !stopped_ && !asleep_ && world_->ndis().adapter_running()) {
      // The adapter's counters start at zero with each Initialize.
      const std::string adapter = Format("adapter %u ", adapter_generation_);
      for (NDIS_OID oid : {OID_GEN_XMIT_OK, OID_GEN_RCV_OK, OID_GEN_XMIT_ERROR, OID_GEN_RCV_ERROR,
                           OID_GEN_RCV_NO_BUFFER, OID_GEN_RCV_CRC_ERROR}) {
        if (std::optional<std::uint32_t> value = world_->QueryUlong(oid)) Counter(adapter + Format("oid %08X", oid), *value);
      }
      if (std::optional<NDIS_WAN_HANDLE> link = Ethernet() ? std::nullopt : Link()) {
        NDIS_WAN_GET_STATS_INFO stats{};
        if (world_->wan().GetStatsInfo(*link, &stats) == NDIS_STATUS_SUCCESS) {
          const std::string name = adapter + Format("call %u ", calls_);
          Counter(name + "bytes sent", stats.BytesSent);
          Counter(name + "bytes received", stats.BytesRcvd);
          Counter(name + "frames sent", stats.FramesSent);
          Counter(name + "frames received", stats.FramesRcvd);
        }
      }
    }
  }

  // ---- The call ----
  // The call's link, once a call made since the device last changed is up: a link of an
  // earlier adapter may still be listed after its device went.
  std::optional<NDIS_WAN_HANDLE> Link() {
    std::optional<kernel::WanWrapper::Link> link = world_->CallLink();
    if (!link.has_value() || !link_.has_value() || link->context != *link_) return std::nullopt;
    return link->context;
  }

  // The device changed (gone, stopped, asleep) or the call ended: a new call is needed.
  void ForgetCall() {
    link_.reset();
    calling_ = false;
  }

  bool EnsureCall() {
    if (Ethernet()) return LanCarrying();
    std::optional<kernel::WanWrapper::Link> link = world_->CallLink();
    if (link.has_value() && calling_) {
      link_ = link->context;
      calling_ = false;
      ++calls_;
      Log("the call is up");
    }
    if (Link().has_value()) return true;
    if (!present_ || stopped_ || asleep_ || !world_->ndis().adapter_running()) return false;
    kernel::TapiClient& tapi = world_->tapi();
    ULONG state = tapi.call_state();
    if (calling_ && (state == LINECALLSTATE_DIALING || state == LINECALLSTATE_PROCEEDING ||
                     state == LINECALLSTATE_DIALTONE)) {
      return false;  // under way
    }
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    if (!reopen_line_) {
      tapi.CloseCall();
      status = tapi.MakeCall("1");
    }
    if (status != NDIS_STATUS_SUCCESS && status != NDIS_STATUS_PENDING) {
      // The line is opened again on a new adapter, as TAPI does after the line's re-initialisation.
      tapi.Close();
      status = tapi.OpenLineAndCall("1");
      reopen_line_ = false;
    }
    calling_ = status == NDIS_STATUS_SUCCESS || status == NDIS_STATUS_PENDING;
    Log(Format("call attempt: 0x%08X (the call was in state 0x%X)", status, state));
    return false;
  }

  // ---- The control device's second client ----
  std::vector<std::byte> Record132(std::uint32_t subfunction, std::uint32_t word2 = 0) {
    std::vector<std::byte> record(cr::kRecordSize);
    std::memcpy(record.data(), &subfunction, 4);
    std::memcpy(record.data() + 8, &word2, 4);
    return record;
  }

  std::vector<std::byte> UserRecord(std::uint32_t command) {
    cr::USER_IOCTL_BUFFER buffer{};
    buffer.Command = command;
    if (command == cr::kUserCmv) {
      CMV_REQUEST request = CmvBuildRequest(kCmvTypeVariable, kCmvSubtypeRead, "STAT", 0, kCmvUtilityMessageIndex);
      CMV_MESSAGE message{};
      CmvEncode(request, message);
      static_assert(sizeof message <= cr::kUserCmvBytes + 76);
      std::memcpy(buffer.Data + cr::kUserArgument, &message, std::min<std::size_t>(sizeof message, sizeof buffer.Data));
    } else if (command == cr::kUserF5EndToEndLoopback) {
      std::uint32_t vpi = world_->vc().vpi, vci = world_->vc().vci;
      std::memcpy(buffer.Data + cr::kUserOamVpi, &vpi, 4);
      std::memcpy(buffer.Data + cr::kUserOamVci, &vci, 4);
    }
    std::vector<std::byte> record(sizeof buffer);
    std::memcpy(record.data(), &buffer, sizeof buffer);
    return record;
  }

  void ControlRequest(std::uint32_t which) {
    ULONG code = 0;
    std::vector<std::byte> input;
    switch (which) {
      case 0: code = cr::IOCTL_USBADSL_GET_DRIVER_INFO; input = Record132(0); break;
      case 1: code = cr::IOCTL_USBADSL_GET_VC_INFO; input = Record132(cr::kVcListSubfunction); break;
      case 2: code = cr::IOCTL_USBADSL_GET_SM_CMV; input = Record132(0); break;
      case 3: code = cr::IOCTL_USBADSL_GET_LINE_STATE; input = Record132(0); break;
      case 4: code = cr::IOCTL_USBADSL_DSP_WORD; input = Record132(cr::kDspReadSubfunction, 0x100); break;
      case 5: code = cr::IOCTL_USBADSL_RESET; input = Record132(0); MarkLoss(); break;
      case 6: code = cr::IOCTL_USBADSL_USER_REQUEST_UTILITY; input = UserRecord(cr::kUserCmv); break;
      case 7: code = cr::IOCTL_USBADSL_USER_REQUEST_UTILITY; input = UserRecord(cr::kUserReadOamCounters); break;
      default: code = cr::IOCTL_USBADSL_USER_REQUEST_UTILITY; input = UserRecord(cr::kUserF5EndToEndLoopback); break;
    }
    std::uint32_t handle = 0;
    NTSTATUS opened = kernel_->io().Open(cr::kControlDevicePath, &handle);
    if (!NT_SUCCESS(opened)) {
      Log(Format("control device open: 0x%08X", static_cast<unsigned>(opened)));
      return;
    }
    const std::uint64_t number = control_submitted_++;
    {
      std::lock_guard guard(control_lock_);
      control_open_.insert(number);
    }
    kernel_->io().SubmitDeviceControl(handle, code, input, static_cast<ULONG>(input.size()),
                                      [this, number](NTSTATUS, std::span<const std::byte>) {
                                        std::lock_guard guard(control_lock_);
                                        if (control_open_.erase(number) == 0) ++control_answered_twice_;
                                      });
    kernel_->io().Close(handle);
  }

  std::size_t ControlUnanswered() {
    std::lock_guard guard(control_lock_);
    return control_open_.size();
  }

  void CheckControlAnswered() {
    Within(5s, [&] { return ControlUnanswered() == 0; });
    std::lock_guard guard(control_lock_);
    if (!control_open_.empty()) {
      Fail(Format("%zu of %llu control-device requests were never answered (the first: request %llu)",
                  control_open_.size(), static_cast<unsigned long long>(control_submitted_),
                  static_cast<unsigned long long>(*control_open_.begin())));
    }
    if (control_answered_twice_ != 0) Fail(Format("%zu control-device answers came twice", control_answered_twice_));
  }

  // Function 9 through a handle of its own; nullopt when the device cannot be asked.
  std::optional<std::uint32_t> LineStateByControlDevice() {
    std::uint32_t handle = 0;
    if (!NT_SUCCESS(kernel_->io().Open(cr::kControlDevicePath, &handle))) return std::nullopt;
    std::vector<std::byte> input = Record132(0);
    std::vector<std::byte> output(cr::kRecordSize);
    ULONG returned = 0;
    NTSTATUS status = kernel_->io().DeviceIoControl(handle, cr::IOCTL_USBADSL_GET_LINE_STATE, input, output,
                                                    &returned, 5s);
    kernel_->io().Close(handle);
    if (status != STATUS_SUCCESS || returned < sizeof(cr::LINE_STATE_RECORD)) return std::nullopt;
    cr::LINE_STATE_RECORD record;
    std::memcpy(&record, output.data(), sizeof record);
    return static_cast<std::uint32_t>(record.State);
  }

  // ---- After the plan ----
  void Restore() {
    Log("restore: faults cleared, the line and the device back");
    if (!present_) PlugBack();
    if (stopped_) StartBack();
    if (asleep_) WakeBack();
    ReplugFailedDevice();
    ReplugDeviceThatFailedToStart();
    if (present_) {
      world_->line().ClearFaults();
      if (world_->line().ModemState() != usbmodem::LineDsp::kShowtime) {
        world_->line().SetPhases({{usbmodem::LineDsp::kShowtime, 0}});
        MarkLoss();
      }
    }
    world_->far_end().SetLoopbackAnswer(farend::LoopbackAnswer::Prompt);
    want_call_ = true;
    next_call_try_ = clock_->Now();
    const core::Instant restored = clock_->Now();
    // PPP both ways again, within the minute.
    bool flowing = Within(60s, [&] {
      ReplugFailedDevice();
      ReplugDeviceThatFailedToStart();
      ReplugBlankController();
      std::optional<NDIS_WAN_HANDLE> link = Ethernet() ? std::optional<NDIS_WAN_HANDLE>() : Link();
      if (Ethernet() ? !LanCarrying() : !link.has_value()) return false;
      if (!probe_.has_value() || clock_->Now() >= probe_sent_ + 1s) {
        probe_sent_ = clock_->Now();
        probe_ = std::make_pair(next_up_, next_down_);
        SendUp(link.value_or(NDIS_WAN_HANDLE{}), 200);
        SendDown(200);
      }
      return up_.at(probe_->first).arrived && down_.at(probe_->second).arrived;
    });
    if (!flowing) {
      Fail(Format("%s did not flow both ways within 60 s of the restore (line state 0x%X)",
                  Ethernet() ? "Ethernet frames" : "PPP", AdapterLineState()));
      return;
    }
    Log(Format("%s flows again after %.3f s", Ethernet() ? "Ethernet traffic" : "PPP",
               std::chrono::duration<double>(clock_->Now() - restored).count()));
    // Function 9 shows showtime within the same minute: after D0 the line state machine is
    // forced to hard reset and looks at the line again only at its next poll, 10 s on, while
    // the link it had stays up and carries traffic.
    std::optional<std::uint32_t> state;
    core::Instant asked = clock_->Now();
    // A fault the plan left on a pipe may still stop the device once the line trains again
    // after the D0, and it is replugged then as before.
    Within(restored + 60s - std::min(clock_->Now(), restored + 60s), [&] {
      ReplugFailedDevice();
      ReplugDeviceThatFailedToStart();
      ReplugBlankController();
      if (clock_->Now() < asked) return false;
      asked = clock_->Now() + 1s;
      state = LineStateByControlDevice();
      return state.has_value() && (*state & ~0xFu) == STATE_OPERATIONAL;
    });
    if (!state.has_value() || (*state & ~0xFu) != STATE_OPERATIONAL) {
      Fail(state.has_value() ? Format("function 9 answered state 0x%X, not showtime", *state)
                             : std::string("function 9 was not answered"));
    }
    CheckUtilityRestored(restored);
    // The frames still under way arrive or are lost by now.
    Within(kSettle, [] { return false; });
  }

  // A device that failed stays stopped until it comes again, as a person would replug it; a fault
  // the plan left on a pipe may stop it while the line is restored too.
  void ReplugFailedDevice() {
    // A blank controller's adapter stops on purpose when the controller goes to come back as the
    // modem; only a running adapter of the modem that has stopped failed.
    if (!DriverFailed()) return;
    ReplugModem("the driver stopped on a device failure");
  }

  bool DriverFailed() {
    if (!present_) return false;
    // The driver's globals, and the host's record of its adapter, are looked at only between plug
    // changes: a load resets them on the change thread.
    bool failed = false;
    world_->pdos().WhileNoChange([&] {
      failed = world_->ndis().adapter_running() && DriverStopped() && !g_Driver.BlankDevice &&
               g_Driver.Adapter != nullptr;
    });
    return failed;
  }

  // A device whose restart failed (its start reads descriptors on the default pipe, where a
  // fault the plan left may still be waiting) stays failed, as on a PC, until a person replugs
  // it. So does one whose first start failed on its arrival: a blank controller the network
  // driver or the loader could not start stays blank on the bus with no driver.
  void ReplugDeviceThatFailedToStart() {
    if (!present_ || stopped_) return;
    if (start_failed_) return ReplugModem("the device failed to start again");
    if (!ArrivalFailedToStart()) return;
    ReplugModem(world_->modem().loaded() ? "the modem failed to start on its arrival"
                                         : "the blank controller failed to start on its arrival");
  }

  // Whether the newest arrival since the modem was last plugged in failed its start.
  bool ArrivalFailedToStart() {
    std::vector<host::WanHost::Arrival> arrivals = world_->arrivals();
    return !arrivals.empty() && arrivals.back().number >= arrivals_at_plug_ && !NT_SUCCESS(arrivals.back().start);
  }

  void ReplugModem(const std::string& why) {
    Log(why + ": the modem is unplugged and plugged in again");
    MarkLoss();
    ForgetCall();
    world_->UnplugModem();
    present_ = false;
    Within(30s, [&] { return !world_->ndis().adapter_running(); });
    PlugBack();
  }

  std::uint32_t AdapterLineState() {
    std::uint32_t state = 0;
    world_->pdos().WhileNoChange([&] {
      ATMUSB_ADAPTER* adapter = g_Driver.Adapter;
      if (adapter != nullptr) state = adapter->Line.State;
    });
    return state;
  }

  static void SabotageTimer(PVOID, PVOID, PVOID, PVOID) {}

  void Teardown() {
    bool adapter = false;
    world_->pdos().WhileNoChange([&] { adapter = g_Driver.Adapter != nullptr; });
    if (options_.sabotage == Sabotage::TimerAtHalt && adapter) {
      Log("sabotage: a timer of the adapter is left running at its Halt");
      NdisMInitializeTimer(&sabotage_timer_, static_cast<ATMUSB_ADAPTER*>(g_Driver.Adapter)->MiniportAdapterHandle,
                           SabotageTimer, nullptr);
      NdisMSetTimer(&sabotage_timer_, 3600 * 1000);
    }
    world_->UnplugModem();
    present_ = false;
    Log("removed for the end");
    // How many steps the Halt takes depends on the threads' order, so what follows is logged
    // without its time.
    ending_ = true;
    if (!Within(30s, [&] { return !world_->ndis().adapter_running() && world_->bus().Devices().empty(); })) {
      Fail("the adapter did not halt after the removal");
    }
    host::WanHost::ArrivalCounts arrivals = world_->arrival_counts();
    Log(Format("arrivals: %zu at the loader, %zu at the network driver", arrivals.loader, arrivals.driver));
  }

  // ---- The Ethernet adapter ----
  bool Ethernet() const { return plan_.adapter == Adapter::Ethernet; }

  // The largest frame of the soak's traffic, counted as a PPP frame (its information and the
  // 2 bytes of the protocol field).
  std::size_t MaxFrame() const { return Ethernet() ? 2 + LanEnds::kMaxInformation : kMaxPppFrame; }

  bool LanCarrying() { return present_ && !stopped_ && !asleep_ && lan_->Carrying(); }

  // The link follows the line: when it drops, what was under way is lost with it (the adapter
  // drops a received frame uncounted while its link is down).
  void WatchLanLink() {
    const bool up = LanCarrying();
    if (up != lan_up_ && !ending_) {
      Log(up ? "the link is up" : "the link went down");
      if (!up) MarkLoss();
    }
    lan_up_ = up;
  }

  bool SendUpLan(std::size_t length) {
    const std::uint32_t number = next_up_++;
    LanEnds::Frame frame = lan_->Up(Information(Direction::Up, number, length - 2));
    SentFrame sent;
    sent.bytes = std::move(frame.expected);
    sent.when = clock_->Now();
    std::size_t id = 0;
    NDIS_STATUS status = world_->ndis().Send(std::as_bytes(std::span(frame.sent)), &id);
    return KeepUp(number, std::move(sent), status, id);
  }

  void CollectLan() {
    for (const std::vector<std::uint8_t>& frame : lan_->TakeFarEnd()) {
      Arrived(up_, frame, Direction::Up, lan_->MarkAtFarEnd());
    }
    for (const std::vector<std::uint8_t>& frame : lan_->TakeIndicated()) {
      Arrived(down_, frame, Direction::Down, LanEnds::kMarkAtHost);
    }
  }

  // ---- The loader ----
  // A loader fault's kinds are the plan's USB faults but the one that never completes: the
  // loader's start waits for each of its requests without a time-out, as it is meant to, so such
  // a request would hold the start for as long as the device stays.
  // It is on the device from its arrival, so that the skip counts from the start's first transfer.
  kernel::UsbArrivalFault LoaderArrivalFault(const LoaderFault& planned) {
    constexpr std::uint32_t kUsbFaultOfLoaderFault[kLoaderFaultCount] = {0, 1, 3};
    kernel::UsbFault fault = UsbFaultOfKind(kUsbFaultOfLoaderFault[planned.kind % kLoaderFaultCount]);
    fault.skip = planned.skip;
    fault.count = 1;
    Log(Format("the default pipe's transfer %u after the plug is faulted", planned.skip));
    return {0x00, fault};
  }

  // A blank controller whose download failed stays blank on the bus: the loader's start
  // succeeds all the same and nothing tries again, so a person unplugs it and plugs it in.
  void ReplugBlankController() {
    if (!plan_.loader || !present_ || world_->modem().loaded() || clock_->Now() < plugged_at_ + 20s) return;
    Log("the blank controller was not programmed: it is unplugged and plugged in again");
    world_->UnplugModem();
    present_ = false;
    Within(30s, [&] { return world_->bus().Devices().empty(); });
    PlugBack();
  }

  // ---- The utility ----
  // Within the restore's minute the workers go on (a step ends that began after the restore,
  // the window's tick polls again) and the model shows the line connected.
  void CheckUtilityRestored(core::Instant restored) {
    if (utility_ == nullptr) return;
    const std::uint64_t begun = utility_->StepsBegun();
    const std::uint64_t ticks = utility_->Ticks();
    Within(restored + 60s - std::min(clock_->Now(), restored + 60s), [&] {
      return utility_->StepsEnded() > begun && utility_->Ticks() > ticks && utility_->State() == LinkConnected;
    });
    if (utility_->StepsEnded() <= begun || utility_->Ticks() <= ticks) {
      Fail(Format("a worker of the utility was stuck after the restore: %llu steps begun, %llu ended, %llu ticks of "
                  "the window polled",
                  static_cast<unsigned long long>(utility_->StepsBegun()),
                  static_cast<unsigned long long>(utility_->StepsEnded()),
                  static_cast<unsigned long long>(utility_->Ticks())));
    } else if (utility_->State() != LinkConnected) {
      Fail(Format("the utility's model showed state %d, not the line connected, within 60 s of the restore",
                  static_cast<int>(utility_->State())));
    } else {
      Log("the utility's model shows the line connected");
    }
  }

  // After the removal every worker step that began has ended (its requests were answered), and
  // the workers stop.
  void StopUtility() {
    if (utility_ == nullptr) return;
    const std::uint64_t begun = utility_->StepsBegun();
    Within(10s, [&] { return utility_->StepsEnded() >= begun; });
    if (utility_->StepsEnded() < begun) {
      Fail(Format("%llu steps of the utility's workers never ended after the removal",
                  static_cast<unsigned long long>(begun - utility_->StepsEnded())));
    }
    ReleaseUtilityLock();
    if (!utility_->Stop(10000)) return Fail("the utility's window did not close: its tick waited on");
    utility_.reset();
    Log("the utility's workers stopped");
  }

  void HoldUtilityLock() VEL_NO_THREAD_SAFETY_ANALYSIS {
    if (utility_ == nullptr || utility_lock_held_) return;
    Log("sabotage: the utility's data lock is held to the end");
    utility_lock_held_ = Guard::Instance().Lock(INFINITE);
  }

  void ReleaseUtilityLock() VEL_NO_THREAD_SAFETY_ANALYSIS {
    if (!utility_lock_held_) return;
    Guard::Instance().Unlock();
    utility_lock_held_ = false;
  }

  // ---- Results ----
  double Seconds(core::Instant when) const { return std::chrono::duration<double>(when - start_).count(); }

  void Log(const std::string& text) {
    std::string line = (ending_ ? std::string("       end ") : Format("%10.3f ", Seconds(clock_->Now()))) + text;
    if (options_.echo) std::printf("%s\n", line.c_str());
    if (options_.watch != nullptr) options_.watch->Note(line);
    std::lock_guard guard(result_lock_);
    result_.log.push_back(std::move(line));
  }

  void Fail(const std::string& text) {
    std::string line = Format("seed %llu: ", static_cast<unsigned long long>(plan_.seed)) + text;
    if (options_.echo) std::printf("FAILED %s\n", line.c_str());
    std::lock_guard guard(result_lock_);
    result_.log.push_back("FAILED " + line);
    result_.failures.push_back(std::move(line));
  }

  void TakeViolations() {
    for (const kernel::Violation& violation : kernel_->verifier().Take()) {
      Fail("verifier: " + violation.kind + ": " + violation.text);
    }
  }

  const Plan plan_;
  const RunOptions options_;
  RunResult result_;
  std::mutex result_lock_;
  core::Clock* clock_ = nullptr;
  kernel::Kernel* kernel_ = nullptr;
  std::unique_ptr<host::WanHost> world_;
  // The Ethernet adapter's ends; null for the WAN adapter.
  std::unique_ptr<LanEnds> lan_;
  // The utility's model and its workers, when the plan has them; they go before the world.
  std::unique_ptr<UtilityWorkers> utility_;
  bool utility_lock_held_ = false;
  bool lan_up_ = false;
  core::Instant plugged_at_{0};
  // The host's count of arrivals when the modem was last plugged in.
  std::size_t arrivals_at_plug_ = 0;
  std::atomic<bool> deadlocked_{false};
  core::Instant start_{0};
  core::Instant plan_start_{0};

  bool present_ = false;
  bool stopped_ = false;
  bool asleep_ = false;
  bool start_failed_ = false;  // the plan's restart of the device failed
  bool want_call_ = false;
  core::Instant next_call_try_{0};
  std::optional<NDIS_WAN_HANDLE> link_;
  bool calling_ = false;
  bool reopen_line_ = false;
  bool ending_ = false;
  std::uint32_t calls_ = 0;

  std::mt19937_64 traffic_random_{plan_.seed ^ 0x5EEDF00Dull};
  std::uint32_t next_up_ = 0;
  std::uint32_t next_down_ = 0;
  std::map<std::uint32_t, SentFrame> up_;
  std::map<std::uint32_t, SentFrame> down_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_;
  core::Instant probe_sent_{0};
  std::vector<LossMark> loss_marks_;
  std::map<std::string, std::uint64_t> loss_counters_;
  // By pipe: bulk out, bulk in.
  std::uint64_t usb_faults_held_[2] = {};
  std::uint64_t usb_faults_applied_[2] = {};
  std::uint32_t last_line_state_ = 0;
  // Counted up at each Initialize, whose adapter counts from zero again.
  std::uint32_t adapter_generation_ = 0;
  std::size_t lost_counted_ = 0;
  std::map<std::string, std::uint64_t> counters_;

  std::mutex control_lock_;
  std::uint64_t control_submitted_ = 0;
  std::set<std::uint64_t> control_open_;
  std::size_t control_answered_twice_ = 0;

  NDIS_MINIPORT_TIMER sabotage_timer_{};
};

}  // namespace

RunResult RunPlan(const Plan& plan, const RunOptions& options) { return Run(plan, options).Go(); }

namespace {

// The processor time a thread of this process has taken, user and system, from the host's
// account of it; nullopt when it cannot be read.
std::optional<double> ThreadProcessorSeconds(int thread) {
  if (thread <= 0) return std::nullopt;
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces; the fields after it start with the third, and
  // utime and stime are the 14th and 15th.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 1));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) user = std::strtoull(field.c_str(), nullptr, 10);
    if (number == 15) {
      system = std::strtoull(field.c_str(), nullptr, 10);
      const long ticks = sysconf(_SC_CLK_TCK);
      if (ticks <= 0) return std::nullopt;
      return static_cast<double>(user + system) / static_cast<double>(ticks);
    }
  }
  return std::nullopt;
}

}  // namespace

RunWatch::Sample RunWatch::Take() {
  std::lock_guard guard(lock_);
  Sample sample;
  sample.seed = seed_;
  sample.last_event = last_event_;
  sample.taken = std::chrono::steady_clock::now();
  if (clock_ != nullptr) {
    sample.replays = clock_->replays();
    // The clock's lock is never held across a hand-over, so only a fault of the clock itself
    // keeps it taken for a second.
    sample.turn = clock_->replay_turn(std::chrono::seconds(1));
    if (sample.turn.has_value()) sample.holder_seconds = ThreadProcessorSeconds(sample.turn->host_thread);
  }
  return sample;
}

std::string RunWatch::Report(const Sample& first, const Sample& later) {
  std::string report = Format("seed %llu: hung: ", static_cast<unsigned long long>(later.seed));
  const std::string last_event = later.last_event.empty() ? std::string("none") : later.last_event;
  if (!later.replays) {
    report += "no end in real time on the concurrent clock";
  } else if (!first.turn.has_value() || !later.turn.has_value()) {
    report += "the clock's own lock stays taken";
  } else if (later.turn->steps == first.turn->steps && !later.turn->thread.empty()) {
    // Blocked, the holder takes no processor time; in a loop that never calls the clock (work
    // that makes more work at one instant), it takes all it gets.
    const double real = std::chrono::duration<double>(later.taken - first.taken).count();
    const bool running = first.holder_seconds.has_value() && later.holder_seconds.has_value() && real > 0 &&
                         *later.holder_seconds - *first.holder_seconds > real / 2;
    report += running ? "a registered thread keeps the turn and runs on without a call on the clock: "
                      : "a registered thread keeps the turn and blocks outside the clock: ";
    report += later.turn->Describe();
  } else if (later.turn->now == first.turn->now) {
    report += Format("the threads hand the turn on at one instant (%llu hand-overs meanwhile): ",
                     static_cast<unsigned long long>(later.turn->steps - first.turn->steps)) +
              later.turn->Describe();
  } else {
    report += "virtual time moves too slowly for the watchdog: " + later.turn->Describe();
  }
  return report + "; the run's last event: " + last_event;
}

void RunWatch::Attach(core::Clock* clock, std::uint64_t seed) {
  std::lock_guard guard(lock_);
  clock_ = clock;
  seed_ = seed;
}

void RunWatch::Note(const std::string& event) {
  std::lock_guard guard(lock_);
  last_event_ = event;
}

void RunWatch::Block() {
  std::unique_lock guard(lock_);
  blocked_ = true;
  changed_.notify_all();
  changed_.wait(guard, [this] { return released_; });
}

void RunWatch::WaitUntilBlocked() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return blocked_; });
}

void RunWatch::Release() {
  std::lock_guard guard(lock_);
  released_ = true;
  changed_.notify_all();
}

Plan ShrinkPlan(const Plan& plan, const RunOptions& options, void (*progress)(const Plan&, bool failed)) {
  RunOptions quiet = options;
  quiet.echo = false;
  RunResult first = RunPlan(plan, quiet);
  if (first.ok()) return plan;
  // The failure's kind: its text up to the first digit, so that a frame number or a time may
  // change while the same invariant breaks.
  auto kind_of = [&](const RunResult& result) {
    const std::string& text = result.failures.front();
    std::size_t colon = text.find(": ");
    std::string rest = colon == std::string::npos ? text : text.substr(colon + 2);
    return rest.substr(0, rest.find_first_of("0123456789"));
  };
  const std::string kind = kind_of(first);
  Plan smallest = plan;
  // Halves first, then single events, each kept out while the failure stays.
  for (std::size_t chunk = std::max<std::size_t>(smallest.events.size() / 2, 1); chunk >= 1; chunk /= 2) {
    for (std::size_t at = 0; at < smallest.events.size();) {
      Plan trial = smallest;
      const std::size_t end = std::min(at + chunk, trial.events.size());
      trial.events.erase(trial.events.begin() + static_cast<std::ptrdiff_t>(at),
                         trial.events.begin() + static_cast<std::ptrdiff_t>(end));
      RunResult result = RunPlan(trial, quiet);
      const bool failed = !result.ok() && kind_of(result) == kind;
      if (progress != nullptr) progress(trial, failed);
      if (failed) {
        smallest = std::move(trial);
      } else {
        at += chunk;
      }
    }
    if (chunk == 1) break;
  }
  return smallest;
}

}  // namespace velarion::soak
