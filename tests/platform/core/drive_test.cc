#include "platform/core/drive.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/machine_test.h"

namespace velarion::core {
namespace {

namespace fs = std::filesystem;

class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_.path() / "WINDOWS" / "System32");
    std::ofstream(folder_.path() / "WINDOWS" / "Win.ini") << "[windows]\n";
  }
  testing::TemporaryFolder folder_;
  Drive drive_{folder_.path()};
};

TEST_F(DriveTest, ExistingEntriesResolveWhateverTheCaseNewOnesKeepTheirs) {
  Drive::Resolved resolved;
  ASSERT_EQ(drive_.Resolve("c:/windows/WIN.INI", resolved), ERROR_SUCCESS);
  EXPECT_TRUE(resolved.exists);
  EXPECT_EQ(resolved.host, folder_.path() / "WINDOWS" / "Win.ini");
  EXPECT_EQ(resolved.windows, "C:\\WINDOWS\\Win.ini");

  ASSERT_EQ(drive_.Resolve("C:\\Windows\\system32\\NewFile.Txt", resolved), ERROR_SUCCESS);
  EXPECT_FALSE(resolved.exists);
  EXPECT_EQ(resolved.host, folder_.path() / "WINDOWS" / "System32" / "NewFile.Txt");
}

TEST_F(DriveTest, RelativeAndDottedPathsStayOnTheDrive) {
  Drive::Resolved resolved;
  ASSERT_EQ(drive_.SetCurrentDirectory("C:\\windows"), ERROR_SUCCESS);
  EXPECT_EQ(drive_.current_directory(), "C:\\WINDOWS");
  ASSERT_EQ(drive_.Resolve("win.ini", resolved), ERROR_SUCCESS);
  EXPECT_TRUE(resolved.exists);
  ASSERT_EQ(drive_.Resolve("..\\..\\..\\..\\etc\\passwd", resolved), ERROR_PATH_NOT_FOUND);
  ASSERT_EQ(drive_.Resolve("C:\\..\\..\\WINDOWS\\.\\win.ini", resolved), ERROR_SUCCESS);
  EXPECT_EQ(resolved.windows, "C:\\WINDOWS\\Win.ini");
  ASSERT_EQ(drive_.Resolve("\\WINDOWS\\win.ini. ", resolved), ERROR_SUCCESS);  // trailing dot, blank
  EXPECT_TRUE(resolved.exists);
}

TEST_F(DriveTest, BadPathsGiveWin32Errors) {
  struct Case {
    const char* path;
    LONG error;
  } cases[] = {
      {"D:\\file", ERROR_PATH_NOT_FOUND},
      {"\\\\server\\share\\file", ERROR_BAD_NETPATH},
      {"C:\\WINDOWS\\a*b", ERROR_INVALID_NAME},
      {"C:\\WINDOWS\\a|b", ERROR_INVALID_NAME},
      {"C:\\missing\\file", ERROR_PATH_NOT_FOUND},
      {"C:\\WINDOWS\\win.ini\\below", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    Drive::Resolved resolved;
    EXPECT_EQ(drive_.Resolve(c.path, resolved), c.error) << c.path;
  }
  Drive::Resolved resolved;
  EXPECT_EQ(drive_.Resolve("C:\\" + std::string(300, 'a'), resolved), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(DriveTest, LinksOnTheWayAreRefused) {
  fs::create_directory_symlink("/", folder_.path() / "escape");
  Drive::Resolved resolved;
  EXPECT_EQ(drive_.Resolve("C:\\escape\\etc\\passwd", resolved), ERROR_ACCESS_DENIED);
}

TEST_F(DriveTest, CreateDirectoriesReusesExistingCase) {
  ASSERT_EQ(drive_.CreateDirectories("c:\\windows\\TEMP\\Sub"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_directory(folder_.path() / "WINDOWS" / "TEMP" / "Sub"));
  EXPECT_FALSE(fs::exists(folder_.path() / "windows"));
  EXPECT_EQ(drive_.CreateDirectories("C:\\WINDOWS\\win.ini\\x"), ERROR_ALREADY_EXISTS);
}

}  // namespace
}  // namespace velarion::core
