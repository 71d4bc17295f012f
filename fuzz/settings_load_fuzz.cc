// The settings library's loading from adapter keys whose values are of any type and length,
// and from any cvldsl.ini, through its export on a thread of its own (98 ends it), with the
// dialog answered when it shows. The first byte picks the Windows family; records follow
// (name, type, length, bytes) up to a 0xFF, then the ini's text. Whatever they hold, the walk
// ends, a line type of -1 is never written, and a VCI or VPI written is in the driver's range
// or the key's own number again.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "platform/core/machine.h"
#include "platform/core/registry_api.h"
#include "platform/user/message_box.h"
#include "platform/user/robot.h"
#include "platform/user/window_system.h"
#include "platform/win32/files.h"
#include "platform/win32/synch.h"
#include "platform/win32/system.h"
#include "setup/maint/adcvlx32.h"
#include "setup/maint/settings_library.h"

using namespace velarion;

namespace {

struct Target {
  const char* subkey;  // below the adapter key
  const char* name;
};
constexpr Target kTargets[] = {
    {"", "MatchingDeviceId"}, {"", "DeviceVxDs"},  {"", "ComponentId"},  {"", "DriverDesc"},
    {"", "AdvConfig"},        {"", "LineType"},    {"", "Rfc1483Vci"},   {"", "Rfc1483Vpi"},
    {"", "Rfc1483Mode"},      {"\\Ndi\\params\\LineType", "ParamDesc"}, {"\\Ndi\\params\\LineType", "Type"},
    {"\\Ndi\\params\\LineType", "Default"},     {"\\Ndi\\params\\LineType\\enum", "0"},
    {"\\Ndi\\params\\LineType\\enum", "1"},     {"\\Ndi\\params\\LineType\\enum", "2"},
};
constexpr DWORD kTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY, REG_MULTI_SZ};

void DeleteTree(HKEY parent, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(parent, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  for (;;) {
    char name[300];
    DWORD size = sizeof name;
    if (RegEnumKeyEx(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    DeleteTree(key, name);
  }
  RegCloseKey(key);
  RegDeleteKey(parent, path.c_str());
}

std::optional<std::string> Text(const std::string& key, const char* name) {
  std::string text;
  if (!adcvlx32::RegReadString(key, name, text)) return std::nullopt;
  return text;
}

long NumberOf(const std::optional<std::string>& text) { return text ? std::strtol(text->c_str(), nullptr, 10) : -1; }

// A written number is in range or one an adapter key held already (a save writes the first
// key's values into every one).
void CheckWritten(const std::optional<std::string>& before, const std::optional<std::string>& after, int most,
                  long own_first, long own_second) {
  if (!after || after == before) return;
  char* end = nullptr;
  long value = std::strtol(after->c_str(), &end, 10);
  if (after->empty() || *end != '\0') std::abort();
  if ((value < 0 || value > most) && value != own_first && value != own_second) std::abort();
}

DWORD Run(LPVOID) {
  // The dialog, when it shows, is answered: OK, then Cancel should OK have been refused.
  ui::robot::After(100, [] {
    if (HWND dialog = GetActiveWindow()) ui::robot::Click(dialog, IDOK);
  });
  ui::robot::After(300, [] {
    if (HWND dialog = GetActiveWindow()) ui::robot::Click(dialog, IDCANCEL);
  });
  AddCVLxShellProc();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static core::Machine& machine = fuzz::FuzzMachine();
  static core::Clock::Registration registration = machine.clock().RegisterThread("fuzz");
  if (size == 0) return 0;
  bool nine_x = (data[0] & 1) != 0;
  machine.SetVersionRecord(core::VersionRecord::Of(
      core::OsProfile::Get(nine_x ? core::OsVersion::Win98 : core::OsVersion::WinXP)));
  const std::string root = nine_x ? adcvlx32::kRoot9x : adcvlx32::kRootNt;
  DeleteTree(HKEY_LOCAL_MACHINE, root);
  DeleteTree(HKEY_LOCAL_MACHINE, adcvlx32::kMonitorKey);
  ui::ResetMessageBoxes();
  win32::ClearDebugOutput();

  // Two adapter keys share the records: the second ("0001") takes every other one.
  std::size_t at = 1;
  int record = 0;
  while (at + 3 <= size && data[at] != 0xFF) {
    const Target& target = kTargets[data[at] % std::size(kTargets)];
    DWORD type = kTypes[data[at + 1] % std::size(kTypes)];
    std::size_t length = std::min<std::size_t>(data[at + 2], size - at - 3);
    std::string key = root + (record++ % 2 == 0 ? "\\0000" : "\\0001") + target.subkey;
    HKEY opened = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr) ==
        ERROR_SUCCESS) {
      RegSetValueEx(opened, target.name, 0, type, data + at + 3, static_cast<DWORD>(length));
      RegCloseKey(opened);
    }
    at += 3 + length;
  }
  std::string ini = at < size ? std::string(reinterpret_cast<const char*>(data) + at + 1, size - at - 1) : "";
  std::FILE* file = win32::CrtOpen((std::string(machine.os().windows_directory) + "\\cvldsl.ini").c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(ini.data(), 1, ini.size(), file);
  std::fclose(file);

  struct Before {
    std::optional<std::string> line_type, vci, vpi;
  } before[2];
  for (int n = 0; n < 2; ++n) {
    std::string key = root + (n == 0 ? "\\0000" : "\\0001");
    before[n] = {Text(key, "LineType"), Text(key, "Rfc1483Vci"), Text(key, "Rfc1483Vpi")};
  }
  HANDLE thread = CreateThread(nullptr, 0, Run, nullptr, 0, nullptr);
  if (thread == nullptr) std::abort();
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  win32::JoinThreads();

  for (int n = 0; n < 2; ++n) {
    std::string key = root + (n == 0 ? "\\0000" : "\\0001");
    std::optional<std::string> line_type = Text(key, "LineType");
    if (line_type && line_type != before[n].line_type && *line_type == "-1") std::abort();
    CheckWritten(before[n].vci, Text(key, "Rfc1483Vci"), adcvlx32::kMostVci, NumberOf(before[0].vci),
                 NumberOf(before[1].vci));
    CheckWritten(before[n].vpi, Text(key, "Rfc1483Vpi"), adcvlx32::kMostVpi, NumberOf(before[0].vpi),
                 NumberOf(before[1].vpi));
  }
  // The monitor value is only ever written as 0, and only on Windows 2000 and later (a shown
  // dialog that saves nothing leaves it unwritten).
  DWORD post_tcpip = adcvlx32::RegReadDword(adcvlx32::kMonitorKey, "PostTcpip", 7);
  if (post_tcpip != 7 && (nine_x || post_tcpip != 0)) std::abort();
  return 0;
}
