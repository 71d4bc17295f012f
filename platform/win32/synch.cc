#include "platform/win32/synch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cctype>

#include "platform/core/machine.h"
#include "platform/win32/test_surface.h"

namespace velarion::win32 {

namespace {

thread_local DWORD t_last_error = ERROR_SUCCESS;
thread_local DWORD t_thread_id = 0;
thread_local bool t_started_thread = false;

// What ExitThread throws to leave the thread's routine; no class of the system derives from it,
// so only the thread's own start catches it.
struct ThreadExit {
  DWORD code;
};
thread_local std::shared_ptr<const ProcessIdentity> t_process;
std::atomic<DWORD> g_next_thread_id{0x104};

core::Clock& MachineClock() { return core::Machine::Current().clock(); }

core::Duration FromMilliseconds(DWORD milliseconds) {
  if (milliseconds == INFINITE) return core::kForever;
  return std::chrono::milliseconds(milliseconds);
}

class EventObject final : public KernelObject {
 public:
  EventObject(bool manual, bool initial, std::string name)
      : event(MachineClock(), manual ? core::Event::Reset::Manual : core::Event::Reset::Auto, initial,
              std::move(name)) {}
  core::Waitable* waitable() override { return &event; }
  core::Event event;
};

class MutexObject final : public KernelObject, public std::enable_shared_from_this<MutexObject> {
 public:
  MutexObject(bool owned, std::string name) : mutex(MachineClock(), owned, std::move(name)) {}
  core::Waitable* waitable() override { return &mutex; }
  core::Mutex mutex;
};

class SemaphoreObject final : public KernelObject {
 public:
  SemaphoreObject(LONG initial, LONG maximum, std::string name)
      : semaphore(MachineClock(), initial, maximum, std::move(name)) {}
  core::Waitable* waitable() override { return &semaphore; }
  core::Semaphore semaphore;
};

// Every thread CreateThread started and not joined yet, with the event that tells it ended.
struct StartedThread {
  core::Clock::Thread thread;
  std::shared_ptr<core::Event> ended;
};
core::Lock g_threads_lock;
// Never destroyed: at process exit a thread may still be in here.
auto& g_started_threads VEL_GUARDED_BY(g_threads_lock) = *new std::vector<StartedThread>;

class ThreadObject final : public KernelObject {
 public:
  ThreadObject()
      : ended(std::make_shared<core::Event>(MachineClock(), core::Event::Reset::Manual, false, "thread ended")),
        resumed(MachineClock(), core::Event::Reset::Manual, false, "thread resumed") {}
  core::Waitable* waitable() override { return ended.get(); }

  std::shared_ptr<core::Event> ended;
  core::Event resumed;
  std::atomic<DWORD> exit_code{STILL_ACTIVE};
  core::Lock suspend_lock;
  DWORD suspend_count VEL_GUARDED_BY(suspend_lock) = 0;
  DWORD id = 0;
};

// The mutexes this thread has taken, so that ending the thread abandons those it still owns.
thread_local std::vector<std::weak_ptr<MutexObject>> t_owned_mutexes;

void NoteOwned(const std::shared_ptr<MutexObject>& mutex) {
  std::erase_if(t_owned_mutexes, [&](const std::weak_ptr<MutexObject>& held) {
    auto live = held.lock();
    return !live || live == mutex;
  });
  t_owned_mutexes.push_back(mutex);
}

void AbandonOwnedMutexes() {
  core::ThreadToken me = core::CurrentThreadToken();
  for (auto& held : t_owned_mutexes) {
    if (auto mutex = held.lock()) mutex->mutex.Abandon(me);
  }
  t_owned_mutexes.clear();
}

// Joins the threads that have ended, so that the list does not grow with every thread.
void JoinEndedThreads() {
  std::vector<StartedThread> ended;
  {
    core::LockGuard guard(g_threads_lock);
    auto split = std::partition(g_started_threads.begin(), g_started_threads.end(),
                                [](StartedThread& started) { return !started.ended->IsSet(); });
    std::move(split, g_started_threads.end(), std::back_inserter(ended));
    g_started_threads.erase(split, g_started_threads.end());
  }
  for (StartedThread& started : ended) started.thread.Join();
}

// ---- Named objects ----
//
// A name lives in the machine's run/ folder as a presence file. Every process that holds an
// object of that name keeps a shared flock on the file; a creator that can take it exclusively
// knows nobody else holds the name. A second file serialises the check between processes, so
// two creators cannot both find the name free. Within a process the table below hands out the
// same object for the same name. (flock belongs to an open file, so emulated processes in one
// OS process exclude each other the same way.) The first holder writes its user into the file:
// a name made by another user cannot be opened, as the default protection of a named object
// allows only its maker.
class NameClaim {
 public:
  ~NameClaim() {
    if (fd_ >= 0) close(fd_);
  }
  // ERROR_SUCCESS with *existed telling whether another process holds the name, or the error.
  LONG Claim(const std::string& path, bool* existed) {
    int guard = open((path + ".guard").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (guard < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
    flock(guard, LOCK_EX);
    LONG result = ClaimLocked(path, existed);
    flock(guard, LOCK_UN);
    close(guard);
    return result;
  }

 private:
  LONG ClaimLocked(const std::string& path, bool* existed) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return ERROR_ACCESS_DENIED;
    // The file's mode is the name's protection: the system runs as one host user (often
    // root), so the rule is checked here rather than left to the host.
    struct stat status {};
    if (fstat(fd_, &status) != 0) return ERROR_ACCESS_DENIED;
    mode_t needed = status.st_uid == geteuid() ? (S_IRUSR | S_IWUSR) : (S_IROTH | S_IWOTH);
    if ((status.st_mode & needed) != needed) return ERROR_ACCESS_DENIED;
    *existed = flock(fd_, LOCK_EX | LOCK_NB) != 0;
    std::string user = t_process ? t_process->user : std::string();
    if (*existed) {
      if (ReadMaker() != user) return ERROR_ACCESS_DENIED;
    } else if (ftruncate(fd_, 0) != 0 || pwrite(fd_, user.data(), user.size(), 0) != static_cast<ssize_t>(user.size())) {
      return ERROR_ACCESS_DENIED;
    }
    if (flock(fd_, LOCK_SH) != 0) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
  }

  // The user the holders of the name run as: the file's few bytes.
  std::string ReadMaker() const {
    char buffer[256];
    ssize_t got = pread(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }

  int fd_ = -1;
};

enum class NamedKind { Event, Mutex, Semaphore };

struct NamedEntry {
  NamedKind kind;
  // Only the object holds the claim: with its last handle the name is free for every process.
  std::weak_ptr<KernelObject> object;
};

core::Lock g_names_lock;
// By process id and file name: each emulated process has its own table.
auto& g_names VEL_GUARDED_BY(g_names_lock) = *new std::map<std::pair<DWORD, std::string>, NamedEntry>;

// Holds the claim on the name for as long as the object lives.
template <class T>
class Named final : public KernelObject {
 public:
  Named(std::shared_ptr<T> inner, std::shared_ptr<NameClaim> claim)
      : inner_(std::move(inner)), claim_(std::move(claim)) {}
  core::Waitable* waitable() override { return inner_->waitable(); }
  const std::shared_ptr<T>& inner() const { return inner_; }

 private:
  std::shared_ptr<T> inner_;
  std::shared_ptr<NameClaim> claim_;
};

template <class T>
std::shared_ptr<T> Unwrap(const std::shared_ptr<KernelObject>& object) {
  if (auto named = std::dynamic_pointer_cast<Named<T>>(object)) return named->inner();
  return std::dynamic_pointer_cast<T>(object);
}

// Creates an unnamed object, or finds or creates a named one, and returns its handle.
// `make` is told whether another process holds the name already.
template <class T>
HANDLE CreateObject(NamedKind kind, LPCSTR name, const std::function<std::shared_ptr<T>(bool existed)>& make) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(make(false));
  }
  if (std::string_view(name).size() > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  std::pair<DWORD, std::string> key{t_process ? t_process->id : 0, NamedObjectFileName(name)};
  const std::string& path = key.second;
  core::LockGuard guard(g_names_lock);
  if (auto found = g_names.find(key); found != g_names.end()) {
    if (auto live = found->second.object.lock()) {
      if (found->second.kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      HANDLE handle = InsertHandle(live);
      SetLastError(ERROR_ALREADY_EXISTS);
      return handle;
    }
    g_names.erase(found);
  }
  auto claim = std::make_shared<NameClaim>();
  bool existed = false;
  if (LONG error = claim->Claim(path, &existed); error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  auto object = std::make_shared<Named<T>>(make(existed), claim);
  g_names[key] = {kind, object};
  HANDLE handle = InsertHandle(object);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

core::Waitable* WaitableOf(HANDLE handle, std::shared_ptr<KernelObject>& keep) {
  keep = LookupHandle(handle);
  return keep ? keep->waitable() : nullptr;
}

DWORD Fail(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

DWORD Wait(std::span<const HANDLE> handles, bool all, DWORD milliseconds) {
  if (handles.empty() || handles.size() > MAXIMUM_WAIT_OBJECTS) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::shared_ptr<KernelObject>> objects(handles.size());
  std::vector<core::Waitable*> waitables(handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i) {
    waitables[i] = WaitableOf(handles[i], objects[i]);
    if (waitables[i] == nullptr) return Fail(ERROR_INVALID_HANDLE);
  }
  core::Clock& clock = waitables[0]->clock();
  core::WaitResult result = all ? clock.WaitAll(waitables, FromMilliseconds(milliseconds))
                                : clock.WaitAny(waitables, FromMilliseconds(milliseconds));
  auto note_owned = [&](std::size_t i) {
    if (auto mutex = Unwrap<MutexObject>(objects[i])) NoteOwned(mutex);
  };
  switch (result.status) {
    case core::WaitStatus::Signaled:
    case core::WaitStatus::Abandoned:
      if (all) {
        for (std::size_t i = 0; i < objects.size(); ++i) note_owned(i);
      } else {
        note_owned(static_cast<std::size_t>(result.index));
      }
      return (result.status == core::WaitStatus::Abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) +
             static_cast<DWORD>(result.index);
    case core::WaitStatus::TimedOut:
      return WAIT_TIMEOUT;
    case core::WaitStatus::Deadlock:
      break;
  }
  return Fail(ERROR_INVALID_FUNCTION);
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  return core::HandleFromValue<HANDLE>(core::Machine::Current().handles().Insert(std::move(object)));
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  return core::Machine::Current().handles().Lookup<KernelObject>(core::ValueFromHandle(handle));
}

void JoinThreads() {
  std::vector<StartedThread> started;
  {
    core::LockGuard guard(g_threads_lock);
    started.swap(g_started_threads);
  }
  for (StartedThread& entry : started) entry.thread.Join();
}

std::size_t RunningThreadCount() {
  core::LockGuard guard(g_threads_lock);
  return static_cast<std::size_t>(std::count_if(g_started_threads.begin(), g_started_threads.end(),
                                                [](const StartedThread& started) { return !started.ended->IsSet(); }));
}

void AdoptThreadId(DWORD id) { t_thread_id = id; }

bool OnStartedThread() { return t_started_thread; }

void AdoptProcess(std::shared_ptr<const ProcessIdentity> process) { t_process = std::move(process); }

std::shared_ptr<const ProcessIdentity> CurrentProcess() { return t_process; }

std::string NamedObjectFileName(std::string_view name) {
  // Object names are case-sensitive and may hold any character but a backslash; the file
  // name carries a hash of the whole name and a readable part of it.
  std::uint64_t hash = 1469598103934665603ULL;
  std::string readable;
  for (unsigned char c : name) {
    hash = (hash ^ c) * 1099511628211ULL;
    if (readable.size() < 40) readable += std::isalnum(c) ? static_cast<char>(c) : '_';
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return (core::Machine::Current().run_directory() / ("named-" + readable + "-" + hex)).string();
}

}  // namespace velarion::win32

using namespace velarion;
using win32::KernelObject;

DWORD GetLastError() { return win32::t_last_error; }
void SetLastError(DWORD error) { win32::t_last_error = error; }

DWORD GetCurrentThreadId() {
  if (win32::t_thread_id == 0) win32::t_thread_id = win32::g_next_thread_id.fetch_add(4);
  return win32::t_thread_id;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creation_flags, LPDWORD thread_id) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (win32::TakeInjectedFailure("CreateThread")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  win32::JoinEndedThreads();
  auto object = std::make_shared<win32::ThreadObject>();
  object->id = win32::g_next_thread_id.fetch_add(4);
  bool suspended = (creation_flags & CREATE_SUSPENDED) != 0;
  {
    core::LockGuard guard(object->suspend_lock);
    object->suspend_count = suspended ? 1 : 0;
  }
  if (!suspended) object->resumed.Set();
  HANDLE handle = win32::InsertHandle(object);
  if (thread_id != nullptr) *thread_id = object->id;
  core::Clock::Thread thread = win32::MachineClock().StartThread(
      "thread " + std::to_string(object->id), [object, start, parameter, process = win32::t_process] {
        win32::t_thread_id = object->id;
        win32::t_process = process;
        win32::t_started_thread = true;
        object->resumed.Wait();
        DWORD code = 0;
        try {
          code = start(parameter);
        } catch (const win32::ThreadExit& exit) {
          code = exit.code;
        }
        win32::AbandonOwnedMutexes();
        object->exit_code = code;
        object->ended->Set();
      });
  {
    core::LockGuard guard(win32::g_threads_lock);
    win32::g_started_threads.push_back({std::move(thread), object->ended});
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

void ExitThread(DWORD exit_code) {
  if (!win32::t_started_thread) {
    std::fprintf(stderr,
                 "ExitThread(%lu) on thread %lu, which CreateThread did not start: only a thread that may end "
                 "can be ended; call this on a thread of its own\n",
                 static_cast<unsigned long>(exit_code), static_cast<unsigned long>(GetCurrentThreadId()));
    std::abort();
  }
  throw win32::ThreadExit{exit_code};
}

DWORD ResumeThread(HANDLE handle) {
  auto thread = win32::LookupHandleAs<win32::ThreadObject>(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFF;
  }
  DWORD previous;
  {
    core::LockGuard guard(thread->suspend_lock);
    previous = thread->suspend_count;
    if (thread->suspend_count > 0) --thread->suspend_count;
    if (thread->suspend_count > 0) return previous;
  }
  if (previous == 1) thread->resumed.Set();
  return previous;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exit_code) {
  auto thread = win32::LookupHandleAs<win32::ThreadObject>(handle);
  if (!thread || exit_code == nullptr) {
    SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exit_code = thread->exit_code.load();
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  if (!core::Machine::Current().handles().Remove(core::ValueFromHandle(handle))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  if (win32::TakeInjectedFailure("CreateEvent")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::string label = name != nullptr ? name : "";
  return win32::CreateObject<win32::EventObject>(win32::NamedKind::Event, name, [&](bool) {
    return std::make_shared<win32::EventObject>(manual_reset != FALSE, initial_state != FALSE, label);
  });
}

namespace {
template <class T>
std::shared_ptr<T> LookupObject(HANDLE handle) {
  auto object = win32::Unwrap<T>(win32::LookupHandle(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}
}  // namespace

BOOL SetEvent(HANDLE handle) {
  auto event = LookupObject<win32::EventObject>(handle);
  if (!event) return FALSE;
  event->event.Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto event = LookupObject<win32::EventObject>(handle);
  if (!event) return FALSE;
  event->event.ResetEvent();
  return TRUE;
}

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
  std::string label = name != nullptr ? name : "";
  std::shared_ptr<win32::MutexObject> made;
  // A mutex whose name exists already is not taken by the caller's initial ownership, as on
  // the system.
  bool owned = false;
  HANDLE handle = win32::CreateObject<win32::MutexObject>(win32::NamedKind::Mutex, name, [&](bool existed) {
    owned = initial_owner != FALSE && !existed;
    made = std::make_shared<win32::MutexObject>(owned, label);
    return made;
  });
  if (made && owned) win32::NoteOwned(made);
  return handle;
}

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = LookupObject<win32::MutexObject>(handle);
  if (!mutex) return FALSE;
  if (!mutex->mutex.Release()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCSTR name) {
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string label = name != nullptr ? name : "";
  return win32::CreateObject<win32::SemaphoreObject>(win32::NamedKind::Semaphore, name, [&](bool) {
    return std::make_shared<win32::SemaphoreObject>(initial_count, maximum_count, label);
  });
}

BOOL ReleaseSemaphore(HANDLE handle, LONG release_count, LPLONG previous_count) {
  auto semaphore = LookupObject<win32::SemaphoreObject>(handle);
  if (!semaphore) return FALSE;
  std::int32_t previous = 0;
  if (!semaphore->semaphore.Release(release_count, &previous)) {
    SetLastError(release_count < 1 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previous_count != nullptr) *previous_count = previous;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return win32::Wait(std::span<const HANDLE>(&handle, 1), false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  if (handles == nullptr) return win32::Fail(ERROR_INVALID_PARAMETER);
  return win32::Wait(std::span<const HANDLE>(handles, count), wait_all != FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) { win32::MachineClock().Sleep(win32::FromMilliseconds(milliseconds)); }

DWORD GetTickCount() { return win32::MachineClock().TickCount(); }

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  section->mutex = new core::Mutex(win32::MachineClock(), false, "critical section");
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { section->mutex->Wait(); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return section->mutex->Wait(core::Duration::zero()).status == core::WaitStatus::Signaled;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) { section->mutex->Release(); }

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete section->mutex;
  section->mutex = nullptr;
}
