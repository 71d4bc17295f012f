// The host CMV engine and the readers against the real driver and the simulated DSP: the
// message the DSP received, each status with its message, and every conversion from the
// DSP's variables.

#include <gtest/gtest.h>

#include <cstring>

#include "driver/line/state_machine.h"
#include "records/cmv.h"
#include "tests/utility/usb/usb_client_test.h"
#include "utility/core/cmv_engine.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using sim::usbmodem::LineDsp;

// Sends CMVs and calls the readers through the real driver to the simulated DSP, then compares
// both ends: the words the modem's mailbox got, and the status, texts and converted numbers the
// client hands back. SetUp brings the line to showtime, so each test begins with a trained line. A
// typical step sets a DSP variable, calls a reader through Retried and checks the result.
// LastReceived and Received look at the mailbox's record, which also shows that a refused call
// sent nothing. The driver may still be busy with one CMV when the next comes, which is why calls
// in a row go through Send or Retried.
class CmvEngineTest : public UsbClientTest {
 protected:
  void SetUp() override {
    UsbClientTest::SetUp();
    StartInShowtime();
  }
  void TearDown() override {
    // The modem goes before the base fixture is torn down, and only if the driver still has an
    // adapter.
    if (adapter() != nullptr) Unplug();
    UsbClientTest::TearDown();
  }
  // The last CMV the modem's mailbox received, read word by word as the DSP reads it.
  CMV_REQUEST LastReceived() {
    auto cmvs = modem().seen().cmvs;
    CMV_REQUEST request{};
    // With nothing received the request stays zero, so a caller's checks fail instead of reading
    // from an empty list.
    if (cmvs.empty()) return request;
    const auto& w = cmvs.back();
    request.Preamble = w[0];
    // The second word packs four nibbles, from the top: type, subtype, direction, reserved. A read
    // has subtype 0 and a write 1, so a write's word begins 0x111.
    request.Type = w[1] >> 12;
    request.Subtype = (w[1] >> 8) & 0xF;
    request.Direction = (w[1] >> 4) & 0xF;
    request.Reserved = w[1] & 0xF;
    request.MessageIndex = w[2];
    // Two letters to a word, the first in the high byte: DIAG arrives as 0x4449, 0x4147. Shifting
    // the letters out keeps the result independent of the host's byte order.
    const char group[4] = {static_cast<char>(w[3] >> 8), static_cast<char>(w[3] & 0xFF), static_cast<char>(w[4] >> 8),
                           static_cast<char>(w[4] & 0xFF)};
    std::memcpy(request.Group, group, 4);
    request.Address = w[5];
    // High word first: 0xDEAD and 0xBEEF give 0xDEADBEEF. The cast comes before the shift so that
    // the upper half is shifted as an unsigned 32-bit number.
    request.Data = static_cast<std::uint32_t>(w[6]) << 16 | w[7];
    return request;
  }
  std::size_t Received() { return modem().seen().cmvs.size(); }
  // Hands Retried the status of each attempt; afterwards result holds the outcome of the last one.
  static void Send(const char* command, const CmvRequest& request, CmvResult* result) {
    Retried([&] {
      CvlSendCmv(command, request, result);
      return result->status;
    });
  }
};

TEST_F(CmvEngineTest, TheMessageTheDspReceives) {
  // Group names go in as lower or mixed case and must arrive in capitals. The address text is
  // decimal, the value text hexadecimal without a prefix, and an empty value on a write is sent as
  // 0.
  struct Case {
    const char* command;
    CmvRequest request;
    std::uint16_t subtype;
    const char* group;
    std::uint16_t address;
    std::uint32_t data;
  } cases[] = {
      {"cr", {"27", "", "diag", ""}, 0, "DIAG", 27, 0},
      {"cw", {"0", "DeadBeef", "Test", ""}, 1, "TEST", 0, 0xDEADBEEF},
      {"cw", {"4", "", "optn", ""}, 1, "OPTN", 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    CmvResult result;
    // Filled beforehand to show that a successful CMV leaves these two members as they were.
    result.text = "kept";
    result.note = "kept too";
    Send(c.command, c.request, &result);
    ASSERT_EQ(result.status, 0) << result.message;
    EXPECT_EQ(result.message, " CMV SUCCESS ");
    EXPECT_EQ(result.text, "kept");
    EXPECT_EQ(result.note, "kept too");
    CMV_REQUEST got = LastReceived();
    EXPECT_EQ(got.Preamble, 0x535C);
    EXPECT_EQ(got.Type, 1);
    EXPECT_EQ(got.Subtype, c.subtype);
    EXPECT_EQ(got.Direction, 1);
    EXPECT_EQ(got.MessageIndex, 0xDCDC);
    EXPECT_EQ(std::string(got.Group, 4), c.group);
    EXPECT_EQ(got.Address, c.address);
    EXPECT_EQ(got.Data, c.data);
  }
  dsp().SetVariable("INFO", 10, 0x1234ABCD);
  CmvResult result;
  Send("cr", {"10", "", "INFO", ""}, &result);
  // A read's answer comes back twice, as the number and as lower-case hexadecimal text with 0x.
  EXPECT_EQ(result.value, 0x1234ABCDu);
  EXPECT_EQ(result.valueText, "0x1234abcd");
}

TEST_F(CmvEngineTest, RefusedTextsAndFailedRequests) {
  // The offset must be plain decimal and fit the message's 16-bit address, so 65536 is one too
  // many. The value must be hexadecimal within 32 bits: 100000000 would need 33.
  struct Case {
    CmvRequest request;
    const char* message;
  } cases[] = {
      {{"1a", "", "INFO", ""}, " Error: incorrect Offset!!"},
      {{"0x4", "", "INFO", ""}, " Error: incorrect Offset!!"},
      {{"65536", "", "INFO", ""}, " Error: incorrect Offset!!"},
      {{"4", "12g", "OPTN", ""}, " Error: incorrect value!!"},
      {{"4", "100000000", "OPTN", ""}, " Error: incorrect value!!"},
  };
  std::size_t before = Received();
  for (const Case& c : cases) {
    CmvResult result;
    // A leftover number, to show that a refusal clears it to 0.
    result.value = 99;
    CvlSendCmv("cw", c.request, &result);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.value, 0u);
    EXPECT_TRUE(result.valueText.empty());
  }
  EXPECT_EQ(Received(), before) << "nothing was sent";

  // The DSP's reply never comes: the driver gives up after its reply time-out with status 7,
  // which fails the request, so the form comes back unanswered with 220.
  dsp().SetReplyDelay(2500ms);
  CmvResult late;
  CvlSendCmv("cr", {"0", "", "STAT", ""}, &late);
  EXPECT_EQ(late.status, 3);
  EXPECT_EQ(late.message, "IOCTL ERROR!!");
  // The short delay is set again and five seconds pass, longer than the 2.5 s reply still under
  // way, so the next exchange does not meet it.
  dsp().SetReplyDelay(40ms);
  RunFor(5s);


  // A CMV right after another finds the driver still busy with the first (status 21) until its
  // next poll.
  CmvResult first, second;
  Send("cr", {"0", "", "STAT", ""}, &first);
  ASSERT_EQ(first.status, 0);
  // Called without Send, so that the first answer itself is seen and not what Retried ends with.
  CvlSendCmv("cr", {"0", "", "STAT", ""}, &second);
  // Whether the driver has polled by now is left open, so the busy answer is checked only if the
  // call got it.
  if (second.status != 0) {
    EXPECT_EQ(second.status, 4);
    EXPECT_EQ(second.message, "There was a Pending CMV! - Status <0x00000015>\n");
    EXPECT_EQ(second.value, 0u);
  }
}

TEST_F(CmvEngineTest, Readers) {
  // The reader halves the low byte: 31 gives 15.5. In 0x7F00 the low byte is 0, so the margin is 0
  // although higher bits are set.
  dsp().SetVariable("DIAG", 27, 31);
  float margin = -1;
  ASSERT_EQ(Retried([&] { return CvlReadNearEndSNRMargin(&margin); }), 0);
  EXPECT_EQ(margin, 15.5f);
  dsp().SetVariable("DIAG", 27, 0x7F00);
  ASSERT_EQ(Retried([&] { return CvlReadNearEndSNRMargin(&margin); }), 0);
  EXPECT_EQ(margin, 0.0f);
  // Here too the low byte alone counts: 0xFF is 255, halved 127.5, and bit 8 is dropped.
  dsp().SetVariable("DIAG", 23, 0x1FF);
  ASSERT_EQ(Retried([&] { return CvlReadNearEndAttenuation(&margin); }), 0);
  EXPECT_EQ(margin, 127.5f);

  // Downstream is the high half and upstream the low half, each in units of 32 kbit/s: 64 * 32 =
  // 2048 and 16 * 32 = 512. CvlReadLineRates returns the word unconverted.
  dsp().SetVariable("RATE", 0, (64u << 16) | 16u);
  DWORD down = 0, up = 0, rates = 0;
  ASSERT_EQ(Retried([&] { return CvlReadReceiveLineRate(&down); }), 0);
  ASSERT_EQ(Retried([&] { return CvlReadTransmitLineRate(&up); }), 0);
  ASSERT_EQ(Retried([&] { return CvlReadLineRates(&rates); }), 0);
  EXPECT_EQ(down, 2048u);
  EXPECT_EQ(up, 512u);
  EXPECT_EQ(rates, 0x00400010u);

  // Readers with one DWORD output. Some pass the variable through; others pick bits out, as the
  // framing mode does when 0x07 in the top byte gives 3, or the selected standard when 0x4021
  // loses bit 14 and gives 0x21.
  struct Plain {
    int (*reader)(DWORD*);
    const char* group;
    std::uint16_t address;
    std::uint32_t value;
    DWORD expected;
  } plain[] = {
      {CvlReadUserSelectedAdslStandard, "OPTN", 4, 0x4021, 0x21},
      {CvlReadTrellisEncoding, "OPTN", 0, 0x2, 1},
      {CvlReadFramingMode, "OPTN", 2, 0x07000000, 3},
      {CvlReadDSInterleaveDepth, "INTL", 0, 64, 64},
      {CvlReadUSInterleaveDepth, "INTL", 1, 8, 8},
      {CvlReadNearEndCorrectedBlocks, "DIAG", 53, 77, 77},
      {CvlReadInterleavedReceivedCells, "DIAG", 5, 5, 5},
      {CvlReadFastReceivedCells, "DIAG", 6, 6, 6},
      {CvlReadInterleavedTransmittedCells, "DIAG", 35, 35, 35},
      {CvlReadFastTransmittedCells, "DIAG", 36, 36, 36},
      {CvlReadDspCodeVersion, "INFO", 10, 0xABCD, 0xABCD},
      {CvlReadDSConnectionType, "CODE", 0, 0x02000200, 2},
      {CvlReadUSConnectionType, "CODE", 1, 0x00000100, 0},
  };
  for (const Plain& p : plain) {
    SCOPED_TRACE(p.group + std::to_string(p.address));
    dsp().SetVariable(p.group, p.address, p.value);
    // No row expects 99, so a reader that returns 0 without storing a value is caught.
    DWORD value = 99;
    ASSERT_EQ(Retried([&] { return p.reader(&value); }), 0);
    EXPECT_EQ(value, p.expected);
  }
  // STAT 0 carries the modem state in bits 8-11 and the standard in the others.
  dsp().SetVariable("STAT", 0, 0x4103);
  DWORD standard = 0, link = 0;
  ASSERT_EQ(Retried([&] { return CvlReadADSLStandard(&standard); }), 0);
  ASSERT_EQ(Retried([&] { return CvlReadLinkStatus(&link); }), 0);
  // The word set above has state nibble 1, yet both readers see 2, the state of the line since
  // SetUp. The standard keeps that nibble, 0x4203, while the link status is the nibble alone.
  EXPECT_EQ(standard, 0x4203u) << "the state nibble is within the mask";
  EXPECT_EQ(link, 2u) << "showtime";
}

TEST_F(CmvEngineTest, ToneReaders) {
  // One word holds three fields. The low nibble is the bits, 5; the next twelve bits are the gain
  // in 1/512, 0x2C3 = 707 giving 1.380859375; the high half is the signal-to-noise ratio in 1/256,
  // 0x1E80 = 7808 giving 30.5.
  dsp().SetVariable("TONE", 100, 0x1E802C35);
  DWORD bits = 99;
  float snr = -1, gain = -1;
  ASSERT_EQ(Retried([&] { return CvlReadDownstreamTone(100, &bits, &snr, &gain); }), 0);
  EXPECT_EQ(bits, 5u);
  EXPECT_EQ(snr, 30.5f);
  EXPECT_EQ(gain, 1.380859375f);
  // The same word with a low nibble of 0: a tone that carries no bits reports ratio and gain as 0,
  // whatever the other fields hold.
  dsp().SetVariable("TONE", 101, 0x1E802C30);
  ASSERT_EQ(Retried([&] { return CvlReadDownstreamTone(101, &bits, &snr, &gain); }), 0);
  EXPECT_EQ(bits, 0u);
  EXPECT_EQ(snr, 0.0f);
  EXPECT_EQ(gain, 0.0f);
  dsp().SetVariable("TONE", 20, 0x1E802C37);
  ASSERT_EQ(Retried([&] { return CvlReadUpstreamTone(20, &bits); }), 0);
  EXPECT_EQ(bits, 7u);

  // Out of range: 5, nothing sent, outputs as they were.
  std::size_t before = Received();
  // Recognisable values, so that a refused call writing to its outputs would show.
  bits = 42;
  snr = 4.2f;
  EXPECT_EQ(Retried([&] { return CvlReadUpstreamTone(31, &bits); }), 5);
  EXPECT_EQ(Retried([&] { return CvlReadUpstreamTone(-1, &bits); }), 5);
  EXPECT_EQ(Retried([&] { return CvlReadDownstreamTone(62, &bits, &snr, &gain); }), 5);
  EXPECT_EQ(Retried([&] { return CvlReadDownstreamTone(288, &bits, &snr, &gain); }), 5);
  EXPECT_EQ(Retried([&] { return CvlReadDownstreamToneWide(30, &bits, &snr, &gain); }), 5);
  EXPECT_EQ(Received(), before);
  EXPECT_EQ(bits, 42u);
  EXPECT_EQ(snr, 4.2f);
  // Tone 31 is the first the wide reader takes, as 30 was refused above. One message is sent for
  // it, and 0x0100 in the high half reads as 1.0.
  dsp().SetVariable("TONE", 31, 0x01000001);
  ASSERT_EQ(Retried([&] { return CvlReadDownstreamToneWide(31, &bits, &snr, &gain); }), 0);
  EXPECT_EQ(Received(), before + 1);
  EXPECT_EQ(LastReceived().Address, 31);
  EXPECT_EQ(bits, 1u);
  EXPECT_EQ(snr, 1.0f);
}

TEST_F(CmvEngineTest, VendorIdentifier) {
  // Standard 0x200: INFO 14 alone.
  dsp().SetVariable("STAT", 0, 0x0200);
  dsp().SetVariable("INFO", 14, 0x11223344);
  DWORD vendor = 0;
  ASSERT_EQ(Retried([&] { return CvlReadCOVendorID_Auto(&vendor); }), 0);
  EXPECT_EQ(vendor, 0x11223344u);
  EXPECT_EQ(LastReceived().Address, 14) << "INFO 19 and 20 are not read";
  dsp().SetVariable("STAT", 0, 0x0001);
  // For this standard the identifier straddles two variables: the low half of INFO 19, 0x4244,
  // becomes the upper half and the high half of INFO 20, 0x4D43, the lower.
  dsp().SetVariable("INFO", 19, 0x00004244);
  dsp().SetVariable("INFO", 20, 0x4D430000);
  ASSERT_EQ(Retried([&] { return CvlReadCOVendorID_Auto(&vendor); }), 0);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", vendor);
  EXPECT_STREQ(text, "0x42444D43");
}

TEST_F(CmvEngineTest, TestSignalAndSpectrumSequences) {
  // The four arguments share one word: mode at the bottom, bin from bit 8, flag at bit 16, value
  // in the top byte. Mode 1, bin 0x40 and flag 1 make 0x00014001; a value of 200 puts 0xC8 on top.
  struct Case {
    int mode, bin, flag, value;
    std::uint32_t word;
  } cases[] = {{2, 0, 0, 9, 0x09000002}, {1, 0x40, 1, 0, 0x00014001}, {2, 0, 0, 200, 0xC8000002}, {0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(Retried([&] { return CvlWriteTestSignal(c.mode, c.bin, c.flag, c.value); }), 0);
    CMV_REQUEST got = LastReceived();
    EXPECT_EQ(std::string(got.Group, 4), "TEST");
    EXPECT_EQ(got.Data, c.word);
    EXPECT_EQ(dsp().Variable("TEST", 0), c.word) << "what the write stored";
  }

  // Start: test mode 4, 40 ms, restart, 205 ms, CNTL 0 := 4.
  core::Instant start = clock().Now();
  ASSERT_EQ(Retried([&] { return CvlTestSpectrumStart(); }), 0);
  // The two waits add up to 245 ms; this is a lower bound because repeated attempts can add time.
  EXPECT_GE(clock().Now() - start, std::chrono::milliseconds(245));
  CMV_REQUEST got = LastReceived();
  EXPECT_EQ(std::string(got.Group, 4), "CNTL");
  EXPECT_EQ(got.Data, 4u);
  EXPECT_EQ(SmReadRequestFlags(adapter()) & 4u, 4u) << "the driver keeps the line in user control";
  ASSERT_EQ(Retried([&] { return CvlTestSpectrumStop(); }), 0);
  EXPECT_EQ(SmReadRequestFlags(adapter()) & 4u, 0u);

  // Starting from 9 shows that the self-test itself stores the 0.
  DWORD failed = 9;
  dsp().SetVariable("STAT", 0, 0x0000);
  ASSERT_EQ(Retried([&] { return CvlModemSelfTest(&failed); }), 0);
  EXPECT_EQ(failed, 0u);
}

TEST_F(CmvEngineTest, VersionTexts) {
  adapter()->Version = 0x02020908;
  g_Driver.DeviceRevision = 0x4000;
  dsp().SetVariable("INFO", 10, 0x3C0A);
  EXPECT_EQ(CvlGetVersionString(200), "2.6.1.31");
  EXPECT_EQ(CvlGetVersionString(201), "2.2.9.8 ");
  EXPECT_EQ(CvlGetVersionString(203), "3c0a");
  EXPECT_EQ(CvlGetVersionString(204), "4.0.0.0 ");
  EXPECT_FALSE(CvlGetVersionString(202).empty());
  // The codes just below and just above those asked for here share one error text.
  EXPECT_EQ(CvlGetVersionString(199), "SW Code Invalid!");
  EXPECT_EQ(CvlGetVersionString(205), "SW Code Invalid!");
}

}  // namespace
}  // namespace velarion::testing
