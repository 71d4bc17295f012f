/*
 * Runs ShellExecute two ways: with recording on, where the test picks the result and reads back
 * the call's verb, file and show command, and without starting a recording, where a missing file
 * and an address with no opener must each give their own error code.
 */
#include "tests/platform/win32/win32_test.h"

namespace velarion::testing {
namespace {

using ShellTest = Win32Test;

TEST_F(ShellTest, RecorderNotesTheCallAndAnswersItsResult) {
  win32::StartShellRecording(42);
  // The HINSTANCE is really a status number, hence the cast; above 32 means success, so 42 is one.
  HINSTANCE result = ShellExecute(nullptr, "open", "http://www.example.com/", nullptr, nullptr, SW_SHOW);
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(result), 42);
  auto calls = win32::RecordedShellCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, "open");
  EXPECT_EQ(calls[0].file, "http://www.example.com/");
  EXPECT_EQ(calls[0].show, SW_SHOW);
  win32::StartShellRecording(SE_ERR_NOASSOC);
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(ShellExecute(nullptr, "open", "x", nullptr, nullptr, SW_SHOW)), 31);
}

TEST_F(ShellTest, OpenerRefusesAFileThatIsNotOnTheDrive) {
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(ShellExecute(nullptr, "open", "C:\\missing.htm", nullptr, nullptr, SW_SHOW)),
            SE_ERR_FNF);
  // With no opener on the path, nothing can open an address.
  const char* saved = std::getenv("PATH");
  // Copied, since setenv may invalidate the pointer getenv returned.
  std::string path = saved != nullptr ? saved : "";
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(ShellExecute(nullptr, "open", "http://example.com/", nullptr, nullptr, SW_SHOW)),
            SE_ERR_NOASSOC);
  // A failed EXPECT does not leave the test, so PATH is still restored for later tests.
  setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace velarion::testing
