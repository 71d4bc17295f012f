#pragma once

// The modem's ADSL DSP as a pluggable behaviour: the modem model owns its data memory and
// the interrupt pipe; a behaviour decides what the DSP says and when.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/random.h"
#include "records/cmv.h"

namespace velarion::sim::usbmodem {

using CmvWords = std::array<std::uint16_t, kCmvMessageWords>;

// DSP data-memory words of the CMV mailbox. The message in it is the shared CMV layout
// (records/cmv.h), here as its eight words.
inline constexpr std::uint16_t kMailboxAddress = 0x3FCE;  // eight words of the request
inline constexpr std::uint16_t kMessageFlagAddress = 0x3FD6;
inline constexpr std::uint16_t kReplyFlagAddress = 0x3FDF;
inline constexpr std::uint16_t kBootFlagAddress = 0x3FCD;

// Interrupt-pipe message types.
inline constexpr std::uint16_t kInterruptSwapPage = 1;
inline constexpr std::uint16_t kInterruptCmvReply = 2;

// What a behaviour can do to the modem.
class DspContext {
 public:
  virtual ~DspContext() = default;
  // Queues an interrupt message after the delay: type 1 carries one value word, type 2 the
  // eight words of a CMV reply. Messages of an earlier DSP run (before a reset) are dropped.
  virtual void SendInterrupt(std::uint16_t type, std::span<const std::uint16_t> words,
                             core::Duration delay) = 0;
  virtual std::uint16_t ReadWord(std::uint16_t address) = 0;
  virtual void WriteWord(std::uint16_t address, std::uint16_t value) = 0;
  virtual void SetShowtime(bool showtime) = 0;
  virtual core::Random& random() = 0;
};

class DspBehaviour {
 public:
  virtual ~DspBehaviour() = default;
  // The DSP starts its program: after modem command 4 (idma false) or the final IDMA header.
  virtual void Booted(DspContext& dsp, bool idma) = 0;
  // A CMV message was written into the mailbox.
  virtual void CmvPosted(DspContext& dsp, const CmvWords& message) = 0;
  // A hard reset (modem command 3) or a held DSP reset: whatever it was doing stops.
  virtual void Reset(DspContext& dsp) = 0;
};

// Boots and answers every CMV with a fixed reply: the request turned into its reply form
// (direction 0, reply bit set, a reply subtype) with the script's data.
class BootingDsp final : public DspBehaviour {
 public:
  struct Script {
    // The boot message comes after a delay drawn from this range.
    core::Duration boot_delay_min = std::chrono::milliseconds(300);
    core::Duration boot_delay_max = std::chrono::milliseconds(1500);
    // Subtype of the type 7 boot reply; 0 asks the driver for the test states.
    std::uint16_t boot_subtype = 1;
    // During an IDMA boot, the blocks asked for as swap pages before the boot message:
    // the low byte the block number, the high byte the request bits.
    std::vector<std::uint16_t> swap_requests;
    core::Duration reply_delay = std::chrono::milliseconds(20);
    std::uint32_t reply_data = 0;
  };
  BootingDsp() = default;
  explicit BootingDsp(Script script) : script_(std::move(script)) {}

  void Booted(DspContext& dsp, bool idma) override;
  void CmvPosted(DspContext& dsp, const CmvWords& message) override;
  void Reset(DspContext&) override {}

  // The reply the DSP gives to a request, and the boot message's words.
  static CmvWords ReplyTo(const CmvWords& request, std::uint32_t data);
  static CmvWords BootReply(std::uint16_t subtype);

 private:
  Script script_;
};

}  // namespace velarion::sim::usbmodem
