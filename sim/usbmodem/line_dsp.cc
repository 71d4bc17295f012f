/*
 * Simulates a DSP whose line moves through scripted phases, driven by the host's reads rather than
 * by a clock. CmvPosted stores a write in variables_ or looks up a read through Read, shapes the
 * reply with BootingDsp::ReplyTo and then applies at most one fault. Reading STAT 0 is what
 * advances the phase and tells the modem about showtime. The control methods and the DspBehaviour
 * overrides take lock_ themselves, while Read, StatRead and TrainedStandard expect it to be held.
 */
#include "sim/usbmodem/line_dsp.h"

#include <utility>

namespace velarion::sim::usbmodem {

namespace {

// Each word holds two characters, high byte first: 0x5354, 0x4154 gives "STAT".
std::string GroupOf(const CmvWords& message) {
  return {static_cast<char>(message[3] >> 8), static_cast<char>(message[3]), static_cast<char>(message[4] >> 8),
          static_cast<char>(message[4])};
}

}  // namespace

LineDsp::LineDsp(Script script) : script_(std::move(script)) {}

// The modem's showtime flag keeps its old value until the next STAT 0 read or reset, as there is
// no DspContext to tell here.
void LineDsp::SetPhases(std::vector<Phase> phases) {
  core::LockGuard guard(lock_);
  script_.phases = std::move(phases);
  phase_ = 0;
  phase_reads_ = 0;
}

void LineDsp::SetVariable(const std::string& group, std::uint16_t address, std::uint32_t value) {
  core::LockGuard guard(lock_);
  variables_[{group, address}] = value;
}

// Gives 0 for a variable that neither a test nor the host has written, even where the host's own
// read would get a default.
std::uint32_t LineDsp::Variable(const std::string& group, std::uint16_t address) {
  core::LockGuard guard(lock_);
  auto found = variables_.find({group, address});
  return found == variables_.end() ? 0 : found->second;
}

void LineDsp::SetErroredPercent(std::uint32_t percent) {
  core::LockGuard guard(lock_);
  script_.errored_percent = percent;
}

void LineDsp::SetLineFlags(bool crc, bool loss_of_signal) {
  core::LockGuard guard(lock_);
  line_flags_ = (crc ? 0x0Cu : 0u) | (loss_of_signal ? 0x10u : 0u);
}

void LineDsp::InjectFault(Fault fault, std::size_t replies) {
  core::LockGuard guard(lock_);
  if (replies == 0) {
    fault_forever_ = true;
    forever_fault_ = fault;
    return;
  }
  // Queued faults are used up first, one per reply; a standing fault applies only while this queue
  // is empty.
  faults_.insert(faults_.end(), replies, fault);
}

void LineDsp::ClearFaults() {
  core::LockGuard guard(lock_);
  faults_.clear();
  fault_forever_ = false;
}

void LineDsp::QueueUnsolicited(const CmvWords& message) {
  core::LockGuard guard(lock_);
  unsolicited_.push_back(message);
}

void LineDsp::SetReplyDelay(core::Duration delay) {
  core::LockGuard guard(lock_);
  script_.reply_delay = delay;
}

void LineDsp::SetBoots(bool boots) {
  core::LockGuard guard(lock_);
  script_.boots = boots;
}

void LineDsp::SetBootSubtype(std::uint16_t subtype) {
  core::LockGuard guard(lock_);
  script_.boot_subtype = subtype;
}

// The state the next STAT 0 read will report, not the last one sent: after the second read of a
// {kUntrained, 2} phase this already gives the following phase.
std::uint16_t LineDsp::ModemState() {
  core::LockGuard guard(lock_);
  return phase_ < script_.phases.size() ? script_.phases[phase_].modem_state : kUntrained;
}

std::size_t LineDsp::StatReads() {
  core::LockGuard guard(lock_);
  return stat_reads_;
}

std::size_t LineDsp::Replies() {
  core::LockGuard guard(lock_);
  return replies_;
}

void LineDsp::Booted(DspContext& dsp, bool) {
  core::LockGuard guard(lock_);
  if (!script_.boots) return;
  dsp.SendInterrupt(kInterruptCmvReply, BootingDsp::BootReply(script_.boot_subtype), script_.boot_delay);
}

// Starts the line over, but variables, pending faults, queued messages and the read and reply
// counters survive.
void LineDsp::Reset(DspContext& dsp) {
  core::LockGuard guard(lock_);
  phase_ = 0;
  phase_reads_ = 0;
  blocks_ = 0;
  errored_ = 0;
  dsp.SetShowtime(false);
}

// What a line of a few kilometres would show where no test set a value: margin, attenuation
// (half decibels) and a bit loading per tone that falls off with frequency.
std::uint32_t LineDsp::DefaultValue(const Key& key) {
  if (key == Key{"DIAG", 27}) return 0x1C;  // 14 dB
  if (key == Key{"DIAG", 23}) return 0x3B;  // 29.5 dB
  if (key == Key{"DIAG", 47}) return 0x1F;  // 15.5 dB
  if (key.first == "TONE" && key.second >= 6 && key.second <= 287) {
    std::uint32_t tone = key.second;
    // Tone 100 gets 10 - 36 / 24 = 9 bits and 6 + 27 = 33 dB, packed below as 0x21002009.
    std::uint32_t bits = tone <= 31 ? 5 : (tone < 64 ? 10 : (tone > 250 ? 2 : 10 - (tone - 64) / 24));
    std::uint32_t snr = 6 + 3 * bits;  // dB, whole
    return snr << 24 | 1u << 13 | bits;  // gain 1.0
  }
  return 0;
}

std::uint32_t LineDsp::TrainedStandard() {
  auto chosen = variables_.find({"OPTN", 4});
  // Only the low byte of OPTN 4 chooses, so 0x0121 counts as 33.
  switch (chosen == variables_.end() ? 0 : chosen->second & 0xFF) {
    case 2: return kModeT1413;
    case 33: return kModeGlite;
    default: return kModeGdmt;
  }
}

std::uint16_t LineDsp::StatRead(DspContext& dsp) {
  ++stat_reads_;
  if (script_.phases.empty()) return kUntrained;
  if (phase_ >= script_.phases.size()) phase_ = script_.phases.size() - 1;
  const Phase& phase = script_.phases[phase_];
  // Taken before the phase steps on, so the read that uses up a phase still reports it. With the
  // default script reads 1-2 say untrained, 3-7 initializing and 8 onward showtime. The last phase
  // holds whatever its count.
  std::uint16_t state = phase.modem_state;
  if (phase.stat_reads != 0 && ++phase_reads_ >= phase.stat_reads && phase_ + 1 < script_.phases.size()) {
    ++phase_;
    phase_reads_ = 0;
  }
  dsp.SetShowtime(state == kShowtime);
  return state;
}

std::uint32_t LineDsp::Read(DspContext& dsp, const Key& key) {
  auto found = variables_.find(key);
  std::uint32_t value = found == variables_.end() ? DefaultValue(key) : found->second;
  if (key == Key{"STAT", 0}) {
    // Unless a test set it, the operating mode is the standard the host chose (OPTN 4, from the
    // driver's CMV file); multi-mode trains G.dmt.
    if (found == variables_.end()) value = TrainedStandard();
    // Bits 8-11 come from the script even if a test stored a value here: G.dmt in showtime reads
    // 0x0210.
    return (value & ~0x0F00u) | (static_cast<std::uint32_t>(StatRead(dsp)) << 8);
  }
  if (key == Key{"DIAG", 2}) return (value & ~0x1Cu) | line_flags_;
  if (key == Key{"DIAG", 51}) {
    blocks_ += script_.blocks_per_read;
    // Errored blocks grow only here, so DIAG 54 gives the total as of the last DIAG 51 read. The
    // division comes first: 1000 blocks at 5 percent add 10 * 5 = 50.
    errored_ += script_.blocks_per_read / 100 * script_.errored_percent;
    return blocks_;
  }
  if (key == Key{"DIAG", 54}) return errored_;
  if (key == Key{"RATE", 0} && found == variables_.end()) return script_.rate_word;
  return value;
}

void LineDsp::CmvPosted(DspContext& dsp, const CmvWords& message) {
  core::LockGuard guard(lock_);
  std::uint16_t type = message[1] >> 12, subtype = (message[1] >> 8) & 0xF;
  Key key{GroupOf(message), message[5]};
  std::uint32_t data = 0;
  if (type == 1 && subtype == 1) {
    // Host writes share the table with SetVariable, so later reads return them and a write to OPTN
    // 4 changes the standard STAT 0 reports.
    variables_[key] = static_cast<std::uint32_t>(message[6]) << 16 | message[7];
    data = variables_[key];
  } else if (type == 1) {
    data = Read(dsp, key);
  }
  CmvWords reply = BootingDsp::ReplyTo(message, data);
  // Sent before any fault is looked at, so a late or missing reply does not hold these back.
  for (const CmvWords& words : unsolicited_) dsp.SendInterrupt(kInterruptCmvReply, words, script_.reply_delay);
  unsolicited_.clear();
  // Counts posts handled, including those whose reply kNoReply then drops.
  ++replies_;

  Fault fault{};
  bool faulty = false;
  if (!faults_.empty()) {
    fault = faults_.front();
    faults_.pop_front();
    faulty = true;
  } else if (fault_forever_) {
    fault = forever_fault_;
    faulty = true;
  }
  core::Duration delay = script_.reply_delay;
  if (faulty) {
    switch (fault) {
      case Fault::kBadPreamble: reply[0] = 0x5353; break;
      case Fault::kBadDirection: reply[1] = static_cast<std::uint16_t>(reply[1] | 0x0010); break;
      case Fault::kReservedZero: reply[1] = static_cast<std::uint16_t>(reply[1] & ~0x000F); break;
      case Fault::kLate: delay = script_.late_delay; break;
      case Fault::kNoReply: return;
      // Inverting every bit guarantees an index that differs from the request's.
      case Fault::kWrongIndex: reply[2] = static_cast<std::uint16_t>(reply[2] ^ 0xFFFF); break;
    }
  }
  dsp.SendInterrupt(kInterruptCmvReply, reply, delay);
}

}  // namespace velarion::sim::usbmodem
