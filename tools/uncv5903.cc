// UnCV5903: the uninstaller as a program on an emulated PC. It runs the uninstaller's
// application on the PC below --root (its registry, device tree and Windows folder), as the
// program runs on the PC: no arguments reach it, it shows nothing and ends with its exit code.
//
//   UnCV5903 --root FOLDER

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/machine.h"
#include "platform/user/window_system.h"
#include "platform/win32/synch.h"
#include "setup/maint/uninstaller.h"
#include "tools/command_line.h"
#include "tools/program_run.h"

using namespace velarion;

int main(int argc, char** argv) {
  std::filesystem::path root;
  tools::CommandLine line(
      "UnCV5903", "--root FOLDER",
      "Runs the uninstaller on the emulated PC below FOLDER: every device of the modem family, present "
      "or not, is removed through its class installer with the INF files its driver key names; the "
      "OEM INF copies and inf\\other\\cvl*.inf files that name the modem go with their PNFs; on "
      "Windows 98 and Me the modem's Enum\\USB keys and the network-class entries of its driver files "
      "go too. Nothing is asked or shown.",
      "The PC's Windows version is the one its machine.conf names.\n"
      "Exit status: 0 when the uninstaller ran (it ends with 0 whatever it could not remove), 1 when "
      "the PC below FOLDER cannot be opened, 2 for a bad argument.");
  line.Option("--root", "FOLDER", "the PC's machine root (required)", tools::Path(&root));
  if (std::optional<int> end = line.Parse(argc, argv)) return *end;
  if (root.empty()) return line.Refuse("--root is missing; give the PC's machine folder");
  if (!std::filesystem::is_directory(root)) return line.Refuse(root.string() + ": no such folder");
  core::MachineOptions options;
  options.root = root;
  int refused = 0;
  std::unique_ptr<core::Machine> machine = tools::OpenMachine(line, options, &refused);
  if (machine == nullptr) return refused;
  int status = 0;
  {
    core::Machine::ScopedCurrent current(*machine);
    core::Clock::Registration registration = machine->clock().RegisterThread("main");
    maint::AddUninstallerResources();
    maint::CUnCV5903App application;
    status = AfxWinMain(nullptr, "", SW_HIDE);
    win32::JoinThreads();
    ui::ResetWindowSystem();
  }
  return status;
}
