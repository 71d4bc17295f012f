/*
 * Creates and removes a dial-up connection, with its desktop shortcut, from settings in an ini
 * file. CreateDUNConnection reads the settings, looks for the named device among those RAS lists,
 * writes the phone book entry, and then has FindConnectionPidl locate that entry in the shell's
 * folders so a link can point to it. RemoveDUNConnection reads the same keys and deletes the
 * shortcut and the entry. Much of the rest handles shell item lists, which come from the shell's
 * allocator and must go back to it through FreeWithShell or the same allocator.
 */
#include "setup/helpers/dial_up.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/core/text.h"
#include "platform/setup/com.h"
#include "platform/setup/ras.h"
#include "platform/win32/files.h"
#include "platform/win32/global_memory.h"
#include "platform/win32/modules.h"
#include "platform/win32/profile.h"
#include "platform/win32/system.h"
#include "setup/helpers/tvxinst.h"

namespace velarion::tvxinst {
namespace {

using EnumDevices = DWORD (*)(RASDEVINFOA*, LPDWORD, LPDWORD);
using SetEntryProperties = DWORD (*)(LPCSTR, LPCSTR, const RASENTRYA*, DWORD, const BYTE*, DWORD);
using DeleteEntry = DWORD (*)(LPCSTR, LPCSTR);

constexpr DWORD kOptions9x = RASEO_PreviewUserPw | RASEO_RemoteDefaultGateway | RASEO_IpHeaderCompression;
constexpr DWORD kOptionsNt = kOptions9x | RASEO_ShowDialingProgress | RASEO_ModemLights;
// What the ini's keys are read into, as the system's profile reader takes them.
constexpr DWORD kIniText = 260;

// The values of one ini section; keys missing from the file are left as empty strings.
struct DialUpSettings {
  std::string device;
  std::string device_type;
  std::string phone_number;
  std::string connection_name;
  std::string shortcut_name;
};

bool Windows9x() { return (GetVersion() & 0x80000000u) != 0; }

// `size` counts the closing NUL, so at most size - 1 characters come back. The section depends on
// the running Windows family, which lets one ini file carry settings for both.
std::string ReadKey(const char* ini_path, const char* key, DWORD size) {
  if (ini_path == nullptr) return {};
  std::string text(size, '\0');
  DWORD length = GetPrivateProfileString(Windows9x() ? "RASSetting9X" : "RASSettingNT", key, "", text.data(), size,
                                         ini_path);
  text.resize(std::min<DWORD>(length, size - 1));
  return text;
}

DialUpSettings ReadSettings(const char* ini_path) {
  return DialUpSettings{
      ReadKey(ini_path, "Device", RAS_MaxDeviceName + 1),
      ReadKey(ini_path, "DeviceType", RAS_MaxDeviceType + 1),
      ReadKey(ini_path, "PhoneNumber", kIniText),
      ReadKey(ini_path, "ConnectionName", kIniText),
      ReadKey(ini_path, "ShortcutName", kIniText),
  };
}

// A name that leaves the desktop folder, or names none of its files, makes and deletes no
// shortcut.
bool ShortcutNameUsable(std::string_view name) {
  // "My Modem" passes, while "..\x" and "C:x" do not: the name is appended to the desktop path and
  // must not lead elsewhere.
  return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// The desktop's file-system folder, through its item list as the shell gives it.
std::optional<std::string> DesktopFolder() {
  LPITEMIDLIST desktop = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop))) return std::nullopt;
  char path[MAX_PATH] = {};
  BOOL found = SHGetPathFromIDList(desktop, path);
  IMalloc* allocator = nullptr;
  if (SUCCEEDED(SHGetMalloc(&allocator))) {
    // The list belongs to the caller and is freed whether or not it could be turned into a path,
    // hence before `found` is tested.
    allocator->Free(desktop);
    allocator->Release();
  }
  if (!found) return std::nullopt;
  return std::string(path);
}

// "Modem" becomes "<desktop>\Modem.lnk", while "Modem.LNK" is kept as it is. Creation and removal
// both build the path here, so that removal finds the file that creation made.
std::string ShortcutPath(const std::string& desktop, const std::string& name) {
  std::string path = desktop + "\\" + name;
  constexpr std::string_view kExtension = ".lnk";
  if (path.size() < kExtension.size() ||
      !core::EqualsIgnoreCase(std::string_view(path).substr(path.size() - kExtension.size()), kExtension)) {
    path += kExtension;
  }
  return path;
}

// Null is accepted, so callers can free a list without first checking that they got one.
void FreeWithShell(void* block) {
  IMalloc* allocator = nullptr;
  if (block == nullptr || FAILED(SHGetMalloc(&allocator))) return;
  allocator->Free(block);
  allocator->Release();
}

// StrRetToBuf takes over the string inside `name` when the shell allocated one, so nothing is left
// to free here.
std::optional<std::string> DisplayNameOf(IShellFolder& folder, LPCITEMIDLIST item) {
  STRRET name{};
  if (FAILED(folder.GetDisplayNameOf(item, SHGDN_NORMAL, &name))) return std::nullopt;
  char text[MAX_PATH];
  if (!StrRetToBuf(name, item, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

// A folder's items of one kind, each handed to `visit` until it answers true; the item it
// stopped at is returned (the caller frees it), else null.
template <class Visit>
LPITEMIDLIST FirstItem(IShellFolder& folder, DWORD kind, Visit visit) {
  IEnumIDList* items = nullptr;
  if (FAILED(folder.EnumObjects(nullptr, kind, &items)) || items == nullptr) return nullptr;
  LPITEMIDLIST item = nullptr;
  LPITEMIDLIST found = nullptr;
  ULONG fetched = 0;
  // Next hands over ownership of each item. A refused item is freed at once, and an accepted one
  // ends the loop and passes to the caller.
  while (found == nullptr && items->Next(1, &item, &fetched) == S_OK && fetched == 1) {
    if (visit(item)) {
      found = item;
    } else {
      FreeWithShell(item);
    }
  }
  items->Release();
  return found;
}

std::u16string Wide(std::string_view text) {
  std::u16string wide(text.size() + 1, u'\0');
  // The length -1 makes the conversion include the closing NUL: "abc" gives 4 units for a buffer
  // of 4. After a failure a single NUL remains, which reads as an empty string.
  int written = MultiByteToWideChar(CP_ACP, 0, std::string(text).c_str(), -1, wide.data(),
                                    static_cast<int>(wide.size()));
  wide.resize(written > 0 ? static_cast<std::size_t>(written) : 1);
  return wide;
}

// The folder `name` parses to inside `parent`, bound; null when it does not parse there. *list
// gets the folder's relative list (the caller frees it).
IShellFolder* ParseFolder(IShellFolder& parent, std::string_view name, LPITEMIDLIST* list) {
  std::u16string wide = Wide(name);
  *list = nullptr;
  ULONG eaten = 0;
  if (FAILED(parent.ParseDisplayName(nullptr, nullptr, wide.data(), &eaten, list, nullptr)) || *list == nullptr) {
    return nullptr;
  }
  IShellFolder* folder = nullptr;
  if (FAILED(parent.BindToObject(*list, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)))) {
    // Freed here because a null return tells the caller that there is no folder and no list to
    // release.
    FreeWithShell(*list);
    *list = nullptr;
    return nullptr;
  }
  return folder;
}

// The entry's item in a connections folder, joined behind `prefix`; null when none matches.
LPITEMIDLIST FindIn(IShellFolder& connections, LPCITEMIDLIST prefix, const std::string& connection_name) {
  // Entries are recognised by the name the shell displays, compared without regard to case.
  LPITEMIDLIST entry = FirstItem(connections, SHCONTF_NONFOLDERS, [&](LPITEMIDLIST item) {
    std::optional<std::string> name = DisplayNameOf(connections, item);
    return name && core::EqualsIgnoreCase(*name, connection_name);
  });
  if (entry == nullptr) return nullptr;
  // The joined list is a copy, so the entry is freed at once while the prefix stays with the
  // caller.
  LPITEMIDLIST whole = ConcatenateItemLists(prefix, entry);
  FreeWithShell(entry);
  return whole;
}

std::string DialUpFolderName() { return shell::kDialUpFolder; }
std::string NetworkConnectionsFolderName() { return shell::kNetworkConnectionsFolder; }

// The link stores an item list, not a file path, because a connection is a shell item without a
// file of its own to point to. COM must already be initialised on this thread, which
// CreateDUNConnection does. The entry must exist by then too, or FindConnectionPidl returns null
// and no link is made.
bool CreateConnectionShortcut(const std::string& connection_name, const std::string& shortcut_path,
                              const char* icon_path) {
  LPITEMIDLIST item = FindConnectionPidl(connection_name);
  if (item == nullptr) return false;
  bool saved = false;
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->SetIDList(item)) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      // The result is ignored: without its icon the link still works.
      if (icon_path != nullptr) link->SetIconLocation(icon_path, 0);
      std::u16string wide = Wide(shortcut_path);
      saved = SUCCEEDED(file->Save(wide.c_str(), TRUE));
      file->Release();
    }
    link->Release();
  }
  FreeWithShell(item);
  return saved;
}

void FillEntry(RASENTRYA& entry, const DialUpSettings& settings, const RASDEVINFOA& device) {
  // The zeroes also terminate the strings copied below, since std::string::copy adds no NUL.
  std::memset(&entry, 0, sizeof entry);
  entry.dwSize = sizeof entry;
  entry.dwfOptions = Windows9x() ? kOptions9x : kOptionsNt;
  entry.dwCountryID = 1;
  entry.dwCountryCode = 1;
  // RASEO_UseCountryAndAreaCodes is not among the options, so RAS ignores the country and area
  // codes and dials the local number alone.
  std::strcpy(entry.szAreaCode, "111");
  // The copy would cut a longer number without notice, so CreateDUNConnection refuses one before
  // it gets here.
  settings.phone_number.copy(entry.szLocalPhoneNumber, RAS_MaxPhoneNumber);
  entry.dwfNetProtocols = RASNP_Ip;
  entry.dwFramingProtocol = RASFP_Ppp;
  settings.device_type.copy(entry.szDeviceType, RAS_MaxDeviceType);
  // The system's own spelling of the name, terminated within its field.
  std::memcpy(entry.szDeviceName, device.szDeviceName, RAS_MaxDeviceName);
}

}  // namespace

// Items of 20 and 30 bytes give 52: their own sizes plus the two-byte zero that closes the list.
// An empty list measures 2 and a null one 0.
std::size_t ItemListSize(LPCITEMIDLIST list) {
  if (list == nullptr) return 0;
  std::size_t size = 0;
  for (LPCITEMIDLIST item = list; item->mkid.cb != 0; item = NextItem(item)) size += item->mkid.cb;
  return size + sizeof(USHORT);
}

LPCITEMIDLIST NextItem(LPCITEMIDLIST list) {
  // The closing zero item has no length to step over, so the walk stays on it and never runs past
  // the end.
  if (list->mkid.cb == 0) return list;
  return reinterpret_cast<LPCITEMIDLIST>(reinterpret_cast<const BYTE*>(list) + list->mkid.cb);
}

// Lists of 52 and 12 bytes join into 62: the first loses its two-byte terminator and the second
// brings its own. Either may be null, and the zeroed memory then supplies the terminator for a
// missing second list. The result is a new block that the caller frees; null means that no memory
// was available.
LPITEMIDLIST ConcatenateItemLists(LPCITEMIDLIST first, LPCITEMIDLIST second) {
  std::size_t first_bytes = first != nullptr ? ItemListSize(first) - sizeof(USHORT) : 0;
  std::size_t second_bytes = second != nullptr ? ItemListSize(second) : sizeof(USHORT);
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator))) return nullptr;
  auto* joined = static_cast<BYTE*>(allocator->Alloc(first_bytes + second_bytes));
  allocator->Release();
  if (joined == nullptr) return nullptr;
  std::memset(joined, 0, first_bytes + second_bytes);
  if (first_bytes > 0) std::memcpy(joined, first, first_bytes);
  if (second != nullptr) std::memcpy(joined + first_bytes, second, second_bytes);
  return reinterpret_cast<LPITEMIDLIST>(joined);
}

// Copies the name into `text`, cut to size - 1 characters and terminated. A false return means
// that the name's form is unknown or its data unusable.
bool StrRetToBuf(STRRET& name, LPCITEMIDLIST item, char* text, std::size_t size) {
  if (size == 0) return false;
  text[0] = '\0';
  std::string_view source;
  std::string narrowed;
  switch (name.uType) {
    case STRRET_WSTR:
      if (name.pOleStr == nullptr) return false;
      for (LPCWSTR c = name.pOleStr; *c != 0 && narrowed.size() < size - 1; ++c) narrowed += core::AnsiFromUnicode(*c);
      FreeWithShell(name.pOleStr);
      // The shell allocated this string for the receiver. Clearing the pointer keeps a second call
      // with the same `name` from freeing it again.
      name.pOleStr = nullptr;
      source = narrowed;
      break;
    case STRRET_OFFSET: {
      // The text lies inside the item's own bytes, terminated there.
      std::size_t bytes = item != nullptr ? item->mkid.cb : 0;
      // The offset counts from the start of the item. With 20 bytes and an offset of 4, the
      // closing NUL must lie within the 16 bytes that remain; an offset of 20 is refused.
      if (name.uOffset >= bytes) return false;
      const char* start = reinterpret_cast<const char*>(item) + name.uOffset;
      const void* nul = std::memchr(start, '\0', bytes - name.uOffset);
      if (nul == nullptr) return false;
      source = std::string_view(start, static_cast<const char*>(nul));
      break;
    }
    case STRRET_CSTR:
      source = std::string_view(name.cStr, strnlen(name.cStr, sizeof name.cStr));
      break;
    default:
      return false;
  }
  std::size_t length = std::min(source.size(), size - 1);
  source.copy(text, length);
  text[length] = '\0';
  return true;
}

// Tries each folder on the desktop: first whether the dial-up folder parses directly inside it, as
// on 9x, and if not, whether the network connections folder parses inside one of its sub-folders.
// The list returned is complete from the desktop down, as a shell link needs it, and belongs to
// the caller.
LPITEMIDLIST FindConnectionPidl(const std::string& connection_name) {
  IShellFolder* desktop = nullptr;
  if (FAILED(SHGetDesktopFolder(&desktop)) || desktop == nullptr) return nullptr;
  LPITEMIDLIST result = nullptr;
  // Set once a connections folder has been reached, even if the entry is not in it. Both walks
  // then stop, and the result stays null when nothing matched.
  bool searched = false;
  LPITEMIDLIST top = FirstItem(*desktop, SHCONTF_FOLDERS, [&](LPITEMIDLIST top_item) {
    IShellFolder* top_folder = nullptr;
    if (FAILED(desktop->BindToObject(top_item, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&top_folder)))) {
      return false;
    }
    LPITEMIDLIST dial_up_list = nullptr;
    if (IShellFolder* dial_up = ParseFolder(*top_folder, DialUpFolderName(), &dial_up_list)) {
      // 9x: the desktop item, the dial-up connections folder, the entry.
      LPITEMIDLIST prefix = ConcatenateItemLists(top_item, dial_up_list);
      if (prefix != nullptr) result = FindIn(*dial_up, prefix, connection_name);
      FreeWithShell(prefix);
      FreeWithShell(dial_up_list);
      dial_up->Release();
      searched = true;
    } else {
      LPITEMIDLIST stopped_at = FirstItem(*top_folder, SHCONTF_FOLDERS, [&](LPITEMIDLIST sub_item) {
        IShellFolder* sub_folder = nullptr;
        if (FAILED(top_folder->BindToObject(sub_item, nullptr, IID_IShellFolder,
                                            reinterpret_cast<void**>(&sub_folder)))) {
          return false;
        }
        LPITEMIDLIST connections_list = nullptr;
        if (IShellFolder* connections = ParseFolder(*sub_folder, NetworkConnectionsFolderName(), &connections_list)) {
          // 2000 and XP: the desktop item, its sub-folder, the network connections folder, the entry.
          LPITEMIDLIST upper = ConcatenateItemLists(top_item, sub_item);
          // Joined in two steps, as ConcatenateItemLists takes two lists; each intermediate list
          // is freed below once FindIn has made its copy.
          LPITEMIDLIST prefix = upper != nullptr ? ConcatenateItemLists(upper, connections_list) : nullptr;
          if (prefix != nullptr) result = FindIn(*connections, prefix, connection_name);
          FreeWithShell(prefix);
          FreeWithShell(upper);
          FreeWithShell(connections_list);
          connections->Release();
          searched = true;
        }
        sub_folder->Release();
        return searched;
      });
      // FirstItem returns the item it stopped at only so that it can be freed; the answer itself
      // travels in `result`.
      FreeWithShell(stopped_at);
    }
    top_folder->Release();
    return searched;
  });
  FreeWithShell(top);
  desktop->Release();
  return result;
}

}  // namespace velarion::tvxinst

namespace tvxinst = velarion::tvxinst;

// TRUE means that the phone book entry was written. The shortcut is an extra, and a failure there
// does not change the result.
extern "C" int CreateDUNConnection(const char* ini_path, const char* icon_path) {
  HMODULE ras = LoadLibrary(velarion::ras::kModuleName);
  if (ras == nullptr) return FALSE;
  auto enum_devices = reinterpret_cast<tvxinst::EnumDevices>(GetProcAddress(ras, "RasEnumDevicesA"));
  auto set_entry = reinterpret_cast<tvxinst::SetEntryProperties>(GetProcAddress(ras, "RasSetEntryPropertiesA"));
  if (enum_devices == nullptr || set_entry == nullptr) return FALSE;
  tvxinst::DialUpSettings settings = tvxinst::ReadSettings(ini_path);
  // The entry's field holds 128 characters: a longer number would be cut to another one.
  if (settings.phone_number.size() > RAS_MaxPhoneNumber) return FALSE;

  DWORD bytes = 0, count = 0;
  // The first call has no buffer and only asks how many bytes the device list needs.
  enum_devices(nullptr, &bytes, &count);
  if (bytes < sizeof(RASDEVINFOA)) return FALSE;
  auto* devices = static_cast<RASDEVINFOA*>(GlobalAlloc(GPTR, bytes));
  if (devices == nullptr) return FALSE;
  // RAS reads the structure version from the first element's dwSize and rejects the call without
  // it.
  devices[0].dwSize = sizeof(RASDEVINFOA);
  // The call may change `room`, while `bytes` must keep the allocated size that limits the count
  // below.
  DWORD room = bytes;
  bool listed = enum_devices(devices, &room, &count) == 0;
  // The service's count is believed only as far as the buffer reaches.
  count = std::min<DWORD>(count, bytes / static_cast<DWORD>(sizeof(RASDEVINFOA)));
  int result = FALSE;
  for (DWORD i = 0; listed && i < count && result == FALSE; ++i) {
    const RASDEVINFOA& device = devices[i];
    std::string_view type(device.szDeviceType, strnlen(device.szDeviceType, sizeof device.szDeviceType));
    // Bounded lengths keep a field without a NUL from being read past its end.
    std::string_view name(device.szDeviceName, strnlen(device.szDeviceName, RAS_MaxDeviceName));
    if (!velarion::core::EqualsIgnoreCase(type, settings.device_type) ||
        !velarion::core::EqualsIgnoreCase(name, settings.device)) {
      continue;
    }
    RASENTRYA entry;
    tvxinst::FillEntry(entry, settings, device);
    // A null phone book name means the system's default one. If the entry is refused, the search
    // goes on to another device with the same type and name.
    if (set_entry(nullptr, settings.connection_name.c_str(), &entry, sizeof entry, nullptr, 0) != 0) continue;
    result = TRUE;
    if (!tvxinst::ShortcutNameUsable(settings.shortcut_name)) break;
    std::optional<std::string> desktop = tvxinst::DesktopFolder();
    if (!desktop) break;
    // The shell link is a COM object, so COM must be running. Only a successful CoInitialize is
    // paired with CoUninitialize; otherwise the shortcut is left out.
    if (SUCCEEDED(CoInitialize(nullptr))) {
      tvxinst::CreateConnectionShortcut(settings.connection_name, tvxinst::ShortcutPath(*desktop, settings.shortcut_name),
                                        icon_path);
      CoUninitialize();
    }
  }
  GlobalFree(devices);
  return result;
}

// The result reads the other way round from CreateDUNConnection's: it is RAS's error code, so a
// nonzero value means that the entry was not deleted.
extern "C" int RemoveDUNConnection(const char* ini_path) {
  HMODULE ras = LoadLibrary(velarion::ras::kModuleName);
  auto delete_entry =
      ras != nullptr ? reinterpret_cast<tvxinst::DeleteEntry>(GetProcAddress(ras, "RasDeleteEntryA")) : nullptr;
  if (delete_entry == nullptr) {
    OutputDebugString("RemoveDUNConnection: rasapi32.dll or RasDeleteEntryA is missing; nothing removed\n");
    return 0;
  }
  tvxinst::DialUpSettings settings = tvxinst::ReadSettings(ini_path);
  // The same test as on creation, so a name that never got a shortcut cannot make this delete some
  // other file.
  if (tvxinst::ShortcutNameUsable(settings.shortcut_name)) {
    if (std::optional<std::string> desktop = tvxinst::DesktopFolder()) {
      DeleteFile(tvxinst::ShortcutPath(*desktop, settings.shortcut_name).c_str());
    }
  }
  // Runs whether or not a shortcut was there, as the two are independent. The default phone book
  // is used again, matching creation.
  return static_cast<int>(delete_entry(nullptr, settings.connection_name.c_str()));
}
