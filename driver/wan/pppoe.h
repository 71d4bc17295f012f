#pragma once

// The PPPoE client (RFC 2516) of `Rfc2364Mode` 2 and 3: the discovery stage when the TAPI line
// makes a call, the session header in front of every PPP frame sent, the filter on received
// frames and the PADT when the call is dropped. One context per adapter, only in those modes;
// every call does nothing (or passes) without one.

#include "platform/kernel/ndis.h"

struct ATMUSB_INSTANCE;
struct PPPOE_CONTEXT;

// Discovery states.
inline constexpr UCHAR kPppoeIdle = 0;
inline constexpr UCHAR kPppoePadiSent = 1;
inline constexpr UCHAR kPppoeChoosingPado = 2;
inline constexpr UCHAR kPppoePadrSent = 3;
inline constexpr UCHAR kPppoeCheckingPads = 4;
inline constexpr UCHAR kPppoeSession = 5;
inline constexpr UCHAR kPppoeTerminating = 6;

// Discovery events.
inline constexpr ULONG kPppoeEventStop = 0;
inline constexpr ULONG kPppoeEventStart = 1;
inline constexpr ULONG kPppoeEventPadoTimeout = 2;
inline constexpr ULONG kPppoeEventPadsTimeout = 4;
inline constexpr ULONG kPppoeEventTerminate = 6;

NTSTATUS PppoeCreate(ATMUSB_INSTANCE* adapter);
void PppoeDestroy(ATMUSB_INSTANCE* adapter);
// 0, or STATUS_UNSUCCESSFUL when the event does not apply in the current state.
NTSTATUS PppoeDiscoveryEvent(ATMUSB_INSTANCE* adapter, ULONG event);
BOOLEAN PppoeIsInState(ATMUSB_INSTANCE* adapter, UCHAR state);
// data begins with the VC's bridging header. Not 0: pass the frame on; 0: consumed.
ULONG PppoeReceiveFrame(ATMUSB_INSTANCE* adapter, const UCHAR* data, ULONG length);
// Puts the session header in front of the PPP data at *data (the packet's header padding lies
// before it) and gives the frame's new start and length.
void PppoeAddSessionHeader(ATMUSB_INSTANCE* adapter, PUCHAR* data, ULONG* length);
BOOLEAN PppoeIsSessionFrame(ATMUSB_INSTANCE* adapter, const UCHAR* ethernet_frame, ULONG length);
ULONG PppoeGetPayloadLength(ATMUSB_INSTANCE* adapter, const UCHAR* ethernet_frame, ULONG available);
