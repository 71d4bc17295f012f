#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/farend/cell.h"

namespace velarion::sim::farend {

// ITU-T I.610 OAM flows: F4 cells travel on VCI 3 (segment) or 4 (end-to-end) of the virtual
// path, F5 cells on the circuit itself with payload type 4 (segment) or 5 (end-to-end).
enum class OamFlow { F4Segment, F4EndToEnd, F5Segment, F5EndToEnd };

inline constexpr std::uint16_t kF4SegmentVci = 3;
inline constexpr std::uint16_t kF4EndToEndVci = 4;

// Where an OAM cell goes: for F4 only the VPI counts.
struct OamTarget {
  VcAddress vc;
  OamFlow flow = OamFlow::F5EndToEnd;
  bool operator==(const OamTarget&) const = default;
};
CellHeader OamHeader(const OamTarget& target);
// The flow a cell belongs to, or nothing for a user data cell.
std::optional<OamFlow> ClassifyOamCell(const CellHeader& header);

// ITU-T I.610 OAM cell payload: byte 0 OAM type (high nibble) and function type (low nibble),
// bytes 1-45 function-specific (0x6A where unused), then 6 reserved bits and the CRC-10.
using OamPayload = CellPayload;
inline constexpr std::uint8_t kOamUnused = 0x6A;
inline constexpr std::uint8_t kOamAis = 0x10;
inline constexpr std::uint8_t kOamRdi = 0x11;
inline constexpr std::uint8_t kOamContinuityCheck = 0x14;
inline constexpr std::uint8_t kOamLoopback = 0x18;
inline constexpr std::uint8_t kOamActivation = 0x81;

// Activation/deactivation message IDs (byte 1 bits 7-2) and directions of action (bits 1-0).
inline constexpr std::uint8_t kOamActivate = 1;
inline constexpr std::uint8_t kOamActivationConfirmed = 2;
inline constexpr std::uint8_t kOamDeactivate = 5;
inline constexpr std::uint8_t kOamDeactivationConfirmed = 6;
enum class OamDirection : std::uint8_t { AToB = 1, BToA = 2, Both = 3 };

// Loopback payload fields.
inline constexpr std::size_t kLoopbackIndicationOffset = 1;
inline constexpr std::size_t kLoopbackTagOffset = 2;
inline constexpr std::size_t kLoopbackLocationOffset = 6;
inline constexpr std::size_t kLoopbackSourceOffset = 22;
inline constexpr std::size_t kOamIdSize = 16;
using OamId = std::array<std::uint8_t, kOamIdSize>;
inline constexpr OamId kOamIdAllOnes = [] {
  OamId id{};
  id.fill(0xFF);
  return id;
}();
inline constexpr OamId kOamIdAllZeros{};

// The CRC-10 over the 374 bits in front of the field, and the check of a received payload.
std::uint16_t OamCrc10(const OamPayload& payload);
void SetOamCrc10(OamPayload& payload);
bool OamCrc10IsValid(const OamPayload& payload);

// A payload of the given type and function with every other byte unused, its CRC set.
OamPayload MakeOamPayload(std::uint8_t type_and_function);
OamPayload MakeLoopbackPayload(bool loop_back, std::uint32_t tag, const OamId& location,
                               const OamId& source);
OamPayload MakeActivationPayload(std::uint8_t message_id, OamDirection direction,
                                 std::uint8_t tag);

std::uint32_t LoopbackTag(const OamPayload& payload);
OamId LoopbackLocation(const OamPayload& payload);

}  // namespace velarion::sim::farend
