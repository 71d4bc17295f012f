#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/clock.h"
#include "platform/kernel/kernel_types.h"

namespace velarion::testing {

// A recording transport in place of the USB layer's IDMA and FPGA calls for the DSP and FPGA
// tests: every IDMA write and FPGA download is kept as its bytes. Each write may take machine time, and one write may be
// made to fail.
struct RecordingTransport {
  std::vector<std::vector<std::uint8_t>> idma_writes;
  core::Duration write_time{};
  long fail_write = -1;  // index of the write that fails
  NTSTATUS failure = 1;  // the IDMA write's "failed"; 2 is "still in flight"
  int drain_waits = 0;   // UsbPhyIdmaWaitForWrites calls
  std::vector<std::vector<std::uint8_t>> fpga_downloads;
};

// The one transport of the test process; reset by each test.
RecordingTransport& Transport();

}  // namespace velarion::testing
