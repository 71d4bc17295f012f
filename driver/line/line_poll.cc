/*
 * Drives the line state machine from a one-shot timer and passes on what the DSP sends. The timer
 * queues a work item, which runs SmTick and then CheckLink, and CheckLink decides whether and when
 * the timer runs again. An interrupt message is either filed at once or, for a page swap, cancels
 * the poll and goes to a work item of its own. Work items are counted before they are queued and
 * signed off as their last step, and new work is refused once the driver has stopped.
 */
#include "driver/line/line_poll.h"

#include "driver/adapter/adapter.h"
#include "driver/line/cmv_mailbox.h"
#include "driver/line/state_machine.h"
#include "driver/usb/devspec.h"
#include "driver/usb/usbphy.h"

namespace {

constexpr ULONG kPollWorkTag = velarion::kernel::PoolTag("DMTw");
constexpr ULONG kInterruptWorkTag = velarion::kernel::PoolTag("TNIw");
// The type word and up to 19 message words.
constexpr ULONG kInterruptWords = 20;

struct PollWork {
  WORK_QUEUE_ITEM Item;
  ATMUSB_ADAPTER* Adapter;
};

struct InterruptWork {
  WORK_QUEUE_ITEM Item;
  ATMUSB_ADAPTER* Adapter;
  USHORT Words[kInterruptWords];
};

template <typename Record>
Record* AllocateWork(ULONG tag) {
  auto* record = static_cast<Record*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Record), tag));
  if (record != nullptr) NdisZeroMemory(record, sizeof(Record));
  return record;
}

template <typename Record>
void FreeWork(Record* record, ULONG tag) {
  NdisZeroMemory(record, sizeof(Record));
  ExFreePoolWithTag(record, tag);
}

// User control counts as up as well, so entering it from an operational state does not report a
// disconnect.
bool LinkCountsAsUp(USHORT state) {
  return (state >= STATE_OPERATIONAL && state <= STATE_OPERATIONAL_RX) ||
         (state >= STATE_USER_CONTROL && state <= STATE_USER_CONTROL_RX);
}

bool Operational(USHORT state) { return state >= STATE_OPERATIONAL && state <= STATE_OPERATIONAL_RX; }

bool Running() { return !DriverStopped() && g_Driver.DevicePower == PowerDeviceD0; }

void Rearm(ATMUSB_ADAPTER* adapter, ULONG milliseconds) {
  if (!DriverStopped()) CountedTimerSet(&adapter->LinePollRuns, &adapter->LinePollTimer, milliseconds);
}

void CheckLink(ATMUSB_ADAPTER* adapter) {
  LineState& line = adapter->Line;
  USHORT state = line.State;
  if (LinkCountsAsUp(state)) {
    if (!Operational(line.PreviousState)) {
      ULONG rate_word = line.Results.Word[19];
      // While the rate word is still 0, `PreviousState` is left alone, so a later poll that finds
      // the rate still sees a new link and reports it.
      if (Operational(state) && rate_word != 0) {
        // The rate is set once per showtime; the connect is indicated at every entry.
        if (!adapter->IsoRateSet) {
          adapter->IsoRateSet = TRUE;
          // The upper 16 bits count units of 32000: 0x00FE0000 holds 254, which gives 8128. The
          // product stays within 32 bits even for 65535.
          UsbPhySetIsoRate(adapter->UsbPhyHandle, (rate_word >> 16) * 32000 / 1000);
        }
        ++line.ConnectIndications;
        if (line.Hooks.IndicateConnect != nullptr) line.Hooks.IndicateConnect(adapter);
        line.PreviousState = state;
      } else if (!Operational(state)) {
        line.PreviousState = state;
      }
    }
    // With no retrain period, a link that is up ends the polling; otherwise the poll goes on at
    // that period.
    if (adapter->Retrain == 0) {
      DevSpecSendCommand(adapter, 2);
      CountedTimerCancel(&adapter->LinePollRuns, &adapter->LinePollTimer);
    } else {
      Rearm(adapter, adapter->Retrain);
      if (line.Hooks.SnapshotCellCounters != nullptr) line.Hooks.SnapshotCellCounters(adapter);
    }
    return;
  }
  // Only a link last recorded as operational is reported as lost, and recording the new state
  // below keeps the next poll from reporting it again.
  if (Operational(line.PreviousState)) {
    ++line.DisconnectIndications;
    if (line.Hooks.IndicateDisconnect != nullptr) line.Hooks.IndicateDisconnect(adapter);
  }
  UsbPhyRefreshPipes(adapter->UsbPhyHandle);
  line.PreviousState = state;
  Rearm(adapter, adapter->DMTTime);
}

void InterruptWorkItem(PVOID parameter) {
  auto* work = static_cast<InterruptWork*>(parameter);
  ATMUSB_ADAPTER* adapter = work->Adapter;
  if (!DriverStopped()) DspHandleInterruptMessage(adapter, work->Words[0], &work->Words[1], kInterruptWords - 1);
  FreeWork(work, kInterruptWorkTag);
  AtmUsbWorkItemDone(adapter);
}

}  // namespace

namespace {

void QueuePoll(ATMUSB_ADAPTER* adapter) {
  if (DriverStopped()) return;
  auto* work = AllocateWork<PollWork>(kPollWorkTag);
  if (work == nullptr) {
    // Try again one period later rather than letting the poll stop for good.
    Rearm(adapter, adapter->DMTTime);
    return;
  }
  work->Adapter = adapter;
  ExInitializeWorkItem(&work->Item, AtmUsbDmtWorkItem, work);
  InterlockedExchange(&g_Driver.PollRunning, 1);
  // Counted before queuing, since the work item may run and sign itself off before the queuing
  // call returns.
  AtmUsbWorkItemQueued(adapter);
  ExQueueWorkItem(&work->Item, DelayedWorkQueue);
}

}  // namespace

// The work item is counted before the routine returns, so a Halt that has waited for the
// routine sees it.
void AtmUsbDmtTimer(PVOID, PVOID function_context, PVOID, PVOID) {
  auto* adapter = static_cast<ATMUSB_ADAPTER*>(function_context);
  QueuePoll(adapter);
  CountedTimerReturn(&adapter->LinePollRuns);
}

void AtmUsbDmtWorkItem(PVOID parameter) {
  auto* work = static_cast<PollWork*>(parameter);
  // Taken out first, because the record is freed before the adapter is needed for the last time.
  ATMUSB_ADAPTER* adapter = work->Adapter;
  InterlockedExchange(&g_Driver.PollRunning, 1);
  if (Running()) {
    SmTick(adapter);
    // Checked again because the driver may have stopped or lost full power during the step.
    if (Running()) CheckLink(adapter);
  }
  FreeWork(work, kPollWorkTag);
  InterlockedExchange(&g_Driver.PollRunning, 0);
  AtmUsbWorkItemDone(adapter);
}

void AtmUsbInterruptDataCallback(ATMUSB_ADAPTER* adapter, InterruptMessageRecord* record) {
  // Zero-filled, because the work item always passes on 19 message words: a swap message with only
  // its type word reads as request 0, and the poll is simply re-armed.
  USHORT words[kInterruptWords] = {};
  ULONG count = record->Message != nullptr ? (record->WordCount < kInterruptWords ? record->WordCount : kInterruptWords) : 0;
  for (ULONG i = 0; i < count; ++i) words[i] = record->Message[i];
  if (record->Message != nullptr) {
    // The whole message is cleared by its own count, not by the 20 words copied.
    NdisZeroMemory(record->Message, record->WordCount * sizeof(USHORT));
    ExFreePool(record->Message);
  }
  NdisZeroMemory(record, sizeof *record);
  ExFreePool(record);
  if (DriverStopped() || count == 0) return;
  if (words[0] == kInterruptCmvReply) {
    DspHandleInterruptMessage(adapter, words[0], &words[1], count - 1);
    return;
  }
  if (words[0] != kInterruptSwapPage) return;
  // Keeps the poll from starting during the page transfer. The swap handling brings it back unless
  // the driver has stopped.
  CountedTimerCancel(&adapter->LinePollRuns, &adapter->LinePollTimer);
  auto* work = AllocateWork<InterruptWork>(kInterruptWorkTag);
  if (work == nullptr) {
    // The message is lost, but the poll it cancelled comes back.
    CountedTimerSet(&adapter->LinePollRuns, &adapter->LinePollTimer, 500);
    return;
  }
  work->Adapter = adapter;
  for (ULONG i = 0; i < kInterruptWords; ++i) work->Words[i] = words[i];
  ExInitializeWorkItem(&work->Item, InterruptWorkItem, work);
  AtmUsbWorkItemQueued(adapter);
  ExQueueWorkItem(&work->Item, DelayedWorkQueue);
}
