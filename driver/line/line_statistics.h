#pragma once

// The line statistics of showtime: the operational CMV cycle's replies kept in the result block
// and counters, the judgement of the line from them, and the line rates.

#include "platform/kernel/io/io.h"

struct ATMUSB_ADAPTER;

// Result words that the states write at each of their events.
void StatsMarkLineDown(ATMUSB_ADAPTER* adapter);       // HARD_RESET_INITIATE, UNTRAIN_TX
void StatsCopyParameters(ATMUSB_ADAPTER* adapter);     // INITIALIZING_TX
// The CRC, loss-of-signal and error-rate counts and the current block counts.
void StatsClearErrorCounters(ATMUSB_ADAPTER* adapter);
// A good reply in OPERATIONAL_RX: stored by the operational index, judged, and the machine moved.
void StatsOperationalReply(ATMUSB_ADAPTER* adapter);
