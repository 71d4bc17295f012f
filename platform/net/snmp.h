#pragma once

// The SNMP extension agent's interface and the MIB-II agent ("inetmib1.dll", a built-in
// module) that serves ifNumber, ifTable and ipAddrTable from the current machine's network
// (network.h). Names and values the agent hands out are GlobalAlloc blocks; the caller frees
// them with GlobalFree, and the agent frees a binding's old name and value the same way when
// it replaces them.

#include <cstdint>

#include "platform/win32/win32_types.h"

using AsnInteger32 = LONG;
using AsnUnsigned32 = UINT;
using AsnCounter32 = UINT;
using AsnGauge32 = UINT;
using AsnTimeticks = UINT;

struct AsnOctetString {
  BYTE* stream;
  UINT length;
  BOOL dynamic;  // the stream is a block of its own, freed with the value
};
struct AsnObjectIdentifier {
  UINT idLength;
  UINT* ids;
};
using AsnObjectName = AsnObjectIdentifier;
using AsnIPAddress = AsnOctetString;
using AsnOpaque = AsnOctetString;
using AsnSequence = AsnOctetString;
using AsnBits = AsnOctetString;
struct AsnCounter64 {
  ULONGLONG QuadPart;
};

inline constexpr BYTE ASN_INTEGER = 0x02;
inline constexpr BYTE ASN_INTEGER32 = ASN_INTEGER;
inline constexpr BYTE ASN_OCTETSTRING = 0x04;
inline constexpr BYTE ASN_NULL = 0x05;
inline constexpr BYTE ASN_OBJECTIDENTIFIER = 0x06;
inline constexpr BYTE ASN_SEQUENCE = 0x30;
inline constexpr BYTE ASN_IPADDRESS = 0x40;
inline constexpr BYTE ASN_COUNTER32 = 0x41;
inline constexpr BYTE ASN_GAUGE32 = 0x42;
inline constexpr BYTE ASN_TIMETICKS = 0x43;
inline constexpr BYTE ASN_OPAQUE = 0x44;
inline constexpr BYTE ASN_COUNTER64 = 0x46;

struct AsnAny {
  BYTE asnType;
  union {
    AsnInteger32 number;
    AsnUnsigned32 unsigned32;
    AsnCounter64 counter64;
    AsnOctetString string;
    AsnBits bits;
    AsnObjectIdentifier object;
    AsnSequence sequence;
    AsnIPAddress address;
    AsnCounter32 counter;
    AsnGauge32 gauge;
    AsnTimeticks ticks;
    AsnOpaque arbitrary;
  } asnValue;
};
using AsnObjectSyntax = AsnAny;

struct SnmpVarBind {
  AsnObjectName name;
  AsnObjectSyntax value;
};
struct SnmpVarBindList {
  SnmpVarBind* list;
  UINT len;
};

inline constexpr BYTE SNMP_PDU_GET = 0xA0;
inline constexpr BYTE SNMP_PDU_GETNEXT = 0xA1;
inline constexpr AsnInteger32 SNMP_ERRORSTATUS_NOERROR = 0;
inline constexpr AsnInteger32 SNMP_ERRORSTATUS_NOSUCHNAME = 2;
inline constexpr AsnInteger32 SNMP_ERRORSTATUS_GENERR = 5;

// The agent's entry points.
BOOL SnmpExtensionInit(DWORD time_zero_reference, HANDLE* poll_for_trap_event, AsnObjectIdentifier* supported_view);
BOOL SnmpExtensionInitEx(AsnObjectIdentifier* supported_view);
// GET finds each name; GETNEXT moves each binding to the next name of the agent's view in
// lexicographic order. A binding past the end gives SNMP_ERRORSTATUS_NOSUCHNAME and its
// 1-based position. Other requests fail.
BOOL SnmpExtensionQuery(BYTE request_type, SnmpVarBindList* bindings, AsnInteger32* error_status,
                        AsnInteger32* error_index);
BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* generic_trap, AsnInteger32* specific_trap,
                       AsnTimeticks* time_stamp, SnmpVarBindList* bindings);
void SnmpExtensionClose();

using PFNSNMPEXTENSIONINIT = decltype(&SnmpExtensionInit);
using PFNSNMPEXTENSIONINITEX = decltype(&SnmpExtensionInitEx);
using PFNSNMPEXTENSIONQUERY = decltype(&SnmpExtensionQuery);
using PFNSNMPEXTENSIONTRAP = decltype(&SnmpExtensionTrap);
using PFNSNMPEXTENSIONCLOSE = decltype(&SnmpExtensionClose);

namespace velarion::net {
// An agent whose initialisation fails, for the switch that makes it so.
BOOL FailingSnmpExtensionInit(DWORD time_zero_reference, HANDLE* poll_for_trap_event,
                              AsnObjectIdentifier* supported_view);
}  // namespace velarion::net
