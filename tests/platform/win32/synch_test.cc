/*
 * Checks the emulated Win32 threads, waits, mutexes, events, semaphores and critical sections, and
 * the sharing of named objects. Ownership belongs to a thread, so many tests probe an object from
 * a second one: RunThread starts a routine, passes it a ThreadArguments, waits for its end and
 * returns its exit code. Time-outs run on the machine's own clock and can be checked to the
 * millisecond. The last test forks a real second process and keeps the two in step with pipes.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/win32/synch.h"
#include "tests/platform/win32/win32_test.h"

namespace velarion::testing {
namespace {

using SynchTest = Win32Test;

// Passed to a thread by address and filled in by it. The test reads the result only after waiting
// for the thread, so no lock is needed, but the structure must live until then. Braces with one
// value set just the mutex.
struct ThreadArguments {
  HANDLE mutex = nullptr;
  HANDLE event = nullptr;
  DWORD result = 0;
  DWORD code = 0;
};

// Returns without releasing the mutex, so a thread that got it ends as its owner and abandons it.
DWORD TakeMutexAndReturn(LPVOID parameter) {
  auto* arguments = static_cast<ThreadArguments*>(parameter);
  arguments->result = WaitForSingleObject(arguments->mutex, INFINITE);
  return arguments->code;
}

// A probe for whether another thread owns the mutex: WAIT_OBJECT_0 means it was free, WAIT_TIMEOUT
// that it was held. A mutex it takes is given back, so probing does not change the state.
DWORD WaitMutexBriefly(LPVOID parameter) {
  auto* arguments = static_cast<ThreadArguments*>(parameter);
  arguments->result = WaitForSingleObject(arguments->mutex, 100);
  if (arguments->result == WAIT_OBJECT_0) ReleaseMutex(arguments->mutex);
  return 0;
}

// Runs the routine to its end before returning, so the arguments may be locals of the test. A
// probe has to run here and not on the test's thread, where a mutex the test already owns could
// simply be taken again.
DWORD RunThread(LPTHREAD_START_ROUTINE routine, ThreadArguments& arguments) {
  HANDLE thread = CreateThread(nullptr, 0, routine, &arguments, 0, nullptr);
  EXPECT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  CloseHandle(thread);
  return code;
}

TEST_F(SynchTest, WaitAnyReportsTheLowestSignalledIndex) {
  HANDLE events[3];
  for (HANDLE& event : events) event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // The higher index is set first, so the result of 1 comes from position in the array and not
  // from the order of signaling.
  SetEvent(events[2]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  // These are manual-reset events, which a wait leaves set; without the reset index 1 would be
  // reported again.
  ResetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);

  // The utility's lock pair: once terminate is set, every lock attempt reports terminate even
  // though the mutex is free.
  HANDLE pair[2] = {events[0], CreateMutex(nullptr, FALSE, nullptr)};
  SetEvent(pair[0]);
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, INFINITE), WAIT_OBJECT_0);
  ThreadArguments arguments{pair[1]};
  RunThread(WaitMutexBriefly, arguments);
  EXPECT_EQ(arguments.result, WAIT_OBJECT_0) << "reporting terminate must not take the mutex";
}

TEST_F(SynchTest, WaitAllTakesEverythingOrNothing) {
  HANDLE objects[2] = {CreateMutex(nullptr, FALSE, nullptr), CreateEvent(nullptr, FALSE, FALSE, nullptr)};
  // The mutex is free but the event is not set, so the wait times out. The probe then shows that
  // the mutex was not kept in the meantime.
  EXPECT_EQ(WaitForMultipleObjects(2, objects, TRUE, 50), WAIT_TIMEOUT);
  ThreadArguments arguments{objects[0]};
  RunThread(WaitMutexBriefly, arguments);
  EXPECT_EQ(arguments.result, WAIT_OBJECT_0) << "a failed wait-all left the mutex owned";

  SetEvent(objects[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, objects, TRUE, 50), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(objects[1], 0), WAIT_TIMEOUT) << "the auto-reset event was consumed";
  // This thread now owns the mutex, so the second thread's probe has to time out.
  RunThread(WaitMutexBriefly, arguments);
  EXPECT_EQ(arguments.result, WAIT_TIMEOUT) << "wait-all did not take the mutex";
}

TEST_F(SynchTest, MutexIsRecursiveAndOwned) {
  // Initial ownership counts as the first take and the wait below as the second, so two releases
  // are needed to free the mutex and a third is refused.
  HANDLE mutex = CreateMutex(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ThreadArguments arguments{mutex};
  EXPECT_TRUE(ReleaseMutex(mutex));
  RunThread(WaitMutexBriefly, arguments);
  EXPECT_EQ(arguments.result, WAIT_TIMEOUT) << "one release of two takes freed the mutex";
  EXPECT_TRUE(ReleaseMutex(mutex));
  RunThread(WaitMutexBriefly, arguments);
  EXPECT_EQ(arguments.result, WAIT_OBJECT_0);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

TEST_F(SynchTest, ThreadThatEndsOwningAMutexAbandonsIt) {
  HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
  ThreadArguments arguments{mutex};
  arguments.code = 7;
  EXPECT_EQ(RunThread(TakeMutexAndReturn, arguments), 7u);
  EXPECT_EQ(arguments.result, WAIT_OBJECT_0);
  // An abandoned mutex still passes to the waiter, which is why the release that follows succeeds.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandonment is reported once";

  // Among several objects the abandoned mutex's own index is reported.
  HANDLE second = CreateMutex(nullptr, FALSE, nullptr);
  ReleaseMutex(mutex);
  // The event at index 0 is never set, so only the mutex at index 1 can end the wait, giving
  // WAIT_ABANDONED_0 + 1.
  HANDLE pair[2] = {CreateEvent(nullptr, TRUE, FALSE, nullptr), second};
  ThreadArguments again{second};
  RunThread(TakeMutexAndReturn, again);
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_ABANDONED_0 + 1);
}

TEST_F(SynchTest, SuspendedThreadRunsOnResumeAndItsHandleOutlivesIt) {
  HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
  ThreadArguments arguments{mutex};
  arguments.code = 42;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, TakeMutexAndReturn, &arguments, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(thread, 1000), WAIT_TIMEOUT) << "a suspended thread ran";
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // ResumeThread returns the suspend count from before the call: 1, which drops to 0 and lets the
  // thread run.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
  EXPECT_TRUE(CloseHandle(thread));
  // Closing the handle is what makes it invalid; the end of the thread alone did not.
  EXPECT_FALSE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(thread));
}

// ExitThread from deep in a thread's calls: what is on its stack is destroyed, the code after
// the call never runs, the exit code is the one given and the handle is signalled.
struct ExitArguments {
  bool destroyed = false;
  bool ran_on = false;
  bool started = false;
};
// Its destructor sets the flag, so the flag shows whether the stack was unwound.
struct NotesItsEnd {
  bool* destroyed;
  ~NotesItsEnd() { *destroyed = true; }
};
// The guard sits one call below the thread routine, so unwinding has to pass through this frame.
void EndFromInside(ExitArguments& arguments) {
  NotesItsEnd guard{&arguments.destroyed};
  ExitThread(0);
}
DWORD ExitsThroughACall(LPVOID parameter) {
  auto* arguments = static_cast<ExitArguments*>(parameter);
  // Noted from inside the thread; the test's own thread must give the opposite answer.
  arguments->started = win32::OnStartedThread();
  EndFromInside(*arguments);
  arguments->ran_on = true;
  // 99 would be the exit code if the thread ran on; the test expects the 0 given to ExitThread.
  return 99;
}

TEST_F(SynchTest, ExitThreadEndsTheThreadWithItsStackUnwound) {
  ExitArguments arguments;
  HANDLE thread = CreateThread(nullptr, 0, ExitsThroughACall, &arguments, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // Starts at a value other than 0, so the 0 expected below must have been written by
  // GetExitCodeThread.
  DWORD code = STILL_ACTIVE;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(arguments.started);
  EXPECT_TRUE(arguments.destroyed) << "the thread's stack was not unwound";
  EXPECT_FALSE(arguments.ran_on) << "the thread went on after ExitThread";
  CloseHandle(thread);
  EXPECT_FALSE(win32::OnStartedThread()) << "the test's own thread counts as started";
}

TEST_F(SynchTest, ExitThreadOnAThreadThePlatformDidNotStartStopsWithAMessage) {
  // In this style the test program is started anew for the dying process instead of only being
  // forked.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying process runs this test from the start, with a machine root of its own that no
  // TearDown removes: it removes the root itself before it dies.
  EXPECT_DEATH(
      {
        std::error_code error;
        std::filesystem::remove_all(root(), error);
        ExitThread(0);
      },
      "CreateThread did not start");
}

TEST_F(SynchTest, SleepAndTimeOutsRunOnTheMachineClock) {
  DWORD start = GetTickCount();
  Sleep(0);
  // Sleep(0) does not move the clock, and a longer sleep moves it by exactly the time asked for.
  // The timed-out wait adds its 2500 to the 180000, giving 182500.
  EXPECT_EQ(GetTickCount(), start);
  Sleep(180000);
  EXPECT_EQ(GetTickCount() - start, 180000u);
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 2500), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount() - start, 182500u);
}

TEST_F(SynchTest, AutoResetEventReleasesOneWaitAndSemaphoreCounts) {
  // Auto-reset and set from the start: the first wait consumes the signal and the second finds
  // none.
  HANDLE event = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

  // Starts at 1 with a maximum of 2. One release makes it 2 and reports the 1 before it; another
  // would make 3 and is refused, leaving 2. That is why exactly two waits succeed.
  HANDLE semaphore = CreateSemaphore(nullptr, 1, 2, nullptr);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  // An initial count above the maximum creates nothing.
  EXPECT_EQ(CreateSemaphore(nullptr, 3, 2, nullptr), nullptr);
}

CRITICAL_SECTION g_section;
std::atomic<bool> g_entered{false};
// Works on the globals and ignores its parameter, so the test passes RunThread arguments that are
// not used.
DWORD TryTheSection(LPVOID) {
  g_entered = TryEnterCriticalSection(&g_section) != FALSE;
  if (g_entered) LeaveCriticalSection(&g_section);
  return 0;
}

TEST_F(SynchTest, CriticalSectionIsRecursive) {
  InitializeCriticalSection(&g_section);
  EnterCriticalSection(&g_section);
  EnterCriticalSection(&g_section);
  // One leave of two enters keeps the section held, so the other thread's try must fail until the
  // second leave.
  LeaveCriticalSection(&g_section);
  ThreadArguments unused;
  RunThread(TryTheSection, unused);
  EXPECT_FALSE(g_entered);
  LeaveCriticalSection(&g_section);
  RunThread(TryTheSection, unused);
  EXPECT_TRUE(g_entered);
  DeleteCriticalSection(&g_section);
}

TEST_F(SynchTest, WaitRefusesBadArguments) {
  // The event is set, so a wait that got past the argument checks would succeed; the failures come
  // from the counts alone. 64 handles is the Win32 limit, and 65 is the first count above it.
  HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  HANDLE handles[65];
  for (HANDLE& handle : handles) handle = event;
  EXPECT_EQ(WaitForMultipleObjects(65, handles, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(0, handles, FALSE, 0), WAIT_FAILED);
  CloseHandle(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SynchTest, NamedObjectsAreSharedWithinTheProcess) {
  HANDLE first = CreateEvent(nullptr, TRUE, FALSE, "Velarion test event");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = CreateEvent(nullptr, TRUE, FALSE, "Velarion test event");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Two handles to one object: the event set through the first ends a wait on the second.
  EXPECT_NE(first, second);
  SetEvent(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);

  // Object types share one set of names, so a name held by an event cannot become a mutex.
  EXPECT_EQ(CreateMutex(nullptr, FALSE, "Velarion test event"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HANDLE other_case = CreateEvent(nullptr, TRUE, FALSE, "VELARION TEST EVENT");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "object names are case-sensitive";

  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(other_case);
  CreateEvent(nullptr, TRUE, FALSE, "Velarion test event");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "the name outlived its last handle";
}

TEST_F(SynchTest, NamedMutexThatMayNotBeOpenedIsAccessDenied) {
  // The platform itself gives the name of the file behind the object, so the test can create that
  // file first and take away all access to it.
  std::string file = win32::NamedObjectFileName("Protected");
  std::ofstream(file).put('x');
  chmod(file.c_str(), 0);
  EXPECT_EQ(CreateMutex(nullptr, FALSE, "Protected"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// A second process cannot share the virtual clock; nothing here waits on it.
TEST_F(SynchTest, NamedMutexIsSeenAcrossProcesses) {
  const char* name = "Tarvex Velarion {CE24532D-9709-40fd-AD50-5F8457360490}";
  // One pipe for each direction. The child reports only after creating the mutex and then blocks
  // on its read, so it holds the name during the parent's attempts.
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE mutex = CreateMutex(nullptr, FALSE, name);
    // 0xFFFFFFFF stands for a mutex that was not created, so it cannot pass for ERROR_SUCCESS.
    DWORD error = mutex != nullptr ? GetLastError() : 0xFFFFFFFF;
    (void)!write(to_parent[1], &error, sizeof error);
    char done;
    (void)!read(to_child[0], &done, 1);
    // Leaves without running the exit handlers and the rest of the tests that the child copied
    // from its parent. The mutex handle is still open here, so the end of the process has to free
    // the name.
    _exit(0);
  }
  // Starts at a value other than ERROR_SUCCESS, so only what the child sent can satisfy the check.
  DWORD child_error = 1;
  ASSERT_EQ(read(to_parent[0], &child_error, sizeof child_error), static_cast<ssize_t>(sizeof child_error));
  EXPECT_EQ(child_error, static_cast<DWORD>(ERROR_SUCCESS));

  // Initial ownership is asked for, but it counts only for a newly created mutex, so the release
  // below must fail.
  HANDLE mine = CreateMutex(nullptr, TRUE, name);
  EXPECT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(ReleaseMutex(mine)) << "an existing name gave the caller initial ownership";
  CloseHandle(mine);

  (void)!write(to_child[1], "x", 1);
  int status = 0;
  // The child has to be gone before the name is tried again, or it could still be holding it.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  mine = CreateMutex(nullptr, FALSE, name);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "the ended process still holds the name";
  CloseHandle(mine);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

}  // namespace
}  // namespace velarion::testing
