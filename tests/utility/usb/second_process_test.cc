// The client from a second process, against the WAN driver in the kernel host, which runs in
// real time: the modem arrives blank, takes its firmware, boots and trains.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/machine_test.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;

// Owns the kernel host and the client as child processes, so that whichever is still running when
// a test stops early is ended in TearDown.
class UsbClientProcessTest : public MachineTest {
 protected:
  // A failed ASSERT leaves the test body at once, so either process may still run here. The client
  // goes before the host it talks to, and both before the base class's own teardown.
  void TearDown() override {
    if (client_.running()) client_.Stop(SIGKILL);
    if (host_.running()) host_.Stop(SIGTERM);
    MachineTest::TearDown();
  }
  ChildProcess host_;
  ChildProcess client_;
};

TEST_F(UsbClientProcessTest, TheClientFromAnotherProcess) {
  std::string log = (root() / "host.log").string();
  // With exec the host takes the shell's place, so the SIGTERM from Stop and the exit code belong
  // to the host itself. Its standard error goes to the log, apart from the "ready" line.
  ASSERT_TRUE(host_.Start({"/bin/sh", "-c",
                           std::string("exec ") + VELARION_KERNEL_HOST + " --root " + root().string() + " --driver " +
                               VELARION_WAN_DRIVER + " --mode 1 --vpi 8 --vci 35 2>" + log}));
  std::string ready = host_.FirstLine(180s);
  ASSERT_TRUE(ready.starts_with("ready ")) << host_.Output();
  ASSERT_TRUE(client_.Start({VELARION_USB_CLIENT_PROCESS, root().string()}));
  auto deadline = std::chrono::steady_clock::now() + 200s;
  int exit_code = -1;
  // A negative value means still running; at the deadline it stays -1 and the assertion below
  // fails.
  while ((exit_code = client_.Exited()) < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(exit_code, 0) << client_.Output();
  EXPECT_EQ(client_.Output(),
            "link 2\n"
            "present 1\n"
            "reset 0\n"
            "f4 0\n"
            "counters 0 1 1\n"
            "mac 0 18\n"
            "failed 0 12\n"
            "stats 0\n"
            "sm 0 2\n"
            "controller 0 1\n"
            "eeprom 0 TVX274470\n"
            "driver 2.2.9.8 |\n"
            "rate 0 1024\n"
            "vc 0 0 8 35\n");
  EXPECT_EQ(host_.Stop(SIGTERM), 0) << "the host's verifier found a broken rule";
  // Read after Stop, when the host writes no more.
  std::ifstream file(log);
  std::string line;
  while (std::getline(file, line)) {
    if (line.find("verifier") != std::string::npos) ADD_FAILURE() << line;
  }
}

}  // namespace
}  // namespace velarion::testing
