// The installation media as velarion-make-media lays it out: every folder the file and device
// library reads, its list and the files the list names; the data files byte for byte as
// velarion-make-images writes them; our INF templates with their marker and placeholder runs,
// naming the IDs the hosts bind to each driver.

#include "tools/setup_media.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "hosts/device_binding.h"
#include "platform/setup/inf_file.h"
#include "setup/helpers/filespec.h"
#include "tests/support/child_process.h"

namespace velarion::tools {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR and LF as they are. A file that cannot be opened reads as an empty string,
// with no error of its own, so an existence check has to be made separately where it matters.
std::string ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A backslash is an ordinary character in a host file name, so the path is taken apart and joined
// again piece by piece: Installer\WAN\Win98FE adds Installer, then WAN, and the remaining Win98FE
// is added by the return.
fs::path HostFolder(const fs::path& root, const std::string& windows_path) {
  fs::path folder = root;
  std::string rest = windows_path;
  for (std::size_t slash; (slash = rest.find('\\')) != std::string::npos; rest.erase(0, slash + 1)) {
    folder /= rest.substr(0, slash);
  }
  return folder / rest;
}

class SetupMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to the literal.
    char pattern[] = "/tmp/velarion-media-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
  }
  void TearDown() override { fs::remove_all(work_); }
  fs::path work_;
};

TEST_F(SetupMediaTest, EveryFolderHoldsWhatItsListNamesWithTheDriversCodeAndTheInfsCodeZero) {
  testing::Ended made = testing::RunToEnd({VELARION_MAKE_MEDIA, "--out", (work_ / "media").string(), "--seed", "5"});
  ASSERT_EQ(made.status, 0) << made.output;
  // Both programs get seed 5, since the data files are compared byte for byte below and must come
  // from the same seed.
  testing::Ended images = testing::RunToEnd({VELARION_MAKE_IMAGES, "--seed", "5", "--out", (work_ / "images").string()});
  ASSERT_EQ(images.status, 0) << images.output;

  const std::set<std::string> expected = {
      "Installer\\WAN\\Win98FE", "Installer\\WAN\\Win98SEME2KXP", "Installer\\LAN\\Win98FE",
      "Installer\\LAN\\Win98SEME", "Installer\\LAN\\Win2KXP",     "Installer\\ATM\\Win98SE",
      "Installer\\ATM\\WinME2KXP"};
  std::set<std::string> seen;
  for (const MediaFolder& media : MediaFolders()) {
    seen.insert(media.path);
    SCOPED_TRACE(media.path);
    fs::path folder = HostFolder(work_ / "media", media.path);
    // A missing list reads as empty text, and the check that follows stops the test there instead
    // of letting the loop pass over no entries.
    std::vector<tvxusbvw::FilespecEntry> entries = tvxusbvw::ParseFilespec(ReadBytes(folder / "filespec"));
    ASSERT_FALSE(entries.empty());
    std::set<std::string> listed;
    for (const tvxusbvw::FilespecEntry& entry : entries) {
      SCOPED_TRACE(entry.line);
      EXPECT_FALSE(entry.refused);
      listed.insert(entry.name);
      // The ending decides both the expected code, 0 for an INF and 12 for anything else, and the
      // name on the media: cvlldr.inf is looked for as cvlldr.in_, while cvlldr.sys keeps its
      // name.
      bool inf = entry.name.ends_with(".inf");
      EXPECT_EQ(entry.code, inf ? 0u : 12u);
      // An INF is shipped packed: the "f" of ".inf" is "_".
      std::string file = inf ? entry.name.substr(0, entry.name.size() - 1) + "_" : entry.name;
      ASSERT_TRUE(fs::is_regular_file(folder / file)) << file;
      if (entry.name.ends_with(".bnm") || entry.name == "fpga.bin") {
        EXPECT_EQ(ReadBytes(folder / file), ReadBytes(work_ / "images" / entry.name)) << "not velarion-make-images' bytes";
      }
    }
    // LAN folders carry cvlusbae; the others, ATM as well as WAN, carry cvlusbaw. The backslashes
    // on both sides make LAN match as a whole folder name.
    const std::string network = media.path.find("\\LAN\\") != std::string::npos ? "cvlusbae" : "cvlusbaw";
    // The loop above checks that what is listed exists; this one checks that the needed names are
    // listed at all, which a list that left one out would otherwise get past.
    for (const std::string& name : {network + ".sys", network + ".inf", std::string("cvlldr.sys"), std::string("cvlldr.inf"),
                                    std::string("fpga.bin"), std::string("rtbld0.bnm")}) {
      EXPECT_TRUE(listed.contains(name)) << name;
    }
    EXPECT_EQ(ReadBytes(folder / (network + ".sys")),
              ReadBytes(network == "cvlusbae" ? VELARION_LAN_DRIVER : VELARION_WAN_DRIVER));
  }
  // Comparing sets catches a folder that is missing as well as one that was not expected.
  EXPECT_EQ(seen, expected);
}

TEST_F(SetupMediaTest, TemplatesCarryTheMarkerTheRunsAndTheIdsTheHostsBind) {
  struct Case {
    std::string driver;
    host::BoundDriver bound;
    std::size_t ids;
    bool runs;
  };
  // The two network drivers have three IDs and both placeholder runs; the loader has one ID and
  // neither run, so for it the searches below must find nothing.
  const Case cases[] = {
      {"cvlusbaw", host::BoundDriver::Network, 3, true},
      {"cvlusbae", host::BoundDriver::Network, 3, true},
      {"cvlldr", host::BoundDriver::Loader, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    std::string text = InfTemplate(c.driver);
    ASSERT_TRUE(text.starts_with(";TVX-" + c.driver + ".inf\r\n"));
    // Each run stands alone before its line's CR, so a filled string's quote and blanks end there.
    std::size_t first = text.find(std::string(kPlaceholderRun, static_cast<char>(0xE4)) + "\r\n");
    std::size_t second = text.find(std::string(kPlaceholderRun, static_cast<char>(0xE5)) + "\r\n");
    EXPECT_EQ(first != std::string::npos, c.runs);
    EXPECT_EQ(second != std::string::npos, c.runs);
    // Looks for a bare LF anywhere in the text; the test on i keeps a newline at the very start
    // from reading before the string.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        EXPECT_EQ(i > 0 ? text[i - 1] : 0, '\r') << "a line end without CR at " << i;
      }
    }
    std::string error;
    std::optional<setup_api::InfFile> inf = setup_api::InfFile::Parse(text, &error);
    ASSERT_TRUE(inf) << error;
    std::vector<setup_api::InfModel> models = inf->Models();
    // An ASSERT, because models[0] is used right after it.
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].ids.size(), c.ids);
    for (const std::string& id : models[0].ids) {
      SCOPED_TRACE(id);
      // The braces zero the descriptor, so the binding is decided on the two IDs set below and no
      // leftover values.
      USB_DEVICE_DESCRIPTOR descriptor{};
      unsigned vendor = 0, product = 0;
      // Each %4x reads up to four hex digits, so USB\VID_1234&PID_ABCD would give 0x1234 and
      // 0xABCD. A result of 2 means both were read; anything less stops the test before a zero ID
      // is looked up.
      ASSERT_EQ(std::sscanf(id.c_str(), "USB\\VID_%4x&PID_%4x", &vendor, &product), 2);
      descriptor.idVendor = static_cast<USHORT>(vendor);
      descriptor.idProduct = static_cast<USHORT>(product);
      // Ties the INF to the host's own table: an ID changed on one side alone fails here.
      EXPECT_EQ(host::DriverFor(descriptor, true), c.bound);
    }
  }
  // A driver name without a template gives an empty string.
  EXPECT_EQ(InfTemplate("unknown"), "");
}

// The program reports a bad command line with status 2 and names the option or path at fault.
// BuildMedia, called directly, returns false and puts the reason in error.
TEST_F(SetupMediaTest, TheBuilderRefusesAMissingOutputOrModule) {
  testing::Ended no_out = testing::RunToEnd({VELARION_MAKE_MEDIA});
  EXPECT_EQ(no_out.status, 2);
  EXPECT_NE(no_out.output.find("--out"), std::string::npos) << no_out.output;
  testing::Ended no_module = testing::RunToEnd(
      {VELARION_MAKE_MEDIA, "--out", (work_ / "media").string(), "--loader", (work_ / "none.so").string()});
  EXPECT_EQ(no_module.status, 2);
  EXPECT_NE(no_module.output.find("none.so"), std::string::npos) << no_module.output;
  // With only the root set, no driver has a module, and the message names cvlusbaw as the one
  // found wanting.
  MediaOptions options;
  options.root = work_ / "direct";
  std::string error;
  EXPECT_FALSE(BuildMedia(options, &error));
  EXPECT_EQ(error, "no module given for the driver cvlusbaw");
}

// The programs the script copies itself: each packed under its Windows name, byte for byte; a
// program module that is not there is refused before anything is written.
TEST_F(SetupMediaTest, TheProgramsArePackedAsExeFilesByteForByte) {
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // builder runs. Plain text will do as a module, because the builder copies it without looking
  // inside.
  std::ofstream(work_ / "utility.so", std::ios::binary) << "the utility's image";
  std::ofstream(work_ / "uninstaller.so", std::ios::binary) << "the uninstaller's image";
  testing::Ended made = testing::RunToEnd({VELARION_MAKE_MEDIA, "--out", (work_ / "media").string(), "--utility",
                                           (work_ / "utility.so").string(), "--uninstaller",
                                           (work_ / "uninstaller.so").string()});
  ASSERT_EQ(made.status, 0) << made.output;
  fs::path programs = HostFolder(work_ / "media", kProgramsFolder);
  EXPECT_EQ(ReadBytes(programs / "TVXVelarion.exe"), "the utility's image");
  EXPECT_EQ(ReadBytes(programs / "UnCV5903.exe"), "the uninstaller's image");

  // Without either program option the build still succeeds, and the programs folder is not
  // created, not even empty.
  testing::Ended without = testing::RunToEnd({VELARION_MAKE_MEDIA, "--out", (work_ / "plain").string()});
  ASSERT_EQ(without.status, 0) << without.output;
  EXPECT_FALSE(fs::exists(HostFolder(work_ / "plain", kProgramsFolder)));

  testing::Ended missing = testing::RunToEnd(
      {VELARION_MAKE_MEDIA, "--out", (work_ / "refused").string(), "--utility", (work_ / "none.so").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.output.find("none.so"), std::string::npos) << missing.output;
  // The output root itself must be absent, which shows that the module was checked before the
  // first folder was made.
  EXPECT_FALSE(fs::exists(work_ / "refused"));
}

}  // namespace
}  // namespace velarion::tools
