/*
 * Wraps a thread handle: the constructor creates and resumes the thread, and the destructor closes
 * the handle without waiting, so the thread can outlive the object.
 */
#include "utility/core/worker_thread.h"

WorkerThread::WorkerThread(LPTHREAD_START_ROUTINE function, LPVOID parameter)
    : handle(CreateThread(nullptr, 0, function, parameter, CREATE_SUSPENDED, nullptr)) {
  if (handle != nullptr) ResumeThread(handle);
}

WorkerThread::~WorkerThread() {
  if (handle != nullptr) CloseHandle(handle);
}

DWORD WorkerThread::ExitCode() const {
  DWORD code = 0;
  if (handle == nullptr || !GetExitCodeThread(handle, &code)) return 0;
  return code;
}

bool WorkerThread::IsRunning() const { return handle != nullptr && ExitCode() == STILL_ACTIVE; }
