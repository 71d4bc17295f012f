#pragma once

// Programs from the drive. A program file of ours is a module of the host's own format (as the
// drivers are): a shared object built from the program's code alone, whose platform calls
// resolve in the program that starts it, with one entry point in place of the system's start
// of a Windows program. CreateProcessA (process.h) maps such a file and runs the entry as an
// emulated process.

#include <filesystem>
#include <string>

#include "platform/win32/win32_types.h"

namespace velarion::win32 {

inline constexpr const char* kProgramEntrySymbol = "VelarionProgramEntry";
// The command line after the program's name (as a Windows program's start gets it) and the
// show state; the result is the process's exit code.
using ProgramEntry = DWORD (*)(LPCSTR command_line, int show);

// Maps the file at the host path and finds its entry. The header is checked before anything of
// the file is loaded: an ELF shared object of this host's class, byte order and machine; then
// the file is copied and the copy mapped, so each process has the program's globals to itself
// and a file changed on the drive later changes no running process. ERROR_SUCCESS with
// *entry; ERROR_BAD_EXE_FORMAT for any other file, one that does not map or one without the
// entry (*why says which); another error when the file cannot be read. A mapped image stays
// until the OS process ends, since the windows, timers and threads a program leaves in the
// platform may still point into it.
LONG MapProgramImage(const std::filesystem::path& file, ProgramEntry* entry, std::string* why);

}  // namespace velarion::win32
