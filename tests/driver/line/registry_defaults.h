#pragma once

#include "driver/adapter/adapter.h"

namespace velarion::testing {

// The registry table's defaults for what the line module reads, with Retrain equal to DMTTime
// as Initialize leaves it.
inline void SetRegistryDefaults(ATMUSB_INSTANCE* adapter) {
  adapter->DMTTime = 100;
  adapter->Retrain = 100;
  adapter->OPTN0 = 0x80000044;
  adapter->OPTN2 = 0x23700000;
  adapter->OPTN4 = 0x111;
  adapter->PFCL1 = 0x9;
  adapter->LineType = 2;
  adapter->OPTN7 = 0x2CD8044;
  adapter->OPTN3 = 0x28;
  adapter->InChannel = 2;
}

}  // namespace velarion::testing
