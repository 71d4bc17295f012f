/*
 * Fixes the numbers and byte layouts by which telephony requests travel to a WAN miniport as
 * ordinary NDIS queries and sets. An OID selects a request record; each request begins with
 * ulRequestID, then names its device, line or call, and the larger ones end in an embedded record
 * for parameters or results. Handles give the requests their order: an open trades TAPI's htLine
 * for the provider's hdLine, a call trades htCall for hdCall, and later requests use the
 * provider's handles until the closes. Progress comes back separately as NDIS_TAPI_EVENT, which
 * carries TAPI's handles. There is no state here, and the size assertions stop the build when a
 * field changes a record's length.
 */
#pragma once

// The NDIS TAPI requests between NDISWAN's TAPI side and a WAN miniport's TAPI provider: the
// object identifiers, the request records, the LINE_* records inside them, the TAPI constants
// they use and the status codes of a refusal.
//
// Each record is the fixed part of its request; variable data (strings, the caps' trailing
// texts) follows it in the same buffer at offsets counted from the start of the LINE_* or
// VAR_STRING record that names them. The fixed parts are laid out to fit inside the minimum
// length the provider demands of each request, so a request that passes that check can be read
// whole. Handles are 32-bit values (ndis_wan.h).

#include "platform/kernel/ndis/ndis.h"
#include "platform/kernel/ndis/ndis_wan.h"

using HTAPI_LINE = NDIS_WAN_HANDLE;  // TAPI's name for its line
using HTAPI_CALL = NDIS_WAN_HANDLE;  // TAPI's name for its call
using HDRV_LINE = NDIS_WAN_HANDLE;   // the provider's name for the line
using HDRV_CALL = NDIS_WAN_HANDLE;   // the provider's name for the call

// ---- Object identifiers, numbered in alphabetical order through the TAPI range ----
inline constexpr NDIS_OID OID_TAPI_ACCEPT = 0x07030101;
// The low byte counts in hexadecimal without gaps, so 0x0F is followed by 0x10. These values are
// shared with the driver: slipping a new identifier into its alphabetical place would renumber
// everything after it and make the two sides disagree.
inline constexpr NDIS_OID OID_TAPI_ANSWER = 0x07030102;
inline constexpr NDIS_OID OID_TAPI_CLOSE = 0x07030103;
inline constexpr NDIS_OID OID_TAPI_CLOSE_CALL = 0x07030104;
inline constexpr NDIS_OID OID_TAPI_CONDITIONAL_MEDIA_DETECTION = 0x07030105;
inline constexpr NDIS_OID OID_TAPI_CONFIG_DIALOG = 0x07030106;
inline constexpr NDIS_OID OID_TAPI_DEV_SPECIFIC = 0x07030107;
inline constexpr NDIS_OID OID_TAPI_DIAL = 0x07030108;
inline constexpr NDIS_OID OID_TAPI_DROP = 0x07030109;
inline constexpr NDIS_OID OID_TAPI_GET_ADDRESS_CAPS = 0x0703010A;
inline constexpr NDIS_OID OID_TAPI_GET_ADDRESS_ID = 0x0703010B;
inline constexpr NDIS_OID OID_TAPI_GET_ADDRESS_STATUS = 0x0703010C;
inline constexpr NDIS_OID OID_TAPI_GET_CALL_ADDRESS_ID = 0x0703010D;
inline constexpr NDIS_OID OID_TAPI_GET_CALL_INFO = 0x0703010E;
inline constexpr NDIS_OID OID_TAPI_GET_CALL_STATUS = 0x0703010F;
inline constexpr NDIS_OID OID_TAPI_GET_DEV_CAPS = 0x07030110;
inline constexpr NDIS_OID OID_TAPI_GET_DEV_CONFIG = 0x07030111;
inline constexpr NDIS_OID OID_TAPI_GET_EXTENSION_ID = 0x07030112;
inline constexpr NDIS_OID OID_TAPI_GET_ID = 0x07030113;
inline constexpr NDIS_OID OID_TAPI_GET_LINE_DEV_STATUS = 0x07030114;
inline constexpr NDIS_OID OID_TAPI_MAKE_CALL = 0x07030115;
inline constexpr NDIS_OID OID_TAPI_NEGOTIATE_EXT_VERSION = 0x07030116;
// Travels as a query although it changes the provider's state, because the provider has to hand
// back hdLine in the same buffer. OID_TAPI_MAKE_CALL is a query for the same reason, with hdCall.
inline constexpr NDIS_OID OID_TAPI_OPEN = 0x07030117;
inline constexpr NDIS_OID OID_TAPI_PROVIDER_INITIALIZE = 0x07030118;
inline constexpr NDIS_OID OID_TAPI_PROVIDER_SHUTDOWN = 0x07030119;
inline constexpr NDIS_OID OID_TAPI_SECURE_CALL = 0x0703011A;
inline constexpr NDIS_OID OID_TAPI_SELECT_EXT_VERSION = 0x0703011B;
inline constexpr NDIS_OID OID_TAPI_SEND_USER_USER_INFO = 0x0703011C;
inline constexpr NDIS_OID OID_TAPI_SET_APP_SPECIFIC = 0x0703011D;
inline constexpr NDIS_OID OID_TAPI_SET_CALL_PARAMS = 0x0703011E;
inline constexpr NDIS_OID OID_TAPI_SET_DEFAULT_MEDIA_DETECTION = 0x0703011F;
inline constexpr NDIS_OID OID_TAPI_SET_DEV_CONFIG = 0x07030120;
inline constexpr NDIS_OID OID_TAPI_SET_MEDIA_MODE = 0x07030121;
inline constexpr NDIS_OID OID_TAPI_SET_STATUS_MESSAGES = 0x07030122;

// ---- Refusals ----
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INCOMPATIBLEEXTVERSION = NtStatus(0xC0012007);
// The codes have gaps (0x2008 is followed by 0x200A, then 0x200D), so none may be derived by
// counting from its neighbour. The leading 0xC is the error severity, which makes each of them a
// failure to a caller that tests only the severity.
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INUSE = NtStatus(0xC0012008);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALADDRESSID = NtStatus(0xC001200A);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALCALLHANDLE = NtStatus(0xC001200D);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALDEVICECLASS = NtStatus(0xC0012010);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALLINEHANDLE = NtStatus(0xC0012011);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALLINESTATE = NtStatus(0xC0012012);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_NODRIVER = NtStatus(0xC0012015);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_OPERATIONUNAVAIL = NtStatus(0xC0012016);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALADDRESS = NtStatus(0xC0012018);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_ALLOCATED = NtStatus(0xC001201B);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALADDRESSSTATE = NtStatus(0xC001201C);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALPARAM = NtStatus(0xC001201D);

// ---- TAPI constants ----
inline constexpr ULONG LINECALLSTATE_IDLE = 0x00000001;
// Call states are single bits, so one value names the current state while a capability mask can
// combine several. DIALING with CONNECTED, for example, is 0x10 | 0x100 = 0x110.
inline constexpr ULONG LINECALLSTATE_OFFERING = 0x00000002;
inline constexpr ULONG LINECALLSTATE_ACCEPTED = 0x00000004;
inline constexpr ULONG LINECALLSTATE_DIALTONE = 0x00000008;
inline constexpr ULONG LINECALLSTATE_DIALING = 0x00000010;
inline constexpr ULONG LINECALLSTATE_RINGBACK = 0x00000020;
inline constexpr ULONG LINECALLSTATE_BUSY = 0x00000040;
inline constexpr ULONG LINECALLSTATE_SPECIALINFO = 0x00000080;
inline constexpr ULONG LINECALLSTATE_CONNECTED = 0x00000100;
inline constexpr ULONG LINECALLSTATE_PROCEEDING = 0x00000200;
inline constexpr ULONG LINECALLSTATE_ONHOLD = 0x00000400;
// The values jump from 0x400 to 0x4000 here, so a state cannot be computed by shifting the one
// declared before it.
inline constexpr ULONG LINECALLSTATE_DISCONNECTED = 0x00004000;
inline constexpr ULONG LINECALLSTATE_UNKNOWN = 0x00008000;

inline constexpr ULONG LINEDEVSTATE_OTHER = 0x00000001;
inline constexpr ULONG LINEDEVSTATE_RINGING = 0x00000002;
// Line states and call states are separate number spaces: CONNECTED is 0x4 here and 0x100 among
// the call states, where 0x4 means ACCEPTED.
inline constexpr ULONG LINEDEVSTATE_CONNECTED = 0x00000004;
inline constexpr ULONG LINEDEVSTATE_DISCONNECTED = 0x00000008;
inline constexpr ULONG LINEDEVSTATE_INSERVICE = 0x00000040;
inline constexpr ULONG LINEDEVSTATE_OUTOFSERVICE = 0x00000080;
inline constexpr ULONG LINEDEVSTATE_OPEN = 0x00000200;
inline constexpr ULONG LINEDEVSTATE_CLOSE = 0x00000400;
inline constexpr ULONG LINEDEVSTATE_REINIT = 0x00040000;

// The detail that goes with a DISCONNECTED call state. BUSY is 0x20 here, while the busy call
// state is 0x40, so a state cannot be passed on as a disconnect mode.
inline constexpr ULONG LINEDISCONNECTMODE_NORMAL = 0x00000001;
inline constexpr ULONG LINEDISCONNECTMODE_UNKNOWN = 0x00000002;
inline constexpr ULONG LINEDISCONNECTMODE_REJECT = 0x00000004;
inline constexpr ULONG LINEDISCONNECTMODE_BUSY = 0x00000020;
inline constexpr ULONG LINEDISCONNECTMODE_NOANSWER = 0x00000040;

// The detail of a DIALTONE call state, as LINEBUSYMODE_UNKNOWN is of a BUSY one. The number 1 is
// also LINEDISCONNECTMODE_NORMAL, so a mode has a meaning only together with its call state.
inline constexpr ULONG LINEDIALTONEMODE_NORMAL = 0x00000001;
inline constexpr ULONG LINEBUSYMODE_UNKNOWN = 0x00000008;
inline constexpr ULONG LINEMEDIAMODE_DIGITALDATA = 0x00000100;
inline constexpr ULONG LINEBEARERMODE_DATA = 0x00000008;
// Tells how an address is named: by its number on the line or by its dialable string. As bits the
// two can be combined in the ulAddressModes capability, giving 3, whereas a request selects one of
// them.
inline constexpr ULONG LINEADDRESSMODE_ADDRESSID = 0x00000001;
inline constexpr ULONG LINEADDRESSMODE_DIALABLEADDR = 0x00000002;
inline constexpr ULONG LINEADDRESSSHARING_PRIVATE = 0x00000001;
// Selects which of the line, address and call named in NDIS_TAPI_GET_ID the request is about.
inline constexpr ULONG LINECALLSELECT_LINE = 0x00000001;
inline constexpr ULONG LINECALLSELECT_ADDRESS = 0x00000002;
inline constexpr ULONG LINECALLSELECT_CALL = 0x00000004;
inline constexpr ULONG LINECALLPRIVILEGE_OWNER = 0x00000004;
// The status flags number the same conditions differently from LINEDEVSTATE_*: CONNECTED is 0x1
// here and 0x4 there, and INSERVICE is 0x4 here and 0x40 there. Copying an event's state into
// ulDevStatusFlags would therefore report the wrong condition.
inline constexpr ULONG LINEDEVSTATUSFLAGS_CONNECTED = 0x00000001;
inline constexpr ULONG LINEDEVSTATUSFLAGS_INSERVICE = 0x00000004;
// Announces that closing the line while a call is active drops the call.
inline constexpr ULONG LINEDEVCAPFLAGS_CLOSEDROP = 0x00000020;
inline constexpr ULONG STRINGFORMAT_ASCII = 0x00000001;
// Marks bytes that are not text, so their length has to come from ulStringSize and not from a
// search for a NUL.
inline constexpr ULONG STRINGFORMAT_BINARY = 0x00000004;

// The messages of NDIS_STATUS_TAPI_INDICATION.
inline constexpr ULONG LINE_CALLSTATE = 2;
// Message numbers are plain values and not bits, although 2 and 8 look like bits; ulMsg has to be
// compared for equality.
inline constexpr ULONG LINE_LINEDEVSTATE = 8;
inline constexpr ULONG LINE_NEWCALL = 500;

// The buffer of NDIS_STATUS_TAPI_INDICATION.
struct NDIS_TAPI_EVENT {
  // Both handles are TAPI's own names, received at the open and with the call, so the receiver can
  // find its line and call without knowing the provider's handles.
  HTAPI_LINE htLine;
  HTAPI_CALL htCall;
  ULONG ulMsg;
  // The parameters depend on ulMsg. For LINE_CALLSTATE the first is a LINECALLSTATE_* value and
  // the second its mode; for LINE_LINEDEVSTATE the first is a LINEDEVSTATE_* value.
  ULONG ulParam1;
  ULONG ulParam2;
  ULONG ulParam3;
};
// Six fields of four bytes. With pointer-sized handles on a 64-bit build the record would grow to
// 8 + 8 + 16 = 32 bytes and the driver would read ulMsg from the wrong place. The assertion checks
// the length only: swapping two ULONG fields would still pass.
static_assert(sizeof(NDIS_TAPI_EVENT) == 24);

// ---- Records inside the requests ----

// A string the provider returns; its bytes follow at ulStringOffset from the record's start.
struct VAR_STRING {
  // The caller gives the room in ulTotalSize; the provider answers with the room the whole result
  // needs and the part it used. A needed size above the total tells the caller to ask again with a
  // larger buffer.
  ULONG ulTotalSize;
  ULONG ulNeededSize;
  ULONG ulUsedSize;
  ULONG ulStringFormat;
  ULONG ulStringSize;
  // A string directly behind the record has offset 24, wherever the record itself sits in the
  // request.
  ULONG ulStringOffset;
};
static_assert(sizeof(VAR_STRING) == 24);

struct LINE_DIAL_PARAMS {
  ULONG ulDialPause;
  ULONG ulDialSpeed;
  ULONG ulDigitDuration;
};
static_assert(sizeof(LINE_DIAL_PARAMS) == 12);

struct LINE_CALL_PARAMS {
  ULONG ulTotalSize;
  ULONG ulBearerMode;
  ULONG ulMinRate;
  ULONG ulMaxRate;
  ULONG ulMediaMode;
  ULONG ulCallParamFlags;
  // With LINEADDRESSMODE_ADDRESSID the originating address is the number in ulAddressID; with
  // LINEADDRESSMODE_DIALABLEADDR it is the string named by the ulOrigAddress pair below.
  ULONG ulAddressMode;
  ULONG ulAddressID;
  LINE_DIAL_PARAMS DialParams;
  // From here on come eight size and offset pairs. The offsets count from the start of this
  // record, so data directly behind it starts at 108 even when the record lies deeper in a
  // request.
  ULONG ulOrigAddressSize;
  ULONG ulOrigAddressOffset;
  ULONG ulDisplayableAddressSize;
  ULONG ulDisplayableAddressOffset;
  ULONG ulCalledPartySize;
  ULONG ulCalledPartyOffset;
  ULONG ulCommentSize;
  ULONG ulCommentOffset;
  ULONG ulUserUserInfoSize;
  ULONG ulUserUserInfoOffset;
  ULONG ulHighLevelCompSize;
  ULONG ulHighLevelCompOffset;
  ULONG ulLowLevelCompSize;
  ULONG ulLowLevelCompOffset;
  ULONG ulDevSpecificSize;
  ULONG ulDevSpecificOffset;
};
// 32 bytes up to the dial parameters, 12 for them and 64 for the eight pairs.
static_assert(sizeof(LINE_CALL_PARAMS) == 108);

// The line's capabilities; the provider information and the line name follow the record.
struct LINE_DEV_CAPS {
  ULONG ulTotalSize;
  ULONG ulNeededSize;
  ULONG ulUsedSize;
  ULONG ulProviderInfoSize;
  // Worked example: provider information of 10 bytes directly behind the record has offset 236,
  // and a line name after it has offset 246. Both count from this record and not from the request
  // around it.
  ULONG ulProviderInfoOffset;
  ULONG ulSwitchInfoSize;
  ULONG ulSwitchInfoOffset;
  ULONG ulPermanentLineID;
  ULONG ulLineNameSize;
  ULONG ulLineNameOffset;
  ULONG ulStringFormat;
  ULONG ulAddressModes;
  ULONG ulNumAddresses;
  ULONG ulBearerModes;
  ULONG ulMaxRate;
  ULONG ulMediaModes;
  ULONG ulGenerateToneModes;
  ULONG ulGenerateToneMaxNumFreq;
  ULONG ulGenerateDigitModes;
  ULONG ulMonitorToneMaxNumFreq;
  ULONG ulMonitorToneMaxNumEntries;
  ULONG ulMonitorDigitModes;
  ULONG ulGatherDigitsMinTimeout;
  ULONG ulGatherDigitsMaxTimeout;
  ULONG ulMedCtlDigitMaxListSize;
  ULONG ulMedCtlMediaMaxListSize;
  ULONG ulMedCtlToneMaxListSize;
  ULONG ulMedCtlCallStateMaxListSize;
  ULONG ulDevCapFlags;
  ULONG ulMaxNumActiveCalls;
  ULONG ulAnswerMode;
  ULONG ulRingModes;
  ULONG ulLineStates;
  ULONG ulUUIAcceptSize;
  ULONG ulUUIAnswerSize;
  ULONG ulUUIMakeCallSize;
  ULONG ulUUIDropSize;
  ULONG ulUUISendUserUserInfoSize;
  ULONG ulUUICallInfoSize;
  // These 20 words bring the 39 named ones to 59, which is 236 bytes. A field added before them
  // has to be taken out of the array to keep the length.
  ULONG ulReserved[20];
};
static_assert(sizeof(LINE_DEV_CAPS) == 236);

// The address's capabilities; the address string follows the record.
struct LINE_ADDRESS_CAPS {
  ULONG ulTotalSize;
  ULONG ulNeededSize;
  ULONG ulUsedSize;
  ULONG ulLineDeviceID;
  ULONG ulAddressSize;
  // An address directly behind the record has offset 176 here, which is byte 192 of
  // NDIS_TAPI_GET_ADDRESS_CAPS, since that request puts 16 bytes in front.
  ULONG ulAddressOffset;
  ULONG ulDevSpecificSize;
  ULONG ulDevSpecificOffset;
  ULONG ulAddressSharing;
  ULONG ulAddressStates;
  ULONG ulCallInfoStates;
  ULONG ulCallerIDFlags;
  ULONG ulCalledIDFlags;
  ULONG ulConnectedIDFlags;
  ULONG ulRedirectionIDFlags;
  ULONG ulRedirectingIDFlags;
  ULONG ulCallStates;
  ULONG ulDialToneModes;
  ULONG ulBusyModes;
  ULONG ulSpecialInfo;
  ULONG ulDisconnectModes;
  ULONG ulMaxNumActiveCalls;
  ULONG ulMaxNumOnHoldCalls;
  ULONG ulMaxNumOnHoldPendingCalls;
  ULONG ulMaxNumConference;
  ULONG ulMaxNumTransConf;
  ULONG ulAddrCapFlags;
  ULONG ulCallFeatures;
  ULONG ulReserved[16];
};
static_assert(sizeof(LINE_ADDRESS_CAPS) == 176);

struct LINE_ADDRESS_STATUS {
  ULONG ulTotalSize;
  ULONG ulNeededSize;
  ULONG ulUsedSize;
  ULONG ulNumInUse;
  ULONG ulNumActiveCalls;
  ULONG ulNumOnHoldCalls;
  ULONG ulNumOnHoldPendCalls;
  ULONG ulAddressFeatures;
  ULONG ulNumRingsNoAnswer;
  ULONG ulForwardNumEntries;
  ULONG ulForwardSize;
  ULONG ulForwardOffset;
  ULONG ulTerminalModesSize;
  ULONG ulTerminalModesOffset;
  ULONG ulDevSpecificSize;
  ULONG ulDevSpecificOffset;
};
static_assert(sizeof(LINE_ADDRESS_STATUS) == 64);

struct LINE_CALL_INFO {
  ULONG ulTotalSize;
  ULONG ulNeededSize;
  ULONG ulUsedSize;
  // A 32-bit handle, so it takes the same four bytes as its neighbours on a 64-bit build too.
  NDIS_WAN_HANDLE hLine;
  ULONG ulLineDeviceID;
  ULONG ulAddressID;
  ULONG ulBearerMode;
  ULONG ulRate;
  ULONG ulMediaMode;
  ULONG ulAppSpecific;
  ULONG ulCallID;
  ULONG ulRelatedCallID;
  ULONG ulCallParamFlags;
  ULONG ulCallStates;
  ULONG ulMonitorDigitModes;
  ULONG ulMonitorMediaModes;
  LINE_DIAL_PARAMS DialParams;
  ULONG ulOrigin;
  ULONG ulReason;
  ULONG ulCompletionID;
  ULONG ulNumOwners;
  ULONG ulNumMonitors;
  ULONG ulCountryCode;
  ULONG ulTrunk;
  // Fills 192 of the 296 bytes: 64 before the dial parameters, 12 for them and 28 after them come
  // to 104.
  ULONG ulReserved[48];
};
static_assert(sizeof(LINE_CALL_INFO) == 296);

struct LINE_CALL_STATUS {
  ULONG ulTotalSize;
  ULONG ulNeededSize;
  ULONG ulUsedSize;
  ULONG ulCallState;
  // Read according to ulCallState: a LINEDISCONNECTMODE_* value for DISCONNECTED, a LINEBUSYMODE_*
  // value for BUSY, a LINEDIALTONEMODE_* value for DIALTONE.
  ULONG ulCallStateMode;
  ULONG ulCallPrivilege;
  ULONG ulCallFeatures;
  ULONG ulDevSpecificSize;
  ULONG ulDevSpecificOffset;
};
static_assert(sizeof(LINE_CALL_STATUS) == 36);

struct LINE_DEV_STATUS {
  ULONG ulTotalSize;
  ULONG ulNeededSize;
  ULONG ulUsedSize;
  ULONG ulNumOpens;
  ULONG ulOpenMediaModes;
  ULONG ulNumActiveCalls;
  ULONG ulNumOnHoldCalls;
  ULONG ulNumOnHoldPendCalls;
  ULONG ulLineFeatures;
  ULONG ulNumCallCompletions;
  ULONG ulRingMode;
  ULONG ulSignalLevel;
  ULONG ulBatteryLevel;
  ULONG ulRoamMode;
  // Takes LINEDEVSTATUSFLAGS_* bits and not the LINEDEVSTATE_* values that events carry.
  ULONG ulDevStatusFlags;
  ULONG ulTerminalModesSize;
  ULONG ulTerminalModesOffset;
  ULONG ulDevSpecificSize;
  ULONG ulDevSpecificOffset;
};
static_assert(sizeof(LINE_DEV_STATUS) == 76);

struct LINE_EXTENSION_ID {
  ULONG ulExtensionID0;
  ULONG ulExtensionID1;
  ULONG ulExtensionID2;
  ULONG ulExtensionID3;
};
static_assert(sizeof(LINE_EXTENSION_ID) == 16);

// ---- The requests (queries) ----

struct NDIS_TAPI_CONFIG_DIALOG {
  ULONG ulRequestID;
  ULONG ulDeviceID;
  ULONG ulDeviceClassSize;
  ULONG ulDeviceClassOffset;
  ULONG ulLibraryNameTotalSize;
  ULONG ulLibraryNameNeededSize;
};
static_assert(sizeof(NDIS_TAPI_CONFIG_DIALOG) == 24);

struct NDIS_TAPI_DEV_SPECIFIC {
  ULONG ulRequestID;
  ULONG ulAddressID;
  HDRV_LINE hdLine;
  HDRV_CALL hdCall;
  // The length of the parameters behind the record. There is no offset field, so they start at
  // byte 20.
  ULONG ulParamsSize;
};
static_assert(sizeof(NDIS_TAPI_DEV_SPECIFIC) == 20);

struct NDIS_TAPI_GET_ADDRESS_CAPS {
  ULONG ulRequestID;
  ULONG ulDeviceID;
  ULONG ulAddressID;
  ULONG ulExtVersion;
  // The embedded record is the last member, so what follows the request also follows the record,
  // and the record's own offsets can reach it. The other requests with an embedded record keep the
  // same order; a field added after it would break this.
  LINE_ADDRESS_CAPS LineAddressCaps;
};
static_assert(sizeof(NDIS_TAPI_GET_ADDRESS_CAPS) == 192);

// The address (ulAddressSize bytes) follows the record.
struct NDIS_TAPI_GET_ADDRESS_ID {
  ULONG ulRequestID;
  HDRV_LINE hdLine;
  ULONG ulAddressID;
  ULONG ulAddressMode;
  ULONG ulAddressSize;
};
static_assert(sizeof(NDIS_TAPI_GET_ADDRESS_ID) == 20);

struct NDIS_TAPI_GET_ADDRESS_STATUS {
  ULONG ulRequestID;
  HDRV_LINE hdLine;
  ULONG ulAddressID;
  LINE_ADDRESS_STATUS LineAddressStatus;
};
static_assert(sizeof(NDIS_TAPI_GET_ADDRESS_STATUS) == 76);

struct NDIS_TAPI_GET_CALL_ADDRESS_ID {
  ULONG ulRequestID;
  HDRV_CALL hdCall;
  ULONG ulAddressID;
};
static_assert(sizeof(NDIS_TAPI_GET_CALL_ADDRESS_ID) == 12);

struct NDIS_TAPI_GET_CALL_INFO {
  ULONG ulRequestID;
  HDRV_CALL hdCall;
  LINE_CALL_INFO LineCallInfo;
};
static_assert(sizeof(NDIS_TAPI_GET_CALL_INFO) == 304);

struct NDIS_TAPI_GET_CALL_STATUS {
  ULONG ulRequestID;
  HDRV_CALL hdCall;
  LINE_CALL_STATUS LineCallStatus;
};
static_assert(sizeof(NDIS_TAPI_GET_CALL_STATUS) == 44);

struct NDIS_TAPI_GET_DEV_CAPS {
  ULONG ulRequestID;
  ULONG ulDeviceID;
  ULONG ulExtVersion;
  LINE_DEV_CAPS LineDevCaps;
};
static_assert(sizeof(NDIS_TAPI_GET_DEV_CAPS) == 248);

// The device class (a NUL-terminated ANSI string) lies at ulDeviceClassOffset from the start of
// the request.
struct NDIS_TAPI_GET_DEV_CONFIG {
  ULONG ulRequestID;
  ULONG ulDeviceID;
  ULONG ulDeviceClassSize;
  // The two offsets in this request have different bases. This one counts from byte 0 of the
  // request, while DeviceConfig's ulStringOffset counts from DeviceConfig at byte 16, so a string
  // offset of 24 there means byte 40 here.
  ULONG ulDeviceClassOffset;
  VAR_STRING DeviceConfig;
};
static_assert(sizeof(NDIS_TAPI_GET_DEV_CONFIG) == 40);

struct NDIS_TAPI_GET_EXTENSION_ID {
  ULONG ulRequestID;
  ULONG ulDeviceID;
  LINE_EXTENSION_ID LineExtensionID;
};
static_assert(sizeof(NDIS_TAPI_GET_EXTENSION_ID) == 24);

struct NDIS_TAPI_GET_ID {
  ULONG ulRequestID;
  HDRV_LINE hdLine;
  ULONG ulAddressID;
  HDRV_CALL hdCall;
  // A LINECALLSELECT_* value that decides which of hdLine, ulAddressID and hdCall above counts.
  ULONG ulSelect;
  ULONG ulDeviceClassSize;
  ULONG ulDeviceClassOffset;
  // Starts at byte 28, so an identifier at string offset 24 begins at byte 52, directly behind the
  // request.
  VAR_STRING DeviceID;
};
static_assert(sizeof(NDIS_TAPI_GET_ID) == 52);

struct NDIS_TAPI_GET_LINE_DEV_STATUS {
  ULONG ulRequestID;
  HDRV_LINE hdLine;
  LINE_DEV_STATUS LineDevStatus;
};
static_assert(sizeof(NDIS_TAPI_GET_LINE_DEV_STATUS) == 84);

// The destination address (ulDestAddressSize bytes, NUL included) lies at ulDestAddressOffset
// from the start of the request.
struct NDIS_TAPI_MAKE_CALL {
  ULONG ulRequestID;
  HDRV_LINE hdLine;
  // Goes in as TAPI's name for the new call, and hdCall comes back as the provider's. Both are
  // aliases of one handle type, so the compiler does not notice when they are exchanged.
  HTAPI_CALL htCall;
  HDRV_CALL hdCall;
  ULONG ulDestAddressSize;
  ULONG ulDestAddressOffset;
  BOOLEAN bUseDefaultLineCallParams;
  // Names the padding after the one-byte flag, which keeps LineCallParams at byte 28. A
  // destination address behind the request thus has offset 136 from the request's start, while the
  // same place is offset 108 for a field of LineCallParams.
  UCHAR Reserved[3];
  LINE_CALL_PARAMS LineCallParams;
};
static_assert(sizeof(NDIS_TAPI_MAKE_CALL) == 136);

struct NDIS_TAPI_NEGOTIATE_EXT_VERSION {
  ULONG ulRequestID;
  ULONG ulDeviceID;
  // The caller offers the range from low to high, and the provider puts the version it chose in
  // ulExtVersion.
  ULONG ulLowVersion;
  ULONG ulHighVersion;
  ULONG ulExtVersion;
};
static_assert(sizeof(NDIS_TAPI_NEGOTIATE_EXT_VERSION) == 20);

struct NDIS_TAPI_OPEN {
  ULONG ulRequestID;
  ULONG ulDeviceID;
  // TAPI's handle goes in and the provider's comes back in hdLine. Events name the line by the
  // first, later requests by the second.
  HTAPI_LINE htLine;
  HDRV_LINE hdLine;
};
static_assert(sizeof(NDIS_TAPI_OPEN) == 16);

struct NDIS_TAPI_PROVIDER_INITIALIZE {
  ULONG ulRequestID;
  // The first device number given to this provider, which returns its number of lines in
  // ulNumLineDevs. A base of 2 with 3 lines covers the devices 2, 3 and 4.
  ULONG ulDeviceIDBase;
  ULONG ulNumLineDevs;
  ULONG ulProviderID;
};
static_assert(sizeof(NDIS_TAPI_PROVIDER_INITIALIZE) == 16);

// ---- The requests (sets) ----

// User-to-user information (ulUserUserInfoSize bytes) follows the record.
struct NDIS_TAPI_ACCEPT {
  ULONG ulRequestID;
  HDRV_CALL hdCall;
  // Zero when no information follows; otherwise the bytes start at 12. The answer, drop and send
  // requests are aliases of this record, so a field added for one of them changes all four.
  ULONG ulUserUserInfoSize;
};
static_assert(sizeof(NDIS_TAPI_ACCEPT) == 12);
using NDIS_TAPI_ANSWER = NDIS_TAPI_ACCEPT;
using NDIS_TAPI_DROP = NDIS_TAPI_ACCEPT;
using NDIS_TAPI_SEND_USER_USER_INFO = NDIS_TAPI_ACCEPT;

// The address (ulDestAddressSize bytes) follows the record.
struct NDIS_TAPI_DIAL {
  ULONG ulRequestID;
  HDRV_CALL hdCall;
  // Unlike NDIS_TAPI_MAKE_CALL there is no offset field: the address has its fixed place at byte
  // 12.
  ULONG ulDestAddressSize;
};
static_assert(sizeof(NDIS_TAPI_DIAL) == 12);

struct NDIS_TAPI_CLOSE_CALL {
  ULONG ulRequestID;
  HDRV_CALL hdCall;
};
static_assert(sizeof(NDIS_TAPI_CLOSE_CALL) == 8);
using NDIS_TAPI_SECURE_CALL = NDIS_TAPI_CLOSE_CALL;

struct NDIS_TAPI_SET_CALL_PARAMS {
  ULONG ulRequestID;
  HDRV_CALL hdCall;
  ULONG ulBearerMode;
  ULONG ulMinRate;
  ULONG ulMaxRate;
  // Tells whether LineDialParams holds values to apply. The reserved bytes after it keep those
  // parameters at byte 24, on a four-byte boundary.
  BOOLEAN bSetLineDialParams;
  UCHAR Reserved[3];
  LINE_DIAL_PARAMS LineDialParams;
};
static_assert(sizeof(NDIS_TAPI_SET_CALL_PARAMS) == 36);

struct NDIS_TAPI_SET_APP_SPECIFIC {
  ULONG ulRequestID;
  HDRV_CALL hdCall;
  ULONG ulAppSpecific;
};
static_assert(sizeof(NDIS_TAPI_SET_APP_SPECIFIC) == 12);

struct NDIS_TAPI_CLOSE {
  ULONG ulRequestID;
  // The layout equals that of NDIS_TAPI_CLOSE_CALL, but the handle names a line. With one
  // underlying handle type, only the record's name and the OID keep the two requests apart.
  HDRV_LINE hdLine;
};
static_assert(sizeof(NDIS_TAPI_CLOSE) == 8);

struct NDIS_TAPI_CONDITIONAL_MEDIA_DETECTION {
  ULONG ulRequestID;
  HDRV_LINE hdLine;
  ULONG ulMediaModes;
  // Begins at byte 12, so data directly behind the request is at byte 120 of the request and at
  // offset 108 of these parameters.
  LINE_CALL_PARAMS LineCallParams;
};
static_assert(sizeof(NDIS_TAPI_CONDITIONAL_MEDIA_DETECTION) == 120);

struct NDIS_TAPI_SET_DEFAULT_MEDIA_DETECTION {
  ULONG ulRequestID;
  HDRV_LINE hdLine;
  ULONG ulMediaModes;
};
static_assert(sizeof(NDIS_TAPI_SET_DEFAULT_MEDIA_DETECTION) == 12);

struct NDIS_TAPI_SET_MEDIA_MODE {
  ULONG ulRequestID;
  // Names a call, whereas the media detection requests above name a line, because those apply to
  // calls yet to come.
  HDRV_CALL hdCall;
  ULONG ulMediaMode;
};
static_assert(sizeof(NDIS_TAPI_SET_MEDIA_MODE) == 12);

struct NDIS_TAPI_SELECT_EXT_VERSION {
  ULONG ulRequestID;
  HDRV_LINE hdLine;
  ULONG ulExtVersion;
};
static_assert(sizeof(NDIS_TAPI_SELECT_EXT_VERSION) == 12);

// The configuration (ulDeviceConfigSize bytes) follows the record; the device class lies at
// ulDeviceClassOffset from the start of the request.
struct NDIS_TAPI_SET_DEV_CONFIG {
  ULONG ulRequestID;
  ULONG ulDeviceID;
  ULONG ulDeviceClassSize;
  // The configuration occupies the bytes from 20 on, so the class string has to lie clear of it:
  // with a configuration of 8 bytes, at offset 28 or later.
  ULONG ulDeviceClassOffset;
  ULONG ulDeviceConfigSize;
};
static_assert(sizeof(NDIS_TAPI_SET_DEV_CONFIG) == 20);

struct NDIS_TAPI_SET_STATUS_MESSAGES {
  ULONG ulRequestID;
  HDRV_LINE hdLine;
  // A mask of the LINEDEVSTATE_* changes to be reported: CONNECTED with DISCONNECTED is 0x4 | 0x8
  // = 0x0C. Address states have a mask of their own.
  ULONG ulLineStates;
  ULONG ulAddressStates;
};
static_assert(sizeof(NDIS_TAPI_SET_STATUS_MESSAGES) == 16);

struct NDIS_TAPI_PROVIDER_SHUTDOWN {
  // The request has no handle, since it ends the whole provider and not a single line or call.
  ULONG ulRequestID;
};
static_assert(sizeof(NDIS_TAPI_PROVIDER_SHUTDOWN) == 4);
