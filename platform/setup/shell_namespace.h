#pragma once

// The shell's namespace as the dial-up installer walks it: the desktop and its folder items,
// the connections folder with the phone book's entries as its items, display names, the shell
// allocator, the desktop's file-system folder, and shell links saved in a file format of ours.
//
// The namespace has the family's two shapes. On 9x the dial-up connections folder
// ("::{992CFFA0-F557-101A-88EC-00DD010CCC48}") parses inside the desktop item "My Computer"; on
// 2000 and XP the network connections folder ("::{7007ACC7-3202-11D1-AAD2-00805FC1270E}")
// parses one level deeper, in "My Computer"'s "Control Panel". Each connections folder holds
// its wizard's item and one item per phone-book entry, read at each enumeration.
//
// Only the methods the installers call are offered. An item ID is ours: its 2-byte size, a kind byte (1 folder, 2 entry) and the item's name with
// its NUL; an item-ID list ends with a size of 0.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/setup/com.h"

#pragma pack(push, 1)
struct SHITEMID {
  USHORT cb;
  BYTE abID[1];
};
#pragma pack(pop)
struct ITEMIDLIST {
  SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

inline constexpr IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IShellFolder = {0x000214E6, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumIDList = {0x000214F2, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr DWORD SHCONTF_FOLDERS = 0x0020;
inline constexpr DWORD SHCONTF_NONFOLDERS = 0x0040;
inline constexpr DWORD SHGDN_NORMAL = 0x0000;
inline constexpr UINT STRRET_WSTR = 0;
inline constexpr UINT STRRET_OFFSET = 1;
inline constexpr UINT STRRET_CSTR = 2;

// A display name: a task-allocator wide string (the caller frees it), an offset into the item
// ID that was asked about, or the text itself.
struct STRRET {
  UINT uType;
  union {
    LPWSTR pOleStr;
    UINT uOffset;
    char cStr[MAX_PATH];
  };
};

// The shell allocator: the task allocator's blocks (com::LiveTaskBlocks counts them).
class IMalloc : public IUnknown {
 public:
  virtual void* Alloc(SIZE_T bytes) = 0;
  virtual void Free(void* block) = 0;

 protected:
  ~IMalloc() = default;
};

class IEnumIDList : public IUnknown {
 public:
  // Up to `count` items, each a one-item list of the shell allocator's; S_FALSE when fewer came.
  virtual HRESULT Next(ULONG count, LPITEMIDLIST* items, ULONG* fetched) = 0;
  virtual HRESULT Reset() = 0;

 protected:
  ~IEnumIDList() = default;
};

class IShellFolder : public IUnknown {
 public:
  // A name of an item inside this folder ("::{...}" for a special folder) to its relative list.
  virtual HRESULT ParseDisplayName(HWND window, void* bind_context, LPWSTR name, ULONG* eaten, LPITEMIDLIST* list,
                                   ULONG* attributes) = 0;
  virtual HRESULT EnumObjects(HWND window, DWORD flags, IEnumIDList** items) = 0;
  // The folder that a list relative to this one names (IID_IShellFolder only).
  virtual HRESULT BindToObject(LPCITEMIDLIST list, void* bind_context, REFIID iid, void** object) = 0;
  // The name of the last item of a list relative to this folder.
  virtual HRESULT GetDisplayNameOf(LPCITEMIDLIST list, DWORD flags, STRRET* name) = 0;

 protected:
  ~IShellFolder() = default;
};

class IShellLinkA : public IUnknown {
 public:
  virtual HRESULT SetIDList(LPCITEMIDLIST list) = 0;
  virtual HRESULT SetIconLocation(LPCSTR path, int index) = 0;

 protected:
  ~IShellLinkA() = default;
};

class IPersistFile : public IUnknown {
 public:
  // Writes the link to the file (a full Windows path), replacing one there was.
  virtual HRESULT Save(LPCWSTR file, BOOL remember) = 0;

 protected:
  ~IPersistFile() = default;
};

HRESULT SHGetMalloc(IMalloc** allocator);
HRESULT SHGetDesktopFolder(IShellFolder** folder);
// CSIDL_DESKTOP only: the desktop's empty list.
HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* list);
// The desktop's file-system folder for its list (made when it is not there, as every machine has
// one); FALSE for any other item, which has no folder on the drive.
BOOL SHGetPathFromIDList(LPCITEMIDLIST list, LPSTR path);

namespace velarion::shell {

inline constexpr const char* kDialUpFolder = "::{992CFFA0-F557-101A-88EC-00DD010CCC48}";
inline constexpr const char* kNetworkConnectionsFolder = "::{7007ACC7-3202-11D1-AAD2-00805FC1270E}";
inline constexpr const char* kLinkFileHeader = "[VelarionShellLink]";

struct ShellSwitches {
  // How GetDisplayNameOf hands out names.
  UINT display_name_form = STRRET_WSTR;
  // CLSID_ShellLink's Save refuses every file.
  bool link_save_fails = false;
};
// Registers CLSID_ShellLink with COM and sets the switches; after each reset in a test.
void InstallShell(const ShellSwitches& switches = {});

// The desktop's file-system folder on this machine: "<Windows>\Desktop" on 9x,
// "C:\Documents and Settings\Administrator\Desktop" on NT.
std::string DesktopDirectory();

// A saved link as its file holds it: the names of its items from the desktop down, and the
// icon.
struct LinkFile {
  std::vector<std::string> items;
  std::string icon_path;
  int icon_index = 0;
};
// nullopt for a file that is not a link of ours.
std::optional<LinkFile> ParseLinkFile(std::string_view text);

}  // namespace velarion::shell
