#pragma once

#include "platform/core/machine.h"

namespace velarion::testing {

// A machine fixture (MachineTest or one made from it) whose machine runs on the real clock, for
// tests that wait for another process or a real socket: those share the wall clock only.
template <typename Fixture>
class OnTheRealClock : public Fixture {
 protected:
  core::MachineOptions Options() override {
    core::MachineOptions options = Fixture::Options();
    options.clock.kind = core::ClockKind::Real;
    return options;
  }
};

}  // namespace velarion::testing
