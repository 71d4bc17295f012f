// The control device's private functions 0-9 and 11 on 132-byte records.

#include <cstring>

#include "driver/atm/atmuni.h"
#include "driver/ioctl/ioctl_internal.h"
#include "driver/line/state_machine.h"
#include "driver/usb/devspec.h"

using namespace control_records;

namespace {

// Long enough for a synchronous vendor request on a healthy bus; a transfer that takes longer
// is reported as failed and finishes on its own.
constexpr LONGLONG kDspWordWaitMs = 1000;
// Also the step by which TakeDspWordSlots counts its wait, so a caller makes at most 101 tries:
// one at once and one after each of 100 delays.
constexpr LONG kDspWordPollMs = 10;

// DspWordBusy: the slots are free, owned by a waiting caller, or left to the work item by a
// caller that stopped waiting (the item then frees them when it ends).
constexpr LONG kSlotsFree = 0;
constexpr LONG kSlotsOwned = 1;
constexpr LONG kSlotsAbandoned = 2;

// One allocation per transfer, made by DspWordDeferred and freed by DspWordRoutine. The address,
// value and status are not here but in the adapter's slots, so the waiting caller never reads this
// block after queueing it.
struct DspWordWork {
  WORK_QUEUE_ITEM Item;
  ATMUSB_ADAPTER* Adapter;
  BOOLEAN Write;
};

// Lays a record over a raw copy. Alignment 1 lets it start at any byte address, and the size check
// keeps every field within kRecordSize bytes.
template <class Record>
Record* View(PUCHAR bytes) {
  static_assert(sizeof(Record) <= kRecordSize && alignof(Record) == 1);
  return reinterpret_cast<Record*>(bytes);
}

ATMUSB_ADAPTER* Adapter() { return g_Driver.Adapter; }

// Runs the transfer on a system worker thread, leaves the outcome in the slots and wakes the
// caller. Once the driver has stopped, no request goes to the device and the caller gets a
// failure.
void DspWordRoutine(PVOID parameter) {
  auto* work = static_cast<DspWordWork*>(parameter);
  ATMUSB_ADAPTER* adapter = work->Adapter;
  IoctlAdapterState& slots = adapter->Ioctl;
  if (DriverStopped()) {
    slots.DspWordStatus = STATUS_UNSUCCESSFUL;
  } else if (work->Write) {
    slots.DspWordStatus = DevSpecWriteDspWordStatus(adapter, slots.DspWordAddress, slots.DspWordValue);
  } else {
    slots.DspWordStatus = DevSpecReadDspWordStatus(adapter, slots.DspWordAddress, &slots.DspWordValue);
  }
  // The status and value are stored before this, because the caller reads both as soon as its wait
  // ends.
  KeSetEvent(&slots.DspWordDone, IO_NO_INCREMENT, FALSE);
  std::memset(work, 0, sizeof(*work));
  ExFreePoolWithTag(work, kIoctlDspWordTag);
  // Frees the slots only if the caller gave up. A caller still waiting has yet to copy the status
  // and value, so owned slots are left for it to release.
  InterlockedCompareExchange(&slots.DspWordBusy, kSlotsFree, kSlotsAbandoned);
  // Comes last, after the final use of the slots, to balance the AtmUsbWorkItemQueued call made
  // before queueing.
  AtmUsbWorkItemDone(adapter);
}

// Waits, bounded, for the slots: function-5 calls of any handle take turns.
bool TakeDspWordSlots(IoctlAdapterState& slots) {
  for (LONGLONG waited = 0;; waited += kDspWordPollMs) {
    if (InterlockedCompareExchange(&slots.DspWordBusy, kSlotsOwned, kSlotsFree) == kSlotsFree) return true;
    if (waited >= kDspWordWaitMs) return false;
    LARGE_INTEGER interval;
    // A negative interval is relative and in units of 100 ns: 10 ms gives -100000.
    interval.QuadPart = -kDspWordPollMs * 10000LL;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
}

// Shared path of function 5's reads and writes: take the slots, fill them, queue the item, wait,
// copy the outcome out, release. Waiting for the slots and then for the transfer can each take
// about a second, so a call may block for about two.
NTSTATUS DspWordDeferred(ATMUSB_ADAPTER* adapter, BOOLEAN write, USHORT address, USHORT* value) {
  IoctlAdapterState& slots = adapter->Ioctl;
  if (!TakeDspWordSlots(slots)) return STATUS_UNSUCCESSFUL;
  slots.DspWordAddress = address;
  slots.DspWordValue = write ? *value : 0;
  slots.DspWordStatus = STATUS_UNSUCCESSFUL;
  // A notification event stays set after it is signalled, which lets the time-out path below still
  // see that the item finished. It must be ready before the item is queued.
  KeInitializeEvent(&slots.DspWordDone, NotificationEvent, FALSE);
  auto* work = static_cast<DspWordWork*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(DspWordWork), kIoctlDspWordTag));
  if (work == nullptr) {
    // No item exists to release the slots, so without this every later call would time out waiting
    // for them.
    InterlockedExchange(&slots.DspWordBusy, kSlotsFree);
    return STATUS_UNSUCCESSFUL;
  }
  std::memset(work, 0, sizeof(*work));
  work->Adapter = adapter;
  work->Write = write;
  ExInitializeWorkItem(&work->Item, DspWordRoutine, work);
  // Counted before queueing, since the item may run and report itself done before ExQueueWorkItem
  // returns.
  AtmUsbWorkItemQueued(adapter);
  ExQueueWorkItem(&work->Item, DelayedWorkQueue);

  LARGE_INTEGER timeout;
  timeout.QuadPart = -kDspWordWaitMs * 10000LL;
  // Compared with STATUS_SUCCESS itself because STATUS_TIMEOUT also passes NT_SUCCESS.
  if (KeWaitForSingleObject(&slots.DspWordDone, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) {
    // The item still runs and still owns the slots. If it ended between the wait and this
    // mark, its release found the slots owned, so they are released here instead.
    InterlockedExchange(&slots.DspWordBusy, kSlotsAbandoned);
    // If the event is not yet set, the item's own release is still to come and will find the
    // abandoned mark.
    if (KeReadStateEvent(&slots.DspWordDone) != 0) {
      InterlockedCompareExchange(&slots.DspWordBusy, kSlotsFree, kSlotsAbandoned);
    }
    return STATUS_UNSUCCESSFUL;
  }
  // Status and value are copied out before the release; the next owner overwrites both slots.
  NTSTATUS status = slots.DspWordStatus;
  if (!write) *value = slots.DspWordValue;
  InterlockedExchange(&slots.DspWordBusy, kSlotsFree);
  return status;
}

ULONG ResultOf(NTSTATUS status) { return NT_SUCCESS(status) ? kResultSuccess : kResultFailure; }

}  // namespace

NTSTATUS IoctlReadDspWordDeferred(ATMUSB_ADAPTER* adapter, USHORT address, USHORT* value) {
  return DspWordDeferred(adapter, FALSE, address, value);
}

NTSTATUS IoctlWriteDspWordDeferred(ATMUSB_ADAPTER* adapter, USHORT address, USHORT value) {
  return DspWordDeferred(adapter, TRUE, address, &value);
}

// The key is written only when true is returned; a missing ATM handle, a failed enumeration and an
// empty list all give false.
bool IoctlFirstVc(ATMUSB_ADAPTER* adapter, ULONG* key) {
  if (adapter->AtmUniHandle == nullptr) return false;
  ULONG keys[kAtmUniMaxEnumeratedVcs];
  USHORT count = 0;
  if (AtmUniEnumerateVcs(adapter->AtmUniHandle, keys, &count) != ATM_UNI_SUCCESS || count == 0) return false;
  *key = keys[0];
  return true;
}

bool IoctlVcStatistics(ATMUSB_ADAPTER* adapter, ULONG key, Le32 (&words)[kVcStatisticsWords]) {
  ULONG c[kAtmUniCounterCount];
  if (adapter->AtmUniHandle == nullptr || AtmUniQueryVcStats(adapter->AtmUniHandle, key, c) != ATM_UNI_SUCCESS) {
    return false;
  }
  // Words 1 and 6 are sums whose parts partly appear again on their own. With c[3]=1, c[4]=2 and
  // c[5]=4, word 6 is 7, word 7 is 4 and word 8 is 1.
  const ULONG values[kVcStatisticsWords] = {
      key,   c[9] + c[8], c[7], c[6], c[0], c[2], c[5] + c[4] + c[3], c[5], c[3], AdapterCircuitMode(adapter),
      c[9], c[10],
  };
  for (ULONG i = 0; i < kVcStatisticsWords; ++i) words[i] = values[i];
  return true;
}

NTSTATUS IoctlGetDriverInfo(PUCHAR, ULONG, PUCHAR output, ULONG, PULONG) {
  ATMUSB_ADAPTER* adapter = Adapter();
  auto* record = View<DRIVER_INFO_RECORD>(output);
  record->Version = adapter->Version;
  record->ResultWord11 = adapter->Line.Results.Word[11];
  record->DeviceRevision = g_Driver.DeviceRevision;
  record->Result = kResultSuccess;
  return STATUS_SUCCESS;
}

NTSTATUS IoctlGetVcInfo(PUCHAR input, ULONG, PUCHAR output, ULONG, PULONG) {
  ATMUSB_ADAPTER* adapter = Adapter();
  ULONG subfunction = View<REQUEST_RECORD>(input)->Subfunction;
  if (subfunction == kVcListSubfunction) {
    auto* record = View<VC_LIST_RECORD>(output);
    ULONG keys[kAtmUniMaxEnumeratedVcs] = {};
    USHORT count = 0;
    // Without an ATM handle the count stays 0, and the answer is an empty list marked as success.
    if (adapter->AtmUniHandle != nullptr) AtmUniEnumerateVcs(adapter->AtmUniHandle, keys, &count);
    for (USHORT i = 0; i < count; ++i) record->Keys[i] = keys[i];
    record->Count = count;
    record->Result = kResultSuccess;
    return STATUS_SUCCESS;
  }
  // Any other subfunction fails inside the record.
  bool found = subfunction == kVcStatisticsSubfunction &&
               IoctlVcStatistics(adapter, View<VC_STATISTICS_RECORD>(input)->Words[0], View<VC_STATISTICS_RECORD>(output)->Words);
  View<REQUEST_RECORD>(output)->Result = found ? kResultSuccess : kResultFailure;
  return found ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS IoctlGetAdapterStats(PUCHAR, ULONG, PUCHAR output, ULONG, PULONG) {
  ATMUSB_ADAPTER* adapter = Adapter();
  auto* record = View<SM_CMV_RECORD>(output);
  for (ULONG i = 0; i < kSmCmvWords; ++i) record->Words[i] = adapter->Line.Results.Word[i];
  record->Count = static_cast<std::uint16_t>(kSmCmvWords);
  record->Result = kResultSuccess;
  return STATUS_SUCCESS;
}

NTSTATUS IoctlNotSupported(PUCHAR, ULONG, PUCHAR, ULONG, PULONG) { return STATUS_NOT_SUPPORTED; }

NTSTATUS IoctlNotSupportedNoCheck(PUCHAR input, ULONG input_length, PUCHAR output, ULONG output_length,
                                  PULONG information) {
  return IoctlNotSupported(input, input_length, output, output_length, information);
}

NTSTATUS IoctlDspWord(PUCHAR input, ULONG, PUCHAR output, ULONG, PULONG) {
  ATMUSB_ADAPTER* adapter = Adapter();
  const auto* in = View<DSP_WORD_RECORD>(input);
  auto* out = View<DSP_WORD_RECORD>(output);
  auto address = static_cast<USHORT>(in->Address);
  // Stays a failure for a subfunction that is neither read nor write; the slots are then not
  // touched.
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  if (in->Subfunction == kDspReadSubfunction) {
    USHORT value = 0;
    status = IoctlReadDspWordDeferred(adapter, address, &value);
    if (NT_SUCCESS(status)) out->Value = value;
  } else if (in->Subfunction == kDspWriteSubfunction) {
    status = IoctlWriteDspWordDeferred(adapter, address, in->Value);
  }
  // A transfer that failed says so, rather than answering success with a value never read.
  out->Result = ResultOf(status);
  return status;
}

// The result says only that the request was made, not how the reset went.
NTSTATUS IoctlResetModem(PUCHAR, ULONG, PUCHAR output, ULONG, PULONG) {
  SmRequestHardReset(Adapter());
  View<REQUEST_RECORD>(output)->Result = kResultSuccess;
  return STATUS_SUCCESS;
}

NTSTATUS IoctlGetLineState(PUCHAR, ULONG, PUCHAR output, ULONG, PULONG) {
  auto* record = View<LINE_STATE_RECORD>(output);
  record->State = SmGetStateCode(Adapter());
  record->Result = kResultSuccess;
  return STATUS_SUCCESS;
}

NTSTATUS IoctlControlTransfer(PUCHAR input, ULONG, PUCHAR output, ULONG, PULONG) {
  const auto* in = View<CONTROL_TRANSFER_RECORD>(input);
  auto* out = View<REQUEST_RECORD>(output);
  ULONG subfunction = in->Subfunction;
  // Only the low 16 bits count, and the same value serves the buffer check and the transfer:
  // 0x10010 becomes 16, and 0x10000 becomes 0, a transfer without data.
  ULONG length = in->Length & 0xFFFF;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  if (subfunction == kTransferInSubfunction || subfunction == kTransferOutSubfunction) {
    // The record names the caller's buffer by a token the I/O manager checks; no address from
    // a record is ever used. A transfer without data needs no buffer.
    PVOID buffer = length != 0 ? IoValidateUserBuffer(in->Buffer, length) : nullptr;
    // A nonzero length whose token yields no buffer ends here as a failure, before anything is
    // sent.
    if (length == 0 || buffer != nullptr) {
      UCHAR direction = subfunction == kTransferInSubfunction ? 0 : 1;
      status = DevSpecControlTransfer(Adapter(), direction, in->Operation, in->Argument, buffer, length);
    }
  }
  out->Result = ResultOf(status);
  return status;
}
