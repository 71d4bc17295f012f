// The utility as a program module: what the system's start of TVXVelarion.exe does, for a
// program that starts it from its file on the drive (CreateProcessA maps the module and runs
// this entry as a process of its own). The module holds the utility's code only; its platform
// calls resolve in the program that maps it.

#include <type_traits>

#include "platform/afx/app.h"
#include "platform/resources/resources.h"
#include "platform/win32/modules.h"
#include "platform/win32/program_image.h"
#include "utility/ui/process_objects.h"
#include "utility/ui/resources/utility_resources.h"

extern "C" DWORD VelarionProgramEntry(LPCSTR command_line, int show) {
  using namespace velarion;
  utility::AddUtilityResources(resources::ModuleResources(nullptr));
  // The version resource belongs to the file the process was started from.
  char program[MAX_PATH] = "";
  GetModuleFileName(nullptr, program, sizeof program);
  utility::AttachUtilityVersion(program);
  ProcessObjects objects;
  // The sheet, its tray icon and a second instance tell their messages apart by the numbers the
  // machine registered for them; without them the tray's Exit never reaches the sheet.
  if (InstanceMessage::Id() == 0 || TrayMessages::TrayNotify() == 0 || TrayMessages::TaskbarCreated() == 0) return 1;
  return static_cast<DWORD>(AfxWinMain(nullptr, command_line, show));
}

static_assert(std::is_same_v<decltype(&VelarionProgramEntry), velarion::win32::ProgramEntry>);
