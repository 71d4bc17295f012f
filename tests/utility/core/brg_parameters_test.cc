// The parameter block's writes, the test switches through its standard field, and the
// firmware upgrade, against the simulated modem.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "platform/core/machine.h"
#include "platform/win32/files.h"
#include "platform/win32/synch.h"
#include "tests/utility/core/brg_fixture.h"
#include "tests/utility/core/brg_image_text.h"
#include "utility/core/brg_parameters.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using Fault = sim::ethmodem::EthModem::Fault;
using ParameterBytes = std::array<std::uint8_t, sim::ethmodem::kBlockBytes>;

// Changes single fields of the modem's parameter block, switches the spectrum test through the
// same block, and sends firmware images. A parameter write switches to test mode, reads the block,
// patches the field and sends the whole block back, so the tests compare the modem's block with
// before_. A copy of the old block stays in a file when the write is refused and is gone once a
// write succeeds. Firmware goes from an image file to numbered packets, which the simulated modem
// records. Both paths report a modem's refusal in BRG_ANSWER while the call itself returns kBrgOk.
class BrgParameterTest : public BrgTest {
 protected:
  void SetUp() override {
    BrgTest::SetUp();
    OpenSession();
    // Steps of 7 give 256 different bytes before the pattern repeats, so a shifted or misplaced
    // byte shows up in the comparison.
    for (std::size_t i = 0; i < before_.size(); ++i) before_[i] = static_cast<std::uint8_t>(i * 7 + 3);
    before_[5] = 0x80 | 2;  // bit 7 set, standard 2
    modem_->SetParameterBlock(before_);
  }
  int Socket() { return CvlBRGGetSocket(); }
  bool ParameterFileExists() { return GetFileAttributes(BrgParameterFilePath().c_str()) != INVALID_FILE_ATTRIBUTES; }

  ParameterBytes before_{};
};

TEST_F(BrgParameterTest, VciPatchesTwoBytesAndKeepsTheRest) {
  BRG_ANSWER answer;
  ASSERT_EQ(CvlSetEthBridgeVCI(Socket(), 0, 0x0123, answer), kBrgOk);
  EXPECT_EQ(answer.Refused, 0);
  ParameterBytes expected = before_;
  // The VCI is stored high byte first at offsets 1 and 2: 0x0123 becomes 01 23.
  expected[1] = 0x01;
  expected[2] = 0x23;
  EXPECT_EQ(modem_->ParameterBlock(), expected);
  // Test mode, the block read, the write's begin and the block: four requests.
  std::vector<std::vector<std::uint8_t>> sent = Sent();
  ASSERT_EQ(sent.size(), 4u);
  // Test mode took sequence 0, so the block read is 1. The last two payload bytes, 0x0400, are
  // 1024, the size of the block.
  EXPECT_EQ(sent[1], Request(4, 4, 1, {0x00, 0x90, 0x00, 0x04, 0x00}));
  EXPECT_EQ(sent[2], Request(244, 1, 2, {}));
  // 20 header bytes and the 1024-byte block.
  EXPECT_EQ(sent[3].size(), 1044u);
  EXPECT_FALSE(ParameterFileExists());

  ASSERT_EQ(CvlSetEthBridgeADSLStandard(Socket(), 0, 4, answer), kBrgOk);
  EXPECT_EQ(modem_->ParameterBlock()[5], 0x84);  // bit 7 kept
}

TEST_F(BrgParameterTest, OutOfRangeValuesSendNothing) {
  BRG_ANSWER answer;
  // Each value lies just outside its range: 256 does not fit the VPI's one byte, nor 65536 the
  // VCI's two. Standard 5 is refused here although the spectrum test itself writes 5 into that
  // field.
  EXPECT_EQ(CvlSetEthBridgeEncapType(Socket(), 0, 2, answer), kBrgBadArgument);
  EXPECT_EQ(CvlSetEthBridgeADSLStandard(Socket(), 0, 5, answer), kBrgBadArgument);
  EXPECT_EQ(CvlSetEthBridgeADSLStandard(Socket(), 0, -1, answer), kBrgBadArgument);
  EXPECT_EQ(CvlSetEthBridgeAutoConfig(Socket(), 0, 0, answer), kBrgBadArgument);
  EXPECT_EQ(CvlSetEthBridgeAutoConfig(Socket(), 0, 5, answer), kBrgBadArgument);
  EXPECT_EQ(CvlSetEthBridgeVPI(Socket(), 0, 256, answer), kBrgBadArgument);
  EXPECT_EQ(CvlSetEthBridgeVCI(Socket(), 0, 65536, answer), kBrgBadArgument);
  EXPECT_EQ(CvlBRGTestSpectrumOff(Socket(), 0, 6, answer), kBrgBadArgument);  // a saved 6 is not restored
  EXPECT_TRUE(Sent().empty());
}

TEST_F(BrgParameterTest, TestSwitchWritesTheStandardAndRestarts) {
  BRG_ANSWER answer;
  core::Instant start = clock().Now();
  ASSERT_EQ(CvlBRGTestSpectrumOn(Socket(), 0, answer), kBrgOk);
  EXPECT_EQ(answer.Refused, 0);
  EXPECT_GE(clock().Now() - start, 6000ms);
  // Six requests carry sequences 0 to 5, and the last one is the restart, the same frame
  // CvlBRGSendRestart sends.
  EXPECT_EQ(Sent().size(), 6u);
  EXPECT_EQ(Sent().back(), Request(4, 5, 5, {}));
  // Standard 2 became 5 and bit 7 stayed set: 0x80 | 5.
  EXPECT_EQ(modem_->ParameterBlock()[5], 0x85);
  EXPECT_EQ(modem_->Restarts(), 1u);
  // After the restart's silence and training the modem is in its spectrum-test state.
  clock().Sleep(5s);
  EXPECT_EQ(modem_->BridgeState(), sim::ethmodem::EthModem::kSpectrum);
}

TEST_F(BrgParameterTest, ShortBlockReadWritesNothing) {
  // Faults are used up one per request in order, so kNone lets the test-mode request through and
  // the next fault hits the block read.
  modem_->InjectFault(Fault::kNone);   // test mode
  modem_->InjectFault(Fault::kShort);  // the block read
  BRG_ANSWER answer;
  EXPECT_EQ(CvlSetEthBridgeVPI(Socket(), 0, 1, answer), kBrgReceiveError);
  // Neither the write's begin nor the block follows, since patching a short read would send back a
  // damaged block.
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_EQ(modem_->ParameterBlock(), before_);
}

TEST_F(BrgParameterTest, RefusedWriteLeavesTheBlockFileOwnerOnly) {
  modem_->Refuse(244, 1);
  BRG_ANSWER answer;
  // A refusal is still a complete answer, so the call succeeds and the outcome has to be read from
  // Refused and Reason.
  ASSERT_EQ(CvlSetEthBridgeVPI(Socket(), 0, 9, answer), kBrgOk);
  EXPECT_EQ(answer.Refused, 1);
  EXPECT_EQ(answer.Reason, 2);
  ASSERT_TRUE(ParameterFileExists());
  // The parameter file has a Windows path; resolving it to the host's file lets stat see the
  // permission bits, which the Win32 attributes do not carry.
  core::Drive::Resolved resolved;
  ASSERT_EQ(core::Machine::Current().drive().Resolve(BrgParameterFilePath(), resolved), 0u);
  struct stat info;
  ASSERT_EQ(::stat(resolved.host.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::FILE* file = std::fopen(resolved.host.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ParameterBytes saved{};
  EXPECT_EQ(std::fread(saved.data(), 1, saved.size(), file), saved.size());
  std::fclose(file);
  EXPECT_EQ(saved, before_);  // the block as it was before the change
  EXPECT_EQ(modem_->ParameterBlock(), before_);
  // Refuse covers one request, so the same call now goes through and the saved block is removed.
  ASSERT_EQ(CvlSetEthBridgeVPI(Socket(), 0, 9, answer), kBrgOk);
  EXPECT_EQ(answer.Refused, 0);
  EXPECT_FALSE(ParameterFileExists());
}

// ---- Firmware ----

class BrgFlashTest : public BrgParameterTest {
 protected:
  std::string WriteImage(const std::string& text) {
    const char* path = "C:\\image.hex";
    // CREATE_NEW fails if the file exists, and RefusedImagesSendNothing writes several images to
    // this one path in turn.
    DeleteFile(path);
    HANDLE file = CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return path;
  }
  // A recorded packet with its payload reduced to a size, so that whole sequences compare with ==.
  struct Packet {
    int opcode, sub_code, number;
    std::size_t size;
    bool operator==(const Packet&) const = default;
  };
  std::vector<Packet> Packets() {
    std::vector<Packet> packets;
    for (const auto& p : modem_->FlashPackets()) packets.push_back({p.opcode, p.sub_code, p.number, p.payload.size()});
    return packets;
  }
};

TEST_F(BrgFlashTest, PacketsPerBlock) {
  std::string path = WriteImage(ImageBlock(1024) + ImageBlock(1280) + ImageBlock(0x008100));
  BRG_ANSWER answer;
  ASSERT_EQ(CvlEthBridgeFlashProgramming(Socket(), 0, path.c_str(), answer), kBrgOk);
  EXPECT_EQ(answer.Refused, 0);
  // 240 opens the upgrade and 242 ends it. Each block sends its six header bytes under sub code
  // 241, full packets under 240 and its last packet under 242. 1024 bytes fit one packet, which is
  // therefore the last; 1280 is 1024 + 256; 0x8100 is 32 * 1024 + 256. Numbers start again at 0 in
  // each block.
  std::vector<Packet> expected = {{240, 255, 0, 0},    {241, 241, 0, 6},  {241, 242, 0, 1024},
                                  {241, 241, 0, 6},    {241, 240, 0, 1024}, {241, 242, 1, 256},
                                  {241, 241, 0, 6}};
  for (int i = 0; i < 32; ++i) expected.push_back({241, 240, i, 1024});
  expected.push_back({241, 242, 32, 256});
  expected.push_back({242, 241, 0, 0});
  EXPECT_EQ(Packets(), expected);
  ASSERT_TRUE(modem_->FlashComplete());
  EXPECT_EQ(modem_->FlashBlocks()[2].data.size(), 0x8100u);
  EXPECT_EQ(modem_->FlashBlocks()[1].data[64], 0x01);  // line 1 starts at 01
  EXPECT_EQ(modem_->Restarts(), 1u);
}

TEST_F(BrgFlashTest, PacketNumbersWrapInTheirByte) {
  // 4100 lines are 262400 bytes, or 256 * 1024 + 256.
  std::string path = WriteImage(ImageBlock(4100 * 64));  // 257 packets
  BRG_ANSWER answer;
  ASSERT_EQ(CvlEthBridgeFlashProgramming(Socket(), 0, path.c_str(), answer), kBrgOk);
  EXPECT_TRUE(modem_->FlashComplete());
  std::vector<Packet> packets = Packets();
  // The opening and the block header take places 0 and 1, so data packet 256 is at 258, and its
  // number wraps to 0.
  EXPECT_EQ(packets[2 + 256], (Packet{241, 242, 0, 256}));
}

TEST_F(BrgFlashTest, FileStartingWithFButNoMarkerIsSentFromByteZero) {
  // Kind 0xFF makes the text begin with "FF", the letter a header starts with, and the modem must
  // still receive that byte as the block's first.
  std::string path = WriteImage(ImageBlock(256, 0xFF));
  BRG_ANSWER answer;
  ASSERT_EQ(CvlEthBridgeFlashProgramming(Socket(), 0, path.c_str(), answer), kBrgOk);
  ASSERT_EQ(modem_->FlashBlocks().size(), 1u);
  EXPECT_EQ(modem_->FlashBlocks()[0].header[0], 0xFF);
}

TEST_F(BrgFlashTest, RefusedImagesSendNothing) {
  std::string header(136, ' ');
  header.replace(0, 18, "FW TVX4471 IMAGE  ");
  header.replace(18, 8, "00000000");
  header.replace(28, 8, "FFFFFFFF");
  std::string version01 = header;
  version01.replace(38, 2, "01");
  std::string bad_checksum = header;
  bad_checksum.replace(38, 2, "02");
  // The upgrade folds a wrong version and a wrong checksum into kBrgImageRefused, though the
  // header check tells them apart. The cut at 200 characters falls inside the second data line: 17
  // of block header, 130 of line one, 53 left.
  const std::pair<const char*, std::string> cases[] = {
      {"version 01", version01 + ImageBlock(256)},
      {"wrong checksum", bad_checksum + ImageBlock(256)},
      {"block of 320 bytes", ImageBlock(320)},
      {"last block cut short", ImageBlock(512).substr(0, 200)},
  };
  for (const auto& [name, text] : cases) {
    BRG_ANSWER answer;
    EXPECT_EQ(CvlEthBridgeFlashProgramming(Socket(), 0, WriteImage(text).c_str(), answer), kBrgImageRefused) << name;
  }
  BRG_ANSWER answer;
  EXPECT_EQ(CvlEthBridgeFlashProgramming(Socket(), 0, "C:\\missing.hex", answer), kBrgBadArgument);
  // Not even the opening packet went out, so the image is checked to its end before the modem is
  // touched.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(BrgFlashTest, RefusedEndMeansNoRestart) {
  // The data packets are accepted and only the closing request is refused. Sub code 3 in the
  // refusal becomes Reason 4, and the modem must not be restarted on an upgrade it did not accept.
  modem_->Refuse(242, 3);
  std::string path = WriteImage(ImageBlock(256));
  BRG_ANSWER answer;
  ASSERT_EQ(CvlEthBridgeFlashProgramming(Socket(), 0, path.c_str(), answer), kBrgOk);
  EXPECT_EQ(answer.Refused, 1);
  EXPECT_EQ(answer.Reason, 4);
  EXPECT_EQ(modem_->Restarts(), 0u);
}

}  // namespace
}  // namespace velarion::testing
