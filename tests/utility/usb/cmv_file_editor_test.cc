// The CMV file editor: the edits as a table of texts, the file's rewrite and refusals, the file
// chosen by the modem's revision, and the driver's own parser reading every file written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "driver/files/data_files.h"
#include "platform/core/drive.h"
#include "tests/utility/usb/usb_client_test.h"
#include "utility/core/cmv_file_editor.h"

namespace velarion::testing {
namespace {

// Checks the rewriting of CMV files at three levels: the edit as a function from text to text, the
// update of a file on the machine's drive, and the choice of file by the device revision the
// driver holds. Write and Read move exact bytes, so line ends and untouched files can be compared
// as strings. Parsed runs the driver's own parser over an edited text, which ties what the editor
// writes to what the driver will take from it. The first two levels work without a modem; the
// third needs one plugged in, since the revision comes from the driver.
class CmvFileEditorTest : public UsbClientTest {
 protected:
  std::string Folder() { return std::string(machine().os().drivers_directory()); }
  std::string PathOf(const std::string& name) { return Folder() + "\\" + name; }
  void Write(const std::string& name, const std::string& bytes) {
    // Binary mode here and in Read: text mode could translate line ends, and the tests tell \n
    // from \r\n.
    std::FILE* file = win32::CrtOpen(PathOf(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  std::string Read(const std::string& name) {
    std::FILE* file = win32::CrtOpen(PathOf(name).c_str(), "rb");
    // A marker instead of a failure, because some tests expect the file to be absent. An empty
    // file gives an empty string, so the two stay apart.
    if (file == nullptr) return "<missing>";
    std::string text;
    char chunk[512];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    std::fclose(file);
    return text;
  }
  struct stat Status(const std::string& name) {
    // The path is one on the simulated machine's drive; stat needs the host file behind it to give
    // the inode and the time.
    core::Drive::Resolved resolved;
    EXPECT_EQ(machine().drive().Resolve(PathOf(name), resolved), ERROR_SUCCESS);
    struct stat status {};
    stat(resolved.host.c_str(), &status);
    return status;
  }
  // What the driver's parser takes from a file's text: its CW entries.
  static std::string Parsed(const std::string& text) {
    // make_unique value-initializes the instance, so the parser starts from an entry count of
    // zero.
    auto adapter = std::make_unique<ATMUSB_INSTANCE>();
    EXPECT_EQ(CfgParseCmvFile(reinterpret_cast<const UCHAR*>(text.data()), static_cast<ULONG>(text.size()), adapter.get()),
              NDIS_STATUS_SUCCESS);
    std::string entries;
    for (ULONG i = 0; i < adapter->Files.CmvEntryCount; ++i) {
      const CMV_FILE_ENTRY& e = adapter->Files.CmvEntries[i];
      char line[64];
      // Address in decimal and value in hexadecimal, as the editor writes them: the line CW OPTN 8
      // 11 becomes "OPTN 8 11;".
      std::snprintf(line, sizeof line, "%s %lu %lx;", e.Group, static_cast<unsigned long>(e.Address),
                    static_cast<unsigned long>(e.Value));
      entries += line;
    }
    return entries;
  }
};

TEST_F(CmvFileEditorTest, EditsOfTheText) {
  // The mask names the bits the edit replaces; the rest of the old value stays. With 0x4021, value
  // 0x11 and mask 0x33, 0x4021 & ~0x33 is 0x4000, and the result is 0x4011. A missing entry is
  // inserted before CW CNTL 0, or at the end if there is none, and CNTL 0 itself is appended even
  // when present. A malformed line anywhere refuses the whole text with 13.
  struct Case {
    const char* name;
    std::string text;
    const char* group;
    int address;
    DWORD value, mask;
    int result;
    std::string after;  // empty: not rewritten
    std::string parsed;
  } cases[] = {
      {"replaced", "CW OPTN 4 21\n", "OPTN", 4, 0x11, 0x33, 0, "CW OPTN 4 11\n", "OPTN 4 11;"},
      {"other bits kept", "CW OPTN 4 4021\n", "OPTN", 4, 0x11, 0x33, 0, "CW OPTN 4 4011\n", "OPTN 4 4011;"},
      {"already so", "CW OPTN 4 11\n", "OPTN", 4, 0x11, 0x33, 0, "", ""},
      {"before CNTL 0", "; setup\nCW INFO 1 5\nCW CNTL 0 2\n", "OPTN", 4, 0x11, 0x33, 0,
       "; SETUP\nCW INFO 1 5\n\nCW OPTN 4 11\nCW CNTL 0 2\n", "INFO 1 5;OPTN 4 11;CNTL 0 2;"},
      {"no CW lines", "; only a comment\n", "OPTN", 4, 0x21, 0x33, 0, "; ONLY A COMMENT\n\nCW OPTN 4 21\n", "OPTN 4 21;"},
      {"lower case, empty lines dropped", "cw optn 4 21\n\n\ncw info 2 3\n", "optn", 4, 0x2, 0x33, 0,
       "CW OPTN 4 2\nCW INFO 2 3\n", "OPTN 4 2;INFO 2 3;"},
      {"comment ignored", ";CW OPTN 4 21\nCW INFO 2 3\n", "OPTN", 4, 0x2, 0x33, 0,
       ";CW OPTN 4 21\nCW INFO 2 3\n\nCW OPTN 4 2\n", "INFO 2 3;OPTN 4 2;"},
      {"hex address", "CW OPTN 0x4 21\n", "OPTN", 4, 0x11, 0x33, 0, "CW OPTN 4 11\n", "OPTN 4 11;"},
      {"octal address", "CW OPTN 010 21\n", "OPTN", 8, 0x11, 0x33, 0, "CW OPTN 8 11\n", "OPTN 8 11;"},
      {"last of two", "CW OPTN 4 1\nCW OPTN 4 2\n", "OPTN", 4, 0x11, 0x33, 0, "CW OPTN 4 1\nCW OPTN 4 11\n",
       "OPTN 4 1;OPTN 4 11;"},
      {"CNTL 0 appended", "CW CNTL 0 2\n", "CNTL", 0, 0x4, 0, 0, "CW CNTL 0 2\n\nCW CNTL 0 4\n", "CNTL 0 2;CNTL 0 4;"},
      {"no line end at the end", "CW OPTN 4 21", "OPTN", 4, 0x11, 0x33, 0, "CW OPTN 4 11\n", "OPTN 4 11;"},
      {"not CW", "CX OPTN 4 21\n", "OPTN", 4, 0x11, 0x33, 13, "", ""},
      {"three tokens", "CW OPTN 4\n", "OPTN", 4, 0x11, 0x33, 13, "", ""},
      {"malformed elsewhere", "CW INFO 1\nCW OPTN 4 21\n", "OPTN", 4, 0x11, 0x33, 13, "", ""},
      {"long command", "CWXX OPTN 4 21\n", "OPTN", 4, 0x11, 0x33, 13, "", ""},
      {"long group", "CW OPTNOPTN 4 21\n", "OPTN", 4, 0x11, 0x33, 13, "", ""},
      {"08 is no octal", "CW OPTN 08 21\n", "OPTN", 4, 0x11, 0x33, 13, "", ""},
      {"value not hex", "CW OPTN 4 2G\n", "OPTN", 4, 0x11, 0x33, 13, "", ""},
      {"address not whole", "CW OPTN 4x 21\n", "OPTN", 4, 0x11, 0x33, 13, "", ""},
      {"line of 256", "; " + std::string(253, 'a') + "\n", "OPTN", 4, 0x11, 0x33, 13, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string after;
    bool changed = false;
    EXPECT_EQ(utility::EditCmvText(c.text, c.group, c.address, c.value, c.mask, &after, &changed), c.result);
    // A refusal and an edit that finds the value already set both report no change, so the result
    // code is what tells them apart.
    EXPECT_EQ(changed, !c.after.empty());
    // Without a change there is no new text to compare or parse; those rows leave the last column
    // empty.
    if (changed) {
      EXPECT_EQ(after, c.after);
      EXPECT_EQ(Parsed(after), c.parsed);
    }
  }
}

TEST_F(CmvFileEditorTest, TheFileRewrittenOrLeft) {
  // A CRLF file is read without its carriage returns and written back with them.
  Write("cmvep.txt", "; modem\r\nCW OPTN 4 21\r\n");
  // Besides the value, the rewrite puts the text in capitals, comments included: "modem" becomes
  // "MODEM".
  ASSERT_EQ(CvlUpdateCmvFile(PathOf("cmvep.txt").c_str(), "OPTN", 4, 0x11, 0x33), 0);
  EXPECT_EQ(Read("cmvep.txt"), "; MODEM\r\nCW OPTN 4 11\r\n");

  // Nothing to change: the file keeps its time.
  struct stat before = Status("cmvep.txt");
  clock().Sleep(std::chrono::seconds(2));
  ASSERT_EQ(CvlUpdateCmvFile(PathOf("cmvep.txt").c_str(), "OPTN", 4, 0x11, 0x33), 0);
  struct stat after = Status("cmvep.txt");
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  // Had a new file been moved into its place, the inode would differ even if the times agreed.
  EXPECT_EQ(before.st_ino, after.st_ino) << "not replaced";

  // Refused: the file stays as it was and no temporary is left.
  std::string many;
  // One line over the limit of 500, so the file is refused whatever the edit.
  for (int i = 0; i < 501; ++i) many += "CW INFO " + std::to_string(i) + " 1\n";
  std::string full;
  // Exactly 500 lines, which is accepted by itself. OPTN 4 is not among them, so adding it would
  // need a 501st line.
  for (int i = 0; i < 500; ++i) full += "CW INFO " + std::to_string(i) + " 1\n";
  // Result 5 means the group is not four letters; 13 means the text is malformed or has no room.
  struct Refusal {
    const char* name;
    std::string text;
    const char* group;
    int result;
  } refusals[] = {{"over 500 lines", many, "OPTN", 13}, {"no slot for the new line", full, "OPTN", 13},
                  {"three letters", "CW OPTN 4 21\n", "OPT", 5}, {"a digit", "CW OPTN 4 21\n", "OPT1", 5},
                  {"malformed", "CW OPTN\n", "OPTN", 13}};
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    // Written anew for each row, so that every refusal starts from known bytes.
    Write("cmvep.txt", r.text);
    EXPECT_EQ(CvlUpdateCmvFile(PathOf("cmvep.txt").c_str(), r.group, 4, 0x11, 0x33), r.result);
    EXPECT_EQ(Read("cmvep.txt"), r.text);
    EXPECT_EQ(Read("cmvep.txt.tmp"), "<missing>");
  }
  // 500 lines whose edit replaces one needs no slot.
  Write("cmvep.txt", full);
  // INFO 7 is already among the 500 lines, so its value changes from 1 to 2 in place and the count
  // stays the same.
  EXPECT_EQ(CvlUpdateCmvFile(PathOf("cmvep.txt").c_str(), "INFO", 7, 2, 0xF), 0);
  EXPECT_EQ(CvlUpdateCmvFile(PathOf("missing.txt").c_str(), "OPTN", 4, 0x11, 0x33), 12);
  EXPECT_EQ(Read("missing.txt"), "<missing>") << "the editor never creates a file";
}

TEST_F(CmvFileEditorTest, TheFileTheDriverReadsIsEdited) {
  // The modem has to be plugged in first: without the driver the write ends with 3, as the last
  // step shows.
  Plug();
  ASSERT_NE(adapter(), nullptr);
  // Revisions and the file each selects; 0x5000 and 0x4040 lead to the same one.
  struct Case {
    USHORT revision;
    const char* name;
  } cases[] = {{0, "cmv.txt"}, {0x2080, "cmv9i.txt"}, {0x2000, "cmv9p.txt"}, {0x40C0, "cmvei.txt"},
               {0x5000, "cmvep.txt"}, {0x4040, "cmvep.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every candidate gets the same content before each case, so an edit to the wrong file shows
    // below.
    for (const char* name : {"cmv.txt", "cmv9i.txt", "cmv9p.txt", "cmvei.txt", "cmvep.txt"}) {
      Write(name, "CW OPTN 4 21\n");
    }
    // Set directly in the driver's state, so one plugged modem can stand for each revision in
    // turn.
    g_Driver.DeviceRevision = c.revision;
    ASSERT_EQ(CvlWriteUserSelectedAdslStandard(0x02), 0);
    for (const char* name : {"cmv.txt", "cmv9i.txt", "cmv9p.txt", "cmvei.txt", "cmvep.txt"}) {
      // The chosen file also changes its line end: \n was written, but the editor puts out \r\n.
      // The other four must keep their exact bytes.
      EXPECT_EQ(Read(name), std::string(name) == c.name ? "CW OPTN 4 2\r\n" : "CW OPTN 4 21\n") << name;
    }
  }
  // Only the generic file: the driver falls back on it, and so does the editor.
  for (const char* name : {"cmv9i.txt", "cmv9p.txt", "cmvei.txt", "cmvep.txt"}) DeleteFile(PathOf(name).c_str());
  Write("cmv.txt", "CW OPTN 4 21\n");
  // This revision selects cmvei.txt, which was just deleted, so the edit has to land in cmv.txt
  // without creating the missing file.
  g_Driver.DeviceRevision = 0x40C0;
  ASSERT_EQ(CvlWriteUserSelectedAdslStandard(0x11), 0);
  EXPECT_EQ(Read("cmv.txt"), "CW OPTN 4 11\r\n");
  EXPECT_EQ(Read("cmvei.txt"), "<missing>");
  DeleteFile(PathOf("cmv.txt").c_str());
  // With the generic file gone too, nothing is left to edit, and the result is the 12 that a
  // missing file gave above.
  EXPECT_EQ(CvlWriteUserSelectedAdslStandard(0x11), 12);
  Unplug();
  // No driver to name the revision.
  Write("cmv.txt", "CW OPTN 4 21\n");
  // The generic file exists again, yet it is not used as a fallback here: the call fails with 3
  // before any file is touched.
  EXPECT_EQ(CvlWriteUserSelectedAdslStandard(0x11), 3);
  EXPECT_EQ(Read("cmv.txt"), "CW OPTN 4 21\n");
}

}  // namespace
}  // namespace velarion::testing
