#pragma once

// The control device's handlers, one per function number, and what they share. Each works on
// the dispatcher's zeroed copies, which are always as large as the whole form (132 bytes, or
// 264 for a user request) whatever lengths the caller gave; the lengths are passed for the
// handlers that look at them. A handler's own failure is reported inside the record, never by
// failing the request.

#include "driver/adapter/adapter.h"
#include "platform/kernel/pool.h"
#include "records/control_records.h"

inline constexpr ULONG kIoctlCopyTag = velarion::kernel::PoolTag("CVLu");
inline constexpr ULONG kIoctlPendedTag = velarion::kernel::PoolTag("CVLn");
inline constexpr ULONG kIoctlDspWordTag = velarion::kernel::PoolTag("CMVw");

using IoctlHandler = NTSTATUS (*)(PUCHAR input, ULONG input_length, PUCHAR output, ULONG output_length,
                                  PULONG information);

NTSTATUS IoctlGetDriverInfo(PUCHAR input, ULONG input_length, PUCHAR output, ULONG output_length, PULONG information);
NTSTATUS IoctlGetVcInfo(PUCHAR input, ULONG input_length, PUCHAR output, ULONG output_length, PULONG information);
NTSTATUS IoctlGetAdapterStats(PUCHAR input, ULONG input_length, PUCHAR output, ULONG output_length, PULONG information);
NTSTATUS IoctlNotSupported(PUCHAR input, ULONG input_length, PUCHAR output, ULONG output_length, PULONG information);
NTSTATUS IoctlDspWord(PUCHAR input, ULONG input_length, PUCHAR output, ULONG output_length, PULONG information);
NTSTATUS IoctlNotSupportedNoCheck(PUCHAR input, ULONG input_length, PUCHAR output, ULONG output_length,
                                  PULONG information);
NTSTATUS IoctlResetModem(PUCHAR input, ULONG input_length, PUCHAR output, ULONG output_length, PULONG information);
NTSTATUS IoctlGetLineState(PUCHAR input, ULONG input_length, PUCHAR output, ULONG output_length, PULONG information);
NTSTATUS IoctlUserRequest(PUCHAR input, ULONG input_length, PUCHAR output, ULONG output_length, PULONG information);
NTSTATUS IoctlControlTransfer(PUCHAR input, ULONG input_length, PUCHAR output, ULONG output_length,
                              PULONG information);

// Function 5's work item: each stores its arguments in the adapter's DSP word slots and waits,
// bounded, for the item's transfer. The transfer's status; STATUS_UNSUCCESSFUL when the slots
// stay busy, the item cannot be allocated or the wait runs out.
NTSTATUS IoctlReadDspWordDeferred(ATMUSB_ADAPTER* adapter, USHORT address, USHORT* value);
NTSTATUS IoctlWriteDspWordDeferred(ATMUSB_ADAPTER* adapter, USHORT address, USHORT value);

// Command 208: keeps the request; STATUS_PENDING, or STATUS_SUCCESS with status 21 or 7 in the
// output when it cannot.
NTSTATUS IoctlUserCmv(ATMUSB_ADAPTER* adapter, PUCHAR input, PUCHAR output);
// The cleanup of a handle completes the user CMV it left pending, with status 7.
void IoctlCleanupHandle(ATMUSB_ADAPTER* adapter, PFILE_OBJECT file);

// The 12-word statistics record of a VC (function 2 and command 236): false, with nothing
// written, when the key names no VC.
bool IoctlVcStatistics(ATMUSB_ADAPTER* adapter, ULONG key, control_records::Le32 (&words)[12]);
// The key of the first open VC; false when none is open.
bool IoctlFirstVc(ATMUSB_ADAPTER* adapter, ULONG* key);

PUCHAR IoctlAllocateCopy(ULONG size, ULONG tag);
void IoctlFreeCopy(PUCHAR copy, ULONG size, ULONG tag);
