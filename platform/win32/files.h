#pragma once

// Files on the machine's C: drive through the Win32 calls and through the C library.

#include <cstdio>

#include "platform/win32/win32_types.h"

HANDLE CreateFile(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                  DWORD flags, HANDLE template_file);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPVOID overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPVOID overlapped);
DWORD GetFileSize(HANDLE file, LPDWORD high);
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
DWORD SetFilePointer(HANDLE file, LONG distance, LPLONG high, DWORD method);
BOOL CopyFile(LPCSTR existing, LPCSTR destination, BOOL fail_if_exists);
BOOL DeleteFile(LPCSTR name);
DWORD GetFileAttributes(LPCSTR name);
BOOL SetFileAttributes(LPCSTR name, DWORD attributes);
HANDLE FindFirstFile(LPCSTR pattern, LPWIN32_FIND_DATA data);
BOOL FindNextFile(HANDLE find, LPWIN32_FIND_DATA data);
BOOL FindClose(HANDLE find);

namespace velarion::win32 {

// Security attributes whose files are created readable and writable by their owner only
// (mode 0600 on the host); other files get the host's usual mode.
LPSECURITY_ATTRIBUTES OwnerOnlySecurity();

// The C library's fopen on the drive. Binary mode ("b") passes bytes through. Text mode (the
// default, or "t") follows Windows: every "\n" written becomes "\r\n", and a "\r" that comes
// before "\n" is dropped when read, so a file written in text mode reads back as it was
// written. Positions are byte offsets in the file. Null with errno set on failure.
std::FILE* CrtOpen(const char* windows_path, const char* mode);

}  // namespace velarion::win32
