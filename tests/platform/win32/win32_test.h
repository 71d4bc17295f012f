#pragma once

#include "platform/shell/shell_execute.h"
#include "platform/win32/windows.h"
#include "tests/support/machine_test.h"

namespace velarion::testing {

// A machine for the Win32 layer's tests. What the layer keeps for the whole process (the
// environment, the module table, injected failures, recorders) is put back after each test,
// and the test's threads are joined before the machine goes away.
class Win32Test : public MachineTest {
 protected:
  void TearDown() override {
    win32::JoinThreads();
    win32::ResetEnvironment();
    win32::ResetModules();
    win32::FailCryptCall(std::nullopt);
    win32::StopShellRecording();
    win32::ClearDebugOutput();
    win32::ClearMessageBoxes();
    MachineTest::TearDown();
  }
};

}  // namespace velarion::testing
