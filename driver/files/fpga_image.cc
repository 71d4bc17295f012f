/*
 * Loads the FPGA bitstream for revision 0 and the 0x2000 group, sends it to the device and keeps
 * it in the adapter. The reader releases any kept bitstream first, so repeated reads do not leak.
 */
#include "driver/files/fpga_image.h"

#include "driver/files/driver_file.h"
#include "driver/usb/usbphy.h"

void FwReadFpgaImage(ATMUSB_ADAPTER* adapter, USHORT revision) {
  if ((revision & 0xF000) != 0x2000 && revision != 0) return;
  DriverFile file;
  if (DriverFileOpen("fpga.bin", &file) != NDIS_STATUS_SUCCESS) {
    adapter->Status |= kAdapterStatusFpgaMissing;
    return;
  }
  adapter->Flags |= kAdapterFlagFpgaFound;
  DspImage& dsp = adapter->Image;
  FwFreeFpgaImage(adapter);
  // The full size is allocated whatever the file's length, so freeing needs no stored size.
  dsp.FpgaImage = DriverFileAllocate(kFpgaBufferSize);
  // A bitstream longer than the buffer is refused like one that cannot be read.
  if (dsp.FpgaImage == nullptr || DriverFileCopy(&file, dsp.FpgaImage, kFpgaBufferSize) != NDIS_STATUS_SUCCESS) {
    adapter->Status |= kAdapterStatusFpgaMissing;
    FwFreeFpgaImage(adapter);
  } else {
    // Taken before the close below resets the file's length.
    dsp.FpgaLength = file.Length;
    (void)UsbPhyDownloadFpga(adapter->UsbPhyHandle, dsp.FpgaImage, dsp.FpgaLength);
  }
  DriverFileClose(&file);
}

void FwFreeFpgaImage(ATMUSB_ADAPTER* adapter) {
  DriverFileFree(adapter->Image.FpgaImage, kFpgaBufferSize);
  adapter->Image.FpgaImage = nullptr;
  adapter->Image.FpgaLength = 0;
}
