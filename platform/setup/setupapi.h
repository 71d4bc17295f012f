#pragma once

// The SetupAPI calls the installers make, under their plain names, over the machine's device
// tree (device_tree.h) and its INF folder. Records keep the 32-bit system's sizes.

#include <optional>
#include <string>
#include <vector>

#include "platform/core/win_types.h"
#include "platform/win32/win32_types.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);

VEL_DECLARE_HANDLE(HDEVINFO);
#define INVALID_DEVINFO_HANDLE_VALUE (::velarion::core::HandleFromValue<HDEVINFO>(0xFFFFFFFFu))

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  DWORD Reserved;  // ULONG_PTR on the 32-bit system
};
static_assert(sizeof(SP_DEVINFO_DATA) == 28);

inline constexpr DWORD DIGCF_DEFAULT = 0x00000001;
inline constexpr DWORD DIGCF_PRESENT = 0x00000002;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;

inline constexpr DWORD SPDRP_DEVICEDESC = 0x00000000;
inline constexpr DWORD SPDRP_HARDWAREID = 0x00000001;
inline constexpr DWORD SPDRP_COMPATIBLEIDS = 0x00000002;
inline constexpr DWORD SPDRP_CLASS = 0x00000007;
inline constexpr DWORD SPDRP_CLASSGUID = 0x00000008;
inline constexpr DWORD SPDRP_DRIVER = 0x00000009;

using DI_FUNCTION = UINT;
inline constexpr DI_FUNCTION DIF_REMOVE = 0x00000005;

inline constexpr DWORD SPOST_NONE = 0;
inline constexpr DWORD SPOST_PATH = 1;
inline constexpr DWORD SPOST_URL = 2;

inline constexpr LONG ERROR_NO_SUCH_DEVINST = static_cast<LONG>(0xE000020Bu);
inline constexpr LONG ERROR_DI_DO_DEFAULT = static_cast<LONG>(0xE000020Eu);

// A snapshot of the tree's devices of one class (or all with DIGCF_ALLCLASSES), present ones
// only with DIGCF_PRESENT; the order is the registry's.
HDEVINFO SetupDiGetClassDevs(const GUID* ClassGuid, LPCSTR Enumerator, HWND hwndParent, DWORD Flags);
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, SP_DEVINFO_DATA* DeviceInfoData);
// Read from the device's key at the call: ERROR_INSUFFICIENT_BUFFER (122) with the size
// needed, ERROR_INVALID_DATA (13) when the device has no such property.
BOOL SetupDiGetDeviceRegistryProperty(HDEVINFO DeviceInfoSet, SP_DEVINFO_DATA* DeviceInfoData, DWORD Property,
                                      LPDWORD PropertyRegDataType, LPBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                      LPDWORD RequiredSize);
// DIF_REMOVE removes the device with its keys; other functions answer ERROR_DI_DO_DEFAULT.
BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, SP_DEVINFO_DATA* DeviceInfoData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

inline constexpr DWORD DICS_FLAG_GLOBAL = 0x00000001;
inline constexpr DWORD DIREG_DEV = 0x00000001;
inline constexpr DWORD DIREG_DRV = 0x00000002;
inline constexpr LONG ERROR_INVALID_FLAGS = 1004;
inline constexpr LONG ERROR_KEY_DOES_NOT_EXIST = static_cast<LONG>(0xE0000204u);
// The device's driver key (DIREG_DRV, global scope), opened at the call with the access asked
// for; INVALID_HANDLE_VALUE as an HKEY when it has none, its `Driver` value names no key
// below a class, or the key is not there (ERROR_KEY_DOES_NOT_EXIST). The caller closes it.
HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, SP_DEVINFO_DATA* DeviceInfoData, DWORD Scope, DWORD HwProfile,
                          DWORD KeyType, REGSAM samDesired);
// Copies the INF to the next free oemN.inf of %windir%\inf with its precompiled oemN.pnf,
// which records the source and the media type.
BOOL SetupCopyOEMInf(LPCSTR SourceInfFileName, LPCSTR OEMSourceMediaLocation, DWORD OEMSourceMediaType,
                     DWORD CopyStyle, LPSTR DestinationInfFileName, DWORD DestinationInfFileNameSize,
                     LPDWORD RequiredSize, LPSTR* DestinationInfFileNameComponent);

namespace velarion::setup_api {

bool ParseGuid(std::string_view text, GUID& guid);
std::string FormatGuid(const GUID& guid);

// Makes the next calls of one kind fail with an error (0 ends the failure).
enum class SetupCall { GetClassDevs, DeviceRegistryProperty, ClassInstaller, CopyOemInf };
void FailSetupCall(SetupCall call, LONG error);
// One device's property reads fail with that error (for a walk that must stop there).
void FailPropertyRead(std::string instance_id, LONG error);
void ResetSetupFailures();

// What SetupCopyOEMInf recorded in a .pnf: the source it copied and the media type.
struct PrecompiledInf {
  std::string source;
  DWORD media_type = 0;
  std::string media_location;
};
std::optional<PrecompiledInf> ReadPrecompiledInf(const std::string& windows_path);

// How many device information lists are open now (each SetupDiGetClassDevs until its destroy).
std::size_t OpenDeviceInfoLists();

}  // namespace velarion::setup_api
