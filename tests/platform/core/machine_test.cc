#include "platform/core/machine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>
#include <iterator>
#include <string>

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

std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What the machine writes is whole, so a file it did not write whole is refused as it stands,
// never taken for a new machine's: "os=98" cut from "os=98se" would make another Windows.
TEST(MachineTest, DamagedConfigurationIsRefusedWithItsLineAndLeftAsItWas) {
  struct Case {
    const char* text;
    const char* named;
  } cases[] = {
      {"# settings\nos=xp\nos=vista\n", "machine.conf:3: unknown Windows version 'vista'"},
      {"os=xp\ncolour=blue\n", "machine.conf:2: unknown setting 'colour'"},
      {"", "machine.conf:1: no os= setting"},
      {"# The emulated machine's settings.\n", "machine.conf:2: no os= setting"},
      {"# The emulated machine's settings.\nos=98", "machine.conf:2: the line has no end"},
      {"# The emulated", "machine.conf:1: the line has no end"},
  };
  for (const Case& c : cases) {
    testing::TemporaryFolder folder;
    std::ofstream(folder.path() / "machine.conf", std::ios::binary) << c.text;
    MachineOptions options;
    options.root = folder.path();
    try {
      Machine machine(options);
      ADD_FAILURE() << "a damaged machine.conf was accepted: " << c.text;
    } catch (const MachineError& error) {
      EXPECT_EQ(error.cause(), MachineError::Cause::Files);
      EXPECT_NE(std::string(error.what()).find((folder.path() / c.named).string()), std::string::npos)
          << error.what();
    }
    EXPECT_EQ(FileText(folder.path() / "machine.conf"), c.text);
  }
}

// A start that changes nothing writes nothing, so a kill early in it cannot spoil the file; a
// change replaces the file whole.
TEST(MachineTest, ConfigurationIsWrittenOnlyWhenItChanges) {
  testing::TemporaryFolder folder;
  const fs::path file = folder.path() / "machine.conf";
  auto start = [&](std::optional<OsVersion> os) {
    MachineOptions options;
    options.root = folder.path();
    options.os = os;
    Machine machine(options);
    return machine.os().version;
  };
  auto inode = [&] {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    return status.st_ino;
  };
  EXPECT_EQ(start(OsVersion::Win2000), OsVersion::Win2000);
  const std::string written = FileText(file);
  EXPECT_EQ(written, "# The emulated machine's settings.\nos=2000\n");
  const ino_t first = inode();
  EXPECT_EQ(start(std::nullopt), OsVersion::Win2000);
  EXPECT_EQ(start(OsVersion::Win2000), OsVersion::Win2000);
  EXPECT_EQ(inode(), first) << "rewritten though nothing changed";
  EXPECT_EQ(start(OsVersion::Win98SE), OsVersion::Win98SE);
  EXPECT_NE(inode(), first);
  EXPECT_EQ(FileText(file), "# The emulated machine's settings.\nos=98se\n");
  EXPECT_FALSE(fs::exists(folder.path() / "machine.conf.tmp"));
}

// A folder that cannot be a root is refused before anything is made in or beside it, naming it.
TEST(MachineTest, AFolderThatCannotBeARootIsRefusedByName) {
  testing::TemporaryFolder folder;
  std::ofstream(folder.path() / "file") << "x";
  const std::string long_name(Machine::kLongestRoot, 'r');
  struct Case {
    fs::path root;
    const char* why;
  } cases[] = {
      {folder.path() / "file", "not a folder"},
      {folder.path() / "file" / "below", "cannot be made"},
      {folder.path() / long_name, "too long"},
  };
  for (const Case& c : cases) {
    MachineOptions options;
    options.root = c.root;
    try {
      Machine machine(options);
      ADD_FAILURE() << c.root << " was taken for a root";
    } catch (const MachineError& error) {
      EXPECT_EQ(error.cause(), MachineError::Cause::Root);
      EXPECT_NE(std::string(error.what()).find("the machine root " + c.root.string() + ": " + c.why),
                std::string::npos)
          << error.what();
    }
  }
  EXPECT_EQ(FileText(folder.path() / "file"), "x");
  EXPECT_FALSE(fs::exists(folder.path() / long_name));
  // The longest root allowed is taken, and its device socket's path fits.
  MachineOptions options;
  options.root = folder.path() / std::string(Machine::kLongestRoot - folder.path().string().size() - 1, 'r');
  Machine machine(options);
  EXPECT_LT((machine.run_directory() / "kernel-devices.sock").string().size(), sizeof(sockaddr_un::sun_path));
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
