#pragma once

// The line poll: a one-shot timer that queues a work item, which runs one step of the line
// state machine, reports link changes and re-arms the timer; and the hand-over of the interrupt
// pipe's messages to the mailboxes.

#include "driver/usb/phy_bind.h"
#include "platform/kernel/ndis/ndis.h"

struct ATMUSB_ADAPTER;

void AtmUsbDmtTimer(PVOID system_specific1, PVOID function_context, PVOID system_specific2,
                    PVOID system_specific3);
void AtmUsbDmtWorkItem(PVOID parameter);
// The USB layer's interrupt-pipe callback: takes the message record and frees it.
void AtmUsbInterruptDataCallback(ATMUSB_ADAPTER* adapter, InterruptMessageRecord* record);
