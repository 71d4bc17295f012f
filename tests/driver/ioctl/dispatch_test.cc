// The dispatch's length rules and functions 0-9 and 11 through the device entry, on an adapter
// whose line runs against the simulated modem.

#include <gtest/gtest.h>

#include <algorithm>

#include "driver/line/state_machine.h"
#include "platform/kernel/executive.h"
#include "records/control_records.h"
#include "tests/driver/ioctl/ioctl_stack_test.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using namespace control_records;

// The length test fills its output buffers with kBlank before a call, so a buffer that is still
// blank afterwards counts as one the driver did not touch.
bool AllBlank(const std::vector<std::uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == kBlank; });
}
// The range is half open: 20 to 132 covers bytes 20 through 131. Both ends must lie inside the
// vector.
bool AllZero(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
  return std::all_of(bytes.begin() + from, bytes.begin() + to, [](std::uint8_t b) { return b == 0; });
}

using DispatchTest = IoctlStackTest;

TEST_F(DispatchTest, LengthRulesAndFunctionNumbers) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  // A record is 132 bytes and the user form 264. Success and byte count are separate columns
  // because a call can succeed and still return nothing: function 1 with the form gives
  // STATUS_SUCCESS and 0 bytes.
  struct Case {
    const char* what;
    ULONG code;
    std::size_t input;
    std::size_t output;
    bool succeeds;
    ULONG bytes;
  } cases[] = {
      {"record out only", IOCTL_USBADSL_GET_DRIVER_INFO, 0, 132, true, 132},
      {"record both ways", IOCTL_USBADSL_GET_DRIVER_INFO, 132, 132, true, 132},
      {"nothing either way", IOCTL_USBADSL_GET_DRIVER_INFO, 0, 0, true, 0},
      {"100-byte input", IOCTL_USBADSL_GET_DRIVER_INFO, 100, 132, false, 0},
      {"100-byte output", IOCTL_USBADSL_GET_DRIVER_INFO, 0, 100, false, 0},
      {"user form to function 0", IOCTL_USBADSL_GET_DRIVER_INFO, 264, 264, true, 264},
      {"user form without a 264-byte output", IOCTL_USBADSL_GET_DRIVER_INFO, 264, 132, false, 0},
      {"function 1 with a record", ControlCode(1), 132, 132, false, 0},
      {"function 1 with the form", ControlCode(1), 264, 264, true, 0},
      {"function 8 with a record", ControlCode(8), 132, 132, false, 0},
      {"function 8 with the form", ControlCode(8), 264, 264, true, 0},
      {"n = 12 with a record", ControlCode(12), 132, 132, false, 0},
      {"n = 12 with the form", ControlCode(12), 264, 264, true, 0},
      {"function field below 0x1000 with the form", 0x00220000, 264, 0, true, 0},
      {"function 10 with records", IOCTL_USBADSL_USER_REQUEST, 132, 132, false, 0},
      {"function 10 with no input and a record out", IOCTL_USBADSL_USER_REQUEST, 0, 132, false, 0},
      {"function 10 with the form in and a record out", IOCTL_USBADSL_USER_REQUEST, 264, 132, false, 0},
      {"function 10 with the form in and nothing out", IOCTL_USBADSL_USER_REQUEST, 264, 0, false, 0},
      {"function 10 with the form", IOCTL_USBADSL_USER_REQUEST, 264, 264, true, 264},
      {"the utility's code for function 10", IOCTL_USBADSL_USER_REQUEST_UTILITY, 264, 264, true, 264},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> input(c.input, kBlank);
    ControlReply reply = client().Request(c.code, input, std::vector<std::uint8_t>(c.output, kBlank));
    ASSERT_EQ(reply.open, STATUS_SUCCESS);
    EXPECT_EQ(reply.status, c.succeeds ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
    EXPECT_EQ(reply.bytes, c.bytes);
    // A success with a count of zero must leave the output alone just as a refusal does, so both
    // share this check.
    if (!c.succeeds || c.bytes == 0) {
      EXPECT_TRUE(AllBlank(reply.output)) << "nothing is copied back";
    }
  }
}

TEST_F(DispatchTest, RecordsOfTheReadingFunctions) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  ControlReply info = client().Function(IOCTL_USBADSL_GET_DRIVER_INFO, std::vector<std::uint8_t>(132, kBlank));
  ASSERT_EQ(info.status, STATUS_SUCCESS);
  EXPECT_EQ(info.Result(), 0u);
  EXPECT_EQ(info.U32(8), 0x02020908u);
  // The word at 12 is compared with the adapter's live line results, as they depend on the
  // training and not on a constant.
  EXPECT_EQ(info.U32(12), adapter()->Line.Results.Word[11]);
  EXPECT_EQ(info.U32(16), g_Driver.DeviceRevision);
  // Guards the comparison above, which two zeros would pass even if the revision had never been
  // set.
  EXPECT_NE(g_Driver.DeviceRevision, 0u);
  EXPECT_TRUE(AllZero(info.output, 20, 132));
  EXPECT_TRUE(AllZero(info.output, 0, 4)) << "the subfunction field is not written";

  ControlReply results = client().Function(IOCTL_USBADSL_GET_SM_CMV, std::vector<std::uint8_t>(132, kBlank));
  EXPECT_EQ(results.Result(), 0u);
  // Twenty-one words from offset 8 end at 8 + 4 * 21 = 92, where the zeroed gap begins; the 16-bit
  // count of words follows it at 128.
  for (ULONG i = 0; i < 21; ++i) EXPECT_EQ(results.U32(8 + 4 * i), adapter()->Line.Results.Word[i]) << i;
  EXPECT_TRUE(AllZero(results.output, 92, 128));
  EXPECT_EQ(results.U16(128), 21u);

  for (ULONG code : {IOCTL_USBADSL_RESERVED4, IOCTL_USBADSL_RESERVED6}) {
    ControlReply reserved = client().Function(code, std::vector<std::uint8_t>(132, kBlank));
    EXPECT_EQ(reserved.status, STATUS_SUCCESS);
    EXPECT_EQ(reserved.bytes, 132u);
    EXPECT_TRUE(AllZero(reserved.output, 0, 132)) << "a zeroed record";
  }

  ControlReply line = client().Function(IOCTL_USBADSL_GET_LINE_STATE, std::vector<std::uint8_t>(132, kBlank));
  EXPECT_EQ(line.Result(), 0u);
  // A range is accepted because the line may be in one of several operational states by the time
  // it is asked.
  EXPECT_GE(line.U32(8), STATE_OPERATIONAL);
  EXPECT_LE(line.U32(8), STATE_OPERATIONAL_RX);

  // The adapter's one VC, and a key that names none.
  ControlReply list = client().Function(IOCTL_USBADSL_GET_VC_INFO, UtilityClient::Record(kVcListSubfunction));
  EXPECT_EQ(list.Result(), 0u);
  EXPECT_EQ(list.U16(48), 1u);
  // A VC key carries the VPI in its high 16 bits and the VCI in its low 16. The first key is at
  // offset 8 and the count of VCs at 48.
  EXPECT_EQ(list.U32(8), static_cast<ULONG>(vc().vpi) << 16 | vc().vci);
  std::vector<std::uint8_t> query = UtilityClient::Record(kVcStatisticsSubfunction);
  // VPI 8 and VCI 35 pack to 0x00080023. The pair must differ from the adapter's own VC, or the
  // query would find statistics instead of failing.
  velarion::core::StoreLe32(query.data() + 8, 8u << 16 | 35);
  ControlReply stats = client().Function(IOCTL_USBADSL_GET_VC_INFO, query);
  EXPECT_EQ(stats.Result(), kResultFailure);
  EXPECT_TRUE(AllZero(stats.output, 8, 132));
  Halt();
}

TEST_F(DispatchTest, ResetRequestsAHardResetWithFailureCodeOne) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  // Taken before the request, so that the wait below can look for exactly one reset more.
  ULONG resets = ResetCount();
  ControlReply reset = client().Function(IOCTL_USBADSL_RESET, std::vector<std::uint8_t>(132, kBlank));
  EXPECT_EQ(reset.Result(), 0u);
  // The code must be in place once the call has returned, whereas the reset itself is waited for.
  EXPECT_EQ(FailureCode(), kFailureUserReset);
  ASSERT_TRUE(RunUntil([&] { return ResetCount() == resets + 1; }, 5s));
  // This wait has to follow the one for the count: the line was operational before the reset too,
  // and that old state could satisfy it at once.
  ASSERT_TRUE(RunUntilState(STATE_OPERATIONAL, 60s)) << "and the line trains again";
  Halt();
}

TEST_F(DispatchTest, DspWordGoesThroughAWorkItemWithABoundedWait) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  std::vector<std::uint8_t> write = UtilityClient::Record(kDspWriteSubfunction);
  // The record holds a 32-bit address at offset 8 and a 16-bit value at 12; a read returns its
  // value in the same place.
  velarion::core::StoreLe32(write.data() + 8, 0x0123);
  velarion::core::StoreLe16(write.data() + 12, 0xBEEF);
  ControlReply written = client().Function(IOCTL_USBADSL_DSP_WORD, write);
  EXPECT_EQ(written.Result(), 0u);
  // Looks into the modem directly, so the write is proved without relying on the read path tested
  // next.
  EXPECT_EQ(modem().DspWord(0x0123), 0xBEEF);

  std::vector<std::uint8_t> read = UtilityClient::Record(kDspReadSubfunction);
  velarion::core::StoreLe32(read.data() + 8, 0x0123);
  ControlReply value = client().Function(IOCTL_USBADSL_DSP_WORD, read);
  EXPECT_EQ(value.Result(), 0u);
  EXPECT_EQ(value.U16(12), 0xBEEF);
  // Exchanging 0 for 0 never changes the counter, which makes this an atomic read.
  auto items = [&] { return InterlockedCompareExchange(&adapter()->WorkItemsOutstanding, 0, 0); };
  // The item is uncounted as the last thing it does, just after the caller was answered.
  ASSERT_TRUE(RunUntil([&] { return items() == 0; }, 100ms));

  // A worker busy for three seconds: the caller gives up after its bound, and the item, when it
  // runs at last, leaves the slots free for the next call.
  static KEVENT slow_done;
  // Static storage lets the captureless lambda name slow_done, and keeps both objects alive for
  // the worker if a failed assertion leaves the test early.
  static WORK_QUEUE_ITEM slow;
  // A notification event stays signalled once set, so the polling below sees it however late it
  // looks.
  KeInitializeEvent(&slow_done, NotificationEvent, FALSE);
  ExInitializeWorkItem(&slow, [](PVOID) {
    // A negative time is relative and counts units of 100 ns: 30,000,000 of them make 3 seconds.
    LARGE_INTEGER three_seconds{.QuadPart = -30'000'000};
    KeDelayExecutionThread(KernelMode, FALSE, &three_seconds);
    KeSetEvent(&slow_done, IO_NO_INCREMENT, FALSE);
  }, nullptr);
  // Queued ahead of the read, so that the read's own work item has to wait behind it.
  ExQueueWorkItem(&slow, DelayedWorkQueue);
  core::Instant asked = clock().Now();
  ControlReply late = client().Function(IOCTL_USBADSL_DSP_WORD, read);
  // Running out of time does not fail the request itself; it shows only in the result word, with
  // the value left at 0.
  EXPECT_EQ(late.status, STATUS_SUCCESS);
  EXPECT_EQ(late.Result(), kResultFailure);
  EXPECT_EQ(late.U16(12), 0u);
  // Well under the worker's three seconds, so an answer within this limit cannot have waited for
  // the worker to come free.
  EXPECT_LT(clock().Now() - asked, 1500ms);
  // Both conditions are needed: the event says the slow item is done, the zero count that the
  // abandoned DSP item has finished as well.
  ASSERT_TRUE(RunUntil([&] { return KeReadStateEvent(&slow_done) != 0 && items() == 0; }, 5s));
  ControlReply again = client().Function(IOCTL_USBADSL_DSP_WORD, read);
  EXPECT_EQ(again.Result(), 0u);
  EXPECT_EQ(again.U16(12), 0xBEEF);

  // A transfer the modem refuses is a failure, not a value.
  ASSERT_TRUE(modem().InjectFault(0, kernel::UsbFault{}));
  ControlReply refused = client().Function(IOCTL_USBADSL_DSP_WORD, read);
  EXPECT_EQ(refused.Result(), kResultFailure);
  // The modem's word was last seen as 0xBEEF, so a value left over from an earlier read would show
  // here.
  EXPECT_EQ(refused.U16(12), 0u);
  Halt();
}

TEST_F(DispatchTest, ControlTransferUsesARegisteredBufferByToken) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  kernel::IoManager& io = kernel().io();
  std::vector<std::byte> buffer(8, std::byte{0x5A});
  // Transfers read and fill this vector in place, so it must not be resized or destroyed before
  // the token is unregistered.
  std::uint32_t token = io.RegisterUserBuffer(buffer);
  // The record's order differs from the parameters': argument at 8, operation at 10, length at 12
  // and token at 16.
  auto transfer = [&](ULONG subfunction, USHORT operation, USHORT argument, ULONG length, std::uint32_t with) {
    std::vector<std::uint8_t> record = UtilityClient::Record(subfunction);
    velarion::core::StoreLe16(record.data() + 8, argument);
    velarion::core::StoreLe16(record.data() + 10, operation);
    velarion::core::StoreLe32(record.data() + 12, length);
    velarion::core::StoreLe32(record.data() + 16, with);
    return client().Function(IOCTL_USBADSL_CONTROL_TRANSFER, record);
  };
  // Operation 22 writes one EEPROM byte, operation 23 reads them.
  EXPECT_EQ(transfer(kTransferOutSubfunction, 22, 5, 1, token).Result(), 0u);
  // The argument is the EEPROM address, so the first byte of the buffer lands at address 5.
  EXPECT_EQ(modem().Eeprom().at(5), 0x5A);
  // Without clearing, byte 5 would match the EEPROM even if the read delivered nothing.
  std::fill(buffer.begin(), buffer.end(), std::byte{0});
  // 0x10008 keeps 8 in its low 16 bits, exactly the buffer's size; taken whole, the length would
  // exceed the buffer.
  EXPECT_EQ(transfer(kTransferInSubfunction, 23, 0, 0x10008, token).Result(), 0u) << "the low 16 bits of the length";
  std::vector<std::uint8_t> eeprom = modem().Eeprom();
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(std::to_integer<std::uint8_t>(buffer[i]), eeprom[i]) << i;

  // Counted after the good transfers, so a request sent for one of the refused rows shows as a
  // difference.
  std::size_t requests = modem().seen().vendor_requests.size();
  struct Refused {
    const char* what;
    ULONG subfunction;
    ULONG length;
    std::uint32_t token;
  } refused[] = {
      {"a token that names nothing", kTransferInSubfunction, 8, token + 4},
      {"a buffer shorter than the length", kTransferInSubfunction, 9, token},
      {"an address in place of a token", kTransferOutSubfunction, 1,
       static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer.data()))},
      {"an unknown subfunction", 3, 1, token},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    // Operation 23 with argument 0 has just worked, so a refusal comes from the subfunction,
    // length or token of the row.
    ControlReply reply = transfer(r.subfunction, 23, 0, r.length, r.token);
    // A refused transfer still completes with STATUS_SUCCESS; callers must look at the result
    // word.
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.Result(), kResultFailure);
  }
  EXPECT_EQ(modem().seen().vendor_requests.size(), requests) << "no transfer without a valid buffer";
  io.UnregisterUserBuffer(token);
  Halt();
}

TEST_F(DispatchTest, TheDeviceIsExclusiveAndRefusesEverythingWhileStopped) {
  ASSERT_NO_FATAL_FAILURE(StartInShowtime());
  kernel::IoManager& io = kernel().io();
  std::uint32_t first = 0, second = 0;
  ASSERT_EQ(io.Open(kControlDevicePath, &first), STATUS_SUCCESS);
  EXPECT_EQ(io.Open(kControlDevicePath, &second), STATUS_ACCESS_DENIED);
  // The refused create must not be counted, so one open handle still reads as 1.
  EXPECT_EQ(g_Driver.ControlOpenCount, 1);
  EXPECT_EQ(io.Close(first), STATUS_SUCCESS);

  // A Plug and Play stop halts the adapter and keeps the device, which refuses every create
  // and every request until the adapter starts again.
  ASSERT_EQ(io.Open(kControlDevicePath, &first), STATUS_SUCCESS);
  // The handle has to be open before the stop, since a create is refused afterwards; it carries
  // the requests below to the halted adapter.
  ASSERT_EQ(host().StopDevice(), STATUS_SUCCESS);
  ASSERT_EQ(adapter(), nullptr);
  std::vector<std::byte> record(132, std::byte{kBlank});
  ULONG bytes = 0;
  EXPECT_EQ(io.DeviceIoControl(first, IOCTL_USBADSL_GET_DRIVER_INFO, record, record, &bytes, 2000ms),
            STATUS_UNSUCCESSFUL);
  std::vector<std::byte> form(264, std::byte{kBlank});
  EXPECT_EQ(io.DeviceIoControl(first, IOCTL_USBADSL_USER_REQUEST_UTILITY, form, form, &bytes, 2000ms),
            STATUS_UNSUCCESSFUL);
  // Closing must work while stopped and bring the count back to 0, or the exclusive device would
  // stay taken when the client opens it after the restart.
  EXPECT_EQ(io.Close(first), STATUS_SUCCESS);
  EXPECT_EQ(g_Driver.ControlOpenCount, 0);
  // STATUS_UNSUCCESSFUL comes from a device that refuses; a deleted one gives
  // STATUS_OBJECT_NAME_NOT_FOUND, as after the Halt below.
  EXPECT_EQ(io.Open(kControlDevicePath, &second), STATUS_UNSUCCESSFUL) << "the device is still there";

  ASSERT_EQ(host().RestartDevice(), STATUS_SUCCESS);
  ControlReply info = client().Function(IOCTL_USBADSL_GET_DRIVER_INFO, std::vector<std::uint8_t>(132, kBlank));
  EXPECT_EQ(info.status, STATUS_SUCCESS);
  EXPECT_EQ(info.U32(8), 0x02020908u);

  // Halt outside a stop deletes the device.
  Halt();
  EXPECT_EQ(io.Open(kControlDevicePath, &second), STATUS_OBJECT_NAME_NOT_FOUND);
}

}  // namespace
}  // namespace velarion::testing
