#pragma once

// ITU-T I.610 OAM cells on the F4 (virtual path) and F5 (virtual circuit) flows: loopbacks
// addressed here are looped back, AIS is answered with RDI, continuity checking is confirmed,
// sent and watched, and user loopbacks are sent and their replies counted. The receive loop
// hands each cell here before any VC lookup; what is not OAM goes on as user data.

#include "driver/atm/atmuni.h"
#include "driver/atm/oam_state.h"

struct ATMUSB_ADAPTER;

// Flows, in the order of the counter groups; also the kinds of a user loopback.
inline constexpr ULONG kOamF4Segment = 1;
inline constexpr ULONG kOamF4EndToEnd = 2;
inline constexpr ULONG kOamF5Segment = 3;
inline constexpr ULONG kOamF5EndToEnd = 4;
inline constexpr ULONG kOamNotOam = 5;

// OAM type and function (payload byte 0).
inline constexpr UCHAR kOamAis = 0x10;
inline constexpr UCHAR kOamRdi = 0x11;
inline constexpr UCHAR kOamContinuityCheck = 0x14;
inline constexpr UCHAR kOamLoopback = 0x18;
inline constexpr UCHAR kOamActivation = 0x81;
inline constexpr UCHAR kOamUnused = 0x6A;

// Builds the CRC-10 table once at driver entry.
void OamCrc10Initialize();
// The CRC-10 over the 48 payload bytes with the CRC field (bytes 46-47) taken as 0.
USHORT OamCrc10(const UCHAR* payload);
// Clears the CRC field and writes the payload's CRC-10 into it.
void OamSetCrc10(UCHAR* payload);

// The payload types of F5 cells and the VCIs of the F4 flows.
inline constexpr UCHAR kPtiF5Segment = 4;
inline constexpr UCHAR kPtiF5EndToEnd = 5;
inline constexpr ULONG kVciF4Segment = 3;
inline constexpr ULONG kVciF4EndToEnd = 4;

// Whether OamClassifyCell could take a cell of this VCI and payload type for OAM at all: no
// other cell is, whatever the filter, so the receive loop asks only for these.
inline bool OamMayBeOamCell(ULONG vci, UCHAR pti) {
  return pti == kPtiF5Segment || pti == kPtiF5EndToEnd || vci == kVciF4Segment || vci == kVciF4EndToEnd;
}

ULONG OamClassifyCell(ATMUSB_ADAPTER* adapter, const AtmUniCellDescription* cell);
// An OAM cell of the given flow (1-4), decoded by the receive loop into a record of its own.
void OamReceiveCell(ATMUSB_ADAPTER* adapter, AtmUniCellDescription* cell, ULONG flow);

// The receive handlers OamReceiveCell runs in turn.
BOOLEAN OamHandleDeactivateRequest(ATMUSB_ADAPTER* adapter, AtmUniCellDescription* cell);
BOOLEAN OamHandleActivateRequest(ATMUSB_ADAPTER* adapter, AtmUniCellDescription* cell);
BOOLEAN OamIsLoopbackForUs(ATMUSB_ADAPTER* adapter, const AtmUniCellDescription* cell);
BOOLEAN OamIsAis(const AtmUniCellDescription* cell);
BOOLEAN OamIsRdi(const AtmUniCellDescription* cell);
BOOLEAN OamIsContinuityCheck(const AtmUniCellDescription* cell);
void OamBuildReply(ATMUSB_ADAPTER* adapter, AtmUniCellDescription* cell);
void OamBuildActivateReply(AtmUniCellDescription* cell);
void OamBuildDeactivateReply(AtmUniCellDescription* cell);
void OamCountFaultCells(ATMUSB_ADAPTER* adapter, const AtmUniCellDescription* cell, ULONG flow);
void OamCountLoopbackReplies(ATMUSB_ADAPTER* adapter, const AtmUniCellDescription* cell, ULONG flow);

// A user loopback of kind 1-4: 0, also when no transmit buffer was free (then nothing is
// outstanding), or STATUS_UNSUCCESSFUL while one is outstanding.
NTSTATUS OamSendLoopback(ATMUSB_ADAPTER* adapter, ULONG kind);

// Initialise's part: the timer (not yet armed) and its period.
void OamInitializeTimer(ATMUSB_ADAPTER* adapter);
// The NDIS timer routine; its context is the adapter.
void OamTimer(PVOID system_specific1, PVOID context, PVOID system_specific2, PVOID system_specific3);
