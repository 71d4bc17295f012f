/*
 * Checks the INF reader on one complete driver template and on texts at or past its limits. Text
 * goes through InfFile::Parse, which yields either a whole file or nothing plus a message. The
 * parsed file then answers for its class, its models, the registry lines of an install section and
 * the expansion of %tokens%. The lookups by hardware ID and by section ignore case.
 */
#include "platform/setup/inf_file.h"

#include <gtest/gtest.h>

#include <string>

namespace velarion::setup_api {
namespace {

constexpr const char* kTemplate =
    ";TVX-cvlusbaw.inf\r\n"
    "[Version]\r\n"
    "Signature=\"$CHICAGO$\"\r\n"
    "Class = Net\r\n"
    "ClassGUID={4D36E972-E325-11CE-BFC1-08002BE10318}\r\n"
    "\r\n"
    "[Manufacturer]\r\n"
    "%Tvx%=Tvx   ; the only maker\r\n"
    "[Tvx]\r\n"
    "%Modem.Desc% = Modem.Install, USB\\VID_17A4&PID_447F, USB\\VID_17A4&PID_4470\r\n"
    "%Other.Desc% = Other.Install\r\n"
    "%Blank.Desc% = Other.Install, , \r\n"
    "[Modem.Install]\r\n"
    "AddReg=Modem.Reg, Modem.Params\r\n"
    "[Modem.Reg]\r\n"
    "HKR,,DeviceVxDs,,cvlusbaw.sys\r\n"
    "HKR,,Rfc2364Mode,0x00010001,1\r\n"
    "HKR,,Title,,\"a, b; c\"\r\n"
    "[Modem.Params]\r\n"
    "HKR,Ndi\\params\\VPI,default,,\"8\"\r\n"
    "[Strings]\r\n"
    "Tvx=\"Tarvex\"\r\n"
    "Modem.Desc=\"Tarvex Velarion ADSL WAN\"\r\n";

TEST(InfFileTest, ReadsModelsAndTheDriverKeyLinesOfATemplate) {
  std::string error;
  std::optional<InfFile> file = InfFile::Parse(kTemplate, &error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->class_name(), "Net");
  EXPECT_EQ(file->class_guid(), "{4D36E972-E325-11CE-BFC1-08002BE10318}");

  // The second model has no ID and the third only blank ones, so they name nothing.
  std::vector<InfModel> models = file->Models();
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].description, "Tarvex Velarion ADSL WAN");
  EXPECT_EQ(models[0].install_section, "Modem.Install");
  EXPECT_EQ(models[0].ids, (std::vector<std::string>{"USB\\VID_17A4&PID_447F", "USB\\VID_17A4&PID_4470"}));
  EXPECT_TRUE(file->FindModel("usb\\vid_17a4&pid_4470"));
  // This ID is a beginning of both listed ones, PID_447F and PID_4470, so only a comparison of the
  // whole ID refuses it.
  EXPECT_FALSE(file->FindModel("USB\\VID_17A4&PID_447"));

  std::vector<InfRegistryLine> lines = file->RegistryLines("modem.install");
  // AddReg names two sections: Modem.Reg gives the first three lines and Modem.Params the fourth,
  // in the order AddReg lists them.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].name, "DeviceVxDs");
  EXPECT_EQ(lines[0].value, "cvlusbaw.sys");
  EXPECT_EQ(lines[1].flags, 0x00010001u);
  // A quoted value keeps its comma and semicolon.
  EXPECT_EQ(lines[2].value, "a, b; c");
  EXPECT_EQ(lines[3].subkey, "Ndi\\params\\VPI");
  EXPECT_EQ(lines[3].name, "default");
  EXPECT_EQ(lines[3].value, "8");
}

TEST(InfFileTest, RefusesWhatItCannotReadWhole) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Lines are counted from 1. The last text is nothing but line ends, so no single line is too
  // long and only the total size can refuse it.
  const Case cases[] = {
      {"[Version\r\nClass=Net\r\n", "line 1: section not closed"},
      {"[Version]\r\n" + std::string(kMaxInfLine + 1, 'x') + "\r\n", "line 2 too long"},
      {std::string(kMaxInfSize + 1, '\n'), "file too large"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(InfFile::Parse(c.text, &error));
    EXPECT_EQ(error, c.error);
  }
  // A line exactly at the bound is read, and an unknown %token% stays as it is.
  std::optional<InfFile> file = InfFile::Parse("[Strings]\r\nA=" + std::string(kMaxInfLine - 2, 'y') + "\r\n");
  ASSERT_TRUE(file);
  // A doubled percent sign becomes a single one.
  EXPECT_EQ(file->Expand("%B% and %%"), "%B% and %");
}

}  // namespace
}  // namespace velarion::setup_api
