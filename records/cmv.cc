/*
 * Converts CMV messages between the host struct and eight little-endian 16-bit words.
 * CmvBuildRequest fills a request, CmvEncode packs it into words and CmvDecode unpacks a reply;
 * both codecs reach the bytes only through CmvWord and CmvSetWord. Faults gather in a result mask
 * while the work goes on, so a non-zero result can come with a filled output. Requests and replies
 * are checked against separate type and subtype tables, so an encoded request does not decode
 * cleanly as a reply.
 */
#include "records/cmv.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "platform/core/byte_order.h"

namespace {

bool Contains(std::initializer_list<std::uint16_t> list, std::uint16_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool RequestSubtypeAccepted(std::uint16_t type, std::uint16_t subtype) {
  switch (type) {
    case 1: return Contains({0, 1}, subtype);
    case 4: return Contains({0, 1, 2, 3, 4, 5, 7}, subtype);
    case 6: return subtype == 0;
    default: return false;
  }
}

bool ReplySubtypeAccepted(std::uint16_t type, std::uint16_t subtype) {
  switch (type) {
    case 1: return Contains({2, 3}, subtype);
    case 4: return subtype >= 8 && subtype <= 13;
    case 7: return subtype <= 2;
    default: return false;
  }
}

// The casts to an unsigned byte come first because char may be signed: a character of 0x80 or
// above would otherwise sign-extend and set the whole high byte. 'C' and 'N' give 0x434E.
std::uint16_t PackCharacters(char high, char low) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(high) << 8) | static_cast<std::uint8_t>(low));
}

}  // namespace

// The index counts words, not bytes, and must be 0 to 7; it is not checked here.
std::uint16_t CmvWord(const CMV_MESSAGE& message, std::uint32_t index) {
  return velarion::core::LoadLe16(&message.Bytes[2 * index]);
}

void CmvSetWord(CMV_MESSAGE& message, std::uint32_t index, std::uint16_t value) {
  velarion::core::StoreLe16(&message.Bytes[2 * index], value);
}

bool CmvIsValidGroup(const char*) { return true; }

CMV_REQUEST CmvBuildRequest(std::uint16_t type, std::uint16_t subtype, const char group[4], std::uint16_t address,
                            std::uint16_t index, std::uint32_t data) {
  CMV_REQUEST request{};
  request.Preamble = kCmvPreamble;
  request.Type = type;
  request.Subtype = subtype;
  request.Direction = kCmvDirectionToDsp;
  request.Reserved = 0;
  request.MessageIndex = index;
  std::memcpy(request.Group, group, sizeof request.Group);
  request.Address = address;
  request.Data = data;
  return request;
}

std::uint32_t CmvEncode(const CMV_REQUEST& request, CMV_MESSAGE& message) {
  std::uint32_t result = kCmvOk;
  CmvSetWord(message, 0, request.Preamble);
  if (request.Preamble != kCmvPreamble) result |= kCmvErrorPreamble;

  bool type_ok = Contains({1, 4, 6}, request.Type);
  if (!type_ok) result |= kCmvErrorType;
  // The fields are masked to a nibble so that an oversized one can't spill into its neighbours. A
  // variable write (type 1, subtype 1, direction 1) gives 0x1110.
  std::uint16_t function = static_cast<std::uint16_t>((request.Type & 0xF) << 12);
  // Subtypes are judged only under a known type, so an unknown type reports the type fault alone.
  if (type_ok && !RequestSubtypeAccepted(request.Type, request.Subtype)) result |= kCmvErrorSubtype;
  function = static_cast<std::uint16_t>(function | ((request.Subtype & 0xF) << 8));
  if (request.Direction != kCmvDirectionToDsp) result |= kCmvErrorDirection;
  function = static_cast<std::uint16_t>(function | ((request.Direction & 0xF) << 4));
  // This return drops any faults gathered so far.
  if (request.Reserved != 0) return kCmvErrorReserved;
  CmvSetWord(message, 1, function);

  CmvSetWord(message, 2, request.MessageIndex);
  if (!CmvIsValidGroup(request.Group)) result |= kCmvErrorGroup;
  CmvSetWord(message, 3, PackCharacters(request.Group[0], request.Group[1]));
  CmvSetWord(message, 4, PackCharacters(request.Group[2], request.Group[3]));
  CmvSetWord(message, 5, request.Address);
  CmvSetWord(message, 6, static_cast<std::uint16_t>(request.Data >> 16));
  CmvSetWord(message, 7, static_cast<std::uint16_t>(request.Data));
  return result;
}

std::uint32_t CmvDecode(CMV_REQUEST& reply, const CMV_MESSAGE& message) {
  std::uint32_t result = kCmvOk;
  reply.Preamble = CmvWord(message, 0);
  if (reply.Preamble != kCmvPreamble) result |= kCmvErrorPreamble;

  std::uint16_t function = CmvWord(message, 1);
  reply.Type = function >> 12;
  bool type_ok = Contains({1, 4, 7}, reply.Type);
  if (!type_ok) result |= kCmvErrorType;
  reply.Subtype = (function >> 8) & 0xF;
  if (type_ok && !ReplySubtypeAccepted(reply.Type, reply.Subtype)) result |= kCmvErrorSubtype;
  reply.Direction = (function >> 4) & 0xF;
  if (reply.Direction != kCmvDirectionToHost) result |= kCmvErrorDirection;
  reply.Reserved = function & 0xF;
  // A reply must carry exactly 1 here, so 0 is refused too; the fields from MessageIndex on then
  // keep the caller's old values.
  if (reply.Reserved != 1) return kCmvErrorReserved;

  reply.MessageIndex = CmvWord(message, 2);
  if (reply.Type != kCmvTypeBoot) {
    std::uint16_t high = CmvWord(message, 3), low = CmvWord(message, 4);
    reply.Group[0] = static_cast<char>(high >> 8);
    reply.Group[1] = static_cast<char>(high);
    reply.Group[2] = static_cast<char>(low >> 8);
    reply.Group[3] = static_cast<char>(low);
    if (!CmvIsValidGroup(reply.Group)) result |= kCmvErrorGroup;
  }
  reply.Address = CmvWord(message, 5);
  // The high word is widened before the shift, which would otherwise overflow a signed int from
  // 0x8000 up.
  reply.Data = (static_cast<std::uint32_t>(CmvWord(message, 6)) << 16) | CmvWord(message, 7);
  return result;
}
