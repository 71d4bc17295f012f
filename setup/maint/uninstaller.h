#pragma once

// The uninstaller UnCV5903: removes the modem family's devices (present or not) through their
// class installer, the INF files the system made for them (OEM copies and their precompiled
// PNFs) and, on Windows 98 and Me, their Enum\USB entries and the network-class entries of the
// three driver files. It asks nothing, shows nothing and always ends with exit code 0; every
// failing file, registry or device step is passed over.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/afx/app.h"

namespace velarion::maint {

// The modem family's USB IDs, in the order they are handled: the hardware-ID prefix and the
// device's key prefix under Enum\USB. Product 4491 is what the loader's image C presents.
struct ModemId {
  const char* hardware_id;
  const char* registry_prefix;
};
inline constexpr ModemId kModemIds[] = {
    {"USB\\VID_17A4&PID_4471", "VID_17A4&PID_4471"}, {"USB\\VID_17A4&PID_4470", "VID_17A4&PID_4470"},
    {"USB\\VID_17A4&PID_4480", "VID_17A4&PID_4480"}, {"USB\\VID_17A4&PID_447F", "VID_17A4&PID_447F"},
    {"USB\\VID_17A4&PID_4491", "VID_17A4&PID_4491"},
};
// The driver files whose network-class entries go on 98 and Me: the WAN driver, the Ethernet
// adapter's and the family's ATM driver.
inline constexpr const char* kDriverFiles[] = {"CVLUSBAW.SYS", "CVLUSBAE.SYS", "CVLUSBAT.SYS"};
inline constexpr const char* kNetClassKey = "System\\CurrentControlSet\\Services\\Class\\Net";

// An INF larger than this is not read (and so kept): the system's own are far smaller.
inline constexpr std::size_t kLargestInf = 1 << 20;

enum class InfVerdict { Keep, Delete };
// Decides about an INF's text for one hardware-ID prefix (upper case): the lines end at every
// CR and LF (empty ones skipped, text after the last line end not looked at); the first line
// that, upper-cased, holds the ID or "CVL CLASS" deletes, one that holds "ETHMODX.SYS" (a
// sibling driver's) keeps; a file without such a line is kept.
InfVerdict ExamineInf(std::string_view text, std::string_view id);

// Whether a driver key's InfPath may name files in the INF folders: a bare name ending in
// ".inf" in any case, with something before it, no "\", "/" or ":" and no "..", at most 260
// bytes. Anything else (a value under 3 characters, a path that climbs out) deletes nothing.
bool IsBareInfName(std::string_view name);

// Resets the attributes to normal and archive (read-only, hidden and system go), then
// deletes; failures are ignored.
void ForceDeleteFile(const std::string& path);

// Removes every device whose first hardware ID beginning with the prefix (upper case) is one,
// with the INF files its driver key names, then scans \INF\OEMn.INF (up to the eleventh miss
// in a row) and \inf\other\cvl*.inf and deletes those the examination gives up. 0 when the
// device set cannot be had (nothing else is done), else 1.
int RemoveDeviceByHardwareId(const char* id);

// Deletes every subkey of HKLM\key whose upper-cased name begins with the upper-cased prefix
// (every one for a null or empty prefix), each with all below it. A matching subkey that
// cannot be deleted is passed over. 0 when the key does not open, else 1.
int DeleteSubKeysByPrefix(const std::string& key, const char* prefix);

// Deletes each numbered subkey ("%04d") of the class key whose value equals the file name in
// any case; the walk ends at the sixth missing key in a row. 1 when it deleted something.
int DeleteNetClassEntries(const std::string& class_key, const char* value_name, const char* file_name);

// The whole run, in order: the registry steps on 98 and Me, then every modem ID's devices.
void Uninstall();

// The program's application object: InitInstance does the work and makes no main window, so
// that the class library ends the program at once with exit code 0.
class CUnCV5903App : public CWinApp {
 public:
  BOOL InitInstance() override;
};

// The program's resources: its title (string 57344), which nothing shows.
inline constexpr const char* kUninstallerTitle = "Uninstall CVL5903 ADSL Driver";
void AddUninstallerResources();

}  // namespace velarion::maint
