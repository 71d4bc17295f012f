/*
 * Builds registry paths and values for USB devices and writes them, at once or on a schedule.
 * KeySchedule sorts the arrivals and starts a clock thread that passes them to WriteKey one after
 * another, sleeping in between on a stop event. Its destructor sets that event and joins the
 * thread.
 */
#include "tests/support/device_keys.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/core/registry_api.h"

namespace velarion::testing {

std::string UsbEnumRoot(EnumLayout layout) {
  return layout == EnumLayout::k9x ? "Enum\\USB" : "System\\CurrentControlSet\\Enum\\USB";
}

std::string UsbDeviceKey(EnumLayout layout, const std::string& device) { return UsbEnumRoot(layout) + "\\" + device; }

KeyArrival KeyArrival::Device(core::Duration at, EnumLayout layout, const std::string& device,
                              const std::string& instance, const std::string& class_name) {
  return Text(at, UsbDeviceKey(layout, device) + "\\" + instance, "Class", class_name);
}

KeyArrival KeyArrival::Text(core::Duration at, std::string key, std::string value_name, const std::string& text) {
  // The data's size is what gets written, so the NUL is added explicitly: "Modem" is stored as 6
  // bytes.
  return KeyArrival{at, std::move(key), std::move(value_name), text + std::string(1, '\0'), REG_SZ};
}

void WriteKey(const KeyArrival& arrival) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, arrival.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot make " << arrival.key;
    return;
  }
  if (arrival.value_name) {
    RegSetValueEx(key, arrival.value_name->c_str(), 0, arrival.type, reinterpret_cast<const BYTE*>(arrival.data.data()),
                  static_cast<DWORD>(arrival.data.size()));
  }
  RegCloseKey(key);
}

KeySchedule::KeySchedule(core::Clock& clock, std::vector<KeyArrival> arrivals)
    : stop_(clock, core::Event::Reset::Manual, false, "key schedule stop") {
  // A stable sort keeps arrivals with equal times in the order the test listed them.
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [](const KeyArrival& a, const KeyArrival& b) { return a.at < b.at; });
  core::Instant start = clock.Now();
  thread_ = clock.StartThread("key schedule", [this, &clock, start, arrivals = std::move(arrivals)] {
    for (const KeyArrival& arrival : arrivals) {
      core::Duration left = start + arrival.at - clock.Now();
      // An arrival that is already due, say 10 ms late, gets a zero wait and is written at once.
      if (left < core::Duration::zero()) left = core::Duration::zero();
      // A timeout means the arrival is due; any other result ends the thread with the rest
      // unwritten.
      if (clock.WaitOne(stop_, left).status != core::WaitStatus::TimedOut) return;
      WriteKey(arrival);
    }
  });
}

KeySchedule::~KeySchedule() {
  // The thread uses stop_ through this, so it must be joined before the members go.
  stop_.Set();
  thread_.Join();
}

}  // namespace velarion::testing
