// The simulated Ethernet modem fed hand-built requests: its answers, its DSP mailbox, its
// parameter block and its flash receiver, in virtual time.

#include "sim/ethmodem/eth_modem.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/machine_test.h"

namespace velarion::sim::ethmodem {
namespace {

using namespace std::chrono_literals;

// Each test hands the simulated modem a raw request and reads the raw answer by byte position.
// Frame builds a request with a 20-byte header and the payload behind it; Ask passes it to the
// modem the fixture made and returns what the modem sent to a Capture. Byte 14 carries the result:
// 255 marks a request, 1 an answer that accepts, 2 a refusal. The modem keeps its state between
// calls, so the order of the requests in a test matters: some opcodes are refused until test mode
// or a begin has been asked for.
constexpr std::uint8_t kHost[6] = {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C};
constexpr std::uint8_t kModem[6] = {0x02, 0x10, 0x20, 0xAC, 0x00, 0x4D};

// The span only views the sender's bytes, so each datagram is copied and can be examined after
// Receive has returned.
struct Capture final : DatagramLink {
  void Send(std::span<const std::uint8_t> datagram) override { sent.emplace_back(datagram.begin(), datagram.end()); }
  std::vector<std::vector<std::uint8_t>> sent;
};

// Header layout: 0-5 host address, 6-11 modem address, 12 the constant 1, 13 opcode, 14 request
// mark 255, 15 sub code, 16 extra, 17-18 payload length with the high byte first, 19 sequence. A
// payload of 1024 bytes gives 0x04, 0x00 in the length field.
std::vector<std::uint8_t> Frame(std::uint8_t opcode, std::uint8_t sub_code, std::vector<std::uint8_t> payload,
                                std::uint8_t sequence = 7, std::uint8_t extra = 0) {
  std::vector<std::uint8_t> frame(kHost, kHost + 6);
  frame.insert(frame.end(), kModem, kModem + 6);
  frame.insert(frame.end(), {1, opcode, 255, sub_code, extra, static_cast<std::uint8_t>(payload.size() >> 8),
                             static_cast<std::uint8_t>(payload.size()), sequence});
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

class EthModemTest : public testing::MachineTest {
 protected:
  // Sends one request and returns the one answer it got.
  std::vector<std::uint8_t> Ask(std::vector<std::uint8_t> request) {
    // A fresh capture for each call keeps earlier answers out of the count. Silence and double
    // answers both fail here, so tests that expect either one call Receive with a Capture of their
    // own.
    Capture capture;
    modem_->Receive(request, capture);
    EXPECT_EQ(capture.sent.size(), 1u);
    return capture.sent.empty() ? std::vector<std::uint8_t>{} : capture.sent.back();
  }
  void SetUp() override {
    MachineTest::SetUp();
    // The modem runs on the machine's clock, which is why the clock().Sleep calls in the restart
    // test move it through its states.
    modem_ = std::make_unique<EthModem>(clock());
  }
  std::unique_ptr<EthModem> modem_;
};

TEST_F(EthModemTest, StatusAnswerInShowtime) {
  std::vector<std::uint8_t> answer = Ask(Frame(7, 0, {0xAB, 0xCD}));
  // 20 header bytes and 29 of payload; the same 29 stands in the length field of the expected
  // header below, and the 7 after it is the request's sequence number handed back.
  ASSERT_EQ(answer.size(), 49u);
  std::vector<std::uint8_t> header(answer.begin(), answer.begin() + 20);
  std::vector<std::uint8_t> expected(kHost, kHost + 6);
  expected.insert(expected.end(), kModem, kModem + 6);
  expected.insert(expected.end(), {1, 7, 1, 0, 0, 0, 29, 7});
  EXPECT_EQ(header, expected);
  // Byte 21 is the line state, the same byte the restart test compares with kTraining and the
  // final states.
  EXPECT_EQ(answer[21], 8);
  EXPECT_EQ(answer[26], 0x01);  // cells received 0x012345
  EXPECT_EQ(answer[28], 0x45);
  EXPECT_EQ(answer[38], 1);  // unlocked
}

TEST_F(EthModemTest, IgnoresWhatIsNotARequestForIt) {
  Capture capture;
  std::vector<std::uint8_t> other = Frame(7, 0, {0xAB, 0xCD});
  // Four ways to be ignored: a modem address ending in 0x4C instead of 0x4D, an answer mark in
  // byte 14, a length field of 2 with one payload byte behind it, and 19 bytes, one short of a
  // header.
  other[11] ^= 1;
  std::vector<std::uint8_t> answer = Frame(7, 0, {0xAB, 0xCD});
  answer[14] = 1;
  std::vector<std::uint8_t> cut = Frame(7, 0, {0xAB, 0xCD});
  cut.pop_back();
  for (const auto& datagram : {other, answer, cut, std::vector<std::uint8_t>(19, 0)}) modem_->Receive(datagram, capture);
  EXPECT_TRUE(capture.sent.empty());
  // Ignored datagrams are not recorded as requests either.
  EXPECT_TRUE(modem_->Requests().empty());
}

TEST_F(EthModemTest, ProbeIsAnsweredWithTheModemAddress) {
  std::vector<std::uint8_t> probe(1044, 0);
  std::copy(kHost, kHost + 6, probe.begin());
  // The sender does not know the modem's address yet, so that field holds all ones; the answer has
  // the real address in the same place.
  std::fill(probe.begin() + 6, probe.begin() + 12, 0xFF);
  probe[34] = '2';
  std::vector<std::uint8_t> answer = Ask(probe);
  ASSERT_GE(answer.size(), 12u);
  EXPECT_TRUE(std::equal(kHost, kHost + 6, answer.begin()));
  EXPECT_TRUE(std::equal(kModem, kModem + 6, answer.begin() + 6));
}

TEST_F(EthModemTest, CmvThroughTheMailboxAfterTheScriptedPolls) {
  modem_->dsp().SetVariable("DIAG", 27, 60);
  // The reply flag stays 0 for two polls and turns 1 on the third, which the loop below follows
  // poll by poll.
  modem_->SetReplyPolls(3);
  // "cr diag 27" as the DSP keeps it, words big-endian, then the doorbell.
  std::vector<std::uint8_t> write = {0x7F, 0xCE, 0x53, 0x5C, 0x10, 0x10, 0xDC, 0xDC, 'D', 'I',
                                     'A',  'G',  0x00, 27,   0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  // Sub code 2 writes: two address bytes, 0x7FCE, then nine words, the last of them the doorbell.
  EXPECT_EQ(Ask(Frame(5, 2, write))[14], 1);
  for (int poll = 1; poll <= 3; ++poll) {
    // Sub code 1 reads. The answer is as long as the request, 20 + 4 bytes, with the word read in
    // bytes 22 and 23 behind the address.
    std::vector<std::uint8_t> flag = Ask(Frame(5, 1, {0x7F, 0xDF, 0, 0}));
    ASSERT_EQ(flag.size(), 24u);
    EXPECT_EQ(flag[23], poll == 3 ? 1 : 0) << poll;
  }
  std::vector<std::uint8_t> reply_read(20, 0);
  // The reply is read from 0x7FD7; the 18 bytes behind the address make room for nine words.
  reply_read[0] = 0x7F, reply_read[1] = 0xD7;
  std::vector<std::uint8_t> reply = Ask(Frame(5, 1, reply_read));
  ASSERT_EQ(reply.size(), 40u);
  // Reply words: preamble, type 1 subtype 2 direction 0 with the reply bit, index, group,
  // address, data 60.
  const std::uint8_t words[16] = {0x53, 0x5C, 0x12, 0x01, 0xDC, 0xDC, 'D', 'I', 'A', 'G', 0, 27, 0, 0, 0, 60};
  EXPECT_EQ(std::vector<std::uint8_t>(reply.begin() + 22, reply.begin() + 38), std::vector<std::uint8_t>(words, words + 16));
  // In showtime the idle opcode is refused, and the reverse after test mode goes on.
  EXPECT_EQ(Ask(Frame(10, 1, {0x7F, 0xDF, 0, 0}))[14], 2);
  // Opcode 4 with sub code 0 switches to test mode, where opcode 10 is accepted and opcode 5
  // refused.
  Ask(Frame(4, 0, {}));
  EXPECT_EQ(Ask(Frame(10, 1, {0x7F, 0xDF, 0, 0}))[14], 1);
  EXPECT_EQ(Ask(Frame(5, 1, {0x7F, 0xDF, 0, 0}))[14], 2);
}

TEST_F(EthModemTest, RestartGoesSilentThenTrainsToTheStandardsState) {
  struct Case {
    std::uint8_t standard, final_state;
  };
  for (Case c : {Case{3, EthModem::kShowtime}, Case{5, EthModem::kSpectrum}, Case{6, EthModem::kQuietLine}}) {
    std::array<std::uint8_t, kBlockBytes> block = modem_->ParameterBlock();
    // The low bits select the standard and the top bit is set with them: standard 3 is written as
    // 0x83.
    block[5] = static_cast<std::uint8_t>(0x80 | c.standard);
    modem_->SetParameterBlock(block);
    EXPECT_EQ(Ask(Frame(4, 5, {}))[14], 1);
    EXPECT_TRUE(modem_->Restarting());
    // Ask would fail on silence, so the restarting modem is asked through a separate capture.
    Capture capture;
    modem_->Receive(Frame(7, 0, {0xAB, 0xCD}), capture);
    EXPECT_TRUE(capture.sent.empty());
    clock().Sleep(2s);
    EXPECT_EQ(Ask(Frame(7, 0, {0xAB, 0xCD}))[21], EthModem::kTraining);
    // Two seconds after the restart the modem is training; at five seconds in all it has reached
    // its final state, so the next case starts from a settled modem.
    clock().Sleep(3s);
    EXPECT_EQ(Ask(Frame(7, 0, {0xAB, 0xCD}))[21], c.final_state) << int(c.standard);
  }
  // One modem goes through all three cases, so its restarts add up.
  EXPECT_EQ(modem_->Restarts(), 3u);
}

TEST_F(EthModemTest, ParameterBlockReadAndWriteOnlyInTestMode) {
  std::vector<std::uint8_t> block(1024, 0x5A);
  EXPECT_EQ(Ask(Frame(244, 1, {}))[14], 2);
  Ask(Frame(4, 0, {}));
  // The payload asks for address 0x9000 and length 0x0400, so the answer is 20 + 1024 bytes.
  std::vector<std::uint8_t> read = Ask(Frame(4, 4, {0, 0x90, 0x00, 0x04, 0x00}));
  ASSERT_EQ(read.size(), 1044u);
  EXPECT_EQ(read[20], 8);  // VPI 8
  EXPECT_EQ(Ask(Frame(244, 2, block))[14], 2);  // the block before its begin
  EXPECT_EQ(Ask(Frame(244, 1, {}))[14], 1);
  EXPECT_EQ(Ask(Frame(244, 2, block))[14], 1);
  // Byte 1000 lies near the end of the 1024, so a write that stopped early would show.
  EXPECT_EQ(modem_->ParameterBlock()[1000], 0x5A);
  EXPECT_EQ(Ask(Frame(4, 4, {0, 0x80, 0x00, 0x04, 0x00}))[14], 2);  // another address
}

TEST_F(EthModemTest, FlashReceiverChecksBlocksAndPacketNumbers) {
  EXPECT_EQ(Ask(Frame(241, 241, {0x5A, 0, 5, 0, 0, 0}))[14], 2);  // before the begin
  EXPECT_EQ(Ask(Frame(240, 255, {}))[14], 1);
  EXPECT_EQ(Ask(Frame(241, 241, {0x5A, 0x00, 0x05, 0x00, 0xC3, 0x3C}))[14], 1);  // 1280 bytes
  // Sub code 240 carries a packet of 1024 bytes and 242 one of 256, together the 1280 announced.
  // The extra byte is the packet number, counted from 0.
  EXPECT_EQ(Ask(Frame(241, 240, std::vector<std::uint8_t>(1024, 1), 7, 0))[14], 1);
  EXPECT_EQ(Ask(Frame(241, 242, std::vector<std::uint8_t>(256, 2), 7, 5))[14], 2);  // wrong number
  // This refusal leaves the block open: packet 1 is still taken afterwards and the end then
  // succeeds.
  EXPECT_EQ(Ask(Frame(242, 241, {}))[14], 2);  // block incomplete
  EXPECT_EQ(Ask(Frame(241, 242, std::vector<std::uint8_t>(256, 2), 7, 1))[14], 1);
  EXPECT_EQ(Ask(Frame(242, 241, {}))[14], 1);
  EXPECT_TRUE(modem_->FlashComplete());
  ASSERT_EQ(modem_->FlashBlocks().size(), 1u);
  EXPECT_EQ(modem_->FlashBlocks()[0].data.size(), 1280u);
  EXPECT_EQ(modem_->FlashPackets().size(), 8u);  // the refused ones too
}

TEST_F(EthModemTest, Faults) {
  // The faults wait in a queue and each spoils one request, in the order injected.
  modem_->InjectFault(EthModem::Fault::kOldSequence);
  modem_->InjectFault(EthModem::Fault::kEcho);
  modem_->InjectFault(EthModem::Fault::kShort);
  Capture capture;
  modem_->Receive(Frame(7, 0, {0xAB, 0xCD}, 9), capture);
  ASSERT_EQ(capture.sent.size(), 2u);
  // A stale answer numbered 8, one below the request's 9, comes before the right one.
  EXPECT_EQ(capture.sent[0][19], 8);
  EXPECT_EQ(capture.sent[1][19], 9);
  capture.sent.clear();
  modem_->Receive(Frame(7, 0, {0xAB, 0xCD}), capture);
  ASSERT_EQ(capture.sent.size(), 2u);
  // The request itself comes back first, known by its 255 in byte 14, and the real answer follows.
  EXPECT_EQ(capture.sent[0][14], 255);
  std::vector<std::uint8_t> cut = Ask(Frame(7, 0, {0xAB, 0xCD}));
  // The answer is cut to the header and one byte, where a full one has 49.
  EXPECT_EQ(cut.size(), 21u);
  modem_->Refuse(7, 4);
  std::vector<std::uint8_t> refused = Ask(Frame(7, 0, {0xAB, 0xCD}));
  EXPECT_EQ(refused[14], 2);
  EXPECT_EQ(refused[15], 4);
  modem_->SetGone(true);
  capture.sent.clear();
  modem_->Receive(Frame(7, 0, {0xAB, 0xCD}), capture);
  EXPECT_TRUE(capture.sent.empty());
}

}  // namespace
}  // namespace velarion::sim::ethmodem
