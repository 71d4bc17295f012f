#pragma once

// The machine's device tree, kept in its registry in the layout of its Windows family, so that
// the hosts (which see devices arrive on the USB bus), the installers and the uninstaller, each
// in its own process, share one tree.
//
// 9x: HKLM\Enum\<enumerator>\<device>\<instance>, with `Class` and a `Driver` value such as
// "Net\0001" naming a key under HKLM\System\CurrentControlSet\Services\Class.
// NT: HKLM\System\CurrentControlSet\Enum\<enumerator>\<device>\<instance>, with driver keys
// under HKLM\System\CurrentControlSet\Control\Class\{class GUID}\<nnnn>.
//
// A device's hardware and compatible IDs are REG_MULTI_SZ values (`HardwareID`,
// `CompatibleIDs`); either may be absent. Whether it is present now is the DWORD `Present`,
// our stand-in for the configuration manager's own record, which lives in no file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/os_profile.h"
#include "platform/core/win_types.h"

namespace velarion::setup_api {

inline constexpr std::string_view kUsbClassGuid = "{36FC9E60-C465-11CF-8056-444553540000}";
inline constexpr std::string_view kNetClassGuid = "{4D36E972-E325-11CE-BFC1-08002BE10318}";

// The NT family's services, each a key named after its service (the 9x family keeps none for
// devices).
inline constexpr std::string_view kServicesRoot = "System\\CurrentControlSet\\Services";

// Key paths under HKEY_LOCAL_MACHINE for a Windows family.
struct DeviceTreeLayout {
  std::string enum_root;   // "Enum" or "System\CurrentControlSet\Enum"
  std::string class_root;  // "System\CurrentControlSet\Services\Class" or "...\Control\Class"
  bool nt = false;
};
DeviceTreeLayout LayoutOf(const core::OsProfile& os);
// The current machine's.
DeviceTreeLayout CurrentLayout();

struct DeviceNode {
  std::string instance_id;  // "USB\VID_17A4&PID_4470\1": enumerator, device, instance
  std::string description;
  std::string class_name;
  std::string class_guid;
  bool present = false;
  std::optional<std::vector<std::string>> hardware_ids;
  std::optional<std::vector<std::string>> compatible_ids;
  std::string driver;  // relative to the class root; empty without a driver
};

// Writes a device's enum key (replacing its values); when it has no driver yet and an
// installed INF names one of its IDs, it gets one. The instance ID must have three parts.
LONG AddDevice(const DeviceNode& device);
LONG SetDevicePresent(std::string_view instance_id, bool present);
// Every device of the tree, in the order the registry enumerates their keys.
std::vector<DeviceNode> ListDevices();
std::optional<DeviceNode> FindDevice(std::string_view instance_id);
// The class installer's removal: the instance key and its driver key go, and the device key
// with it when no other instance is left. A `Driver` value that does not name one key below a
// class (class "\" instance, neither part empty, "." or "..") deletes no driver key.
LONG RemoveDeviceNode(std::string_view instance_id);
// Whether a `Driver` value names one key below a class: class "\" instance, neither part
// empty, "." or "..".
bool IsDriverKeyName(std::string_view value);

// The driver a device's keys name, as the kernel loads it for the device. NT: the enum key's
// `Service`, then that service's `ImagePath` (relative to the Windows folder unless it is a
// whole path, "\SystemRoot\..." or "%SystemRoot%\..."). 9x: the driver key's `DeviceVxDs` (its
// first name), else its `NTMPDriver`; a bare file name lies in the drivers folder.
struct DeviceDriver {
  std::string name;        // what the kernel loads it under: the service, or the file's stem on 9x
  std::string file;        // its file on the machine's drive, "C:\WINDOWS\System32\drivers\x.sys"
  std::string driver_key;  // "HKEY_LOCAL_MACHINE\<class root>\<Driver>"; empty without a `Driver`
  bool network = false;    // of the network class, whose drivers NDIS loads
};
// Nullopt, with *reason saying which key or value is missing, while the device's keys name no
// driver (no such device, no driver installed yet, no service or file named).
std::optional<DeviceDriver> DriverOfDevice(std::string_view instance_id, std::string* reason);

// The USB host controller that every machine with a USB bus has (made once).
LONG AddUsbHostController();

// A device the USB bus reports, by what its device descriptor says.
struct UsbArrival {
  WORD vendor = 0;
  WORD product = 0;
  WORD revision = 0;  // bcdDevice
  BYTE device_class = 0;
  BYTE device_subclass = 0;
  BYTE device_protocol = 0;
  DWORD port = 1;  // the instance part, so that two ports give two instances
};
std::string UsbInstanceId(const UsbArrival& arrival);
// The device's enum key appears (or is marked present again); an installed INF naming one of
// its IDs gives it its driver. Returns its instance ID.
std::string UsbDeviceArrived(const UsbArrival& arrival);
void UsbDeviceLeft(const UsbArrival& arrival);

// Told each time a change made in this process gives a device a driver (an arrival, a device
// added, a re-enumeration) and after every re-enumeration, on the thread that made it and inside
// the tree's lock, so it must only take note: a host that keeps devices waiting for their
// drivers looks again. One for the process; an empty one removes it.
void SetDriverChangeListener(std::function<void()> listener);

// Gives each device without a driver the driver of the first installed INF (in %windir%\inf
// and %windir%\inf\Other, in name order) that names one of its IDs; the number given one.
int MatchInstalledInfs();

}  // namespace velarion::setup_api
