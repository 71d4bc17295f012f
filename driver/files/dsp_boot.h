#pragma once

// The IDMA boot of the DSP image and its swap pages, as the line state machine calls them.
// The data-file module owns the image and implements both.

#include "platform/kernel/io.h"

struct ATMUSB_INSTANCE;

// Sends the image's blocks over the IDMA pipe and ends with the final header.
NTSTATUS DspIdmaBoot(ATMUSB_INSTANCE* adapter);
// Answers the DSP's page request: block number and the request bits, as the type 1 interrupt
// message gives them. Re-arms the line-poll timer when it is done.
NTSTATUS DspSendSwapPage(ATMUSB_INSTANCE* adapter, ULONG block, ULONG request_bits);
