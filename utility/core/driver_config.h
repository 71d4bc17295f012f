#pragma once

// The driver configuration object: the utility's access to the installed network driver's
// identity (its version word and kind, the modem's code revision, the VC it runs) and to the
// ATM settings the driver reads from the modem's network-adapter key when the adapter
// initialises. Around it, the plain functions the modem model calls.

#include <string>

#include "platform/win32/windows.h"

// Results of the object's operations.
inline constexpr int kConfigSuccess = 100;
inline constexpr int kConfigRequestFailed = 105;
inline constexpr int kConfigVcWriteUnsupported = 111;
inline constexpr int kConfigWriteFailed = 112;
inline constexpr int kConfigModeWriteUnsupported = 113;
inline constexpr int kConfigModeReadUnsupported = 114;

// Driver kinds.
inline constexpr int kDriverKindRfc1483 = 0;
inline constexpr int kDriverKindRfc2364 = 1;
inline constexpr int kDriverKindAtm = 2;
inline constexpr int kDriverKindNone = 3;

// Operating system types.
inline constexpr int kOsWindows2000 = 0;
inline constexpr int kOsWindows98 = 1;
inline constexpr int kOsWindows9xOld = 2;
inline constexpr int kOsWindowsMe = 3;
inline constexpr int kOsWindowsNt4 = 4;
inline constexpr int kOsWindowsXp = 5;
inline constexpr int kOsWindows95 = 6;
inline constexpr int kOsUnknown = 8;

class DriverConfig {
 public:
  // Identifies the system, then asks the driver for its kind.
  DriverConfig();
  virtual ~DriverConfig() = default;
  DriverConfig(const DriverConfig&) = delete;
  DriverConfig& operator=(const DriverConfig&) = delete;

  int GetDriverKind();
  int GetCodeMajor(int* major);
  int GetCodeVariant(int* variant);
  // The device revision word as the driver reports it, 0 included: 100 or 105.
  int GetDeviceRevision(DWORD* revision);
  int ReadVPI(int* vpi);
  int ReadVCI(int* vci);
  std::string GetDriverVersionString();
  std::string GetCodeVersionString();
  bool FindAdapterKey();
  int ReadRegistryNumber(const char* name);
  bool WriteRegistryString(const std::string& text, const char* name);
  int GetEncapsulationMode(int* mode);
  int SetEncapsulationMode(int mode);
  int SetVPI(int vpi);
  int SetVCI(int vci);

  int os_type() const { return os_type_; }
  int driver_kind() const { return driver_kind_; }
  const std::string& adapter_key() const { return adapter_key_; }

 private:
  // Function 0: 100 with the version and revision words, or 105.
  int DriverInfo(DWORD* version, DWORD* revision);
  int Revision(DWORD* revision);
  // Function 2's VC list: 100 with its first key, or 105 (also for an empty list).
  int FirstVcKey(DWORD* key);
  int WriteNumber(int value, const char* kind0_name, const char* kind1_name, int unsupported);

  int os_type_ = kOsUnknown;
  int driver_kind_ = kDriverKindNone;
  std::string adapter_key_;
};

// The process-wide object, made at its first use.
DriverConfig& ProcessDriverConfig();

int CvlReadCodeVariant(DWORD* variant);
int CvlReadATMVPI(DWORD* vpi);
int CvlReadATMVCI(DWORD* vci);
int CvlReadDriverType(DWORD* type);
// 3 for a mode outside 0 to 3; the type is always written (-1 when there is no adapter key).
int CvlReadEncapsulationType(DWORD* type);
int CvlWriteEncapsulationType(DWORD type);
int CvlWriteATMVPIVCI(DWORD vpi, DWORD vci);

namespace velarion::utility {

// Forgets the process-wide object and the found key, for a test's fresh machine.
void ResetProcessDriverConfig();

// The parsers of what the driver and the registry give back.
// Function 2's VC list answer: 100 with its first key, or 105 for a failed or empty list.
int FirstVcKeyOf(const BYTE (&output)[132], DWORD* key);
// A registry text read into buffer (length bytes of size): terminated inside the buffer.
void TerminateRegistryText(char* buffer, DWORD size, DWORD length);
// The decimal digits from the start of a terminated text (0 when there are none), at most
// the largest int.
int DecimalPrefix(const char* text);
// Whether a terminated text names the modem: one of its hardware IDs, ignoring case.
bool IsModemHardwareId(const char* text);

}  // namespace velarion::utility
