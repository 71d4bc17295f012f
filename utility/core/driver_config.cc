/*
 * Answers questions about the installed network driver and its settings from two sources: records
 * requested from the driver, and text values under the adapter's registry key. DriverConfig
 * identifies the operating system and the driver kind when it is built; the first decides where
 * FindAdapterKey searches, the second which registry value names are used. The stored kind changes
 * only when GetDriverKind runs again, which CvlReadEncapsulationType does before it reads the
 * mode. The Cvl functions at the end work on the one object ProcessDriverConfig creates under a
 * mutex, and turn its codes into the device operations' codes.
 */
#include "utility/core/driver_config.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <strings.h>

#include "platform/core/byte_order.h"
#include "platform/core/registry_api.h"
#include "records/control_records.h"
#include "utility/core/control_client.h"

namespace {

using namespace control_records;

// Set once the adapter key is found; the search is not repeated for the life of the process.
std::atomic<bool> g_adapter_key_found{false};
std::atomic<bool> g_os_message_shown{false};

// Set-value rights are asked for even when reading, so an account without them finds no adapter
// key at all, and the numbers read as -1.
constexpr REGSAM kAdapterKeyRights = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr const char* kNtClassKey = "System\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\";
constexpr const char* k9xClassKey = "System\\CurrentControlSet\\Services\\Class\\Net\\";
constexpr const char* kHardwareIds[] = {"USB\\VID_17A4&PID_4470", "USB\\VID_17A4&PID_447F"};
constexpr const char* kAdapterMarker = "1888999ADSL";

int IdentifyOs() {
  OSVERSIONINFOEX extended{};
  extended.dwOSVersionInfoSize = sizeof extended;
  OSVERSIONINFO basic{};
  basic.dwOSVersionInfoSize = sizeof basic;
  const OSVERSIONINFO* info = nullptr;
  if (GetVersionEx(&extended)) {
    basic.dwMajorVersion = extended.dwMajorVersion;
    basic.dwMinorVersion = extended.dwMinorVersion;
    basic.dwPlatformId = extended.dwPlatformId;
    info = &basic;
  } else if (GetVersionEx(&basic)) {
    info = &basic;
  }
  // Versions not listed here fall through to GetVersion below. NT 6.1, for example, has the top
  // bit clear there and is reported as kOsWindows2000, which selects the NT class key.
  if (info != nullptr) {
    if (info->dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && info->dwMajorVersion == 4) {
      if (info->dwMinorVersion == 0) return kOsWindows95;
      if (info->dwMinorVersion == 10) return kOsWindows98;
      if (info->dwMinorVersion == 90) return kOsWindowsMe;
    } else if (info->dwPlatformId == VER_PLATFORM_WIN32_NT) {
      if (info->dwMajorVersion <= 4) return kOsWindowsNt4;
      if (info->dwMajorVersion == 5 && info->dwMinorVersion == 0) return kOsWindows2000;
      if (info->dwMajorVersion == 5 && info->dwMinorVersion == 1) return kOsWindowsXp;
    }
  }
  DWORD version = GetVersion();
  if ((version & 0x80000000u) == 0) return kOsWindows2000;
  if ((version & 0xFF) < 4) return kOsWindows9xOld;
  // Once per process, however many configuration objects are made.
  if (!g_os_message_shown.exchange(true)) velarion::win32::ShowMessageBox({"Unable to identify OS", MB_OK, 0});
  return kOsUnknown;
}

std::string VersionText(unsigned a, unsigned b, unsigned c, unsigned d) {
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u ", a, b, c, d);
  return text;
}

// A text value into buffer, terminated inside it even when the value fills it.
bool ReadText(HKEY key, const char* name, char* buffer, DWORD size) {
  std::memset(buffer, 0, size);
  DWORD type = 0;
  DWORD length = size;
  // length goes in as the buffer's capacity and comes out as the value's size. A value too long
  // for the buffer returns an error and reads as missing.
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &length) != ERROR_SUCCESS) {
    return false;
  }
  velarion::utility::TerminateRegistryText(buffer, size, length);
  return true;
}

using velarion::utility::DecimalPrefix;

std::mutex g_process_lock;
std::unique_ptr<DriverConfig>& ProcessObject() {
  static auto* object = new std::unique_ptr<DriverConfig>;
  return *object;
}

}  // namespace

// Construction sends a request to the driver. If that fails, the object is still made, with
// driver_kind_ set to kDriverKindNone.
DriverConfig::DriverConfig() : os_type_(IdentifyOs()) { GetDriverKind(); }

int DriverConfig::DriverInfo(DWORD* version, DWORD* revision) {
  BYTE input[132];
  BYTE output[132];
  std::memset(input, 0x20, sizeof input);
  std::memset(output, 0x20, sizeof output);
  if (velarion::utility::SendRecord(IOCTL_USBADSL_GET_DRIVER_INFO, input, output) != kCvlSuccess) {
    return kConfigRequestFailed;
  }
  *version = velarion::core::LoadLe32(output + offsetof(DRIVER_INFO_RECORD, Version));
  *revision = velarion::core::LoadLe32(output + offsetof(DRIVER_INFO_RECORD, DeviceRevision));
  return kConfigSuccess;
}

int DriverConfig::Revision(DWORD* revision) {
  DWORD version = 0;
  if (DriverInfo(&version, revision) != kConfigSuccess || *revision == 0) return kConfigRequestFailed;
  return kConfigSuccess;
}

int DriverConfig::GetDeviceRevision(DWORD* revision) {
  DWORD version = 0;
  return DriverInfo(&version, revision);
}

int DriverConfig::GetDriverKind() {
  DWORD version = 0;
  DWORD revision = 0;
  // Cleared first, so a failed request or an unlisted kind does not leave the previous kind in
  // place.
  driver_kind_ = kDriverKindNone;
  if (DriverInfo(&version, &revision) == kConfigSuccess) {
    // The kind sits in bits 16 to 23 of the version: 0x05020103 gives 2, kDriverKindRfc2364.
    switch ((version >> 16) & 0xFF) {
      case 1: driver_kind_ = kDriverKindRfc1483; break;
      case 2: driver_kind_ = kDriverKindRfc2364; break;
      case 3: driver_kind_ = kDriverKindAtm; break;
      default: break;
    }
  }
  return driver_kind_;
}

int DriverConfig::GetCodeMajor(int* major) {
  DWORD revision = 0;
  if (Revision(&revision) != kConfigSuccess) return kConfigRequestFailed;
  *major = static_cast<int>((revision >> 12) & 0xF);
  return kConfigSuccess;
}

int DriverConfig::GetCodeVariant(int* variant) {
  DWORD revision = 0;
  if (Revision(&revision) != kConfigSuccess) return kConfigRequestFailed;
  *variant = static_cast<int>((revision >> 6) & 3);
  return kConfigSuccess;
}

int DriverConfig::FirstVcKey(DWORD* key) {
  BYTE input[132];
  BYTE output[132];
  velarion::utility::BlankRecord(input, kVcListSubfunction);
  std::memset(output, 0x20, sizeof output);
  if (velarion::utility::SendRecord(IOCTL_USBADSL_GET_VC_INFO, input, output) != kCvlSuccess) {
    return kConfigRequestFailed;
  }
  return velarion::utility::FirstVcKeyOf(output, key);
}

// A VC key holds the VPI in its upper 16 bits and the VCI in its lower 16: 0x00080023 is VPI 8,
// VCI 35.
int DriverConfig::ReadVPI(int* vpi) {
  DWORD key = 0;
  if (FirstVcKey(&key) != kConfigSuccess) return kConfigRequestFailed;
  *vpi = static_cast<int>(key >> 16);
  return kConfigSuccess;
}

int DriverConfig::ReadVCI(int* vci) {
  DWORD key = 0;
  if (FirstVcKey(&key) != kConfigSuccess) return kConfigRequestFailed;
  *vci = static_cast<int>(key & 0xFFFF);
  return kConfigSuccess;
}

std::string DriverConfig::GetDriverVersionString() {
  DWORD version = 0;
  DWORD revision = 0;
  if (DriverInfo(&version, &revision) != kConfigSuccess || version == 0) return "Unknown";
  return VersionText(version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF);
}

std::string DriverConfig::GetCodeVersionString() {
  DWORD revision = 0;
  if (Revision(&revision) != kConfigSuccess) return "Unknown";
  return VersionText((revision >> 12) & 0xF, (revision >> 8) & 0xF, (revision >> 6) & 3, revision & 0x3F);
}

bool DriverConfig::FindAdapterKey() {
  if (g_adapter_key_found.load()) return true;
  const char* base = nullptr;
  switch (os_type_) {
    case kOsWindows2000:
    case kOsWindowsXp: base = kNtClassKey; break;
    case kOsWindows98:
    case kOsWindows9xOld:
    case kOsWindowsMe: base = k9xClassKey; break;
    default: g_adapter_key_found.store(false); return false;
  }
  // Tries subkeys 0000 to 0099. A number that does not open is skipped, so gaps in the numbering
  // do no harm, and the first match ends the loop.
  for (int n = 0; n <= 99 && !g_adapter_key_found.load(); ++n) {
    char path[256];
    std::snprintf(path, sizeof path, "%s%04d", base, n);
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, kAdapterKeyRights, &key) != ERROR_SUCCESS) continue;
    char text[100];
    bool found = false;
    if (ReadText(key, "MatchingDeviceId", text, sizeof text)) found = velarion::utility::IsModemHardwareId(text);
    // The marker value counts only when its text equals its own name, ignoring case; either test
    // is enough to accept the key.
    if (ReadText(key, kAdapterMarker, text, sizeof text) && strcasecmp(text, kAdapterMarker) == 0) found = true;
    RegCloseKey(key);
    if (found) {
      // Stored before the flag is raised, because a raised flag sends later calls straight to
      // adapter_key_.
      adapter_key_ = path;
      g_adapter_key_found.store(true);
    }
  }
  return g_adapter_key_found.load();
}

int DriverConfig::ReadRegistryNumber(const char* name) {
  if (!FindAdapterKey()) return -1;
  HKEY key = nullptr;
  // No adapter key gives -1, but a key that will not open, a missing value and text without
  // leading digits all give 0, the same as a stored 0.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, adapter_key_.c_str(), 0, kAdapterKeyRights, &key) != ERROR_SUCCESS) return 0;
  char text[200];
  bool read = ReadText(key, name, text, sizeof text);
  RegCloseKey(key);
  return read ? DecimalPrefix(text) : 0;
}

bool DriverConfig::WriteRegistryString(const std::string& text, const char* name) {
  if (!FindAdapterKey()) return false;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, adapter_key_.c_str(), 0, kAdapterKeyRights, &key) != ERROR_SUCCESS) {
    return false;
  }
  LONG status = RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

int DriverConfig::GetEncapsulationMode(int* mode) {
  // Uses the kind stored by the last GetDriverKind. For the two registry kinds the number is
  // passed on unchecked, -1 included, so callers test its range.
  switch (driver_kind_) {
    case kDriverKindRfc1483: *mode = ReadRegistryNumber("Rfc1483Mode"); return kConfigSuccess;
    case kDriverKindRfc2364: *mode = ReadRegistryNumber("Rfc2364Mode"); return kConfigSuccess;
    case kDriverKindAtm: {
      DWORD key = 0;
      if (FirstVcKey(&key) != kConfigSuccess) return kConfigRequestFailed;
      BYTE input[132];
      BYTE output[132];
      velarion::utility::BlankRecord(input, kVcStatisticsSubfunction);
      // Names the VC to report on: the first in the driver's list. Written after BlankRecord,
      // whose fill would erase it.
      velarion::core::StoreLe32(input + offsetof(VC_STATISTICS_RECORD, Words), key);
      std::memset(output, 0x20, sizeof output);
      if (velarion::utility::SendRecord(IOCTL_USBADSL_GET_VC_INFO, input, output) != kCvlSuccess) {
        return kConfigRequestFailed;
      }
      *mode = static_cast<int>(velarion::core::LoadLe32(output + 44) & 1);
      return kConfigSuccess;
    }
    default: return kConfigModeReadUnsupported;
  }
}

// The caller's unsupported code comes back for kinds with no registry name, ATM among them. The
// number is stored as decimal text, the form ReadRegistryNumber parses.
int DriverConfig::WriteNumber(int value, const char* kind0_name, const char* kind1_name, int unsupported) {
  const char* name = nullptr;
  if (driver_kind_ == kDriverKindRfc1483) name = kind0_name;
  if (driver_kind_ == kDriverKindRfc2364) name = kind1_name;
  if (name == nullptr) return unsupported;
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return WriteRegistryString(text, name) ? kConfigSuccess : kConfigWriteFailed;
}

int DriverConfig::SetEncapsulationMode(int mode) {
  return WriteNumber(mode, "Rfc1483Mode", "Rfc2364Mode", kConfigModeWriteUnsupported);
}
int DriverConfig::SetVPI(int vpi) { return WriteNumber(vpi, "Rfc1483Vpi", "Rfc2364Vpi", kConfigVcWriteUnsupported); }
int DriverConfig::SetVCI(int vci) { return WriteNumber(vci, "Rfc1483Vci", "Rfc2364Vci", kConfigVcWriteUnsupported); }

// The lock covers the creation, not later use of the object. The reference dangles once
// ResetProcessDriverConfig has run, so it must not be kept across a reset.
DriverConfig& ProcessDriverConfig() {
  std::lock_guard guard(g_process_lock);
  auto& object = ProcessObject();
  if (!object) object = std::make_unique<DriverConfig>();
  return *object;
}

namespace velarion::utility {

void ResetProcessDriverConfig() {
  std::lock_guard guard(g_process_lock);
  ProcessObject().reset();
  // Goes together with the reset above: a new object starts without an adapter path, so the search
  // must run again.
  g_adapter_key_found.store(false);
  g_os_message_shown.store(false);
}

int FirstVcKeyOf(const BYTE (&output)[132], DWORD* key) {
  if (core::LoadLe32(output + offsetof(VC_LIST_RECORD, Result)) == kResultFailure) return kConfigRequestFailed;
  // An empty list has no first key: the words there are the record's blanks.
  if (core::LoadLe16(output + offsetof(VC_LIST_RECORD, Count)) == 0) return kConfigRequestFailed;
  *key = core::LoadLe32(output + offsetof(VC_LIST_RECORD, Keys));
  return kConfigSuccess;
}

// With size 100, a length of 5 terminates at index 5 and a length of 100 overwrites the last byte,
// index 99. Registry text can come back without a terminator, so a value that fills the buffer
// needs this.
void TerminateRegistryText(char* buffer, DWORD size, DWORD length) {
  if (size == 0) return;
  buffer[length < size ? length : size - 1] = '\0';
}

int DecimalPrefix(const char* text) {
  long long value = 0;
  for (const char* c = text; *c >= '0' && *c <= '9'; ++c) {
    value = value * 10 + (*c - '0');
    // Saturates before further digits can overflow value. "12ab" gives 12; an empty text or a
    // leading sign gives 0.
    if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
  }
  return static_cast<int>(value);
}

bool IsModemHardwareId(const char* text) {
  for (const char* id : kHardwareIds) {
    if (strcasecmp(text, id) == 0) return true;
  }
  return false;
}

}  // namespace velarion::utility

int CvlReadCodeVariant(DWORD* variant) {
  int value = 0;
  if (ProcessDriverConfig().GetCodeVariant(&value) != kConfigSuccess) return kCvlRequestFailed;
  *variant = static_cast<DWORD>(value);
  return kCvlSuccess;
}

int CvlReadATMVPI(DWORD* vpi) {
  int value = 0;
  if (ProcessDriverConfig().ReadVPI(&value) != kConfigSuccess) return kCvlRequestFailed;
  *vpi = static_cast<DWORD>(value);
  return kCvlSuccess;
}

int CvlReadATMVCI(DWORD* vci) {
  int value = 0;
  if (ProcessDriverConfig().ReadVCI(&value) != kConfigSuccess) return kCvlRequestFailed;
  *vci = static_cast<DWORD>(value);
  return kCvlSuccess;
}

// Asks the driver each time and succeeds even when it does not answer; the type is then
// kDriverKindNone.
int CvlReadDriverType(DWORD* type) {
  *type = static_cast<DWORD>(ProcessDriverConfig().GetDriverKind());
  return kCvlSuccess;
}

// The type written on every failure: outside 0 to 7, which the model reads as no type.
inline constexpr DWORD kNoEncapsulationType = 8;

int CvlReadEncapsulationType(DWORD* type) {
  *type = kNoEncapsulationType;
  DriverConfig& config = ProcessDriverConfig();
  int kind = config.GetDriverKind();
  if (kind == kDriverKindNone) return kCvlUnsupportedKind;
  int mode = 0;
  if (config.GetEncapsulationMode(&mode) != kConfigSuccess) return kCvlRequestFailed;
  // The test comes after the mode read, so an ATM driver that fails the request gives
  // kCvlRequestFailed and one that answers gives kCvlUnsupportedKind.
  if (kind == kDriverKindAtm) return kCvlUnsupportedKind;
  // A mode outside 0 to 3 (-1 when there is no adapter key) is no type at all.
  if (mode < 0 || mode > 3) return kCvlRequestFailed;
  *type = static_cast<DWORD>(kind == kDriverKindRfc1483 ? mode : mode + 4);
  return kCvlSuccess;
}

int CvlWriteEncapsulationType(DWORD type) {
  if (type > 7) return kCvlOutOfRange;
  // Types 0 to 3 and 4 to 7 carry the same four modes, so type 6 is mode 2. The stored driver
  // kind, not the type, picks the value name it is written to.
  int mode = static_cast<int>(type % 4);
  return ProcessDriverConfig().SetEncapsulationMode(mode) == kConfigSuccess ? kCvlSuccess : kCvlRequestFailed;
}

int CvlWriteATMVPIVCI(DWORD vpi, DWORD vci) {
  DriverConfig& config = ProcessDriverConfig();
  // VPI goes first; if the VCI write then fails, the new VPI stays in the registry.
  if (config.SetVPI(static_cast<int>(vpi)) != kConfigSuccess) return kCvlRequestFailed;
  return config.SetVCI(static_cast<int>(vci)) == kConfigSuccess ? kCvlSuccess : kCvlRequestFailed;
}
