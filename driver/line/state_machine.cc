/*
 * Moves the line by events: each poll, SmTick dispatches a timer tick, then decodes what the two
 * mailboxes hold into line.Reply and dispatches a good or bad reply event. The untrain,
 * initializing, operational, fast retrain, user control and test phases each have an idle state, a
 * _TX state that posts one CMV and an _RX state that waits for its answer. Handlers steer by
 * writing line.State, so the last write decides the next step. Requests arrive as atomic bits that
 * SmCheckRequests reads between messages. SmStart builds the messages, so it has to come before
 * the first tick.
 */
#include "driver/line/state_machine.h"

#include "driver/adapter/adapter.h"
#include "driver/usb/dsp_boot.h"
#include "driver/line/cmv_mailbox.h"
#include "driver/line/cmv_templates.h"
#include "driver/line/line_statistics.h"
#include "driver/usb/devspec.h"
#include "driver/usb/usbphy.h"

namespace {

constexpr ULONG kReplyTimeoutMs = 5000;
constexpr ULONG kBootTimeoutMs = 5000;
// Divided by the poll period directly, without the extra tick of SmTicks: 500 / 100 gives 5 ticks,
// and a period above 500 ms gives 0, which ends the wait at the first tick.
constexpr ULONG kUntrainSettleMs = 500;
constexpr ULONG kTrainingLimitMs = 180000;
constexpr ULONG kFastRetrainLimitMs = 10000;
constexpr ULONG kMaxDecodeFailures = 5;
// The parameter reader and command 219 refuse a poll period of 0; should one be found anyway,
// the default period stands in rather than a division by zero.
constexpr ULONG kDefaultPollPeriodMs = 100;

constexpr USHORT kCommandPollDone = 2;
constexpr USHORT kCommandHardReset = 3;
constexpr USHORT kCommandStartDsp = 4;
constexpr USHORT kCommandHoldResetIdma = 6;
constexpr USHORT kCommandHoldReset = 5;

LineState& Line(ATMUSB_ADAPTER* adapter) { return adapter->Line; }

ULONG PollPeriod(ATMUSB_ADAPTER* adapter) { return adapter->DMTTime != 0 ? adapter->DMTTime : kDefaultPollPeriodMs; }

// Atomic because requests set bits while the poll clears others; a plain read, change and write
// could lose a bit set in between.
void SetRequestBits(ATMUSB_ADAPTER* adapter, SM_REQUEST_FLAGS bits) {
  __atomic_fetch_or(&Line(adapter).RequestFlags, static_cast<LONG>(bits), __ATOMIC_SEQ_CST);
}

void ClearRequestBits(ATMUSB_ADAPTER* adapter, SM_REQUEST_FLAGS bits) {
  __atomic_fetch_and(&Line(adapter).RequestFlags, ~static_cast<LONG>(bits), __ATOMIC_SEQ_CST);
}

// Adds one to the byte at shift and leaves the other bits alone. The byte wraps without a carry:
// 0x00FF0003 at shift 16 becomes 0x00000003. LastFailedStatus counts resets at shift 16 and
// showtimes at shift 8, above the failure code in its low four bits.
ULONG ByteIncrement(ULONG word, int shift) {
  ULONG count = ((word >> shift) + 1) & 0xFF;
  return (word & ~(0xFFu << shift)) | (count << shift);
}

// Common handling of an event that the state's own row does not take.
void Common(ATMUSB_ADAPTER* adapter, ULONG event) {
  // A message the state has no use for is still acknowledged, to free its mailbox for the next
  // one; its content is dropped.
  switch (event) {
    case EVENT_HARD_RESET:
      Line(adapter).State = STATE_HARD_RESET_INITIATE;
      break;
    case EVENT_RX_SYNC:
    case EVENT_RX_SYNC_ERROR:
      CmvAckMailbox(adapter, kMailboxSync);
      break;
    case EVENT_RX_ASYNC:
    case EVENT_RX_ASYNC_ERROR:
      CmvAckMailbox(adapter, kMailboxAsync);
      break;
    default:
      break;
  }
}

// Mailbox 1 after an IDMA boot is freed without the DSP write.
void FreeAsyncMailbox(ATMUSB_ADAPTER* adapter) {
  if (adapter->IDMABoot)
    CmvReleaseMailbox(adapter, kMailboxAsync);
  else
    CmvAckMailbox(adapter, kMailboxAsync);
}

// A failure_code of 0 keeps the code already stored. Only the state changes here;
// HardResetInitiate puts the DSP into reset at the next tick.
void Reset(ATMUSB_ADAPTER* adapter, ULONG failure_code) {
  if (failure_code != 0) SmSetFailureCode(adapter, failure_code);
  Line(adapter).State = STATE_HARD_RESET_INITIATE;
}

// When the post fails the _TX state stays, so the next tick tries the same message again.
void Post(ATMUSB_ADAPTER* adapter, const CMV_MESSAGE& message, USHORT rx_state) {
  if (!CmvPostMessage(adapter, &message)) return;
  Line(adapter).ReplyWaitTicks = 0;
  Line(adapter).State = rx_state;
}

// The reply wait of an _RX state; true when it ran out.
bool ReplyTimedOut(ATMUSB_ADAPTER* adapter) {
  return ++Line(adapter).ReplyWaitTicks >= SmTicks(adapter, kReplyTimeoutMs);
}

// A reply that failed to decode: post again, or give up at the fifth.
void RetryOrReset(ATMUSB_ADAPTER* adapter, USHORT tx_state, ULONG failure_code) {
  // CmvIndex is left alone, so tx_state posts the same message again.
  CmvAckMailbox(adapter, kMailboxSync);
  if (++Line(adapter).RetryCount >= kMaxDecodeFailures)
    Reset(adapter, failure_code);
  else
    Line(adapter).State = tx_state;
}

// Bits 8 to 11 of the STAT reply: 0x0200 gives 2, showtime.
ULONG ModemStateOf(ULONG data) { return (data >> 8) & 0xF; }

void HardResetInitiate(ATMUSB_ADAPTER* adapter, ULONG event) {
  LineState& line = Line(adapter);
  // Comes before the event check, so the result block shows the line down from the first event in
  // this state, tick or not.
  StatsMarkLineDown(adapter);
  if (event != EVENT_TIMER_TICK) return Common(adapter, event);
  DspSetReset(adapter, TRUE);
  // Held in reset, the DSP has nothing on its way to the driver: the interrupt pipe starts
  // afresh, so that a transfer lost below the driver cannot keep the boot message away.
  UsbPhyRestartInterrupt(adapter->UsbPhyHandle);
  line.LastFailedStatus = ByteIncrement(line.LastFailedStatus, 16);
  StatsClearErrorCounters(adapter);
  line.RetryCount = 0;
  line.ModemState = 0;
  // The release waits for the next tick, so the DSP is held in reset for about one poll period.
  line.State = STATE_HARD_RESET_END;
}

void HardResetEnd(ATMUSB_ADAPTER* adapter, ULONG event) {
  LineState& line = Line(adapter);
  if (event != EVENT_TIMER_TICK) return Common(adapter, event);
  DspSetReset(adapter, FALSE);
  // Whatever the mailboxes held dates from before the reset; it is cleared before the boot starts
  // so that it cannot pass for the new boot message.
  CmvResetMailbox(adapter);
  CmvAckMailbox(adapter, kMailboxAsync);
  CmvAckMailbox(adapter, kMailboxSync);
  if (adapter->IDMABoot) DspClearBootFlag(adapter);
  line.State = STATE_BOOT_WAIT;
  // NdisMSleep counts in microseconds, so this waits 1 ms. It needs PASSIVE_LEVEL, so SmTick must
  // run where a thread can sleep.
  NdisMSleep(1000);
  if (adapter->IDMABoot)
    DspIdmaBoot(adapter);
  else
    DevSpecSendCommand(adapter, kCommandStartDsp);
  line.StateTimeCount = 0;
}

void BootWait(ATMUSB_ADAPTER* adapter, ULONG event) {
  LineState& line = Line(adapter);
  if (event == EVENT_TIMER_TICK) {
    // At a 100 ms period the limit is 5000 / 100 + 1 = 51 ticks. No failure code is set, so the
    // earlier one remains.
    if (++line.StateTimeCount >= SmTicks(adapter, kBootTimeoutMs)) line.State = STATE_HARD_RESET_INITIATE;
    return;
  }
  if (event != EVENT_RX_ASYNC) return Common(adapter, event);
  // Any message that decodes ends the wait, but only a boot message with the test-mode subtype
  // leads to the test states. One that fails to decode goes to Common and the wait goes on.
  if (line.Reply.Type == kCmvTypeBoot && line.Reply.Subtype == kCmvSubtypeBootTestMode) {
    line.State = STATE_TEST;
  } else {
    line.State = STATE_UNTRAIN;
    line.StateTimeCount = 0;
  }
  FreeAsyncMailbox(adapter);
}

void Untrain(ATMUSB_ADAPTER* adapter, USHORT state, ULONG event) {
  LineState& line = Line(adapter);
  switch (state) {
    case STATE_UNTRAIN:
      if (event != EVENT_TIMER_TICK) return Common(adapter, event);
      if (SmCheckRequests(adapter, state)) return;
      if (++line.StateTimeCount < kUntrainSettleMs / PollPeriod(adapter)) return;
      line.RetryCount = 0;
      line.CmvIndex = 0;
      // The _TX state posts Config[CmvIndex] without looking at the count, so an empty list has to
      // skip it.
      if (line.ConfigCount > 0) {
        line.State = STATE_UNTRAIN_TX;
      } else {
        line.State = STATE_INITIALIZING;
        line.StateTimeCount = 0;
      }
      return;
    case STATE_UNTRAIN_TX:
      StatsMarkLineDown(adapter);
      if (event != EVENT_TIMER_TICK) return Common(adapter, event);
      if (SmCheckRequests(adapter, state)) return;
      return Post(adapter, line.Config[line.CmvIndex], STATE_UNTRAIN_RX);
    default:
      break;
  }
  switch (event) {
    case EVENT_TIMER_TICK:
      if (ReplyTimedOut(adapter)) Reset(adapter, kFailureNoReply);
      return;
    case EVENT_RX_SYNC:
      CmvAckMailbox(adapter, kMailboxSync);
      // The operational cycle later writes these same two result words with its own replies.
      if (adapter->LineType < 10) {
        if (line.CmvIndex == 0) line.Results.Word[12] = line.Reply.Data;
        if (line.CmvIndex == 1) line.Results.Word[11] = line.Reply.Data;
      }
      // The index moves only on a good reply. With ConfigCount 3, the replies at index 0 and 1
      // lead back to _TX, and the one at index 2 ends the phase.
      if (++line.CmvIndex >= line.ConfigCount) {
        line.State = STATE_INITIALIZING;
        line.StateTimeCount = 0;
      } else {
        line.State = STATE_UNTRAIN_TX;
        line.ReplyWaitTicks = 0;
        line.RetryCount = 0;
      }
      return;
    case EVENT_RX_SYNC_ERROR:
      return RetryOrReset(adapter, STATE_UNTRAIN_TX, kFailureInvalidReply);
    case EVENT_RX_ASYNC:
    case EVENT_RX_ASYNC_ERROR:
      return FreeAsyncMailbox(adapter);
    default:
      return Common(adapter, event);
  }
}

// Training and fast retrain both enter showtime here. With the block counts at 0, the first new
// reading is compared with 0 and not with the totals of an earlier showtime.
void EnterOperational(ATMUSB_ADAPTER* adapter) {
  StatsClearErrorCounters(adapter);
  Line(adapter).State = STATE_OPERATIONAL;
}

void Initializing(ATMUSB_ADAPTER* adapter, USHORT state, ULONG event) {
  LineState& line = Line(adapter);
  if (state == STATE_INITIALIZING) {
    if (event != EVENT_TIMER_TICK) return Common(adapter, event);
    if (SmCheckRequests(adapter, state)) return;
    line.State = STATE_INITIALIZING_TX;
    return;
  }
  if (state == STATE_INITIALIZING_TX) {
    StatsCopyParameters(adapter);
    if (event != EVENT_TIMER_TICK) return Common(adapter, event);
    if (SmCheckRequests(adapter, state)) return;
    return Post(adapter, line.StatPoll, STATE_INITIALIZING_RX);
  }
  switch (event) {
    case EVENT_TIMER_TICK:
      if (ReplyTimedOut(adapter)) Reset(adapter, kFailureNoReply);
      return;
    case EVENT_RX_SYNC:
      break;
    case EVENT_RX_SYNC_ERROR:
      return RetryOrReset(adapter, STATE_INITIALIZING_TX, 0);
    default:
      return Common(adapter, event);
  }
  CmvAckMailbox(adapter, kMailboxSync);
  line.Results.Word[20] = line.Reply.Data;
  line.ModemState = ModemStateOf(line.Reply.Data);
  switch (line.ModemState) {
    case 0:
      line.State = STATE_INITIALIZING_TX;
      break;
    case 1:
      // Set before the limit check so that Reset can override it. The count goes up per reply
      // reporting state 1, not per tick: at 100 ms the limit is 180000 / 100 + 1 = 1801, so the
      // 1802nd such reply resets the line.
      line.State = STATE_INITIALIZING_TX;
      if (++line.StateTimeCount > SmTicks(adapter, kTrainingLimitMs)) Reset(adapter, kFailureStuckInitializing);
      break;
    case 2:
      // Only training counts as a new showtime; a return from fast retrain changes neither this
      // byte nor ShowtimeCount.
      line.LastFailedStatus = ByteIncrement(line.LastFailedStatus, 8);
      ++line.Statistics.ShowtimeCount;
      EnterOperational(adapter);
      break;
    case 3:
      Reset(adapter, kFailureFailedToTrain);
      break;
    case 4:
    case 5:
      Reset(adapter, kFailureStuckInTest);
      break;
    case 7:
      // STATE_FAST_RETRAIN clears StateTimeCount itself, so the training count does not run on
      // into the retrain limit.
      line.State = STATE_FAST_RETRAIN;
      break;
    default:
      Reset(adapter, kFailureInvalidStat);
      break;
  }
}

void Operational(ATMUSB_ADAPTER* adapter, USHORT state, ULONG event) {
  LineState& line = Line(adapter);
  if (state == STATE_OPERATIONAL) {
    // Ahead of the event check, so the hook runs for each event in this state, not just for ticks.
    if (line.Hooks.SnapshotCellCounters != nullptr) line.Hooks.SnapshotCellCounters(adapter);
    if (event != EVENT_TIMER_TICK) return Common(adapter, event);
    if (SmCheckRequests(adapter, state)) return;
    line.RetryCount = 0;
    line.CmvIndex = 0;
    line.State = STATE_OPERATIONAL_TX;
    return;
  }
  if (state == STATE_OPERATIONAL_TX) {
    if (event != EVENT_TIMER_TICK) return Common(adapter, event);
    if (SmCheckRequests(adapter, state)) return;
    // StatsOperationalReply takes the same remainder, so the reply is filed under the message
    // posted here.
    return Post(adapter, line.Operational[line.CmvIndex % kOperationalCmvCount], STATE_OPERATIONAL_RX);
  }
  switch (event) {
    case EVENT_TIMER_TICK:
      if (ReplyTimedOut(adapter)) Reset(adapter, kFailureNoReply);
      return;
    case EVENT_RX_SYNC:
      CmvAckMailbox(adapter, kMailboxSync);
      // Cleared on each good reply, so it takes five bad ones in a row to reset the line.
      line.RetryCount = 0;
      return StatsOperationalReply(adapter);
    case EVENT_RX_SYNC_ERROR:
      return RetryOrReset(adapter, STATE_OPERATIONAL_TX, kFailureInvalidReply);
    default:
      return Common(adapter, event);
  }
}

// Polls STAT until the modem leaves state 7. The resets here pass code 0, so the stored failure
// code stays as it was.
void FastRetrain(ATMUSB_ADAPTER* adapter, USHORT state, ULONG event) {
  LineState& line = Line(adapter);
  if (state == STATE_FAST_RETRAIN) {
    if (event != EVENT_TIMER_TICK) return Common(adapter, event);
    if (SmCheckRequests(adapter, state)) return;
    line.StateTimeCount = 0;
    line.State = STATE_FAST_RETRAIN_TX;
    return;
  }
  if (state == STATE_FAST_RETRAIN_TX) {
    if (event != EVENT_TIMER_TICK) return Common(adapter, event);
    if (SmCheckRequests(adapter, state)) return;
    return Post(adapter, line.StatPoll, STATE_FAST_RETRAIN_RX);
  }
  switch (event) {
    case EVENT_TIMER_TICK:
      if (ReplyTimedOut(adapter)) Reset(adapter, 0);
      return;
    case EVENT_RX_SYNC:
      break;
    case EVENT_RX_SYNC_ERROR:
      return RetryOrReset(adapter, STATE_FAST_RETRAIN_TX, 0);
    default:
      return Common(adapter, event);
  }
  CmvAckMailbox(adapter, kMailboxSync);
  line.ModemState = ModemStateOf(line.Reply.Data);
  switch (line.ModemState) {
    case 1:
      line.State = STATE_INITIALIZING;
      break;
    case 2:
      EnterOperational(adapter);
      break;
    case 7:
      line.State = STATE_FAST_RETRAIN_TX;
      // At 100 ms the limit is 10000 / 100 + 1 = 101, so the 102nd reply still in state 7 gives
      // up.
      if (++line.StateTimeCount > SmTicks(adapter, kFastRetrainLimitMs)) Reset(adapter, 0);
      break;
    default:
      Reset(adapter, 0);
      break;
  }
}

void UserControl(ATMUSB_ADAPTER* adapter, USHORT state, ULONG event) {
  LineState& line = Line(adapter);
  if (state == STATE_USER_CONTROL) {
    if (event != EVENT_TIMER_TICK) return Common(adapter, event);
    line.State = STATE_USER_CONTROL;
    // With no request bit set the line stays here. Clearing the stay bit does not resume it; a
    // hard reset does.
    SmCheckRequests(adapter, state);
    return;
  }
  if (state == STATE_USER_CONTROL_TX) {
    if (event != EVENT_TIMER_TICK) return Common(adapter, event);
    // No request check here: the user CMV bit is still set, so the check would save this state as
    // SavedState and return before the message was ever posted.
    return Post(adapter, line.UserCmv, STATE_USER_CONTROL_RX);
  }
  switch (event) {
    case EVENT_TIMER_TICK:
      if (!ReplyTimedOut(adapter)) return;
      // Must come before Reset, since completion needs a user-control state. The bit is cleared
      // separately because the call returns early when no request is pending, and a bit left set
      // would post the CMV again after the reset.
      SmCompleteUserCmv(adapter, nullptr, FALSE);
      ClearRequestBits(adapter, kSmRequestUserCmv);
      return Reset(adapter, kFailureNoReply);
    case EVENT_RX_SYNC:
    case EVENT_RX_SYNC_ERROR:
      CmvAckMailbox(adapter, kMailboxSync);
      // SmTick has already completed the request. CmvIndex was not touched, so an interrupted
      // cycle goes on at the same message.
      line.State = line.SavedState;
      return;
    default:
      return Common(adapter, event);
  }
}

// A sync reply, good or bad, or a good async message ends the test with a reset. These states do
// not read the request bits, so a request waits until the line reaches UNTRAIN.
void Test(ATMUSB_ADAPTER* adapter, USHORT state, ULONG event) {
  LineState& line = Line(adapter);
  if (state == STATE_TEST) {
    if (event != EVENT_TIMER_TICK) return Common(adapter, event);
    line.State = STATE_TEST_TX;
    return;
  }
  if (state == STATE_TEST_TX) {
    if (event != EVENT_TIMER_TICK) return Common(adapter, event);
    return Post(adapter, line.Test, STATE_TEST_RX);
  }
  switch (event) {
    case EVENT_TIMER_TICK:
      if (ReplyTimedOut(adapter)) Reset(adapter, 0);
      return;
    case EVENT_RX_SYNC:
    case EVENT_RX_SYNC_ERROR:
      CmvAckMailbox(adapter, kMailboxSync);
      return Reset(adapter, 0);
    case EVENT_RX_ASYNC:
      CmvAckMailbox(adapter, kMailboxAsync);
      return Reset(adapter, 0);
    case EVENT_RX_ASYNC_ERROR:
      return CmvAckMailbox(adapter, kMailboxAsync);
    default:
      return Common(adapter, event);
  }
}

}  // namespace

// The added tick makes up for the division rounding down and keeps the result above 0: 5000 ms at
// a 30 ms period is 166 + 1 = 167 ticks, or 5010 ms.
ULONG SmTicks(ATMUSB_ADAPTER* adapter, ULONG milliseconds) {
  return milliseconds / PollPeriod(adapter) + 1;
}

void SmSetFailureCode(ATMUSB_ADAPTER* adapter, ULONG code) {
  LineState& line = Line(adapter);
  line.LastFailedStatus = (line.LastFailedStatus & ~0xFu) | (code & 0xF);
}

void SmDispatchEvent(ATMUSB_ADAPTER* adapter, ULONG event) {
  if (DriverStopped()) return;
  USHORT state = Line(adapter).State;
  if (state == STATE_HARD_RESET_INITIATE) {
    // Sent for each event that finds this state, before its handler runs. Clearing RateModeSent
    // lets the rate mode be chosen again in the next showtime.
    DevSpecSendCommand(adapter, kCommandHardReset);
    adapter->RateModeSent = FALSE;
  }
  switch (state) {
    case STATE_HARD_RESET_INITIATE: HardResetInitiate(adapter, event); break;
    case STATE_HARD_RESET_END: HardResetEnd(adapter, event); break;
    case STATE_BOOT_WAIT: BootWait(adapter, event); break;
    case STATE_UNTRAIN:
    case STATE_UNTRAIN_TX:
    case STATE_UNTRAIN_RX: Untrain(adapter, state, event); break;
    case STATE_INITIALIZING:
    case STATE_INITIALIZING_TX:
    case STATE_INITIALIZING_RX: Initializing(adapter, state, event); break;
    case STATE_OPERATIONAL:
    case STATE_OPERATIONAL_TX:
    case STATE_OPERATIONAL_RX: Operational(adapter, state, event); break;
    case STATE_FAST_RETRAIN:
    case STATE_FAST_RETRAIN_TX:
    case STATE_FAST_RETRAIN_RX: FastRetrain(adapter, state, event); break;
    case STATE_USER_CONTROL:
    case STATE_USER_CONTROL_TX:
    case STATE_USER_CONTROL_RX: UserControl(adapter, state, event); break;
    case STATE_TEST:
    case STATE_TEST_TX:
    case STATE_TEST_RX: Test(adapter, state, event); break;
    default:
      // Nothing enters any other code; one found here starts the line again.
      Line(adapter).State = STATE_HARD_RESET_INITIATE;
      return;
  }
  // This is the state on entry, so the command goes out even when the tick has just moved the line
  // to OPERATIONAL_TX.
  if (state == STATE_OPERATIONAL) DevSpecSendCommand(adapter, kCommandPollDone);
}

// base is the state to return to after a user CMV. Callers pass an idle or _TX state, never an _RX
// one, so no reply is outstanding when the line is diverted. TRUE means the state was changed and
// the caller must not overwrite it.
BOOLEAN SmCheckRequests(ATMUSB_ADAPTER* adapter, USHORT base) {
  LineState& line = Line(adapter);
  SM_REQUEST_FLAGS flags = SmReadRequestFlags(adapter);
  bool changed = false;
  // If the user CMV bit is set too, base replaces this SavedState, and the stay bit takes hold at
  // the first check after the CMV.
  if (flags & kSmRequestStayInUserControl) {
    line.SavedState = STATE_USER_CONTROL;
    line.State = STATE_USER_CONTROL;
    changed = true;
  }
  // A user CMV is served before a hard reset requested in the same check; the reset bit stays
  // set and the next request check performs it, so neither request is lost.
  if (flags & kSmRequestUserCmv) {
    line.SavedState = base;
    line.State = STATE_USER_CONTROL_TX;
    return TRUE;
  }
  if (flags & kSmRequestHardReset) {
    ClearRequestBits(adapter, kSmRequestHardReset);
    line.SavedState = base;
    line.State = STATE_HARD_RESET_INITIATE;
    changed = true;
  }
  return changed;
}

void SmTick(ATMUSB_ADAPTER* adapter) {
  LineState& line = Line(adapter);
  SmDispatchEvent(adapter, EVENT_TIMER_TICK);
  CMV_MESSAGE message;
  if (CmvGetReply(adapter, kMailboxSync, &message)) {
    bool good = CmvDecode(line.Reply, message) == kCmvOk;
    // Done before the dispatch, which takes the line out of user control and would make the
    // completion do nothing.
    if (SmIsUserControlActive(adapter)) SmCompleteUserCmv(adapter, good ? &message : nullptr, good);
    SmDispatchEvent(adapter, good ? EVENT_RX_SYNC : EVENT_RX_SYNC_ERROR);
  }
  // Both mailboxes decode into line.Reply, so the sync event has to be fully handled before this
  // message is read.
  if (CmvGetReply(adapter, kMailboxAsync, &message)) {
    bool good = CmvDecode(line.Reply, message) == kCmvOk;
    SmDispatchEvent(adapter, good ? EVENT_RX_ASYNC : EVENT_RX_ASYNC_ERROR);
  }
}

// The dispatch sends the hard reset command and marks the line down at once, but its event is not
// a tick, so the state stays and the first tick puts the DSP into reset.
void SmHardReset(ATMUSB_ADAPTER* adapter) {
  DevSpecSendCommand(adapter, adapter->IDMABoot ? kCommandHoldResetIdma : kCommandHoldReset);
  Line(adapter).State = STATE_HARD_RESET_INITIATE;
  SmDispatchEvent(adapter, EVENT_HARD_RESET);
}

void SmForceHardReset(ATMUSB_ADAPTER* adapter) { Line(adapter).State = STATE_HARD_RESET_INITIATE; }

void SmStart(ATMUSB_ADAPTER* adapter) {
  LineState& line = Line(adapter);
  SmHardReset(adapter);
  // Line type 10 alone is not enough: without writes from the file, the messages come from the
  // registry.
  bool from_file = adapter->LineType == 10 && line.File.WriteCount > 0;
  BOOLEAN built = from_file ? CmvBuildTemplatesFromFile(adapter) : CmvBuildTemplatesFromRegistry(adapter);
  if (!built) return;
  if (from_file) {
    for (ULONG i = 0; i < line.File.MemoryWriteCount; ++i)
      DevSpecWriteDspWord(adapter, line.File.MemoryWrites[i].Address, line.File.MemoryWrites[i].Value);
  }
  // Armed last, so that no tick can post a message before it is built.
  CountedTimerSet(&adapter->LinePollRuns, &adapter->LinePollTimer, adapter->DMTTime);
}

// TRUE goes only to the caller that set the bit; FALSE means it was set already.
BOOLEAN SmRequestUserControl(ATMUSB_ADAPTER* adapter) {
  LONG before = __atomic_fetch_or(&Line(adapter).RequestFlags, static_cast<LONG>(kSmRequestUserCmv), __ATOMIC_SEQ_CST);
  return (before & kSmRequestUserCmv) == 0;
}

void SmEndUserControl(ATMUSB_ADAPTER* adapter) { ClearRequestBits(adapter, kSmRequestUserCmv); }

// Relies on the three user-control codes being consecutive. The bit alone is not enough, as it is
// also set while a CMV waits for its turn.
BOOLEAN SmIsUserControlActive(ATMUSB_ADAPTER* adapter) {
  USHORT state = Line(adapter).State;
  return (SmReadRequestFlags(adapter) & kSmRequestUserCmv) != 0 && state >= STATE_USER_CONTROL &&
         state <= STATE_USER_CONTROL_RX;
}

USHORT SmGetStateCode(ATMUSB_ADAPTER* adapter) { return Line(adapter).State; }

BOOLEAN SmSubmitUserCmv(ATMUSB_ADAPTER* adapter, const CMV_MESSAGE* message, PVOID pending_request) {
  LineState& line = Line(adapter);
  // The pointer covers a CMV that is stored but not yet started, which SmIsUserControlActive does
  // not report.
  if (__atomic_load_n(&line.PendingUserRequest, __ATOMIC_ACQUIRE) != nullptr || SmIsUserControlActive(adapter)) {
    return FALSE;
  }
  line.UserCmv = *message;
  __atomic_store_n(&line.PendingUserRequest, pending_request, __ATOMIC_RELEASE);
  // The slot and the pointer are written before the bit that tells the poll to read them.
  SmRequestUserControl(adapter);
  return TRUE;
}

void SmCompleteUserCmv(ATMUSB_ADAPTER* adapter, const CMV_MESSAGE* reply, BOOLEAN success) {
  LineState& line = Line(adapter);
  // The control device's cleanup may claim the request on its own thread at any moment.
  if (__atomic_load_n(&line.PendingUserRequest, __ATOMIC_ACQUIRE) == nullptr) return;
  if (!SmIsUserControlActive(adapter) && !DriverStopped()) return;
  if (line.Hooks.CompleteUserCmv != nullptr) line.Hooks.CompleteUserCmv(adapter, success ? reply : nullptr, success);
  // Pointer first, bit second: while the bit is still set in a user-control state SmSubmitUserCmv
  // refuses, so the clear cannot wipe out the bit of a new request.
  __atomic_store_n(&line.PendingUserRequest, nullptr, __ATOMIC_RELEASE);
  SmEndUserControl(adapter);
}

void SmRequestHardReset(ATMUSB_ADAPTER* adapter) {
  // Stored before the bit, because SmCheckRequests starts the reset without setting a code.
  SmSetFailureCode(adapter, kFailureUserReset);
  SetRequestBits(adapter, kSmRequestHardReset);
}

// A request bit missing from flags is dropped, even one not yet served.
void SmWriteRequestFlags(ATMUSB_ADAPTER* adapter, SM_REQUEST_FLAGS flags) {
  __atomic_store_n(&Line(adapter).RequestFlags, static_cast<LONG>(flags), __ATOMIC_SEQ_CST);
}

SM_REQUEST_FLAGS SmReadRequestFlags(ATMUSB_ADAPTER* adapter) {
  return static_cast<SM_REQUEST_FLAGS>(__atomic_load_n(&Line(adapter).RequestFlags, __ATOMIC_SEQ_CST));
}

// The new period counts from the next time-out calculation on; the poll timer itself is not set
// again here.
BOOLEAN SmSetPollPeriod(ATMUSB_ADAPTER* adapter, ULONG milliseconds) {
  if (milliseconds == 0) return FALSE;
  adapter->DMTTime = milliseconds;
  adapter->Retrain = milliseconds;
  return TRUE;
}
