#include "driver/usb/dsp_boot.h"

// The boot time lives in bits 24-31 of the line state machine's failure record; the lower 24
// bits (failure code and counters) are the state machine's and stay as they are.
UCHAR DspGetBootTime(ATMUSB_ADAPTER* adapter) {
  return static_cast<UCHAR>(adapter->Line.LastFailedStatus >> kFailedStatusBootTimeShift);
}

void DspSetBootTime(ATMUSB_ADAPTER* adapter, UCHAR units) {
  adapter->Line.LastFailedStatus = (adapter->Line.LastFailedStatus & ~kFailedStatusBootTimeMask) |
                                   (static_cast<ULONG>(units) << kFailedStatusBootTimeShift);
}
