/*
 * Checks the small part of COM and the shell that shortcuts and folders need: starting COM on a
 * thread, creating a shell link, walking item ID lists and reading link files. Objects come from
 * CoCreateInstance or SHGetDesktopFolder and are released by the test, while an ID list from the
 * shell is returned with CoTaskMemFree. Much of the input is malformed on purpose and must be
 * refused whole. Text conversion to wide characters is covered too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/setup/com.h"
#include "platform/setup/shell_namespace.h"
#include "platform/win32/synch.h"
#include "tests/support/machine_test.h"

namespace velarion::testing {
namespace {

using ShellNamespaceTest = MachineTest;

TEST_F(ShellNamespaceTest, ComIsCountedPerThreadAndNeededForObjects) {
  shell::InstallShell();
  // A pointer that is not null shows that the failed call clears it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // A repeated start answers S_FALSE but still counts, so it needs its own CoUninitialize.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(com::ThreadInitializeCount(), 2);
  ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, &object), S_OK);
  auto* link = static_cast<IShellLinkA*>(object);
  void* folder = nullptr;
  EXPECT_EQ(link->QueryInterface(IID_IShellFolder, &folder), E_NOINTERFACE);
  // The count falls to 0 at once, so the refused QueryInterface took no reference.
  EXPECT_EQ(link->Release(), 0u);
  EXPECT_EQ(CoCreateInstance(IID_IShellFolder, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(com::ThreadInitializeCount(), 0) << "an end without a start leaves the count at 0";
}

TEST(MultiByteToWideCharTest, SizesAndCodePage) {
  WCHAR wide[4] = {u'x', u'x', u'x', u'x'};
  // A length of -1 means up to and including the NUL, so three characters need four places. Byte
  // 0x80 becomes the euro sign, as in code page 1252.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xe9t\x80", -1, nullptr, 0), 4);
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xe9t\x80", -1, wide, 4), 4);
  EXPECT_EQ(std::u16string(wide, 3), u"\u00e9t\u20ac");
  EXPECT_EQ(wide[3], 0);
  SetLastError(0);
  // Four characters and the NUL need five places, one more than there are.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, wide, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", 2, wide, 4), 2) << "a count without the NUL";
  EXPECT_EQ(MultiByteToWideChar(65001, 0, "a", -1, wide, 4), 0);
}

TEST_F(ShellNamespaceTest, AListThatIsNotOursIsRefused) {
  IShellFolder* desktop = nullptr;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  };
  // An item is a two-byte size that counts itself, low byte first, then a kind and a name ending
  // in NUL; a size of zero ends the list. The least item is therefore 5 bytes. In the third row
  // the NUL lies just past the item's 5 bytes.
  const Case cases[] = {
      {"an item shorter than its least", {4, 0, 1, 0, 0, 0}},
      {"a kind of no item", {5, 0, 9, 'a', 0, 0, 0}},
      {"a name without its NUL in the item", {5, 0, 1, 'a', 'b', 0, 0}},
      {"a folder that is not there", {6, 0, 1, 'N', 'o', 0, 0, 0}},
  };
  for (const Case& c : cases) {
    void* folder = nullptr;
    EXPECT_EQ(desktop->BindToObject(reinterpret_cast<LPCITEMIDLIST>(c.bytes.data()), nullptr, IID_IShellFolder, &folder),
              E_INVALIDARG)
        << c.what;
    STRRET name{};
    // The last row is well formed and fails only because its folder does not exist, so its display
    // name is not tested here.
    if (c.bytes[2] != 1 || c.bytes[3] != 'N') {
      EXPECT_EQ(desktop->GetDisplayNameOf(reinterpret_cast<LPCITEMIDLIST>(c.bytes.data()), SHGDN_NORMAL, &name),
                E_INVALIDARG)
          << c.what;
    }
  }
  std::vector<BYTE> deep;
  // Nine items, each well formed by itself: 2 bytes of size, the kind, 'C' and the NUL make 5.
  for (int i = 0; i < 9; ++i) deep.insert(deep.end(), {5, 0, 1, 'C', 0});
  deep.insert(deep.end(), {0, 0});
  void* folder = nullptr;
  EXPECT_EQ(desktop->BindToObject(reinterpret_cast<LPCITEMIDLIST>(deep.data()), nullptr, IID_IShellFolder, &folder),
            E_INVALIDARG);
  desktop->Release();
}

TEST_F(ShellNamespaceTest, TheDesktopIsTheOnlyItemWithAFolderOnTheDrive) {
  LPITEMIDLIST desktop = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop), S_OK);
  char path[MAX_PATH] = {};
  ASSERT_TRUE(SHGetPathFromIDList(desktop, path));
  EXPECT_STREQ(path, shell::DesktopDirectory().c_str());
  CoTaskMemFree(desktop);
  LPITEMIDLIST other = nullptr;
  EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 5, &other), E_INVALIDARG);
  const BYTE computer[] = {14, 0, 1, 'M', 'y', ' ', 'C', 'o', 'm', 'p', 'u', 't', 'e', 'r', 0, 0, 0};
  EXPECT_FALSE(SHGetPathFromIDList(reinterpret_cast<LPCITEMIDLIST>(computer), path));
}

TEST(LinkFileTest, OursOrNothing) {
  // The icon line is split at its last comma, so the path may contain one, and an item's name
  // keeps its comma as well.
  auto link = shell::ParseLinkFile("[VelarionShellLink]\nItem=My Computer\nItem=DSL, home\nIcon=C:\\a,b.ico,3\n");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->items, (std::vector<std::string>{"My Computer", "DSL, home"}));
  EXPECT_EQ(link->icon_path, "C:\\a,b.ico");
  EXPECT_EQ(link->icon_index, 3);
  // In turn: no text, another header, no icon line, an icon without an index, an item after the
  // icon, and an unknown key.
  for (const char* text : {"", "[Other]\nIcon=,0\n", "[VelarionShellLink]\nItem=a\n", "[VelarionShellLink]\nIcon=x\n",
                           "[VelarionShellLink]\nIcon=,0\nItem=a\n", "[VelarionShellLink]\nColour=red\nIcon=,0\n"}) {
    EXPECT_FALSE(shell::ParseLinkFile(text)) << text;
  }
}

}  // namespace
}  // namespace velarion::testing
