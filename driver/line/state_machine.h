#pragma once

// The line state machine: brings the DSP from reset to showtime and keeps it there, one step
// per line poll, through CMV messages and modem commands.

#include "driver/line/line_state.h"

struct ATMUSB_ADAPTER;

// Once, after the layers are bound: hard reset, build the messages, arm the line poll. When a
// message fails to build the poll is never armed.
void SmStart(ATMUSB_ADAPTER* adapter);
void SmHardReset(ATMUSB_ADAPTER* adapter);
void SmForceHardReset(ATMUSB_ADAPTER* adapter);
// One poll: the tick, then the reply mailbox, then the message mailbox.
void SmTick(ATMUSB_ADAPTER* adapter);
void SmDispatchEvent(ATMUSB_ADAPTER* adapter, ULONG event);
BOOLEAN SmCheckRequests(ATMUSB_ADAPTER* adapter, USHORT base);

BOOLEAN SmRequestUserControl(ATMUSB_ADAPTER* adapter);
void SmEndUserControl(ATMUSB_ADAPTER* adapter);
BOOLEAN SmIsUserControlActive(ATMUSB_ADAPTER* adapter);
USHORT SmGetStateCode(ATMUSB_ADAPTER* adapter);

// For the control device's user requests.
// Command 208: false (status 21) when a user CMV is already held or being served; else the
// message and the caller's pended request are stored and the machine will serve them.
BOOLEAN SmSubmitUserCmv(ATMUSB_ADAPTER* adapter, const CMV_MESSAGE* message, PVOID pending_request);
// Completes the pended user CMV through the completion hook, forgets it and clears the request
// bit. Acts only when one is pending and user control is active or the driver is stopping.
void SmCompleteUserCmv(ATMUSB_ADAPTER* adapter, const CMV_MESSAGE* reply, BOOLEAN success);
// Command 209 and control function 7: failure code 1 and a hard reset at the next request check.
void SmRequestHardReset(ATMUSB_ADAPTER* adapter);
// Command 213 writes the whole word; command 212 reads it.
void SmWriteRequestFlags(ATMUSB_ADAPTER* adapter, SM_REQUEST_FLAGS flags);
SM_REQUEST_FLAGS SmReadRequestFlags(ATMUSB_ADAPTER* adapter);
// Command 219: DMTTime and Retrain together. 0 is refused (false), since both divide the
// machine's time-outs.
BOOLEAN SmSetPollPeriod(ATMUSB_ADAPTER* adapter, ULONG milliseconds);

// n milliseconds as line-poll ticks: n / DMTTime + 1.
ULONG SmTicks(ATMUSB_ADAPTER* adapter, ULONG milliseconds);
void SmSetFailureCode(ATMUSB_ADAPTER* adapter, ULONG code);
