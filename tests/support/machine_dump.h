#pragma once

// The machine-root dump lives with the programs (tools/machine_dump.h), which the installation
// run compares with too; the tests name it here.

#include "tools/machine_dump.h"

namespace velarion::testing {

using tools::DumpDifference;
using tools::DumpMachine;
using tools::MachineDump;

}  // namespace velarion::testing
