// The utility as a program: TVXVelarion builds its process-wide objects in their order and runs
// the application on an emulated PC, headless, on the virtual clock. It prints what a person
// would see of it each second (the tray icon's tip and the sheet's state) and, after the
// given time, chooses Exit from the tray menu as the user would. Live (--live, or
// VELARION_UI=live), the same program shows its windows on the X display on the real clock,
// until the user ends it (or for --seconds when given).
//
//   TVXVelarion [--demo usb|eth] [--switches TEXT] [--seconds N] [--root FOLDER] [--live|--headless]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/machine.h"
#include "platform/core/registry_api.h"
#include "platform/shell/file_dialog.h"
#include "platform/user/menu.h"
#include "platform/user/message_box.h"
#include "platform/user/robot.h"
#include "platform/user/window_system.h"
#include "platform/win32/data_exchange.h"
#include "platform/win32/synch.h"
#include "tools/command_line.h"
#include "tools/live_display.h"
#include "tools/program_run.h"
#include "utility/core/version_info.h"
#include "utility/ui/help_topics.h"
#include "utility/ui/password_dlg.h"
#include "utility/ui/process_objects.h"
#include "utility/ui/resources/utility_resources.h"

using namespace velarion;

namespace {

enum class Screen { Unchosen, Headless, Live };

struct Options {
  std::string demo;
  std::string switches;
  double seconds = 5;
  bool seconds_given = false;
  std::filesystem::path root;
  bool open = false;
  Screen screen = Screen::Unchosen;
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
      "Live, the sheet opens from the tray icon as on the PC (the display's system tray, or a small "
      "window in the screen's corner standing in for it); Escape hides it, its close box or Exit ends "
      "the utility, and so does the display going away. The display is DISPLAY's; --live is never "
      "chosen by DISPLAY alone. VELARION_UI=live or headless chooses when neither option is given.\n"
      "VELARION_SEED replays a run's seed; the platform's own log (VELARION_LOG, warning unless set) "
      "goes to standard error.\n"
      "Exit status: 0 when the utility ran and stopped in order, 1 when it did not or no display "
      "could be had live, 2 for a bad argument or VELARION_UI value.");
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
              [options, check = tools::Seconds(1, 3600, &options->seconds)](const std::string& value) {
                options->seconds_given = true;
                return check(value);
              });
  line.Flag("--open", "opens the sheet from the tray icon after the first second, as the user's click does; it shows "
            "the Monitor page until the end",
            [options] { options->open = true; });
  line.Option("--root", "FOLDER", "the machine root to use and keep instead of a temporary one",
              tools::Path(&options->root));
  line.Flag("--live", "show the utility on the X display in DISPLAY, on the real clock; without --seconds it runs "
            "until it is ended", [options] { options->screen = Screen::Live; });
  line.Flag("--headless", "no display: the virtual clock and a tray icon nobody sees (the default)",
            [options] { options->screen = Screen::Headless; });
  return line;
}

struct Run {
  int seconds = 0;
  bool open = false;
  int shown = 0;
  bool exited = false;
  bool live = false;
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
  if (run->seconds == 0 || second < run->seconds) {
    ui::robot::After(1000, [run, second] { Report(run, second + 1); });
    return;
  }
  if (sheet == nullptr || icons.empty()) return;
  if (run->live) {
    // On a screen the icon's menu waits for a person: the run's end chooses its Exit command.
    run->exited = sheet->PostMessage(WM_COMMAND, ID_EXIT, 0) != FALSE;
    return;
  }
  // The user's way out: Exit from the icon's menu.
  ui::ScriptMenuChoices({ID_EXIT});
  run->exited = ui::ClickTrayIcon(sheet->m_hWnd, icons[0].id, WM_RBUTTONUP);
}

// The PC the utility runs on has it installed, and its installation leaves the utility's key
// in the registry: the utility itself only opens that key (and stores the password digest
// under it), as on the PC. A fresh machine root gets the key here; one that has it keeps it.
bool PrepareInstalledKey() {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, LoadResourceString(IDS_PASSWORD_KEY).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                     nullptr, &key, &disposition) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  tools::CommandLine line = MakeCommandLine(&options);
  if (std::optional<int> end = line.Parse(argc, argv)) return *end;
  if (options.screen == Screen::Unchosen) {
    const char* chosen = std::getenv("VELARION_UI");
    std::string value = chosen != nullptr ? chosen : "";
    if (value == "live") {
      options.screen = Screen::Live;
    } else if (value.empty() || value == "headless") {
      options.screen = Screen::Headless;
    } else {
      return line.Refuse("VELARION_UI: '" + value + "' is not allowed; give live or headless");
    }
  }
  bool live = options.screen == Screen::Live;
  setenv("VELARION_LOG", "warning", 0);
  std::unique_ptr<ui::x11::X11Screen> screen;
  if (live) {
    screen = tools::ConnectLiveDisplay("TVXVelarion", "run it without a display with --headless");
    if (!screen) return 1;
  }
  // Without --root a fresh one, removed at the end.
  tools::MachineFolder folder(options.root, "velarion-utility");
  if (folder.path().empty()) return line.Refuse("cannot make a folder for the machine");
  std::string command_line = options.demo.empty() ? options.switches : "/demo=" + options.demo + " " + options.switches;
  bool stopped_in_order = false;
  {
    core::MachineOptions machine_options;
    machine_options.root = folder.path();
    machine_options.clock.kind = live ? core::ClockKind::Real : core::ClockKind::Virtual;
    int refused = 0;
    std::unique_ptr<core::Machine> opened = tools::OpenMachine(line, machine_options, &refused);
    if (opened == nullptr) return refused;
    core::Machine& machine = *opened;
    core::Machine::ScopedCurrent current(machine);
    core::Clock::Registration registration = machine.clock().RegisterThread("main");
    if (live) {
      std::printf("TVXVelarion: \"%s\", live on the display %s, seed %llu\n", command_line.c_str(),
                  screen->name().c_str(), static_cast<unsigned long long>(machine.seed()));
    } else {
      std::printf("TVXVelarion: \"%s\", %g s on the virtual clock, seed %llu\n", command_line.c_str(), options.seconds,
                  static_cast<unsigned long long>(machine.seed()));
    }
    utility::AddUtilityResources(resources::ModuleResources(nullptr));
    utility::AttachUtilityVersion(utility::kUtilityProgramPath);
    if (!utility::InstallHelpTopics()) {
      std::fprintf(stderr, "TVXVelarion: cannot write the utility's help pages on the machine: Help will report them "
                   "missing\n");
    }
    if (!PrepareInstalledKey()) {
      std::fprintf(stderr, "TVXVelarion: cannot make the utility's key %s on the machine: its password cannot be "
                   "set\n", LoadResourceString(IDS_PASSWORD_KEY).c_str());
    }
    {
      // What the About page will read from the program's own file.
      VersionInfo version(nullptr);
      const char* product = version.GetProductName();
      const char* number = version.GetProductVersion();
      std::printf("version: %s %s\n", product != nullptr ? product : "(none)", number != nullptr ? number : "(none)");
    }
    Run run;
    run.seconds = live && !options.seconds_given ? 0 : static_cast<int>(options.seconds);
    run.open = options.open;
    run.live = live;
    {
      ProcessObjects objects;
      // The sheet, its tray icon and a second instance tell their messages apart by the numbers
      // the machine registered for them; without them the tray's Exit never reaches the sheet.
      if (InstanceMessage::Id() == 0 || TrayMessages::TrayNotify() == 0 || TrayMessages::TaskbarCreated() == 0) {
        std::fprintf(stderr, "TVXVelarion: cannot register the utility's window messages: %s cannot be written\n",
                     (machine.run_directory() / "window-messages").c_str());
      } else {
        // The display gone, the utility ends as if Exit had been chosen.
        if (screen) {
          ui::ShowMessageBoxesAsWindows(true);
          ui::ShowMenusAsWindows(true);
          ui::ShowFileDialogsAsWindows(true);
          screen->Start([] {
            if (CWnd* sheet = AfxGetMainWnd()) sheet->PostMessage(WM_COMMAND, ID_EXIT, 0);
          });
        }
        ui::robot::After(1000, [&run] { Report(&run, 1); });
        AfxWinMain(nullptr, command_line.c_str(), SW_SHOWNORMAL);
        // A utility already runs on this machine: this one asked it to show its sheet (or, with
        // /exit, to close) and ended at once without a window, as the second start on the PC.
        const bool second = objects.singleInstance.alreadyRunning;
        if (second) {
          std::printf("another utility runs on this machine: it was asked to %s, and this one ends\n",
                      CMyCommandLineInfo::Instance() != nullptr && CMyCommandLineInfo::Instance()->exitFlag
                          ? "close"
                          : "show its sheet");
        }
        // Live, the user may end it (the close box, Exit) or the display may go away.
        bool ended = run.exited || live || second;
        stopped_in_order = ended && ModemData::Current() == nullptr && ModemScanExitCode() == 0 &&
                           ui::TrayIcons().empty();
        if (screen && screen->lost()) std::printf("the display went away: the utility ended as at Exit\n");
        std::printf("stopped: %s (modem %s, scan thread %s, tray icon %s)\n",
                    stopped_in_order ? "in order" : "NOT in order", ModemData::Current() ? "still there" : "gone",
                    ModemScanExitCode() ? "still there" : "gone", ui::TrayIcons().empty() ? "removed" : "still there");
      }
    }
    win32::JoinThreads();
    screen.reset();
    ui::ResetWindowSystem();
  }
  return stopped_in_order ? 0 : 1;
}
