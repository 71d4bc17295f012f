#pragma once

#include <memory>

#include "platform/net/network.h"
#include "platform/net/winsock.h"
#include "sim/pcnet/scripted_network.h"
#include "tests/support/machine_test.h"

namespace velarion::testing {

// A machine whose network is the scripted one, on the machine's virtual clock. The sockets
// layer is put back after each test.
class PcNetTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    network_ = std::make_shared<pcnet::ScriptedNetwork>(clock());
    net::AttachNetwork(machine(), network_);
  }
  void TearDown() override {
    net::ResetSockets();
    net::DetachNetwork(machine());
    network_.reset();
    MachineTest::TearDown();
  }

  pcnet::ScriptedNetwork& network() { return *network_; }
  // Another Windows version with a fresh scripted network (the old one's clock is gone).
  void RebootWithNetwork(core::OsVersion os) {
    net::ResetSockets();
    net::DetachNetwork(machine());
    network_.reset();
    Reboot(os);
    network_ = std::make_shared<pcnet::ScriptedNetwork>(clock());
    net::AttachNetwork(machine(), network_);
  }
  std::uint32_t NowMs() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock().Now()).count());
  }

 private:
  std::shared_ptr<pcnet::ScriptedNetwork> network_;
};

}  // namespace velarion::testing
