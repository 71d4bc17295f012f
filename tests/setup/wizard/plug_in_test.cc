// The plug-in wait pages in virtual time: when Cancel is enabled and when each page ends, what
// a poll finds in the registry's device keys (9x and NT layouts), the list's limits, and the
// final check's exact compare.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/registry_api.h"
#include "platform/user/controls.h"
#include "tests/setup/wizard/wizard_test.h"
#include "tests/support/device_keys.h"

namespace velarion::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kPlugInModem = "VID_0A5C&PID_6608";
const std::string kDevice9x = UsbDeviceKey(EnumLayout::k9x, kPlugInModem);
const std::string kDeviceNt = UsbDeviceKey(EnumLayout::kNt, kPlugInModem);
constexpr const char* kPlugInReadyKey = "Software\\Velarion\\Install";

struct PlugInCall {
  std::string keys = kDevice9x;
  int limit = 30;
  std::string expected = "";
};

int Usb(const PlugInCall& call) {
  return DrawMFCDialogUSB(nullptr, "Plug in", "Plug in the modem", "Please plug in your USB Modem now.", "< Back",
                          "Next >", "Cancel", call.keys.c_str(), kPlugInReadyKey, "State", call.expected.c_str(), call.limit,
                          "", "", "");
}
int PlugUsb(const PlugInCall& call) {
  return DrawMFCDialogPlugUSB(nullptr, "Plug in", "Plug in the modem", "Please plug in your USB Modem now.", "< Back",
                              "Next >", "Cancel", call.keys.c_str(), kPlugInReadyKey, "State", call.expected.c_str(),
                              call.limit, "", "", "");
}
using PlugInExport = int (*)(const PlugInCall&);

class PlugInTest : public WizardTest {
 protected:
  // Runs the page and answers its result and the machine time it took, in ms; `cancel` notes,
  // every 100 ms, whether Cancel was enabled.
  std::pair<int, std::int64_t> Run(PlugInExport page, const PlugInCall& call, std::int64_t* cancel_enabled_at = nullptr) {
    ++watch_;
    if (cancel_enabled_at != nullptr) {
      *cancel_enabled_at = -1;
      WatchCancel(cancel_enabled_at, NowMs(), watch_);
    }
    std::int64_t start = NowMs();
    int result = page(call);
    return {result, NowMs() - start};
  }
  // A watch of an earlier page that outlived it (its step still queued) ends at its next run.
  void WatchCancel(std::int64_t* enabled_at, std::int64_t start, int watch) {
    ui::robot::After(100, [this, enabled_at, start, watch] {
      HWND page = GetActiveWindow();
      if (watch != watch_ || page == nullptr) return;
      if (*enabled_at < 0 && ui::robot::IsEnabled(page, IDCANCEL)) *enabled_at = NowMs() - start;
      WatchCancel(enabled_at, start, watch);
    });
  }
  int watch_ = 0;
  static void Arrive(const std::string& device_key, const std::string& instance = "5&1", bool with_class = true) {
    KeyArrival arrival = KeyArrival::Text(seconds(0), device_key + "\\" + instance, "Class", "Modem");
    if (!with_class) arrival.value_name.reset();
    WriteKey(arrival);
  }
  void ExpectNothingLeft() { EXPECT_EQ(gdi::LiveObjectCount(), live_objects_); }
};

TEST_F(PlugInTest, LimitTwentyNineEndsOnTheFourthTickWithoutReadingTheRegistry) {
  for (PlugInExport page : {&Usb, &PlugUsb}) {
    std::int64_t enabled_at = 0;
    // Even with nothing to find, and keys that would stop any poll.
    auto [result, took] = Run(page, {.keys = "", .limit = 29}, &enabled_at);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(took, 8000);
    EXPECT_EQ(enabled_at, -1) << "Cancel is never enabled";
    ExpectNothingLeft();
  }
}

TEST_F(PlugInTest, WithNothingPluggedInCancelIsEnabledAfterTheFirstPartAndTheTimeRunsOut) {
  struct Case {
    PlugInExport page;
    int limit;
    int result;
    std::int64_t enabled_at;  // -1: never
    std::int64_t took;
  };
  const Case cases[] = {
      {&Usb, 30, 8, 30000, 92000},     {&PlugUsb, 30, 2, 20000, 82000}, {&PlugUsb, 5, 2, -1, 12000},
      {&PlugUsb, 9, 2, -1, 20000},     {&Usb, 1, 8, 2000, 6000},        {&Usb, 0, 8, -1, 2000},
      {&PlugUsb, 0, 2, -1, 2000},      {&Usb, -4, 8, -1, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    std::int64_t enabled_at = 0;
    auto [result, took] = Run(c.page, {.limit = c.limit}, &enabled_at);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(took, c.took);
    // Seen within the 100 ms of the watch.
    if (c.enabled_at < 0) {
      EXPECT_EQ(enabled_at, -1);
    } else {
      EXPECT_GE(enabled_at, c.enabled_at);
      EXPECT_LE(enabled_at, c.enabled_at + 100);
    }
    ExpectNothingLeft();
  }
}

TEST_F(PlugInTest, CancelEndsThePageOnlyOnceItIsEnabled) {
  // Escape while Cancel is disabled is no Cancel; the button once enabled is.
  std::vector<Step> steps = {Escape(IDCANCEL)};
  OnPage(steps);
  ui::robot::After(21000, [] {
    if (HWND page = GetActiveWindow()) ui::robot::Click(page, IDCANCEL);
  });
  auto [result, took] = Run(&PlugUsb, {.limit = 30});
  EXPECT_EQ(result, 2);
  EXPECT_EQ(took, 21000);
}

// The animated page ends only by its final check, which needs a device seen first: with the
// device twice in the list the second entry runs it on the first tick.
TEST_F(PlugInTest, TheModemFoundEndsThePageWithOneEvenOnTheLimitsTick) {
  WriteKey(KeyArrival::Text(seconds(0), kPlugInReadyKey, "State", "Ready"));
  for (EnumLayout layout : {EnumLayout::k9x, EnumLayout::kNt}) {
    std::string device = UsbDeviceKey(layout, kPlugInModem);
    // Plugged in before the page: the first tick finds it.
    Arrive(device);
    EXPECT_EQ(Run(&Usb, {.keys = device + "," + device, .expected = "Ready"}), std::make_pair(1, std::int64_t{2000}));
    EXPECT_EQ(Run(&PlugUsb, {.keys = device}), std::make_pair(1, std::int64_t{2000}));
    // With one entry, the final check runs at the next tick's poll.
    EXPECT_EQ(Run(&Usb, {.keys = device, .expected = "Ready"}), std::make_pair(1, std::int64_t{4000}));
    RegDeleteKey(HKEY_LOCAL_MACHINE, (device + "\\5&1").c_str());
    RegDeleteKey(HKEY_LOCAL_MACHINE, device.c_str());
    // Arriving on the tick on which a limit of 3 runs out (the fourth, before the restart
    // could come): 1, not the time-out.
    KeySchedule schedule(clock(), {KeyArrival::Device(milliseconds(7000), layout, kPlugInModem, "5&1")});
    EXPECT_EQ(Run(&PlugUsb, {.keys = device, .limit = 3}), std::make_pair(1, std::int64_t{8000}));
    RegDeleteKey(HKEY_LOCAL_MACHINE, (device + "\\5&1").c_str());
    RegDeleteKey(HKEY_LOCAL_MACHINE, device.c_str());
  }
  // Found on the animated page's limit tick (limit 2: restart after its first tick, then the
  // third tick after it is the limit's).
  KeySchedule schedule(clock(), {KeyArrival::Device(milliseconds(7000), EnumLayout::kNt, kPlugInModem, "5&1")});
  EXPECT_EQ(Run(&Usb, {.keys = kDeviceNt + "," + kDeviceNt, .limit = 2}), std::make_pair(1, std::int64_t{8000}));
}

TEST_F(PlugInTest, KeysArrivingMidWaitEndItAtTheNextTick) {
  WriteKey(KeyArrival::Text(seconds(0), kPlugInReadyKey, "State", "Ready"));
  {
    KeySchedule schedule(clock(), {KeyArrival::Device(milliseconds(33500), EnumLayout::kNt, kPlugInModem, "6&2")});
    EXPECT_EQ(Run(&PlugUsb, {.keys = "Enum\\USB\\Other," + kDeviceNt, .limit = 30}),
              std::make_pair(1, std::int64_t{34000}));
  }
  RegDeleteKey(HKEY_LOCAL_MACHINE, (kDeviceNt + "\\6&2").c_str());
  KeySchedule schedule(clock(), {KeyArrival::Device(milliseconds(33500), EnumLayout::kNt, kPlugInModem, "6&2")});
  EXPECT_EQ(Run(&Usb, {.keys = "Enum\\USB\\Other," + kDeviceNt + "," + kDeviceNt, .expected = "Ready"}),
            std::make_pair(1, std::int64_t{34000}));
}

// With a device seen (the armed flag), the final check decides: its value read at all when
// nothing is expected, else its text exactly, up to its first NUL or its end without one.
TEST_F(PlugInTest, TheFinalCheckComparesTheValuesTextExactly) {
  struct Case {
    std::string stored;  // the value's bytes
    std::string expected;
    bool ends_found;
  };
  const std::string big(1025, 'R');
  const Case cases[] = {
      {std::string("Ready\0", 6), "Ready", true},
      {"Ready", "Ready", true},  // no NUL
      {std::string("Ready\0junk", 10), "Ready", true},
      {std::string("ready\0", 6), "Ready", false},
      {std::string("Ready!\0", 7), "Ready", false},
      {std::string("Read\0", 5), "Ready", false},
      {std::string("anything\0", 9), "", true},
      {big, "", false},  // longer than the 1024-byte buffer: the read fails
  };
  Arrive(kDevice9x);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected + " / " + c.stored.substr(0, 20));
    KeyArrival value{seconds(0), kPlugInReadyKey, "State", c.stored, REG_SZ};
    WriteKey(value);
    // The device comes first in the list: the final check runs at the entry after it.
    auto [result, took] = Run(&Usb, {.keys = kDevice9x + "," + kDevice9x, .limit = 2, .expected = c.expected});
    EXPECT_EQ(result, c.ends_found ? 1 : 8);
    EXPECT_EQ(took, c.ends_found ? 2000 : 8000);
  }
  // Without the final check's key the device alone never ends the animated page.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kPlugInReadyKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegDeleteValue(key, "State");
  RegCloseKey(key);
  EXPECT_EQ(Run(&Usb, {.keys = kDevice9x + "," + kDevice9x, .limit = 2}).first, 8);
  // The two-picture page needs no final check.
  EXPECT_EQ(Run(&PlugUsb, {.keys = kDevice9x, .limit = 2}).first, 1);
}

TEST_F(PlugInTest, AFirstSubkeyWithoutClassStopsThatPoll) {
  const std::string stopper = UsbDeviceKey(EnumLayout::k9x, "VID_1111&PID_2222");
  Arrive(stopper, "1&1", false);
  Arrive(kDevice9x);
  EXPECT_EQ(Run(&PlugUsb, {.keys = stopper + "," + kDevice9x, .limit = 3}).first, 2);
  EXPECT_EQ(Run(&PlugUsb, {.keys = kDevice9x + "," + stopper, .limit = 3}).first, 1);
}

TEST_F(PlugInTest, OnlyTheFirstNineteenEntriesArePolledAndEmptyOnesFindNothing) {
  Arrive(kDevice9x);
  auto list_with_device_at = [](int place, int entries) {
    std::string list;
    for (int i = 1; i <= entries; ++i) {
      if (i > 1) list += ",";
      list += i == place ? kDevice9x : "Enum\\USB\\Absent" + std::to_string(i);
    }
    return list;
  };
  EXPECT_EQ(Run(&PlugUsb, {.keys = list_with_device_at(19, 25), .limit = 2}).first, 1);
  EXPECT_EQ(Run(&PlugUsb, {.keys = list_with_device_at(20, 25), .limit = 2}).first, 2);
  for (const char* list : {"", ",,,,", ","}) {
    EXPECT_EQ(Run(&PlugUsb, {.keys = list, .limit = 2}).first, 2) << list;
  }
  // An entry over 199 characters is polled as a key that cannot be opened, even when its first
  // 199 characters name the device.
  std::string padded = kDevice9x + std::string(199 - kDevice9x.size(), ' ');
  Arrive(padded);
  EXPECT_EQ(Run(&PlugUsb, {.keys = padded, .limit = 2}).first, 1);
  EXPECT_EQ(Run(&PlugUsb, {.keys = padded + "x", .limit = 2}).first, 2);
}

TEST_F(PlugInTest, AShorterListAfterALongerOneSeesOnlyItsOwnEntries) {
  Arrive(kDevice9x);
  EXPECT_EQ(Run(&PlugUsb, {.keys = "Enum\\USB\\A,Enum\\USB\\B," + kDevice9x, .limit = 2}).first, 1);
  EXPECT_EQ(Run(&PlugUsb, {.keys = "Enum\\USB\\A", .limit = 2}).first, 2);
  EXPECT_EQ(Run(&PlugUsb, {.keys = kDevice9x.substr(0, 10), .limit = 2}).first, 2);
}

}  // namespace
}  // namespace velarion::testing
