// The user requests (function 10) and the user CMV, through the device entry the utility's
// way, on an adapter whose line runs against the simulated modem in virtual time.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>

#include "driver/line/state_machine.h"
#include "records/control_records.h"
#include "tests/driver/ioctl/ioctl_stack_test.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using namespace control_records;
using sim::usbmodem::LineDsp;

class UserRequestTest : public IoctlStackTest {
 protected:
  // A request sent on a handle of its own without waiting: what completes it, and when.
  struct Held {
    std::uint32_t handle = 0;
    std::optional<NTSTATUS> status;
    std::vector<std::byte> output;
    core::Instant done{0};
    // The status word of the answered record; a request that failed comes back without one,
    // which is a failure here rather than a read past what came (low resources fail it so).
    std::uint32_t UserStatus() const {
      if (output.size() < kUserBufferSize) {
        ADD_FAILURE() << "the request came back with " << output.size() << " bytes, no record";
        return ~0u;
      }
      return core::LoadLe32(output.data() + 260);
    }
  };
  std::shared_ptr<Held> SubmitHeld(const std::vector<std::uint8_t>& form, std::uint32_t handle = 0) {
    auto held = std::make_shared<Held>();
    if (handle == 0) {
      EXPECT_EQ(kernel().io().Open(kControlDevicePath, &handle), STATUS_SUCCESS);
    }
    held->handle = handle;
    kernel().io().SubmitDeviceControl(handle, IOCTL_USBADSL_USER_REQUEST_UTILITY, std::as_bytes(std::span(form)),
                                      kUserBufferSize,
                                      [held, this](NTSTATUS status, std::span<const std::byte> output) {
                                        held->output.assign(output.begin(), output.end());
                                        held->done = clock().Now();
                                        held->status = status;
                                      });
    return held;
  }
  ControlReply User(std::uint32_t command, std::uint32_t argument = 0, std::uint32_t second = 0) {
    return client().User(UtilityClient::Form(command, argument, second));
  }
  // On a handle already open, which keeps the exclusive device from opening again.
  ControlReply UserOn(std::uint32_t handle, const std::vector<std::uint8_t>& form) {
    ControlReply reply;
    reply.output = form;
    reply.status = kernel().io().DeviceIoControl(handle, IOCTL_USBADSL_USER_REQUEST_UTILITY,
                                                 std::as_bytes(std::span(form)),
                                                 std::as_writable_bytes(std::span(reply.output)), &reply.bytes, 2000ms);
    return reply;
  }
  SM_REQUEST_FLAGS Flags() { return SmReadRequestFlags(adapter()); }
};


TEST_F(UserRequestTest, WritesAndReadsOfAdapterWords) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  struct Case {
    const char* what;
    std::uint32_t write;
    std::uint32_t read;
    std::size_t offset;  // of the value, both ways
    std::uint32_t value;
    std::function<ULONG()> field;
  } cases[] = {
      {"adapter flags", kUserWriteAdapterFlags, kUserReadAdapterFlags, 15, 0xA5A50001, [&] { return adapter()->Flags; }},
      {"status word", kUserWriteStatusWord, kUserReadStatusWord, 15, 0x0000001C, [&] { return adapter()->Status; }},
      {"failure record", kUserWriteLastFailedStatus, kUserReadLastFailedStatus, 15, 0x07030201,
       [&] { return adapter()->Line.LastFailedStatus; }},
      {"debug module", kUserWriteDebugModule, kUserReadDebugModule, 15, 0x1234, [&] { return adapter()->DebugModule; }},
      {"debug level", kUserWriteDebugLevel, kUserReadDebugLevel, 23, 0x77, [&] { return adapter()->DebugLevel; }},
      {"poll period", kUserWritePollPeriod, kUserReadPollPeriod, 15, 50, [&] { return adapter()->DMTTime; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> form = UtilityClient::Form(c.write);
    velarion::core::StoreLe32(form.data() + c.offset, c.value);
    ControlReply written = client().User(form);
    ASSERT_EQ(written.status, STATUS_SUCCESS);
    EXPECT_EQ(written.bytes, 264u);
    EXPECT_EQ(written.UserStatus(), 0u);
    EXPECT_EQ(c.field(), c.value);
    ControlReply read = User(c.read);
    EXPECT_EQ(read.UserStatus(), 0u);
    EXPECT_EQ(read.U32(c.offset), c.value);
  }
  EXPECT_EQ(adapter()->Retrain, 50u) << "219 sets both periods";
  Halt();
}

TEST_F(UserRequestTest, PollPeriodOfZeroChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  ASSERT_EQ(adapter()->DMTTime, 100u);
  ControlReply reply = User(kUserWritePollPeriod, 0);
  EXPECT_EQ(reply.UserStatus(), 0u);
  EXPECT_EQ(adapter()->DMTTime, 100u);
  EXPECT_EQ(adapter()->Retrain, 100u);
  EXPECT_EQ(User(kUserWritePollPeriod, 200 | 0x10000).UserStatus(), 0u);
  EXPECT_EQ(adapter()->DMTTime, 200u) << "a u16 argument";
  EXPECT_EQ(adapter()->Retrain, 200u);
  Halt();
}

TEST_F(UserRequestTest, ModemCommandsDspWordsAndTheConfigurationList) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  // The station address is the modem's MAC address, then the byte the adapter keeps after it.
  ControlReply station = User(kUserReadStationAddress);
  std::array<std::uint8_t, 7> address = modem().address();
  EXPECT_EQ(std::vector<std::uint8_t>(station.output.begin() + 15, station.output.begin() + 21),
            std::vector<std::uint8_t>(address.begin(), address.begin() + 6));
  EXPECT_EQ(station.output[21], adapter()->CurrentAddress[6]);
  EXPECT_EQ(station.output[22], 0u);

  EXPECT_EQ(User(kUserWriteDspWord, 0x0200, 0xFFFF1357).UserStatus(), 0u);
  EXPECT_EQ(modem().DspWord(0x0200), 0x1357) << "a u16 value";
  ControlReply word = User(kUserReadDspWord, 0x0200);
  EXPECT_EQ(word.U32(19), 0x1357u);

  // Parked in user control the poll sends no command 2 of its own, so every one seen is 214's.
  EXPECT_EQ(User(kUserWriteRequestFlags, kSmRequestStayInUserControl).UserStatus(), 0u);
  ASSERT_TRUE(RunUntilState(STATE_USER_CONTROL, 5s));
  RunFor(300ms);
  auto commands_two = [&] {
    auto commands = modem().seen().commands;
    return std::count(commands.begin(), commands.end(), 2);
  };
  auto before = commands_two();
  EXPECT_EQ(User(kUserModemCommand, 0).UserStatus(), 0u);
  EXPECT_EQ(commands_two(), before);
  EXPECT_EQ(User(kUserModemCommand, 1).UserStatus(), 0u);
  EXPECT_EQ(commands_two(), before + 1);
  EXPECT_EQ(User(kUserVendorOut, 0x4321).UserStatus(), 0u);
  EXPECT_EQ(modem().seen().user_values, (std::vector<std::uint16_t>{0x4321}));

  EXPECT_EQ(User(kUserClearConfigCmvs).UserStatus(), 0u);
  EXPECT_EQ(adapter()->Line.ConfigCount, 0u);
  CMV_MESSAGE message = Read("OPTN", 7);
  std::vector<std::uint8_t> append = UtilityClient::Form(kUserAppendConfigCmv);
  std::memcpy(append.data() + 15, message.Bytes, 16);
  for (ULONG i = 0; i < kConfigCmvCapacity + 1; ++i) EXPECT_EQ(client().User(append).UserStatus(), 0u) << i;
  EXPECT_EQ(adapter()->Line.ConfigCount, kConfigCmvCapacity) << "a full list takes nothing";
  EXPECT_EQ(std::memcmp(adapter()->Line.Config[kConfigCmvCapacity - 1].Bytes, message.Bytes, 16), 0);

  ULONG resets = ResetCount();
  EXPECT_EQ(User(kUserHardReset).UserStatus(), 0u);
  EXPECT_EQ(FailureCode(), kFailureUserReset);
  ASSERT_TRUE(RunUntil([&] { return ResetCount() == resets + 1; }, 5s));
  Halt();
}

TEST_F(UserRequestTest, AnUnknownCommandAnswersZerosAndTheHandle) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  ControlReply reply = User(215);
  EXPECT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(reply.bytes, 264u);
  EXPECT_NE(reply.U32(248), 0u) << "the request's token";
  reply.output[248] = reply.output[249] = reply.output[250] = reply.output[251] = 0;
  EXPECT_TRUE(std::all_of(reply.output.begin(), reply.output.end(), [](std::uint8_t b) { return b == 0; }));
  Halt();
}

TEST_F(UserRequestTest, RequestFlagWritesKeepTheUserCmvBit) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  EXPECT_EQ(User(kUserWriteRequestFlags, kSmRequestUserCmv).UserStatus(), 0u);
  EXPECT_EQ(User(kUserReadRequestFlags).U32(15), 0u) << "213 does not set bit 0x01";

  auto held = SubmitHeld(CmvForm(Read("INFO", 10)));
  ASSERT_FALSE(held->status.has_value());
  EXPECT_EQ(Flags(), kSmRequestUserCmv);
  EXPECT_EQ(UserOn(held->handle, UtilityClient::Form(kUserWriteRequestFlags, 0)).UserStatus(), 0u);
  EXPECT_EQ(UserOn(held->handle, UtilityClient::Form(kUserReadRequestFlags)).U32(15), kSmRequestUserCmv)
      << "213 does not clear it either";
  ASSERT_TRUE(RunUntil([&] { return held->status.has_value(); }, 20s));
  EXPECT_EQ(*held->status, STATUS_SUCCESS);
  EXPECT_EQ(held->UserStatus(), 0u);
  EXPECT_EQ(Flags(), 0u);
  kernel().io().Close(held->handle);
  Halt();
}

TEST_F(UserRequestTest, CmvIsPendedServedAndAnswered) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  dsp().SetVariable("DIAG", 27, 0x12345678);
  ControlReply reply = client().User(CmvForm(Read("DIAG", 27)));
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(reply.bytes, 264u);
  EXPECT_EQ(reply.UserStatus(), 0u);
  CMV_MESSAGE answer;
  std::memcpy(answer.Bytes, reply.output.data() + 15, 16);
  EXPECT_EQ(CmvWord(answer, 0), kCmvPreamble);
  EXPECT_EQ(CmvWord(answer, 2), 0xDCDC);
  EXPECT_EQ(CmvWord(answer, 6), 0x1234);
  EXPECT_EQ(CmvWord(answer, 7), 0x5678);
  EXPECT_NE(reply.U32(248), 0u);
  // The line poll clears the request bit just after it completed the request.
  ASSERT_TRUE(RunUntil([&] { return (Flags() & kSmRequestUserCmv) == 0; }, 100ms));
  EXPECT_EQ(adapter()->Line.PendingUserRequest, nullptr);
  ASSERT_TRUE(RunUntilState(STATE_OPERATIONAL, 2s)) << "the machine returns to its state";
  Halt();
}

TEST_F(UserRequestTest, ASecondCmvIsBusyWhileTheFirstIsServed) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  auto first = SubmitHeld(CmvForm(Read("DIAG", 3)));
  ControlReply busy = client().Request(IOCTL_USBADSL_USER_REQUEST_UTILITY, CmvForm(Read("DIAG", 4)),
                                       CmvForm(Read("DIAG", 4)));
  EXPECT_EQ(busy.open, STATUS_ACCESS_DENIED) << "the exclusive device: the first handle is still open";
  ControlReply second = UserOn(first->handle, CmvForm(Read("DIAG", 4)));
  EXPECT_EQ(second.status, STATUS_SUCCESS);
  EXPECT_EQ(second.UserStatus(), kUserStatusBusy);
  EXPECT_FALSE(first->status.has_value()) << "answered at once";
  ASSERT_TRUE(RunUntil([&] { return first->status.has_value(); }, 5s));
  EXPECT_EQ(*first->status, STATUS_SUCCESS);
  EXPECT_EQ(first->UserStatus(), 0u);
  kernel().io().Close(first->handle);
  Halt();
}

TEST_F(UserRequestTest, AMissingReplyFailsWithSevenAndResetsTheLine) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  dsp().InjectFault(LineDsp::Fault::kNoReply, 0);
  std::size_t posts = modem().seen().cmvs.size();
  // The utility's wait runs out first; its buffer keeps the status it preset.
  ControlReply waited = client().User(CmvForm(Read("DIAG", 3)));
  EXPECT_EQ(waited.status, STATUS_IO_TIMEOUT);
  EXPECT_EQ(waited.UserStatus(), kUserStatusUnanswered);
  ASSERT_TRUE(RunUntil([&] { return FailureCode() == kFailureNoReply; }, 10s));
  EXPECT_EQ(adapter()->Line.PendingUserRequest, nullptr);
  RunFor(2s);
  dsp().ClearFaults();

  ASSERT_TRUE(RunUntilState(STATE_OPERATIONAL, 60s));
  dsp().InjectFault(LineDsp::Fault::kNoReply, 0);
  posts = modem().seen().cmvs.size();
  auto held = SubmitHeld(CmvForm(Read("DIAG", 3)));
  core::Instant posted{0};
  ASSERT_TRUE(RunUntil([&] {
    auto cmvs = modem().seen().cmvs;
    for (std::size_t i = posts; i < cmvs.size(); ++i)
      if (cmvs[i][5] == 3 && cmvs[i][2] == 0xDCDC) return true;
    return false;
  }, 2s, 1ms));
  posted = clock().Now();
  ASSERT_TRUE(RunUntil([&] { return held->status.has_value(); }, 10s, 1ms));
  EXPECT_EQ(*held->status, STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(held->output.empty()) << "an error status copies nothing back";
  // 5000 / 100 + 1 ticks of 100 ms after the post.
  EXPECT_NEAR((std::chrono::duration<double, std::milli>(held->done - posted).count()), 5100, 100);
  EXPECT_EQ(FailureCode(), kFailureNoReply);
  kernel().io().Close(held->handle);
  Halt();
}

TEST_F(UserRequestTest, ACmvWaitsForABaseStateWithoutATimeOut) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  // The machine's own next CMV goes unanswered: the user CMV waits through its reply time-out,
  // the reset and the boot, and is served after them.
  std::size_t posts = modem().seen().cmvs.size();
  ASSERT_TRUE(RunUntil([&] { return modem().seen().cmvs.size() > posts; }, 2s, 1ms));
  dsp().InjectFault(LineDsp::Fault::kNoReply, 1);
  posts = modem().seen().cmvs.size();
  ASSERT_TRUE(RunUntil([&] { return modem().seen().cmvs.size() > posts; }, 2s, 1ms));
  core::Instant asked = clock().Now();
  auto held = SubmitHeld(CmvForm(Read("INFO", 10)));
  ASSERT_TRUE(RunUntil([&] { return held->status.has_value(); }, 20s));
  EXPECT_EQ(*held->status, STATUS_SUCCESS);
  EXPECT_EQ(held->UserStatus(), 0u);
  EXPECT_EQ(FailureCode(), kFailureNoReply) << "the machine's own CMV reset the line";
  EXPECT_GT(held->done - asked, 5100ms) << "longer than a reply time-out";
  kernel().io().Close(held->handle);
  Halt();
}

TEST_F(UserRequestTest, ACmvInParkedUserControlReturnsThere) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  EXPECT_EQ(User(kUserWriteRequestFlags, kSmRequestStayInUserControl).UserStatus(), 0u);
  ASSERT_TRUE(RunUntilState(STATE_USER_CONTROL, 5s));
  ControlReply reply = client().User(CmvForm(Read("DIAG", 3)));
  EXPECT_EQ(reply.UserStatus(), 0u);
  RunFor(500ms);
  EXPECT_EQ(State(), STATE_USER_CONTROL);
  Halt();
}

TEST_F(UserRequestTest, HaltCompletesAPendingCmvWithSeven) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  dsp().InjectFault(LineDsp::Fault::kNoReply, 0);
  auto held = SubmitHeld(CmvForm(Read("DIAG", 3)));
  RunFor(300ms);
  ASSERT_FALSE(held->status.has_value());
  Halt();
  ASSERT_TRUE(held->status.has_value());
  EXPECT_EQ(*held->status, STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(held->output.empty());
  kernel().io().Close(held->handle);
}

// The control device serves the adapter while Initialize still runs. A CMV taken while the USB
// layer binds a modem that then fails to answer its device descriptor fails Initialize before the
// layers are bound; the teardown completes the CMV with 7 and frees its copy, where it used to
// stay pending for ever and leave its copy behind at the driver's unload.
TEST_F(UserRequestTest, ACmvTakenWhileAFailingInitializeRunsIsCompletedWithSeven) {
  // The start request waits at the PDO, before Initialize, while the bind's first descriptor
  // read is set to bring the client's CMV in and then fail.
  plug_and_play().HoldNext(IRP_MJ_PNP);
  sim::usbmodem::UsbModemOptions modem_options;
  modem_options.loaded = sim::usbmodem::ShapeOf(options_.kind).identity;
  world().NewModem(modem_options, options_.script);
  const kernel::UsbDeviceId device = world().PlugInModem();
  ASSERT_NE(device, 0u);
  ASSERT_TRUE(RunUntil([&] { return plug_and_play().Holding(); }, 10s));
  std::shared_ptr<Held> held;
  kernel::UsbPdoFaults faults;
  faults.answer = [&](URB& urb) {
    if (held != nullptr || urb.UrbHeader.Function != URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE) return false;
    held = SubmitHeld(CmvForm(Read("INFO", 10)));
    urb.UrbHeader.Status = USBD_STATUS_DEV_NOT_RESPONDING;
    urb.UrbControlDescriptorRequest.TransferBufferLength = 0;
    return true;
  };
  plug_and_play().SetFaults(device, faults);
  plug_and_play().ReleaseHeld();
  ASSERT_TRUE(RunUntil([&] { return plug_and_play().idle(); }, 10s));

  EXPECT_EQ(host().initialize_status(), NDIS_STATUS_FAILURE);
  ASSERT_NE(held, nullptr) << "the bind read no descriptor";
  ASSERT_TRUE(held->status.has_value()) << "the CMV is still pending";
  EXPECT_EQ(*held->status, STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(held->output.empty()) << "an error status copies nothing back";
  kernel().io().Close(held->handle);
  // The device that did not start was removed, and the driver unloaded with nothing left.
  EXPECT_FALSE(host().driver_loaded());
  EXPECT_EQ(kernel().pool().outstanding(), 0u);
}

TEST_F(UserRequestTest, CleanupOfTheHandleCompletesItsCmvAndFreesTheDevice) {
  ASSERT_NO_FATAL_FAILURE(StartDevice());
  auto held = SubmitHeld(CmvForm(Read("INFO", 10)));
  ASSERT_FALSE(held->status.has_value());
  EXPECT_EQ(kernel().io().Close(held->handle), STATUS_SUCCESS);
  ASSERT_TRUE(held->status.has_value());
  EXPECT_EQ(*held->status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Flags() & kSmRequestUserCmv, 0u);
  EXPECT_EQ(g_Driver.ControlOpenCount, 0);
  // The next client is neither refused nor busy.
  auto next = SubmitHeld(CmvForm(Read("INFO", 10)));
  ASSERT_TRUE(RunUntil([&] { return next->status.has_value(); }, 20s));
  EXPECT_EQ(*next->status, STATUS_SUCCESS);
  EXPECT_EQ(next->UserStatus(), 0u);
  kernel().io().Close(next->handle);
  Halt();
}

}  // namespace
}  // namespace velarion::testing
