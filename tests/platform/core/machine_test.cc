#include "platform/core/machine.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/machine_test.h"

namespace velarion::core {
namespace {

namespace fs = std::filesystem;

TEST(MachineTest, FoldersFollowTheWindowsVersionAndItIsRemembered) {
  struct Case {
    OsVersion os;
    const char* windows;
    const char* drivers;
  } cases[] = {
      {OsVersion::Win98, "WINDOWS", "WINDOWS/SYSTEM"},
      {OsVersion::WinMe, "WINDOWS", "WINDOWS/SYSTEM"},
      {OsVersion::WinNT4, "WINNT", "WINNT/system32/drivers"},
      {OsVersion::Win2000, "WINNT", "WINNT/system32/drivers"},
      {OsVersion::WinXP, "WINDOWS", "WINDOWS/system32/drivers"},
  };
  for (const Case& c : cases) {
    testing::TemporaryFolder folder;
    {
      MachineOptions options;
      options.root = folder.path();
      options.os = c.os;
      Machine machine(options);
      EXPECT_TRUE(fs::is_directory(folder.path() / "drive_c" / c.windows));
      EXPECT_TRUE(fs::is_directory(folder.path() / "drive_c" / c.drivers));
      EXPECT_EQ(fs::status(machine.run_directory()).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    MachineOptions again;
    again.root = folder.path();
    Machine machine(again);
    EXPECT_EQ(machine.os().version, c.os);
  }
}

TEST(MachineTest, DamagedConfigurationIsRefusedWithItsLine) {
  testing::TemporaryFolder folder;
  std::ofstream(folder.path() / "machine.conf") << "# settings\nos=xp\nos=vista\n";
  MachineOptions options;
  options.root = folder.path();
  try {
    Machine machine(options);
    FAIL() << "a damaged machine.conf was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("machine.conf:3"), std::string::npos) << error.what();
  }
}

TEST(MachineTest, RootComesFromTheEnvironment) {
  testing::TemporaryFolder folder;
  setenv("VELARION_ROOT", folder.path().c_str(), 1);
  EXPECT_EQ(Machine::DefaultRoot(), folder.path());
  unsetenv("VELARION_ROOT");
  EXPECT_EQ(Machine::DefaultRoot().filename(), ".velarion");
}

}  // namespace
}  // namespace velarion::core
