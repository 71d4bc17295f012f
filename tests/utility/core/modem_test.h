#pragma once

#include <memory>

#include "platform/user/window_system.h"
#include "tests/platform/win32/win32_test.h"
#include "tests/utility/core/scripted_modem.h"

namespace velarion::testing {

// A machine with the modem model's process-wide objects on it; the window system is emptied
// after each test.
class ModemTest : public Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    objects_ = std::make_unique<ModemModelObjects>();
  }
  void TearDown() override {
    objects_.reset();
    // Poll's waits give the test's thread a message queue on this machine's clock.
    win32::JoinThreads();
    ui::ResetWindowSystem();
    Win32Test::TearDown();
  }
  Guard& guard() { return objects_->guard; }
  DemoModeOption& demo() { return objects_->demo; }

 private:
  std::unique_ptr<ModemModelObjects> objects_;
};

}  // namespace velarion::testing
