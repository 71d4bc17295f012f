#pragma once

// The utility's USB modem client on the whole WAN stack in virtual time: the real driver and
// its control device, the simulated modem with its DSP's variables, the far end. Requests go
// the utility's way, through CreateFileA and DeviceIoControl of the Win32 layer.

#include <gtest/gtest.h>

#include <string>

#include "platform/core/byte_order.h"
#include "platform/core/registry_api.h"
#include "tests/support/wan_stack.h"
#include "utility/core/control_client.h"
#include "utility/core/driver_config.h"

namespace velarion::testing {

class UsbClientTest : public WanStackTest {
 protected:
  void SetUp() override {
    WanStackTest::SetUp();
    utility::ResetProcessDriverConfig();
  }
  void TearDown() override {
    utility::ResetProcessDriverConfig();
    WanStackTest::TearDown();
  }
  void StartInShowtime() {
    Plug();
    ASSERT_NE(adapter(), nullptr);
    ASSERT_TRUE(WaitForShowtime());
  }
  // Calls an operation again after 100 ms while the driver is busy with the previous CMV, five
  // calls at most, as the modem model's wrappers do.
  template <class Operation>
  static int Retried(Operation operation) {
    int result = operation();
    for (int call = 1; call < 5 && result == kCvlDriverBusy; ++call) {
      Sleep(100);
      result = operation();
    }
    return result;
  }
  // A user request the client's way with one argument: the status the driver left.
  static long long SendUser(DWORD command, DWORD argument) {
    utility::UserForm form;
    utility::BlankUserForm(form, command);
    core::StoreLe32(form.bytes + 15, argument);
    return utility::SendUserForm(form);
  }
  // The adapter's key, where the WAN host's class installer put the modem's hardware ID.
  static constexpr const char* kAdapterKey =
      "System\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\0000";
  // A text value of the adapter's key; "<no key>" or "<none>" when there is none.
  static std::string StoredText(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAdapterKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char data[64] = {};
    DWORD type = 0, length = sizeof data - 1;
    LONG status = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &length);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::string(data) : "<none>";
  }
};

}  // namespace velarion::testing
