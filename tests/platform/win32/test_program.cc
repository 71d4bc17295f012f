// A program from the drive for the process tests, built as a program module: it links nothing of
// the platform, whose calls resolve in the test program that starts it. It writes what it
// finds of itself into C:\started-<count>.txt, waits until C:\release exists and ends with 40
// plus its show state.

#include <cstdio>
#include <string>

#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "platform/win32/program_image.h"
#include "platform/win32/synch.h"
#include "platform/win32/crash.h"

namespace {
// A global of the image: each process maps its own copy, so each counts from zero.
int starts = 0;
}  // namespace

extern "C" DWORD VelarionProgramEntry(LPCSTR command_line, int show) {
  ++starts;
  char program[MAX_PATH] = "";
  GetModuleFileName(nullptr, program, sizeof program);
  std::string report = std::to_string(GetCurrentProcessId()) + "|" + program + "|" + command_line + "|" +
                       std::to_string(show) + "|" + std::to_string(starts);
  std::string name = "C:\\started-" + std::string(command_line).substr(0, 1) + ".txt";
  if (std::FILE* file = velarion::win32::CrtOpen(name.c_str(), "wb")) {
    std::fwrite(report.data(), 1, report.size(), file);
    std::fclose(file);
  }
  while (GetFileAttributes("C:\\release") == INVALID_FILE_ATTRIBUTES) Sleep(10);
  return 40 + static_cast<DWORD>(show);
}

static_assert(std::is_same_v<decltype(&VelarionProgramEntry), velarion::win32::ProgramEntry>);
