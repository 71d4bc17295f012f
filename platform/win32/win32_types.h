/*
 * Supplies the shared vocabulary of the Win32 calls: handle types, plain records that callers and
 * the layer fill in for each other, and the constants passed in or returned. The records own
 * nothing; their pointers refer to storage held elsewhere. Constants are inline, so each source
 * that includes them shares one definition. Where a record's size is part of the contract, a
 * static_assert beside it stops the build if a field change alters it.
 */
#pragma once

// Types, records and constants of the Win32 user-mode calls that only user-mode code uses.
// Record sizes are those of the 32-bit system, so a record handed across keeps its layout.

#include <cstddef>
#include <cstdint>

#include "platform/core/os_profile.h"
#include "platform/core/win_types.h"

VEL_DECLARE_HANDLE(HINSTANCE);
using HMODULE = HINSTANCE;
VEL_DECLARE_HANDLE(HWND);
using FARPROC = void (*)();
using LPCVOID = const void*;
using LPLONG = LONG*;
using LCID = DWORD;
using LCTYPE = DWORD;
using SIZE_T = std::size_t;
using HCRYPTPROV = std::uintptr_t;
using HCRYPTHASH = std::uintptr_t;
using HCRYPTKEY = std::uintptr_t;
using ALG_ID = UINT;

// All bits set, so it differs from a null handle, and a check for one does not catch the other. It
// is const and not constexpr because a reinterpret_cast is not allowed in a constant expression.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

// Has the same value as WAIT_FAILED, but this one is a timeout passed in and that one a result.
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
// With at most 64 handles, WAIT_OBJECT_0 plus an index covers 0 to 63 and WAIT_ABANDONED_0 plus an
// index covers 128 to 191, so neither range meets the other or WAIT_TIMEOUT.
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
// Shares the number space of thread exit codes: a thread that ends with 259 looks as if it still
// ran.
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

// Standard access rights.
inline constexpr DWORD READ_CONTROL = 0x00020000;

// Files.
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
// These five are alternatives, not bits to combine, unlike the share modes above and the
// attributes below.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// Compare with this before testing single attributes: every bit is set, so a failed query would
// otherwise pass for a directory.
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
// Counts the terminating NUL, so a path has at most 259 characters.
inline constexpr std::size_t MAX_PATH = 260;

struct WIN32_FIND_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  // The high half comes first; the full size is the high half shifted left by 32 bits plus the low
  // half.
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
// The fields take 4 + 24 + 16 + 260 + 14 = 318 bytes, rounded up to 320 by the alignment of DWORD.
static_assert(sizeof(WIN32_FIND_DATA) == 320);
using LPWIN32_FIND_DATA = WIN32_FIND_DATA*;

// Versions.
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = velarion::core::VER_PLATFORM_WIN32_WINDOWS;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = velarion::core::VER_PLATFORM_WIN32_NT;
struct OSVERSIONINFO {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
// GetVersionEx tells the two version records apart by this size and that of OSVERSIONINFOEX, so
// they must stay different.
static_assert(sizeof(OSVERSIONINFO) == 148);

// The first six fields must match OSVERSIONINFO in type and order, because GetVersionEx fills them
// through a pointer to the shorter record.
struct OSVERSIONINFOEX {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEX) == 156);
inline constexpr BYTE VER_NT_WORKSTATION = 1;

// Locale.
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCTYPE LOCALE_SDECIMAL = 0x0E;
inline constexpr LCTYPE LOCALE_STHOUSAND = 0x0F;
inline constexpr LCTYPE LOCALE_SGROUPING = 0x10;
inline constexpr LCTYPE LOCALE_IDIGITS = 0x11;
inline constexpr LCTYPE LOCALE_ILZERO = 0x12;
inline constexpr LCTYPE LOCALE_INEGNUMBER = 0x1010;

struct NUMBERFMT {
  UINT NumDigits;
  UINT LeadingZero;
  // Each decimal digit is a group size: 3 makes groups of three, 32 a group of three and then
  // twos.
  UINT Grouping;
  LPSTR lpDecimalSep;
  LPSTR lpThousandSep;
  UINT NegativeOrder;
};

// Crypto.
inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
inline constexpr DWORD CRYPT_MACHINE_KEYSET = 0x20;
inline constexpr ALG_ID CALG_MD5 = 0x8003;
inline constexpr DWORD HP_ALGID = 0x1;
inline constexpr DWORD HP_HASHVAL = 0x2;
inline constexpr DWORD HP_HASHSIZE = 0x4;
// The top bit is set in each of these codes, so as a LONG they are negative; the cast keeps the
// bits.
inline constexpr LONG NTE_BAD_HASH = static_cast<LONG>(0x80090002);
inline constexpr LONG NTE_BAD_ALGID = static_cast<LONG>(0x80090008);
inline constexpr LONG NTE_BAD_TYPE = static_cast<LONG>(0x8009000A);
inline constexpr LONG NTE_PROV_TYPE_NOT_DEF = static_cast<LONG>(0x80090017);
inline constexpr LONG NTE_FAIL = static_cast<LONG>(0x80090020);

// Structured exceptions.
inline constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
inline constexpr DWORD EXCEPTION_BREAKPOINT = 0x80000003;
inline constexpr DWORD STATUS_FATAL_APP_EXIT = 0x40000015;
// The code a C++ exception is raised with on the system ("msc" with a marker byte).
inline constexpr DWORD EXCEPTION_CPP_EXCEPTION = 0xE06D7363;
inline constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
inline constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  // Only the first NumberParameters entries carry meaning.
  std::uintptr_t ExceptionInformation[15];
};
// The processor state is not captured; the record exists so that the pointers have a target.
struct CONTEXT {
  DWORD ContextFlags;
};
struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  CONTEXT* ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;
using LPTOP_LEVEL_EXCEPTION_FILTER = LONG (*)(EXCEPTION_POINTERS*);

// Shell.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;
// ShellExecute reports success with a value above 32, so these small results are failures.
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_NOASSOC = 31;

// Errors only user mode reports.
inline constexpr LONG ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr LONG ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr LONG ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
