#pragma once

// A CMV read as the utility sends it in a user request: to the DSP, with its message index
// 0xDCDC.

#include <gtest/gtest.h>

#include <cstring>

#include "driver/cmv/cmv.h"

namespace velarion::testing {

inline CMV_MESSAGE UserCmvRead(const char* group, USHORT address) {
  CMV_REQUEST request{};
  request.Preamble = kCmvPreamble;
  request.Type = kCmvTypeVariable;
  request.Subtype = kCmvSubtypeRead;
  request.Direction = kCmvDirectionToDsp;
  request.MessageIndex = 0xDCDC;
  std::memcpy(request.Group, group, 4);
  request.Address = address;
  CMV_MESSAGE message{};
  EXPECT_EQ(CmvEncode(request, message), kCmvOk);
  return message;
}

}  // namespace velarion::testing
