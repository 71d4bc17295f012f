/*
 * Checks the Win32 file calls and the C runtime's text mode against a drive that lives in a host
 * directory. Tests create files by their C: names and then look at them through the same calls, or
 * directly on the host where translation, links or permission bits matter. Names are often
 * reopened in another case, since lookup must ignore it. Several tests read GetLastError, which
 * has to happen before another call can change it. Loops over cases reuse one file name, so what a
 * pass leaves behind matters to the next.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "tests/platform/win32/win32_test.h"

namespace velarion::testing {
namespace {

using FilesTest = Win32Test;

// Reads the file on the host in binary mode, past the emulated layer, so that a test sees the
// bytes as stored.
std::string HostBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(FilesTest, DispositionsCreateOpenAndTruncateAsTheSystemDoes) {
  const char* name = "C:\\WINDOWS\\Report.TXT";
  struct Case {
    DWORD disposition;
    bool exists_before;
    bool opens;
    // Checked for opens that succeed too: CREATE_ALWAYS and OPEN_ALWAYS report
    // ERROR_ALREADY_EXISTS along with a valid handle when the file was there.
    DWORD error;
    DWORD size_after;  // the file held 5 bytes when it existed
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, 0},        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, 5},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, 0},     {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, 0}, {OPEN_EXISTING, true, true, ERROR_SUCCESS, 5},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, 0},       {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 5},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, 0}, {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "disposition " << c.disposition << " existing " << c.exists_before);
    // Clears what the previous case left. The result is ignored because the file may not exist, as
    // in the first case.
    DeleteFile(name);
    if (c.exists_before) {
      HANDLE file = CreateFile(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(file, "hello", 5, &written, nullptr));
      CloseHandle(file);
    }
    // The lower-case spelling must reach the file created above as Report.TXT.
    HANDLE file = CreateFile("c:\\windows\\report.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetFileSize(file, nullptr), c.size_after);
      CloseHandle(file);
    }
  }
}

TEST_F(FilesTest, ShareModesDecideWhetherASecondOpenSucceeds) {
  const char* name = "C:\\shared.bin";
  // Sharing is checked both ways: the second open's access must be allowed by the first's share
  // mode, and the first's access by the second's. In the second row the first handle shares
  // reading alone, so a second open for writing is refused.
  struct Case {
    DWORD first_access, first_share, second_access, second_share;
    bool second_opens;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // second must share write
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_WRITE, true},
  };
  for (const Case& c : cases) {
    // OPEN_ALWAYS creates the file in the first pass and opens it again in later ones, since the
    // delete at the end of each pass is refused.
    HANDLE first = CreateFile(name, c.first_access, c.first_share, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = CreateFile(name, c.second_access, c.second_share, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second_opens)
        << std::hex << c.first_access << "/" << c.first_share << " then " << c.second_access << "/" << c.second_share;
    if (second != INVALID_HANDLE_VALUE) {
      CloseHandle(second);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_FALSE(DeleteFile(name)) << "deleted a file open without FILE_SHARE_DELETE";
    // The delete after the loop depends on this close, and so does the next pass, whose first open
    // would otherwise meet this handle's share mode.
    CloseHandle(first);
  }
  EXPECT_TRUE(DeleteFile(name));
  EXPECT_EQ(GetFileAttributes(name), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FilesTest, ReadWriteCopyAndReadOnlyAttribute) {
  HANDLE file = CreateFile("C:\\a.dat", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  DWORD count = 0;
  // Nothing is asked for and the buffer is null, so the refusal can come from the handle's access
  // alone.
  EXPECT_FALSE(ReadFile(file, nullptr, 0, &count, nullptr)) << "read through a write-only handle";
  ASSERT_TRUE(WriteFile(file, "0123456789", 10, &count, nullptr));
  CloseHandle(file);
  ASSERT_TRUE(SetFileAttributes("C:\\a.dat", FILE_ATTRIBUTE_READONLY));
  // The attribute blocks opening for writing and also deletion, with no handle open on the file.
  EXPECT_EQ(CreateFile("C:\\a.dat", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFile("C:\\a.dat"));

  // TRUE makes an existing target an error, so the same call passes once and then fails.
  ASSERT_TRUE(CopyFile("C:\\a.dat", "C:\\b.dat", TRUE));
  EXPECT_FALSE(CopyFile("C:\\a.dat", "C:\\b.dat", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(GetFileAttributes("C:\\b.dat"), FILE_ATTRIBUTE_READONLY) << "the copy keeps read-only";
  SetFileAttributes("C:\\b.dat", FILE_ATTRIBUTE_NORMAL);
  file = CreateFile("C:\\B.DAT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  char buffer[16] = {};
  ASSERT_TRUE(SetFilePointer(file, 4, nullptr, FILE_BEGIN) == 4);
  // Asks for 16 bytes with 10 - 4 = 6 left: a read that meets the end succeeds and reports the
  // smaller count.
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "456789");
  CloseHandle(file);
  EXPECT_EQ(GetFileAttributes("C:\\WINDOWS"), FILE_ATTRIBUTE_DIRECTORY);
  // A directory opens as a file handle only with FILE_FLAG_BACKUP_SEMANTICS, which is not given
  // here.
  EXPECT_EQ(CreateFile("C:\\WINDOWS", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(FilesTest, HiddenAndSystemAreKeptUntilNormalAndArchiveResetThem) {
  HANDLE file = CreateFile("C:\\h.dat", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  CloseHandle(file);
  constexpr DWORD kAll = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_TRUE(SetFileAttributes("C:\\h.dat", kAll | FILE_ATTRIBUTE_ARCHIVE));
  // The archive bit was set along with these three but is not reported back.
  EXPECT_EQ(GetFileAttributes("C:\\H.DAT"), kAll);
  WIN32_FIND_DATA found{};
  HANDLE find = FindFirstFile("C:\\h.*", &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(found.dwFileAttributes, kAll) << "the search reports them as the file's own";
  FindClose(find);
  ASSERT_TRUE(CopyFile("C:\\h.dat", "C:\\copy.dat", TRUE));
  EXPECT_EQ(GetFileAttributes("C:\\copy.dat"), kAll) << "the copy keeps them";
  EXPECT_FALSE(DeleteFile("C:\\h.dat")) << "read-only still refuses";

  // Setting attributes replaces the whole set, so naming hidden alone also drops read-only and
  // system. That is what lets the delete below succeed.
  ASSERT_TRUE(SetFileAttributes("C:\\h.dat", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributes("C:\\h.dat"), FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(SetFileAttributes("C:\\h.dat", FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE));
  // Archive is dropped again, and with nothing else kept the answer is FILE_ATTRIBUTE_NORMAL, not
  // zero.
  EXPECT_EQ(GetFileAttributes("C:\\h.dat"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFile("C:\\h.dat"));
  // Takes read-only away from the copy, which would still block the delete.
  ASSERT_TRUE(SetFileAttributes("C:\\copy.dat", FILE_ATTRIBUTE_SYSTEM));
  EXPECT_TRUE(DeleteFile("C:\\copy.dat")) << "hidden and system files may be deleted";
}

TEST_F(FilesTest, NewFileNeverGoesThroughALinkAndOwnerOnlyFilesAre0600) {
  std::filesystem::path target = root() / "outside";
  // The target does not exist, so following the link would create a file outside the drive's
  // directory. The test therefore checks the target as well as the failed open.
  std::filesystem::create_symlink(target, machine().drive_c() / "dump.dmp");
  EXPECT_EQ(CreateFile("C:\\dump.dmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(std::filesystem::exists(target));

  HANDLE file = CreateFile("C:\\private.dmp", GENERIC_WRITE, 0, win32::OwnerOnlySecurity(), CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  struct stat status {};
  ASSERT_EQ(stat((machine().drive_c() / "private.dmp").c_str(), &status), 0);
  // The mask drops the file type bits and keeps the permissions: reading and writing for the
  // owner, nothing for group or others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, FindFilesMatchesWildcardsIgnoringCase) {
  for (const char* name : {"C:\\Data\\one.CMV", "C:\\Data\\two.cmv", "C:\\Data\\three.txt", "C:\\Data\\noext"}) {
    machine().drive().CreateDirectories("C:\\Data");
    CloseHandle(CreateFile(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  }
  struct Case {
    const char* pattern;
    // A set, so the order in which the search returns names does not matter. The pattern *.* also
    // has to match noext, which has no dot, and the entries . and .. of the folder.
    std::set<std::string> names;
  } cases[] = {
      {"C:\\Data\\*.cmv", {"one.CMV", "two.cmv"}},
      {"C:\\data\\t*", {"two.cmv", "three.txt"}},
      {"C:\\Data\\???.cmv", {"one.CMV", "two.cmv"}},
      {"C:\\Data\\*.*", {".", "..", "one.CMV", "two.cmv", "three.txt", "noext"}},
  };
  for (const Case& c : cases) {
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(c.pattern, &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << c.pattern;
    std::set<std::string> found;
    // FindFirstFile has already filled in the first match, so it is stored before asking for the
    // next.
    do {
      found.insert(data.cFileName);
    } while (FindNextFile(find, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));
    EXPECT_EQ(found, c.names) << c.pattern;
  }
  WIN32_FIND_DATA data;
  // A folder without a match and a missing folder give different errors.
  EXPECT_EQ(FindFirstFile("C:\\Data\\*.bin", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFile("C:\\Missing\\*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, TextModeWritesCrLfAndReadsItBackWithout) {
  std::FILE* out = win32::CrtOpen("C:\\log.txt", "w");
  ASSERT_NE(out, nullptr);
  std::fputs("first\nsecond\r\n\nlast", out);
  std::fclose(out);
  // Each \n gains a \r whatever stands before it, so second\r\n is stored as second\r\r\n. Reading
  // turns each \r\n back into \n and leaves the extra \r, which restores the original text.
  EXPECT_EQ(HostBytes(machine().drive_c() / "log.txt"), "first\r\nsecond\r\r\n\r\nlast");

  std::FILE* in = win32::CrtOpen("C:\\LOG.TXT", "r");
  ASSERT_NE(in, nullptr);
  std::string back;
  // The character is held in an int so that EOF stays distinct from a byte of 0xFF.
  for (int c; (c = std::fgetc(in)) != EOF;) back += static_cast<char>(c);
  std::fclose(in);
  EXPECT_EQ(back, "first\nsecond\r\n\nlast");

  // Binary mode passes the bytes through both ways.
  std::FILE* binary = win32::CrtOpen("C:\\log.txt", "rb");
  ASSERT_NE(binary, nullptr);
  char raw[64];
  std::size_t got = std::fread(raw, 1, sizeof raw, binary);
  std::fclose(binary);
  EXPECT_EQ(std::string(raw, got), "first\r\nsecond\r\r\n\r\nlast");
  EXPECT_EQ(win32::CrtOpen("C:\\nowhere\\x.txt", "w"), nullptr);
}

// To translate \r\n a reader must look at the byte after a \r. Here the last \r has none after it,
// and must be delivered rather than held back or lost.
TEST_F(FilesTest, TextModeKeepsALoneCarriageReturnAtTheEnd) {
  // Binary mode stores exactly these four bytes.
  std::FILE* out = win32::CrtOpen("C:\\cr.txt", "wb");
  std::fputs("a\rb\r", out);
  std::fclose(out);
  std::FILE* in = win32::CrtOpen("C:\\cr.txt", "rt");
  char buffer[16] = {};
  std::size_t got = std::fread(buffer, 1, sizeof buffer, in);
  std::fclose(in);
  EXPECT_EQ(std::string(buffer, got), "a\rb\r");
}

}  // namespace
}  // namespace velarion::testing
