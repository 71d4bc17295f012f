/*
 * Turns OAM targets and messages into cell headers and payloads, and reads flows, tags and
 * location IDs back out of received ones. The loopback and activation builders start from
 * MakeOamPayload, write their own fields over the filler and seal the payload with SetOamCrc10
 * last. The functions share no state.
 */
#include "sim/farend/oam.h"

#include <algorithm>

#include "platform/core/byte_order.h"
#include "sim/farend/crc.h"

namespace velarion::sim::farend {

namespace {

constexpr std::size_t kCrcFieldOffset = 46;
// 46 * 8 + 6 = 374: the six reserved bits at the top of byte 46 are covered, and the CRC takes
// that byte's low two bits and all of byte 47.
constexpr std::size_t kBitsBeforeCrc = kCrcFieldOffset * 8 + 6;

}  // namespace

CellHeader OamHeader(const OamTarget& target) {
  CellHeader header;
  header.vpi = target.vc.vpi;
  // The F4 cases ignore target.vc.vci and leave pti at its default, since the VCI alone names the
  // flow.
  switch (target.flow) {
    case OamFlow::F4Segment:
      header.vci = kF4SegmentVci;
      break;
    case OamFlow::F4EndToEnd:
      header.vci = kF4EndToEndVci;
      break;
    case OamFlow::F5Segment:
      header.vci = target.vc.vci;
      header.pti = kPtiSegmentOam;
      break;
    case OamFlow::F5EndToEnd:
      header.vci = target.vc.vci;
      header.pti = kPtiEndToEndOam;
      break;
  }
  return header;
}

std::optional<OamFlow> ClassifyOamCell(const CellHeader& header) {
  // The VCI is tested first, so a cell on VCI 3 or 4 counts as F4 whatever its payload type.
  if (header.vci == kF4SegmentVci) return OamFlow::F4Segment;
  if (header.vci == kF4EndToEndVci) return OamFlow::F4EndToEnd;
  if (header.pti == kPtiSegmentOam) return OamFlow::F5Segment;
  if (header.pti == kPtiEndToEndOam) return OamFlow::F5EndToEnd;
  return std::nullopt;
}

std::uint16_t OamCrc10(const OamPayload& payload) { return ComputeCrc10(payload, kBitsBeforeCrc); }

void SetOamCrc10(OamPayload& payload) {
  payload[kCrcFieldOffset] = 0;  // the reserved bits are 0 and covered by the CRC
  payload[kCrcFieldOffset + 1] = 0;
  const std::uint16_t crc = OamCrc10(payload);
  // A CRC of 0x2A5 puts 0x02 in byte 46 and 0xA5 in byte 47, so the reserved bits stay 0.
  payload[kCrcFieldOffset] = static_cast<std::uint8_t>(crc >> 8);
  payload[kCrcFieldOffset + 1] = static_cast<std::uint8_t>(crc);
}

bool OamCrc10IsValid(const OamPayload& payload) {
  // A payload that ends in its own CRC leaves no remainder when divided by the generator.
  return ComputeCrc10(payload, payload.size() * 8) == 0;
}

OamPayload MakeOamPayload(std::uint8_t type_and_function) {
  OamPayload payload;
  payload.fill(kOamUnused);
  payload[0] = type_and_function;
  SetOamCrc10(payload);
  return payload;
}

OamPayload MakeLoopbackPayload(bool loop_back, std::uint32_t tag, const OamId& location,
                               const OamId& source) {
  OamPayload payload = MakeOamPayload(kOamLoopback);
  payload[kLoopbackIndicationOffset] = loop_back ? 1 : 0;
  core::StoreBe32(std::span(payload).subspan<kLoopbackTagOffset, 4>().data(), tag);
  std::copy(location.begin(), location.end(), payload.begin() + kLoopbackLocationOffset);
  std::copy(source.begin(), source.end(), payload.begin() + kLoopbackSourceOffset);
  // The CRC set by MakeOamPayload no longer fits after the writes above, so it is computed again.
  SetOamCrc10(payload);
  return payload;
}

OamPayload MakeActivationPayload(std::uint8_t message_id, OamDirection direction,
                                 std::uint8_t tag) {
  OamPayload payload = MakeOamPayload(kOamActivation);
  // For example, kOamActivate (1) with Both (3) gives 1 << 2 | 3 = 0x07.
  payload[1] = static_cast<std::uint8_t>(message_id << 2 | static_cast<std::uint8_t>(direction));
  payload[2] = tag;
  SetOamCrc10(payload);
  return payload;
}

std::uint32_t LoopbackTag(const OamPayload& payload) {
  return core::LoadBe32(std::span(payload).subspan<kLoopbackTagOffset, 4>().data());
}

OamId LoopbackLocation(const OamPayload& payload) {
  OamId id;
  std::copy_n(payload.begin() + kLoopbackLocationOffset, kOamIdSize, id.begin());
  return id;
}

}  // namespace velarion::sim::farend
