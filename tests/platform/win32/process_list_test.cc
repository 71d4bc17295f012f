#include "platform/win32/process_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/win32/crash.h"
#include "platform/win32/modules.h"
#include "platform/win32/process.h"
#include "platform/win32/synch.h"
#include "tests/support/machine_test.h"

namespace velarion::win32 {
namespace {

class ProcessListTest : public testing::MachineTest {
 protected:
  // The snapshots load modules (kernel32, psapi), which must not stay in the load history of the
  // tests that run after these in the same process.
  void TearDown() override {
    ClearProcesses();
    ResetModules();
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


// An emulated process is on the list from its start to its end, with its program file, and
// both the 9x family's snapshots and the NT family's status calls see it, through the
// libraries as a program loads them; one started without a file runs the OS process's program.
TEST_F(ProcessListTest, AnEmulatedProcessIsListedWithItsFileWhileItRuns) {
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  auto hold = [release] { return WaitForSingleObject(release, INFINITE); };
  DWORD utility_id = 0;
  DWORD copy_id = 0;
  HANDLE utility = StartEmulatedProcess(hold, {}, &utility_id, "C:\\Program Files\\Tarvex\\TVXVelarion.exe");
  HANDLE copy = StartEmulatedProcess(hold, {}, &copy_id);
  ASSERT_NE(utility, nullptr);
  ASSERT_NE(copy, nullptr);

  HMODULE kernel32 = LoadLibrary("kernel32.dll");
  HMODULE psapi = LoadLibrary("psapi.dll");
  ASSERT_NE(kernel32, nullptr) << "built in: nothing registered it";
  ASSERT_NE(psapi, nullptr);
  auto snapshot = reinterpret_cast<decltype(&CreateToolhelp32Snapshot)>(GetProcAddress(kernel32, "CreateToolhelp32Snapshot"));
  auto first = reinterpret_cast<decltype(&Process32First)>(GetProcAddress(kernel32, "Process32First"));
  auto next = reinterpret_cast<decltype(&Process32Next)>(GetProcAddress(kernel32, "Process32Next"));
  auto enum_processes = reinterpret_cast<decltype(&EnumProcesses)>(GetProcAddress(psapi, "EnumProcesses"));
  auto enum_modules = reinterpret_cast<decltype(&EnumProcessModules)>(GetProcAddress(psapi, "EnumProcessModules"));
  auto base_name = reinterpret_cast<decltype(&GetModuleBaseNameA)>(GetProcAddress(psapi, "GetModuleBaseNameA"));
  ASSERT_TRUE(snapshot && first && next && enum_processes && enum_modules && base_name);

  auto toolhelp_list = [&] {
    std::map<DWORD, std::string> listed;
    HANDLE processes = snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = first(processes, &entry); more; more = next(processes, &entry)) {
      listed[entry.th32ProcessID] = entry.szExeFile;
    }
    CloseHandle(processes);
    return listed;
  };
  auto psapi_list = [&] {
    std::map<DWORD, std::string> listed;
    std::vector<DWORD> ids(64);
    DWORD bytes = 0;
    EXPECT_TRUE(enum_processes(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes));
    for (std::size_t i = 0; i < bytes / sizeof(DWORD); ++i) {
      HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
      DWORD module = 0;
      DWORD needed = 0;
      char name[MAX_PATH] = "";
      if (process != nullptr && enum_modules(process, &module, sizeof module, &needed) &&
          base_name(process, module, name, sizeof name) > 0) {
        listed[ids[i]] = name;
      }
      if (process != nullptr) CloseHandle(process);
    }
    return listed;
  };
  std::string own_program = LoadedModules().front();
  std::map<DWORD, std::string> listed = toolhelp_list();
  EXPECT_EQ(listed[utility_id], "C:\\Program Files\\Tarvex\\TVXVelarion.exe");
  EXPECT_EQ(listed[copy_id], own_program);
  listed = psapi_list();
  EXPECT_EQ(listed[utility_id], "TVXVelarion.exe");
  EXPECT_EQ(listed.count(copy_id), 1u);

  SetEvent(release);
  ASSERT_EQ(WaitForSingleObject(utility, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(copy, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(toolhelp_list().count(utility_id), 0u) << "off the list once its handle is signaled";
  EXPECT_EQ(psapi_list().count(copy_id), 0u);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, utility_id), nullptr);

  // TerminateProcess takes a process off the list as its end does.
  ResetEvent(release);
  HANDLE ended = StartEmulatedProcess(hold, {}, &utility_id, "C:\\Hung.exe");
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(toolhelp_list().count(utility_id), 1u);
  EXPECT_TRUE(TerminateProcess(ended, 9));
  EXPECT_EQ(toolhelp_list().count(utility_id), 0u);
  SetEvent(release);
  JoinThreads();
  FreeLibrary(kernel32);
  FreeLibrary(psapi);
  for (HANDLE handle : {utility, copy, ended, release}) CloseHandle(handle);
  EXPECT_EQ(OpenProcessHandles(), 0u);
}

}  // namespace
}  // namespace velarion::win32
