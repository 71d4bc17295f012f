#pragma once

// The Ethernet modem: a DSL bridge that answers its UDP protocol. It is written from the
// protocol's byte tables alone and shares no code with the utility's client, so a wrong byte
// on either side shows up as a disagreement. The modem sees datagrams through Receive and
// answers through the link it was given: a real socket for the demo, a scripted segment in
// tests. Its DSP is sim/usbmodem's LineDsp, reached through the mailbox words of its data
// memory. Tests script the bridge, inject faults and read what it saw, from any thread.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/lock.h"
#include "sim/usbmodem/line_dsp.h"

namespace velarion::sim::ethmodem {

// Where the modem's datagrams go: the group it shares with the PC.
class DatagramLink {
 public:
  virtual ~DatagramLink() = default;
  virtual void Send(std::span<const std::uint8_t> datagram) = 0;
};

inline constexpr std::size_t kHeaderBytes = 20;
inline constexpr std::size_t kPayloadLimit = 1024;
inline constexpr std::uint16_t kBlockAddress = 36864;
inline constexpr std::size_t kBlockBytes = 1024;

// One request as the modem reads it off the wire.
struct Request {
  std::array<std::uint8_t, 6> host{};
  std::array<std::uint8_t, 6> modem{};
  std::uint8_t version = 0;
  std::uint8_t opcode = 0;
  std::uint8_t status = 0;
  std::uint8_t sub_code = 0;
  std::uint8_t extra = 0;
  std::uint8_t sequence = 0;
  std::vector<std::uint8_t> payload;  // as many bytes as the length field says
};

// A datagram is a request when it holds a whole header, says it is a request (status 255)
// and carries at least the payload its length field announces (at most 1024 bytes).
std::optional<Request> DecodeRequest(std::span<const std::uint8_t> datagram);

// A probe: the modem's address all ones and header bytes 12-19 zero.
bool IsProbe(std::span<const std::uint8_t> datagram);

class EthModem {
 public:
  // Bridge states of the status answer.
  static constexpr std::uint8_t kQuietLine = 3;
  static constexpr std::uint8_t kTestMode = 6;
  static constexpr std::uint8_t kTraining = 7;
  static constexpr std::uint8_t kShowtime = 8;
  static constexpr std::uint8_t kFailed = 9;
  static constexpr std::uint8_t kSpectrum = 10;

  struct Script {
    std::array<std::uint8_t, 6> mac = {0x02, 0x10, 0x20, 0xAC, 0x00, 0x4D};
    std::uint8_t bridge_state = kShowtime;
    // A restart is silent for this long, then trains the line for training_time.
    core::Duration restart_silence = std::chrono::milliseconds(1500);
    core::Duration training_time = std::chrono::seconds(3);
    // The DSP's reply shows in the reply words at this flag read after the doorbell.
    std::uint32_t reply_polls = 2;
    std::uint8_t flags = 0;  // status byte 0
    std::uint32_t cells_received = 0x012345;
    std::uint32_t cells_sent = 0x006789;
    std::uint8_t lock_state = 1;  // 0 locked, 1 unlocked, 2 locked with a value
    std::uint16_t lock_value = 0;
    std::string model = "TVX4471";
    std::string serial = "0NACN1120001";
    std::uint8_t code_byte = 0x10;
  };

  enum class Fault {
    kNone,              // answers as it should: a place holder in a list of faults
    kSilent,            // answers nothing
    kOldSequence,       // an answer with the previous sequence first
    kEcho,              // the request itself comes back first
    kOversized,         // an 1100-byte datagram first
    kShort,             // the answer cut to its header and one payload byte
    kOtherMac,          // the answer carries another modem address
    kReplyOtherAddress, // the CMV reply names another DSP address
  };

  EthModem(core::Clock& clock, Script script);
  EthModem(core::Clock& clock) : EthModem(clock, Script{}) {}

  // One datagram arrived from the group.
  void Receive(std::span<const std::uint8_t> datagram, DatagramLink& link);

  // --- control surface ---
  usbmodem::LineDsp& dsp() { return dsp_; }
  // The next `count` requests with this opcode, after `skip` of them answered as usual, are
  // refused with the answer sub-code given.
  void Refuse(std::uint8_t opcode, std::uint8_t answer_sub_code, std::size_t count = 1, std::size_t skip = 0);
  // The next `count` answers carry the fault (every answer from now on when 0).
  void InjectFault(Fault fault, std::size_t count = 1);
  void ClearFaults();
  void SetBridgeState(std::uint8_t state);
  void SetGone(bool gone);
  void SetReplyPolls(std::uint32_t polls);
  void SetLockState(std::uint8_t state, std::uint16_t value);
  std::uint8_t BridgeState();
  // True while a restart keeps the modem off the network.
  bool Restarting();
  std::array<std::uint8_t, kBlockBytes> ParameterBlock();
  void SetParameterBlock(const std::array<std::uint8_t, kBlockBytes>& block);
  std::vector<Request> Requests();
  std::size_t Restarts();
  bool IdmaAutoRestart();

  // The firmware the modem received: every packet as it came, and the blocks it assembled.
  struct FlashPacket {
    std::uint8_t opcode, sub_code, number;
    std::vector<std::uint8_t> payload;
  };
  struct FlashBlock {
    std::array<std::uint8_t, 6> header{};
    std::vector<std::uint8_t> data;
  };
  std::vector<FlashPacket> FlashPackets();
  std::vector<FlashBlock> FlashBlocks();
  // True once an upgrade ended with every block complete.
  bool FlashComplete();

 private:
  class Mailbox;
  struct Answer {
    bool refused = false;
    std::uint8_t sub_code = 0;
    std::vector<std::uint8_t> payload;
  };

  std::uint8_t StateLocked() VEL_REQUIRES(lock_);
  void Restart() VEL_REQUIRES(lock_);
  Answer Handle(const Request& request) VEL_REQUIRES(lock_);
  Answer Status() VEL_REQUIRES(lock_);
  Answer Identity() VEL_REQUIRES(lock_);
  Answer Bridge(const Request& request) VEL_REQUIRES(lock_);
  Answer DspAccess(const Request& request) VEL_REQUIRES(lock_);
  Answer Flash(const Request& request) VEL_REQUIRES(lock_);
  std::vector<std::uint8_t> Frame(const Request& request, const Answer& answer) VEL_REQUIRES(lock_);

  core::Clock& clock_;
  usbmodem::LineDsp dsp_;
  core::Lock lock_;
  Script script_ VEL_GUARDED_BY(lock_);
  std::array<std::uint8_t, kBlockBytes> block_ VEL_GUARDED_BY(lock_){};
  std::map<std::uint16_t, std::uint16_t> words_ VEL_GUARDED_BY(lock_);
  std::optional<std::array<std::uint16_t, 8>> pending_reply_ VEL_GUARDED_BY(lock_);
  std::uint32_t flag_reads_ VEL_GUARDED_BY(lock_) = 0;
  std::uint8_t state_before_test_ VEL_GUARDED_BY(lock_) = kShowtime;
  core::Instant restart_at_ VEL_GUARDED_BY(lock_){};
  bool restarted_ VEL_GUARDED_BY(lock_) = false;
  std::size_t restarts_ VEL_GUARDED_BY(lock_) = 0;
  bool gone_ VEL_GUARDED_BY(lock_) = false;
  bool idma_auto_restart_ VEL_GUARDED_BY(lock_) = true;
  bool parameter_write_open_ VEL_GUARDED_BY(lock_) = false;
  std::map<std::uint8_t, std::deque<std::optional<std::uint8_t>>> refusals_ VEL_GUARDED_BY(lock_);
  std::deque<Fault> faults_ VEL_GUARDED_BY(lock_);
  std::optional<Fault> forever_ VEL_GUARDED_BY(lock_);
  std::optional<std::uint8_t> last_sequence_ VEL_GUARDED_BY(lock_);
  std::vector<Request> requests_ VEL_GUARDED_BY(lock_);
  std::vector<FlashPacket> flash_packets_ VEL_GUARDED_BY(lock_);
  std::vector<FlashBlock> flash_blocks_ VEL_GUARDED_BY(lock_);
  std::uint32_t flash_block_length_ VEL_GUARDED_BY(lock_) = 0;
  std::uint32_t flash_next_packet_ VEL_GUARDED_BY(lock_) = 0;
  bool flash_open_ VEL_GUARDED_BY(lock_) = false;
  bool flash_block_done_ VEL_GUARDED_BY(lock_) = true;
  bool flash_complete_ VEL_GUARDED_BY(lock_) = false;
};

}  // namespace velarion::sim::ethmodem
