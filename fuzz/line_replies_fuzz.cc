// The line state machine driven by whatever the modem answers: replies of every type and
// subtype with any data (modem states, rates, error flags, block counts), arriving early, late,
// twice or not at all, as the interrupt pipe delivers them, between line-poll ticks, with user
// CMVs from the control device mixed in and any poll period that command 219 accepts. After
// every step the machine must stand in one of its own states with its message index inside the
// table it walks, the failure code must be one of its codes, a user CMV is answered at most
// once and only with a reply that decoded; at the end every record and work item must be back in
// the pool and nothing may run after Halt (the verifier stops the run otherwise).
//
// Input: four bytes of poll period, the line type's byte, then steps: a control byte (bits 0-2
// the step) and the step's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/adapter/adapter.h"
#include "driver/line/cmv_mailbox.h"
#include "driver/line/line_poll.h"
#include "driver/line/state_machine.h"
#include "driver/usb/usbparse.h"
#include "fuzz/fuzz_adapter.h"
#include "fuzz/fuzz_kernel.h"
#include "platform/core/byte_order.h"
#include "platform/kernel/kernel.h"

namespace {

namespace kernel = velarion::kernel;
using velarion::core::LoadBe16;
using velarion::core::LoadLe16;
using velarion::core::LoadLe32;

constexpr ULONG kTag = kernel::PoolTag("CVLu");
constexpr ULONG kLargestFailureCode = kFailureStuckInitializing;

struct UserCmvs {
  int submitted = 0;
  int answered = 0;
};
UserCmvs g_user;
int g_request_tag;

void NoPoll(PVOID, PVOID, PVOID, PVOID) {}

void CompleteUserCmv(ATMUSB_ADAPTER*, const CMV_MESSAGE* reply, BOOLEAN success) {
  if (++g_user.answered > g_user.submitted) std::abort();
  if (success) {
    CMV_REQUEST decoded{};
    if (reply == nullptr || CmvDecode(decoded, *reply) != kCmvOk) std::abort();
  }
}

UCHAR g_line_type;

void Prepare(ATMUSB_INSTANCE* adapter) {
  NdisAllocateSpinLock(&adapter->Line.MailboxLock);
  NdisMInitializeTimer(&adapter->LinePollTimer, adapter->MiniportAdapterHandle, NoPoll, adapter);
  adapter->TimersInitialised = TRUE;
  adapter->DMTTime = 100;
  adapter->Retrain = 100;
  adapter->IDMABoot = 0;
  adapter->LineType = g_line_type;
  adapter->Line.Hooks.CompleteUserCmv = CompleteUserCmv;
}

void Release(ATMUSB_INSTANCE* adapter) {
  BOOLEAN cancelled;
  NdisMCancelTimer(&adapter->LinePollTimer, &cancelled);
  // The control device's cleanup would answer a user CMV still held; here it is let go.
  adapter->Line.PendingUserRequest = nullptr;
  SmWriteRequestFlags(adapter, 0);
}

void Settle(ATMUSB_INSTANCE* adapter) {
  for (int i = 0; InterlockedCompareExchange(&adapter->WorkItemsOutstanding, 0, 0) != 0; ++i) {
    if (i == 1000) std::abort();
    LARGE_INTEGER millisecond{.QuadPart = -10000};
    KeDelayExecutionThread(KernelMode, FALSE, &millisecond);
  }
}

// Eight message words as the interrupt pipe carries them, through the driver's hand-over.
void Deliver(ATMUSB_INSTANCE* adapter, const USHORT (&cmv)[kCmvMessageWords]) {
  auto* message = static_cast<USHORT*>(ExAllocatePoolWithTag(NonPagedPool, kInterruptMessageWords * 2, kTag));
  auto* record = static_cast<InterruptMessageRecord*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(InterruptMessageRecord), kTag));
  if (message == nullptr || record == nullptr) std::abort();
  std::memset(message, 0, kInterruptMessageWords * 2);
  message[0] = kInterruptCmvReply;
  std::memcpy(message + 1, cmv, sizeof cmv);
  message[9] = kInterruptMessageWords;
  record->Message = message;
  record->WordCount = kInterruptMessageWords;
  AtmUsbInterruptDataCallback(adapter, record);
  Settle(adapter);
}

bool KnownState(USHORT state) {
  switch (state) {
    case STATE_HARD_RESET_INITIATE: case STATE_HARD_RESET_END: case STATE_BOOT_WAIT:
    case STATE_UNTRAIN: case STATE_UNTRAIN_TX: case STATE_UNTRAIN_RX:
    case STATE_INITIALIZING: case STATE_INITIALIZING_TX: case STATE_INITIALIZING_RX:
    case STATE_OPERATIONAL: case STATE_OPERATIONAL_TX: case STATE_OPERATIONAL_RX:
    case STATE_FAST_RETRAIN: case STATE_FAST_RETRAIN_TX: case STATE_FAST_RETRAIN_RX:
    case STATE_USER_CONTROL: case STATE_USER_CONTROL_TX: case STATE_USER_CONTROL_RX:
    case STATE_TEST: case STATE_TEST_TX: case STATE_TEST_RX:
      return true;
    default:
      return false;
  }
}

void Check(ATMUSB_INSTANCE* adapter) {
  const LineState& line = adapter->Line;
  if (!KnownState(line.State)) std::abort();
  if ((line.LastFailedStatus & 0xF) > kLargestFailureCode) std::abort();
  // The configuration messages are posted and answered by index; the index of another cycle
  // may stand while the machine settles in STATE_UNTRAIN.
  if ((line.State == STATE_UNTRAIN_TX || line.State == STATE_UNTRAIN_RX) && line.CmvIndex >= line.ConfigCount)
    std::abort();
  if (line.MailboxFull[kMailboxSync] || line.MailboxFull[kMailboxAsync]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_kernel::FuzzKernel machine{"line-replies-fuzz"};
  if (size < 5) return 0;
  const ULONG period = LoadLe32(data);
  g_line_type = data[4] % 11;
  data += 5;
  size -= 5;
  g_user = {};
  const std::size_t pool_before = machine.kernel().pool().outstanding();
  {
    std::unique_ptr<kernel::NdisHost> host =
        fuzz_adapter::StartWanMiniport("linereplies", {.prepare = Prepare, .release = Release});
    ATMUSB_INSTANCE* adapter = WanAdapter();
    SmStart(adapter);
    SmSetPollPeriod(adapter, period);
    while (size >= 1) {
      const UCHAR step = data[0] & 7;
      ++data;
      --size;
      if (step <= 3) {
        // A well-formed reply: type (1, 4, 7 or anything), subtype, index, group, address and
        // data from the input; steps 0 and 1 tick first, 1 and 3 deliver it twice.
        if (size < 12) break;
        static constexpr UCHAR kTypes[4] = {1, 4, 7, 0};
        USHORT type = kTypes[data[0] & 3] != 0 ? kTypes[data[0] & 3] : (data[0] >> 4);
        USHORT subtype = data[1] & 0xF;
        USHORT cmv[kCmvMessageWords] = {kCmvPreamble,
                                        static_cast<USHORT>(type << 12 | subtype << 8 | 1),
                                        LoadLe16(data + 2),
                                        LoadBe16(data + 4),
                                        LoadBe16(data + 6),
                                        data[8],
                                        LoadBe16(data + 9),
                                        static_cast<USHORT>(data[11] << 8 | data[1] >> 4)};
        data += 12;
        size -= 12;
        if (step <= 1) SmTick(adapter);
        Deliver(adapter, cmv);
        if (step & 1) Deliver(adapter, cmv);
        SmTick(adapter);
      } else if (step == 4) {
        // Sixteen raw bytes as a reply.
        if (size < 16) break;
        USHORT cmv[kCmvMessageWords];
        for (ULONG i = 0; i < kCmvMessageWords; ++i) cmv[i] = LoadLe16(data + 2 * i);
        data += 16;
        size -= 16;
        Deliver(adapter, cmv);
        SmTick(adapter);
      } else if (step == 5) {
        // Ticks with no reply: up to 255 polls, so that the reply and training time-outs run out.
        if (size < 1) break;
        for (UCHAR i = 0; i < data[0]; ++i) SmTick(adapter);
        ++data;
        --size;
      } else if (step == 6) {
        // A user CMV from the control device, as command 208 submits it.
        if (size < 16) break;
        CMV_MESSAGE message;
        std::memcpy(message.Bytes, data, sizeof message.Bytes);
        data += 16;
        size -= 16;
        if (SmSubmitUserCmv(adapter, &message, &g_request_tag)) ++g_user.submitted;
        SmTick(adapter);
      } else {
        // Command 209, command 213's flags or a retrain from the far end's side.
        if (size < 1) break;
        if (data[0] & 1) SmRequestHardReset(adapter);
        if (data[0] & 2) SmWriteRequestFlags(adapter, static_cast<SM_REQUEST_FLAGS>((data[0] >> 2) & 7) |
                                                          (SmReadRequestFlags(adapter) & kSmRequestUserCmv));
        ++data;
        --size;
        SmTick(adapter);
      }
      Check(adapter);
    }
    Settle(adapter);
  }
  if (machine.kernel().pool().outstanding() != pool_before) std::abort();
  return 0;
}
