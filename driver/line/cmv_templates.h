#pragma once

// The CMV messages that the line state machine posts, built once when it starts: the STAT poll,
// the 17 operational reads, the TEST message, and the configuration writes from the registry
// values or from the CMV file.

#include "platform/kernel/io/io.h"

struct ATMUSB_ADAPTER;

// True when every message encoded. The registry builder first adjusts the OPTN and MASK values
// in the adapter for LineType 0 to 3.
BOOLEAN CmvBuildTemplatesFromRegistry(ATMUSB_ADAPTER* adapter);
// From the file's "CW" entries in adapter->Line.File; the list ends at the first entry that
// fails to encode, which is counted.
BOOLEAN CmvBuildTemplatesFromFile(ATMUSB_ADAPTER* adapter);
