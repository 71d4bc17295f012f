/*
 * Emulates library loading and version resources from tables in memory. Definitions say what can
 * be loaded; LoadLibrary resolves a name to one and gives it a counted entry with a handle, by
 * whose value GetProcAddress, GetModuleFileName and FreeLibrary find it again. The program itself
 * has a separate record and handle. Version data is turned into one flat block, which
 * VerQueryValue searches in the caller's copy. One process-wide table under one lock holds the
 * state; helpers ending in Locked expect the caller to hold that lock.
 */
#include "platform/win32/modules.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/core/byte_order.h"
#include "platform/core/handle_table.h"
#include "platform/core/machine.h"
#include "platform/core/record.h"
#include "platform/core/text.h"
#include "platform/win32/crash.h"
#include "platform/win32/process_list.h"
#include "platform/win32/synch.h"
#include "platform/win32/system.h"

namespace velarion::win32 {

namespace {

// Version block: "VELV", the block's size (32-bit little-endian, header included), then
// records of key size (16 bits), value size (16 bits), the key and the value.
constexpr BYTE kVersionMagic[4] = {'V', 'E', 'L', 'V'};
constexpr std::size_t kVersionHeader = 8;


// Sizes count bytes, and the key carries no NUL. One translation under "\VarFileInfo\Translation"
// takes 4 + 24 + 4 = 32 bytes, so a block holding only that is 8 + 32 = 40 bytes long.
void AddRecord(std::vector<BYTE>& out, std::string_view key, std::span<const BYTE> value) {
  // The record's sizes are 16 bits; a longer key or value would corrupt the block.
  if (key.size() > 0xFFFF || value.size() > 0xFFFF) throw std::length_error("version resource record too long");
  core::AppendLe16(out, static_cast<std::uint16_t>(key.size()));
  core::AppendLe16(out, static_cast<std::uint16_t>(value.size()));
  out.insert(out.end(), key.begin(), key.end());
  out.insert(out.end(), value.begin(), value.end());
}

// One entry for each definition that is loaded now. It shares ownership of the definition, so the
// exports stay valid after the table replaces or drops it. value is the number behind the HMODULE.
struct LoadedModule {
  std::shared_ptr<const ModuleDefinition> definition;
  std::string path;
  int references = 0;
  std::uint32_t value = 0;
};

// An empty path and a zero value mean not set yet. OsProgramLocked and CurrentProgramLocked fill
// them in on first use, so reach a program's record through those two.
struct ProgramModule {
  std::string path;
  std::optional<VersionResource> version;
  std::uint32_t value = 0;
};

struct ModuleTable {
  core::Lock lock;
  std::vector<std::shared_ptr<const ModuleDefinition>> definitions VEL_GUARDED_BY(lock);
  std::vector<std::shared_ptr<LoadedModule>> loaded VEL_GUARDED_BY(lock);
  std::vector<std::string> history VEL_GUARDED_BY(lock);
  std::vector<HMODULE> thread_calls_disabled VEL_GUARDED_BY(lock);
  // The OS process's program, and that of each emulated process with an image of its own.
  ProgramModule program VEL_GUARDED_BY(lock);
  std::map<DWORD, ProgramModule> emulated_programs VEL_GUARDED_BY(lock);
  bool has_built_ins VEL_GUARDED_BY(lock) = false;
  // Module handles belong to the process, not to a machine.
  core::HandleTable handles;
};

// Built at the first call, so a static registration in another source file can use it before main,
// and never destroyed, so code that runs at exit still can too.
ModuleTable& Table() {
  static ModuleTable& table = *new ModuleTable;
  return table;
}

// What higher layers added, kept apart from the table so that a reset brings them back.
struct AddedBuiltIns {
  core::Lock lock;
  std::vector<std::shared_ptr<const ModuleDefinition>> definitions VEL_GUARDED_BY(lock);
};
AddedBuiltIns& Added() {
  static AddedBuiltIns& added = *new AddedBuiltIns;
  return added;
}

// Makes new definitions at each call, so what MakeExportMissing took away is back after a reset.
// It takes the added list's lock while EnsureBuiltInsLocked's caller holds the table's: the order
// is table first, then added, and the other way round could deadlock.
std::vector<std::shared_ptr<const ModuleDefinition>> BuiltInModules() {
  auto dbghelp = std::make_shared<ModuleDefinition>();
  dbghelp->name = "dbghelp.dll";
  dbghelp->exports["MiniDumpWriteDump"] = reinterpret_cast<FARPROC>(&MiniDumpWriteDump);
  auto kernel32 = std::make_shared<ModuleDefinition>();
  kernel32->name = "kernel32.dll";
  kernel32->exports = ToolhelpExports();
  auto psapi = std::make_shared<ModuleDefinition>();
  psapi->name = "psapi.dll";
  psapi->exports = ProcessStatusExports();
  std::vector<std::shared_ptr<const ModuleDefinition>> modules = {dbghelp, kernel32, psapi};
  AddedBuiltIns& added = Added();
  core::LockGuard guard(added.lock);
  modules.insert(modules.end(), added.definitions.begin(), added.definitions.end());
  return modules;
}

std::string DefaultProgramPath() {
  char buffer[4096];
  // readlink writes no NUL and returns the length, so the string is built from both.
  // "/usr/bin/demo" gives "C:\Program Files\demo.exe"; when the link cannot be read the name is
  // "program".
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string name = length > 0 ? std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length)))
                                      .filename()
                                      .string()
                                : "program";
  return "C:\\Program Files\\" + name + ".exe";
}

// Must run before definitions is searched or edited. MakeModuleMissing, for one, would otherwise
// erase from an empty list, and the built-ins filled in later would bring the module back.
void EnsureBuiltInsLocked(ModuleTable& table) VEL_REQUIRES(table.lock) {
  if (table.has_built_ins) return;
  for (auto& definition : BuiltInModules()) table.definitions.push_back(std::move(definition));
  table.has_built_ins = true;
}

// The inserted int is a placeholder: what counts is its handle number, which tells the program
// from loaded modules. ResetModules clears the path but not the value, so the OS process's program
// keeps its handle across a reset.
ProgramModule& OsProgramLocked(ModuleTable& table) VEL_REQUIRES(table.lock) {
  if (table.program.path.empty()) table.program.path = DefaultProgramPath();
  if (table.program.value == 0) table.program.value = table.handles.Insert(std::make_shared<int>(0));
  return table.program;
}

// The program of the process that asks: an emulated process's own image, or the OS process's.
ProgramModule& CurrentProgramLocked(ModuleTable& table) VEL_REQUIRES(table.lock) {
  std::shared_ptr<const ProcessIdentity> process = CurrentProcess();
  if (!process || process->program_file.empty()) return OsProgramLocked(table);
  ProgramModule& program = table.emulated_programs[process->id];
  if (program.path.empty()) program.path = process->program_file;
  if (program.value == 0) program.value = table.handles.Insert(std::make_shared<int>(0));
  return program;
}

// The version resource of a program's file: the asker's own, the OS process's or another
// emulated process's.
const std::optional<VersionResource>* ProgramVersionLocked(ModuleTable& table, LPCSTR file) VEL_REQUIRES(table.lock) {
  // Null means the file is no program here; a pointer to an empty optional means a program without
  // a version resource. VersionBlockOf treats the two differently. The pointer leads into the
  // table, so use it only under the lock.
  ProgramModule& current = CurrentProgramLocked(table);
  if (core::EqualsIgnoreCase(current.path, file)) return &current.version;
  ProgramModule& os_program = OsProgramLocked(table);
  if (core::EqualsIgnoreCase(os_program.path, file)) return &os_program.version;
  for (auto& [id, program] : table.emulated_programs) {
    if (core::EqualsIgnoreCase(program.path, file)) return &program.version;
  }
  return nullptr;
}

std::string FullPath(const ModuleDefinition& definition) {
  std::string folder = definition.folder.empty()
                           ? std::string(core::Machine::Current().os().system_directory)
                           : definition.folder;
  return folder + "\\" + definition.name;
}

bool HasFolder(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

std::string WithExtension(std::string name) {
  if (std::filesystem::path(name).extension().empty()) name += ".dll";
  return name;
}

std::shared_ptr<const ModuleDefinition> FindDefinitionLocked(ModuleTable& table, std::string_view name)
    VEL_REQUIRES(table.lock) {
  // The extension is added while forward slashes are still in place, since std::filesystem splits
  // at those on the host. "C:/Tools/a" becomes "C:/Tools/a.dll", then "C:\Tools\a.dll", and is
  // compared with full paths. "dbghelp" becomes "dbghelp.dll" and matches only a definition with
  // an empty folder.
  std::string wanted = WithExtension(std::string(name));
  std::replace(wanted.begin(), wanted.end(), '/', '\\');
  for (const auto& definition : table.definitions) {
    if (HasFolder(wanted) ? core::EqualsIgnoreCase(FullPath(*definition), wanted)
                          : definition->folder.empty() && core::EqualsIgnoreCase(definition->name, wanted)) {
      return definition;
    }
  }
  return nullptr;
}

// This list holds libraries only. The program's own handle from GetModuleHandle(nullptr) is not
// found here, so GetProcAddress and FreeLibrary refuse it with ERROR_INVALID_HANDLE.
std::shared_ptr<LoadedModule> FindLoadedLocked(ModuleTable& table, HMODULE module) VEL_REQUIRES(table.lock) {
  std::uint32_t value = core::ValueFromHandle(module);
  for (const auto& loaded : table.loaded) {
    if (loaded->value == value) return loaded;
  }
  return nullptr;
}

}  // namespace

std::vector<BYTE> BuildVersionResource(const VersionResource& resource) {
  std::vector<BYTE> out(kVersionMagic, kVersionMagic + 4);
  // Leaves room for the size field, which is stored at the end, when the records have been added
  // and the total is known.
  out.resize(kVersionHeader);
  std::vector<BYTE> translations;
  for (auto [language, code_page] : resource.translations) {
    core::AppendLe16(translations, language);
    core::AppendLe16(translations, code_page);
  }
  if (!translations.empty()) AddRecord(out, "\\VarFileInfo\\Translation", translations);
  for (const auto& [block, values] : resource.strings) {
    for (const auto& [name, value] : values) {
      std::vector<BYTE> text(value.begin(), value.end());
      text.push_back(0);
      AddRecord(out, "\\StringFileInfo\\" + block + "\\" + name, text);
    }
  }
  std::uint32_t size = static_cast<std::uint32_t>(out.size());
  core::StoreLe32(out.data() + 4, size);
  return out;
}

// Walks the records from offset 8 and returns a span into block itself, so the span lives only as
// long as the block's bytes. With a single translation in a 40-byte block, the sizes 24 and 4 are
// read at 8, the key at 12 and the value at 36.
std::optional<std::span<const BYTE>> FindVersionValue(std::span<const BYTE> block, std::string_view path) {
  if (block.size() < kVersionHeader || std::memcmp(block.data(), kVersionMagic, 4) != 0) return std::nullopt;
  std::size_t size = std::min<std::size_t>(core::LoadLe32(block.data() + 4), block.size());
  std::size_t at = kVersionHeader;
  while (at + 4 <= size) {
    std::size_t key_size = core::LoadLe16(block.data() + at);
    std::size_t value_size = core::LoadLe16(block.data() + at + 2);
    at += 4;
    // at has passed the two sizes and is at most size, so the subtraction cannot wrap. A record
    // that runs over the end stops the search as not found.
    if (key_size + value_size > size - at) return std::nullopt;
    std::string_view key(reinterpret_cast<const char*>(block.data() + at), key_size);
    if (core::EqualsIgnoreCase(key, path)) return block.subspan(at + key_size, value_size);
    at += key_size + value_size;
  }
  return std::nullopt;
}

void RegisterModule(ModuleDefinition definition) {
  ModuleTable& table = Table();
  core::LockGuard guard(table.lock);
  EnsureBuiltInsLocked(table);
  auto made = std::make_shared<const ModuleDefinition>(std::move(definition));
  std::erase_if(table.definitions, [&](const auto& each) {
    return core::EqualsIgnoreCase(each->name, made->name) && core::EqualsIgnoreCase(each->folder, made->folder);
  });
  table.definitions.push_back(made);
}

void RegisterBuiltInModule(ModuleDefinition definition) {
  auto made = std::make_shared<const ModuleDefinition>(std::move(definition));
  {
    // This lock is released before the table's is taken, since EnsureBuiltInsLocked takes them in
    // the opposite order.
    AddedBuiltIns& added = Added();
    core::LockGuard guard(added.lock);
    added.definitions.push_back(made);
  }
  ModuleTable& table = Table();
  core::LockGuard guard(table.lock);
  // A table made before the registration takes it at once.
  if (table.has_built_ins) table.definitions.push_back(made);
}

void MakeModuleMissing(std::string_view name) {
  ModuleTable& table = Table();
  core::LockGuard guard(table.lock);
  EnsureBuiltInsLocked(table);
  std::erase_if(table.definitions, [&](const auto& each) {
    return each->folder.empty() && core::EqualsIgnoreCase(each->name, WithExtension(std::string(name)));
  });
}

void MakeExportMissing(std::string_view module, std::string_view export_name) {
  ModuleTable& table = Table();
  core::LockGuard guard(table.lock);
  EnsureBuiltInsLocked(table);
  for (auto& definition : table.definitions) {
    if (!definition->folder.empty() || !core::EqualsIgnoreCase(definition->name, WithExtension(std::string(module)))) {
      continue;
    }
    // Definitions are shared with loaded modules and const, so the list gets a changed copy
    // instead of an edit in place.
    auto changed = std::make_shared<ModuleDefinition>(*definition);
    changed->exports.erase(std::string(export_name));
    definition = std::move(changed);
  }
}

// Handles given out for libraries and for emulated processes' programs end here, and those
// programs get new ones at their next use. The definitions list stays empty until
// EnsureBuiltInsLocked refills it.
void ResetModules() {
  ModuleTable& table = Table();
  core::LockGuard guard(table.lock);
  for (const auto& loaded : table.loaded) table.handles.Remove(loaded->value);
  table.loaded.clear();
  table.history.clear();
  table.thread_calls_disabled.clear();
  table.definitions.clear();
  table.has_built_ins = false;
  table.program.path.clear();
  table.program.version.reset();
  for (const auto& [id, program] : table.emulated_programs) table.handles.Remove(program.value);
  table.emulated_programs.clear();
}

void SetProgramModule(std::string windows_path, std::optional<VersionResource> version) {
  ModuleTable& table = Table();
  core::LockGuard guard(table.lock);
  ProgramModule& program = CurrentProgramLocked(table);
  program.path = std::move(windows_path);
  program.version = std::move(version);
}

std::vector<HMODULE> ThreadCallsDisabled() {
  ModuleTable& table = Table();
  core::LockGuard guard(table.lock);
  return table.thread_calls_disabled;
}

namespace {
// The program's path, then every module's, for the program the choice names.
std::vector<std::string> ModulePaths(ProgramModule& (*program)(ModuleTable&)) {
  // The program's path goes first, and StartEmulated relies on that when it takes front() for a
  // process started without a file of its own.
  ModuleTable& table = Table();
  core::LockGuard guard(table.lock);
  std::vector<std::string> paths = {program(table).path};
  for (const auto& loaded : table.loaded) paths.push_back(loaded->path);
  return paths;
}
}  // namespace

std::vector<std::string> LoadedModules() { return ModulePaths(&CurrentProgramLocked); }

std::vector<std::string> OsProcessModules() { return ModulePaths(&OsProgramLocked); }

std::vector<std::string> LoadHistory() {
  ModuleTable& table = Table();
  core::LockGuard guard(table.lock);
  return table.history;
}

namespace {

// The version block of a file the table knows: the program or a module, by full path or, for
// a module in the system folder, by bare name. Sets the error when there is none.
std::optional<std::vector<BYTE>> VersionBlockOf(LPCSTR file) {
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  ModuleTable& table = Table();
  core::LockGuard guard(table.lock);
  EnsureBuiltInsLocked(table);
  const std::optional<VersionResource>* version = ProgramVersionLocked(table, file);
  if (version == nullptr) {
    auto definition = FindDefinitionLocked(table, file);
    if (!definition) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return std::nullopt;
    }
    // The table keeps the definition while the lock is held.
    version = &definition->version;
  }
  if (!*version) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return std::nullopt;
  }
  return BuildVersionResource(**version);
}

}  // namespace

}  // namespace velarion::win32

using namespace velarion;

HMODULE LoadLibrary(LPCSTR name) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  win32::ModuleTable& table = win32::Table();
  core::LockGuard guard(table.lock);
  win32::EnsureBuiltInsLocked(table);
  auto definition = win32::FindDefinitionLocked(table, name);
  if (!definition) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string path = win32::FullPath(*definition);
  std::shared_ptr<win32::LoadedModule> loaded;
  for (const auto& each : table.loaded) {
    // Compared by pointer: when the definition was replaced since an earlier load, this load gets
    // a second entry and handle, with the new exports.
    if (each->definition == definition) loaded = each;
  }
  if (!loaded) {
    loaded = std::make_shared<win32::LoadedModule>();
    loaded->definition = definition;
    loaded->path = path;
    loaded->value = table.handles.Insert(loaded);
    table.loaded.push_back(loaded);
  }
  ++loaded->references;
  // The utility loads a library at every poll: the history keeps the newest loads only.
  core::RecordIn(table.history, path, win32::kHistoryKept);
  SetLastError(ERROR_SUCCESS);
  return core::HandleFromValue<HMODULE>(loaded->value);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  win32::ModuleTable& table = win32::Table();
  core::LockGuard guard(table.lock);
  auto loaded = win32::FindLoadedLocked(table, module);
  if (!loaded) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // An ordinal (a "name" below 0x10000) names no export of the stand-ins.
  if (reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // Export names are case-sensitive, unlike module names. A null name was already turned away by
  // the check below 0x10000, before a std::string is made from it.
  auto found = loaded->definition->exports.find(name);
  if (found == loaded->definition->exports.end()) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return found->second;
}

BOOL FreeLibrary(HMODULE module) {
  win32::ModuleTable& table = win32::Table();
  core::LockGuard guard(table.lock);
  auto loaded = win32::FindLoadedLocked(table, module);
  if (!loaded) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle ends with the last reference, and a later load gets a new entry. loaded is a copy
  // of the shared pointer, so it keeps the entry alive while the list drops it.
  if (--loaded->references == 0) {
    table.handles.Remove(loaded->value);
    std::erase(table.loaded, loaded);
  }
  return TRUE;
}

HMODULE GetModuleHandle(LPCSTR name) {
  win32::ModuleTable& table = win32::Table();
  core::LockGuard guard(table.lock);
  if (name == nullptr) return core::HandleFromValue<HMODULE>(win32::CurrentProgramLocked(table).value);
  // Looks at libraries loaded now and takes no reference, so the handle ends with the loader's
  // last FreeLibrary. A bare name also finds a module outside the system folder here, which
  // LoadLibrary would load only by its full path.
  for (const auto& loaded : table.loaded) {
    if (core::EqualsIgnoreCase(loaded->path, name) || core::EqualsIgnoreCase(loaded->definition->name, win32::WithExtension(name))) {
      return core::HandleFromValue<HMODULE>(loaded->value);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// A path that does not fit is cut to size - 1 characters and a NUL, and the result is the
// size with ERROR_INSUFFICIENT_BUFFER, as Windows XP gives.
DWORD GetModuleFileName(HMODULE module, LPSTR buffer, DWORD size) {
  std::string path;
  {
    win32::ModuleTable& table = win32::Table();
    core::LockGuard guard(table.lock);
    win32::ProgramModule& program = win32::CurrentProgramLocked(table);
    if (module == nullptr || core::ValueFromHandle(module) == program.value) {
      path = program.path;
    } else if (auto loaded = win32::FindLoadedLocked(table, module)) {
      path = loaded->path;
    } else {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
  }
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The NUL needs room as well: "C:\a.exe" has 8 characters and fits from size 9 on. With size 5
  // the buffer gets "C:\a" and a NUL, and 5 is returned.
  if (path.size() + 1 > size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  return win32::CopyOut(path, buffer, size);
}

DWORD GetFileVersionInfoSize(LPCSTR file, LPDWORD handle) {
  if (handle != nullptr) *handle = 0;
  auto block = win32::VersionBlockOf(file);
  return block ? static_cast<DWORD>(block->size()) : 0;
}

BOOL GetFileVersionInfo(LPCSTR file, DWORD, DWORD size, LPVOID data) {
  auto block = win32::VersionBlockOf(file);
  if (!block) return FALSE;
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A short buffer gets the beginning, with the block's size cut to match.
  std::size_t count = std::min<std::size_t>(size, block->size());
  // Overwrites the size field, low byte first. When 20 bytes of a 40-byte block are copied the
  // field says 20, so FindVersionValue sees that a first record needing 28 bytes from offset 12
  // does not fit, and finds nothing.
  if (count >= 8) {
    for (int i = 0; i < 4; ++i) (*block)[4 + static_cast<std::size_t>(i)] = static_cast<BYTE>(count >> (8 * i));
  }
  std::memcpy(data, block->data(), count);
  return TRUE;
}

BOOL VerQueryValue(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, UINT* length) {
  if (block == nullptr || sub_block == nullptr || buffer == nullptr || length == nullptr) return FALSE;
  const auto* bytes = static_cast<const BYTE*>(block);
  // The block's own header gives its extent; the caller's buffer came from GetFileVersionInfo.
  std::span<const BYTE> header(bytes, 8);
  if (std::memcmp(bytes, "VELV", 4) != 0) return FALSE;
  std::size_t size = velarion::core::LoadLe32(header.data() + 4);
  // The value found lies inside the caller's block, so it needs no freeing of its own and must not
  // be used once the block is gone.
  auto value = win32::FindVersionValue(std::span<const BYTE>(bytes, size), sub_block);
  if (!value) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  *buffer = const_cast<BYTE*>(value->data());
  *length = static_cast<UINT>(value->size());
  return TRUE;
}

BOOL DisableThreadLibraryCalls(HMODULE module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  win32::ModuleTable& table = win32::Table();
  core::LockGuard guard(table.lock);
  // The handle is not looked up, and a repeated call adds it again.
  table.thread_calls_disabled.push_back(module);
  return TRUE;
}
