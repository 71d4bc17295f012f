// The uninstaller as a program module: what the system's start of UnCV5903.exe does, for a
// program that starts it from its file on the drive (CreateProcessA maps the module and runs
// this entry as a process of its own). The module holds the uninstaller's code only; its
// platform calls resolve in the program that maps it. It reads no argument and shows nothing.

#include <type_traits>

#include "platform/afx/app.h"
#include "platform/win32/program_image.h"
#include "setup/maint/uninstaller.h"

extern "C" DWORD VelarionProgramEntry(LPCSTR /*command_line*/, int show) {
  using namespace velarion;
  maint::AddUninstallerResources();
  maint::CUnCV5903App application;
  return static_cast<DWORD>(AfxWinMain(nullptr, "", show));
}

static_assert(std::is_same_v<decltype(&VelarionProgramEntry), velarion::win32::ProgramEntry>);
