// The utility as a program: TVXVelarion builds its process-wide objects in their order and runs
// the application on an emulated PC, headless, on the virtual clock. It prints what a person
// would see of it each second (the tray icon's tip and the sheet's state) and, after the
// given time, chooses Exit from the tray menu as the user would.
//
//   TVXVelarion [--demo usb|eth] [--switches TEXT] [--seconds N] [--root FOLDER]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/machine.h"
#include "platform/ui/menu.h"
#include "platform/ui/robot.h"
#include "platform/ui/ui.h"
#include "platform/win32/synch.h"
#include "tools/command_line.h"
#include "utility/core/version_info.h"
#include "utility/ui/process_objects.h"
#include "utility/ui/resources/utility_resources.h"

using namespace velarion;

namespace {

struct Options {
  std::string demo;
  std::string switches;
  double seconds = 5;
  std::filesystem::path root;
  bool open = false;
};

tools::CommandLine MakeCommandLine(Options* options) {
  tools::CommandLine line(
      "TVXVelarion", "[OPTION]...",
      "Runs the modem utility on a fresh emulated PC without a screen, on the virtual clock: its "
      "process-wide objects, the single-instance check, the modem scan and the main sheet hidden "
      "behind its tray icon, as the program starts on the PC. Each second it prints the tray "
      "icon's tip and whether the sheet shows; at the end it chooses Exit from the tray menu and "
      "prints how the utility stopped.",
      "Without --demo the utility searches for a real modem, and finds none on the emulated PC.\n"
      "VELARION_SEED replays a run's seed; the platform's own log (VELARION_LOG, warning unless set) "
      "goes to standard error.\n"
      "Exit status: 0 when the utility ran and stopped in order, 1 when it did not, 2 for a bad "
      "argument.");
  line.Option("--demo", "usb|eth", "the simulated modem to use (the utility's switch /demo=usb or /demo=eth)",
              tools::OneOf({"usb", "eth"}, &options->demo));
  line.Option("--switches", "TEXT",
              "more of the utility's own command line, for example \"/advanced\" (its switches begin "
              "with / or -)",
              [options](const std::string& value) {
                options->switches = value;
                return std::string();
              });
  line.Option("--seconds", "N", "how long the utility runs before Exit, 1 to 3600 seconds of the virtual clock "
              "(default 5)",
              tools::Seconds(1, 3600, &options->seconds));
  line.Flag("--open", "opens the sheet from the tray icon after the first second, as the user's click does; it shows "
            "the Monitor page until the end",
            [options] { options->open = true; });
  line.Option("--root", "FOLDER", "the machine root to use and keep instead of a temporary one",
              tools::Path(&options->root));
  return line;
}

struct Run {
  int seconds = 0;
  bool open = false;
  int shown = 0;
  bool exited = false;
};

void Report(Run* run, int second) {
  CWnd* sheet = AfxGetMainWnd();
  auto icons = ui::TrayIcons();
  std::string tip = icons.empty() ? "(no tray icon)" : icons[0].tip;
  bool visible = sheet != nullptr && sheet->IsWindowVisible();
  std::string page;
  if (auto* the_sheet = dynamic_cast<CTheSheet*>(sheet); visible && the_sheet != nullptr && the_sheet->GetActivePage()) {
    page = " on " + std::string(the_sheet->GetActivePage()->GetTitle());
  }
  std::printf("%4d s  tray \"%s\"  sheet %s%s\n", second, tip.c_str(), visible ? "shown" : "hidden", page.c_str());
  std::fflush(stdout);
  if (second == 1 && run->open && sheet != nullptr && !icons.empty()) {
    ui::ClickTrayIcon(sheet->m_hWnd, icons[0].id, WM_LBUTTONDOWN);
    ui::ClickTrayIcon(sheet->m_hWnd, icons[0].id, WM_LBUTTONUP);
    // A start-up test that failed opened it on Test; the user goes to Monitor.
    if (auto* the_sheet = dynamic_cast<CTheSheet*>(sheet)) the_sheet->SetActivePage(&the_sheet->m_ppMonitor);
  }
  if (second < run->seconds) {
    ui::robot::After(1000, [run, second] { Report(run, second + 1); });
    return;
  }
  if (sheet == nullptr || icons.empty()) return;
  // The user's way out: Exit from the icon's menu.
  ui::ScriptMenuChoices({ID_EXIT});
  run->exited = ui::ClickTrayIcon(sheet->m_hWnd, icons[0].id, WM_RBUTTONUP);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  tools::CommandLine line = MakeCommandLine(&options);
  if (std::optional<int> end = line.Parse(argc, argv)) return *end;
  setenv("VELARION_LOG", "warning", 0);
  bool temporary = options.root.empty();
  if (temporary) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velarion-utility-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return line.Refuse("cannot make a folder for the machine");
    options.root = pattern;
  }
  std::string command_line = options.demo.empty() ? options.switches : "/demo=" + options.demo + " " + options.switches;
  bool stopped_in_order = false;
  {
    core::MachineOptions machine_options;
    machine_options.root = options.root;
    machine_options.clock.kind = core::ClockKind::Virtual;
    core::Machine machine(machine_options);
    core::Machine::ScopedCurrent current(machine);
    core::Clock::Registration registration = machine.clock().RegisterThread("main");
    std::printf("TVXVelarion: \"%s\", %g s on the virtual clock, seed %llu\n", command_line.c_str(), options.seconds,
                static_cast<unsigned long long>(machine.seed()));
    utility::AddUtilityResources(resources::ModuleResources(nullptr));
    utility::AttachUtilityVersion(utility::kUtilityProgramPath);
    {
      // What the About page will read from the program's own file.
      VersionInfo version(nullptr);
      const char* product = version.GetProductName();
      const char* number = version.GetProductVersion();
      std::printf("version: %s %s\n", product != nullptr ? product : "(none)", number != nullptr ? number : "(none)");
    }
    Run run;
    run.seconds = static_cast<int>(options.seconds);
    run.open = options.open;
    {
      ProcessObjects objects;
      ui::robot::After(1000, [&run] { Report(&run, 1); });
      AfxWinMain(nullptr, command_line.c_str(), SW_SHOWNORMAL);
      stopped_in_order = run.exited && ModemData::Current() == nullptr && ModemScanExitCode() == 0 &&
                         ui::TrayIcons().empty();
      std::printf("stopped: %s (modem %s, scan thread %s, tray icon %s)\n", stopped_in_order ? "in order" : "NOT in order",
                  ModemData::Current() ? "still there" : "gone", ModemScanExitCode() ? "still there" : "gone",
                  ui::TrayIcons().empty() ? "removed" : "still there");
    }
    win32::JoinThreads();
    ui::ResetWindowSystem();
  }
  if (temporary) {
    std::error_code error;
    std::filesystem::remove_all(options.root, error);
  }
  return stopped_in_order ? 0 : 1;
}
