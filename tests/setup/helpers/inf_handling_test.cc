/*
 * Checks how an INF template's placeholder runs are filled and how installed INF copies are
 * replaced, on emulated XP and 98 machines. The first test works on strings in memory; the others
 * write templates and old copies to the machine's drive, call the helpers and read the resulting
 * files back. FillPlaceholders is the core step: ModifyInf brings its result into a file, and the
 * INF that InstallWAN leaves in the inf folder shows the same filled runs.
 */
#include "setup/helpers/inf_handling.h"

#include "platform/setup/setupapi.h"
#include "platform/win32/files.h"
#include "setup/helpers/tvxusbvw.h"
#include "tests/setup/helpers/helpers_test.h"

namespace velarion::tvxusbvw {
namespace {

using core::OsVersion;

std::string Bytes(char placeholder, std::size_t count) { return std::string(count, static_cast<char>(placeholder)); }

// A run is overwritten byte for byte with the string, a quote if there is room, and blanks up to
// the line end, so the data keeps its length. Ten bytes with ABC become three letters, one quote
// and six blanks. The blanks do not stop where the run stops: in the bare LF case the x behind the
// four bytes is blanked too.
TEST(FillPlaceholdersTest, Runs) {
  struct Case {
    const char* what;
    std::string data;
    const char* first;
    const char* second;
    std::string expected;
  };
  // A string that fitted starts again at the next run, so both lines get AB. One that was cut goes
  // on there instead: ABCD puts AB into a run of two and CD, a quote and one blank into the next
  // run of four.
  const Case cases[] = {
      {"ten bytes and ABC", "V=" + Bytes(kE4, 10) + "\r\nnext\r\n", "ABC", "", "V=ABC\"      \r\nnext\r\n"},
      {"two runs on two lines", Bytes(kE4, 5) + "\r\n" + Bytes(kE4, 5) + "\r\n", "AB", "",
       "AB\"  \r\nAB\"  \r\n"},
      {"a string longer than its run goes on in the next", Bytes(kE4, 2) + "\r\n" + Bytes(kE4, 4) + "\r\n", "ABCD", "",
       "AB\r\nCD\" \r\n"},
      {"an empty first string leaves its runs", Bytes(kE4, 4) + "," + Bytes(kE5, 4) + "\r\n", "", "xy",
       Bytes(kE4, 4) + ",xy\" \r\n"},
      {"a run exactly as long as its string keeps the line end", "V=" + Bytes(kE4, 3) + "\r\nW=1\r\n", "ABC", "",
       "V=ABC\r\nW=1\r\n"},
      {"a bare LF ends the blanks too", Bytes(kE5, 4) + "x\nW=1\n", "", "A", "A\"   \nW=1\n"},
      {"at the end of the data", Bytes(kE4, 4), "A", "", "A\"  "},
  };
  for (const Case& c : cases) {
    std::string data = c.data;
    FillPlaceholders(data, c.first, c.second);
    EXPECT_EQ(data, c.expected) << c.what;
    EXPECT_EQ(data.size(), c.data.size()) << c.what;
  }
}

class InfHandlingTest : public HelpersTest {};

TEST_F(InfHandlingTest, ModifyInfRewritesInPlaceOrRefusesUntouched) {
  const std::string path = "C:\\t.inf";
  const std::string text = ";TVX-t.inf\r\nVPI=" + Bytes(kE4, 10) + "\r\nVCI=" + Bytes(kE5, 6) + "\r\n";
  Write(path, text);
  // VPI's ten bytes become 8, a quote and eight blanks; VCI's six become 35, a quote and three
  // blanks.
  EXPECT_EQ(ModifyInf(path.c_str(), "8", "35"), 1);
  EXPECT_EQ(Read(path), ";TVX-t.inf\r\nVPI=8\"        \r\nVCI=35\"   \r\n");

  struct Refusal {
    const char* what;
    std::string content;
    const char* first;
    const char* second;
  };
  // A line break in a string would add a line of its own to the INF, and a quote would end the
  // value early. Each refusal must leave the file's bytes as they were.
  const Refusal refusals[] = {
      {"a template over 65500 bytes", text + std::string(kMaxInfTemplate, ';'), "8", "35"},
      {"a CR in a string", text, "8\r\nAddReg=x", "35"},
      {"an LF in a string", text, "8", "3\n5"},
      {"a quote in a string", text, "8\"", "35"},
  };
  for (const Refusal& r : refusals) {
    Write(path, r.content);
    EXPECT_EQ(ModifyInfFile(path, r.first, r.second), InfRewrite::Refused) << r.what;
    EXPECT_EQ(Read(path), r.content) << r.what;
  }
  // Exactly 65500 bytes are still a template.
  std::string largest = text + std::string(kMaxInfTemplate - text.size(), ';');
  Write(path, largest);
  EXPECT_EQ(ModifyInf(path.c_str(), "8", nullptr), 1);
  EXPECT_EQ(Read(path)->size(), kMaxInfTemplate);

  // Both strings absent: the file is not even opened (a missing one reports nothing).
  TakeDebugOutput();
  EXPECT_EQ(ModifyInf("C:\\missing.inf", nullptr, nullptr), 0);
  EXPECT_TRUE(TakeDebugOutput().empty());
  // One string is enough to have the file opened, so here the missing file is reported.
  EXPECT_EQ(ModifyInf("C:\\missing.inf", "8", nullptr), 0);
  EXPECT_TRUE(DebugOutputHas(TakeDebugOutput(), "Error modifying file. It could not be open# C:\\missing.inf"));
}

// A copy is recognised by its first line, not by its file name: maker.inf in a subfolder goes as
// well. The INF name after the marker matches in either case (oem1), while the marker's own
// letters must match exactly (oem4).
TEST_F(InfHandlingTest, OldOemCopiesGoByTheirMarkerWithTheirPrecompiledForm) {
  const std::string inf = windows() + "\\inf\\";
  Write(inf + "oem1.inf", ";TVX-CVLUSBAW.INF\r\n[Version]\r\n");
  Write(inf + "oem1.pnf", "p");
  Write(inf + "oem2.inf", ";TVX-cvlusbaw.inf\r\n");
  SetFileAttributes((inf + "oem2.inf").c_str(), FILE_ATTRIBUTE_READONLY);
  Write(inf + "oem3.inf", ";TVX-cvlusbae.inf\r\n");
  Write(inf + "oem4.inf", ";tvx-cvlusbaw.inf\r\n");
  Write(inf + "oem5.inf", ";TVX-cvlusb");
  Write(inf + "Other\\maker.inf", ";TVX-cvlusbaw.inf\r\n");
  Write(inf + "Other\\maker.pnf", "p");
  DeleteOemInfs("cvlusbaw.inf");
  EXPECT_FALSE(Exists(inf + "oem1.inf"));
  EXPECT_FALSE(Exists(inf + "oem1.pnf"));
  EXPECT_FALSE(Exists(inf + "oem2.inf")) << "read-only, made writable first";
  EXPECT_TRUE(Exists(inf + "oem3.inf")) << "another INF's marker";
  EXPECT_TRUE(Exists(inf + "oem4.inf")) << "the marker itself is exact";
  EXPECT_TRUE(Exists(inf + "oem5.inf")) << "too short";
  EXPECT_FALSE(Exists(inf + "Other\\maker.inf"));
  EXPECT_FALSE(Exists(inf + "Other\\maker.pnf"));
}

// On XP the INF goes in as a numbered oem copy. Each InstallWAN call first removes the copy an
// earlier one left, which frees oem0 again; with the old copy still there the new one would land
// in oem2, since oem1 is taken.
TEST_F(InfHandlingTest, AnInfOfCodeZeroOnXpBecomesANewOemCopy) {
  Use(OsVersion::WinXP);
  const std::string source = "C:\\media\\Installer\\WAN\\Win98SEME2KXP";
  const std::string packed = ";TVX-cvlusbaw.inf\r\nVPI=" + Bytes(kE4, 4) + "\r\nVCI=" + Bytes(kE5, 4) + "\r\n";
  Write(source + "\\filespec", "cvlusbaw.inf\n");
  Write(source + "\\cvlusbaw.in_", packed);
  Write(windows() + "\\inf\\oem0.inf", ";TVX-cvlusbaw.inf\r\nold\r\n");
  Write(windows() + "\\inf\\oem0.pnf", "old");
  Write(windows() + "\\inf\\oem1.inf", "someone else's");
  EXPECT_EQ(InstallWAN("C:\\media\\", nullptr, "0", "38", 1), 1);
  // The old copy went first, so its name is the lowest free one again; the new copy has its
  // runs filled, and the temporary copy is gone.
  EXPECT_EQ(Read(windows() + "\\inf\\oem0.inf"), ";TVX-cvlusbaw.inf\r\nVPI=0\"  \r\nVCI=38\" \r\n");
  // SPOST_NONE records no source path, in contrast to the SPOST_PATH that CopyOemInf leaves below.
  // Reading the file at all shows that the old precompiled form was replaced.
  std::optional<setup_api::PrecompiledInf> pnf = setup_api::ReadPrecompiledInf(windows() + "\\inf\\oem0.pnf");
  ASSERT_TRUE(pnf);
  EXPECT_EQ(pnf->media_type, SPOST_NONE);
  EXPECT_EQ(Read(windows() + "\\inf\\oem1.inf"), "someone else's");
  EXPECT_FALSE(Exists(windows() + "\\cvlusbaw.tmp"));
  EXPECT_FALSE(Exists(windows() + "\\inf\\oem2.inf"));

  // A refused template installs no OEM copy.
  Write(source + "\\cvlusbaw.in_", packed + std::string(kMaxInfTemplate, ';'));
  EXPECT_EQ(InstallWAN("C:\\media\\", nullptr, "0", "38", 1), 0);
  // The copy from the first run is gone although nothing took its place: the removal comes before
  // the template is judged.
  EXPECT_FALSE(Exists(windows() + "\\inf\\oem0.inf"));
  EXPECT_FALSE(Exists(windows() + "\\inf\\oem2.inf"));
  EXPECT_FALSE(Exists(windows() + "\\cvlusbaw.tmp"));

  // The system refusing the copy is reported too.
  Write(source + "\\cvlusbaw.in_", packed);
  setup_api::FailSetupCall(setup_api::SetupCall::CopyOemInf, ERROR_ACCESS_DENIED);
  EXPECT_EQ(InstallWAN("C:\\media\\", nullptr, "0", "38", 1), 0);
  EXPECT_FALSE(Exists(windows() + "\\cvlusbaw.tmp"));
  // Ends the forced failure, so that the direct copy below gets through.
  setup_api::FailSetupCall(setup_api::SetupCall::CopyOemInf, ERROR_SUCCESS);

  // The export hands an INF over as it is, from its path.
  EXPECT_EQ(CopyOemInf((source + "\\cvlusbaw.in_").c_str()), 1);
  EXPECT_EQ(setup_api::ReadPrecompiledInf(windows() + "\\inf\\oem0.pnf")->media_type, SPOST_PATH);
  EXPECT_EQ(Read(windows() + "\\inf\\oem0.inf"), packed);
}

// On 98 the INF keeps its own name in the inf folder, and a second installation overwrites it
// there instead of taking a new number.
TEST_F(InfHandlingTest, AnInfOfCodeZeroOn98IsCopiedToInfWithItsRunsFilled) {
  Use(OsVersion::Win98);
  const std::string source = "C:\\media\\Installer\\WAN\\Win98FE";
  Write(source + "\\filespec", "cvlusbaw.inf\n");
  Write(source + "\\cvlusbaw.in_", "VPI=" + Bytes(kE4, 4) + "\r\n");
  machine().drive().CreateDirectories(windows() + "\\inf");
  EXPECT_EQ(InstallWAN("C:\\media\\", nullptr, "8", nullptr, 1), 1);
  EXPECT_EQ(Read(windows() + "\\inf\\cvlusbaw.inf"), "VPI=8\"  \r\n");
  // No strings: the runs stay.
  EXPECT_EQ(InstallDriver(source.c_str(), 1), 1);
  EXPECT_EQ(Read(windows() + "\\inf\\cvlusbaw.inf"), "VPI=" + Bytes(kE4, 4) + "\r\n");
  // With 0 as the last argument the same filespec names what to remove.
  EXPECT_EQ(InstallDriver(source.c_str(), 0), 1);
  EXPECT_FALSE(Exists(windows() + "\\inf\\cvlusbaw.inf"));
}

}  // namespace
}  // namespace velarion::tvxusbvw
