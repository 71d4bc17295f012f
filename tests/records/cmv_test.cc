/*
 * Checks the translation between a CMV request structure and its 16-byte message, eight words
 * stored low byte first. Encoding takes requests from CmvBuildRequest, some of them spoiled field
 * by field afterwards, and decoding takes replies put together from words by FromWords. Both
 * directions return a mask in which faults are ored together, except that a wrong reserved field
 * ends the check and is reported alone. The accepted type and subtype pairs differ between
 * requests and replies, so each direction is tried with all 256 combinations.
 */
#include "records/cmv.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

// Splits the words by shifting, so the bytes do not depend on the host's byte order: 0x535C
// becomes 5C 53.
CMV_MESSAGE FromWords(std::array<std::uint16_t, 8> words) {
  CMV_MESSAGE message{};
  for (std::size_t i = 0; i < 8; ++i) {
    message.Bytes[2 * i] = static_cast<std::uint8_t>(words[i]);
    message.Bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
  }
  return message;
}

// A group word holds its first letter in the high byte, so in the byte array the letters of DIAG
// appear swapped in pairs: I D, then G A.
TEST(CmvEncode, ReadOfDiag27GivesTheHandBuiltBytes) {
  CMV_MESSAGE message{};
  ASSERT_EQ(CmvEncode(CmvBuildRequest(1, 0, "DIAG", 27, 0xDCDC), message), kCmvOk);
  // 0x535C; type 1, subtype 0, direction 1 -> 0x1010; 0xDCDC; "DI" 0x4449; "AG" 0x4147; 27;
  // each word low byte first.
  const std::uint8_t expected[16] = {0x5C, 0x53, 0x10, 0x10, 0xDC, 0xDC, 0x49, 0x44,
                                     0x47, 0x41, 0x1B, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(message.Bytes, expected, 16));
}

// Data 0x23700000 is sent as word 6 = 0x2370 and word 7 = 0, with each word still low byte first:
// 70 23 00 00. Subtype 1 turns the function word into 0x1110.
TEST(CmvEncode, WriteCarriesTheDataHighWordFirst) {
  CMV_MESSAGE message{};
  ASSERT_EQ(CmvEncode(CmvBuildRequest(1, 1, "OPTN", 2, 0x2222, 0x23700000), message), kCmvOk);
  const std::uint8_t expected[16] = {0x5C, 0x53, 0x10, 0x11, 0x22, 0x22, 0x50, 0x4F,
                                     0x4E, 0x54, 0x02, 0x00, 0x70, 0x23, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(message.Bytes, expected, 16));
}

TEST(CmvEncode, AcceptsExactlyTheListedTypesAndSubtypes) {
  std::vector<std::pair<int, int>> accepted = {{1, 0}, {1, 1}, {4, 0}, {4, 1}, {4, 2}, {4, 3},
                                               {4, 4}, {4, 5}, {4, 7}, {6, 0}};
  for (int type = 0; type < 16; ++type) {
    for (int subtype = 0; subtype < 16; ++subtype) {
      CMV_MESSAGE message{};
      std::uint32_t result = CmvEncode(
          CmvBuildRequest(static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(subtype), "INFO", 0, 1), message);
      bool listed = std::find(accepted.begin(), accepted.end(), std::pair{type, subtype}) != accepted.end();
      bool type_listed = type == 1 || type == 4 || type == 6;
      // An unlisted type is reported alone, without a subtype fault beside it. Within type 4 the
      // subtypes have a gap: 5 and 7 pass, 6 does not.
      std::uint32_t expected = listed ? kCmvOk : type_listed ? kCmvErrorSubtype : kCmvErrorType;
      EXPECT_EQ(result, expected) << "type " << type << " subtype " << subtype;
    }
  }
}

TEST(CmvEncode, OrsEveryFaultOfOneMessage) {
  CMV_REQUEST request = CmvBuildRequest(1, 9, "DIAG", 3, 0x1234);
  // The builder takes the bad subtype 9 as given; preamble and direction are spoiled afterwards in
  // the structure. A request needs direction 1, so 0 is a fault here, while it is the right value
  // in a reply.
  request.Preamble = 0x1234;
  request.Direction = 0;
  CMV_MESSAGE message{};
  EXPECT_EQ(CmvEncode(request, message), kCmvErrorPreamble | kCmvErrorSubtype | kCmvErrorDirection);
  // A bad type skips the subtype test and still writes the words after it.
  request = CmvBuildRequest(2, 9, "DIAG", 3, 0x1234);
  request.Direction = 5;
  EXPECT_EQ(CmvEncode(request, message), kCmvErrorType | kCmvErrorDirection);
  EXPECT_EQ(CmvWord(message, 2), 0x1234);
  EXPECT_EQ(CmvWord(message, 5), 3);
}

TEST(CmvEncode, NonZeroReservedGivesExactlyOneAndLeavesWordsOneToSevenUnwritten) {
  CMV_REQUEST request = CmvBuildRequest(2, 0, "DIAG", 3, 0x1234);
  request.Preamble = 0;
  request.Reserved = 1;
  CMV_MESSAGE message;
  // The fill pattern shows which words the encoder touched. Word 0 must hold the request's
  // preamble of 0, so it is written before the reserved field ends the work; the wrong preamble
  // and type 2 do not appear in the result.
  std::memset(message.Bytes, 0xAA, sizeof message.Bytes);
  EXPECT_EQ(CmvEncode(request, message), kCmvErrorReserved);
  EXPECT_EQ(CmvWord(message, 0), 0);
  for (std::uint32_t i = 1; i < 8; ++i) EXPECT_EQ(CmvWord(message, i), 0xAAAA) << i;
}

// The group letters are packed without being compared with a list. M and A give 0x4D and 0x41,
// hence 0x4D41 in word 3.
TEST(CmvEncode, UnlistedGroupIsAccepted) {
  CMV_MESSAGE message{};
  EXPECT_EQ(CmvEncode(CmvBuildRequest(1, 1, "ABCD", 0, 1), message), kCmvOk);
  EXPECT_EQ(CmvEncode(CmvBuildRequest(1, 1, "MASK", 8, 0x1234), message), kCmvOk);
  EXPECT_EQ(CmvWord(message, 3), 0x4D41);
}

TEST(CmvDecode, ReplyGivesItsFields) {
  CMV_REQUEST reply{};
  // 0x1201 splits into type 1, subtype 2, direction 0 and reserved bits 1. The last two words join
  // as high and low half: 0x0002 and 0x0345 give 0x00020345.
  ASSERT_EQ(CmvDecode(reply, FromWords({0x535C, 0x1201, 0x7654, 0x5354, 0x4154, 0, 0x0002, 0x0345})), kCmvOk);
  EXPECT_EQ(reply.Type, 1);
  EXPECT_EQ(reply.Subtype, 2);
  EXPECT_EQ(reply.Direction, 0);
  EXPECT_EQ(reply.MessageIndex, 0x7654);
  EXPECT_EQ(std::string(reply.Group, 4), "STAT");
  EXPECT_EQ(reply.Address, 0);
  EXPECT_EQ(reply.Data, 0x00020345u);
}

TEST(CmvDecode, AcceptsExactlyTheListedReplyTypesAndSubtypes) {
  for (int type = 0; type < 16; ++type) {
    for (int subtype = 0; subtype < 16; ++subtype) {
      CMV_REQUEST reply{};
      // The low four bits are set to 1 because a reply with 0 there would fail as reserved before
      // its type is judged; direction stays 0. Type 4 with subtype 8 gives 0x4801.
      auto function = static_cast<std::uint16_t>(type << 12 | subtype << 8 | 0x01);
      std::uint32_t result = CmvDecode(reply, FromWords({0x535C, function, 0, 0, 0, 0, 0, 0}));
      bool listed = (type == 1 && (subtype == 2 || subtype == 3)) || (type == 4 && subtype >= 8 && subtype <= 13) ||
                    (type == 7 && subtype <= 2);
      bool type_listed = type == 1 || type == 4 || type == 7;
      std::uint32_t expected = listed ? kCmvOk : type_listed ? kCmvErrorSubtype : kCmvErrorType;
      EXPECT_EQ(result, expected) << "type " << type << " subtype " << subtype;
    }
  }
}

TEST(CmvDecode, FaultsAreOredAndReservedEndsTheCheck) {
  CMV_REQUEST reply{};
  // Bad preamble, type 1 with subtype 0 (a request subtype), direction 1.
  EXPECT_EQ(CmvDecode(reply, FromWords({0x1111, 0x1011, 0, 0, 0, 0, 0, 0})),
            kCmvErrorPreamble | kCmvErrorSubtype | kCmvErrorDirection);
  EXPECT_EQ(CmvDecode(reply, FromWords({0x535C, 0x1211, 0, 0, 0, 0, 0, 0})), kCmvErrorDirection);
  // A reply whose bits 0-3 are 0 fails with exactly 1, whatever else is wrong, before the index.
  reply.MessageIndex = 0x4242;
  // 0x2F50 also has a bad type, subtype and direction, and the preamble is 0, yet the reserved
  // fault stands alone. The preset index 0x4242 shows that the decoder returned before storing
  // 0x9999.
  EXPECT_EQ(CmvDecode(reply, FromWords({0x0000, 0x2F50, 0x9999, 0, 0, 0, 0, 0})), kCmvErrorReserved);
  EXPECT_EQ(reply.MessageIndex, 0x4242);
}

// The same structure goes through both calls on purpose: the first stores DIAG, and the boot
// message (type 7) carries XX (0x5858) in its group words, which must not replace it. A caller
// that reuses a structure therefore sees the older group after a boot message.
TEST(CmvDecode, BootMessageKeepsThePreviousGroup) {
  CMV_REQUEST reply{};
  ASSERT_EQ(CmvDecode(reply, FromWords({0x535C, 0x1201, 1, 0x4449, 0x4147, 2, 0, 0})), kCmvOk);
  ASSERT_EQ(CmvDecode(reply, FromWords({0x535C, 0x7001, 0, 0x5858, 0x5858, 0, 0, 0})), kCmvOk);
  EXPECT_EQ(reply.Type, kCmvTypeBoot);
  EXPECT_EQ(std::string(reply.Group, 4), "DIAG");
}

}  // namespace
