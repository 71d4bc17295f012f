#pragma once

#include "platform/win32/synch.h"
#include "tests/support/machine_test.h"

namespace velarion::testing {

// A machine for the Win32 layer's tests; threads whose handles a test closed are joined
// before the machine goes away.
class Win32Test : public MachineTest {
 protected:
  void TearDown() override {
    win32::JoinClosedThreads();
    MachineTest::TearDown();
  }
};

}  // namespace velarion::testing
