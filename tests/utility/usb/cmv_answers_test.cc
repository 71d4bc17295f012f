// The CMV engine's answers that the real driver gives only in a race or not at all, from the
// scripted control device.

#include <gtest/gtest.h>

#include "tests/utility/usb/scripted_control_device.h"
#include "utility/core/cmv_engine.h"
#include "utility/core/control_client.h"

namespace velarion::testing {
namespace {

using scripted_control::Answer;
using CmvAnswersTest = scripted_control::ScriptedControlDeviceTest;

TEST_F(CmvAnswersTest, EachStatusWithItsMessage) {
  struct Case {
    Answer answer;
    int status;
    const char* message;
    std::uint32_t value;
  } cases[] = {
      {{Answer::kStatus, 0}, 0, " CMV SUCCESS ", 0x1234},
      {{Answer::kStatus, 21}, 4, "There was a Pending CMV! - Status <0x00000015>\n", 0},
      {{Answer::kStatus, 7}, 2, "CMV send failure - Status <0x00000007>\n", 0},
      {{Answer::kBadReply, 0}, 102, "Error: Could not decode ...\n", 0},
      // Done, but nothing copied back: the status stays at the 220 the client preset.
      {{Answer::kNothingCopied, 0}, 2, "CMV send failure - Status <0x000000dc>\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Script({c.answer});
    CmvResult result;
    result.value = 99;
    CvlSendCmv("cr", {"0", "", "STAT", ""}, &result);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.value, c.value);
    EXPECT_EQ(result.valueText.empty(), c.status != 0);
  }
}

TEST_F(CmvAnswersTest, AMultiStepReaderWaitsOutTheBusyDriverBetweenItsSteps) {
  // STAT 0 answered, then INFO 19 busy twice: the reader waits 100 ms each time.
  Script({{Answer::kStatus, 0}, {Answer::kStatus, 21}, {Answer::kStatus, 21}, {Answer::kStatus, 0}, {Answer::kStatus, 0}});
  core::Instant start = clock().Now();
  DWORD vendor = 0;
  EXPECT_EQ(CvlReadCOVendorID_Auto(&vendor), 0);
  EXPECT_EQ(clock().Now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(Cmvs(), 5u);
  // Busy for good: the step gives up after five calls, and the reader with it.
  Script({{Answer::kStatus, 0}, {Answer::kStatus, 21}, {Answer::kStatus, 21}, {Answer::kStatus, 21},
          {Answer::kStatus, 21}, {Answer::kStatus, 21}});
  EXPECT_EQ(CvlReadCOVendorID_Auto(&vendor), 4);
  EXPECT_EQ(vendor, 0u);
}

}  // namespace
}  // namespace velarion::testing
