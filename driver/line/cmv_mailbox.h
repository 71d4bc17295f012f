#pragma once

// The DSP's CMV mailbox: posting a message into DSP memory, and the two host-side mailboxes
// that hold what the DSP sends back on the interrupt pipe.

#include "platform/kernel/io/io.h"
#include "records/cmv.h"

struct ATMUSB_ADAPTER;

// DSP data-memory words of the mailbox.
inline constexpr USHORT kDspMailboxAddress = 0x3FCE;  // the eight words of a request
inline constexpr USHORT kDspMessageFlagAddress = 0x3FD6;
inline constexpr USHORT kDspReplyFlagAddress = 0x3FDF;
inline constexpr USHORT kDspBootFlagAddress = 0x3FCD;

inline constexpr ULONG kMailboxSync = 0;   // the reply to the CMV the driver posted
inline constexpr ULONG kMailboxAsync = 1;  // boot messages and unsolicited reports

// Interrupt-pipe message types.
inline constexpr USHORT kInterruptSwapPage = 1;
inline constexpr USHORT kInterruptCmvReply = 2;

// 0 and nothing written while a CMV is outstanding; else 1 after writing it.
ULONG CmvPostMessage(ATMUSB_ADAPTER* adapter, const CMV_MESSAGE* message);
// 1 with the mailbox's message copied out and the mailbox emptied; 0 when it was empty.
ULONG CmvGetReply(ATMUSB_ADAPTER* adapter, ULONG mailbox, CMV_MESSAGE* message);
void CmvAckMailbox(ATMUSB_ADAPTER* adapter, ULONG mailbox);
// Empties the mailbox without telling the DSP (the IDMA boot's way of freeing mailbox 1).
void CmvReleaseMailbox(ATMUSB_ADAPTER* adapter, ULONG mailbox);
void CmvResetMailbox(ATMUSB_ADAPTER* adapter);
void DspClearBootFlag(ATMUSB_ADAPTER* adapter);
// words: the message words after the type word (eight for type 2, one or more for type 1).
void DspHandleInterruptMessage(ATMUSB_ADAPTER* adapter, USHORT type, const USHORT* words, ULONG word_count);
