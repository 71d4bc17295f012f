/*
 * Gives the Win32 type names fixed-width host types, so that LONG and ULONG stay four bytes even
 * where the host's long has eight. Handles are pointers in type only: HandleFromValue and
 * ValueFromHandle carry a 32-bit number in and out of them. The status values are LONG constants,
 * the type the registry calls return. BOOL takes four bytes and BOOLEAN one, so the two cannot be
 * swapped inside a record.
 */
#pragma once

// The basic Windows types and status values that the system's code is written against.
// Sizes are the 32-bit system's: a record that carries them keeps its layout.

#include <cstdint>

using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using CHAR = char;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using BOOLEAN = std::uint8_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using REGSAM = DWORD;
using LPSTR = char*;
using LPCSTR = const char*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PVOID = void*;
using LPVOID = void*;

static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(WORD) == 2);

#ifndef TRUE
// Only TRUE is tested, so a header that defined it earlier must supply FALSE as well.
#define TRUE 1
#define FALSE 0
#endif

// A handle is a pointer-sized value that carries a 32-bit number from the platform's handle
// table (or a predefined constant); it is never dereferenced.
#define VEL_DECLARE_HANDLE(name) \
  struct name##__;               \
  using name = name##__*
// HKEY points to a struct that is declared but not defined here, so another pointer type does not
// turn into an HKEY without a cast. Any HKEY still converts to HANDLE, which is void*.
VEL_DECLARE_HANDLE(HKEY);
using HANDLE = void*;

namespace velarion::core {
template <class H>
inline H HandleFromValue(std::uint32_t value) {
  // Widened through an unsigned type, so on a 64-bit host 0x80000002 becomes 0x0000000080000002,
  // with no sign extension.
  return reinterpret_cast<H>(static_cast<std::uintptr_t>(value));
}
template <class H>
inline std::uint32_t ValueFromHandle(H handle) {
  // Keeps the low 32 bits, which gives back exactly the number HandleFromValue was given.
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}
}  // namespace velarion::core

// A count of 100-nanosecond steps since the start of 1601 (UTC), equal to dwHighDateTime * 2^32 +
// dwLowDateTime. Two DWORDs need only four-byte alignment, so combine the halves by arithmetic
// rather than reading them through a ULONGLONG pointer.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

// Win32 error codes.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_INVALID_FUNCTION = 1;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_INVALID_DATA = 13;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_NO_MORE_FILES = 18;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_READ_FAULT = 30;
inline constexpr LONG ERROR_SHARING_VIOLATION = 32;
inline constexpr LONG ERROR_HANDLE_EOF = 38;
inline constexpr LONG ERROR_NOT_SUPPORTED = 50;
inline constexpr LONG ERROR_BAD_NETPATH = 53;
inline constexpr LONG ERROR_FILE_EXISTS = 80;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_BROKEN_PIPE = 109;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_INVALID_NAME = 123;
inline constexpr LONG ERROR_MOD_NOT_FOUND = 126;
inline constexpr LONG ERROR_PROC_NOT_FOUND = 127;
inline constexpr LONG ERROR_DIR_NOT_EMPTY = 145;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_BAD_EXE_FORMAT = 193;
inline constexpr LONG ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr LONG ERROR_MORE_DATA = 234;
// Ends an enumeration: the index has passed the last item, which a loop takes as its normal end.
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_DIRECTORY = 267;
inline constexpr LONG ERROR_NOT_OWNER = 288;
inline constexpr LONG ERROR_TOO_MANY_POSTS = 298;
inline constexpr LONG ERROR_OPERATION_ABORTED = 995;
// Not a failure: the overlapped operation has started and will complete later.
inline constexpr LONG ERROR_IO_PENDING = 997;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_BADKEY = 1010;
inline constexpr LONG ERROR_CANTOPEN = 1011;
inline constexpr LONG ERROR_CANTREAD = 1012;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_TIMEOUT = 1460;
