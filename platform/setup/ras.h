#pragma once

// The remote access service's phone book, as "rasapi32.dll" offers it to the installers: the
// dial-up devices (the WAN driver's TAPI line when a kernel runs in the process, and those a
// test adds), and the entries, kept in a phone-book file of our own format in the machine
// root ("rasphone.pbk"). Only the single system phone book is served: a phone-book path other
// than null is refused.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/win32_types.h"

inline constexpr DWORD RAS_MaxDeviceType = 16;
inline constexpr DWORD RAS_MaxDeviceName = 128;
inline constexpr DWORD RAS_MaxEntryName = 256;
inline constexpr DWORD RAS_MaxAreaCode = 10;
inline constexpr DWORD RAS_MaxPhoneNumber = 128;

inline constexpr DWORD ERROR_BUFFER_TOO_SMALL = 603;
inline constexpr DWORD ERROR_BUFFER_INVALID = 610;
inline constexpr DWORD ERROR_CANNOT_OPEN_PHONEBOOK = 621;
inline constexpr DWORD ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623;
inline constexpr DWORD ERROR_CANNOT_WRITE_PHONEBOOK = 624;
inline constexpr DWORD ERROR_INVALID_SIZE = 632;
inline constexpr DWORD ERROR_DEVICE_DOES_NOT_EXIST = 657;
inline constexpr DWORD ERROR_PORT_ALREADY_OPEN = 602;
inline constexpr DWORD ERROR_PORT_NOT_AVAILABLE = 633;
inline constexpr DWORD ERROR_NO_ANSWER = 678;
inline constexpr DWORD ERROR_PPP_TIMEOUT = 718;

inline constexpr DWORD UNLEN = 256;
inline constexpr DWORD PWLEN = 256;
inline constexpr DWORD DNLEN = 15;
inline constexpr DWORD RAS_MaxCallbackNumber = RAS_MaxPhoneNumber;

inline constexpr DWORD RASEO_IpHeaderCompression = 0x00000008;
inline constexpr DWORD RASEO_RemoteDefaultGateway = 0x00000010;
inline constexpr DWORD RASEO_ModemLights = 0x00000100;
inline constexpr DWORD RASEO_PreviewUserPw = 0x01000000;
inline constexpr DWORD RASEO_ShowDialingProgress = 0x04000000;
inline constexpr DWORD RASNP_Ip = 0x00000004;
inline constexpr DWORD RASFP_Ppp = 0x00000001;

// One dial-up device, 152 bytes.
struct RASDEVINFOA {
  DWORD dwSize;
  CHAR szDeviceType[RAS_MaxDeviceType + 1];
  CHAR szDeviceName[RAS_MaxDeviceName + 1];
};
static_assert(sizeof(RASDEVINFOA) == 152);

// A phone-book entry, 1768 bytes: the fields the installers set, and the rest of the record
// (scripts, X.25, sub-entries, dialling and security settings), which the phone book keeps
// zero.
struct RASENTRYA {
  DWORD dwSize;
  DWORD dwfOptions;
  DWORD dwCountryID;
  DWORD dwCountryCode;
  CHAR szAreaCode[RAS_MaxAreaCode + 1];
  CHAR szLocalPhoneNumber[RAS_MaxPhoneNumber + 1];
  DWORD dwAlternateOffset;
  BYTE ipaddr[4];
  BYTE ipaddrDns[4];
  BYTE ipaddrDnsAlt[4];
  BYTE ipaddrWins[4];
  BYTE ipaddrWinsAlt[4];
  DWORD dwFrameSize;
  DWORD dwfNetProtocols;
  DWORD dwFramingProtocol;
  CHAR szScript[MAX_PATH];
  CHAR szAutodialDll[MAX_PATH];
  CHAR szAutodialFunc[MAX_PATH];
  CHAR szDeviceType[RAS_MaxDeviceType + 1];
  CHAR szDeviceName[RAS_MaxDeviceName + 1];
  BYTE reserved[1768 - 1118];
};
static_assert(offsetof(RASENTRYA, szAreaCode) == 16);
static_assert(offsetof(RASENTRYA, szLocalPhoneNumber) == 27);
static_assert(offsetof(RASENTRYA, dwfNetProtocols) == 184);
static_assert(offsetof(RASENTRYA, szDeviceType) == 972);
static_assert(offsetof(RASENTRYA, szDeviceName) == 989);
static_assert(sizeof(RASENTRYA) == 1768);

// What RasDialA dials: the entry by name, a number that replaces the entry's when not empty,
// and the credentials (which the link's PPP does not ask for). 1052 bytes; the later layout of
// 1060 adds the sub-entry and the callback ID, which are read past.
VEL_DECLARE_HANDLE(HRASCONN);
using LPHRASCONN = HRASCONN*;
struct RASDIALPARAMSA {
  DWORD dwSize;
  CHAR szEntryName[RAS_MaxEntryName + 1];
  CHAR szPhoneNumber[RAS_MaxPhoneNumber + 1];
  CHAR szCallbackNumber[RAS_MaxCallbackNumber + 1];
  CHAR szUserName[UNLEN + 1];
  CHAR szPassword[PWLEN + 1];
  CHAR szDomain[DNLEN + 1];
};
static_assert(offsetof(RASDIALPARAMSA, szPhoneNumber) == 261);
static_assert(offsetof(RASDIALPARAMSA, szDomain) == 1033);
static_assert(sizeof(RASDIALPARAMSA) == 1052);
inline constexpr DWORD kRasDialParamsLaterSize = 1060;

using RASCONNSTATE = DWORD;
inline constexpr RASCONNSTATE RASCS_OpenPort = 0;
inline constexpr RASCONNSTATE RASCS_Connected = 0x2000;
inline constexpr RASCONNSTATE RASCS_Disconnected = 0x2001;

// A connection's state, 160 bytes.
struct RASCONNSTATUSA {
  DWORD dwSize;
  RASCONNSTATE rasconnstate;
  DWORD dwError;
  CHAR szDeviceType[RAS_MaxDeviceType + 1];
  CHAR szDeviceName[RAS_MaxDeviceName + 1];
};
static_assert(offsetof(RASCONNSTATUSA, szDeviceName) == 29);
static_assert(sizeof(RASCONNSTATUSA) == 160);

// devices may be null to learn the size: *bytes gets the bytes needed, *count the devices,
// and ERROR_BUFFER_TOO_SMALL comes back (0 with no devices). The first record's dwSize must be
// 152 (ERROR_INVALID_SIZE).
DWORD RasEnumDevicesA(RASDEVINFOA* devices, LPDWORD bytes, LPDWORD count);
// Makes or replaces the entry. Refused: a phone book named (ERROR_CANNOT_OPEN_PHONEBOOK), a
// name that is empty, longer than 256, begins with "." or holds a control character or a
// bracket (ERROR_INVALID_NAME), a size or dwSize other than 1768 (ERROR_INVALID_SIZE), a text
// without its NUL inside its field or with a control character, device information
// (ERROR_INVALID_PARAMETER), a device type and name that no listed device has
// (ERROR_DEVICE_DOES_NOT_EXIST), a phone book that cannot be read or written.
DWORD RasSetEntryPropertiesA(LPCSTR phone_book, LPCSTR entry_name, const RASENTRYA* entry, DWORD entry_size,
                             const BYTE* device_info, DWORD device_info_size);
// ERROR_CANNOT_FIND_PHONEBOOK_ENTRY when there is none of that name (any case).
DWORD RasDeleteEntryA(LPCSTR phone_book, LPCSTR entry_name);

// Dials the phone-book entry that params names on its device and returns once the link is up
// (the caller's thread waits on the machine's clock): 0 with the connection in *connection.
// Only the synchronous form is served: dial extensions, a phone book or a notifier given are
// refused (ERROR_INVALID_PARAMETER, ERROR_CANNOT_OPEN_PHONEBOOK). Refused too: a params size
// other than 1052 or 1060 (ERROR_INVALID_SIZE), a text without its NUL inside its field
// (ERROR_INVALID_PARAMETER), an entry the phone book does not hold
// (ERROR_CANNOT_FIND_PHONEBOOK_ENTRY), a device no longer listed (ERROR_DEVICE_DOES_NOT_EXIST),
// a device no line dials (ERROR_PORT_NOT_AVAILABLE) or that already carries a connection
// (ERROR_PORT_ALREADY_OPEN), and the dialler's own errors (the call not answered, PPP not
// opening). A failed dial leaves no connection to hang up, and *connection null.
DWORD RasDialA(LPVOID dial_extensions, LPCSTR phone_book, const RASDIALPARAMSA* params, DWORD notifier_type,
               LPVOID notifier, LPHRASCONN connection);
// The connection's state: RASCS_Connected while its link is up, else RASCS_Disconnected, with
// its device. ERROR_INVALID_HANDLE for a connection that is not there (hung up), ERROR_INVALID_SIZE
// for a dwSize other than 160.
DWORD RasGetConnectStatusA(HRASCONN connection, RASCONNSTATUSA* status);
// Ends the call and forgets the connection; ERROR_INVALID_HANDLE when it is not there.
DWORD RasHangUpA(HRASCONN connection);

namespace velarion::ras {

inline constexpr const char* kModuleName = "rasapi32.dll";
inline constexpr const char* kPhoneBookFile = "rasphone.pbk";
// A phone book that holds more is damaged.
inline constexpr std::size_t kPhoneBookLimit = 1 << 20;
inline constexpr std::size_t kMaxEntries = 1000;

struct Device {
  std::string type;  // at most 16 characters
  std::string name;  // at most 128
};

// One entry as the phone book keeps it.
struct PhoneBookEntry {
  std::string name;
  DWORD options = 0;
  DWORD country_id = 0;
  DWORD country_code = 0;
  std::string area_code;
  std::string local_phone_number;
  DWORD net_protocols = 0;
  DWORD framing_protocol = 0;
  std::string device_type;
  std::string device_name;

  bool operator==(const PhoneBookEntry&) const = default;
};

// The phone-book file's text: "[name]" opens an entry, "Key=value" lines fill it (numbers in
// hexadecimal with "0x", texts up to the line end), ";" begins a comment. nullopt for anything
// else: an unknown or repeated key, a key outside an entry, a number that does not parse, a
// text longer than its field, a name the phone book refuses or twice, too many entries.
std::optional<std::vector<PhoneBookEntry>> ParsePhoneBook(std::string_view text);
std::string FormatPhoneBook(const std::vector<PhoneBookEntry>& entries);
// The machine's phone book: empty when there is no file, nullopt when it is damaged.
std::optional<std::vector<PhoneBookEntry>> ReadPhoneBook();

// What the module offers.
struct RasSwitches {
  bool installed = true;
  // Entry points left out ("RasSetEntryPropertiesA").
  std::set<std::string> missing_entries;
  // Every RasSetEntryPropertiesA refused with this error (0: none).
  DWORD set_entry_error = 0;
};
// Registers "rasapi32.dll" (or leaves it out), after each module reset in a test.
void InstallRasModule(const RasSwitches& switches = {});
// Every RasSetEntryPropertiesA refused with this error (0: none) until ResetRas, whatever
// InstallRasModule's switches say later: a run that registers the module at each load of its
// callers refuses on request this way.
void RefuseEveryEntry(DWORD error);

// The dial-up lines of a kernel that runs in the process, listed before the added devices;
// an empty source (or none) lists none. The owner clears it before it goes.
void SetLineSource(std::function<std::vector<Device>()> source);
void AddDevice(Device device);
// What dials a listed device, as its driver's line offers it: the kernel of the process (a WAN
// host) makes the call, brings its PPP link up, tells whether it is still up and ends it. One
// call at a time; every function runs on the dialling thread.
struct Dialer {
  // 0 once the link is up, else the RAS error; nothing is left open after an error.
  std::function<DWORD(const Device& device, const std::string& number)> dial;
  std::function<bool()> connected;
  std::function<void()> hang_up;
};
// The dialler of the line source's devices; an empty one (or none) dials nothing. The owner
// clears it before it goes.
void SetDialer(Dialer dialer);
// Every device RasEnumDevicesA lists now.
std::vector<Device> ListDevices();
// The connections RasDialA made and RasHangUpA has not ended.
std::size_t OpenConnections();
// No added devices, no line source, dialler or connection and no injected refusal, for tests.
void ResetRas();

}  // namespace velarion::ras
