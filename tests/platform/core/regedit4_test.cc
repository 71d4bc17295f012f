#include "platform/core/regedit4.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/registry_api.h"

namespace velarion::core {
namespace {

using namespace std::string_literals;

RegistryKey& Key(RegistryKey& hive, std::string_view root, std::string_view path) {
  RegistryKey* key = hive.FindSubkey(root);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = std::min(path.find('\\', start), path.size());
    key = &key->AddSubkey(path.substr(start, slash - start));
    start = slash + 1;
  }
  return *key;
}

TEST(Regedit4Test, EveryValueTypeIsWrittenAsRegeditWouldAndReadsBackExactly) {
  RegistryKey hive = EmptyHive();
  RegistryKey& app = Key(hive, "HKEY_LOCAL_MACHINE", "Software\\App");
  app.values = {
      {"", REG_SZ, "default\0"s},
      {"Path", REG_SZ, "C:\\Program Files\\\"App\"\0"s},
      {"Latin", REG_SZ, "caf\xe9\0"s},
      {"NoNul", REG_SZ, "abc"},
      {"Embedded", REG_SZ, "a\0b\0"s},
      {"Control", REG_SZ, "a\tb\0"s},
      {"Empty", REG_SZ, ""},
      {"Expand", REG_EXPAND_SZ, "%WINDIR%\0"s},
      {"Multi", REG_MULTI_SZ, "ab\0c\0\0"s},
      {"Count", REG_DWORD, "\x1a\x00\x00\x00"s},
      {"Short", REG_DWORD, "\x01\x02"s},
      {"Blob", REG_BINARY, "\xde\xad\xbe\xef"s},
      {"NoBytes", REG_BINARY, ""},
      {"Wide", 0xb, "\x01\x00\x00\x00\x00\x00\x00\x80"s},
      {"\"q\\", REG_SZ, "x\0"s},
  };
  std::string big;
  for (int i = 0; i < 30; ++i) big.push_back(static_cast<char>(i));
  app.values.push_back({"big", REG_BINARY, big});
  Key(hive, "HKEY_LOCAL_MACHINE", "Software\\App\\Locked").refused = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
  Key(hive, "HKEY_CURRENT_USER", "Empty");
  hive.FindSubkey("HKEY_USERS")->values.push_back({"AtRoot", REG_DWORD, "\x00\x00\x00\x01"s});

  const std::string expected =
      "REGEDIT4\n"
      "\n"
      "[HKEY_CURRENT_USER\\Empty]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\App]\n"
      "@=\"default\"\n"
      "\"Path\"=\"C:\\\\Program Files\\\\\\\"App\\\"\"\n"
      "\"Latin\"=\"caf\xe9\"\n"
      "\"NoNul\"=hex(1):61,62,63\n"
      "\"Embedded\"=hex(1):61,00,62,00\n"
      "\"Control\"=hex(1):61,09,62,00\n"
      "\"Empty\"=hex(1):\n"
      "\"Expand\"=hex(2):25,57,49,4e,44,49,52,25,00\n"
      "\"Multi\"=hex(7):61,62,00,63,00,00\n"
      "\"Count\"=dword:0000001a\n"
      "\"Short\"=hex(4):01,02\n"
      "\"Blob\"=hex:de,ad,be,ef\n"
      "\"NoBytes\"=hex:\n"
      "\"Wide\"=hex(b):01,00,00,00,00,00,00,80\n"
      "\"\\\"q\\\\\"=\"x\"\n"
      "\"big\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
      "  16,17,18,19,1a,1b,1c,1d\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\App\\Locked]\n"
      ";access-denied=0x00000006\n"
      "\n"
      "[HKEY_USERS]\n"
      "\"AtRoot\"=dword:01000000\n"
      "\n";
  EXPECT_EQ(WriteRegedit4(hive), expected);
  EXPECT_EQ(ParseRegedit4(expected), hive);
}

// As regedit exports it: CRLF line ends, a wrapped hex line, comments.
TEST(Regedit4Test, ReadsAHandWrittenExport) {
  const std::string text =
      "REGEDIT4\r\n"
      "\r\n"
      "; exported by hand\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\r\n"
      "@=\"Default text\"\r\n"
      "\"Path\"=\"C:\\\\Program Files\\\\App\"\r\n"
      "\"Count\"=dword:0000001A\r\n"
      "\"Expand\"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,00\r\n"
      "\"Multi\"=hex(7):61,00,62,63,00,00\r\n"
      "\"NoNul\"=hex(1):61,62\r\n"
      "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
      "  17,18,19,1a,1b,1c,1d,1e,1f\r\n"
      "\r\n"
      "[hkey_current_user\\Software\\Empty]\r\n"
      ";access-denied=0x00020019\r\n"
      "\r\n";
  RegistryKey hive = ParseRegedit4(text);
  const RegistryKey* app =
      hive.FindSubkey("HKEY_LOCAL_MACHINE")->FindSubkey("software")->FindSubkey("VENDOR")->FindSubkey("app");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->name, "App");
  std::string long_bytes;
  for (int i = 0; i < 32; ++i) long_bytes.push_back(static_cast<char>(i));
  std::vector<RegistryValue> expected = {
      {"", REG_SZ, "Default text\0"s},
      {"Path", REG_SZ, "C:\\Program Files\\App\0"s},
      {"Count", REG_DWORD, "\x1a\x00\x00\x00"s},
      {"Expand", REG_EXPAND_SZ, "%SystemRoot%\0"s},
      {"Multi", REG_MULTI_SZ, "a\0bc\0\0"s},
      {"NoNul", REG_SZ, "ab"},
      {"Long", REG_BINARY, long_bytes},
  };
  EXPECT_EQ(app->values, expected);
  const RegistryKey* empty = hive.FindSubkey("HKEY_CURRENT_USER")->FindSubkey("Software")->FindSubkey("Empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->values.empty());
  EXPECT_EQ(empty->refused, KEY_READ);
}

TEST(Regedit4Test, DamagedTextNamesTheLine) {
  struct Case {
    std::string text;
    int line;
    std::string message;
  };
  const std::string key = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n";
  const Case cases[] = {
      {"", 1, "missing REGEDIT4 header"},
      {"Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n", 1, "missing REGEDIT4 header"},
      {"REGEDIT4\n\n\"a\"=\"b\"\n", 3, "value line before any key"},
      {key + "\"a\"=\"b\\n\"\n", 4, "bad escape"},
      {key + "\"a\"=\"abc\n", 4, "unterminated string"},
      {key + "\"abc=\"x\"\n", 4, "expected '='"},
      {key + "\"a\"=\"b\" junk\n", 4, "unexpected text after the value"},
      {key + "\"a\"=hex:01,0g\n", 4, "bad hex byte"},
      {key + "\"a\"=hex:01,02,\\\n  03,4\n", 5, "bad hex byte"},
      {key + "\"a\"=hex:01,\n", 4, "bad hex byte"},
      {key + "\"a\"=hex:01,02,\\", 4, "continues past the end"},
      {key + "\"a\"=hex(zz):00\n", 4, "bad hex type"},
      {key + "\"a\"=dword:123456789\n", 4, "bad dword"},
      {key + "\"a\"=dword:\n", 4, "bad dword"},
      {key + "\"a\"=str:x\n", 4, "unknown value type"},
      {key + "\"a\"=-\n", 4, "deletion entries are not supported"},
      {"REGEDIT4\n[-HKEY_LOCAL_MACHINE\\A]\n", 2, "deletion entries are not supported"},
      {key + "name=value\n", 4, "unknown syntax"},
      {"REGEDIT4\n[HKEY_NOWHERE\\A]\n", 2, "unknown root key"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\\\A]\n", 2, "bad key name"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n", 2, "unterminated key name"},
      {key + "\"a\"=\"1\"\n\"A\"=\"2\"\n", 5, "value appears twice"},
      {key + "[HKEY_LOCAL_MACHINE\\a]\n", 4, "key appears twice"},
      {key + "\"a\"=\"1\"\n;access-denied=0x00000002\n", 5, "not right after a key header"},
      {key + ";access-denied=6\n", 4, "bad access-denied comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseRegedit4(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const Regedit4Error& error) {
      EXPECT_EQ(error.line(), c.line);
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace velarion::core
