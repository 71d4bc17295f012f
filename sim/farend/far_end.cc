/*
 * Plays the far end of an ATM line. Upstream transfers are split into cells, which are checked and
 * sorted into OAM cells, answered or recorded here, and user cells, gathered per VC until a frame
 * ends and then given to that VC's handler. Downstream cells and raw transfers wait in one list
 * ordered by due time, which TakeDownstream empties as the clock allows. A single lock guards the
 * VC table, counters, list and scratch buffers; methods whose names end in Locked expect it to be
 * held.
 */
#include "sim/farend/far_end.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "platform/core/machine.h"
#include "platform/core/record.h"

namespace velarion::sim::farend {

std::string_view FaultName(Fault fault) {
  // Indexed by the enumerator's value, so the names must stay in the order of Fault; at throws for
  // a value past the end.
  static constexpr std::array<std::string_view, kFaultCount> kNames = {
      "transfer fragment", "header error", "GFC", "unknown VC", "inactive VC",
      "reserved PTI", "CRC", "length", "padding", "CPI", "oversize", "OAM CRC",
      "OAM function"};
  return kNames.at(static_cast<std::size_t>(fault));
}

// Lives on the stack of ReceiveUpstream for one OnFrame call, so a handler must not keep a
// reference to it afterwards.
class FarEnd::Link final : public VcLink {
 public:
  Link(FarEnd& far_end, VcAddress vc) : far_end_(far_end), vc_(vc) {}
  VcAddress vc() const override { return vc_; }
  void Send(const Aal5Frame& frame) override { far_end_.QueueFrame(vc_, frame); }

 private:
  FarEnd& far_end_;
  const VcAddress vc_;
};

FarEnd::FarEnd(core::Clock& clock, core::Random random, FarEndOptions options)
    : clock_(clock), options_(options), random_(random) {
  // With a limit of 0, ReassembleLocked would find even an empty buffer full and call every frame
  // oversize.
  if (options_.max_frame_cells == 0) throw std::invalid_argument("a frame takes one cell at least");
}

FarEnd::FarEnd(FarEndOptions options)
    : FarEnd(core::Machine::Current().clock(), core::Machine::Current().random().Fork("farend"),
             options) {}

void FarEnd::AddVc(VcAddress vc, bool active) {
  core::LockGuard guard(lock_);
  // Creates the VC or, if it is there already, changes only its active flag; counters, handler and
  // partial frame stay.
  vcs_[vc].active = active;
}

void FarEnd::SetVcActive(VcAddress vc, bool active) {
  core::LockGuard guard(lock_);
  Vc& state = FindVcLocked(vc);
  state.active = active;
  // Forgetting the partial frame keeps cells from before the change from being joined to cells
  // after it.
  state.pdu.clear();
  state.dropping = false;
}

void FarEnd::SetFrameHandler(VcAddress vc, std::shared_ptr<FrameHandler> handler) {
  core::LockGuard guard(lock_);
  FindVcLocked(vc).handler = std::move(handler);
}

FarEnd::Vc& FarEnd::FindVcLocked(VcAddress vc) {
  auto found = vcs_.find(vc);
  if (found == vcs_.end()) throw std::out_of_range("the far end has no such VC");
  return found->second;
}

// A path has no entry of its own: it exists while at least one active VC has its VPI.
bool FarEnd::HasPathLocked(std::uint8_t vpi) {
  return std::any_of(vcs_.begin(), vcs_.end(), [vpi](const auto& entry) {
    return entry.first.vpi == vpi && entry.second.active;
  });
}

// Raises the overall count and, where a VC is given, that VC's count too.
void FarEnd::CountLocked(Fault fault, Vc* vc) {
  ++faults_[static_cast<std::size_t>(fault)];
  if (vc != nullptr) ++vc->counters.faults[static_cast<std::size_t>(fault)];
}

void FarEnd::ReceiveUpstream(std::span<const std::uint8_t> transfer) {
  std::vector<Delivery> deliveries;
  std::function<void()> listener;
  {
    core::LockGuard guard(lock_);
    // Copied under the lock and called after its release, so SetUpstreamListener may replace it
    // meanwhile.
    listener = upstream_listener_;
    // A transfer of 110 bytes holds two cells, 106 bytes; the other 4 count as one fragment and
    // are not carried over to the next transfer.
    const std::size_t whole = transfer.size() / kCellSize * kCellSize;
    if (whole != transfer.size()) CountLocked(Fault::TransferFragment, nullptr);
    for (std::size_t offset = 0; offset < whole; offset += kCellSize) {
      Cell cell;
      std::copy_n(transfer.begin() + static_cast<std::ptrdiff_t>(offset), kCellSize, cell.begin());
      ReceiveCellLocked(cell, deliveries);
    }
  }
  // The lock is released by now because a handler answers through Link::Send, and QueueFrame takes
  // the lock itself.
  for (Delivery& delivery : deliveries) {
    Link link(*this, delivery.vc);
    delivery.handler->OnFrame(link, delivery.frame);
  }
  if (listener) listener();
}

void FarEnd::SetUpstreamListener(std::function<void()> listener) {
  core::LockGuard guard(lock_);
  upstream_listener_ = std::move(listener);
}

void FarEnd::ReceiveCellLocked(const Cell& cell, std::vector<Delivery>& deliveries) {
  // With LeftZero the HEC byte itself must be zero; otherwise it must match the four bytes before
  // it.
  const bool header_good = options_.upstream_hec == UpstreamHec::LeftZero
                               ? cell[kCellHeaderSize - 1] == 0
                               : HecIsValid(HeaderOf(cell));
  // ITU-T I.432: a cell whose header is in error is discarded, never delivered elsewhere.
  if (!header_good) return CountLocked(Fault::HeaderError, nullptr);
  const CellHeader header = ReadCellHeader(HeaderOf(cell));
  // Counted only; the cell is still processed.
  if (header.gfc != 0) CountLocked(Fault::Gfc, nullptr);
  // VPI 0 with VCI 0 marks an unassigned cell, which carries nothing and is no fault.
  if (header.vpi == 0 && header.vci == 0) {
    ++unassigned_cells_;
    return;
  }
  auto found = vcs_.find(header.vc());
  if (const std::optional<OamFlow> flow = ClassifyOamCell(header)) {
    // F5 cells belong to a circuit the far end has, F4 cells to a path that carries one.
    if (*flow == OamFlow::F5Segment || *flow == OamFlow::F5EndToEnd) {
      if (found == vcs_.end()) return CountLocked(Fault::UnknownVc, nullptr);
      if (!found->second.active) return CountLocked(Fault::InactiveVc, &found->second);
    } else if (!HasPathLocked(header.vpi)) {
      return CountLocked(Fault::UnknownVc, nullptr);
    }
    OamPayload payload;
    std::copy(PayloadOf(cell).begin(), PayloadOf(cell).end(), payload.begin());
    return HandleOamLocked(header, *flow, payload);
  }
  if (!IsUserDataPti(header.pti)) {
    // Charged to the VC when there is one, active or not.
    return CountLocked(Fault::ReservedPti, found == vcs_.end() ? nullptr : &found->second);
  }
  if (found == vcs_.end()) return CountLocked(Fault::UnknownVc, nullptr);
  Vc& vc = found->second;
  if (!vc.active) return CountLocked(Fault::InactiveVc, &vc);
  ReassembleLocked(found->first, vc, header, cell, deliveries);
}

void FarEnd::ReassembleLocked(VcAddress address, Vc& vc, const CellHeader& header,
                              const Cell& cell, std::vector<Delivery>& deliveries) {
  // Counts cells of frames that are being dropped too.
  ++vc.counters.cells_received;
  if (!vc.dropping) {
    // Tested before the cell is added: with a limit of 2, the third cell of a frame raises
    // Oversize once, and the rest of that frame is skipped without further counts.
    if (vc.pdu.size() / kCellPayloadSize >= options_.max_frame_cells) {
      CountLocked(Fault::Oversize, &vc);
      vc.pdu.clear();
      vc.dropping = true;
    } else {
      vc.pdu.insert(vc.pdu.end(), PayloadOf(cell).begin(), PayloadOf(cell).end());
    }
  }
  if ((header.pti & kPtiUserLastCellBit) == 0) return;
  // The end cell closes the dropped frame, so the next cell starts a fresh one. This also holds
  // when the end cell is the one that went over the limit.
  if (vc.dropping) {
    vc.dropping = false;
    return;
  }
  Aal5Check check = CheckCpcsPdu(vc.pdu);
  // The check holds its own copy of the frame, so the buffer is emptied before any return below
  // and the VC is ready for the next frame.
  vc.pdu.clear();
  if (!check.crc_good) return CountLocked(Fault::Crc, &vc);
  if (!check.length_good) return CountLocked(Fault::Length, &vc);
  // Pad and CPI faults are counted, but the frame is still delivered.
  if (!check.pad_zero) CountLocked(Fault::Padding, &vc);
  if (!check.cpi_zero) CountLocked(Fault::Cpi, &vc);
  // A swallowed frame appears in neither the received count, the records nor the handler. Without
  // a predicate any good frame qualifies; one the predicate declines goes through and does not use
  // up the count. The predicate runs with the lock held.
  if (frames_to_swallow_ > 0 && (!frames_swallowed_ || frames_swallowed_(check.frame.data))) {
    --frames_to_swallow_;
    return;
  }
  ++vc.counters.frames_received;
  // Has to precede the push below, which moves the frame away.
  core::Record(vc.received, check.frame, options_.record_limit);
  if (vc.handler) deliveries.push_back({vc.handler, address, std::move(check.frame)});
}

void FarEnd::HandleOamLocked(const CellHeader& header, OamFlow flow, const OamPayload& payload) {
  if (!OamCrc10IsValid(payload)) return CountLocked(Fault::OamCrc, nullptr);
  const core::Instant now = clock_.Now();
  core::Record(received_oam_, ReceivedOamCell{now, header, flow, payload}, options_.record_limit);
  switch (payload[0]) {
    case kOamLoopback: {
      // A clear low bit marks a reply to a loopback sent from here. Its tag is erased on the first
      // match, so a second reply with that tag counts as unmatched.
      if ((payload[kLoopbackIndicationOffset] & 1) == 0) {
        auto found = std::find(outstanding_loopbacks_.begin(), outstanding_loopbacks_.end(),
                               LoopbackTag(payload));
        if (found == outstanding_loopbacks_.end()) {
          ++oam_counters_.loopback_replies_unmatched;
        } else {
          outstanding_loopbacks_.erase(found);
          ++oam_counters_.loopback_replies;
        }
        return;
      }
      const OamId location = LoopbackLocation(payload);
      // Only all ones, all zeros or this end's own ID gets past this test.
      if (location != kOamIdAllOnes && location != kOamIdAllZeros && location != options_.id) {
        ++oam_counters_.loopbacks_not_addressed;
        return;
      }
      // Comes before the answer setting, so the loss count runs down even under Never.
      if (loopbacks_to_lose_ > 0) {
        --loopbacks_to_lose_;
        ++oam_counters_.loopbacks_withheld;
        return;
      }
      if (loopback_answer_ == LoopbackAnswer::Never) {
        ++oam_counters_.loopbacks_withheld;
        return;
      }
      // The looped-back cell names where it turned: this end's ID in the location field.
      OamPayload reply = payload;
      // The copy keeps the request's tag. The cleared indication makes it a reply, and the CRC
      // must be set after both changes.
      reply[kLoopbackIndicationOffset] = 0;
      std::copy(options_.id.begin(), options_.id.end(), reply.begin() + kLoopbackLocationOffset);
      SetOamCrc10(reply);
      const core::Duration delay =
          loopback_answer_ == LoopbackAnswer::Late ? loopback_delay_ : core::Duration{0};
      // The received header is used again, so the reply returns on the same VPI, VCI and payload
      // type.
      QueueOamLocked(header, reply, now + delay);
      ++oam_counters_.loopbacks_answered;
      return;
    }
    case kOamAis:
    case kOamRdi:
    case kOamContinuityCheck:
    case kOamActivation:
      return;  // recorded above; the far end only watches these
    default:
      return CountLocked(Fault::OamFunction, nullptr);
  }
}

std::vector<std::uint8_t> FarEnd::TakeDownstream(std::size_t max_bytes) {
  std::vector<std::uint8_t> transfer;
  TakeDownstream(max_bytes, transfer);
  return transfer;
}

void FarEnd::TakeDownstream(std::size_t max_bytes, std::vector<std::uint8_t>& transfer) {
  transfer.clear();
  const core::Instant now = clock_.Now();
  core::LockGuard guard(lock_);
  // Continuity cells are made only when somebody asks, so this must come before the loop for them
  // to take their place by due time.
  ScheduleContinuityLocked(now);
  while (HasPendingLocked() && FrontPendingLocked().due <= now) {
    Pending& item = FrontPendingLocked();
    if (item.alone) {
      // A transfer marked alone never shares a buffer with cells: if some are gathered already, it
      // waits for the next call. One larger than max_bytes goes out in pieces, 120 bytes at a
      // limit of 100 as 100 and then 20.
      if (!transfer.empty()) break;
      const std::size_t taken = std::min(max_bytes, item.bytes.size());
      transfer.assign(item.bytes.begin(), item.bytes.begin() + static_cast<std::ptrdiff_t>(taken));
      item.bytes.erase(item.bytes.begin(), item.bytes.begin() + static_cast<std::ptrdiff_t>(taken));
      if (item.bytes.empty()) PopPendingLocked();
      break;
    }
    // Cells are never split: a limit of 120 yields two of them, 106 bytes.
    if (transfer.size() + kCellSize > max_bytes) break;
    if (transfer.empty()) transfer.reserve(max_bytes);
    transfer.insert(transfer.end(), item.cell.begin(), item.cell.end());
    ++downstream_counters_.cells;
    PopPendingLocked();
  }
}

core::Instant FarEnd::NextDownstreamTime() {
  core::LockGuard guard(lock_);
  core::Instant next = HasPendingLocked() ? FrontPendingLocked().due : core::kNever;
  // Continuity cells not yet queued count here as well, or a caller sleeping until this time would
  // miss them.
  for (const ContinuityCheck& check : continuity_) next = std::min(next, check.next);
  return next;
}

void FarEnd::ScheduleContinuityLocked(core::Instant now) {
  for (ContinuityCheck& check : continuity_) {
    // Catches up on each period missed: with next at 10, a period of 5 and now at 21, cells fall
    // due at 10, 15 and 20, and next becomes 25. Stepping from the due time avoids drift; the loop
    // relies on a positive period.
    while (check.next <= now) {
      QueueOamLocked(OamHeader(check.target), MakeOamPayload(kOamContinuityCheck), check.next);
      check.next += options_.continuity_period;
    }
  }
}

void FarEnd::SetDownstreamListener(std::function<void()> listener) {
  core::LockGuard guard(lock_);
  downstream_listener_ = std::move(listener);
}

void FarEnd::QueueCellLocked(const Cell& cell, core::Instant due) {
  QueueCellsLocked(std::span(&cell, 1), due);
}

void FarEnd::QueueCellsLocked(std::span<const Cell> cells, core::Instant due) {
  for (const Cell& cell : cells) PushPendingLocked(Pending{due, next_sequence_++, cell, {}, false});
  // Called once for the whole batch, with the lock held.
  if (downstream_listener_) downstream_listener_();
}

void FarEnd::PushPendingLocked(Pending item) {
  // The sequence only grows, so among equal due times the new item goes last.
  auto place = pending_.end();
  // Entries before pending_head_ are already popped, so the search from the back must stop there.
  // With 10 and 20 waiting, an item due at 15 goes between them.
  const auto head = pending_.begin() + static_cast<std::ptrdiff_t>(pending_head_);
  while (place != head && std::prev(place)->due > item.due) --place;
  pending_.insert(place, std::move(item));
}

void FarEnd::PopPendingLocked() {
  ++pending_head_;
  if (pending_head_ == pending_.size()) {
    pending_.clear();
    pending_head_ = 0;
  } else if (pending_head_ >= 256 && 2 * pending_head_ >= pending_.size()) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_head_));
    pending_head_ = 0;
  }
}

void FarEnd::QueueOamLocked(const CellHeader& header, const OamPayload& payload,
                            core::Instant due) {
  QueueCellLocked(MakeCell(header, payload), due);
}

void FarEnd::QueueTransferLocked(std::vector<std::uint8_t> bytes) {
  PushPendingLocked(Pending{clock_.Now(), next_sequence_++, {}, std::move(bytes), true});
  if (downstream_listener_) downstream_listener_();
}

void FarEnd::QueueFrame(VcAddress vc, const Aal5Frame& frame, FrameFault fault) {
  core::LockGuard guard(lock_);
  QueueFrameLocked(vc, frame, fault);
}

void FarEnd::QueueRandomFrame(VcAddress vc, std::size_t length, FrameFault fault) {
  core::LockGuard guard(lock_);
  Aal5Frame frame;
  frame.data.resize(length);
  for (std::uint8_t& byte : frame.data) byte = static_cast<std::uint8_t>(random_.Next());
  QueueFrameLocked(vc, frame, fault);
}

void FarEnd::QueueFrameLocked(VcAddress vc, const Aal5Frame& frame, FrameFault fault) {
  const std::size_t cell_count = Aal5CellCount(frame.data.size());
  std::optional<std::uint16_t> length_field;
  if (fault == FrameFault::WrongLength) {
    // A false length that needs the same number of cells cannot be told from the truth, so
    // the false one always needs another count.
    do {
      length_field = static_cast<std::uint16_t>(random_.Below(kAal5MaxLength + 1));
    } while (Aal5CellCount(*length_field) == cell_count);
  }
  // The scratch buffers keep their room between frames; the lock makes sharing them possible.
  std::vector<std::uint8_t>& pdu = pdu_scratch_;
  BuildCpcsPdu(frame, length_field, pdu);
  // Flips one bit within the stored CRC, leaving data and length true.
  if (fault == FrameFault::BadCrc) pdu[pdu.size() - 1 - random_.Below(4)] ^= 1 << random_.Below(8);
  CellHeader header;
  header.vpi = vc.vpi;
  header.vci = vc.vci;
  std::vector<Cell>& cells = cells_scratch_;
  SegmentCpcsPdu(pdu, header, cells);
  // Without its end cell the frame runs into the next one on that VC. A one-cell frame leaves
  // nothing to send, yet still counts as sent.
  if (fault == FrameFault::LoseEndOfFrame) cells.pop_back();

  auto found = vcs_.find(vc);
  if (found == vcs_.end() || !found->second.active) {
    // Only the counting differs: the frame is still queued below.
    ++downstream_counters_.stray_frames;
  } else {
    ++found->second.counters.frames_sent;
    found->second.counters.cells_sent += cells.size();
  }
  if (fault == FrameFault::RaggedTransfer) {
    std::vector<std::uint8_t> bytes;
    for (const Cell& cell : cells) bytes.insert(bytes.end(), cell.begin(), cell.end());
    // Between 1 and 52 extra bytes, so the transfer never ends on a cell border.
    const std::uint64_t stray = 1 + random_.Below(kCellSize - 1);
    for (std::uint64_t i = 0; i < stray; ++i) bytes.push_back(static_cast<std::uint8_t>(random_.Next()));
    return QueueTransferLocked(std::move(bytes));
  }
  QueueCellsLocked(cells, clock_.Now());
}

void FarEnd::QueueRawTransfer(std::vector<std::uint8_t> bytes) {
  core::LockGuard guard(lock_);
  QueueTransferLocked(std::move(bytes));
}

// The payload goes out exactly as given; no CRC is computed here.
void FarEnd::SendOam(const OamTarget& target, const OamPayload& payload) {
  core::LockGuard guard(lock_);
  QueueOamLocked(OamHeader(target), payload, clock_.Now());
}

std::uint32_t FarEnd::SendLoopback(const OamTarget& target, const OamId& location) {
  core::LockGuard guard(lock_);
  const std::uint32_t tag = next_loopback_tag_++;
  // Noted under the same hold of the lock that queues the cell, so a reply cannot arrive before
  // its tag is known.
  outstanding_loopbacks_.push_back(tag);
  QueueOamLocked(OamHeader(target), MakeLoopbackPayload(true, tag, location, options_.id),
                 clock_.Now());
  return tag;
}

void FarEnd::SendAis(const OamTarget& target) { SendOam(target, MakeOamPayload(kOamAis)); }

void FarEnd::SendRdi(const OamTarget& target) { SendOam(target, MakeOamPayload(kOamRdi)); }

void FarEnd::SendActivation(const OamTarget& target, OamDirection direction) {
  core::LockGuard guard(lock_);
  QueueOamLocked(OamHeader(target),
                 MakeActivationPayload(kOamActivate, direction, next_activation_tag_++),
                 clock_.Now());
}

void FarEnd::SendDeactivation(const OamTarget& target, OamDirection direction) {
  core::LockGuard guard(lock_);
  QueueOamLocked(OamHeader(target),
                 MakeActivationPayload(kOamDeactivate, direction, next_activation_tag_++),
                 clock_.Now());
}

void FarEnd::StartContinuityCheck(const OamTarget& target) {
  core::LockGuard guard(lock_);
  // Starting again for the same target replaces the old check, so its cells are not doubled.
  std::erase_if(continuity_, [&](const ContinuityCheck& check) { return check.target == target; });
  continuity_.push_back({target, clock_.Now()});
  // No cell is queued yet, but the next downstream time has moved to now.
  if (downstream_listener_) downstream_listener_();
}

void FarEnd::StopContinuityCheck(const OamTarget& target) {
  const core::Instant now = clock_.Now();
  core::LockGuard guard(lock_);
  // The cells that fell due before the stop still go out.
  ScheduleContinuityLocked(now);
  std::erase_if(continuity_, [&](const ContinuityCheck& check) { return check.target == target; });
}

// The delay matters only for Late, and replies already queued keep their due time.
void FarEnd::SetLoopbackAnswer(LoopbackAnswer answer, core::Duration delay) {
  core::LockGuard guard(lock_);
  loopback_answer_ = answer;
  loopback_delay_ = delay;
}

void FarEnd::SwallowGoodFrames(std::size_t count, FrameChoice which) {
  core::LockGuard guard(lock_);
  // Replaces what was left of an earlier request rather than adding to it; 0 turns swallowing off.
  frames_to_swallow_ = count;
  frames_swallowed_ = std::move(which);
}

void FarEnd::LoseLoopbacks(std::size_t count) {
  core::LockGuard guard(lock_);
  loopbacks_to_lose_ = count;
}

FaultCounts FarEnd::faults() {
  core::LockGuard guard(lock_);
  // Returned by value, so the caller gets a snapshot taken at one moment.
  return faults_;
}

std::uint64_t FarEnd::fault_count(Fault fault) {
  core::LockGuard guard(lock_);
  return faults_[static_cast<std::size_t>(fault)];
}

VcCounters FarEnd::vc_counters(VcAddress vc) {
  core::LockGuard guard(lock_);
  return FindVcLocked(vc).counters;
}

OamCounters FarEnd::oam_counters() {
  core::LockGuard guard(lock_);
  return oam_counters_;
}

DownstreamCounters FarEnd::downstream_counters() {
  core::LockGuard guard(lock_);
  return downstream_counters_;
}

std::uint64_t FarEnd::unassigned_cells() {
  core::LockGuard guard(lock_);
  return unassigned_cells_;
}

std::vector<Aal5Frame> FarEnd::TakeReceivedFrames(VcAddress vc) {
  core::LockGuard guard(lock_);
  // An unknown VC throws std::out_of_range from FindVcLocked, as in vc_counters.
  return core::TakeRecords(FindVcLocked(vc).received);
}

std::vector<ReceivedOamCell> FarEnd::TakeReceivedOam() {
  core::LockGuard guard(lock_);
  return core::TakeRecords(received_oam_);
}

}  // namespace velarion::sim::farend
