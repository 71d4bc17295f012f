/*
 * Boots a simulated line DSP behind a USB modem and checks the messages it sends back. Commands
 * and eight-word messages go out as vendor requests, and replies come in through interrupt reads
 * that complete on the test's clock. The test also keeps a direct pointer to the DSP, through
 * which it sets variables, line phases and faults between requests. Replies are taken strictly in
 * order of arrival, so each one has to be consumed before the next exchange, beginning with the
 * boot message.
 */
#include "sim/usbmodem/line_dsp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/core/byte_order.h"
#include "sim/usbmodem/usb_modem.h"
#include "tests/support/machine_test.h"
#include "tests/support/usb_client.h"

namespace velarion::sim::usbmodem {
namespace {

using namespace std::chrono_literals;

// The DSP as a driver reaches it: vendor requests on the default pipe and messages on the
// interrupt pipe of a loaded modem.
class LineDspTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    bus_ = std::make_unique<kernel::UsbBus>(clock());
    auto dsp = std::make_unique<LineDsp>(script_);
    // The modem takes ownership of the DSP below, so this pointer is taken before the move and is
    // valid only as long as modem_ lives.
    dsp_ = dsp.get();
    UsbModemOptions options;
    options.loaded = ShapeOf(FirmwareImageKind::A).identity;
    modem_ = std::make_shared<UsbModem>(options, std::move(dsp));
    kernel::UsbDeviceId id = bus_->Attach(modem_);
    ASSERT_NE(id, 0u);
    client_ = std::make_unique<testing::UsbClient>(*bus_, id, clock());
    ASSERT_EQ(client_->SelectConfiguration({{0, 0}, {1, 0}, {2, 0}}), USBD_STATUS_SUCCESS);
  }
  // The client was built on the bus, and the bus on the base class's clock, so the client goes
  // before the bus and the base class comes last.
  void TearDown() override {
    reads_.clear();
    client_.reset();
    bus_.reset();
    modem_.reset();
    MachineTest::TearDown();
  }

  // The buffer and URB must stay at one address while the read is pending. Each read is therefore
  // held by pointer in reads_, which can grow without moving it.
  struct InterruptRead {
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(32);
    URB urb{};
    std::shared_ptr<core::Event> done;
  };
  InterruptRead& ReadInterrupt() {
    auto read = std::make_unique<InterruptRead>();
    // Manual reset keeps the event set after a wait. NextMessage uses that to tell a finished read
    // from one still pending.
    read->done = std::make_shared<core::Event>(clock(), core::Event::Reset::Manual, false, "interrupt");
    UsbBuildInterruptOrBulkTransferRequest(&read->urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                           client_->Pipe(kInterruptEndpoint), read->buffer.data(), nullptr, 32,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    // The completion keeps its own reference to the event, so it does not reach through the read
    // to signal it.
    auto done = read->done;
    bus_->Submit(client_->device(), &read->urb, [done](URB&) { done->Set(); });
    reads_.push_back(std::move(read));
    return *reads_.back();
  }
  // The next message within the time-out: its type word and the eight words; empty when none.
  // A read that timed out stays submitted and takes the next message.
  std::vector<std::uint16_t> NextMessage(core::Duration timeout = 5s) {
    InterruptRead& read = !reads_.empty() && !reads_.back()->done->IsSet() ? *reads_.back() : ReadInterrupt();
    if (clock().WaitOne(*read.done, timeout).status != core::WaitStatus::Signaled) return {};
    std::vector<std::uint16_t> words;
    // The message words start behind an 8-byte header. A 26-byte transfer gives (26 - 8) / 2 = 9
    // words, and an odd last byte would be ignored.
    for (ULONG at = 8; at + 1 < read.urb.UrbBulkOrInterruptTransfer.TransferBufferLength; at += 2)
      words.push_back(core::LoadLe16(&read.buffer[at]));
    return words;
  }
  // In these tests command 4 boots the DSP and command 3 resets it; a second boot is preceded by
  // 3.
  void Command(USHORT command) {
    std::vector<std::uint8_t> none;
    ASSERT_EQ(client_->Vendor(false, 0, 3, command, none), USBD_STATUS_SUCCESS);
  }
  void Post(CmvWords message) {
    std::vector<std::uint8_t> bytes(16);
    for (int i = 0; i < 8; ++i) core::StoreLe16(&bytes[2 * i], message[i]);
    ASSERT_EQ(client_->Vendor(false, 0, 1, 0x4000 | kMailboxAddress, bytes), USBD_STATUS_SUCCESS);
  }
  // The group name is packed two letters to a word, the first in the high byte: "DIAG" becomes
  // 0x4449, 0x4147. The name must have at least four characters. The index is free to choose and
  // comes back in the reply.
  static CmvWords Read(const char* group, std::uint16_t address, std::uint16_t index) {
    return {kCmvPreamble, 0x1010, index, static_cast<std::uint16_t>(group[0] << 8 | group[1]),
            static_cast<std::uint16_t>(group[2] << 8 | group[3]), address, 0, 0};
  }
  // Posts a read and returns its reply's data; the reply must come.
  std::uint32_t ReadVariable(const char* group, std::uint16_t address) {
    // The next message is taken to be the reply, so nothing else may be waiting when this is
    // called.
    Post(Read(group, address, 0x5555));
    std::vector<std::uint16_t> reply = NextMessage();
    EXPECT_EQ(reply.size(), 9u);
    if (reply.size() != 9) return 0xDEADBEEF;
    // The type word shifts everything by one, so the data, words 6 and 7 of the message, are at 7
    // and 8, high word first.
    return static_cast<std::uint32_t>(reply[7]) << 16 | reply[8];
  }
  // Also consumes the boot message, which the first NextMessage of a test would otherwise mistake
  // for its reply.
  void Boot() {
    Command(4);
    std::vector<std::uint16_t> boot = NextMessage();
    ASSERT_EQ(boot.size(), 9u);
    ASSERT_EQ(boot[2], 0x7101) << "type 7, subtype 1: an ordinary boot";
  }

  LineDsp::Script script_;
  LineDsp* dsp_ = nullptr;
  std::unique_ptr<kernel::UsbBus> bus_;
  std::shared_ptr<UsbModem> modem_;
  std::unique_ptr<testing::UsbClient> client_;
  std::vector<std::unique_ptr<InterruptRead>> reads_;
};

TEST_F(LineDspTest, BootsWithinTheBootTimeAndAsksForTestModeWhenScripted) {
  core::Instant start = clock().Now();
  Boot();
  EXPECT_LT(clock().Now() - start, 5000ms);
  dsp_->SetBootSubtype(0);
  Command(3);
  Command(4);
  std::vector<std::uint16_t> boot = NextMessage();
  ASSERT_EQ(boot.size(), 9u);
  EXPECT_EQ(boot[0], kInterruptCmvReply);
  EXPECT_EQ(boot[2], 0x7001) << "type 7, subtype 0, direction 0, reply nibble 1";
  dsp_->SetBoots(false);
  Command(3);
  Command(4);
  EXPECT_TRUE(NextMessage(10s).empty());
}

TEST_F(LineDspTest, OneReplyPerPostEchoingIndexGroupAndAddress) {
  Boot();
  Post(Read("DIAG", 27, 0xDCDC));
  std::vector<std::uint16_t> reply = NextMessage();
  ASSERT_EQ(reply.size(), 9u);
  EXPECT_EQ(reply[1], kCmvPreamble);
  EXPECT_EQ(reply[2], 0x1201) << "type 1, read reply subtype 2, direction 0, reply nibble 1";
  EXPECT_EQ(reply[3], 0xDCDC);
  EXPECT_EQ(reply[4], 0x4449);
  EXPECT_EQ(reply[5], 0x4147);
  EXPECT_EQ(reply[6], 27);
  EXPECT_TRUE(NextMessage(10s).empty()) << "exactly one reply";

  // A write is answered with subtype 3 and read back from the table.
  Post({kCmvPreamble, 0x1110, 0x2222, 0x4F50, 0x544E, 2, 0x2370, 0x0000});
  reply = NextMessage();
  ASSERT_EQ(reply.size(), 9u);
  EXPECT_EQ(reply[2], 0x1301);
  EXPECT_EQ(ReadVariable("OPTN", 2), 0x23700000u);
  dsp_->SetVariable("INFO", 10, 0x12345678);
  EXPECT_EQ(ReadVariable("INFO", 10), 0x12345678u);
  // Three reads and one write; the boot message does not count as a reply.
  EXPECT_EQ(dsp_->Replies(), 4u);
}

TEST_F(LineDspTest, LineRunsItsPhasesThroughStatRepliesAndStartsAgainAfterAReset) {
  // The number beside each state is how many STAT replies report it before the next takes over;
  // the last state, with 0, stays. Five reads thus give 0, 1, 1, 2, 2.
  dsp_->SetPhases({{LineDsp::kUntrained, 1}, {LineDsp::kInitializing, 2}, {LineDsp::kShowtime, 0}});
  // The state occupies bits 8 to 11, which are left clear here, while every other bit of the low
  // word is set so that a lost one would show.
  dsp_->SetVariable("STAT", 0, 0xF0FF);
  Boot();
  std::vector<std::uint32_t> states;
  for (int i = 0; i < 5; ++i) states.push_back((ReadVariable("STAT", 0) >> 8) & 0xF);
  EXPECT_EQ(states, (std::vector<std::uint32_t>{0, 1, 1, 2, 2}));
  EXPECT_EQ(ReadVariable("STAT", 0) & ~0x0F00u, 0xF0FFu) << "the other bits come from the table";
  Command(3);
  Boot();
  EXPECT_EQ((ReadVariable("STAT", 0) >> 8) & 0xF, LineDsp::kUntrained);
  // Five reads, one for the other bits and one after the second boot: the count carries on across
  // a reset.
  EXPECT_EQ(dsp_->StatReads(), 7u);
}

TEST_F(LineDspTest, BlockCountersFollowTheErrorRateAndFlagsShowInDiag2) {
  Boot();
  dsp_->SetErroredPercent(98);
  EXPECT_EQ(ReadVariable("DIAG", 51), 1000u);
  // 98 percent of the 1000 blocks added count as errored. At 0 percent the total below rises to
  // 2000 while this counter stays at 980.
  EXPECT_EQ(ReadVariable("DIAG", 54), 980u);
  dsp_->SetErroredPercent(0);
  EXPECT_EQ(ReadVariable("DIAG", 51), 2000u);
  EXPECT_EQ(ReadVariable("DIAG", 54), 980u);
  dsp_->SetVariable("DIAG", 2, 0x2000);
  dsp_->SetLineFlags(true, false);
  // The flags are merged into the stored 0x2000: the first adds 0x000C, the second 0x0010.
  // Clearing a flag takes its bits away again.
  EXPECT_EQ(ReadVariable("DIAG", 2), 0x200Cu);
  dsp_->SetLineFlags(false, true);
  EXPECT_EQ(ReadVariable("DIAG", 2), 0x2010u);
  EXPECT_EQ(ReadVariable("RATE", 0), script_.rate_word);
}

TEST_F(LineDspTest, ReplyFaults) {
  Boot();
  struct Case {
    LineDsp::Fault fault;
    std::size_t word;  // 1 preamble, 2 function, 3 index
    std::uint16_t value;
  };
  // A sound reply has function word 0x1201 and returns the index 0x5555. An injected fault spoils
  // a single reply, so it is set anew for each round.
  for (Case c : {Case{LineDsp::Fault::kBadPreamble, 1, 0x5353}, Case{LineDsp::Fault::kBadDirection, 2, 0x1211},
                 Case{LineDsp::Fault::kReservedZero, 2, 0x1200}, Case{LineDsp::Fault::kWrongIndex, 3, 0xAAAA}}) {
    dsp_->InjectFault(c.fault);
    Post(Read("DIAG", 3, 0x5555));
    std::vector<std::uint16_t> reply = NextMessage();
    ASSERT_EQ(reply.size(), 9u);
    EXPECT_EQ(reply[c.word], c.value) << static_cast<int>(c.fault);
  }
  dsp_->InjectFault(LineDsp::Fault::kNoReply);
  Post(Read("DIAG", 3, 0x5555));
  EXPECT_TRUE(NextMessage(10s).empty());

  dsp_->InjectFault(LineDsp::Fault::kLate);
  Post(Read("DIAG", 3, 0x5555));
  core::Instant posted = clock().Now();
  EXPECT_FALSE(NextMessage(10s).empty());
  // The late reply arrives only after the 5 seconds that NextMessage waits by default, hence the
  // longer wait above.
  EXPECT_GT(clock().Now() - posted, 5000ms);

  // An unsolicited message comes first, then the reply.
  dsp_->QueueUnsolicited({kCmvPreamble, 0x1201, 0x4242, 0, 0, 0, 0, 0});
  Post(Read("DIAG", 3, 0x1111));
  EXPECT_EQ(NextMessage().at(3), 0x4242);
  EXPECT_EQ(NextMessage().at(3), 0x1111);
}

}  // namespace
}  // namespace velarion::sim::usbmodem
