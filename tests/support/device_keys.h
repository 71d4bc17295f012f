#pragma once

// Registry keys that appear while a test runs, at chosen times on the machine clock, as the
// system writes them when a device arrives: a USB device's instance key under the enumerator
// with its "Class" value, in Windows 9x's layout (HKEY_LOCAL_MACHINE, Enum\USB\<device>\<instance>)
// or NT's (System\CurrentControlSet\Enum\USB\<device>\<instance>), and any
// other value a test wants to arrive later. A thread of the clock's own (not one CreateThread
// counts) writes each at its time; what has not come when the schedule goes never comes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/win_types.h"

namespace velarion::testing {

enum class EnumLayout { k9x, kNt };

// "Enum\USB" or "System\CurrentControlSet\Enum\USB".
std::string UsbEnumRoot(EnumLayout layout);
// A device's key under HKEY_LOCAL_MACHINE: the enumerator's root and the device's name.
std::string UsbDeviceKey(EnumLayout layout, const std::string& device);

// One value written at a time after the schedule's start: the key under HKEY_LOCAL_MACHINE
// (made with its parents), and a value of the type with the bytes as given (a string need not
// end in a NUL). Without a value name only the key is made.
struct KeyArrival {
  core::Duration at;
  std::string key;
  std::optional<std::string> value_name;
  std::string data;
  DWORD type = 1;  // REG_SZ

  // A device's instance arriving with its "Class" value (its NUL included).
  static KeyArrival Device(core::Duration at, EnumLayout layout, const std::string& device,
                           const std::string& instance, const std::string& class_name = "Modem");
  // A string value with its NUL.
  static KeyArrival Text(core::Duration at, std::string key, std::string value_name, const std::string& text);
};

// Writes a value now.
void WriteKey(const KeyArrival& arrival);

class KeySchedule {
 public:
  KeySchedule(core::Clock& clock, std::vector<KeyArrival> arrivals);
  ~KeySchedule();
  KeySchedule(const KeySchedule&) = delete;
  KeySchedule& operator=(const KeySchedule&) = delete;

 private:
  core::Event stop_;
  core::Clock::Thread thread_;
};

}  // namespace velarion::testing
