/*
 * Carries CMV messages between the driver and the DSP, one posted request at a time. Posting
 * claims `Outstanding` and writes the message into DSP memory; the answer comes in through
 * DspHandleInterruptMessage, which files it in one of two host mailboxes for CmvGetReply to
 * collect. `Outstanding` and the mailboxes are shared between these paths and change only under
 * `MailboxLock`, while the DSP writes are made outside it.
 */
#include "driver/line/cmv_mailbox.h"

#include "driver/adapter/adapter.h"
#include "driver/usb/dsp_boot.h"
#include "driver/usb/devspec.h"

ULONG CmvPostMessage(ATMUSB_ADAPTER* adapter, const CMV_MESSAGE* message) {
  LineState& line = adapter->Line;
  NdisAcquireSpinLock(&line.MailboxLock);
  // Tested and set under one lock, so two callers cannot both find the mailbox free.
  bool busy = line.Outstanding;
  line.Outstanding = TRUE;
  NdisReleaseSpinLock(&line.MailboxLock);
  if (busy) return 0;
  DevSpecWriteDspBlock(adapter, kDspMailboxAddress, message->Bytes, sizeof message->Bytes);
  return 1;
}

ULONG CmvGetReply(ATMUSB_ADAPTER* adapter, ULONG mailbox, CMV_MESSAGE* message) {
  LineState& line = adapter->Line;
  NdisAcquireSpinLock(&line.MailboxLock);
  bool full = line.MailboxFull[mailbox];
  if (full) {
    *message = line.Mailbox[mailbox];
    line.MailboxFull[mailbox] = FALSE;
  }
  NdisReleaseSpinLock(&line.MailboxLock);
  return full ? 1 : 0;
}

void CmvReleaseMailbox(ATMUSB_ADAPTER* adapter, ULONG mailbox) {
  LineState& line = adapter->Line;
  NdisAcquireSpinLock(&line.MailboxLock);
  line.MailboxFull[mailbox] = FALSE;
  NdisReleaseSpinLock(&line.MailboxLock);
}

void CmvAckMailbox(ATMUSB_ADAPTER* adapter, ULONG mailbox) {
  // Emptied before the DSP's flag is cleared; in the other order, a message arriving between the
  // two steps would be thrown away.
  CmvReleaseMailbox(adapter, mailbox);
  DevSpecWriteDspWord(adapter, kDspReplyFlagAddress, 0);
}

void CmvResetMailbox(ATMUSB_ADAPTER* adapter) {
  LineState& line = adapter->Line;
  NdisAcquireSpinLock(&line.MailboxLock);
  // The host mailboxes keep their contents. A reply that arrives after this finds nothing
  // outstanding and is filed as asynchronous.
  line.Outstanding = FALSE;
  NdisReleaseSpinLock(&line.MailboxLock);
  DevSpecWriteDspWord(adapter, kDspMessageFlagAddress, 0);
}

void DspClearBootFlag(ATMUSB_ADAPTER* adapter) { DevSpecWriteDspWord(adapter, kDspBootFlagAddress, 0); }

namespace {

// The page sender re-arms the poll itself; every other type 1 path does it here, so the poll
// that the hand-over cancelled always comes back, but never after Halt stopped the driver.
void RearmAfterSwapMessage(ATMUSB_ADAPTER* adapter) {
  if (!DriverStopped()) CountedTimerSet(&adapter->LinePollRuns, &adapter->LinePollTimer, 500);
}

}  // namespace

void DspHandleInterruptMessage(ATMUSB_ADAPTER* adapter, USHORT type, const USHORT* words, ULONG word_count) {
  LineState& line = adapter->Line;
  if (type == kInterruptCmvReply) {
    if (word_count < kCmvMessageWords) return;
    CMV_MESSAGE message;
    for (ULONG i = 0; i < kCmvMessageWords; ++i) CmvSetWord(message, i, words[i]);
    NdisAcquireSpinLock(&line.MailboxLock);
    // `Outstanding` alone decides where a message goes; its contents are not examined. An unread
    // message in the chosen mailbox is overwritten.
    ULONG mailbox = line.Outstanding ? kMailboxSync : kMailboxAsync;
    line.Outstanding = FALSE;
    line.Mailbox[mailbox] = message;
    line.MailboxFull[mailbox] = TRUE;
    NdisReleaseSpinLock(&line.MailboxLock);
    return;
  }
  if (type != kInterruptSwapPage) return;
  USHORT request = word_count > 0 ? words[0] : 0;
  if (adapter->IDMABoot && line.State != STATE_HARD_RESET_INITIATE && line.State != STATE_HARD_RESET_END &&
      request != 0) {
    UCHAR high = static_cast<UCHAR>(request >> 8);
    // Swaps the two halves of the high byte: a request of 0x1234 sends 0x34 and 0x21.
    ULONG swapped = static_cast<ULONG>(((high & 0x0F) << 4) | (high >> 4));
    // The page sender keeps its own page-transfer flag and re-arms the poll when it is done.
    if (!DriverStopped()) {
      DspSendSwapPage(adapter, request & 0xFF, swapped);
      return;
    }
  }
  RearmAfterSwapMessage(adapter);
}
