#pragma once

// Crash handling: the unhandled-exception filter, bridged from fatal signals and from C++
// exceptions that nobody catches, and a small minidump of our own.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/win32/win32_types.h"

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();

enum MINIDUMP_TYPE { MiniDumpNormal = 0 };
struct MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;
};
using PMINIDUMP_EXCEPTION_INFORMATION = MINIDUMP_EXCEPTION_INFORMATION*;
// The debug-help library's export, served by the built-in dbghelp.dll stand-in. Writes the
// dump below to the file; the user and callback streams are not supported and must be null.
BOOL MiniDumpWriteDump(HANDLE process, DWORD process_id, HANDLE file, MINIDUMP_TYPE type,
                       PMINIDUMP_EXCEPTION_INFORMATION exception, const void* user_streams,
                       const void* callback);
using MINIDUMPWRITEDUMP = decltype(&MiniDumpWriteDump);

namespace velarion::win32 {

// The dump file: this header, then module_count module records, each a 16-bit little-endian
// length and the module's full Windows path. Every number is little-endian.
struct DumpHeader {
  BYTE signature[4];  // "VDMP"
  BYTE version[4];    // 1
  BYTE exception_code[4];
  BYTE thread_id[4];
  BYTE process_id[4];
  BYTE module_count[4];
  BYTE system_time[8];  // 100 ns units since 1601
};
static_assert(sizeof(DumpHeader) == 32);

struct DumpContents {
  DWORD exception_code = 0;
  DWORD thread_id = 0;
  DWORD process_id = 0;
  std::int64_t system_time = 0;
  std::vector<std::string> modules;
};

// The most a dump holds: its header and the loaded modules' paths come to a few KB; the
// writer lists no more modules than fit, and a reader reads no further.
inline constexpr std::size_t kLongestDump = 1 << 20;

// Reads a dump; on a malformed one gives none and says why.
std::optional<DumpContents> ReadDump(std::span<const BYTE> bytes, std::string* error);

}  // namespace velarion::win32
