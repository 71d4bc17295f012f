#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/lock.h"
#include "platform/core/random.h"
#include "sim/farend/aal5.h"
#include "sim/farend/cell.h"
#include "sim/farend/oam.h"

namespace velarion::sim::farend {

// Everything the far end refuses or finds wrong in what it receives. Each is counted; faults
// of a frame are also counted on its VC.
enum class Fault : std::size_t {
  TransferFragment,  // an upstream transfer ended inside a cell; the fragment is refused
  HeaderError,       // the HEC is wrong (or, for cells as the driver writes them, not left 0)
  Gfc,               // a GFC other than 0: the UNI runs uncontrolled
  UnknownVc,         // a cell for a VC (or, F4 OAM, a path) the far end does not have
  InactiveVc,        // a cell for a VC that is configured but not active
  ReservedPti,       // payload type 6 (resource management) or 7 (reserved)
  Crc,               // the frame's CRC-32 is wrong
  Length,            // the trailer's length does not need the cells that came
  Padding,           // a pad byte is not 0 (the frame is still taken)
  Cpi,               // the CPI is not 0 (the frame is still taken)
  Oversize,          // a frame longer than the reassembly limit, dropped up to its last cell
  OamCrc,            // an OAM cell whose CRC-10 is wrong; it is not acted on
  OamFunction,       // an OAM cell of a type and function the far end does not know
};
inline constexpr std::size_t kFaultCount = 13;
using FaultCounts = std::array<std::uint64_t, kFaultCount>;
std::string_view FaultName(Fault fault);

// What byte 4 of an upstream cell holds.
enum class UpstreamHec {
  LeftZero,  // cells as the driver writes them on bulk out: 0, for the modem to fill in
  Present,   // cells as they come off the line: the HEC, which is checked
};

enum class LoopbackAnswer { Prompt, Late, Never };

// Faults the far end can put into a frame it sends toward the driver.
enum class FrameFault {
  None,
  BadCrc,          // one bit of the CRC field flipped
  WrongLength,     // the trailer's length needs another number of cells; the CRC covers it
  LoseEndOfFrame,  // the last cell is never sent
  RaggedTransfer,  // the cells go in a transfer of their own with 1-52 stray bytes behind them
};

struct FarEndOptions {
  // This end's loopback location ID.
  OamId id = {0x46, 0x45, 0x00, 0x01};
  UpstreamHec upstream_hec = UpstreamHec::LeftZero;
  // The longest frame the far end reassembles, in cells.
  std::size_t max_frame_cells = kAal5MaxCells;
  core::Duration continuity_period = std::chrono::seconds(1);
  // How many received frames (per VC) and OAM cells are kept for reading; past it the oldest
  // go, so a long demo run does not grow without end. The counters count everything.
  std::size_t record_limit = 4096;
};

struct VcCounters {
  std::uint64_t cells_received = 0;
  std::uint64_t frames_received = 0;
  std::uint64_t cells_sent = 0;
  std::uint64_t frames_sent = 0;
  FaultCounts faults{};
};

struct OamCounters {
  std::uint64_t loopbacks_answered = 0;       // including those answered late
  std::uint64_t loopbacks_withheld = 0;       // addressed here, never answered on request
  std::uint64_t loopbacks_not_addressed = 0;  // carried another location ID
  std::uint64_t loopback_replies = 0;         // our own loopbacks come back, tag matched
  std::uint64_t loopback_replies_unmatched = 0;
};

struct DownstreamCounters {
  std::uint64_t cells = 0;         // cells taken by the modem
  std::uint64_t stray_frames = 0;  // frames queued on a VC that is unknown or inactive here
};

struct ReceivedOamCell {
  core::Instant when{0};
  CellHeader header;
  OamFlow flow = OamFlow::F5EndToEnd;
  OamPayload payload{};
};

// Sends frames back on the VC a frame came in on.
class VcLink {
 public:
  virtual ~VcLink() = default;
  virtual VcAddress vc() const = 0;
  virtual void Send(const Aal5Frame& frame) = 0;
};

// The peer that sits on a VC (PPP, RFC 1483): it is given every good frame of its VC. It is
// called without the far end's lock held and may call any of the far end's functions.
class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  virtual void OnFrame(VcLink& link, const Aal5Frame& frame) = 0;
};

// The line's far end, as a DSLAM behind the modem: it takes the bytes of the cells that the
// driver sends (the modem's bulk-out transfers), reassembles and checks them per VC, answers
// OAM, and produces the cells that the modem delivers on bulk in or isochronous in.
//
// Cells are due at a time on the given clock: the modem takes what is due with
// TakeDownstream and can sleep until NextDownstreamTime. Thread-safe.
class FarEnd {
 public:
  FarEnd(core::Clock& clock, core::Random random, FarEndOptions options = {});
  // On the current machine: its clock and the far end's fork of its random source.
  explicit FarEnd(FarEndOptions options = {});
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  core::Clock& clock() { return clock_; }

  // VCs.
  void AddVc(VcAddress vc, bool active = true) VEL_EXCLUDES(lock_);
  void SetVcActive(VcAddress vc, bool active) VEL_EXCLUDES(lock_);
  void SetFrameHandler(VcAddress vc, std::shared_ptr<FrameHandler> handler) VEL_EXCLUDES(lock_);

  // Upstream: the bytes of one transfer, whole cells of 53 bytes.
  void ReceiveUpstream(std::span<const std::uint8_t> transfer) VEL_EXCLUDES(lock_);

  // Downstream: the cells due now, as many whole ones as fit into max_bytes; a transfer
  // queued to go alone comes alone. Empty when nothing is due.
  std::vector<std::uint8_t> TakeDownstream(std::size_t max_bytes) VEL_EXCLUDES(lock_);
  // The same into transfer (emptied first), whose room is used again.
  void TakeDownstream(std::size_t max_bytes, std::vector<std::uint8_t>& transfer)
      VEL_EXCLUDES(lock_);
  // When the next cell falls due; core::kNever when nothing is queued or scheduled.
  core::Instant NextDownstreamTime() VEL_EXCLUDES(lock_);
  // Called, with the far end's lock held, whenever something is queued toward the driver, so
  // that whoever carries the cells can wake and look at NextDownstreamTime again; the listener
  // may only note it. Empty detaches it.
  void SetDownstreamListener(std::function<void()> listener) VEL_EXCLUDES(lock_);
  // Called after each upstream transfer has been taken (its frames counted and delivered),
  // without the far end's lock, so that a waiter on what the far end received can look again.
  // Empty detaches it.
  void SetUpstreamListener(std::function<void()> listener) VEL_EXCLUDES(lock_);

  // Frames toward the driver. Any VC may be named: one the far end does not have, or has
  // inactive, is how cells reach VCs the driver does not know. A frame longer than
  // kAal5MaxLength throws std::length_error.
  void QueueFrame(VcAddress vc, const Aal5Frame& frame, FrameFault fault = FrameFault::None)
      VEL_EXCLUDES(lock_);
  // A frame of `length` random bytes (longer than 34 cells: 1633 bytes and more).
  void QueueRandomFrame(VcAddress vc, std::size_t length, FrameFault fault = FrameFault::None)
      VEL_EXCLUDES(lock_);
  // Bytes delivered as one transfer exactly as given, whatever their length.
  void QueueRawTransfer(std::vector<std::uint8_t> bytes) VEL_EXCLUDES(lock_);

  // OAM toward the driver.
  void SendOam(const OamTarget& target, const OamPayload& payload) VEL_EXCLUDES(lock_);
  // A loopback to be looped back at `location`; returns its correlation tag.
  std::uint32_t SendLoopback(const OamTarget& target, const OamId& location) VEL_EXCLUDES(lock_);
  void SendAis(const OamTarget& target) VEL_EXCLUDES(lock_);
  void SendRdi(const OamTarget& target) VEL_EXCLUDES(lock_);
  void SendActivation(const OamTarget& target, OamDirection direction) VEL_EXCLUDES(lock_);
  void SendDeactivation(const OamTarget& target, OamDirection direction) VEL_EXCLUDES(lock_);
  // Continuity-check cells on the flow, one at once and one every period, until stopped.
  void StartContinuityCheck(const OamTarget& target) VEL_EXCLUDES(lock_);
  void StopContinuityCheck(const OamTarget& target) VEL_EXCLUDES(lock_);
  // How the driver's loopbacks are answered: at once, `delay` later, or never.
  void SetLoopbackAnswer(LoopbackAnswer answer, core::Duration delay = {}) VEL_EXCLUDES(lock_);
  // The next `count` loopbacks addressed here are lost on the line, as a cell can be: never
  // answered (and counted as withheld); those after them are answered as set above.
  void LoseLoopbacks(std::size_t count) VEL_EXCLUDES(lock_);
  // Test-only: the next `count` good frames vanish after reassembly, counted nowhere and given
  // to no peer; with `which`, only frames it chooses (by their reassembled bytes). No line loses
  // a frame that way; it is there to show that a checker of the traffic finds a frame lost
  // without a trace.
  using FrameChoice = std::function<bool(std::span<const std::uint8_t> frame)>;
  void SwallowGoodFrames(std::size_t count, FrameChoice which = {}) VEL_EXCLUDES(lock_);

  // What it saw.
  FaultCounts faults() VEL_EXCLUDES(lock_);
  std::uint64_t fault_count(Fault fault) VEL_EXCLUDES(lock_);
  // Throws std::out_of_range for a VC the far end does not have.
  VcCounters vc_counters(VcAddress vc) VEL_EXCLUDES(lock_);
  OamCounters oam_counters() VEL_EXCLUDES(lock_);
  DownstreamCounters downstream_counters() VEL_EXCLUDES(lock_);
  std::uint64_t unassigned_cells() VEL_EXCLUDES(lock_);
  // The good frames received on the VC since the last call (at most record_limit).
  std::vector<Aal5Frame> TakeReceivedFrames(VcAddress vc) VEL_EXCLUDES(lock_);
  // The OAM cells with a good CRC-10 received since the last call (at most record_limit).
  std::vector<ReceivedOamCell> TakeReceivedOam() VEL_EXCLUDES(lock_);

 private:
  struct Vc {
    bool active = true;
    std::shared_ptr<FrameHandler> handler;
    // Reassembly: the payloads of the frame so far, or dropping the rest of an oversized one.
    std::vector<std::uint8_t> pdu;
    bool dropping = false;
    std::deque<Aal5Frame> received;
    VcCounters counters;
  };
  struct Delivery {
    std::shared_ptr<FrameHandler> handler;
    VcAddress vc;
    Aal5Frame frame;
  };
  struct Pending {
    core::Instant due{0};
    std::uint64_t sequence = 0;
    Cell cell{};                      // a cell, when alone is false
    std::vector<std::uint8_t> bytes;  // a transfer of its own, when alone is true
    bool alone = false;
  };
  struct ContinuityCheck {
    OamTarget target;
    core::Instant next{0};
  };
  class Link;

  void CountLocked(Fault fault, Vc* vc) VEL_REQUIRES(lock_);
  Vc& FindVcLocked(VcAddress vc) VEL_REQUIRES(lock_);
  bool HasPathLocked(std::uint8_t vpi) VEL_REQUIRES(lock_);
  void ReceiveCellLocked(const Cell& cell, std::vector<Delivery>& deliveries)
      VEL_REQUIRES(lock_);
  void ReassembleLocked(VcAddress address, Vc& vc, const CellHeader& header, const Cell& cell,
                        std::vector<Delivery>& deliveries) VEL_REQUIRES(lock_);
  void HandleOamLocked(const CellHeader& header, OamFlow flow, const OamPayload& payload)
      VEL_REQUIRES(lock_);
  void QueueFrameLocked(VcAddress vc, const Aal5Frame& frame, FrameFault fault)
      VEL_REQUIRES(lock_);
  void QueueCellLocked(const Cell& cell, core::Instant due) VEL_REQUIRES(lock_);
  // The cells of a frame, due together; the listener hears of them once.
  void QueueCellsLocked(std::span<const Cell> cells, core::Instant due) VEL_REQUIRES(lock_);
  void QueueOamLocked(const CellHeader& header, const OamPayload& payload, core::Instant due)
      VEL_REQUIRES(lock_);
  void QueueTransferLocked(std::vector<std::uint8_t> bytes) VEL_REQUIRES(lock_);
  void PushPendingLocked(Pending item) VEL_REQUIRES(lock_);
  bool HasPendingLocked() const VEL_REQUIRES(lock_) { return pending_head_ < pending_.size(); }
  Pending& FrontPendingLocked() VEL_REQUIRES(lock_) { return pending_[pending_head_]; }
  void PopPendingLocked() VEL_REQUIRES(lock_);
  void ScheduleContinuityLocked(core::Instant now) VEL_REQUIRES(lock_);

  core::Clock& clock_;
  const FarEndOptions options_;
  core::Lock lock_;
  core::Random random_ VEL_GUARDED_BY(lock_);
  std::map<VcAddress, Vc> vcs_ VEL_GUARDED_BY(lock_);
  // Cells and transfers toward the driver, by due time and then in the order queued, from
  // pending_head_ on. Nearly everything is queued due now, behind what is there already, so
  // its place is found from the back in a step and a cell costs no allocation.
  std::vector<Pending> pending_ VEL_GUARDED_BY(lock_);
  std::size_t pending_head_ VEL_GUARDED_BY(lock_) = 0;
  std::function<void()> downstream_listener_ VEL_GUARDED_BY(lock_);
  std::function<void()> upstream_listener_ VEL_GUARDED_BY(lock_);
  std::uint64_t next_sequence_ VEL_GUARDED_BY(lock_) = 0;
  std::vector<ContinuityCheck> continuity_ VEL_GUARDED_BY(lock_);
  LoopbackAnswer loopback_answer_ VEL_GUARDED_BY(lock_) = LoopbackAnswer::Prompt;
  core::Duration loopback_delay_ VEL_GUARDED_BY(lock_){0};
  std::size_t loopbacks_to_lose_ VEL_GUARDED_BY(lock_) = 0;
  std::size_t frames_to_swallow_ VEL_GUARDED_BY(lock_) = 0;
  FrameChoice frames_swallowed_ VEL_GUARDED_BY(lock_);
  // Tags of our loopbacks that have not come back yet.
  std::vector<std::uint32_t> outstanding_loopbacks_ VEL_GUARDED_BY(lock_);
  std::uint32_t next_loopback_tag_ VEL_GUARDED_BY(lock_) = 1;
  std::uint8_t next_activation_tag_ VEL_GUARDED_BY(lock_) = 1;
  FaultCounts faults_ VEL_GUARDED_BY(lock_){};
  OamCounters oam_counters_ VEL_GUARDED_BY(lock_);
  DownstreamCounters downstream_counters_ VEL_GUARDED_BY(lock_);
  std::uint64_t unassigned_cells_ VEL_GUARDED_BY(lock_) = 0;
  // A queued frame's CPCS-PDU and cells, whose room the next frame uses again.
  std::vector<std::uint8_t> pdu_scratch_ VEL_GUARDED_BY(lock_);
  std::vector<Cell> cells_scratch_ VEL_GUARDED_BY(lock_);
  std::deque<ReceivedOamCell> received_oam_ VEL_GUARDED_BY(lock_);
};

}  // namespace velarion::sim::farend
