/*
 * Renames a drive entry by resolving both names to host paths, checking source and destination
 * with lstat, and passing the pair to rename(2). Each failure stores its code as the last error
 * and returns FALSE.
 */
#include "platform/win32/file_move.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/core/drive.h"
#include "platform/core/machine.h"
#include "platform/win32/synch.h"

BOOL MoveFileEx(LPCSTR existing, LPCSTR new_name, DWORD flags) {
  if (existing == nullptr || new_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const velarion::core::Drive& drive = velarion::core::Machine::Current().drive();
  velarion::core::Drive::Resolved from;
  velarion::core::Drive::Resolved to;
  LONG error = drive.Resolve(existing, from);
  if (error == ERROR_SUCCESS) error = drive.Resolve(new_name, to);
  if (error != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
  }
  struct stat status {};
  if (lstat(from.host.c_str(), &status) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // Without the flag an existing destination must be refused here, because rename(2) would replace
  // it silently. With lstat, even a link whose target is missing counts as existing.
  if (lstat(to.host.c_str(), &status) == 0 && (flags & MOVEFILE_REPLACE_EXISTING) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // rename(2) replaces the destination in one step: a reader sees the old file or the new.
  if (std::rename(from.host.c_str(), to.host.c_str()) != 0) {
    SetLastError(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
