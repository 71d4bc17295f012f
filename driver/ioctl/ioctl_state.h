#pragma once

// The adapter's record of the control device's work: the DSP word slots of function 5.

#include "platform/kernel/executive.h"

// FIXME: filled in with the private requests.
struct IoctlAdapterState {
  ULONG Reserved;
};
