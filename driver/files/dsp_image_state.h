#pragma once

// The adapter's record of the DSP image pieces and the FPGA bitstream.

// FIXME: the module fills this record in.
struct DspImage {
  int placeholder;
};
