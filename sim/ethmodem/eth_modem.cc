/*
 * Plays a DSL bridge at the far end of its UDP protocol: one datagram goes in through Receive, and
 * zero or more go out through the link. A request is decoded, handed by opcode to the handler that
 * changes the state under lock_, and its answer wrapped in a header that mirrors the request. No
 * timer runs: a restart is only a time stamp, and its phases are worked out from the clock
 * whenever someone asks. The public methods defined here take lock_ themselves, while the private
 * helpers expect it held. Injected faults bend the finished answer, whereas scripted refusals
 * replace the handling.
 */
#include "sim/ethmodem/eth_modem.h"

#include <algorithm>
#include <cstring>

namespace velarion::sim::ethmodem {

namespace {

// High byte first: 0x12 0x34 gives 0x1234. The caller must have checked that two bytes are there.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
// Writes three bytes in place, so the buffer must already hold them; bits above 24 are dropped.
void Put24(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 16);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value);
}

// The mailbox is one run of words: the message fills 0x7FCE to 0x7FD5, the doorbell follows at
// 0x7FD6, the reply fills 0x7FD7 to 0x7FDE, and its flag comes last.
constexpr std::uint16_t kMessageWords = 0x7FCE;
constexpr std::uint16_t kDoorbell = 0x7FD6;
constexpr std::uint16_t kReplyWords = 0x7FD7;
constexpr std::uint16_t kReplyFlag = 0x7FDF;

// Answer sub-codes the modem gives when it refuses on its own account.
constexpr std::uint8_t kRefuseState = 2;
constexpr std::uint8_t kRefuseArgument = 3;
constexpr std::uint8_t kRefuseSequence = 4;
constexpr std::uint8_t kRefuseUnknown = 5;

}  // namespace

// The size test must come first, since the status and length bytes are read straight from the
// buffer. Bytes beyond the announced length are ignored, and the version is passed on unchecked.
std::optional<Request> DecodeRequest(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kHeaderBytes) return std::nullopt;
  const std::uint8_t* p = datagram.data();
  if (p[14] != 255) return std::nullopt;
  std::size_t length = Get16(p + 17);
  if (length > kPayloadLimit || datagram.size() < kHeaderBytes + length) return std::nullopt;
  Request request;
  std::copy(p, p + 6, request.host.begin());
  std::copy(p + 6, p + 12, request.modem.begin());
  request.version = p[12];
  request.opcode = p[13];
  request.status = p[14];
  request.sub_code = p[15];
  request.extra = p[16];
  request.sequence = p[19];
  request.payload.assign(p + kHeaderBytes, p + kHeaderBytes + length);
  return request;
}

// Byte 14 must be 0 here and 255 in a request, so no datagram can pass as both. The first six
// bytes are not tested: they are the sender's address, to which the answer goes.
bool IsProbe(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kHeaderBytes) return false;
  for (std::size_t i = 6; i < 12; ++i) {
    if (datagram[i] != 0xFF) return false;
  }
  for (std::size_t i = 12; i < kHeaderBytes; ++i) {
    if (datagram[i] != 0) return false;
  }
  return true;
}

// The DSP's view of the modem: its data memory words, and the reply it leaves for the host.
// The Ethernet modem has no interrupt pipe: a reply goes into the reply words when the host
// has polled the flag often enough.
class EthModem::Mailbox final : public usbmodem::DspContext {
 public:
  // Lives only for one doorbell in DspAccess, on references to words_ and a local generator, so it
  // must not outlive that call.
  Mailbox(std::map<std::uint16_t, std::uint16_t>& words, core::Random& random) : words_(words), random_(random) {}
  // Keeps only an eight-word CMV reply, a later one replacing an earlier; the delay is ignored,
  // because reply_polls decides when the host sees it.
  void SendInterrupt(std::uint16_t type, std::span<const std::uint16_t> words, core::Duration) override {
    if (type != usbmodem::kInterruptCmvReply || words.size() != 8) return;
    std::array<std::uint16_t, 8> reply{};
    std::copy(words.begin(), words.end(), reply.begin());
    reply_ = reply;
  }
  // An address never written reads as 0, as the map creates the entry.
  std::uint16_t ReadWord(std::uint16_t address) override { return words_[address]; }
  void WriteWord(std::uint16_t address, std::uint16_t value) override { words_[address] = value; }
  void SetShowtime(bool) override {}
  core::Random& random() override { return random_; }
  std::optional<std::array<std::uint16_t, 8>> reply_;

 private:
  std::map<std::uint16_t, std::uint16_t>& words_;
  core::Random& random_;
};

EthModem::EthModem(core::Clock& clock, Script script)
    : clock_(clock), dsp_(usbmodem::LineDsp::Script{.phases = {{usbmodem::LineDsp::kShowtime, 0}}}),
      script_(std::move(script)) {
  // A plausible factory block: VPI 8, VCI 35, LLC, multi-mode, automatic configuration 1.
  block_[0] = 8;
  block_[2] = 35;
  // The low seven bits, here 3, are what StateLocked reads to choose the state after a restart; 3
  // leads to showtime.
  block_[5] = 0x80 | 3;
  const std::uint8_t version[8] = {0x01, 0x02, 0x0A, 0x1F, 0x03, 0x00, 0x00, 0x07};
  std::memcpy(&block_[7], version, sizeof(version));
  block_[19] = 1;
}

// Settles a finished restart on the first call after it. With the default script the answer is
// kTraining until 4.5 seconds (1.5 silent, 3 training) have passed; then the new state is stored
// and restarted_ cleared. The parameter block is read at that moment, so a block changed during
// training still counts.
std::uint8_t EthModem::StateLocked() {
  if (restarted_) {
    core::Instant now = clock_.Now();
    if (now < restart_at_ + script_.restart_silence + script_.training_time) return kTraining;
    std::uint8_t standard = block_[5] & 0x7F;
    script_.bridge_state = standard == 5 ? kSpectrum : standard == 6 ? kQuietLine : kShowtime;
    restarted_ = false;
  }
  return script_.bridge_state;
}

bool EthModem::Restarting() {
  core::LockGuard guard(lock_);
  return restarted_ && clock_.Now() < restart_at_ + script_.restart_silence;
}

// The DSP's memory and any undelivered reply are lost, but block_ survives, which is how newly
// written parameters take effect. A second restart begins the wait again.
void EthModem::Restart() {
  restarted_ = true;
  restart_at_ = clock_.Now();
  ++restarts_;
  pending_reply_.reset();
  words_.clear();
}

// Answers are gathered under the lock and sent after it is released, so a link whose Send calls
// back into the modem does not meet lock_ still held. Datagrams dropped while gone or restarting
// are not recorded and use up no fault.
void EthModem::Receive(std::span<const std::uint8_t> datagram, DatagramLink& link) {
  std::vector<std::vector<std::uint8_t>> out;
  {
    core::LockGuard guard(lock_);
    if (gone_) return;
    if (restarted_ && clock_.Now() < restart_at_ + script_.restart_silence) return;
    if (IsProbe(datagram)) {
      // A silent modem does not answer probes either.
      if (!faults_.empty() && faults_.front() == Fault::kSilent) {
        faults_.pop_front();
        return;
      }
      if (forever_ == Fault::kSilent) return;
      // The probe's answer is a bare header: the asker's address, the modem's own, and status 1.
      std::vector<std::uint8_t> answer(kHeaderBytes, 0);
      std::copy(datagram.begin(), datagram.begin() + 6, answer.begin());
      std::copy(script_.mac.begin(), script_.mac.end(), answer.begin() + 6);
      answer[14] = 1;
      out.push_back(std::move(answer));
    } else {
      std::optional<Request> request = DecodeRequest(datagram);
      if (!request || !std::equal(request->modem.begin(), request->modem.end(), script_.mac.begin())) return;
      // Recorded before the faults are looked at, so a request that meets silence still shows in
      // Requests.
      requests_.push_back(*request);
      std::optional<Fault> fault;
      // A queued fault takes precedence over the permanent one, and a queued kNone shields one
      // request from it. kReplyOtherAddress stays at the front until a doorbell in DspAccess takes
      // it, holding back the faults behind it.
      if (!faults_.empty() && faults_.front() != Fault::kReplyOtherAddress) {
        fault = faults_.front();
        faults_.pop_front();
      } else if (forever_ && *forever_ != Fault::kReplyOtherAddress) {
        fault = forever_;
      }
      // Leaves before Handle, so an unanswered request changes no state and uses up no scripted
      // refusal.
      if (fault == Fault::kSilent) return;
      Answer answer = Handle(*request);
      std::vector<std::uint8_t> frame = Frame(*request, answer);
      if (fault == Fault::kEcho) out.emplace_back(datagram.begin(), datagram.end());
      if (fault == Fault::kOldSequence) {
        std::vector<std::uint8_t> old = frame;
        // Wraps within the byte: for sequence 0 the stale answer carries 255.
        old[19] = static_cast<std::uint8_t>(old[19] - 1);
        out.push_back(std::move(old));
      }
      if (fault == Fault::kOversized) {
        std::vector<std::uint8_t> big = frame;
        // Larger than the biggest regular datagram, 20 + 1024 = 1044 bytes.
        big.resize(1100, 0xEE);
        out.push_back(std::move(big));
      }
      // The length field is left alone: an answer with 41 payload bytes shrinks to 21 bytes in
      // total and still announces 41. An answer without payload grows by one zero byte instead.
      if (fault == Fault::kShort) frame.resize(kHeaderBytes + 1);
      if (fault == Fault::kOtherMac) frame[11] ^= 0x01;
      out.push_back(std::move(frame));
    }
  }
  for (const auto& datagram_out : out) link.Send(datagram_out);
}

// Byte 14 tells acceptance (1) from refusal (2). Byte 15 repeats the request's sub-code on
// acceptance and gives the reason on refusal, so the sub_code of an accepted Answer is never sent.
std::vector<std::uint8_t> EthModem::Frame(const Request& request, const Answer& answer) {
  std::vector<std::uint8_t> frame(kHeaderBytes, 0);
  std::copy(request.host.begin(), request.host.end(), frame.begin());
  std::copy(script_.mac.begin(), script_.mac.end(), frame.begin() + 6);
  frame[12] = 1;
  frame[13] = request.opcode;
  frame[14] = answer.refused ? 2 : 1;
  frame[15] = answer.refused ? answer.sub_code : request.sub_code;
  frame[17] = static_cast<std::uint8_t>(answer.payload.size() >> 8);
  frame[18] = static_cast<std::uint8_t>(answer.payload.size());
  frame[19] = request.sequence;
  frame.insert(frame.end(), answer.payload.begin(), answer.payload.end());
  return frame;
}

EthModem::Answer EthModem::Handle(const Request& request) {
  // Scripted refusals come before every check and side effect. Each request uses up one entry of
  // its opcode's queue, and an empty entry lets the request through to the normal handling.
  auto scripted = refusals_.find(request.opcode);
  if (scripted != refusals_.end() && !scripted->second.empty()) {
    std::optional<std::uint8_t> sub_code = scripted->second.front();
    scripted->second.pop_front();
    if (sub_code) return {true, *sub_code, {}};
  }
  switch (request.opcode) {
    case 2:
      if (request.sub_code == 5) return {false, 0, std::vector<std::uint8_t>(block_.begin(), block_.begin() + 41)};
      if (request.sub_code == 6) return Identity();
      return {true, kRefuseArgument, {}};
    case 3:
      // Only sub-code 2 needs a payload, the two-byte value; 0 and 1 reset the value to 0.
      if (request.sub_code > 2 || request.payload.size() < (request.sub_code == 2 ? 2u : 0u)) {
        return {true, kRefuseArgument, {}};
      }
      script_.lock_state = request.sub_code;
      script_.lock_value = request.sub_code == 2 ? Get16(request.payload.data()) : 0;
      return {};
    case 4: return Bridge(request);
    case 5:
    case 10: return DspAccess(request);
    case 7:
      if (request.payload.size() != 2 || request.payload[0] != 0xAB || request.payload[1] != 0xCD) {
        return {true, kRefuseArgument, {}};
      }
      return Status();
    case 9:
      if (request.sub_code > 1) return {true, kRefuseArgument, {}};
      idma_auto_restart_ = request.sub_code == 1;
      return {};
    case 244:
      // Writing the block takes two requests in test mode: sub-code 1 opens the write, then
      // sub-code 2 brings exactly 1024 bytes and closes it. A payload of the wrong size is refused
      // but leaves the write open for another try.
      if (StateLocked() != kTestMode) return {true, kRefuseState, {}};
      if (request.sub_code == 1) {
        parameter_write_open_ = true;
        return {};
      }
      if (request.sub_code == 2 && parameter_write_open_ && request.payload.size() == kBlockBytes) {
        std::copy(request.payload.begin(), request.payload.end(), block_.begin());
        parameter_write_open_ = false;
        return {};
      }
      return {true, kRefuseSequence, {}};
    case 240:
    case 241:
    case 242: return Flash(request);
    default: return {true, kRefuseUnknown, {}};
  }
}

EthModem::Answer EthModem::Status() {
  std::uint8_t state = StateLocked();
  std::vector<std::uint8_t> payload(29, 0);
  payload[0] = script_.flags;
  payload[1] = state;
  // Outside showtime the uptime, cell counts and lock fields stay zero.
  if (state == kShowtime) {
    core::Instant now = clock_.Now();
    // Counted from the start of the restart, not from showtime: ten seconds after a restart this
    // reads 10, silence and training included.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - restart_at_).count();
    std::uint32_t up = static_cast<std::uint32_t>(seconds);
    payload[2] = static_cast<std::uint8_t>(up >> 24);
    payload[3] = static_cast<std::uint8_t>(up >> 16);
    payload[4] = static_cast<std::uint8_t>(up >> 8);
    payload[5] = static_cast<std::uint8_t>(up);
    Put24(&payload[6], script_.cells_received);
    Put24(&payload[9], script_.cells_sent);
    payload[18] = script_.lock_state;
    payload[19] = static_cast<std::uint8_t>(script_.lock_value >> 8);
    payload[20] = static_cast<std::uint8_t>(script_.lock_value);
  }
  return {false, 0, std::move(payload)};
}

EthModem::Answer EthModem::Identity() {
  std::vector<std::uint8_t> payload(123, 0);
  // The limits keep a long model name out of the serial number at byte 12; shorter texts are
  // padded with zeros.
  std::memcpy(&payload[0], script_.model.data(), std::min<std::size_t>(script_.model.size(), 12));
  std::memcpy(&payload[12], script_.serial.data(), std::min<std::size_t>(script_.serial.size(), 32));
  payload[83] = script_.code_byte;
  std::copy(script_.mac.begin(), script_.mac.end(), payload.begin() + 117);
  return {false, 0, std::move(payload)};
}

EthModem::Answer EthModem::Bridge(const Request& request) {
  std::uint8_t state = StateLocked();
  switch (request.sub_code) {
    case 0:
      // A repeated request for test mode must not save test mode itself, or sub-code 1 could no
      // longer return to the earlier state.
      if (state != kTestMode) state_before_test_ = state;
      script_.bridge_state = kTestMode;
      return {};
    case 1:
      if (state == kTestMode) script_.bridge_state = state_before_test_;
      return {};
    case 4: {
      if (request.payload.size() != 5) return {true, kRefuseArgument, {}};
      // Byte 0 is not looked at. The bytes 90 00 04 00 after it ask for address 36864 and 1024
      // bytes, the whole block; a shorter length gives its beginning.
      std::uint16_t address = Get16(&request.payload[1]);
      std::uint16_t length = Get16(&request.payload[3]);
      if (address != kBlockAddress || length == 0 || length > kBlockBytes) return {true, kRefuseArgument, {}};
      return {false, 0, std::vector<std::uint8_t>(block_.begin(), block_.begin() + length)};
    }
    // This request is still answered, since Receive tested for silence before handling it.
    case 5: Restart(); return {};
    default: return {true, kRefuseArgument, {}};
  }
}

EthModem::Answer EthModem::DspAccess(const Request& request) {
  std::uint8_t state = StateLocked();
  // The DSP is reached through one opcode while the line is idle in test mode and through the
  // other in showtime; any other state has no DSP to talk to.
  bool usable = (request.opcode == 10 && state == kTestMode) || (request.opcode == 5 && state == kShowtime);
  if (!usable) return {true, kRefuseState, {}};
  if (request.payload.size() < 2 || request.payload.size() % 2 != 0) return {true, kRefuseArgument, {}};
  std::uint16_t address = Get16(request.payload.data());
  // The payload is an address and then words. A read sends them only for their number: six payload
  // bytes ask for two words.
  std::size_t count = (request.payload.size() - 2) / 2;
  if (request.sub_code == 2) {
    bool doorbell = false;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint16_t word_address = static_cast<std::uint16_t>(address + i);
      std::uint16_t value = Get16(&request.payload[2 + 2 * i]);
      words_[word_address] = value;
      // Only noted here and acted on after the loop, so the DSP sees every word of this write in
      // place.
      if (word_address == kDoorbell && value != 0) doorbell = true;
    }
    if (doorbell) {
      usbmodem::CmvWords message{};
      for (std::size_t i = 0; i < 8; ++i) message[i] = words_[static_cast<std::uint16_t>(kMessageWords + i)];
      core::Random random(1);
      Mailbox mailbox(words_, random);
      dsp_.CmvPosted(mailbox, message);
      // Only a reply sent before CmvPosted returns is kept. It replaces one the host has not
      // fetched yet, and without a reply the flag is not raised.
      pending_reply_ = mailbox.reply_;
      flag_reads_ = 0;
      bool other_address = false;
      if (!faults_.empty() && faults_.front() == Fault::kReplyOtherAddress) {
        faults_.pop_front();
        other_address = true;
      } else if (forever_ == Fault::kReplyOtherAddress) {
        other_address = true;
      }
      if (other_address && pending_reply_) (*pending_reply_)[5] ^= 0x0100;
    }
    return {};
  }
  if (request.sub_code != 1) return {true, kRefuseArgument, {}};
  // Only reads that cover the flag while a reply waits are counted, so the increment must stay
  // last in the condition. With reply_polls at 2 the first such read shows the old words; the
  // second stores reply and flag before its payload is built and so carries both. A read of nine
  // words from 0x7FD7 just reaches the flag.
  if (pending_reply_ && address <= kReplyFlag && kReplyFlag < address + count && ++flag_reads_ >= script_.reply_polls) {
    for (std::size_t i = 0; i < 8; ++i) words_[static_cast<std::uint16_t>(kReplyWords + i)] = (*pending_reply_)[i];
    words_[kReplyFlag] = 1;
    pending_reply_.reset();
  }
  std::vector<std::uint8_t> payload;
  Put16(payload, address);
  for (std::size_t i = 0; i < count; ++i) Put16(payload, words_[static_cast<std::uint16_t>(address + i)]);
  return {false, 0, std::move(payload)};
}

// An upgrade runs: opcode 240 to start, then for each block a header (sub-code 241), full packets
// (240) and a last packet (242), and finally opcode 242. Packets are logged first, so refused ones
// appear in FlashPackets too.
EthModem::Answer EthModem::Flash(const Request& request) {
  flash_packets_.push_back({request.opcode, request.sub_code, request.extra, request.payload});
  if (request.opcode == 240) {
    if (request.sub_code != 255) return {true, kRefuseArgument, {}};
    flash_blocks_.clear();
    flash_open_ = true;
    // No block is under way, which is what lets the first header in.
    flash_block_done_ = true;
    flash_complete_ = false;
    return {};
  }
  if (!flash_open_) return {true, kRefuseSequence, {}};
  if (request.opcode == 242) {
    if (request.sub_code != 241 || !flash_block_done_ || flash_blocks_.empty()) return {true, kRefuseSequence, {}};
    flash_open_ = false;
    flash_complete_ = true;
    return {};
  }
  if (request.sub_code == 241) {
    if (!flash_block_done_ || request.payload.size() != 6) return {true, kRefuseSequence, {}};
    FlashBlock block;
    std::copy(request.payload.begin(), request.payload.end(), block.header.begin());
    flash_blocks_.push_back(block);
    // Header bytes 1 to 3 hold the block's length: 00 05 00 is 1280 bytes, sent as 1024 in packet
    // 0 and 256 in the last packet, number 1.
    flash_block_length_ = static_cast<std::uint32_t>(block.header[1]) << 16 | block.header[2] << 8 | block.header[3];
    flash_next_packet_ = 0;
    flash_block_done_ = false;
    return {};
  }
  bool last = request.sub_code == 242;
  // Also protects the back() below: while no header has arrived, flash_block_done_ is true.
  if ((!last && request.sub_code != 240) || flash_block_done_) return {true, kRefuseSequence, {}};
  FlashBlock& block = flash_blocks_.back();
  std::size_t total = block.data.size() + request.payload.size();
  // A full packet may not complete the block, so even a length that is a multiple of 1024 ends
  // with sub-code 242. A refused packet changes nothing in the block and can be sent again under
  // the same number.
  bool size_ok = last ? (!request.payload.empty() && request.payload.size() % 256 == 0 && total == flash_block_length_)
                      : (request.payload.size() == 1024 && total < flash_block_length_);
  // The packet number is one byte and wraps in blocks of more than 256 packets.
  if (!size_ok || request.extra != static_cast<std::uint8_t>(flash_next_packet_)) return {true, kRefuseSequence, {}};
  block.data.insert(block.data.end(), request.payload.begin(), request.payload.end());
  ++flash_next_packet_;
  flash_block_done_ = last;
  return {};
}

// Entries join the end of the opcode's queue, so calls add up: Refuse(4, 9, 1, 2) on an empty
// queue lets two requests through and refuses the third with 9.
void EthModem::Refuse(std::uint8_t opcode, std::uint8_t answer_sub_code, std::size_t count, std::size_t skip) {
  core::LockGuard guard(lock_);
  for (std::size_t i = 0; i < skip; ++i) refusals_[opcode].push_back(std::nullopt);
  for (std::size_t i = 0; i < count; ++i) refusals_[opcode].push_back(answer_sub_code);
}

void EthModem::InjectFault(Fault fault, std::size_t count) {
  core::LockGuard guard(lock_);
  if (count == 0) {
    forever_ = fault;
    return;
  }
  for (std::size_t i = 0; i < count; ++i) faults_.push_back(fault);
}

// Drops the scripted refusals as well.
void EthModem::ClearFaults() {
  core::LockGuard guard(lock_);
  faults_.clear();
  forever_.reset();
  refusals_.clear();
}

// Ends a running restart, its silence included; otherwise StateLocked would report training and
// later overwrite the state given here.
void EthModem::SetBridgeState(std::uint8_t state) {
  core::LockGuard guard(lock_);
  restarted_ = false;
  script_.bridge_state = state;
}

void EthModem::SetGone(bool gone) {
  core::LockGuard guard(lock_);
  gone_ = gone;
}

// Applies to a reply already waiting, with the flag reads counted so far.
void EthModem::SetReplyPolls(std::uint32_t polls) {
  core::LockGuard guard(lock_);
  script_.reply_polls = polls;
}

void EthModem::SetLockState(std::uint8_t state, std::uint16_t value) {
  core::LockGuard guard(lock_);
  script_.lock_state = state;
  script_.lock_value = value;
}

std::uint8_t EthModem::BridgeState() {
  core::LockGuard guard(lock_);
  return StateLocked();
}

std::array<std::uint8_t, kBlockBytes> EthModem::ParameterBlock() {
  core::LockGuard guard(lock_);
  return block_;
}

void EthModem::SetParameterBlock(const std::array<std::uint8_t, kBlockBytes>& block) {
  core::LockGuard guard(lock_);
  block_ = block;
}

std::vector<Request> EthModem::Requests() {
  core::LockGuard guard(lock_);
  return requests_;
}

std::size_t EthModem::Restarts() {
  core::LockGuard guard(lock_);
  return restarts_;
}

bool EthModem::IdmaAutoRestart() {
  core::LockGuard guard(lock_);
  return idma_auto_restart_;
}

std::vector<EthModem::FlashPacket> EthModem::FlashPackets() {
  core::LockGuard guard(lock_);
  return flash_packets_;
}

// May include a block still being received; FlashComplete tells whether the upgrade has ended.
std::vector<EthModem::FlashBlock> EthModem::FlashBlocks() {
  core::LockGuard guard(lock_);
  return flash_blocks_;
}

bool EthModem::FlashComplete() {
  core::LockGuard guard(lock_);
  return flash_complete_;
}

}  // namespace velarion::sim::ethmodem
