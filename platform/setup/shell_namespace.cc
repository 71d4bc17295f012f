/*
 * Models a shell namespace with no stored tree: Children works out what a folder path holds from
 * the current OS profile and the phone book. A Folder keeps its path from the desktop down;
 * parsing, enumerating and binding ask Children, and their results travel as item-ID lists that
 * EncodeList builds and DecodeList checks. A ShellLink collects a target and an icon and writes
 * them as text that ParseLinkFile reads back. InstallShell sets the two process-wide switches and
 * registers the link class, so it comes before a link is created through COM. The SH functions at
 * the end are the callers' way in.
 */
#include "platform/setup/shell_namespace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/core/lock.h"
#include "platform/core/machine.h"
#include "platform/core/text.h"
#include "platform/setup/ras.h"
#include "platform/win32/files.h"

namespace velarion::shell {
namespace {

constexpr BYTE kFolder = 1;
constexpr BYTE kEntry = 2;
// No list of ours is deeper; a longer one is not ours.
constexpr std::size_t kMaxDepth = 8;

// The name is the one used for parsing, so a special folder carries its "::{...}" form here;
// DisplayName turns it into the readable one.
struct Item {
  BYTE kind = kFolder;
  std::string name;
};
using Path = std::vector<Item>;

// Both switches are read when a name is handed out or a link is saved, so a change also reaches
// objects that callers already hold.
std::atomic<UINT> g_display_name_form{STRRET_WSTR};
std::atomic<bool> g_link_save_fails{false};

// Asks the current machine afresh on each call, so the shape of the namespace follows the machine
// rather than the one seen first.
bool Is9x() { return core::Machine::Current().os().is_9x(); }

// What a folder holds, or nullopt for a path that names no folder.
std::optional<std::vector<Item>> Children(const Path& path) {
  auto folder = [](const char* name) { return Item{kFolder, name}; };
  auto named = [&](std::size_t i, std::string_view name) { return core::EqualsIgnoreCase(path[i].name, name); };
  // An entry has no children, so a path with one anywhere in it names no folder. This is what
  // makes BindToObject refuse a phone-book entry.
  for (const Item& item : path) {
    if (item.kind != kFolder) return std::nullopt;
  }
  std::string_view connections = Is9x() ? kDialUpFolder : kNetworkConnectionsFolder;
  if (path.empty()) return std::vector<Item>{folder("My Documents"), folder("My Computer"), folder("Recycle Bin")};
  if (path.size() == 1 && named(0, "My Computer")) {
    std::vector<Item> items = {folder("C:"), folder("Control Panel"), folder("Printers")};
    if (Is9x()) items.push_back(folder(kDialUpFolder));
    return items;
  }
  if (path.size() == 2 && named(0, "My Computer") && named(1, "Control Panel")) {
    std::vector<Item> items = {folder("Fonts")};
    if (!Is9x()) items.push_back(folder(kNetworkConnectionsFolder));
    return items;
  }
  // The number of items in the connections folder's path: on 9x it sits directly in My Computer (2
  // items), otherwise below Control Panel (3 items).
  std::size_t depth = Is9x() ? 2 : 3;
  if (path.size() == depth && named(depth - 1, connections) && named(0, "My Computer")) {
    std::vector<Item> items = {Item{kEntry, Is9x() ? "Make New Connection" : "New Connection Wizard"}};
    // Read again on each call, so new entries appear without rebinding the folder. When there is
    // no phone book the folder still holds its wizard item.
    std::optional<std::vector<ras::PhoneBookEntry>> book = ras::ReadPhoneBook();
    if (book) {
      for (const ras::PhoneBookEntry& entry : *book) items.push_back(Item{kEntry, entry.name});
    }
    return items;
  }
  // Every other folder of the path exists and is empty, when its parent holds it.
  Path parent(path.begin(), path.end() - 1);
  // Recursion drops one item at a time and ends at the empty path or a folder listed above. For My
  // Computer, C: the parent's list holds C:, so the answer is an empty list. For My Computer, C:,
  // Temp the parent is that empty list, so the answer is nullopt.
  std::optional<std::vector<Item>> siblings = Children(parent);
  if (!siblings) return std::nullopt;
  bool held = std::any_of(siblings->begin(), siblings->end(), [&](const Item& item) {
    return item.kind == kFolder && core::EqualsIgnoreCase(item.name, path.back().name);
  });
  if (!held) return std::nullopt;
  return std::vector<Item>{};
}

// The comparison is case-sensitive, which works for lists from this namespace because they carry
// the constants' own spelling.
std::string DisplayName(const Item& item) {
  if (item.name == kDialUpFolder) return "Dial-Up Networking";
  if (item.name == kNetworkConnectionsFolder) return "Network Connections";
  return item.name;
}

// Returns one task-allocator block that the caller must free, or null when allocation fails. An
// item takes 3 bytes, its name and a NUL, so C: takes 6 and its one-item list 8 with the final
// zero size. An empty path gives just the two zero bytes, which is the desktop's list.
LPITEMIDLIST EncodeList(const Path& path) {
  std::size_t bytes = 2;
  for (const Item& item : path) bytes += 3 + item.name.size() + 1;
  auto* list = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
  if (list == nullptr) return nullptr;
  // Zeroing supplies both the NUL after each name and the closing size of 0, neither of which is
  // written below.
  std::memset(list, 0, bytes);
  BYTE* at = list;
  for (const Item& item : path) {
    auto size = static_cast<USHORT>(3 + item.name.size() + 1);
    // The size is written byte by byte, low byte first, because items follow each other without
    // padding and may start at an odd address. DecodeList reads it the same way.
    at[0] = static_cast<BYTE>(size);
    at[1] = static_cast<BYTE>(size >> 8);
    at[2] = item.kind;
    std::memcpy(at + 3, item.name.data(), item.name.size());
    at += size;
  }
  return reinterpret_cast<LPITEMIDLIST>(list);
}

// The items of a list of ours; nullopt for one that is not (a size below an item's least, a
// kind of no item, a name without its NUL inside its item, too deep).
std::optional<Path> DecodeList(LPCITEMIDLIST list) {
  if (list == nullptr) return std::nullopt;
  const auto* at = reinterpret_cast<const BYTE*>(list);
  Path path;
  for (;;) {
    USHORT size = static_cast<USHORT>(at[0] | at[1] << 8);
    if (size == 0) return path;
    // The least size, 5, is the 3 bytes before the name, one character and the NUL. The depth test
    // comes after the end test, so a list of exactly 8 items is accepted and a ninth is refused.
    if (size < 5 || path.size() == kMaxDepth || (at[2] != kFolder && at[2] != kEntry)) return std::nullopt;
    // The search stops at the item's own end, so a name without a NUL cannot run into the next
    // item. Bytes between the NUL and the item's end are ignored.
    const void* nul = std::memchr(at + 3, '\0', size - 3u);
    if (nul == nullptr) return std::nullopt;
    path.push_back(Item{at[2], std::string(reinterpret_cast<const char*>(at + 3), static_cast<const char*>(nul))});
    at += size;
  }
}

// The text must not be null; both callers check that first. Conversion stops once the result
// reaches 4 * MAX_PATH characters, and the rest is dropped.
std::string Narrow(LPCWSTR wide) {
  std::string text;
  for (; *wide != 0 && text.size() < 4 * MAX_PATH; ++wide) text += core::AnsiFromUnicode(*wide);
  return text;
}

// Hands out and frees the same task blocks that EncodeList and GetDisplayNameOf allocate, so
// callers can free lists and names through it.
class Allocator final : public IMalloc {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = iid == IID_IUnknown || iid == IID_IMalloc ? this : nullptr;
    return *object != nullptr ? S_OK : E_NOINTERFACE;
  }
  // The one allocator lives as long as the process.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void* Alloc(SIZE_T bytes) override { return CoTaskMemAlloc(bytes); }
  void Free(void* block) override { CoTaskMemFree(block); }
};

// The count starts at 1, so a new object already carries its creator's reference, and the code
// that creates one hands it out without an AddRef.
class RefCounted {
 protected:
  ULONG Add() { return ++references_; }
  template <class Self>
  ULONG Drop(Self* self) {
    // Kept in a local because another holder may delete the object right after the decrement; the
    // member must not be read again. Deleting through Self runs the concrete class's destructor,
    // as the interfaces have no virtual one.
    ULONG left = --references_;
    if (left == 0) delete self;
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// QueryInterface of an object that offers IUnknown and one interface of its own.
template <class Interface>
HRESULT QueryOne(Interface* self, const IID& own, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = iid == IID_IUnknown || iid == own ? self : nullptr;
  if (*object == nullptr) return E_NOINTERFACE;
  // The pointer handed out is a reference of its own that the caller must release. A refused
  // interface leaves null and the count unchanged.
  self->AddRef();
  return S_OK;
}

// Walks a snapshot: the items are fixed when EnumObjects creates it, and Reset returns to the
// start of that same snapshot without reading the phone book again.
class Enumerator final : public IEnumIDList, RefCounted {
 public:
  explicit Enumerator(std::vector<Item> items) : items_(std::move(items)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override { return QueryOne(this, IID_IEnumIDList, iid, object); }
  ULONG AddRef() override { return Add(); }
  ULONG Release() override { return Drop(this); }
  HRESULT Next(ULONG count, LPITEMIDLIST* items, ULONG* fetched) override {
    // A caller asking for more than one item has to receive the count, as it could not otherwise
    // tell how many came; for one item the result code is enough.
    if (items == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG given = 0;
    while (given < count && next_ < items_.size()) {
      LPITEMIDLIST list = EncodeList({items_[next_]});
      // The position has not moved yet, so an item whose list could not be allocated comes again
      // at the next call. Any shortfall ends in S_FALSE: asking for 5 with 3 left gives 3 items
      // and S_FALSE.
      if (list == nullptr) break;
      items[given++] = list;
      ++next_;
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }

 private:
  // Private, with RefCounted as a friend, so that the object goes away through its last Release
  // and not by a direct delete or on the stack.
  ~Enumerator() = default;
  friend class RefCounted;
  std::vector<Item> items_;
  std::size_t next_ = 0;
};

// Holds nothing but its path, the empty path being the desktop. Children is asked again at each
// call, so two Folders with the same path behave alike.
class Folder final : public IShellFolder, RefCounted {
 public:
  explicit Folder(Path path) : path_(std::move(path)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override { return QueryOne(this, IID_IShellFolder, iid, object); }
  ULONG AddRef() override { return Add(); }
  ULONG Release() override { return Drop(this); }

  HRESULT ParseDisplayName(HWND, void*, LPWSTR name, ULONG* eaten, LPITEMIDLIST* list, ULONG* attributes) override {
    if (name == nullptr || list == nullptr) return E_INVALIDARG;
    *list = nullptr;
    std::string text = Narrow(name);
    std::optional<std::vector<Item>> children = Children(path_);
    if (!children) return E_FAIL;
    for (const Item& item : *children) {
      // Entries do not parse, and just this folder's direct children are searched. The list is
      // built from the child found, not from the caller's text, so it keeps the namespace's
      // spelling whatever case was typed.
      if (item.kind != kFolder || !core::EqualsIgnoreCase(item.name, text)) continue;
      *list = EncodeList({item});
      if (*list == nullptr) return E_OUTOFMEMORY;
      if (eaten != nullptr) *eaten = static_cast<ULONG>(text.size());
      if (attributes != nullptr) *attributes = 0;
      return S_OK;
    }
    return E_INVALIDARG;
  }
  HRESULT EnumObjects(HWND, DWORD flags, IEnumIDList** items) override {
    if (items == nullptr) return E_POINTER;
    *items = nullptr;
    std::optional<std::vector<Item>> children = Children(path_);
    if (!children) return E_FAIL;
    // Each flag lets its own kind through; with neither flag set the caller gets a valid
    // enumerator that has no items.
    std::erase_if(*children, [&](const Item& item) {
      return (item.kind == kFolder && (flags & SHCONTF_FOLDERS) == 0) ||
             (item.kind == kEntry && (flags & SHCONTF_NONFOLDERS) == 0);
    });
    *items = new Enumerator(std::move(*children));
    return S_OK;
  }
  HRESULT BindToObject(LPCITEMIDLIST list, void*, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IShellFolder)) return E_NOINTERFACE;
    std::optional<Path> relative = DecodeList(list);
    if (!relative || relative->empty()) return E_INVALIDARG;
    Path path = path_;
    path.insert(path.end(), relative->begin(), relative->end());
    // The length is tested first to bound the recursion in Children, which then confirms that the
    // joined path names a folder. An unknown name or a phone-book entry at the end is refused
    // here.
    if (path.size() > kMaxDepth || !Children(path)) return E_INVALIDARG;
    *object = static_cast<IShellFolder*>(new Folder(std::move(path)));
    return S_OK;
  }
  // Works from the list alone and does not check that the item still exists in this folder. The
  // form of the answer comes from the switch, not from the caller's flags, so callers must handle
  // all three.
  HRESULT GetDisplayNameOf(LPCITEMIDLIST list, DWORD, STRRET* name) override {
    if (name == nullptr) return E_POINTER;
    std::optional<Path> relative = DecodeList(list);
    if (!relative || relative->empty()) return E_INVALIDARG;
    std::string text = DisplayName(relative->back());
    switch (g_display_name_form.load()) {
      case STRRET_OFFSET: {
        // The item's own name, inside the list the caller holds.
        std::size_t offset = 0;
        // Skips the items before the last one as EncodeList lays them out. For My Computer, C: the
        // first item takes 3 + 11 + 1 = 15 bytes, so the name starts at 15 + 3 = 18.
        for (std::size_t i = 0; i + 1 < relative->size(); ++i) offset += 3 + (*relative)[i].name.size() + 1;
        // An offset can only point at text that is in the list. A special folder's readable name
        // is not, so it leaves the switch and goes out as a wide string.
        if (text != relative->back().name) break;
        name->uType = STRRET_OFFSET;
        name->uOffset = static_cast<UINT>(offset + 3);
        return S_OK;
      }
      case STRRET_CSTR:
        name->uType = STRRET_CSTR;
        std::memset(name->cStr, 0, sizeof name->cStr);
        // Copies at most one byte less than the buffer, so the zeroed last byte ends even a name
        // that had to be cut.
        text.copy(name->cStr, sizeof name->cStr - 1);
        return S_OK;
      default:
        break;
    }
    auto* wide = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (wide == nullptr) return E_OUTOFMEMORY;
    // The cast to unsigned keeps characters from 0x80 up from turning negative before the
    // conversion.
    for (std::size_t i = 0; i < text.size(); ++i) wide[i] = core::UnicodeFromAnsi(static_cast<unsigned char>(text[i]));
    wide[text.size()] = 0;
    name->uType = STRRET_WSTR;
    name->pOleStr = wide;
    return S_OK;
  }

 private:
  ~Folder() = default;
  friend class RefCounted;
  Path path_;
};

class ShellLink final : public IShellLinkA, public IPersistFile, RefCounted {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // The two interfaces are separate bases at different addresses, so each IID needs its own
    // cast. IUnknown uses the IShellLinkA one every time, because COM callers compare IUnknown
    // pointers to tell whether two objects are the same.
    if (iid == IID_IUnknown || iid == IID_IShellLinkA) {
      *object = static_cast<IShellLinkA*>(this);
    } else if (iid == IID_IPersistFile) {
      *object = static_cast<IPersistFile*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return Add(); }
  ULONG Release() override { return Drop(this); }

  HRESULT SetIDList(LPCITEMIDLIST list) override {
    // The link keeps its own decoded copy, so it does not depend on the caller's list afterwards.
    // A bad list leaves the earlier target in place, while the desktop's empty list is accepted
    // here and refused by Save.
    std::optional<Path> path = DecodeList(list);
    if (!path) return E_INVALIDARG;
    target_ = std::move(*path);
    return S_OK;
  }
  HRESULT SetIconLocation(LPCSTR path, int index) override {
    // Reads at most MAX_PATH characters; reaching that length means no NUL was found, and the path
    // is refused. A null path clears the icon path.
    std::string_view text = path != nullptr ? std::string_view(path, strnlen(path, MAX_PATH)) : std::string_view();
    // The link file keeps it on one line.
    if (text.size() == MAX_PATH || text.find_first_of("\r\n") != std::string_view::npos) return E_INVALIDARG;
    icon_path_ = std::string(text);
    icon_index_ = index;
    return S_OK;
  }
  HRESULT Save(LPCWSTR file, BOOL) override {
    if (file == nullptr) return E_INVALIDARG;
    if (target_.empty() || g_link_save_fails.load()) return E_FAIL;
    // The order is what ParseLinkFile expects: the header, one Item line per target item from the
    // desktop down, then the Icon line with the path, a comma and the index.
    std::string text = std::string(kLinkFileHeader) + "\n";
    for (const Item& item : target_) text += "Item=" + item.name + "\n";
    text += "Icon=" + icon_path_ + "," + std::to_string(icon_index_) + "\n";
    std::FILE* out = win32::CrtOpen(Narrow(file).c_str(), "wb");
    if (out == nullptr) return STG_E_PATHNOTFOUND;
    bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // The close must stand first in the condition: it then runs even after a short write, and an
    // error while flushing the last bytes also makes the save fail.
    written = std::fclose(out) == 0 && written;
    return written ? S_OK : E_FAIL;
  }

 private:
  ~ShellLink() = default;
  friend class RefCounted;
  Path target_;
  std::string icon_path_;
  int icon_index_ = 0;
};

// Both interfaces derive from IUnknown, so a direct conversion would be ambiguous; the cast picks
// the same base as QueryInterface does.
IUnknown* MakeShellLink() { return static_cast<IShellLinkA*>(new ShellLink); }

}  // namespace

void InstallShell(const ShellSwitches& switches) {
  g_display_name_form = switches.display_name_form;
  g_link_save_fails = switches.link_save_fails;
  com::RegisterClass(CLSID_ShellLink, &MakeShellLink);
}

std::string DesktopDirectory() {
  const core::OsProfile& os = core::Machine::Current().os();
  if (os.is_9x()) return std::string(os.windows_directory) + "\\Desktop";
  return "C:\\Documents and Settings\\Administrator\\Desktop";
}

// Accepts lines in one order: the header, any number of Item lines, then a single Icon line.
// Anything after the Icon line, even an empty line, makes the result nullopt.
std::optional<LinkFile> ParseLinkFile(std::string_view text) {
  LinkFile link;
  bool header = false, icon = false;
  while (!text.empty()) {
    // A last line without a line break is still read whole, and a final line break leaves no extra
    // empty line to refuse.
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!header) {
      if (line != kLinkFileHeader) return std::nullopt;
      header = true;
    } else if (line.starts_with("Item=") && !icon) {
      link.items.emplace_back(line.substr(5));
    } else if (line.starts_with("Icon=") && !icon) {
      // The last comma separates the index, since the path may contain commas itself. In
      // "Icon=a,b.ico,3" it is at position 12, which gives the path "a,b.ico" and the index 3.
      std::size_t comma = line.rfind(',');
      if (comma == std::string_view::npos || comma < 5) return std::nullopt;
      link.icon_path = std::string(line.substr(5, comma - 5));
      std::string_view index = line.substr(comma + 1);
      if (index.empty() || index.size() > 10) return std::nullopt;
      link.icon_index = std::atoi(std::string(index).c_str());
      icon = true;
    } else {
      return std::nullopt;
    }
  }
  // The Icon line is written last, so a file cut off before it is refused, as is an empty one.
  if (!header || !icon) return std::nullopt;
  return link;
}

}  // namespace velarion::shell

using velarion::shell::Folder;

HRESULT SHGetMalloc(IMalloc** allocator) {
  // Allocated once and not destroyed at exit, so code that runs during shutdown can still free
  // blocks through it.
  static velarion::shell::Allocator& shared = *new velarion::shell::Allocator;
  if (allocator == nullptr) return E_POINTER;
  *allocator = &shared;
  return S_OK;
}

// Each call makes a new Folder with the empty path, and the caller releases it.
HRESULT SHGetDesktopFolder(IShellFolder** folder) {
  if (folder == nullptr) return E_POINTER;
  *folder = new Folder({});
  return S_OK;
}

HRESULT SHGetSpecialFolderLocation(HWND, int folder, LPITEMIDLIST* list) {
  if (list == nullptr) return E_POINTER;
  *list = nullptr;
  if (folder != CSIDL_DESKTOP) return E_INVALIDARG;
  *list = velarion::shell::EncodeList({});
  return *list != nullptr ? S_OK : E_OUTOFMEMORY;
}

BOOL SHGetPathFromIDList(LPCITEMIDLIST list, LPSTR path) {
  if (list == nullptr || path == nullptr) return FALSE;
  std::optional<velarion::shell::Path> items = velarion::shell::DecodeList(list);
  // Just the empty list stands for the desktop; a list with any item in it has no directory here.
  if (!items || !items->empty()) return FALSE;
  std::string desktop = velarion::shell::DesktopDirectory();
  velarion::core::Machine::Current().drive().CreateDirectories(desktop);
  // The caller's buffer must hold MAX_PATH bytes. The copy adds no NUL, so the next line sets it
  // after the last copied character.
  desktop.copy(path, MAX_PATH - 1);
  path[std::min<std::size_t>(desktop.size(), MAX_PATH - 1)] = '\0';
  return TRUE;
}
