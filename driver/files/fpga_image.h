#pragma once

// The FPGA bitstream fpga.bin, read at initialisation and kept until Halt so that the power
// code can load it again.

#include "driver/adapter/adapter.h"

// Initialize's step for the FPGA: for revision group 0x2000 or revision 0, reads fpga.bin (at
// most kFpgaBufferSize bytes) into its kept buffer and hands it to the USB layer's download.
// Adapter flag 0x01 when the file opens; status bit 0x01 when it is missing, cannot be read or
// is too long.
void FwReadFpgaImage(ATMUSB_ADAPTER* adapter, USHORT revision);
void FwFreeFpgaImage(ATMUSB_ADAPTER* adapter);
