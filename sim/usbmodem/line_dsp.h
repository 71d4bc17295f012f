#pragma once

// A DSP with a line behind it, for testing the line state machine in virtual time: it boots,
// answers every CMV with exactly one reply from a table of DSP variables, and runs a scripted
// line (untrained, training, showtime, failed, test modes, fast retrain) whose modem state the
// STAT 0 replies carry. Tests script the line and inject reply faults through its control
// surface, from any thread.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/core/lock.h"
#include "sim/usbmodem/dsp.h"

namespace velarion::sim::usbmodem {

class LineDsp final : public DspBehaviour {
 public:
  // Modem states of STAT 0 bits 8-11.
  static constexpr std::uint16_t kUntrained = 0;
  static constexpr std::uint16_t kInitializing = 1;
  static constexpr std::uint16_t kShowtime = 2;
  static constexpr std::uint16_t kTrainingFailed = 3;
  static constexpr std::uint16_t kTestMode = 4;
  static constexpr std::uint16_t kFastRetrain = 7;

  // STAT 0's bits beside the modem state that tell the standard the line trained with.
  static constexpr std::uint32_t kModeT1413 = 0x0000;
  static constexpr std::uint32_t kModeGdmt = 0x0010;
  static constexpr std::uint32_t kModeGlite = 0x4010;

  // One stretch of the line: its modem state for a number of STAT 0 reads (0: for ever).
  struct Phase {
    std::uint16_t modem_state;
    std::uint32_t stat_reads;
  };

  enum class Fault {
    kBadPreamble,   // the reply's preamble is wrong
    kBadDirection,  // the reply says host to DSP
    kReservedZero,  // the reply nibble is 0
    kLate,          // the reply comes after the late delay
    kNoReply,       // nothing comes
    kWrongIndex,    // the reply carries another message index
  };

  struct Script {
    bool boots = true;
    core::Duration boot_delay = std::chrono::milliseconds(300);
    std::uint16_t boot_subtype = 1;  // 0 asks the driver for the test states
    // The reply arrives this long after the post, so by default on the poll after the one that
    // posted it; zero delivers it within the posting poll.
    core::Duration reply_delay = std::chrono::milliseconds(40);
    core::Duration late_delay = std::chrono::seconds(6);
    // Run from the first phase again after every DSP reset.
    std::vector<Phase> phases = {{kUntrained, 2}, {kInitializing, 5}, {kShowtime, 0}};
    // DIAG 51 grows by this much per read; DIAG 54 by the errored share of it.
    std::uint32_t blocks_per_read = 1000;
    std::uint32_t errored_percent = 0;
    std::uint32_t rate_word = 0x00200008;  // RATE 0: down and up in units of 32 kbit/s
  };

  LineDsp() : LineDsp(Script{}) {}
  explicit LineDsp(Script script);

  // --- control surface ---
  // Replaces the line's phases from now on, starting with the first.
  void SetPhases(std::vector<Phase> phases);
  void SetVariable(const std::string& group, std::uint16_t address, std::uint32_t value);
  std::uint32_t Variable(const std::string& group, std::uint16_t address);
  void SetErroredPercent(std::uint32_t percent);
  // DIAG 2's CRC bits (0x0C) and loss-of-signal bit (0x10).
  void SetLineFlags(bool crc, bool loss_of_signal);
  // The next `replies` replies carry the fault (every reply from now on when 0).
  void InjectFault(Fault fault, std::size_t replies = 1);
  void ClearFaults();
  // Sent just before the next reply, as a message nobody asked for.
  void QueueUnsolicited(const CmvWords& message);
  void SetReplyDelay(core::Duration delay);
  void SetBoots(bool boots);
  void SetBootSubtype(std::uint16_t subtype);
  std::uint16_t ModemState();
  std::size_t StatReads();
  std::size_t Replies();

  // --- DspBehaviour ---
  void Booted(DspContext& dsp, bool idma) override;
  void CmvPosted(DspContext& dsp, const CmvWords& message) override;
  void Reset(DspContext& dsp) override;

 private:
  using Key = std::pair<std::string, std::uint16_t>;
  std::uint32_t Read(DspContext& dsp, const Key& key) VEL_REQUIRES(lock_);
  std::uint16_t StatRead(DspContext& dsp) VEL_REQUIRES(lock_);
  std::uint32_t TrainedStandard() VEL_REQUIRES(lock_);
  static std::uint32_t DefaultValue(const Key& key);

  core::Lock lock_;
  Script script_ VEL_GUARDED_BY(lock_);
  std::map<Key, std::uint32_t> variables_ VEL_GUARDED_BY(lock_);
  std::size_t phase_ VEL_GUARDED_BY(lock_) = 0;
  std::uint32_t phase_reads_ VEL_GUARDED_BY(lock_) = 0;
  std::uint32_t blocks_ VEL_GUARDED_BY(lock_) = 0;
  std::uint32_t errored_ VEL_GUARDED_BY(lock_) = 0;
  std::uint32_t line_flags_ VEL_GUARDED_BY(lock_) = 0;
  std::deque<Fault> faults_ VEL_GUARDED_BY(lock_);
  bool fault_forever_ VEL_GUARDED_BY(lock_) = false;
  Fault forever_fault_ VEL_GUARDED_BY(lock_) = Fault::kNoReply;
  std::deque<CmvWords> unsolicited_ VEL_GUARDED_BY(lock_);
  std::size_t stat_reads_ VEL_GUARDED_BY(lock_) = 0;
  std::size_t replies_ VEL_GUARDED_BY(lock_) = 0;
};

}  // namespace velarion::sim::usbmodem
