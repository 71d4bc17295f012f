#pragma once

// DSP memory and modem commands over the modem's vendor requests. A data-memory address goes
// out with bit 14 set. The plain forms' results are not examined by their callers (a failed
// DSP write is not retried); the Status forms report the transfer's result for the control
// device, which must not answer success for a transfer that failed.

#include "platform/kernel/io/io.h"

struct ATMUSB_ADAPTER;

void DevSpecWriteDspWord(ATMUSB_ADAPTER* adapter, USHORT address, USHORT value);
void DevSpecWriteDspBlock(ATMUSB_ADAPTER* adapter, USHORT address, const UCHAR* bytes, USHORT length);
// 0xFFFF when the buffers cannot be allocated.
USHORT DevSpecReadDspWord(ATMUSB_ADAPTER* adapter, USHORT address);
NTSTATUS DevSpecWriteDspWordStatus(ATMUSB_ADAPTER* adapter, USHORT address, USHORT value);
// A reply of fewer than the word's 2 bytes fails: the value was not read.
NTSTATUS DevSpecReadDspWordStatus(ATMUSB_ADAPTER* adapter, USHORT address, USHORT* value);
void DevSpecSendCommand(ATMUSB_ADAPTER* adapter, USHORT command);
// hold: command 6 with IDMABoot else 5, 200 microseconds, command 7; release: 200
// microseconds, command 8.
void DspSetReset(ATMUSB_ADAPTER* adapter, BOOLEAN hold);
// direction 0 IN, 1 OUT; any operation.
NTSTATUS DevSpecControlTransfer(ATMUSB_ADAPTER* adapter, UCHAR direction, USHORT operation,
                                USHORT argument, PVOID buffer, ULONG length);
// Operation 17 with 0xF000 or 0xB000 from the kept rate word; belongs with the line statistics.
void DevSpecSetRateMode(ATMUSB_ADAPTER* adapter);
