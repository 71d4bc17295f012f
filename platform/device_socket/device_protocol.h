#pragma once

// The device socket's wire format: how a process reaches the kernel host's devices. Every
// message is a frame of a 16-byte header and a payload; integers are little-endian. A client
// sends requests; the host answers each with a reply of the request's type | 0x80 and the same
// sequence number, perhaps much later (a pending request) and out of order. A device control
// (either kind) that the driver did not complete in its dispatch routine is first answered by
// a pending notice, type | 0x40 with no payload, and its reply follows when it completes: the
// client knows at once whether the request was done there, as DeviceIoControl tells its caller.
//
//   open           payload: the path ("\\.\Name"), 1 to 260 bytes
//   open reply     status u32, handle u32
//   device control handle u32, code u32, output length u32, then the input bytes
//   control reply  status u32, information u32, then the output bytes copied back
//   close          handle u32
//   close reply    status u32
//   device control with a buffer (a record that names a buffer of the caller's by a token)
//                  handle u32, code u32, output length u32, input length u32, token offset u32,
//                  buffer length u32, then the input bytes, then the buffer's bytes; the host
//                  registers a buffer of its own with those bytes, puts its token at the offset
//   its reply      status u32, information u32, buffer length u32, then the output bytes, then
//                  the buffer's bytes as the driver left them

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velarion::device_protocol {

inline constexpr std::uint8_t kMagic[4] = {'V', 'D', 'E', 'V'};
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::uint32_t kMaxPayload = 1u << 16;
inline constexpr std::size_t kMaxPath = 260;
inline constexpr std::uint32_t kMaxBuffer = kMaxPayload - 12;

enum Type : std::uint16_t {
  kOpen = 1,
  kDeviceControl = 2,
  kClose = 3,
  kDeviceControlBuffer = 4,
  kPending = 0x40,
  kReply = 0x80,
};

struct Header {
  std::uint8_t magic[4];
  std::uint8_t version[2];
  std::uint8_t type[2];
  std::uint8_t sequence[4];
  std::uint8_t length[4];
};
static_assert(sizeof(Header) == 16);

struct Frame {
  std::uint16_t type = 0;
  std::uint32_t sequence = 0;
  std::vector<std::byte> payload;
};

std::vector<std::byte> Encode(const Frame& frame);

enum class HeaderError { None, BadMagic, BadVersion, TooLong };
// Reads a header; the payload length is checked against kMaxPayload.
HeaderError DecodeHeader(std::span<const std::byte, sizeof(Header)> bytes, std::uint16_t* type,
                         std::uint32_t* sequence, std::uint32_t* length);
// Takes the first whole frame off the front of a stream buffer. Empty when more bytes are
// needed; error set (and nothing taken) when the stream is not ours.
std::optional<Frame> TakeFrame(std::vector<std::byte>& stream, HeaderError* error);

struct Request {
  std::uint16_t type = 0;
  std::string path;            // open
  std::uint32_t handle = 0;    // device control, close
  std::uint32_t code = 0;      // device control
  std::uint32_t output_length = 0;
  std::vector<std::byte> input;
  std::uint32_t token_offset = 0;  // device control with a buffer
  std::vector<std::byte> buffer;
};
// False for a payload that does not fit its type.
bool ParseRequest(const Frame& frame, Request* request);
Frame EncodeRequest(const Request& request, std::uint32_t sequence);

struct Reply {
  std::uint16_t type = 0;  // the request's type, without kReply or kPending
  bool pending = false;    // a pending notice, which carries nothing else
  std::uint32_t status = 0;
  std::uint32_t handle = 0;       // open
  std::uint32_t information = 0;  // device control
  std::vector<std::byte> output;
  std::vector<std::byte> buffer;  // device control with a buffer
};
bool ParseReply(const Frame& frame, Reply* reply);
Frame EncodeReply(const Reply& reply, std::uint32_t sequence);

}  // namespace velarion::device_protocol
