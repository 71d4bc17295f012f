#pragma once

// Threads, waitable objects and waits of the Win32 layer. Every wait goes through the current
// machine's clock, so the virtual clock sees each thread that blocks here.

#include <memory>
#include <string>

#include "platform/core/clock.h"
#include "platform/win32/win32_types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creation_flags, LPDWORD thread_id);
// Ends the calling thread, which CreateThread must have started: the objects on its stack are
// destroyed on the way out, its exit code is the code and its handle is signalled. On any other
// thread (the program's first, a test's) it is a fault of the caller: the process stops with a
// message that says so.
[[noreturn]] void ExitThread(DWORD exit_code);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
DWORD GetCurrentThreadId();
BOOL CloseHandle(HANDLE handle);

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);
HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initial_count, LONG maximum_count,
                       LPCSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);
void Sleep(DWORD milliseconds);
DWORD GetTickCount();

// A critical section is a recursive mutex on the machine clock; the record only points at it.
struct CRITICAL_SECTION {
  velarion::core::Mutex* mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

namespace velarion::win32 {

// Everything a handle can name. Objects that can be waited on give their clock object.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
  virtual core::Waitable* waitable() { return nullptr; }
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Waits for every thread CreateThread started to end, and joins it; a test calls it before
// its machine goes away. (CreateThread joins the threads that have ended as it goes.)
void JoinThreads();
// Whether CreateThread started the calling thread (so that ExitThread may end it).
bool OnStartedThread();

// Makes GetCurrentThreadId on this thread answer the given id: the crash reporter runs the
// filter for the thread that crashed and takes on its id while it does.
void AdoptThreadId(DWORD id);

// The emulated process a thread runs in (see emulated_process.h). A thread that was given
// none belongs to the OS process itself; a thread CreateThread starts belongs to its
// creator's process.
struct ProcessIdentity {
  DWORD id = 0;
  // The user the process runs as; empty for the machine's own user.
  std::string user;
  // The file of a program image of its own (a full Windows path); empty when it runs the OS
  // process's program.
  std::string program_file;
};
void AdoptProcess(std::shared_ptr<const ProcessIdentity> process);
std::shared_ptr<const ProcessIdentity> CurrentProcess();

// Where the named objects of the current machine keep their files (its run/ folder).
std::string NamedObjectFileName(std::string_view name);

}  // namespace velarion::win32
