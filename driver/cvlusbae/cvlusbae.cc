// The Ethernet-adapter driver as a loadable module: the kernel host looks up this entry and
// calls it with the driver object it made; everything else resolves against the host's kernel.

#include "driver/miniport/atmusb.h"

extern "C" NTSTATUS VelarionDriverEntry(PDRIVER_OBJECT driver_object, PUNICODE_STRING registry_path) {
  return LanDriverEntry(driver_object, registry_path);
}
