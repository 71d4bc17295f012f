/*
 * Checks how registry keys are opened with falling access rights and how string values are read,
 * written and refused. The fixture creates one key with a string value on the test machine; a test
 * that needs a restricted key sets the refused rights first, then opens it through registry_key
 * and passes the handle to registry_value. That order matters because an opened key keeps its
 * handle. Direct Reg calls prepare data and check results independently of the wrappers.
 */
#include <stdexcept>

#include "platform/core/registry.h"
#include "tests/platform/win32/win32_test.h"
#include "utility/core/registry_wrappers.h"

namespace velarion::testing {
namespace {

constexpr const char* kKey = "Software\\Tarvex\\Velarion ADSL Utility";
// The same key as kKey with its root spelled out, the form SetRefusedRights is given here. Change
// both together, or the refusals will miss the key under test.
constexpr const char* kKeyPath = "HKEY_LOCAL_MACHINE\\Software\\Tarvex\\Velarion ADSL Utility";

class RegistryWrappersTest : public Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr),
              ERROR_SUCCESS);
    // The explicit length 7 covers six letters and the NUL; without it the std::string would end
    // before the NUL.
    Set(key, "Password", REG_SZ, std::string("secret\0", 7));
    RegCloseKey(key);
  }

  // Stores exactly the bytes given and adds no terminator, so each caller decides whether the
  // value ends in a NUL.
  static LONG Set(HKEY key, const char* name, DWORD type, const std::string& bytes) {
    return RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size()));
  }

  template <class Exception, class Body>
  static void ExpectThrows(Body body, const char* text) {
    try {
      body();
      ADD_FAILURE() << "nothing thrown, expected \"" << text << "\"";
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), text);
      // The handler also catches classes derived from Exception, so the dynamic type is compared
      // too: a std::range_error would otherwise pass where std::runtime_error is expected.
      EXPECT_EQ(typeid(error), typeid(Exception)) << "thrown as a derived type";
    } catch (...) {
      ADD_FAILURE() << "thrown as another type, expected \"" << text << "\"";
    }
  }
};

// Each row refuses one right, which rules out every access mask containing it; the row's comment
// names the first mask left. Refusing DELETE rules out KEY_ALL_ACCESS, and KEY_WRITE carries no
// query right, so setting works and querying fails. Refusing READ_CONTROL rules out the first four
// masks.
TEST_F(RegistryWrappersTest, AccessChainStopsAtTheFirstStepTheKeyAllows) {
  struct Case {
    const char* refused_name;
    REGSAM refused;
    bool can_set;
    bool can_query;
    bool can_create_subkey;
  } cases[] = {
      {"nothing", 0, true, true, true},                                 // KEY_ALL_ACCESS
      {"DELETE", DELETE, true, false, true},                            // KEY_WRITE
      {"KEY_CREATE_SUB_KEY", KEY_CREATE_SUB_KEY, true, false, false},   // READ_CONTROL | KEY_SET_VALUE
      {"KEY_SET_VALUE", KEY_SET_VALUE, false, true, false},             // KEY_READ
      {"READ_CONTROL", READ_CONTROL, false, true, false},               // KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused_name);
    ASSERT_EQ(machine().registry().SetRefusedRights(kKeyPath, c.refused), ERROR_SUCCESS);
    // A new object for each case, since one already open would return the handle obtained under
    // the previous case's rights.
    registry_key key(HKEY_LOCAL_MACHINE, kKey);
    HKEY handle = key.open();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(key.open(), handle) << "a second open made a new handle";
    EXPECT_EQ(Set(handle, "Probe", REG_SZ, std::string("x\0", 2)) == ERROR_SUCCESS, c.can_set);
    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(handle, "Password", nullptr, &type, nullptr, &size) == ERROR_SUCCESS, c.can_query);
    HKEY child = nullptr;
    // Each case has its own child name, because RegCreateKeyEx opens a key that already exists and
    // would then not test the right to create one.
    std::string child_name = std::string("Child of ") + c.refused_name;
    LONG created = RegCreateKeyEx(handle, child_name.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr);
    EXPECT_EQ(created == ERROR_SUCCESS, c.can_create_subkey);
    if (created == ERROR_SUCCESS) RegCloseKey(child);
  }
}

TEST_F(RegistryWrappersTest, ReadOnlyKeyOpensAndRefusesTheWrite) {
  // These two rights rule out the three masks that can write, leaving KEY_READ: the key opens and
  // only the write fails.
  ASSERT_EQ(machine().registry().SetRefusedRights(kKeyPath, KEY_SET_VALUE | KEY_CREATE_SUB_KEY), ERROR_SUCCESS);
  registry_key key(HKEY_LOCAL_MACHINE, kKey);
  registry_value value(key.open(), "Password");
  EXPECT_EQ(value.get_string(), "secret");
  ExpectThrows<std::runtime_error>([&] { value.set_string("other"); }, "Error: cannot set registry value");
  EXPECT_EQ(value.get_string(), "secret") << "a failed write changed the value";
}

TEST_F(RegistryWrappersTest, EveryFailureThrowsItsTypeAndText) {
  // READ_CONTROL is in the first four masks and KEY_QUERY_VALUE in the last, so no step of the
  // chain can succeed.
  ASSERT_EQ(machine().registry().SetRefusedRights(kKeyPath, READ_CONTROL | KEY_QUERY_VALUE), ERROR_SUCCESS);
  registry_key refused(HKEY_LOCAL_MACHINE, kKey);
  ExpectThrows<std::runtime_error>([&] { refused.open(); }, "RegOpenKeyEx() returned error");
  ASSERT_EQ(machine().registry().SetRefusedRights(kKeyPath, 0), ERROR_SUCCESS);
  EXPECT_NE(refused.open(), nullptr) << "a failed open is tried again";

  registry_key missing(HKEY_LOCAL_MACHINE, "Software\\Nobody");
  ExpectThrows<std::runtime_error>([&] { missing.open(); }, "RegOpenKeyEx() returned error");
  ExpectThrows<std::invalid_argument>([] { registry_value value(nullptr, "Password"); },
                                      "Error: key cannot be NULL");

  HKEY handle = refused.open();
  ASSERT_EQ(Set(handle, "Number", REG_DWORD, std::string("\x07\0\0\0", 4)), ERROR_SUCCESS);
  registry_value number(handle, "Number");
  // The REG_DWORD type makes this fail, with an exception type different from that of the absent
  // value below.
  ExpectThrows<std::range_error>([&] { number.get_string(); }, "Error: this value is not a string");
  registry_value absent(handle, "Absent");
  ExpectThrows<std::runtime_error>([&] { absent.get_string(); }, "Error: RegQueryValueEx() failed");
}

// The registry keeps a value's size apart from its bytes, so a string may lack its NUL or hold
// several. Reading stops at the first NUL or at the stored end: the six bytes of EmbeddedNul read
// as "ab".
TEST_F(RegistryWrappersTest, StringsReadAsStoredWithOrWithoutTheirNul) {
  registry_key key(HKEY_LOCAL_MACHINE, kKey);
  HKEY handle = key.open();
  struct Case {
    const char* name;
    std::string stored;
    std::string read;
  } cases[] = {
      {"WithoutNul", "0000FF", "0000FF"},
      {"Empty", "", ""},
      {"JustNul", std::string("\0", 1), ""},
      {"EmbeddedNul", std::string("ab\0cd\0", 6), "ab"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Set(handle, c.name, REG_SZ, c.stored), ERROR_SUCCESS);
    registry_value value(handle, c.name);
    EXPECT_EQ(value.get_string(), c.read) << c.name;
  }
}

TEST_F(RegistryWrappersTest, WrittenStringReadsBackAndStoresItsNul) {
  registry_key key(HKEY_LOCAL_MACHINE, kKey);
  registry_value value(key.open(), "Password");
  value.set_string("new password");
  EXPECT_EQ(value.get_string(), "new password");
  DWORD type = 0;
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueEx(key.open(), "Password", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Twelve characters and the NUL make 13 stored bytes.
  EXPECT_EQ(size, std::string("new password").size() + 1);
  registry_value default_value(key.open(), "");
  default_value.set_string("default");
  EXPECT_EQ(default_value.get_string(), "default");
}

}  // namespace
}  // namespace velarion::testing
