#include "platform/setup/process_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/crash.h"
#include "platform/win32/synch.h"
#include "tests/support/machine_test.h"

namespace velarion::setup_api {
namespace {

class ProcessListTest : public testing::MachineTest {
 protected:
  void TearDown() override {
    ClearProcesses();
    MachineTest::TearDown();
  }
};

// Toolhelp hands its records out only at the sizes the 32-bit system's headers give them
// (296 and 548 bytes), as the program that fills dwSize from its own header expects: a
// record of another size is refused and left as it was. The process snapshot lists this
// process and every added one by its program's full path; the module snapshot of one lists
// its program, then its modules, each by its file name and path; every handle is counted.
TEST_F(ProcessListTest, ToolhelpRecordsOfTheSystemsSizesListProgramsAndModules) {
  AddProcess({4000, "C:\\Program Files\\Tarvex\\TVXVelarion.exe", {"C:\\WINDOWS\\SYSTEM\\NETAPI32.DLL"}, 0});
  HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(processes, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenProcessHandles(), 1u);
  PROCESSENTRY32 process{};
  for (DWORD size : {0u, 292u, 300u, 548u}) {
    process.dwSize = size;
    process.th32ProcessID = 77;
    EXPECT_FALSE(Process32First(processes, &process)) << size;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(process.th32ProcessID, 77u) << "a refused record is not written";
  }
  process.dwSize = 296;
  std::vector<std::pair<DWORD, std::string>> listed;
  for (BOOL more = Process32First(processes, &process); more; more = Process32Next(processes, &process)) {
    listed.emplace_back(process.th32ProcessID, process.szExeFile);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_THAT(listed, ::testing::Contains(
                          std::make_pair(DWORD{4000}, std::string("C:\\Program Files\\Tarvex\\TVXVelarion.exe"))));
  EXPECT_THAT(listed,
              ::testing::Contains(::testing::Field(&std::pair<DWORD, std::string>::first, GetCurrentProcessId())))
      << "this process is listed too";
  CloseHandle(processes);

  HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 4000);
  ASSERT_NE(modules, INVALID_HANDLE_VALUE);
  MODULEENTRY32 module{};
  module.dwSize = 296;
  EXPECT_FALSE(Module32First(modules, &module));
  module.dwSize = 548;
  std::vector<std::string> names;
  for (BOOL more = Module32First(modules, &module); more; more = Module32Next(modules, &module)) {
    EXPECT_EQ(module.th32ProcessID, 4000u);
    names.push_back(std::string(module.szModule) + " " + module.szExePath);
  }
  EXPECT_THAT(names, ::testing::ElementsAre("TVXVelarion.exe C:\\Program Files\\Tarvex\\TVXVelarion.exe",
                                            "NETAPI32.DLL C:\\WINDOWS\\SYSTEM\\NETAPI32.DLL"));
  CloseHandle(modules);
  EXPECT_EQ(OpenProcessHandles(), 0u);
  // A process that is not there has no module snapshot.
  EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 4004), INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenProcessHandles(), 0u);
}

}  // namespace
}  // namespace velarion::setup_api
