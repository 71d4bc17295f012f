// Function 10: the user requests on the 264-byte form, and the user CMV that stays pending
// until the line state machine has the DSP's reply.

#include <cstring>

#include "driver/atm/atmuni.h"
#include "driver/atm/oam.h"
#include "driver/ioctl/ioctl_internal.h"
#include "driver/ioctl/ioctlwrp.h"
#include "driver/line/state_machine.h"
#include "driver/usb/devspec.h"

using namespace control_records;
using velarion::core::LoadLe16;
using velarion::core::LoadLe32;
using velarion::core::StoreLe32;

namespace {

constexpr USHORT kModemCommandTwo = 2;
constexpr USHORT kVendorOperation18 = 18;

USER_IOCTL_BUFFER* Form(PUCHAR bytes) { return reinterpret_cast<USER_IOCTL_BUFFER*>(bytes); }

ULONG Argument(const USER_IOCTL_BUFFER* form, ULONG offset) { return LoadLe32(form->Data + offset); }
void SetResult(USER_IOCTL_BUFFER* form, ULONG offset, ULONG value) { StoreLe32(form->Data + offset, value); }

bool InUserControl(USHORT state) { return state >= STATE_USER_CONTROL && state <= STATE_USER_CONTROL_RX; }

// Whether a new user CMV must wait: one is held, one is being served, or the machine still has
// a posted user CMV out (0x101 and 0x102). The last keeps a new message out of the slot while
// the reply to one whose handle went away can still arrive and be taken for its own reply, and
// keeps a new request out while the line poll, having completed the last one, still clears the
// pending pointer and the request bit (it leaves 0x102 only after that).
bool UserCmvBusy(ATMUSB_ADAPTER* adapter) {
  USHORT state = SmGetStateCode(adapter);
  bool requested = (SmReadRequestFlags(adapter) & kSmRequestUserCmv) != 0;
  return __atomic_load_n(&adapter->Line.PendingUserRequest, __ATOMIC_SEQ_CST) != nullptr ||
         (requested && InUserControl(state)) || state == STATE_USER_CONTROL_TX || state == STATE_USER_CONTROL_RX;
}

// Command 213 writes the request-flag word but keeps bit 0x01 as it is: clearing it would strand
// a pending user CMV for good, setting it would post a stale one.
void WriteRequestFlagsKeepingUserCmv(ATMUSB_ADAPTER* adapter, ULONG value) {
  volatile LONG* flags = &adapter->Line.RequestFlags;
  LONG seen = __atomic_load_n(flags, __ATOMIC_SEQ_CST);
  for (;;) {
    LONG wanted = static_cast<LONG>((value & ~kSmRequestUserCmv) | (static_cast<ULONG>(seen) & kSmRequestUserCmv));
    LONG before = InterlockedCompareExchange(flags, wanted, seen);
    if (before == seen) return;
    seen = before;
  }
}

ULONG OamKind(ULONG command) {
  switch (command) {
    case kUserF5EndToEndLoopback: return kOamF5EndToEnd;
    case kUserF5SegmentLoopback: return kOamF5Segment;
    case kUserF4EndToEndLoopback: return kOamF4EndToEnd;
    default: return kOamF4Segment;
  }
}

ULONG SendLoopback(ATMUSB_ADAPTER* adapter, ULONG command, const USER_IOCTL_BUFFER* in) {
  ULONG vpi = Argument(in, kUserOamVpi);
  ULONG vci = Argument(in, kUserOamVci);
  // A VPI or VCI that no cell header can carry is refused like a loopback the OAM code refuses.
  if (adapter->AtmUniHandle == nullptr || vpi > 0xFF || vci > 0xFFFF) return kUserStatusRefused;
  adapter->Oam.TargetVpi = static_cast<UCHAR>(vpi);
  adapter->Oam.TargetVci = vci;
  return NT_SUCCESS(OamSendLoopback(adapter, OamKind(command))) ? kUserStatusDone : kUserStatusRefused;
}

ULONG ReadStatistics(ATMUSB_ADAPTER* adapter, USER_IOCTL_BUFFER* out) {
  ULONG key = 0;
  Le32 words[kVcStatisticsWords];
  if (!IoctlFirstVc(adapter, &key) || !IoctlVcStatistics(adapter, key, words)) return kUserStatusRefused;
  std::memcpy(out->Data, words, sizeof(words));
  const LINE_STATISTICS& line = adapter->Line.Statistics;
  const ULONG counters[] = {line.Statistic0,   line.Statistic1,    line.Statistic2,
                            line.BlockCount,   line.Statistic4,    line.Statistic5,
                            line.ErroredBlockCount, line.ShowtimeCount, line.PreviousBlockCount,
                            line.PreviousErroredBlockCount};
  PUCHAR next = out->Data + sizeof(words);
  for (ULONG value : counters) {
    StoreLe32(next, value);
    next += 4;
  }
  const UCHAR flags[] = {line.FlagA, line.ZeroA, line.FlagB, line.ZeroB};
  std::memcpy(next, flags, sizeof(flags));
  static_assert(sizeof(words) + sizeof(counters) + sizeof(flags) == kUserStatisticsBytes);
  return kUserStatusDone;
}

// Every command but 208: runs at once on the input and the output copy, and answers its status.
ULONG RunCommand(ATMUSB_ADAPTER* adapter, ULONG command, const USER_IOCTL_BUFFER* in, USER_IOCTL_BUFFER* out) {
  LineState& line = adapter->Line;
  ULONG argument = Argument(in, kUserArgument);
  switch (command) {
    case kUserAppendConfigCmv:
      // A full list takes nothing and still answers done.
      if (line.ConfigCount < kConfigCmvCapacity) std::memcpy(line.Config[line.ConfigCount++].Bytes, in->Data, kUserCmvBytes);
      return kUserStatusDone;
    case kUserClearConfigCmvs:
      line.ConfigCount = 0;
      return kUserStatusDone;
    case kUserReadOamCounters:
      for (ULONG i = 0; i < kOamCounterCount; ++i) SetResult(out, 4 * i, adapter->Oam.Counters[i]);
      return kUserStatusDone;
    case kUserClearOamCounters:
      std::memset(adapter->Oam.Counters, 0, sizeof(adapter->Oam.Counters));
      adapter->Oam.LastTag = 0;
      return kUserStatusDone;
    case kUserF5EndToEndLoopback:
    case kUserF5SegmentLoopback:
    case kUserF4EndToEndLoopback:
    case kUserF4SegmentLoopback:
      return SendLoopback(adapter, command, in);
    case kUserHardReset:
      SmRequestHardReset(adapter);
      return kUserStatusDone;
    case kUserReadDspWord:
      // As for 211, a failed transfer still answers done; no caller relies on it.
      SetResult(out, kUserSecondArgument, DevSpecReadDspWord(adapter, static_cast<USHORT>(argument)));
      return kUserStatusDone;
    case kUserWriteDspWord:
      DevSpecWriteDspWord(adapter, static_cast<USHORT>(argument), LoadLe16(in->Data + kUserSecondArgument));
      return kUserStatusDone;
    case kUserReadRequestFlags:
      SetResult(out, kUserArgument, SmReadRequestFlags(adapter));
      return kUserStatusDone;
    case kUserWriteRequestFlags:
      WriteRequestFlagsKeepingUserCmv(adapter, argument);
      return kUserStatusDone;
    case kUserModemCommand:
      if (argument == 1) DevSpecSendCommand(adapter, kModemCommandTwo);
      return kUserStatusDone;
    case kUserVendorOut:
      DevSpecControlTransfer(adapter, 1, kVendorOperation18, static_cast<USHORT>(argument), nullptr, 0);
      return kUserStatusDone;
    case kUserReadPollPeriod:
      SetResult(out, kUserArgument, adapter->DMTTime);
      return kUserStatusDone;
    case kUserWritePollPeriod:
      // 0 would divide the machine's time-outs by zero: the period stays as it is.
      SmSetPollPeriod(adapter, LoadLe16(in->Data + kUserArgument));
      return kUserStatusDone;
    case kUserReadAdapterFlags:
      SetResult(out, kUserArgument, adapter->Flags);
      return kUserStatusDone;
    case kUserWriteAdapterFlags:
      adapter->Flags = argument;
      return kUserStatusDone;
    case kUserReadStatusWord:
      SetResult(out, kUserArgument, adapter->Status);
      return kUserStatusDone;
    case kUserWriteStatusWord:
      adapter->Status = argument;
      return kUserStatusDone;
    case kUserReadStationAddress:
      std::memcpy(out->Data + kUserArgument, adapter->CurrentAddress, kUserStationAddressBytes);
      return kUserStatusDone;
    case kUserReadLastFailedStatus:
      SetResult(out, kUserArgument, line.LastFailedStatus);
      return kUserStatusDone;
    case kUserWriteLastFailedStatus:
      line.LastFailedStatus = argument;
      return kUserStatusDone;
    case kUserReadStatistics:
      return ReadStatistics(adapter, out);
    case kUserClearVcCounters: {
      ULONG key = 0;
      if (!IoctlFirstVc(adapter, &key)) return kUserStatusRefused;
      AtmUniResetVcStats(adapter->AtmUniHandle, key);
      return kUserStatusDone;
    }
    case kUserReadDebugModule:
      SetResult(out, kUserArgument, adapter->DebugModule);
      return kUserStatusDone;
    case kUserReadDebugLevel:
      SetResult(out, kUserDebugLevel, adapter->DebugLevel);
      return kUserStatusDone;
    case kUserWriteDebugModule:
      adapter->DebugModule = argument;
      return kUserStatusDone;
    case kUserWriteDebugLevel:
      adapter->DebugLevel = Argument(in, kUserDebugLevel);
      return kUserStatusDone;
    default:
      return kUserStatusDone;
  }
}

}  // namespace

NTSTATUS IoctlUserRequest(PUCHAR input, ULONG, PUCHAR output, ULONG, PULONG) {
  ATMUSB_ADAPTER* adapter = g_Driver.Adapter;
  const USER_IOCTL_BUFFER* in = Form(input);
  USER_IOCTL_BUFFER* out = Form(output);
  ULONG command = in->Command;
  if (command == kUserCmv) return IoctlUserCmv(adapter, input, output);
  out->Status = RunCommand(adapter, command, in, out);
  return STATUS_SUCCESS;
}

NTSTATUS IoctlUserCmv(ATMUSB_ADAPTER* adapter, PUCHAR input, PUCHAR output) {
  USER_IOCTL_BUFFER* out = Form(output);
  if (UserCmvBusy(adapter)) {
    out->Status = kUserStatusBusy;
    return STATUS_SUCCESS;
  }
  PUCHAR kept = IoctlAllocateCopy(kUserBufferSize, kIoctlPendedTag);
  if (kept == nullptr) {
    out->Status = kUserStatusCmvFailed;
    return STATUS_SUCCESS;
  }
  // The copy is complete before the machine can see it: from the submission on, the line poll
  // may complete and free it at any moment.
  std::memcpy(kept, output, kUserBufferSize);
  Form(kept)->Status = kUserStatusPending;
  CMV_MESSAGE message;
  std::memcpy(message.Bytes, Form(input)->Data, kUserCmvBytes);
  PIRP irp = IoIrpForToken(out->RequestHandle);
  adapter->Ioctl.PendingFile = irp != nullptr ? IoGetCurrentIrpStackLocation(irp)->FileObject : nullptr;
  if (!SmSubmitUserCmv(adapter, &message, kept)) {
    IoctlFreeCopy(kept, kUserBufferSize, kIoctlPendedTag);
    out->Status = kUserStatusBusy;
    return STATUS_SUCCESS;
  }
  return STATUS_PENDING;
}

void IoctlCompleteUserCmv(ATMUSB_ADAPTER* adapter, const CMV_MESSAGE* reply, BOOLEAN success) {
  // Claimed atomically: the line poll and the cleanup of the handle may both try.
  auto* kept = static_cast<PUCHAR>(InterlockedExchangePointer(&adapter->Line.PendingUserRequest, nullptr));
  if (kept == nullptr) return;
  USER_IOCTL_BUFFER* form = Form(kept);
  if (success && reply != nullptr) {
    std::memcpy(form->Data, reply->Bytes, kUserCmvBytes);
    form->Status = kUserStatusDone;
  } else {
    form->Status = kUserStatusCmvFailed;
  }
  IoctlCompletePendedRequest(kept);
}

void IoctlCleanupHandle(ATMUSB_ADAPTER* adapter, PFILE_OBJECT file) {
  // A client that goes away, even killed, does not leave its CMV pending: the device would stay
  // open and every later 208 would be answered busy.
  PVOID kept = __atomic_load_n(&adapter->Line.PendingUserRequest, __ATOMIC_SEQ_CST);
  if (kept == nullptr || adapter->Ioctl.PendingFile != file) return;
  if (InterlockedCompareExchangePointer(&adapter->Line.PendingUserRequest, nullptr, kept) != kept) return;
  Form(static_cast<PUCHAR>(kept))->Status = kUserStatusCmvFailed;
  IoctlCompletePendedRequest(static_cast<PUCHAR>(kept));
  SmEndUserControl(adapter);
}
