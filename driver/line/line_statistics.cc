#include "driver/line/line_statistics.h"

#include <cstdint>

#include "driver/adapter/adapter.h"
#include "driver/line/state_machine.h"
#include "driver/usb/devspec.h"

namespace {

constexpr ULONG kLineDownMarker = 0xFFFFFFFF;
constexpr ULONG kCrcLimit = 5;
constexpr ULONG kLossOfSignalLimit = 2;
constexpr ULONG kDefaultRetrainMs = 100;

// Where each operational reply goes in the result block, by operational index.
constexpr ULONG kResultWord[kOperationalCmvCount] = {20, 0, 2, 3, 4, 7, 8, 9, 10, 19, 1, 5, 6, 11, 18, 12, 13};

void ResetLine(ATMUSB_ADAPTER* adapter, ULONG code) {
  SmSetFailureCode(adapter, code);
  adapter->Line.State = STATE_HARD_RESET_INITIATE;
}

// Over 90 % and over 97 % errored blocks since the previous cycle. The rate is taken in signed
// 64-bit arithmetic, and a cycle whose block count did not grow or whose errored count went down
// (the DSP cleared its counters) is not judged, so a counter reset never reads as a bad line.
void JudgeErrorRate(ATMUSB_ADAPTER* adapter) {
  LineState& line = adapter->Line;
  const LINE_STATISTICS& stats = line.Statistics;
  std::int64_t blocks = static_cast<std::int64_t>(stats.BlockCount) - stats.PreviousBlockCount;
  std::int64_t errored = static_cast<std::int64_t>(stats.ErroredBlockCount) - stats.PreviousErroredBlockCount;
  if (blocks <= 0 || errored < 0) return;
  std::int64_t rate = errored * 100 / blocks;
  ULONG per_cycle = (adapter->Retrain != 0 ? adapter->Retrain : kDefaultRetrainMs) * 50;
  if (rate > 90) {
    if (++line.Over90Count > 30000 / per_cycle) ResetLine(adapter, kFailureCrc);
  } else {
    line.Over90Count = 0;
  }
  if (rate > 97) {
    if (++line.Over97Count >= 2000 / per_cycle) ResetLine(adapter, kFailureCentralOfficeDrop);
  } else {
    line.Over97Count = 0;
  }
}

// DIAG 2 in showtime: the error checks, each of which may reset the line; the last that fires
// leaves its code.
void JudgeErrorFlags(ATMUSB_ADAPTER* adapter, ULONG flags) {
  LineState& line = adapter->Line;
  if (flags & 0x0C) {
    if (++line.CrcCount >= kCrcLimit) ResetLine(adapter, kFailureCrc);
  } else {
    line.CrcCount = 0;
  }
  if (flags & 0x10) {
    if (++line.LossOfSignalCount >= kLossOfSignalLimit) ResetLine(adapter, kFailureLossOfSignal);
  } else {
    line.LossOfSignalCount = 0;
  }
  JudgeErrorRate(adapter);
  line.Statistics.FlagA = (flags >> 13) & 1;
  line.Statistics.FlagB = (flags >> 15) & 1;
}

// DIAG 2 judged by the modem state of the STAT reply before it; true when the cycle goes on.
bool JudgeModemState(ATMUSB_ADAPTER* adapter) {
  LineState& line = adapter->Line;
  switch (line.ModemState) {
    case 0:
    case 1:
      line.State = STATE_INITIALIZING;
      line.StateTimeCount = 0;
      return false;
    case 2:
      return true;
    case 3:
    case 4:
    case 5:
      ResetLine(adapter, kFailureLeftOperational);
      return false;
    case 7:
      line.State = STATE_FAST_RETRAIN;
      line.StateTimeCount = 0;
      return false;
    default:
      ResetLine(adapter, kFailureInvalidStat);
      return false;
  }
}

void TakeRates(ATMUSB_ADAPTER* adapter, ULONG rate_word) {
  adapter->Line.RateWord = rate_word;
  adapter->DownstreamRate = (rate_word >> 16) * 32768;
  adapter->UpstreamRate = (rate_word & 0xFFFF) * 32768;
  if (adapter->InChannel == 0 && !adapter->RateModeSent) {
    adapter->RateModeSent = TRUE;
    DevSpecSetRateMode(adapter);
  }
}

}  // namespace

void StatsMarkLineDown(ATMUSB_ADAPTER* adapter) {
  SM_CMV_RESULTS& results = adapter->Line.Results;
  results.Word[0] = kLineDownMarker;
  results.Word[16] = adapter->OPTN4;
  results.Word[19] = 0;
  results.Word[20] = 0;
}

void StatsCopyParameters(ATMUSB_ADAPTER* adapter) {
  SM_CMV_RESULTS& results = adapter->Line.Results;
  results.Word[14] = adapter->OPTN0;
  results.Word[15] = adapter->OPTN2;
  results.Word[16] = adapter->OPTN4;
  results.Word[17] = adapter->OPTN7;
  results.Word[19] = 0;
  adapter->IsoRateSet = FALSE;
}

void StatsClearErrorCounters(ATMUSB_ADAPTER* adapter) {
  LineState& line = adapter->Line;
  line.CrcCount = 0;
  line.LossOfSignalCount = 0;
  line.Over90Count = 0;
  line.Over97Count = 0;
  line.Statistics.BlockCount = 0;
  line.Statistics.ErroredBlockCount = 0;
}

void StatsOperationalReply(ATMUSB_ADAPTER* adapter) {
  LineState& line = adapter->Line;
  LINE_STATISTICS& stats = line.Statistics;
  ULONG index = line.CmvIndex % kOperationalCmvCount;
  ULONG data = line.Reply.Data;
  line.Results.Word[kResultWord[index]] = data;
  switch (index) {
    case 0: line.ModemState = (data >> 8) & 0xF; break;
    case 1:
      if (!JudgeModemState(adapter)) return;
      // The cycle moves on first; a check that fires then resets the line.
      line.CmvIndex = index + 1;
      line.State = STATE_OPERATIONAL_TX;
      JudgeErrorFlags(adapter, data);
      return;
    case 2: stats.Statistic0 = data; break;
    case 3: stats.Statistic1 = data; break;
    case 4: stats.Statistic2 = data; break;
    case 5:
      stats.PreviousBlockCount = stats.BlockCount;
      stats.BlockCount = data;
      break;
    case 6: stats.Statistic4 = data; break;
    case 7: stats.Statistic5 = data; break;
    case 8:
      stats.PreviousErroredBlockCount = stats.ErroredBlockCount;
      stats.ErroredBlockCount = data;
      break;
    case 9: TakeRates(adapter, data); break;
    default: break;
  }
  if (index + 1 < kOperationalCmvCount) {
    line.CmvIndex = index + 1;
    line.State = STATE_OPERATIONAL_TX;
  } else {
    line.CmvIndex = 0;
    line.State = STATE_OPERATIONAL;
  }
}

// The modem's microcontroller has no operation 17 (the vendor-request path refuses it before
// sending, and a device that stalled it would count as a failed USB request and stop the
// driver), so the step chooses and keeps its argument but sends nothing.
void DevSpecSetRateMode(ATMUSB_ADAPTER* adapter) {
  ULONG rate_word = adapter->Line.RateWord;
  if (rate_word == 0) return;
  adapter->Line.RateModeArgument = (rate_word & 0x01FF0000) > 0x00800000 ? 0xF000 : 0xB000;
}
