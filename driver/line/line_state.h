#pragma once

// The adapter's record of the line state machine: its CMV messages, the DSP mailboxes, the
// state fields, the result block, the statistics and the failure record.

#include "driver/adapter/shared_word.h"
#include "platform/kernel/ndis/ndis.h"
#include "records/cmv.h"

struct ATMUSB_ADAPTER;

// ---- States: a base with its _TX (post a CMV) and _RX (wait for the reply) companions ----
inline constexpr USHORT STATE_HARD_RESET_INITIATE = 0x1000;
inline constexpr USHORT STATE_HARD_RESET_END = 0x1001;
inline constexpr USHORT STATE_BOOT_WAIT = 0x1002;
inline constexpr USHORT STATE_UNTRAIN = 0x10;
inline constexpr USHORT STATE_UNTRAIN_TX = 0x11;
inline constexpr USHORT STATE_UNTRAIN_RX = 0x12;
inline constexpr USHORT STATE_INITIALIZING = 0x20;
inline constexpr USHORT STATE_INITIALIZING_TX = 0x21;
inline constexpr USHORT STATE_INITIALIZING_RX = 0x22;
inline constexpr USHORT STATE_OPERATIONAL = 0x40;
inline constexpr USHORT STATE_OPERATIONAL_TX = 0x41;
inline constexpr USHORT STATE_OPERATIONAL_RX = 0x42;
inline constexpr USHORT STATE_FAST_RETRAIN = 0x80;
inline constexpr USHORT STATE_FAST_RETRAIN_TX = 0x81;
inline constexpr USHORT STATE_FAST_RETRAIN_RX = 0x82;
inline constexpr USHORT STATE_USER_CONTROL = 0x100;
inline constexpr USHORT STATE_USER_CONTROL_TX = 0x101;
inline constexpr USHORT STATE_USER_CONTROL_RX = 0x102;
inline constexpr USHORT STATE_TEST = 0x2000;
inline constexpr USHORT STATE_TEST_TX = 0x2001;
inline constexpr USHORT STATE_TEST_RX = 0x2002;

// ---- Events ----
inline constexpr ULONG EVENT_HARD_RESET = 1;
inline constexpr ULONG EVENT_SOFT_RESET = 2;
inline constexpr ULONG EVENT_TIMER_TICK = 4;
inline constexpr ULONG EVENT_RX_SYNC = 8;          // reply to the machine's own posted CMV
inline constexpr ULONG EVENT_RX_ASYNC = 16;        // a DSP message nobody asked for
inline constexpr ULONG EVENT_RX_SYNC_ERROR = 32;   // a reply that failed the decoder's checks
inline constexpr ULONG EVENT_RX_ASYNC_ERROR = 64;

// ---- SM_REQUEST_FLAGS: single bits change atomically; user request 213 writes the word ----
using SM_REQUEST_FLAGS = ULONG;
inline constexpr SM_REQUEST_FLAGS kSmRequestUserCmv = 0x01;
inline constexpr SM_REQUEST_FLAGS kSmRequestHardReset = 0x02;
inline constexpr SM_REQUEST_FLAGS kSmRequestStayInUserControl = 0x04;

// ---- LAST_FAILED_STATUS: bits 0-3 failure code, 8-15 showtime count, 16-23 reset count,
// 24-31 the duration of the last IDMA boot ----
using LAST_FAILED_STATUS = ULONG;
inline constexpr ULONG kFailureUserReset = 1;
inline constexpr ULONG kFailureCentralOfficeDrop = 2;
inline constexpr ULONG kFailureInvalidStat = 3;
inline constexpr ULONG kFailureNoReply = 4;
inline constexpr ULONG kFailureInvalidReply = 5;
inline constexpr ULONG kFailureLossOfSignal = 6;
inline constexpr ULONG kFailureCrc = 7;
inline constexpr ULONG kFailureLeftOperational = 8;
inline constexpr ULONG kFailureStuckInTest = 9;
inline constexpr ULONG kFailureFailedToTrain = 10;
inline constexpr ULONG kFailureStuckInitializing = 11;

// ---- SM_CMV_RESULTS: the 21 result words that control function 3 copies out whole ----
inline constexpr ULONG kSmResultWords = 21;
struct SM_CMV_RESULTS {
  ULONG Word[kSmResultWords];
};
static_assert(sizeof(SM_CMV_RESULTS) == 84);

// The statistics counters in the order user request 236 returns them.
struct LINE_STATISTICS {
  ULONG Statistic0;  // DIAG 22
  ULONG Statistic1;  // DIAG 23
  ULONG Statistic2;  // DIAG 25
  ULONG BlockCount;  // DIAG 51
  ULONG Statistic4;  // DIAG 52
  ULONG Statistic5;  // the reply of operational slot 7
  ULONG ErroredBlockCount;  // DIAG 54
  ULONG ShowtimeCount;      // entries into OPERATIONAL from INITIALIZING
  ULONG PreviousBlockCount;
  ULONG PreviousErroredBlockCount;
  UCHAR FlagA;  // bit 13 of the last DIAG 2 reply
  UCHAR ZeroA;
  UCHAR FlagB;  // bit 15 of the last DIAG 2 reply
  UCHAR ZeroB;
};
static_assert(sizeof(LINE_STATISTICS) == 44);

// Calls towards the parts of the driver that the line state machine reports to but does not
// own: the WAN adapter's link indications, the ATM layer's cell-counter snapshot and the
// control device's completion of a pended user CMV. Each may be null; the indications are
// counted here either way, so the machine's behaviour can be checked on its own.
struct LineHooks {
  void (*IndicateConnect)(ATMUSB_ADAPTER* adapter);
  void (*IndicateDisconnect)(ATMUSB_ADAPTER* adapter);
  void (*SnapshotCellCounters)(ATMUSB_ADAPTER* adapter);
  // reply is null when the exchange failed; the pended request is LineState::PendingUserRequest.
  void (*CompleteUserCmv)(ATMUSB_ADAPTER* adapter, const CMV_MESSAGE* reply, BOOLEAN success);
};

// The CMV file's entries as the data-file reader hands them to the template builder: the "CW"
// writes and the "MW" DSP memory writes, each in file order.
struct CmvFileWrite {
  char Group[4];
  ULONG Address;
  ULONG Value;
};
struct CmvFileMemoryWrite {
  USHORT Address;
  USHORT Value;
};
struct CmvFileEntries {
  const CmvFileWrite* Writes;
  ULONG WriteCount;
  const CmvFileMemoryWrite* MemoryWrites;
  ULONG MemoryWriteCount;
};

inline constexpr ULONG kOperationalCmvCount = 17;
inline constexpr ULONG kConfigCmvCapacity = 22;

struct LineState {
  // ---- Messages, built once by SmStart ----
  CMV_MESSAGE StatPoll;
  CMV_MESSAGE Operational[kOperationalCmvCount];
  CMV_MESSAGE Config[kConfigCmvCapacity];
  ULONG ConfigCount;
  CMV_MESSAGE UserCmv;  // copied in before kSmRequestUserCmv is set
  CMV_MESSAGE Test;

  // ---- State machine ----
  volatile LONG RequestFlags;  // SM_REQUEST_FLAGS
  USHORT SavedState;
  SharedWord<USHORT> State;  // written by the line poll, read by the control device and TAPI
  USHORT PreviousState;
  ULONG ModemState;
  ULONG ReplyWaitTicks;
  ULONG RetryCount;
  ULONG CmvIndex;
  ULONG StateTimeCount;
  PVOID volatile PendingUserRequest;
  LAST_FAILED_STATUS LastFailedStatus;
  CMV_REQUEST Reply;  // the last decoded reply or message

  // ---- Mailboxes. A reply arrives in the interrupt completion while the poll may be copying
  // the previous one out, so the copies and the flags sit under one spin lock. ----
  NDIS_SPIN_LOCK MailboxLock;
  CMV_MESSAGE Mailbox[2];     // 0 the reply to our CMV, 1 anything else
  BOOLEAN MailboxFull[2];
  BOOLEAN Outstanding;        // a CMV was posted and its reply has not come

  // ---- Results and statistics ----
  SM_CMV_RESULTS Results;
  LINE_STATISTICS Statistics;
  ULONG CrcCount;
  ULONG LossOfSignalCount;
  ULONG Over90Count;
  ULONG Over97Count;
  ULONG RateWord;  // kept for the rate-mode decision
  USHORT RateModeArgument;  // what the rate-mode step chose, 0 until it ran

  ULONG ConnectIndications;
  ULONG DisconnectIndications;
  LineHooks Hooks;
  CmvFileEntries File;
};
