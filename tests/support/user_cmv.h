#pragma once

// A CMV read as the utility sends it in a user request: to the DSP, with its message index
// 0xDCDC.

#include <gtest/gtest.h>

#include "records/cmv.h"

namespace velarion::testing {

inline CMV_MESSAGE UserCmvRead(const char* group, USHORT address) {
  CMV_REQUEST request = CmvBuildRequest(kCmvTypeVariable, kCmvSubtypeRead, group, address, kCmvUtilityMessageIndex);
  CMV_MESSAGE message{};
  EXPECT_EQ(CmvEncode(request, message), kCmvOk);
  return message;
}

}  // namespace velarion::testing
