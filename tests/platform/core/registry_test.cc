#include "platform/core/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/registry_api.h"
#include "tests/support/machine_test.h"

namespace velarion::core {
namespace {

using namespace std::string_literals;
using testing::MachineTest;

class RegistryTest : public MachineTest {
 protected:
  // A key under HKEY_LOCAL_MACHINE, made when missing; closed by the test.
  HKEY Create(const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, access, nullptr, &key, &disposition),
              ERROR_SUCCESS)
        << path;
    return key;
  }
  LONG Open(const char* path, REGSAM access, HKEY* key) {
    return RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, access, key);
  }
  static LONG Set(HKEY key, const char* name, DWORD type, const std::string& data) {
    return RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size()));
  }
  static std::string Query(HKEY key, const char* name, DWORD* type = nullptr) {
    char buffer[256];
    DWORD size = sizeof buffer;
    LONG error = RegQueryValueEx(key, name, nullptr, type, reinterpret_cast<BYTE*>(buffer), &size);
    if (error != ERROR_SUCCESS) return "error " + std::to_string(error);
    return std::string(buffer, size);
  }
  static std::vector<std::string> Subkeys(HKEY key) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD index = 0;; ++index) {
      DWORD size = sizeof name;
      LONG error = RegEnumKeyEx(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (error == ERROR_NO_MORE_ITEMS) return names;
      EXPECT_EQ(error, ERROR_SUCCESS);
      if (error != ERROR_SUCCESS) return names;
      names.emplace_back(name, size);
    }
  }
  std::string FileText() const {
    std::ifstream in(root() / "registry.reg", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Another process's view of this machine's registry: its own object on the same files.
  std::unique_ptr<Registry> OtherProcess() {
    return std::make_unique<Registry>(machine().registry_file(), machine().run_directory() / "registry.lock",
                                      machine().os());
  }
};

TEST_F(RegistryTest, ValuesOfEveryTypeSurviveARebootByteForByte) {
  HKEY key = Create("Software\\Vendor\\App");
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  };
  const Case cases[] = {
      {"Text", REG_SZ, "hello\0"s},     {"NoNul", REG_SZ, "abc"},
      {"Embedded", REG_SZ, "a\0b\0"s},  {"Expand", REG_EXPAND_SZ, "%WINDIR%\\x\0"s},
      {"Multi", REG_MULTI_SZ, "a\0b\0\0"s}, {"Count", REG_DWORD, "\x2a\0\0\0"s},
      {"Blob", REG_BINARY, std::string(100, '\xa5')}, {"Odd", 0x1234, "\x01"s},
  };
  for (const Case& c : cases) ASSERT_EQ(Set(key, c.name, c.type, c.data), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_NE(FileText().find("\"NoNul\"=hex(1):61,62,63\n"), std::string::npos) << FileText();

  Reboot(std::nullopt);
  ASSERT_EQ(Open("Software\\Vendor\\App", KEY_READ, &key), ERROR_SUCCESS);
  for (const Case& c : cases) {
    DWORD type = 0;
    EXPECT_EQ(Query(key, c.name, &type), c.data) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, NamesMatchWhateverTheirCaseAndKeepTheirOwnCase) {
  HKEY vendor = Create("Software\\Vendor");
  for (const char* name : {"beta", "Alpha", "GAMMA"}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(vendor, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  HKEY again = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(vendor, "ALPHA", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(Subkeys(vendor), (std::vector<std::string>{"Alpha", "beta", "GAMMA"}));

  ASSERT_EQ(Set(again, "Zeta", REG_SZ, "1\0"s), ERROR_SUCCESS);
  ASSERT_EQ(Set(again, "alpha", REG_SZ, "2\0"s), ERROR_SUCCESS);
  ASSERT_EQ(Set(again, "ZETA", REG_SZ, "3\0"s), ERROR_SUCCESS);  // replaces Zeta in its place
  HKEY key = nullptr;
  ASSERT_EQ(Open("SOFTWARE\\vendor\\aLpHa", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "zeta"), "3\0"s);
  std::vector<std::string> values;
  char name[32];
  DWORD size = sizeof name;
  for (DWORD index = 0; RegEnumValue(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
       ++index, size = sizeof name) {
    values.emplace_back(name, size);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"Zeta", "alpha"}));
  for (HKEY open : {vendor, again, key}) EXPECT_EQ(RegCloseKey(open), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DeletingAKeyWithSubkeysFollowsTheWindowsFamily) {
  struct Case {
    OsVersion os;
    LONG delete_parent;
  };
  for (Case c : {Case{OsVersion::Win98, ERROR_SUCCESS}, Case{OsVersion::WinXP, ERROR_ACCESS_DENIED}}) {
    SCOPED_TRACE(OsProfile::Get(c.os).display_name);
    Reboot(c.os);
    RegCloseKey(Create("Software\\Doomed\\Child\\Grandchild"));
    HKEY software = nullptr;
    ASSERT_EQ(Open("Software", KEY_ALL_ACCESS, &software), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(software, "Doomed"), c.delete_parent);
    HKEY key = nullptr;
    EXPECT_EQ(Open("Software\\Doomed\\Child", KEY_READ, &key) == ERROR_SUCCESS, c.delete_parent != ERROR_SUCCESS);
    if (c.delete_parent != ERROR_SUCCESS) {
      RegCloseKey(key);
      // Leaf first, as NT requires.
      EXPECT_EQ(RegDeleteKey(software, "Doomed\\Child\\Grandchild"), ERROR_SUCCESS);
      EXPECT_EQ(RegDeleteKey(software, "Doomed\\Child"), ERROR_SUCCESS);
      EXPECT_EQ(RegDeleteKey(software, "Doomed"), ERROR_SUCCESS);
    }
    EXPECT_EQ(Open("Software\\Doomed", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(software, "Doomed"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    RegCloseKey(software);
  }
}

TEST_F(RegistryTest, AKeyRefusingWriteRefusesItAcrossAReload) {
  RegCloseKey(Create("Software\\Locked\\Existing"));
  ASSERT_EQ(machine().registry().SetRefusedRights("HKEY_LOCAL_MACHINE\\Software\\Locked",
                                                  KEY_SET_VALUE | KEY_CREATE_SUB_KEY),
            ERROR_SUCCESS);
  EXPECT_NE(FileText().find("[HKEY_LOCAL_MACHINE\\Software\\Locked]\n;access-denied=0x00000006\n"),
            std::string::npos)
      << FileText();

  for (int boot = 0; boot < 2; ++boot) {
    SCOPED_TRACE(boot == 0 ? "as set" : "after a reload");
    HKEY key = nullptr;
    EXPECT_EQ(Open("Software\\Locked", KEY_WRITE, &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Locked", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                             nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Locked\\New", 0, nullptr, 0, KEY_READ, nullptr, &key,
                             nullptr),
              ERROR_ACCESS_DENIED);
    // Reading is still allowed, and so is writing below it: the refusal is the key's own.
    ASSERT_EQ(Open("Software\\Locked", KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(Subkeys(key), std::vector<std::string>{"Existing"});
    EXPECT_EQ(Set(key, "x", REG_SZ, "y\0"s), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    ASSERT_EQ(Open("Software\\Locked\\Existing", KEY_WRITE, &key), ERROR_SUCCESS);
    EXPECT_EQ(Set(key, "x", REG_SZ, "y\0"s), ERROR_SUCCESS);
    RegCloseKey(key);
    Reboot(std::nullopt);
  }

  // A handle keeps to the rights it was opened with, even on a key that refuses nothing.
  HKEY read = nullptr;
  ASSERT_EQ(Open("Software\\Locked\\Existing", KEY_READ, &read), ERROR_SUCCESS);
  EXPECT_EQ(Set(read, "x", REG_SZ, "z\0"s), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(read, "x"), ERROR_ACCESS_DENIED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyEx(read, "Child", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Query(read, "x"), "y\0"s);
  RegCloseKey(read);

  ASSERT_EQ(machine().registry().SetRefusedRights("HKEY_LOCAL_MACHINE\\Software\\Locked\\Existing", KEY_QUERY_VALUE),
            ERROR_SUCCESS);
  EXPECT_EQ(Open("Software\\Locked\\Existing", KEY_READ, &read), ERROR_ACCESS_DENIED);
  EXPECT_EQ(machine().registry().SetRefusedRights("HKEY_LOCAL_MACHINE\\Software\\Missing", KEY_READ),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, SizesShortBuffersEndsAndBadHandles) {
  HKEY key = Create("Software\\Sizes");
  ASSERT_EQ(Set(key, "NoNul", REG_SZ, "abc"), ERROR_SUCCESS);
  RegCloseKey(Create("Software\\Sizes\\Twelve-chars"));

  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueEx(key, "NoNul", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(type, REG_SZ);
  char buffer[8] = {};
  size = 2;
  EXPECT_EQ(RegQueryValueEx(key, "NoNul", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 3u);
  size = sizeof buffer;
  EXPECT_EQ(RegQueryValueEx(key, "nonul", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, size), "abc");
  EXPECT_EQ(RegQueryValueEx(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValue(key, "Missing"), ERROR_FILE_NOT_FOUND);

  char name[16];
  DWORD length = 12;  // no room for the NUL
  EXPECT_EQ(RegEnumKeyEx(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  length = 13;
  EXPECT_EQ(RegEnumKeyEx(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(length, 12u);
  EXPECT_STREQ(name, "Twelve-chars");
  length = sizeof name;
  EXPECT_EQ(RegEnumKeyEx(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  length = 5;  // "NoNul" and no room for the NUL
  EXPECT_EQ(RegEnumValue(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  length = sizeof name;
  size = 2;
  EXPECT_EQ(RegEnumValue(key, 0, name, &length, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 3u);
  length = sizeof name;
  EXPECT_EQ(RegEnumValue(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD subkeys = 0, longest_subkey = 0, values = 0, longest_name = 0, longest_data = 0;
  EXPECT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, &longest_subkey, nullptr, &values,
                            &longest_name, &longest_data, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::vector<DWORD>({subkeys, longest_subkey, values, longest_name, longest_data}),
            std::vector<DWORD>({1, 12, 1, 5, 3}));

  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueEx(key, "NoNul", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Set(key, "x", REG_SZ, "y"), ERROR_INVALID_HANDLE);
  HKEY forged = HandleFromValue<HKEY>(0x1234);
  EXPECT_EQ(RegOpenKeyEx(forged, "Software", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegEnumKeyEx(forged, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // predefined handles stay open
  EXPECT_EQ(Open("Software\\\\Sizes", KEY_READ, &key), ERROR_BADKEY);
}

TEST_F(RegistryTest, AnotherProcessesChangesAreSeenAndItsDeletionsReported) {
  HKEY key = Create("Software\\Shared");
  ASSERT_EQ(Set(key, "Mine", REG_DWORD, "\x01\0\0\0"s), ERROR_SUCCESS);

  std::unique_ptr<Registry> other = OtherProcess();
  OpenedKey shared;
  ASSERT_EQ(other->OpenKey(*Registry::Root("HKEY_LOCAL_MACHINE"), "software\\shared", KEY_ALL_ACCESS, shared),
            ERROR_SUCCESS);
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(other->QueryValue(shared, "MINE", type, data), ERROR_SUCCESS);
  EXPECT_EQ(data, "\x01\0\0\0"s);
  ASSERT_EQ(other->SetValue(shared, "Theirs", REG_SZ, "x\0"s), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "Theirs"), "x\0"s);

  ASSERT_EQ(other->DeleteKey(shared, ""), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "Mine"), "error " + std::to_string(ERROR_KEY_DELETED));
  EXPECT_EQ(Set(key, "Mine", REG_DWORD, "\0\0\0\0"s), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ProcessesWritingAtOnceLoseNothing) {
  constexpr int kChildren = 3;
  constexpr int kValuesEach = 60;
  std::vector<pid_t> children;
  for (int child = 0; child < kChildren; ++child) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::unique_ptr<Registry> registry = OtherProcess();
      OpenedKey key;
      DWORD disposition;
      if (registry->CreateKey(*Registry::Root("HKEY_LOCAL_MACHINE"), "Software\\Race", KEY_ALL_ACCESS, key,
                              disposition) != ERROR_SUCCESS) {
        _exit(2);
      }
      for (int i = 0; i < kValuesEach; ++i) {
        std::string name = "child" + std::to_string(child) + "-" + std::to_string(i);
        if (registry->SetValue(key, name, REG_SZ, name + '\0') != ERROR_SUCCESS) _exit(3);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  HKEY key = nullptr;
  ASSERT_EQ(Open("Software\\Race", KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, static_cast<DWORD>(kChildren * kValuesEach));
  for (int child = 0; child < kChildren; ++child) {
    for (int i = 0; i < kValuesEach; ++i) {
      std::string name = "child" + std::to_string(child) + "-" + std::to_string(i);
      EXPECT_EQ(Query(key, name.c_str()), name + '\0');
    }
  }
  RegCloseKey(key);
}

TEST_F(RegistryTest, ADamagedFileIsRefusedAndLeftAlone) {
  std::string damaged = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\App]\n";
  for (int line = 4; line < 12; ++line) damaged += "\"v" + std::to_string(line) + "\"=dword:00000001\n";
  damaged += "\"bad\"=hex:01,x2\n";  // line 12
  std::ofstream(root() / "registry.reg", std::ios::binary) << damaged;

  Reboot(std::nullopt);
  std::optional<std::string> error = machine().registry().load_error();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("registry.reg:12: bad hex byte"), std::string::npos) << *error;
  HKEY key = nullptr;
  EXPECT_EQ(Open("Software\\App", KEY_READ, &key), ERROR_BADDB);
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr),
            ERROR_BADDB);
  EXPECT_EQ(Set(HKEY_LOCAL_MACHINE, "x", REG_SZ, "y"), ERROR_BADDB);
  EXPECT_EQ(FileText(), damaged);

  // Mended, the file is read again without a restart. (The mended file differs in size: a
  // hand edit within one file-time tick of the last read could otherwise go unseen.)
  damaged.replace(damaged.find("x2"), 2, "02,03");
  std::ofstream(root() / "registry.reg", std::ios::binary) << damaged;
  EXPECT_EQ(machine().registry().load_error(), std::nullopt);
  ASSERT_EQ(Open("Software\\App", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "bad"), "\x01\x02\x03"s);
  RegCloseKey(key);
}

TEST_F(RegistryTest, TheOldOpenAndEnumerationForms) {
  RegCloseKey(Create("Software\\Old\\Beta"));
  RegCloseKey(Create("Software\\Old\\alpha"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "Software\\Old", &key), ERROR_SUCCESS);
  // Full access came with the open: a value can be set through it.
  EXPECT_EQ(Set(key, "v", REG_SZ, std::string("x", 2)), ERROR_SUCCESS);
  char name[6];
  ASSERT_EQ(RegEnumKey(key, 0, name, sizeof name), ERROR_SUCCESS);
  EXPECT_STREQ(name, "alpha");
  ASSERT_EQ(RegEnumKey(key, 1, name, sizeof name), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Beta");
  EXPECT_EQ(RegEnumKey(key, 2, name, sizeof name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumKey(key, 0, name, 5), ERROR_MORE_DATA);

  HKEY same = nullptr;
  ASSERT_EQ(RegOpenKey(key, nullptr, &same), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(same), (std::vector<std::string>{"alpha", "Beta"}));
  RegCloseKey(same);
  EXPECT_EQ(RegOpenKey(key, "Missing", &same), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  // A key that refuses writing still opens, for reading only.
  ASSERT_EQ(machine().registry().SetRefusedRights("HKEY_LOCAL_MACHINE\\Software\\Old\\Beta", KEY_SET_VALUE),
            ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "Software\\Old\\Beta", &key), ERROR_SUCCESS);
  EXPECT_EQ(Set(key, "v", REG_SZ, std::string("x", 2)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Query(key, "none"), "error 2");
  RegCloseKey(key);
}

}  // namespace
}  // namespace velarion::core
