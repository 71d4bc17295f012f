#pragma once

// The adapter's record of the control device's work: the DSP word slots of function 5 and the
// handle that sent the pending user CMV. The pending request itself is the line state
// machine's LineState::PendingUserRequest, the driver's 264-byte copy of the request.

#include "platform/kernel/executive.h"
#include "platform/kernel/io/io.h"

struct IoctlAdapterState {
  // ---- Function 5: one DSP word transfer at a time ----
  // Set by the caller that owns the slots, cleared by the work item when it is done with
  // them, so a caller that stopped waiting never has its slots reused under a running item.
  volatile LONG DspWordBusy;
  KEVENT DspWordDone;
  USHORT DspWordAddress;
  USHORT DspWordValue;
  NTSTATUS DspWordStatus;

  // The handle whose cleanup completes the pending user CMV.
  PFILE_OBJECT PendingFile;
};
