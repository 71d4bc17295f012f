#pragma once

// One emulated machine for a fuzz target's whole run, in a fresh temporary root, current for
// the process: the registry, the drive and the profile reader work as in a program.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/machine.h"

namespace velarion::fuzz {

inline core::Machine& FuzzMachine() {
  static core::Machine machine([] {
    std::string pattern = (std::filesystem::temp_directory_path() / "velarion-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    core::MachineOptions options;
    options.root = pattern;
    options.seed = 1;
    return options;
  }());
  static core::Machine::ScopedCurrent current(machine);
  return machine;
}

}  // namespace velarion::fuzz
