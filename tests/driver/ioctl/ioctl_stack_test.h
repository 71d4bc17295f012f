#pragma once

// The control device of the real driver: DriverEntry creates it, Initialize installs its user
// CMV hook and Halt completes a pending CMV and deletes it, with the whole WAN stack in virtual
// time (the simulated modem, its line to the far end); requests come the utility's way.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "records/control_records.h"
#include "tests/driver/ioctl/control_device_test.h"
#include "tests/support/user_cmv.h"
#include "tests/support/wan_stack.h"

namespace velarion::testing {

class IoctlStackTest : public WanStackTest {
 protected:
  void SetUp() override {
    WanStackTest::SetUp();
    path_ = std::make_unique<LocalPath>(kernel());
    client_ = std::make_unique<UtilityClient>(*path_);
  }

  void StartDevice() {
    Plug();
    ASSERT_NE(adapter(), nullptr);
  }
  void StartInShowtime() {
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    ASSERT_TRUE(WaitForShowtime());
  }
  // The modem leaves: Halt, and the driver's unload.
  void Halt() { Unplug(); }

  USHORT State() { return adapter()->Line.State; }
  bool RunUntilState(USHORT state, core::Duration limit) {
    return RunUntil([&] { return adapter() != nullptr && State() == state; }, limit);
  }
  UtilityClient& client() { return *client_; }
  ULONG FailureCode() { return adapter()->Line.LastFailedStatus & 0xF; }
  ULONG ResetCount() { return (adapter()->Line.LastFailedStatus >> 16) & 0xFF; }

  static CMV_MESSAGE Read(const char* group, USHORT address) { return UserCmvRead(group, address); }
  static std::vector<std::uint8_t> CmvForm(const CMV_MESSAGE& message) {
    std::vector<std::uint8_t> form = UtilityClient::Form(control_records::kUserCmv);
    std::memcpy(form.data() + 15, message.Bytes, 16);
    return form;
  }

 private:
  std::unique_ptr<LocalPath> path_;
  std::unique_ptr<UtilityClient> client_;
};

}  // namespace velarion::testing
