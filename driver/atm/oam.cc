/*
 * Answers, counts and originates OAM cells for one adapter. OamClassifyCell picks the flow of a
 * cell, and OamReceiveCell offers the cell to its handlers in a fixed order; a handler that
 * answers rewrites the cell in place, renews its CRC-10 and returns it on its own header.
 * Activation requests leave flags and an address in OamState, which the timer routine acts on.
 * OamSendLoopback, the receive path and the timer share one outstanding loopback through its age.
 * OamCrc10Initialize must run before a CRC is computed.
 */
#include "driver/atm/oam.h"

#include <cstring>

#include "driver/adapter/adapter.h"
#include "platform/core/byte_order.h"

using velarion::core::StoreBe32;

namespace {

inline constexpr USHORT kCrc10Polynomial = 0x633;  // x^10 + x^9 + x^5 + x^4 + x + 1
USHORT g_Crc10Table[256];

// Loopback payload fields.
inline constexpr ULONG kLoopbackIndication = 1;
inline constexpr ULONG kLoopbackTag = 2;
inline constexpr ULONG kLoopbackLocation = 6;
inline constexpr ULONG kLoopbackSource = 22;
inline constexpr ULONG kLoopbackUnused = 38;
inline constexpr ULONG kOamIdSize = 16;
inline constexpr ULONG kCrcField = 46;

// Message IDs and directions of action in byte 1 of an activation/deactivation cell.
// The three of each are: this end sends continuity cells, this end watches them, both.
inline constexpr UCHAR kActivateSend = 5, kActivateWatch = 6, kActivateBoth = 7;
// The handlers test these as ranges, so each set must stay consecutive. The low two bits are the
// direction the reply keeps: 21, 22 and 23 give 1, 2 and 3.
inline constexpr UCHAR kDeactivateSend = 21, kDeactivateWatch = 22, kDeactivateBoth = 23;
inline constexpr UCHAR kDirectionMask = 0x03;
inline constexpr UCHAR kActivationConfirmed = 0x08;
inline constexpr UCHAR kDeactivationConfirmed = 0x18;

inline constexpr UCHAR kMissLimit = 5;
// A loopback starts at age 1, so the fourth timer run after the send finds 4 + 1 > 4 and ends it.
inline constexpr UCHAR kLoopbackAgeLimit = 4;

// VCIs that F5 cells never use: the F4 flows' and the other reserved ones.
bool IsReservedVci(ULONG vci) {
  return vci == 0 || vci == kVciF4Segment || vci == kVciF4EndToEnd || vci == 6 || vci == 7;
}

// Set gives back the word as it was before, so only the caller that turns the bit on starts the
// timer. TimerInitialised is tested first to keep the bit clear until there is a timer.
void ArmTimer(ATMUSB_ADAPTER* adapter) {
  OamState& oam = adapter->Oam;
  if (!oam.TimerInitialised || (oam.Flags.Set(kOamFlagTimerArmed) & kOamFlagTimerArmed) != 0) return;
  CountedTimerSet(&oam.TimerRuns, &oam.Timer, oam.TimerPeriod);
}

// A reply goes back on the header the cell came with.
bool SendBack(ATMUSB_ADAPTER* adapter, const AtmUniCellDescription* cell) {
  BOOLEAN sent = FALSE;
  return AtmUniSendOamCell(adapter, cell, &sent) == ATM_UNI_SUCCESS && sent;
}

// A cell whose payload is the function byte and the unused fill, on the continuity flow.
void SendContinuityFlowCell(ATMUSB_ADAPTER* adapter, UCHAR function) {
  OamState& oam = adapter->Oam;
  AtmUniCellDescription cell{};
  cell.Vpi = oam.ContinuityVpi;
  cell.Vci = oam.ContinuityVci;
  cell.Pti = oam.ContinuityPti;
  std::memset(cell.Payload, kOamUnused, sizeof(cell.Payload));
  cell.Payload[0] = function;
  OamSetCrc10(cell.Payload);
  SendBack(adapter, &cell);
}

// Flows start at 1: sent loopbacks of flow 3 are at 5 + 3 - 1 = 7. A flow above 4 would land in
// the next group.
ULONG CounterIndex(ULONG group, ULONG flow) { return group + flow - 1; }

}  // namespace

void OamCrc10Initialize() {
  for (USHORT n = 0; n < 256; ++n) {
    // The byte starts in the top eight of the ten CRC bits. For n = 1 the value starts at 4,
    // reaches 0x200 after seven shifts, and the eighth leaves the polynomial without its top bit,
    // 0x233.
    USHORT value = static_cast<USHORT>(n << 2);
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 0x200) ? static_cast<USHORT>((value << 1) ^ kCrc10Polynomial) : static_cast<USHORT>(value << 1);
      value &= 0x3FF;
    }
    g_Crc10Table[n] = value;
  }
}

USHORT OamCrc10(const UCHAR* payload) {
  USHORT crc = 0;
  for (ULONG i = 0; i < kAtmCellPayloadSize; ++i) {
    UCHAR byte = i >= kCrcField ? 0 : payload[i];
    // The register's top eight bits pick the entry, its low two move up to bits 8-9, and the new
    // byte enters at the bottom. That is why the CRC field still has to be run through as zeros:
    // it pushes the last data bytes out.
    crc = static_cast<USHORT>(g_Crc10Table[(crc >> 2) & 0xFF] ^ ((crc & 3) << 8) ^ byte);
  }
  return crc;
}

// Has to follow the last change to a payload, or the CRC no longer matches. The upper two bits go
// to byte 46: 0x233 is stored as 0x02, 0x33.
void OamSetCrc10(UCHAR* payload) {
  payload[kCrcField] = 0;
  payload[kCrcField + 1] = 0;
  USHORT crc = OamCrc10(payload);
  payload[kCrcField] ^= static_cast<UCHAR>(crc >> 8);
  payload[kCrcField + 1] ^= static_cast<UCHAR>(crc & 0xFF);
}

// A configured circuit of 0/0 switches the filter off. Mode 2 takes the configured circuit alone,
// so with 8/35 configured a cell on 8/3 is refused. Mode 1 still takes that cell, because F4 cells
// have just their VPI compared, while F5 cells must match the whole circuit.
ULONG OamClassifyCell(ATMUSB_ADAPTER* adapter, const AtmUniCellDescription* cell) {
  UCHAR filter = g_Driver.OamFilterMode;
  const UCHAR configured_vpi = AdapterCircuitVpi(adapter);
  const USHORT configured_vci = AdapterCircuitVci(adapter);
  bool configured = configured_vpi != 0 || configured_vci != 0;
  bool same_vp = cell->Vpi == configured_vpi;
  bool same_vc = same_vp && cell->Vci == configured_vci;
  if (filter == 2 && configured && !same_vc) return kOamNotOam;
  bool strict = filter == 1 && configured;
  // A cell with an F5 payload type on VCI 3 or 4 fails this test and is classed as F4 below; on
  // VCI 0, 6 or 7 it is not OAM.
  if ((cell->Pti == kPtiF5Segment || cell->Pti == kPtiF5EndToEnd) && !IsReservedVci(cell->Vci)) {
    if (strict && !same_vc) return kOamNotOam;
    return cell->Pti == kPtiF5Segment ? kOamF5Segment : kOamF5EndToEnd;
  }
  if (cell->Vci != kVciF4Segment && cell->Vci != kVciF4EndToEnd) return kOamNotOam;
  if (strict && !same_vp) return kOamNotOam;
  return cell->Vci == kVciF4Segment ? kOamF4Segment : kOamF4EndToEnd;
}

// FALSE passes the cell on to the next handler; TRUE means it is used up, whether or not the reply
// went out. The timer keeps running after a deactivation.
BOOLEAN OamHandleDeactivateRequest(ATMUSB_ADAPTER* adapter, AtmUniCellDescription* cell) {
  UCHAR message = cell->Payload[1];
  if (cell->Payload[0] != kOamActivation || message < kDeactivateSend || message > kDeactivateBoth) return FALSE;
  OamState& oam = adapter->Oam;
  if (message == kDeactivateSend || message == kDeactivateBoth) oam.Flags.Clear(kOamFlagSendContinuity);
  if (message == kDeactivateWatch || message == kDeactivateBoth) {
    oam.Flags.Clear(kOamFlagWatchContinuity | kOamFlagLossOfContinuity);
    oam.MissCount = 0;
  }
  OamBuildDeactivateReply(cell);
  SendBack(adapter, cell);
  return TRUE;
}

BOOLEAN OamHandleActivateRequest(ATMUSB_ADAPTER* adapter, AtmUniCellDescription* cell) {
  UCHAR message = cell->Payload[1];
  if (cell->Payload[0] != kOamActivation || message < kActivateSend || message > kActivateBoth) return FALSE;
  OamState& oam = adapter->Oam;
  if (message == kActivateSend || message == kActivateBoth) oam.Flags.Set(kOamFlagSendContinuity);
  if (message == kActivateWatch || message == kActivateBoth) {
    oam.Flags.Set(kOamFlagWatchContinuity);
    oam.MissCount = 0;
  }
  oam.ContinuityVpi = cell->Vpi;
  oam.ContinuityVci = cell->Vci;
  oam.ContinuityPti = cell->Pti;
  ArmTimer(adapter);
  OamBuildActivateReply(cell);
  SendBack(adapter, cell);
  return TRUE;
}

// Bit 0 of the indication marks a request. Replies to this end's own loopbacks have it clear and
// so fall through to OamCountLoopbackReplies.
BOOLEAN OamIsLoopbackForUs(ATMUSB_ADAPTER* adapter, const AtmUniCellDescription* cell) {
  if (cell->Payload[0] != kOamLoopback || (cell->Payload[kLoopbackIndication] & 1) == 0) return FALSE;
  const UCHAR* location = cell->Payload + kLoopbackLocation;
  bool ones = true, zeros = true;
  for (ULONG i = 0; i < kOamIdSize; ++i) {
    ones = ones && location[i] == 0xFF;
    zeros = zeros && location[i] == 0x00;
  }
  if (ones || zeros) return TRUE;
  // The own identifier is six bytes of PhyUniqueId and ten zeros, the form OamBuildReply writes.
  // Without a handle it stays all zeros, a location already accepted above.
  UCHAR own[kOamIdSize] = {};
  if (adapter->AtmUniHandle != nullptr) std::memcpy(own, adapter->AtmUniHandle->PhyUniqueId, 6);
  return std::memcmp(location, own, kOamIdSize) == 0;
}

BOOLEAN OamIsAis(const AtmUniCellDescription* cell) { return cell->Payload[0] == kOamAis; }
BOOLEAN OamIsRdi(const AtmUniCellDescription* cell) { return cell->Payload[0] == kOamRdi; }
BOOLEAN OamIsContinuityCheck(const AtmUniCellDescription* cell) {
  return cell->Payload[0] == kOamContinuityCheck;
}

// The branches exclude each other, so an AIS just turned into RDI is not turned again. A loopback
// goes back with its tag and source unchanged.
void OamBuildReply(ATMUSB_ADAPTER* adapter, AtmUniCellDescription* cell) {
  if (cell->Payload[0] == kOamLoopback) {
    UCHAR* location = cell->Payload + kLoopbackLocation;
    std::memset(location, 0, kOamIdSize);
    if (adapter->AtmUniHandle != nullptr) std::memcpy(location, adapter->AtmUniHandle->PhyUniqueId, 6);
    cell->Payload[kLoopbackIndication] &= static_cast<UCHAR>(~1u);
  } else if (cell->Payload[0] == kOamAis) {
    cell->Payload[0] = kOamRdi;
  } else if (cell->Payload[0] == kOamRdi) {
    // RDI is answered with a continuity-check cell; the peer's equipment expects it so.
    cell->Payload[0] = kOamContinuityCheck;
  }
  OamSetCrc10(cell->Payload);
}

void OamBuildActivateReply(AtmUniCellDescription* cell) {
  cell->Payload[1] = static_cast<UCHAR>((cell->Payload[1] & kDirectionMask) | kActivationConfirmed);
  OamSetCrc10(cell->Payload);
}

void OamBuildDeactivateReply(AtmUniCellDescription* cell) {
  cell->Payload[1] = static_cast<UCHAR>((cell->Payload[1] & kDirectionMask) | kDeactivationConfirmed);
  OamSetCrc10(cell->Payload);
}

// Counts loopbacks alone; answers to AIS and RDI are passed over. The two groups move together:
// flow 2 raises values 2 and 14.
void OamCountFaultCells(ATMUSB_ADAPTER* adapter, const AtmUniCellDescription* cell, ULONG flow) {
  if (cell->Payload[0] != kOamLoopback) return;
  ++adapter->Oam.Counters[CounterIndex(kOamCounterLoopedBack, flow)];
  ++adapter->Oam.Counters[CounterIndex(kOamCounterLoopedBackCopy, flow)];
}

void OamCountLoopbackReplies(ATMUSB_ADAPTER* adapter, const AtmUniCellDescription* cell, ULONG flow) {
  OamState& oam = adapter->Oam;
  // The correlation tag is not compared: any looped-back cell of the flow answers.
  if (cell->Payload[0] != kOamLoopback || cell->Payload[kLoopbackIndication] != 0) return;
  UCHAR age = oam.LoopbackAge;
  if (age == 0 || oam.LoopbackKind != flow) return;
  // The timer may age the loopback out at the same moment: only one of the two ends it.
  if (!oam.LoopbackAge.Replace(age, 0)) return;
  ++oam.Counters[CounterIndex(kOamCounterReplies, flow)];
  oam.Flags.Clear(kOamFlagLoopbackOutstanding);
}

void OamReceiveCell(ATMUSB_ADAPTER* adapter, AtmUniCellDescription* cell, ULONG flow) {
  // The CRC-10 of a received cell is not checked: a cell damaged on the line is answered or
  // ignored like any other, and the far end checks the reply's own CRC.
  if (OamHandleDeactivateRequest(adapter, cell) || OamHandleActivateRequest(adapter, cell)) return;
  if (OamIsLoopbackForUs(adapter, cell) || OamIsAis(cell) || OamIsRdi(cell)) {
    OamBuildReply(adapter, cell);
    if (SendBack(adapter, cell)) OamCountFaultCells(adapter, cell, flow);
    return;
  }
  if (OamIsContinuityCheck(cell)) {
    adapter->Oam.MissCount = 0;
    adapter->Oam.Flags.Clear(kOamFlagLossOfContinuity);
    return;
  }
  OamCountLoopbackReplies(adapter, cell, flow);
}

NTSTATUS OamSendLoopback(ATMUSB_ADAPTER* adapter, ULONG kind) {
  OamState& oam = adapter->Oam;
  if (kind < kOamF4Segment || kind > kOamF5EndToEnd) return STATUS_INVALID_PARAMETER;
  if (oam.LoopbackAge != 0) return STATUS_UNSUCCESSFUL;
  // LastTag is 0 until a loopback has gone out, so tags start at 1, and start there again after a
  // tag of 0.
  if (oam.LastTag == 0) oam.CorrelationCounter = 1;

  AtmUniCellDescription cell{};
  cell.Payload[0] = kOamLoopback;
  cell.Payload[kLoopbackIndication] = 1;
  StoreBe32(cell.Payload + kLoopbackTag, oam.CorrelationCounter);
  std::memset(cell.Payload + kLoopbackLocation, 0xFF, 2 * kOamIdSize);
  std::memset(cell.Payload + kLoopbackUnused, kOamUnused, kCrcField - kLoopbackUnused);
  OamSetCrc10(cell.Payload);
  static_assert(kLoopbackSource == kLoopbackLocation + kOamIdSize);

  UCHAR vpi = oam.TargetVpi;
  ULONG vci = oam.TargetVci;
  if (vpi == 0 && vci == 0) {
    vpi = AdapterCircuitVpi(adapter);
    vci = AdapterCircuitVci(adapter);
  }
  cell.Vpi = vpi;
  switch (kind) {
    case kOamF4Segment: cell.Vci = kVciF4Segment; break;
    case kOamF4EndToEnd: cell.Vci = kVciF4EndToEnd; break;
    default:
      cell.Vci = IsReservedVci(vci) ? 2 : vci;
      cell.Pti = kind == kOamF5Segment ? kPtiF5Segment : kPtiF5EndToEnd;
      break;
  }
  // The loopback is outstanding before its cell leaves: the reply may come back on the USB
  // completion before the send has returned here.
  const ULONG last_tag = oam.LastTag;
  oam.LoopbackKind = static_cast<UCHAR>(kind);
  oam.LastTag = oam.CorrelationCounter;
  oam.Flags.Set(kOamFlagLoopbackOutstanding);
  // The age is written after the kind and the flag, because a nonzero age is what makes the
  // receive path and the timer act on the loopback.
  oam.LoopbackAge = 1;
  if (!SendBack(adapter, &cell)) {
    // Without a free transmit buffer nothing went out: the loopback is neither counted as sent
    // nor left outstanding, and the request still reports success.
    oam.LoopbackAge = 0;
    oam.Flags.Clear(kOamFlagLoopbackOutstanding);
    oam.LastTag = last_tag;
    return STATUS_SUCCESS;
  }
  ++oam.Counters[CounterIndex(kOamCounterSent, kind)];
  ++oam.CorrelationCounter;
  ArmTimer(adapter);
  return STATUS_SUCCESS;
}

void OamInitializeTimer(ATMUSB_ADAPTER* adapter) {
  OamState& oam = adapter->Oam;
  oam.TimerPeriod = kOamTimerPeriodMs;
  CountedTimersInitialize(&oam.TimerRuns);
  NdisMInitializeTimer(&oam.Timer, adapter->MiniportAdapterHandle, OamTimer, adapter);
  oam.TimerInitialised = TRUE;
}

namespace {

void OamSupervise(ATMUSB_ADAPTER* adapter) {
  OamState& oam = adapter->Oam;
  UCHAR age = oam.LoopbackAge;
  // A reply taking the loopback in between wins; the age is not written over it.
  if (age != 0) {
    bool timed_out = age + 1 > kLoopbackAgeLimit;
    if (oam.LoopbackAge.Replace(age, timed_out ? 0 : static_cast<UCHAR>(age + 1)) && timed_out) {
      oam.Flags.Clear(kOamFlagLoopbackOutstanding);
    }
  }
  if ((oam.Flags & kOamFlagSendContinuity) != 0) SendContinuityFlowCell(adapter, kOamContinuityCheck);
  // The count rises only while watching is on. The fifth run without a continuity cell declares
  // the loss; the count is then held at 5, which keeps the UCHAR from wrapping and repeats the RDI
  // on each later run until a cell arrives.
  if ((oam.Flags & kOamFlagWatchContinuity) != 0 && ++oam.MissCount >= kMissLimit) {
    oam.MissCount = kMissLimit;
    oam.Flags.Set(kOamFlagLossOfContinuity);
    SendContinuityFlowCell(adapter, kOamRdi);
  }
  if ((oam.Flags & kOamFlagTimerArmed) != 0 && oam.TimerInitialised) {
    CountedTimerSet(&oam.TimerRuns, &oam.Timer, oam.TimerPeriod);
  }
}

}  // namespace

void OamTimer(PVOID, PVOID context, PVOID, PVOID) {
  auto* adapter = static_cast<ATMUSB_ADAPTER*>(context);
  // A stopped driver skips the supervision and with it the setting of the next run.
  // CountedTimerReturn comes last because the adapter record may go once the last run is returned.
  if (!DriverStopped()) OamSupervise(adapter);
  CountedTimerReturn(&adapter->Oam.TimerRuns);
}
