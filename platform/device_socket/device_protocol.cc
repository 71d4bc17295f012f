/*
 * Turns requests and replies into frames and back. The sender calls EncodeRequest or EncodeReply
 * to build a Frame and Encode to put the header before its payload; the receiver collects bytes in
 * a stream, lets TakeFrame cut whole frames out of it, and hands each to ParseRequest or
 * ParseReply. Numbers travel little-endian. The parsers check the lengths a payload claims against
 * its real size, while the encoders check nothing, so their caller must keep to the limits. No
 * state is kept here: the stream belongs to the caller.
 */
#include "platform/device_socket/device_protocol.h"

#include <cstring>

#include "platform/core/byte_order.h"

namespace velarion::device_protocol {

using core::AppendLe16;
using core::AppendLe32;
using core::LoadLe16;
using core::LoadLe32;

// Writes the fields where DecodeHeader reads them: magic at 0, version at 4, type at 6, sequence
// at 8, payload length at 12. A payload above kMaxPayload would be refused by the receiver.
std::vector<std::byte> Encode(const Frame& frame) {
  std::vector<std::byte> out;
  out.reserve(sizeof(Header) + frame.payload.size());
  for (std::uint8_t c : kMagic) out.push_back(static_cast<std::byte>(c));
  AppendLe16(out, kVersion);
  AppendLe16(out, frame.type);
  AppendLe32(out, frame.sequence);
  AppendLe32(out, static_cast<std::uint32_t>(frame.payload.size()));
  out.insert(out.end(), frame.payload.begin(), frame.payload.end());
  return out;
}

HeaderError DecodeHeader(std::span<const std::byte, sizeof(Header)> bytes, std::uint16_t* type,
                         std::uint32_t* sequence, std::uint32_t* length) {
  // Magic and version come first, since the other fields mean nothing in a different layout; on
  // these two errors the outputs are left untouched.
  if (std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) return HeaderError::BadMagic;
  if (LoadLe16(bytes.data() + 4) != kVersion) return HeaderError::BadVersion;
  *type = LoadLe16(bytes.data() + 6);
  *sequence = LoadLe32(bytes.data() + 8);
  *length = LoadLe32(bytes.data() + 12);
  // Checked before the caller waits for or copies the payload, so a huge length cannot make it
  // collect bytes without end.
  if (*length > kMaxPayload) return HeaderError::TooLong;
  return HeaderError::None;
}

// An empty result with HeaderError::None means that more bytes are needed. With another error the
// stream is left as it was, so calling again gives the same error.
std::optional<Frame> TakeFrame(std::vector<std::byte>& stream, HeaderError* error) {
  *error = HeaderError::None;
  if (stream.size() < sizeof(Header)) return std::nullopt;
  Frame frame;
  std::uint32_t length = 0;
  *error = DecodeHeader(std::span<const std::byte, sizeof(Header)>(stream.data(), sizeof(Header)),
                        &frame.type, &frame.sequence, &length);
  if (*error != HeaderError::None) return std::nullopt;
  // The header stays in the stream until its whole payload has arrived, and is decoded again on
  // the next call.
  if (stream.size() - sizeof(Header) < length) return std::nullopt;
  auto begin = stream.begin() + sizeof(Header);
  frame.payload.assign(begin, begin + length);
  // Bytes after this frame belong to the next one, so a caller can repeat the call until it gets
  // nothing.
  stream.erase(stream.begin(), begin + length);
  return frame;
}

// The request is reset first and filled while checks still run, so its fields count only when the
// result is true.
bool ParseRequest(const Frame& frame, Request* request) {
  const std::vector<std::byte>& p = frame.payload;
  *request = Request{};
  request->type = frame.type;
  switch (frame.type) {
    case kOpen:
      if (p.empty() || p.size() > kMaxPath) return false;
      request->path.assign(reinterpret_cast<const char*>(p.data()), p.size());
      // The path is sent without a terminator; a NUL inside it would cut it short wherever it is
      // used as a C string.
      return request->path.find('\0') == std::string::npos;
    case kDeviceControl:
      // Handle, code and output length take twelve bytes; the rest is the input, which may be
      // empty.
      if (p.size() < 12) return false;
      request->handle = LoadLe32(p.data());
      request->code = LoadLe32(p.data() + 4);
      request->output_length = LoadLe32(p.data() + 8);
      if (request->output_length > kMaxBuffer) return false;
      request->input.assign(p.begin() + 12, p.end());
      return true;
    case kDeviceControlBuffer: {
      // Six numbers take 24 bytes, followed by the input and then the buffer.
      if (p.size() < 24) return false;
      request->handle = LoadLe32(p.data());
      request->code = LoadLe32(p.data() + 4);
      request->output_length = LoadLe32(p.data() + 8);
      std::uint32_t input_length = LoadLe32(p.data() + 12);
      request->token_offset = LoadLe32(p.data() + 16);
      std::uint32_t buffer_length = LoadLe32(p.data() + 20);
      // Every length is checked before any is used: the three parts fill the payload exactly,
      // and the token lies inside the input.
      if (request->output_length > kMaxBuffer || input_length > kMaxBuffer || buffer_length > kMaxBuffer) return false;
      // Added in 64 bits so that the sum cannot wrap. An input of 8 bytes and a buffer of 100 need
      // a payload of exactly 132.
      if (std::uint64_t{24} + input_length + buffer_length != p.size()) return false;
      // The token takes four bytes, so an input of 8 allows offsets 0 to 4. The first test must
      // stay first: the subtraction is unsigned, and 2 - 4 would become 4294967294.
      if (input_length < 4 || request->token_offset > input_length - 4) return false;
      request->input.assign(p.begin() + 24, p.begin() + 24 + input_length);
      request->buffer.assign(p.begin() + 24 + input_length, p.end());
      return true;
    }
    case kClose:
      if (p.size() != 4) return false;
      request->handle = LoadLe32(p.data());
      return true;
    default:
      return false;
  }
}

// The reverse of ParseRequest, with the same field order. Fields the type does not carry are
// dropped, and an unknown type gives an empty payload.
Frame EncodeRequest(const Request& request, std::uint32_t sequence) {
  Frame frame;
  frame.type = request.type;
  frame.sequence = sequence;
  switch (request.type) {
    case kOpen:
      for (char c : request.path) frame.payload.push_back(static_cast<std::byte>(c));
      break;
    case kDeviceControl:
      AppendLe32(frame.payload, request.handle);
      AppendLe32(frame.payload, request.code);
      AppendLe32(frame.payload, request.output_length);
      frame.payload.insert(frame.payload.end(), request.input.begin(), request.input.end());
      break;
    case kDeviceControlBuffer:
      AppendLe32(frame.payload, request.handle);
      AppendLe32(frame.payload, request.code);
      AppendLe32(frame.payload, request.output_length);
      AppendLe32(frame.payload, static_cast<std::uint32_t>(request.input.size()));
      AppendLe32(frame.payload, request.token_offset);
      AppendLe32(frame.payload, static_cast<std::uint32_t>(request.buffer.size()));
      frame.payload.insert(frame.payload.end(), request.input.begin(), request.input.end());
      frame.payload.insert(frame.payload.end(), request.buffer.begin(), request.buffer.end());
      break;
    case kClose:
      AppendLe32(frame.payload, request.handle);
      break;
    default:
      break;
  }
  return frame;
}

bool ParseReply(const Frame& frame, Reply* reply) {
  const std::vector<std::byte>& p = frame.payload;
  *reply = Reply{};
  // A pending notice has kPending set and kReply clear. It carries no status or data, and only the
  // two device control types may send one.
  if ((frame.type & (kReply | kPending)) == kPending) {
    reply->type = static_cast<std::uint16_t>(frame.type & ~kPending);
    reply->pending = true;
    return (reply->type == kDeviceControl || reply->type == kDeviceControlBuffer) && p.empty();
  }
  // A frame with neither mark is a request, not a reply.
  if ((frame.type & kReply) == 0) return false;
  reply->type = static_cast<std::uint16_t>(frame.type & ~kReply);
  switch (reply->type) {
    case kOpen:
      if (p.size() != 8) return false;
      reply->status = LoadLe32(p.data());
      reply->handle = LoadLe32(p.data() + 4);
      return true;
    case kDeviceControl:
      if (p.size() < 8) return false;
      reply->status = LoadLe32(p.data());
      reply->information = LoadLe32(p.data() + 4);
      // The count must match the bytes that follow: 20 bytes of output make a payload of 28. The
      // size check above keeps the subtraction from wrapping.
      if (reply->information != p.size() - 8) return false;
      reply->output.assign(p.begin() + 8, p.end());
      return true;
    case kDeviceControlBuffer: {
      if (p.size() < 12) return false;
      reply->status = LoadLe32(p.data());
      reply->information = LoadLe32(p.data() + 4);
      std::uint32_t buffer_length = LoadLe32(p.data() + 8);
      if (reply->information > kMaxBuffer || buffer_length > kMaxBuffer) return false;
      // With 16 bytes of output and a buffer of 64, the payload must be 92 bytes.
      if (std::uint64_t{12} + reply->information + buffer_length != p.size()) return false;
      reply->output.assign(p.begin() + 12, p.begin() + 12 + reply->information);
      reply->buffer.assign(p.begin() + 12 + reply->information, p.end());
      return true;
    }
    case kClose:
      if (p.size() != 4) return false;
      reply->status = LoadLe32(p.data());
      return true;
    default:
      return false;
  }
}

Frame EncodeReply(const Reply& reply, std::uint32_t sequence) {
  Frame frame;
  frame.sequence = sequence;
  // Returns before the status is added, because ParseReply refuses a pending frame that has a
  // payload.
  if (reply.pending) {
    frame.type = static_cast<std::uint16_t>(reply.type | kPending);
    return frame;
  }
  frame.type = static_cast<std::uint16_t>(reply.type | kReply);
  AppendLe32(frame.payload, reply.status);
  switch (reply.type) {
    case kOpen:
      // Sent whatever the status is, since ParseReply accepts an open reply of eight bytes only.
      AppendLe32(frame.payload, reply.handle);
      break;
    case kDeviceControl:
      // The output's size goes out in the place of reply.information, which is not read here, so
      // the output must already be cut to the length to report.
      AppendLe32(frame.payload, static_cast<std::uint32_t>(reply.output.size()));
      frame.payload.insert(frame.payload.end(), reply.output.begin(), reply.output.end());
      break;
    case kDeviceControlBuffer:
      AppendLe32(frame.payload, static_cast<std::uint32_t>(reply.output.size()));
      AppendLe32(frame.payload, static_cast<std::uint32_t>(reply.buffer.size()));
      frame.payload.insert(frame.payload.end(), reply.output.begin(), reply.output.end());
      frame.payload.insert(frame.payload.end(), reply.buffer.begin(), reply.buffer.end());
      break;
    // A close reply ends here, with the status as its whole payload.
    default:
      break;
  }
  return frame;
}

}  // namespace velarion::device_protocol
