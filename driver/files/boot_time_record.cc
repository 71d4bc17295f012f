#include "driver/files/dsp_boot.h"

// FIXME: the boot time belongs in bits 24-31 of the line state machine's LAST_FAILED_STATUS;
// until that record exists it is kept in the DSP image record, and these two are the only
// places that need to change.
UCHAR DspGetBootTime(ATMUSB_INSTANCE* adapter) { return adapter->Image.BootTime; }

void DspSetBootTime(ATMUSB_INSTANCE* adapter, UCHAR units) { adapter->Image.BootTime = units; }
