#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "tests/support/machine_test.h"

namespace velarion::tvxusbvw {

// The two placeholder bytes whose runs in a template the installer fills with its strings.
inline constexpr char kE4 = static_cast<char>(0xE4);
inline constexpr char kE5 = static_cast<char>(0xE5);

// The machine dump's files that a run may change without fault: the library's own log.
inline bool IgnoreLog(const std::string& path) { return path == "diag.txt"; }

// A machine of a given Windows version with files written and read by Windows path, and the
// debugger output the library leaves.
class HelpersTest : public testing::MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  core::MachineOptions Options() override;
  // The version the next machine runs; Reboot changes it too.
  void Use(core::OsVersion os);

  std::string windows() { return std::string(machine().os().windows_directory); }
  static void Write(const std::string& path, const std::string& text);
  // The file's bytes, or nullopt when it is not there.
  static std::optional<std::string> Read(const std::string& path);
  static bool Exists(const std::string& path);
  // Whether the key under HKEY_LOCAL_MACHINE opens for reading.
  static bool KeyExists(const std::string& path);
  // Every line of debugger output since the last call.
  static std::vector<std::string> TakeDebugOutput();
  static bool DebugOutputHas(const std::vector<std::string>& lines, const std::string& text);

 private:
  core::OsVersion os_ = core::OsVersion::WinXP;
};

}  // namespace velarion::tvxusbvw
