#pragma once

// The PPPoE client (RFC 2516) of `Rfc2364Mode` 2 and 3: the discovery stage when the TAPI line
// makes a call, the session header in front of every PPP frame sent, the filter on received
// frames and the PADT when the call is dropped. One context per adapter, only in those modes;
// every call does nothing (or passes) without one.

#include "driver/adapter/counted_timers.h"
#include "platform/kernel/ndis/ndis.h"

struct ATMUSB_INSTANCE;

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

// RFC 2516 framing as the client uses it: a 14-byte Ethernet header, then the 6-byte PPPoE
// header (version and type, code, session ID, payload length, the last two big-endian).
inline constexpr ULONG kPppoeEthernetHeaderSize = 14;
inline constexpr ULONG kPppoeFrameHeaderSize = 20;
inline constexpr ULONG kPppoeFrameBufferSize = 1528;
inline constexpr ULONG kPppoeMaxPados = 5;
inline constexpr UINT kPppoeDiscoveryPeriodMs = 2000;
// A session frame is the 20 header bytes and the PPP frame, nothing behind it: the bridged
// encapsulation carries no FCS, so any byte there would be neither payload nor FCS and push a
// full-size frame past Ethernet's 1514 bytes, where the access concentrator drops it. A shorter
// one is padded with zeros to Ethernet's minimum of 60, as every Ethernet sender must.
inline constexpr ULONG kPppoeSessionFrameMinimum = 60;
// The largest PPP frame a session frame carries: RFC 2516's MRU of 1492 is the information field
// alone, and the 2-byte protocol field comes in front of it, so a full 1492-byte IP packet is a
// 1494-byte PPP frame and exactly Ethernet's 1514 bytes on the wire. A longer one is refused with
// a failure and never sent, in both PPPoE modes, so that no frame the peer must drop as oversize
// is ever reported as sent.
inline constexpr ULONG kPppoeMaximumPppFrame = 1494;

// A received discovery frame kept for the next step, from its Ethernet header on.
struct PPPOE_FRAME {
  USHORT Length;  // bytes held in Data
  UCHAR Data[kPppoeFrameBufferSize];
};

// The frames the client sends. Each kind has its own packet record and buffer, so a PADR or
// PADT is never built into the bytes of an earlier frame still waiting in the ATM layer's send
// queue; a kind whose record is still queued (or being handed down) is not sent again.
enum PppoeFrameKind : ULONG { kPppoePadi = 0, kPppoePadr = 1, kPppoePadt = 2, kPppoeFrameKinds = 3 };
struct PPPOE_SEND_RECORD {
  NDIS_WAN_PACKET Packet;  // MacReserved4 = the adapter; no completion to NDIS
  BOOLEAN Sending;         // between its build and the return of AtmUniSendPacket
  USHORT Length;
  UCHAR Frame[kPppoeFrameBufferSize];
};

// One per adapter in modes 2 and 3, zero-filled, tag CVLn. Events come from the TAPI request
// path on the caller's thread and from the timer and the receive path on the dispatch thread,
// so everything that changes lives under the lock. It is taken before the send queue's lock and
// never held across a call into the ATM layer's send path.
struct PPPOE_CONTEXT {
  UCHAR Enabled;
  UCHAR BridgingHeaderLength;  // 10 in mode 2, 2 in mode 3
  NDIS_SPIN_LOCK Lock;
  USHORT SessionId VEL_GUARDED_BY(Lock);  // 0: no session
  UCHAR State VEL_GUARDED_BY(Lock);
  UCHAR PadoCount VEL_GUARDED_BY(Lock);
  UCHAR PadsCount VEL_GUARDED_BY(Lock);
  UCHAR PeerMac[6] VEL_GUARDED_BY(Lock);
  // Offsets of the chosen PADO's tags inside Pado[0]; 0: absent.
  USHORT ServiceNameTag VEL_GUARDED_BY(Lock);
  USHORT AcNameTag VEL_GUARDED_BY(Lock);
  USHORT AcCookieTag VEL_GUARDED_BY(Lock);
  USHORT RelaySessionIdTag VEL_GUARDED_BY(Lock);
  PPPOE_SEND_RECORD Send[kPppoeFrameKinds] VEL_GUARDED_BY(Lock);
  PPPOE_FRAME Pado[kPppoeMaxPados] VEL_GUARDED_BY(Lock);
  PPPOE_FRAME Pads VEL_GUARDED_BY(Lock);
  NDIS_MINIPORT_TIMER DiscoveryTimer;
  // The discovery timer's sets and runs, so that the context outlives its routine.
  COUNTED_TIMERS TimerRuns;
};

// STATUS_SUCCESS, STATUS_INSUFFICIENT_RESOURCES, or STATUS_INVALID_PARAMETER outside modes 2
// and 3. The client starts idle.
NTSTATUS PppoeCreate(ATMUSB_INSTANCE* adapter);
// PASSIVE_LEVEL. Cancels the discovery timer and waits for a routine of it that has already
// started, takes the client's own frames out of the send queue and frees the context.
void PppoeDestroy(ATMUSB_INSTANCE* adapter);
// 0, or STATUS_UNSUCCESSFUL when the event does not apply in the current state (a start also
// when the previous PADI still waits to be sent).
NTSTATUS PppoeDiscoveryEvent(ATMUSB_INSTANCE* adapter, ULONG event);
BOOLEAN PppoeIsInState(ATMUSB_INSTANCE* adapter, UCHAR state);
// The discovery as the TAPI line drives it. The line calls through this table, so that a test
// of the line alone can give the adapter a discovery of its own (`PppoeDiscovery` in the
// adapter record); without one the two functions above serve.
struct PPPOE_DISCOVERY {
  NTSTATUS (*Event)(ATMUSB_INSTANCE* adapter, ULONG event);
  BOOLEAN (*IsInState)(ATMUSB_INSTANCE* adapter, UCHAR state);
};
const PPPOE_DISCOVERY& PppoeDiscoveryOf(const ATMUSB_INSTANCE* adapter);
// data begins with the VC's bridging header. Not 0: pass the frame on; 0: consumed.
ULONG PppoeReceiveFrame(ATMUSB_INSTANCE* adapter, const UCHAR* data, ULONG length);
// Puts the session header in front of the PPP data at *data (the packet's 22 bytes of header
// padding lie before it) and gives the frame's new start and length. A frame under 60 bytes is
// built, zero-padded, in short_frame instead: the caller's
// buffer of kPppoeSessionFrameMinimum bytes, which must live until the bytes are in cells. The
// packet has only its 4 bytes behind the data, and a buffer of the context's own would be
// shared by two senders at once. FALSE (data and length unchanged): there is no session, and
// the frame must not go out, since it would carry session 0; or the PPP frame is longer than
// kPppoeMaximumPppFrame. TRUE without a context, nothing changed.
BOOLEAN PppoeAddSessionHeader(ATMUSB_INSTANCE* adapter, PUCHAR* data, ULONG* length, PUCHAR short_frame);
// ethernet_frame holds length bytes from the Ethernet header on. TRUE for a session frame of the
// session in use from the access concentrator chosen.
BOOLEAN PppoeIsSessionFrame(ATMUSB_INSTANCE* adapter, const UCHAR* ethernet_frame, ULONG length);
// ethernet_frame holds at least the 20 header bytes; available counts the bytes behind them.
// The smaller of available and the PPPoE length field; available without a context.
ULONG PppoeGetPayloadLength(ATMUSB_INSTANCE* adapter, const UCHAR* ethernet_frame, ULONG available);
