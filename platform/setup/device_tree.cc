/*
 * Keeps the machine's devices as registry keys and gives a device without a driver the first
 * installed INF that names one of its IDs. A device added, a USB arrival and a re-enumeration lead
 * to the same matching, which reads the INF folder, fills a numbered driver key under the class
 * root and names that key in the device's `Driver` value. No device data is cached between calls:
 * the registry is the state, and a lock file shared by the machine's processes puts changes in
 * order, while plain lookups take no lock. Paths and value names differ between NT and 9x, so the
 * work starts from the current layout.
 */
#include "platform/setup/device_tree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/core/lock.h"
#include "platform/core/machine.h"
#include "platform/core/registry_api.h"
#include "platform/core/text.h"
#include "platform/setup/cfgmgr32.h"
#include "platform/setup/inf_file.h"
#include "platform/win32/modules.h"

namespace velarion::setup_api {

namespace {

// The configuration manager works on this tree, so every program that holds the tree has
// "cfgmgr32.dll" built in. It is registered here because its users load it by name only and
// so refer to nothing in cfgmgr32.cc that would bring it into the program.
const bool g_config_manager_built_in = [] {
  // The bool's value is read nowhere; its initialiser makes this call run during static
  // initialisation.
  win32::RegisterBuiltInModule(ConfigManagerModule());
  return true;
}();

// Changes to the tree are made one at a time for the whole machine, as Windows's Plug and Play
// manager makes them: an arrival told by the kernel host's process and a re-enumeration asked
// for by the installer's would otherwise both find the device without a driver and each give
// it a driver key of its own, one of which no removal ever deletes. An flock on a file of the
// machine's run/ folder holds across processes and between threads; a change that calls
// another keeps the lock it has.
class DeviceChangeLock {
 public:
  DeviceChangeLock() {
    // Only the thread's outermost lock opens the file. An flock belongs to the open file, so a
    // second open by the same thread, as when UsbDeviceArrived calls AddDevice, would wait for the
    // first one forever.
    if (depth_++ > 0) return;
    std::string path = (core::Machine::Current().run_directory() / "device-tree.lock").string();
    // O_CLOEXEC keeps the descriptor out of programs started by exec, which would otherwise go on
    // holding the lock after it is closed here.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // A signal can end the wait early with EINTR; the wait is then taken up again.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~DeviceChangeLock() {
    // Closing the descriptor releases the flock. Nested locks never opened one, so their fd_ is
    // still -1.
    if (--depth_ == 0 && fd_ >= 0) ::close(fd_);
  }
  DeviceChangeLock(const DeviceChangeLock&) = delete;
  DeviceChangeLock& operator=(const DeviceChangeLock&) = delete;

 private:
  // How many of these locks the thread holds at the moment, one inside the other.
  static thread_local int depth_;
  int fd_ = -1;
};
thread_local int DeviceChangeLock::depth_ = 0;

struct DriverChangeListener {
  core::Lock lock;
  std::function<void()> listener VEL_GUARDED_BY(lock);
};
DriverChangeListener& TheDriverChangeListener() {
  static DriverChangeListener listener;
  return listener;
}

void TellDriverChange() {
  DriverChangeListener& given = TheDriverChangeListener();
  core::LockGuard guard(given.lock);
  // The listener runs with this lock held, so replacing it from another thread waits until it
  // returns. Its callers also hold the DeviceChangeLock, so a slow listener holds up other changes
  // to the tree.
  if (given.listener) given.listener();
}

// The system keeps the IDs it matched in lower case.
std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Only ASCII letters change, whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Closes a key at the end of its scope.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // For the registry call that opens the key. It does not close a handle already held, so a Key is
  // opened only once.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

LONG OpenPath(const std::string& path, REGSAM access, Key& key) {
  return RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key.out());
}
LONG CreatePath(const std::string& path, Key& key) {
  // RegCreateKeyEx opens a key that exists and makes missing parents on the way, so callers give
  // the whole path at once.
  return RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
}

std::vector<std::string> Subkeys(HKEY key) {
  std::vector<std::string> names;
  char name[256];
  for (DWORD index = 0;; ++index) {
    DWORD size = sizeof name;
    // Any error ends the list, the normal end and a real failure alike; the names found so far are
    // returned.
    if (RegEnumKeyEx(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return names;
    // RegEnumKeyEx leaves the name's length without its NUL in size, and size is set anew for each
    // call because it is also the buffer's size on the way in.
    names.emplace_back(name, size);
  }
}

// Deletes a key with everything below it, leaves first: the NT family refuses to delete a key
// that still has subkeys.
LONG DeleteTree(const std::string& path) {
  {
    // The handle lives only in this block, so the key is closed before it is deleted below.
    Key key;
    if (LONG error = OpenPath(path, KEY_ALL_ACCESS, key); error != ERROR_SUCCESS) return error;
    // The names are collected before the first delete; deleting while enumerating would shift the
    // indexes and skip subkeys.
    for (const std::string& name : Subkeys(key.get())) {
      if (LONG error = DeleteTree(path + "\\" + name); error != ERROR_SUCCESS) return error;
    }
  }
  return RegDeleteKey(HKEY_LOCAL_MACHINE, path.c_str());
}

bool HasSubkeys(const std::string& path) {
  Key key;
  // A key that cannot be opened counts as having no subkeys.
  if (OpenPath(path, KEY_READ, key) != ERROR_SUCCESS) return false;
  return !Subkeys(key.get()).empty();
}

LONG SetString(HKEY key, const char* name, std::string_view text) {
  std::string data(text);
  // The registry stores the terminator as part of the data, so "USB" takes 4 bytes.
  data += '\0';
  return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
}

LONG SetExpandString(HKEY key, const char* name, std::string_view text) {
  std::string data(text);
  data += '\0';
  return RegSetValueEx(key, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
}

LONG SetDword(HKEY key, const char* name, DWORD value) {
  // Written out in little-endian order by hand, whatever the host's own order: 0x00010203 becomes
  // 03 02 01 00.
  BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                  static_cast<BYTE>(value >> 24)};
  return RegSetValueEx(key, name, 0, REG_DWORD, data, 4);
}

LONG SetMultiString(HKEY key, const char* name, const std::vector<std::string>& strings) {
  std::string data;
  // Each string has its NUL and one more ends the list: {"A", "BC"} becomes A, NUL, B, C, NUL,
  // NUL. An empty string inside would end the list early for QueryMultiString.
  for (const std::string& text : strings) data += text + '\0';
  data += '\0';
  return RegSetValueEx(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
}

std::optional<std::string> QueryRaw(HKEY key, const char* name, DWORD& type) {
  DWORD size = 0;
  // The first call asks only for the size and type, the second fetches the data. If the value
  // grows in between, the second call fails and the value counts as absent.
  if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::string data(size, '\0');
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.resize(size);
  return data;
}

// A string value up to its first NUL; values of other types read as empty.
std::string QueryString(HKEY key, const char* name) {
  DWORD type = 0;
  std::optional<std::string> data = QueryRaw(key, name, type);
  if (!data || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  // Without a NUL, find gives npos and substr takes the whole data.
  return data->substr(0, data->find('\0'));
}

// Nothing means the value is absent; an empty list means it is there without strings. DeviceNode
// keeps the two apart, and AddDevice deletes the value in the one case and writes an empty list in
// the other.
std::optional<std::vector<std::string>> QueryMultiString(HKEY key, const char* name) {
  DWORD type = 0;
  std::optional<std::string> data = QueryRaw(key, name, type);
  if (!data) return std::nullopt;
  std::vector<std::string> strings;
  std::string_view rest = *data;
  while (!rest.empty() && rest.front() != '\0') {
    std::size_t end = rest.find('\0');
    strings.emplace_back(rest.substr(0, end));
    // The last string had no terminator: it was taken up to the end of the data, and nothing
    // follows it.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return strings;
}

// Accepts exactly three non-empty parts, the three key levels that ListDevices walks:
// "USB\VID_1234&PID_00AB\2" passes, while "USB\ROOT_HUB" and a path with a fourth part do not.
bool ValidInstanceId(std::string_view id) {
  std::size_t first = id.find('\\');
  if (first == std::string_view::npos || first == 0) return false;
  std::size_t second = id.find('\\', first + 1);
  if (second == std::string_view::npos || second == first + 1 || second + 1 >= id.size()) return false;
  return id.find('\\', second + 1) == std::string_view::npos;
}

std::string EnumPath(std::string_view instance_id) { return CurrentLayout().enum_root + "\\" + std::string(instance_id); }

DeviceNode ReadDevice(HKEY key, std::string instance_id) {
  DeviceNode node;
  node.instance_id = std::move(instance_id);
  node.description = QueryString(key, "DeviceDesc");
  node.class_name = QueryString(key, "Class");
  node.class_guid = QueryString(key, "ClassGUID");
  node.driver = QueryString(key, "Driver");
  node.hardware_ids = QueryMultiString(key, "HardwareID");
  node.compatible_ids = QueryMultiString(key, "CompatibleIDs");
  DWORD type = 0;
  std::optional<std::string> present = QueryRaw(key, "Present", type);
  // SetDword puts the low byte first and the tree writes only 0 or 1, so that byte decides. A
  // missing value or one of another type or size reads as not present.
  node.present = present && type == REG_DWORD && present->size() == 4 && (*present)[0] != 0;
  return node;
}

struct InstalledInf {
  std::string name;  // as it lies in the inf folder, "oem3.inf" or "Other\x.inf"
  InfFile file;
};

// The order of the result matters, as MatchDevice takes the first INF that names an ID: the inf
// folder itself comes before "Other", and names are sorted without regard to case within each,
// since a directory lists its entries in no fixed order.
std::vector<InstalledInf> ReadInstalledInfs() {
  std::vector<InstalledInf> infs;
  core::Machine& machine = core::Machine::Current();
  for (std::string_view sub : {"", "Other\\"}) {
    core::Drive::Resolved folder;
    std::string windows = std::string(machine.os().windows_directory) + "\\inf\\" + std::string(sub);
    if (machine.drive().Resolve(windows, folder) != ERROR_SUCCESS || !folder.exists) continue;
    std::error_code error;
    std::vector<std::filesystem::directory_entry> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder.host, error)) entries.push_back(entry);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return core::LessIgnoreCase(a.path().filename().string(), b.path().filename().string());
    });
    for (const auto& entry : entries) {
      std::string name = entry.path().filename().string();
      // The size is checked first because size() - 4 would wrap around for a shorter name.
      if (name.size() < 4 || !core::EqualsIgnoreCase(std::string_view(name).substr(name.size() - 4), ".inf")) continue;
      if (entry.is_symlink(error) || !entry.is_regular_file(error)) continue;
      // On failure file_size returns the largest value of its type, so a file that vanished in the
      // meantime is skipped here as well.
      if (entry.file_size(error) > kMaxInfSize) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::optional<InfFile> file = InfFile::Parse(text);
      if (file) infs.push_back({std::string(sub) + name, std::move(*file)});
    }
  }
  return infs;
}

// The first free four-digit instance under a class key.
std::string FreeDriverInstance(const std::string& class_path) {
  Key key;
  std::vector<std::string> taken;
  if (OpenPath(class_path, KEY_READ, key) == ERROR_SUCCESS) taken = Subkeys(key.get());
  // With "0000" and "0002" taken this gives "0001"; a class key that does not exist yet gives
  // "0000". The name is only found here and the caller creates the key, so both steps must happen
  // under one DeviceChangeLock.
  for (unsigned number = 0;; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "%04u", number);
    bool used = std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return core::EqualsIgnoreCase(t, name); });
    if (!used) return name;
  }
}

// A service binary's directory number as the family lays its folders out: 10 the Windows
// folder, 11 the system folder, 12 the drivers folder (the system folder itself on 9x). A path
// without one is taken as it stands; an unknown number gives nothing.
std::optional<std::string> ServiceBinaryPath(std::string_view binary) {
  if (!binary.starts_with('%')) return std::string(binary);
  std::size_t close = binary.find('%', 1);
  if (close == std::string_view::npos) return std::nullopt;
  const core::OsProfile& os = core::Machine::Current().os();
  std::string_view number = binary.substr(1, close - 1);
  std::string folder;
  if (number == "10") {
    folder = os.windows_directory;
  } else if (number == "11") {
    folder = os.system_directory;
  } else if (number == "12") {
    folder = os.drivers_directory();
  } else {
    return std::nullopt;
  }
  // The backslash comes from the INF's own text: "%12%\x.sys" has its second percent sign at 3,
  // and "\x.sys" from 4 on is appended to the drivers folder.
  return folder + std::string(binary.substr(close + 1));
}

// The install section's services. On NT each gets its key under the services root (its binary
// relative to the Windows folder when it lies there, as the system writes it), and the device's
// function driver is named in its enum key (`Service`). The 9x family keeps no services for
// devices: the function driver's file goes into the driver key, `DeviceVxDs` for the network
// class's miniports (which NDIS loads) and `NTMPDriver` for the WDM drivers of other classes.
void InstallServices(const InstalledInf& inf, const InfModel& model, HKEY driver_key, HKEY device_key) {
  DeviceTreeLayout layout = CurrentLayout();
  for (const InfService& service : inf.file.Services(model.install_section)) {
    std::optional<std::string> binary = ServiceBinaryPath(service.binary);
    if (!binary || binary->empty()) continue;
    // Only the associated service is the function driver. If several carry the flag, the last one
    // written stays in the registry.
    const bool function_driver = (service.flags & kInfServiceAssociated) != 0;
    if (!layout.nt) {
      if (!function_driver) continue;
      // For a name without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole
      // name is taken.
      std::string file = binary->substr(binary->rfind('\\') + 1);
      const char* value = core::EqualsIgnoreCase(inf.file.class_name(), "Net") ? "DeviceVxDs" : "NTMPDriver";
      SetString(driver_key, value, file);
      continue;
    }
    std::string windows = std::string(core::Machine::Current().os().windows_directory) + "\\";
    std::string image = *binary;
    // With "C:\WINNT" as the Windows folder, "C:\WINNT\system32\x.sys" is stored as
    // "system32\x.sys", and DriverFilePath puts the folder back when it reads the value. The size
    // check makes sure that something is left after the cut.
    if (image.size() > windows.size() && core::EqualsIgnoreCase(std::string_view(image).substr(0, windows.size()), windows)) {
      image.erase(0, windows.size());
    }
    Key service_key;
    if (CreatePath(std::string(kServicesRoot) + "\\" + service.name, service_key) != ERROR_SUCCESS) continue;
    SetDword(service_key.get(), "Type", service.type);
    SetDword(service_key.get(), "Start", service.start);
    SetDword(service_key.get(), "ErrorControl", service.error_control);
    SetExpandString(service_key.get(), "ImagePath", image);
    if (function_driver) SetString(device_key, "Service", service.name);
  }
}

// Gives the device the driver of the INF's model naming `id`.
bool InstallDriver(const DeviceNode& device, const InstalledInf& inf, const InfModel& model, const std::string& id) {
  DeviceTreeLayout layout = CurrentLayout();
  // NT names its class keys by GUID, 9x by class name.
  std::string class_key = layout.nt ? inf.file.class_guid() : inf.file.class_name();
  // A backslash would add a key level, and IsDriverKeyName would then refuse the `Driver` value
  // when the device is removed.
  if (class_key.empty() || class_key.find('\\') != std::string::npos) return false;
  std::string class_path = layout.class_root + "\\" + class_key;
  // Relative to the class root, as the `Driver` value holds it, for example "USB\0002".
  std::string driver = class_key + "\\" + FreeDriverInstance(class_path);
  Key driver_key;
  if (CreatePath(layout.class_root + "\\" + driver, driver_key) != ERROR_SUCCESS) return false;
  SetString(driver_key.get(), "MatchingDeviceId", LowerCase(id));
  SetString(driver_key.get(), "DriverDesc", model.description);
  if (layout.nt) {
    SetString(driver_key.get(), "ComponentId", LowerCase(id));
    SetString(driver_key.get(), "InfPath", inf.name);
  }
  for (const InfRegistryLine& line : inf.file.RegistryLines(model.install_section)) {
    Key target;
    std::string path = layout.class_root + "\\" + driver + (line.subkey.empty() ? "" : "\\" + line.subkey);
    if (CreatePath(path, target) != ERROR_SUCCESS) continue;
    // Both bits must be set for a number; 0x00010000 alone still writes a string.
    if ((line.flags & 0x00010001u) == 0x00010001u) {
      // Base 0 goes by the prefix: "0x10" is 16, "10" is ten and "010" is 8. Text without a number
      // gives 0.
      SetDword(target.get(), line.name.c_str(), static_cast<DWORD>(std::strtoul(line.value.c_str(), nullptr, 0)));
    } else {
      SetString(target.get(), line.name.c_str(), line.value);
    }
  }
  Key device_key;
  if (OpenPath(EnumPath(device.instance_id), KEY_ALL_ACCESS, device_key) != ERROR_SUCCESS) return false;
  InstallServices(inf, model, driver_key.get(), device_key.get());
  SetString(device_key.get(), "Class", inf.file.class_name());
  SetString(device_key.get(), "ClassGUID", inf.file.class_guid());
  SetString(device_key.get(), "Driver", driver);
  // A description the device already has is kept; the model's only fills a gap.
  if (QueryString(device_key.get(), "DeviceDesc").empty()) SetString(device_key.get(), "DeviceDesc", model.description);
  return true;
}

bool MatchDevice(const DeviceNode& device, const std::vector<InstalledInf>& infs) {
  if (!device.driver.empty()) return false;
  // Hardware IDs go before compatible ones, so an INF for the exact device wins over one for its
  // class.
  std::vector<std::string> ids = device.hardware_ids.value_or(std::vector<std::string>{});
  if (device.compatible_ids) ids.insert(ids.end(), device.compatible_ids->begin(), device.compatible_ids->end());
  for (const std::string& id : ids) {
    // IDs are the outer loop, so the order of IDs outweighs that of files: a later INF naming the
    // first ID beats an earlier INF naming only the second.
    for (const InstalledInf& inf : infs) {
      std::optional<InfModel> model = inf.file.FindModel(id);
      if (!model) continue;
      bool given = InstallDriver(device, inf, *model, id);
      if (given) TellDriverChange();
      // The first model found settles it. If its installation fails, no further ID or INF is tried
      // in this pass.
      return given;
    }
  }
  return false;
}

std::string Hex4(unsigned value) {
  char text[8];
  // The mask keeps the text to four digits, which fit the buffer with the NUL: 0xAB gives "00AB".
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}
std::string Hex2(unsigned value) {
  char text[4];
  // Two digits in lower case, used for the class parts of an ID, whereas Hex4 writes upper case.
  std::snprintf(text, sizeof text, "%02x", value & 0xFFu);
  return text;
}

}  // namespace

DeviceTreeLayout LayoutOf(const core::OsProfile& os) {
  if (os.is_nt()) {
    // In order: the enum root, the class root and whether this is NT. Both paths are relative to
    // HKEY_LOCAL_MACHINE.
    return {"System\\CurrentControlSet\\Enum", "System\\CurrentControlSet\\Control\\Class", true};
  }
  return {"Enum", "System\\CurrentControlSet\\Services\\Class", false};
}

DeviceTreeLayout CurrentLayout() { return LayoutOf(core::Machine::Current().os()); }

// Makes the node's values match the given record, whether or not the node existed: a value the
// record leaves empty is deleted, so nothing of an earlier device stays behind. Only a failure to
// create the key or to write `Present` is reported.
LONG AddDevice(const DeviceNode& device) {
  DeviceChangeLock lock;
  if (!ValidInstanceId(device.instance_id)) return ERROR_INVALID_PARAMETER;
  {
    Key key;
    if (LONG error = CreatePath(EnumPath(device.instance_id), key); error != ERROR_SUCCESS) return error;
    auto set_or_clear = [&](const char* name, std::string_view text) {
      if (!text.empty()) return SetString(key.get(), name, text);
      RegDeleteValue(key.get(), name);
      return static_cast<LONG>(ERROR_SUCCESS);
    };
    set_or_clear("DeviceDesc", device.description);
    set_or_clear("Class", device.class_name);
    set_or_clear("ClassGUID", device.class_guid);
    set_or_clear("Driver", device.driver);
    if (device.hardware_ids) {
      SetMultiString(key.get(), "HardwareID", *device.hardware_ids);
    } else {
      RegDeleteValue(key.get(), "HardwareID");
    }
    if (device.compatible_ids) {
      SetMultiString(key.get(), "CompatibleIDs", *device.compatible_ids);
    } else {
      RegDeleteValue(key.get(), "CompatibleIDs");
    }
    if (LONG error = SetDword(key.get(), "Present", device.present ? 1 : 0); error != ERROR_SUCCESS) return error;
  }
  // The outcome of the matching does not change the result: a device that no INF names is still
  // added and waits for a later MatchInstalledInfs. A driver given here shows only in the
  // registry, not in the caller's record.
  if (device.driver.empty()) MatchDevice(device, ReadInstalledInfs());
  return ERROR_SUCCESS;
}

LONG SetDevicePresent(std::string_view instance_id, bool present) {
  DeviceChangeLock lock;
  Key key;
  // Opens and never creates, so a departure told for an unknown device fails here instead of
  // adding a node.
  if (LONG error = OpenPath(EnumPath(instance_id), KEY_ALL_ACCESS, key); error != ERROR_SUCCESS) return error;
  return SetDword(key.get(), "Present", present ? 1 : 0);
}

// Walks the three levels below the enum root (enumerator, device, instance) and joins their names
// into the instance ID. The order is that of the registry's enumeration, and CM_Locate_DevNodeA
// derives its device numbers from it. A key that cannot be opened is left out.
std::vector<DeviceNode> ListDevices() {
  std::vector<DeviceNode> devices;
  std::string root = CurrentLayout().enum_root;
  Key enum_key;
  if (OpenPath(root, KEY_READ, enum_key) != ERROR_SUCCESS) return devices;
  for (const std::string& enumerator : Subkeys(enum_key.get())) {
    Key enumerator_key;
    if (OpenPath(root + "\\" + enumerator, KEY_READ, enumerator_key) != ERROR_SUCCESS) continue;
    for (const std::string& device : Subkeys(enumerator_key.get())) {
      std::string device_path = root + "\\" + enumerator + "\\" + device;
      Key device_key;
      if (OpenPath(device_path, KEY_READ, device_key) != ERROR_SUCCESS) continue;
      for (const std::string& instance : Subkeys(device_key.get())) {
        Key instance_key;
        if (OpenPath(device_path + "\\" + instance, KEY_READ, instance_key) != ERROR_SUCCESS) continue;
        devices.push_back(ReadDevice(instance_key.get(), enumerator + "\\" + device + "\\" + instance));
      }
    }
  }
  return devices;
}

std::optional<DeviceNode> FindDevice(std::string_view instance_id) {
  // Without this check "USB" would open the enumerator's own key as if it were a device, and
  // RemoveDeviceNode, which relies on this lookup, would delete every device below it.
  if (!ValidInstanceId(instance_id)) return std::nullopt;
  Key key;
  if (OpenPath(EnumPath(instance_id), KEY_READ, key) != ERROR_SUCCESS) return std::nullopt;
  return ReadDevice(key.get(), std::string(instance_id));
}

// Accepts exactly a class and an instance, such as "USB\0001". RemoveDeviceNode deletes the whole
// tree behind this name, so an empty value, which would mean the class root, and a bare "USB",
// which would mean the whole class, must both fail.
bool IsDriverKeyName(std::string_view value) {
  std::size_t slash = value.find('\\');
  if (slash == std::string_view::npos || value.find('\\', slash + 1) != std::string_view::npos) return false;
  auto usable = [](std::string_view part) { return !part.empty() && part != "." && part != ".."; };
  return usable(value.substr(0, slash)) && usable(value.substr(slash + 1));
}

LONG RemoveDeviceNode(std::string_view instance_id) {
  DeviceChangeLock lock;
  std::optional<DeviceNode> device = FindDevice(instance_id);
  if (!device) return ERROR_FILE_NOT_FOUND;
  DeviceTreeLayout layout = CurrentLayout();
  // The driver key goes first, because after the enum key is deleted nothing names it any more. A
  // failure here does not stop the removal. Service keys written by InstallServices stay.
  if (IsDriverKeyName(device->driver)) DeleteTree(layout.class_root + "\\" + device->driver);
  if (LONG error = DeleteTree(EnumPath(instance_id)); error != ERROR_SUCCESS) return error;
  // Removing "USB\VID_1234&PID_00AB\2" also removes "USB\VID_1234&PID_00AB" once no other instance
  // stands below it. The enumerator's key "USB" stays.
  std::string device_path = EnumPath(instance_id.substr(0, instance_id.rfind('\\')));
  if (!HasSubkeys(device_path)) RegDeleteKey(HKEY_LOCAL_MACHINE, device_path.c_str());
  return ERROR_SUCCESS;
}

namespace {

// A path from a driver's keys as a Windows path on the drive: whole paths as they stand, the
// system root's forms in the Windows folder, other relative paths below the Windows folder
// (where the system starts an ImagePath), and bare names (9x only) in the drivers folder.
std::string DriverFilePath(std::string_view path, bool bare_name_in_drivers_folder) {
  const core::OsProfile& os = core::Machine::Current().os();
  std::string windows(os.windows_directory);
  if (path.starts_with("\\??\\")) path.remove_prefix(4);
  if (path.size() > 1 && path[1] == ':') return std::string(path);
  for (std::string_view root : {"\\SystemRoot\\", "%SystemRoot%\\"}) {
    // The path must be longer than the root, so that a file name is left after it.
    if (path.size() > root.size() && core::EqualsIgnoreCase(path.substr(0, root.size()), root)) {
      return windows + "\\" + std::string(path.substr(root.size()));
    }
  }
  while (path.starts_with('\\')) path.remove_prefix(1);
  // Leading backslashes are gone by now, so "\x.sys" counts as a bare name too.
  if (bare_name_in_drivers_folder && path.find('\\') == std::string_view::npos) {
    return os.drivers_directory() + "\\" + std::string(path);
  }
  return windows + "\\" + std::string(path);
}

}  // namespace

// Finds the driver's file along the path that InstallServices writes: on NT from the enum key's
// `Service` to the service key's `ImagePath`, on 9x from the `Driver` value to the file named in
// the driver key. Each missing link ends the search with its own reason; on success `reason` is
// left untouched.
std::optional<DeviceDriver> DriverOfDevice(std::string_view instance_id, std::string* reason) {
  auto none = [&](std::string why) -> std::optional<DeviceDriver> {
    if (reason != nullptr) *reason = std::move(why);
    return std::nullopt;
  };
  std::optional<DeviceNode> device = FindDevice(instance_id);
  if (!device) return none("the device " + std::string(instance_id) + " is not in the tree");
  DeviceTreeLayout layout = CurrentLayout();
  DeviceDriver driver;
  driver.network = core::EqualsIgnoreCase(device->class_guid, kNetClassGuid) ||
                   core::EqualsIgnoreCase(device->class_name, "Net");
  if (!device->driver.empty()) driver.driver_key = "HKEY_LOCAL_MACHINE\\" + layout.class_root + "\\" + device->driver;
  if (layout.nt) {
    Key device_key;
    if (OpenPath(EnumPath(instance_id), KEY_READ, device_key) != ERROR_SUCCESS) return none("no enum key");
    driver.name = QueryString(device_key.get(), "Service");
    if (driver.name.empty()) return none("no Service in the enum key of " + std::string(instance_id));
    // A backslash would lead to a key deeper below the services root instead of a service.
    if (driver.name.find('\\') != std::string::npos) return none("the Service " + driver.name + " names no key");
    Key service_key;
    std::string service_path = std::string(kServicesRoot) + "\\" + driver.name;
    if (OpenPath(service_path, KEY_READ, service_key) != ERROR_SUCCESS) return none("no service key " + service_path);
    std::string image = QueryString(service_key.get(), "ImagePath");
    if (image.empty()) return none("no ImagePath under " + service_path);
    // On NT a bare file name lies in the Windows folder, not the drivers folder, hence false.
    driver.file = DriverFilePath(image, false);
    return driver;
  }
  if (device->driver.empty()) return none("no Driver in the enum key of " + std::string(instance_id));
  Key driver_key;
  std::string driver_path = layout.class_root + "\\" + device->driver;
  if (OpenPath(driver_path, KEY_READ, driver_key) != ERROR_SUCCESS) return none("no driver key " + driver_path);
  // DeviceVxDs may list several; the miniport is the first.
  std::string file = SplitInfFields(QueryString(driver_key.get(), "DeviceVxDs")).front();
  // InstallServices writes one of the two values, depending on the INF's class, so the second is
  // read only when the first is empty.
  if (file.empty()) file = QueryString(driver_key.get(), "NTMPDriver");
  if (file.empty()) return none("neither DeviceVxDs nor NTMPDriver under " + driver_path);
  driver.file = DriverFilePath(file, true);
  std::string stem = driver.file.substr(driver.file.rfind('\\') + 1);
  // The name is the file's own name up to its first dot: "C:\WINDOWS\x.sys" gives "x". Without a
  // dot find gives npos and the whole name is taken.
  driver.name = stem.substr(0, stem.find('.'));
  if (driver.name.empty()) return none("the driver file " + driver.file + " has no name");
  return driver;
}

LONG AddUsbHostController() {
  DeviceChangeLock lock;
  DeviceTreeLayout layout = CurrentLayout();
  const char* instance = layout.nt ? "PCI\\VEN_8086&DEV_7112&SUBSYS_00000000&REV_01\\3&61AAA01&0&3A"
                                   : "PCI\\VEN_8086&DEV_7112&SUBSYS_00000000&REV_01\\BUS_00&DEV_07&FUNC_02";
  // A controller that is already in the tree is only marked present; its other values and the
  // hub's are left alone.
  if (FindDevice(instance)) return SetDevicePresent(instance, true);
  DeviceNode controller;
  controller.instance_id = instance;
  controller.description = "Standard Universal PCI to USB Host Controller";
  controller.class_name = "USB";
  controller.class_guid = std::string(kUsbClassGuid);
  controller.present = true;
  controller.hardware_ids = std::vector<std::string>{"PCI\\VEN_8086&DEV_7112&SUBSYS_00000000&REV_01",
                                                     "PCI\\VEN_8086&DEV_7112&SUBSYS_00000000"};
  controller.compatible_ids = std::vector<std::string>{"PCI\\VEN_8086&DEV_7112&REV_01", "PCI\\CC_0C0300"};
  // With the driver named in advance AddDevice looks for no INF. The hub takes "0001", so while
  // both keys exist the next driver installed in the USB class gets "0002" or higher.
  controller.driver = layout.nt ? std::string(kUsbClassGuid) + "\\0000" : "USB\\0000";
  // The controller's root hub stands below it, so the USB enumerator's key is there before
  // any device arrives, as on the system.
  DeviceNode hub;
  hub.instance_id = layout.nt ? "USB\\ROOT_HUB\\4&1A2B3C4D&0" : "USB\\ROOT_HUB\\0000";
  hub.description = "USB Root Hub";
  hub.class_name = "USB";
  hub.class_guid = std::string(kUsbClassGuid);
  hub.present = true;
  hub.hardware_ids = std::vector<std::string>{"USB\\ROOT_HUB"};
  hub.driver = layout.nt ? std::string(kUsbClassGuid) + "\\0001" : "USB\\0001";
  for (const DeviceNode* node : {&controller, &hub}) {
    if (LONG error = AddDevice(*node); error != ERROR_SUCCESS) return error;
    Key driver_key;
    // AddDevice only writes the driver key's name into the node; the key itself is made here.
    if (LONG error = CreatePath(layout.class_root + "\\" + node->driver, driver_key); error != ERROR_SUCCESS) {
      return error;
    }
    SetString(driver_key.get(), "DriverDesc", node->description);
  }
  return ERROR_SUCCESS;
}

std::string UsbInstanceId(const UsbArrival& arrival) {
  // The port serves as the instance: vendor 0x1234, product 0xAB on port 2 give
  // "USB\VID_1234&PID_00AB\2". The same device on another port is therefore a node of its own,
  // with its own driver key.
  return "USB\\VID_" + Hex4(arrival.vendor) + "&PID_" + Hex4(arrival.product) + "\\" + std::to_string(arrival.port);
}

std::string UsbDeviceArrived(const UsbArrival& arrival) {
  DeviceChangeLock lock;
  std::string id = UsbInstanceId(arrival);
  std::string device = "USB\\VID_" + Hex4(arrival.vendor) + "&PID_" + Hex4(arrival.product);
  if (std::optional<DeviceNode> known = FindDevice(id)) {
    SetDevicePresent(id, true);
    // A device seen before keeps the driver it has. The record was read before `Present` was set,
    // which does no harm, as the matching uses only its ID lists, driver and instance ID.
    if (known->driver.empty()) MatchDevice(*known, ReadInstalledInfs());
    return id;
  }
  DeviceNode node;
  node.instance_id = id;
  node.present = true;
  // The ID with the revision comes first, because MatchDevice tries them in order and an INF for
  // one revision must win over one for the whole product.
  node.hardware_ids = std::vector<std::string>{device + "&REV_" + Hex4(arrival.revision), device};
  std::string class_id = "USB\\Class_" + Hex2(arrival.device_class);
  std::string subclass_id = class_id + "&SubClass_" + Hex2(arrival.device_subclass);
  // From narrow to wide again: class 8, subclass 6 and protocol 0x50 give
  // "USB\Class_08&SubClass_06&Prot_50", then the ID without the protocol, then "USB\Class_08".
  node.compatible_ids =
      std::vector<std::string>{subclass_id + "&Prot_" + Hex2(arrival.device_protocol), subclass_id, class_id};
  // Does the matching as well, since the new node has no driver yet.
  AddDevice(node);
  return id;
}

// The node and its driver key stay, so the same device on the same port finds its driver again on
// its next arrival.
void UsbDeviceLeft(const UsbArrival& arrival) { SetDevicePresent(UsbInstanceId(arrival), false); }

void SetDriverChangeListener(std::function<void()> listener) {
  DriverChangeListener& given = TheDriverChangeListener();
  core::LockGuard guard(given.lock);
  // Replaces the earlier listener; an empty function ends the telling, as TellDriverChange checks
  // for it.
  given.listener = std::move(listener);
}

int MatchInstalledInfs() {
  DeviceChangeLock lock;
  // Read once for the whole pass, as every device is matched against the same files.
  std::vector<InstalledInf> infs = ReadInstalledInfs();
  int matched = 0;
  for (const DeviceNode& device : ListDevices()) {
    // MatchDevice turns away a device that already has a driver, so the count holds only the newly
    // served ones. Each of those tells the listener at once, and one more call follows the loop:
    // two matches make three calls, none makes one.
    if (MatchDevice(device, infs)) ++matched;
  }
  // A device whose driver was refused (its file replaced since) is looked at again too.
  TellDriverChange();
  return matched;
}

}  // namespace velarion::setup_api
