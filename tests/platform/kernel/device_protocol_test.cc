/*
 * Checks the device protocol's wire format from both sides. HandFrame builds the expected bytes
 * without calling the encoder, so a change made alike to encoder and parser still shows up here.
 * Bytes pass from a stream through TakeFrame into a Frame, and from there through ParseRequest or
 * ParseReply into a struct; tables of malformed input check what each step refuses. The last test
 * sends a request and a reply through encoder and parser together.
 */
#include "platform/device_socket/device_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velarion::device_protocol {
namespace {

// Takes ints so that tables can mix characters, small numbers and values such as 0xFF without
// casts; each value must fit one byte.
std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// A hand-built frame: "VDEV", version 1, the type, sequence 7, the payload's length.
std::vector<std::byte> HandFrame(int type, std::vector<std::byte> payload, int version = 1) {
  // The header is 16 bytes with its numbers in little-endian order. Type and version fill only the
  // low byte of their two-byte fields, and the length only its two low bytes, so a payload must
  // stay below 65536 bytes.
  std::vector<std::byte> out = Bytes({'V', 'D', 'E', 'V', version, 0, type, 0, 7, 0, 0, 0,
                                      static_cast<int>(payload.size() & 0xFF),
                                      static_cast<int>(payload.size() >> 8), 0, 0});
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The handle, code and output length are four little-endian bytes each, so 0x11223344 goes out as
// 44 33 22 11. The input follows without a length of its own: the 13-byte payload less the 12
// fixed bytes leaves one.
TEST(DeviceProtocolTest, ARequestEncodesToTheDocumentedBytes) {
  Request request;
  request.type = kDeviceControl;
  request.handle = 0x11223344;
  request.code = 0x85554000;
  request.output_length = 132;
  request.input = Bytes({0xAA});
  EXPECT_EQ(Encode(EncodeRequest(request, 7)),
            HandFrame(2, Bytes({0x44, 0x33, 0x22, 0x11, 0x00, 0x40, 0x55, 0x85, 132, 0, 0, 0, 0xAA})));
}

TEST(DeviceProtocolTest, FramesAreTakenWholeFromAStreamAndForeignStreamsRefused) {
  std::vector<std::byte> stream = HandFrame(3, Bytes({4, 0, 0, 0}));
  std::vector<std::byte> second = HandFrame(3, Bytes({8, 0, 0, 0}));
  // Each frame is 16 + 4 = 20 bytes, so the stream now holds one whole frame and 19 bytes of the
  // next.
  stream.insert(stream.end(), second.begin(), second.end() - 1);
  HeaderError error;
  auto first = TakeFrame(stream, &error);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->sequence, 7u);
  // The second frame lacks its last byte: nothing is taken yet.
  EXPECT_FALSE(TakeFrame(stream, &error).has_value());
  // No frame together with None means "wait for more bytes"; a caller tells this from a foreign
  // stream by the error alone.
  EXPECT_EQ(error, HeaderError::None);
  stream.push_back(std::byte{0});
  EXPECT_TRUE(TakeFrame(stream, &error).has_value());
  EXPECT_TRUE(stream.empty());

  struct Case {
    std::vector<std::byte> bytes;
    HeaderError error;
  };
  // Each row is wrong in one respect. The last one's length bytes 1, 0, 1, 0 read as 65537, which
  // is refused from the header alone, with no payload present.
  std::vector<Case> cases = {
      {Bytes({'V', 'D', 'E', 'X', 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}), HeaderError::BadMagic},
      {HandFrame(1, Bytes({'x'}), 2), HeaderError::BadVersion},
      {Bytes({'V', 'D', 'E', 'V', 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0}), HeaderError::TooLong},
  };
  for (Case& c : cases) {
    std::size_t size = c.bytes.size();
    EXPECT_FALSE(TakeFrame(c.bytes, &error).has_value());
    EXPECT_EQ(error, c.error);
    // A refusal must leave the stream as it was, whereas a taken frame is removed from its front.
    EXPECT_EQ(c.bytes.size(), size);
  }
}

TEST(DeviceProtocolTest, PayloadsThatDoNotFitTheirTypeAreRefused) {
  struct Case {
    int type;
    std::vector<std::byte> payload;
    bool request_ok;
  };
  // A plain control needs 12 bytes, so 11 fail, as does an output length of 0xFFFF. The buffer
  // rows hold 24 fixed bytes and 6 of data. Lengths 4 + 3 overrun those 6; an input of 2 is
  // refused although 2 + 4 fills them, while an input of 4 with the same token offset passes. In
  // the last buffer row 0xFFFFFFFC + 8 would wrap to 4 in 32 bits and seem to fit.
  std::vector<Case> cases = {
      {kOpen, Bytes({}), false},
      {kOpen, std::vector<std::byte>(kMaxPath + 1, std::byte{'a'}), false},
      {kOpen, Bytes({'a', 0, 'b'}), false},
      {kOpen, Bytes({'a'}), true},
      {kDeviceControl, Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0}), false},
      {kDeviceControl, Bytes({1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0, 0}), false},
      {kDeviceControl, Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}), true},
      // With a buffer: handle, code, output, input 4, token offset, buffer 2, input, buffer.
      {kDeviceControlBuffer, Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 9, 9, 9, 9, 5, 5}), true},
      {kDeviceControlBuffer, Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 9, 9, 9, 9, 5, 5}), false},
      {kDeviceControlBuffer, Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 9, 9, 9, 9, 5, 5}), false},
      {kDeviceControlBuffer, Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 9, 9, 5, 5, 5, 5}), false},
      {kDeviceControlBuffer, Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 8, 0, 0, 0, 9, 9, 9, 9, 5, 5}), false},
      {kClose, Bytes({1, 0, 0}), false},
      {kClose, Bytes({1, 0, 0, 0}), true},
      {9, Bytes({1, 0, 0, 0}), false},
  };
  for (const Case& c : cases) {
    Frame frame{static_cast<std::uint16_t>(c.type), 1, c.payload};
    Request request;
    EXPECT_EQ(ParseRequest(frame, &request), c.request_ok) << c.type << " " << c.payload.size();
  }
  // A control reply's information must match the bytes it carries.
  Reply reply;
  EXPECT_FALSE(ParseReply(Frame{kDeviceControl | kReply, 1, Bytes({0, 0, 0, 0, 2, 0, 0, 0, 9})}, &reply));
  EXPECT_TRUE(ParseReply(Frame{kDeviceControl | kReply, 1, Bytes({0, 0, 0, 0, 1, 0, 0, 0, 9})}, &reply));
  EXPECT_EQ(reply.output, Bytes({9}));
  // Without the reply bit the frame is refused, whatever its payload.
  EXPECT_FALSE(ParseReply(Frame{kDeviceControl, 1, Bytes({0, 0, 0, 0, 0, 0, 0, 0})}, &reply));
  // With a buffer: the output and the buffer's lengths must fill the reply.
  EXPECT_TRUE(ParseReply(Frame{kDeviceControlBuffer | kReply, 1, Bytes({0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 9, 7, 7})}, &reply));
  EXPECT_EQ(reply.output, Bytes({9}));
  EXPECT_EQ(reply.buffer, Bytes({7, 7}));
  EXPECT_FALSE(ParseReply(Frame{kDeviceControlBuffer | kReply, 1, Bytes({0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 9, 7, 7})}, &reply));
  // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a parser that adds the lengths in that width would
  // let this through.
  EXPECT_FALSE(ParseReply(Frame{kDeviceControlBuffer | kReply, 1, Bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 9, 7, 7})}, &reply));
}

TEST(DeviceProtocolTest, APendingNoticeIsAnEmptyFrameOfADeviceControlsTypeOr0x40) {
  Reply notice;
  notice.type = kDeviceControlBuffer;
  notice.pending = true;
  notice.status = 0x103;
  // Type 4 with the pending bit 0x40 gives 0x44. The status is not sent: the payload is empty.
  EXPECT_EQ(Encode(EncodeReply(notice, 7)), HandFrame(0x44, {}));
  struct Case {
    int type;
    std::vector<std::byte> payload;
    bool ok;
  };
  std::vector<Case> cases = {
      {kDeviceControl | kPending, {}, true},
      {kDeviceControlBuffer | kPending, {}, true},
      {kDeviceControl | kPending, Bytes({0, 0, 0, 0}), false},
      // Opens and closes are always answered at once.
      {kOpen | kPending, {}, false},
      {kClose | kPending, {}, false},
      {kDeviceControl | kPending | kReply, Bytes({0, 0, 0, 0, 0, 0, 0, 0}), false},
  };
  for (const Case& c : cases) {
    Reply reply;
    EXPECT_EQ(ParseReply(Frame{static_cast<std::uint16_t>(c.type), 1, c.payload}, &reply), c.ok) << c.type;
    if (c.ok) {
      EXPECT_TRUE(reply.pending);
      // The parser strips the pending bit, so the notice carries the type of the request it
      // belongs to.
      EXPECT_EQ(reply.type, c.type & ~kPending);
    }
  }
}

TEST(DeviceProtocolTest, ARequestWithABufferRoundTrips) {
  Request request;
  request.type = kDeviceControlBuffer;
  request.handle = 3;
  request.code = 0x85554000;
  request.output_length = 132;
  request.input = std::vector<std::byte>(132, std::byte{0x20});
  // The offset lies well inside the 132 bytes of input; the table above shows that offsets can be
  // refused.
  request.token_offset = 16;
  request.buffer = Bytes({1, 2, 3, 4});
  Frame frame = EncodeRequest(request, 9);
  Request back;
  ASSERT_TRUE(ParseRequest(frame, &back));
  EXPECT_EQ(back.input, request.input);
  EXPECT_EQ(back.token_offset, 16u);
  EXPECT_EQ(back.buffer, request.buffer);
  Reply reply;
  reply.type = kDeviceControlBuffer;
  reply.status = 0;
  reply.output = Bytes({5});
  reply.buffer = Bytes({6, 7, 8, 9});
  Reply parsed;
  ASSERT_TRUE(ParseReply(EncodeReply(reply, 9), &parsed));
  EXPECT_EQ(parsed.output, reply.output);
  EXPECT_EQ(parsed.buffer, reply.buffer);
}

}  // namespace
}  // namespace velarion::device_protocol
