/*
 * Keeps the machine's process table and answers two families of calls from it: snapshot walks, and
 * process handles with their module queries. Processes() builds the list they start from, copying
 * the table under its lock and putting the OS process in front. CreateToolhelp32Snapshot and
 * OpenProcess store copies in the handle table, so a process added or removed later does not
 * change what an open handle shows. Module handles are positions counted from 1, with the program
 * itself as 1 and its loaded modules after it.
 */
#include "platform/win32/process_list.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>

#include "platform/core/lock.h"
#include "platform/core/machine.h"
#include "platform/core/text.h"
#include "platform/win32/crash.h"
#include "platform/win32/modules.h"
#include "platform/win32/synch.h"

namespace velarion::win32 {

namespace {

// Keyed by process id, so an id has one record and the listing runs in ascending id order.
struct ProcessTable {
  core::Lock lock;
  std::map<DWORD, ProcessRecord> processes VEL_GUARDED_BY(lock);
};
ProcessTable& TheTable() {
  static ProcessTable table;
  return table;
}

// Atomic because the constructors and destructors that change it do not take the table's lock.
std::atomic<std::size_t> open_handles{0};

// What a snapshot or process handle holds; counted while it lives in the handle table.
struct Counted {
  Counted() { ++open_handles; }
  ~Counted() { --open_handles; }
  // An implicit copy would skip the increment while its destructor still decremented, leaving the
  // count too low.
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
};

// One cursor serves both lists. A snapshot taken with both flags must therefore finish one walk
// before the other begins with its First call, which sets the cursor back to 0.
struct Snapshot : Counted {
  std::vector<ProcessRecord> processes;  // for a process snapshot
  std::vector<std::string> modules;      // for a module snapshot
  DWORD process_id = 0;
  std::size_t next = 0;
};

// The record as it was at OpenProcess; it still answers module queries after RemoveProcess.
struct OpenedProcess : Counted {
  ProcessRecord record;
};

std::string ModuleBaseName(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts the text to fit and always ends it with a NUL: "setup" into 4 bytes gives "set". The size
// must be at least 1, since size - 1 would wrap at 0.
void CopyListedText(const std::string& text, CHAR* out, std::size_t size) {
  std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

BOOL RefuseCall(LONG error) {
  SetLastError(static_cast<DWORD>(error));
  return FALSE;
}

// Callers take a null result as ERROR_INVALID_HANDLE. The shared pointer they hold keeps the
// object alive until they return.
template <class T>
std::shared_ptr<T> LookupListed(HANDLE handle) {
  return core::Machine::Current().handles().Lookup<T>(core::ValueFromHandle(handle));
}

template <class T>
HANDLE InsertListed(std::shared_ptr<T> object) {
  return core::HandleFromValue<HANDLE>(core::Machine::Current().handles().Insert(std::move(object)));
}

// Moving the record out is harmless, because Processes() returns a fresh copy and not the table
// itself.
std::optional<ProcessRecord> FindProcess(DWORD id) {
  for (ProcessRecord& process : Processes()) {
    if (process.id == id) return std::move(process);
  }
  return std::nullopt;
}

// The cursor advances only when an entry is delivered, so calls past the end keep giving
// ERROR_NO_MORE_FILES. A snapshot taken without TH32CS_SNAPPROCESS has an empty list and gives
// that error at once.
BOOL NextProcess(HANDLE handle, PROCESSENTRY32* entry, bool first) {
  std::shared_ptr<Snapshot> snapshot = LookupListed<Snapshot>(handle);
  if (!snapshot) return RefuseCall(ERROR_INVALID_HANDLE);
  if (entry == nullptr || entry->dwSize != sizeof(PROCESSENTRY32)) return RefuseCall(ERROR_INVALID_PARAMETER);
  if (first) snapshot->next = 0;
  if (snapshot->next >= snapshot->processes.size()) return RefuseCall(ERROR_NO_MORE_FILES);
  const ProcessRecord& process = snapshot->processes[snapshot->next++];
  // Clears everything after dwSize, which the caller set and which must survive for the next call
  // with the same entry.
  std::memset(reinterpret_cast<BYTE*>(entry) + sizeof entry->dwSize, 0, sizeof *entry - sizeof entry->dwSize);
  entry->cntUsage = 1;
  entry->th32ProcessID = process.id;
  entry->cntThreads = 1;
  entry->pcPriClassBase = 8;
  // The 9x family gives the program's full path here.
  CopyListedText(process.program, entry->szExeFile, sizeof entry->szExeFile);
  return TRUE;
}

BOOL NextModule(HANDLE handle, MODULEENTRY32* entry, bool first) {
  std::shared_ptr<Snapshot> snapshot = LookupListed<Snapshot>(handle);
  if (!snapshot) return RefuseCall(ERROR_INVALID_HANDLE);
  if (entry == nullptr || entry->dwSize != sizeof(MODULEENTRY32)) return RefuseCall(ERROR_INVALID_PARAMETER);
  if (first) snapshot->next = 0;
  if (snapshot->next >= snapshot->modules.size()) return RefuseCall(ERROR_NO_MORE_FILES);
  std::size_t index = snapshot->next++;
  const std::string& path = snapshot->modules[index];
  std::memset(reinterpret_cast<BYTE*>(entry) + sizeof entry->dwSize, 0, sizeof *entry - sizeof entry->dwSize);
  // The same numbering as EnumProcessModules: index 0, the program, becomes 1.
  entry->th32ModuleID = static_cast<DWORD>(index + 1);
  entry->th32ProcessID = snapshot->process_id;
  entry->GlblcntUsage = entry->ProccntUsage = 1;
  entry->hModule = static_cast<DWORD>(index + 1);
  CopyListedText(ModuleBaseName(path), entry->szModule, sizeof entry->szModule);
  CopyListedText(path, entry->szExePath, sizeof entry->szExePath);
  return TRUE;
}

}  // namespace

void AddProcess(ProcessRecord process) {
  ProcessTable& table = TheTable();
  core::LockGuard guard(table.lock);
  DWORD id = process.id;
  table.processes[id] = std::move(process);
}

// An id that is not in the table is ignored.
void RemoveProcess(DWORD id) {
  ProcessTable& table = TheTable();
  core::LockGuard guard(table.lock);
  table.processes.erase(id);
}

// The OS process is still listed afterwards, since Processes() adds it without a table record.
void ClearProcesses() {
  ProcessTable& table = TheTable();
  core::LockGuard guard(table.lock);
  table.processes.clear();
}

std::vector<ProcessRecord> Processes() {
  std::vector<ProcessRecord> processes;
  ProcessRecord self;
  // The OS process itself, also when an emulated process asks.
  self.id = static_cast<DWORD>(getpid());
  // Gathered before the lock is taken, so the module call does not run under the table's lock. The
  // first path is the program and the rest are its modules.
  std::vector<std::string> loaded = win32::OsProcessModules();
  if (!loaded.empty()) {
    self.program = loaded.front();
    self.modules.assign(loaded.begin() + 1, loaded.end());
  }
  ProcessTable& table = TheTable();
  core::LockGuard guard(table.lock);
  // A table record with the OS process's own id stands in for it, so the id is not listed twice.
  if (!table.processes.contains(self.id)) processes.push_back(std::move(self));
  for (const auto& [id, process] : table.processes) processes.push_back(process);
  return processes;
}

std::size_t OpenProcessHandles() { return open_handles.load(); }

// The casts drop the signatures, so a caller must cast an entry back to its real type before
// calling it.
std::map<std::string, FARPROC> ToolhelpExports() {
  return {
      {"CreateToolhelp32Snapshot", reinterpret_cast<FARPROC>(&CreateToolhelp32Snapshot)},
      {"Process32First", reinterpret_cast<FARPROC>(&Process32First)},
      {"Process32Next", reinterpret_cast<FARPROC>(&Process32Next)},
      {"Module32First", reinterpret_cast<FARPROC>(&Module32First)},
      {"Module32Next", reinterpret_cast<FARPROC>(&Module32Next)},
  };
}

std::map<std::string, FARPROC> ProcessStatusExports() {
  return {
      {"EnumProcesses", reinterpret_cast<FARPROC>(&EnumProcesses)},
      {"EnumProcessModules", reinterpret_cast<FARPROC>(&EnumProcessModules)},
      {"GetModuleBaseNameA", reinterpret_cast<FARPROC>(&GetModuleBaseNameA)},
  };
}

}  // namespace velarion::win32

using namespace velarion;
using namespace velarion::win32;

// Without either flag the result is still a handle, to an empty snapshot. An unknown process id
// fails the whole call, even when the process list was already filled.
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID) {
  auto snapshot = std::make_shared<Snapshot>();
  if ((dwFlags & TH32CS_SNAPPROCESS) != 0) snapshot->processes = Processes();
  if ((dwFlags & TH32CS_SNAPMODULE) != 0) {
    // Id 0 means the calling process; in an emulated process that is its own id, not the OS
    // process's.
    DWORD id = th32ProcessID == 0 ? GetCurrentProcessId() : th32ProcessID;
    std::optional<ProcessRecord> process = FindProcess(id);
    if (!process) {
      SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      return INVALID_HANDLE_VALUE;
    }
    snapshot->process_id = id;
    snapshot->modules.push_back(process->program);
    snapshot->modules.insert(snapshot->modules.end(), process->modules.begin(), process->modules.end());
  }
  return InsertListed(std::move(snapshot));
}

BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32* lppe) { return NextProcess(hSnapshot, lppe, true); }
BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32* lppe) { return NextProcess(hSnapshot, lppe, false); }
BOOL Module32First(HANDLE hSnapshot, MODULEENTRY32* lpme) { return NextModule(hSnapshot, lpme, true); }
BOOL Module32Next(HANDLE hSnapshot, MODULEENTRY32* lpme) { return NextModule(hSnapshot, lpme, false); }

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId) {
  std::optional<ProcessRecord> process = FindProcess(dwProcessId);
  if (!process) {
    SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return nullptr;
  }
  // One refused bit is enough: with 0x410 refused, asking for 0x0400 alone is denied. Rights are
  // checked only here, as the handle does not keep the access asked for.
  if ((dwDesiredAccess & process->refused_rights) != 0) {
    SetLastError(static_cast<DWORD>(ERROR_ACCESS_DENIED));
    return nullptr;
  }
  auto opened = std::make_shared<OpenedProcess>();
  opened->record = std::move(*process);
  return InsertListed(std::move(opened));
}

BOOL EnumProcesses(DWORD* lpidProcess, DWORD cb, DWORD* lpcbNeeded) {
  if (lpidProcess == nullptr || lpcbNeeded == nullptr) return RefuseCall(ERROR_INVALID_PARAMETER);
  std::vector<ProcessRecord> processes = Processes();
  // As the system does: as many as fit, and the bytes written (a full buffer may mean more).
  std::size_t count = std::min<std::size_t>(processes.size(), cb / sizeof(DWORD));
  // With cb 10 and three processes, two ids fit and 8 bytes are reported.
  for (std::size_t i = 0; i < count; ++i) lpidProcess[i] = processes[i].id;
  *lpcbNeeded = static_cast<DWORD>(count * sizeof(DWORD));
  return TRUE;
}

BOOL EnumProcessModules(HANDLE hProcess, DWORD* lphModule, DWORD cb, LPDWORD lpcbNeeded) {
  std::shared_ptr<OpenedProcess> process = LookupListed<OpenedProcess>(hProcess);
  if (!process) return RefuseCall(ERROR_INVALID_HANDLE);
  if (lpcbNeeded == nullptr) return RefuseCall(ERROR_INVALID_PARAMETER);
  std::size_t total = 1 + process->record.modules.size();
  // A null array only asks for the size. The full size is reported in either case: a program with
  // two modules needs 12 bytes, and a cb of 8 receives handles 1 and 2.
  std::size_t count = lphModule == nullptr ? 0 : std::min<std::size_t>(total, cb / sizeof(DWORD));
  for (std::size_t i = 0; i < count; ++i) lphModule[i] = static_cast<DWORD>(i + 1);
  *lpcbNeeded = static_cast<DWORD>(total * sizeof(DWORD));
  return TRUE;
}

DWORD GetModuleBaseNameA(HANDLE hProcess, DWORD hModule, LPSTR lpBaseName, DWORD nSize) {
  std::shared_ptr<OpenedProcess> process = LookupListed<OpenedProcess>(hProcess);
  if (!process) {
    SetLastError(static_cast<DWORD>(ERROR_INVALID_HANDLE));
    return 0;
  }
  const ProcessRecord& record = process->record;
  // Valid handles run from 1 to 1 + modules.size(). The nSize check also keeps the nSize - 1 below
  // from wrapping.
  if (hModule == 0 || hModule > 1 + record.modules.size() || lpBaseName == nullptr || nSize == 0) {
    SetLastError(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    return 0;
  }
  // Handle 1 is the program, so handle 2 is modules[0].
  std::string name = ModuleBaseName(hModule == 1 ? record.program : record.modules[hModule - 2]);
  CopyListedText(name, lpBaseName, nSize);
  // The length copied, without the NUL: "setup.exe" with nSize 5 stores "setu" and returns 4.
  return static_cast<DWORD>(std::min<std::size_t>(name.size(), nSize - 1));
}
