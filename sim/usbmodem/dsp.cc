/*
 * Plays a DSP that boots after a random delay and answers each posted CMV with one reply built
 * from the request. Booted and CmvPosted only schedule, handing finished words and a delay to the
 * DspContext. ReplyTo and BootReply keep no state, so LineDsp builds its messages with them too.
 */
#include "sim/usbmodem/dsp.h"

#include <algorithm>

namespace velarion::sim::usbmodem {

namespace {

std::uint16_t FunctionWord(std::uint16_t type, std::uint16_t subtype, std::uint16_t direction,
                           std::uint16_t reply) {
  return static_cast<std::uint16_t>((type << 12) | ((subtype & 0xF) << 8) | ((direction & 0xF) << 4) |
                                    (reply & 0xF));
}

}  // namespace

// Words 2 to 5 go back as they came, which ties the reply to its request. A read gets function
// word 0x1201 and a write 0x1301; type 4 subtype 7 is capped at 5 and gives 0x4D01.
CmvWords BootingDsp::ReplyTo(const CmvWords& request, std::uint32_t data) {
  std::uint16_t type = request[1] >> 12;
  std::uint16_t subtype = (request[1] >> 8) & 0xF;
  // Reads and writes (type 1, subtypes 0 and 1) are answered with subtypes 2 and 3; a type 4
  // request with one of 8-13; anything else as a read.
  std::uint16_t reply_type = 1, reply_subtype = 2;
  if (type == 1) {
    reply_subtype = subtype == 1 ? 3 : 2;
  } else if (type == 4) {
    reply_type = 4;
    reply_subtype = static_cast<std::uint16_t>(8 + std::min<std::uint16_t>(subtype, 5));
  }
  CmvWords reply = request;
  reply[0] = kCmvPreamble;
  reply[1] = FunctionWord(reply_type, reply_subtype, 0, 1);
  reply[6] = static_cast<std::uint16_t>(data >> 16);
  reply[7] = static_cast<std::uint16_t>(data);
  return reply;
}

CmvWords BootingDsp::BootReply(std::uint16_t subtype) {
  return {kCmvPreamble, FunctionWord(7, subtype, 0, 1), 0, 0, 0, 0, 0, 0};
}

void BootingDsp::Booted(DspContext& dsp, bool idma) {
  core::Duration step = std::chrono::milliseconds(50);
  core::Duration at = step;
  if (idma) {
    for (std::uint16_t request : script_.swap_requests) {
      // The span covers the loop's own copy of the word, so SendInterrupt must take the value
      // before it returns.
      dsp.SendInterrupt(kInterruptSwapPage, std::span<const std::uint16_t>(&request, 1), at);
      at += step;
    }
  }
  auto low = std::chrono::duration_cast<std::chrono::milliseconds>(script_.boot_delay_min).count();
  auto high = std::chrono::duration_cast<std::chrono::milliseconds>(script_.boot_delay_max).count();
  // Three swap requests go out at 50, 100 and 150 ms, so the boot message follows at 200 ms plus
  // the drawn delay.
  at += std::chrono::milliseconds(dsp.random().InRange(low, high));
  CmvWords boot = BootReply(script_.boot_subtype);
  dsp.SendInterrupt(kInterruptCmvReply, boot, at);
}

void BootingDsp::CmvPosted(DspContext& dsp, const CmvWords& message) {
  CmvWords reply = ReplyTo(message, script_.reply_data);
  dsp.SendInterrupt(kInterruptCmvReply, reply, script_.reply_delay);
}

}  // namespace velarion::sim::usbmodem
