// velarion-install: the modem's installation, its use and its removal on an emulated PC of a
// chosen Windows version, run by the installation script in tools/install/ as a real script
// calls the libraries, with the world (kernel, USB bus, the simulated modem, its line and the
// far end) in the same process on one clock: virtual and headless with robot answers, or the
// real clock on the X display with --live. The machine is dumped after the media is laid out
// and again at the end, and the two compared.
//
//   velarion-install [--windows 98se|me|2000|xp] [--mode wan|lan] [--live] [--root FOLDER]
//                    [--inject copy|no-modem|dial-up-entry|no-remove-device|no-removal]
//                    [--pictures FOLDER]
//
// Exit status: 0 installed, used, removed and as before; 3 stopped at a failure the script
// handles (named), the machine as before; 1 any other end (the step named); 2 a bad argument;
// 128 + the signal when stopped by one.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "platform/core/file_store.h"
#include "platform/core/machine.h"
#include "platform/core/os_profile.h"
#include "platform/core/text.h"
#include "platform/setup/device_tree.h"
#include "platform/setup/ras.h"
#include "platform/user/message_box.h"
#include "platform/user/window_system.h"
#include "platform/win32/synch.h"
#include "setup/maint/settings_library.h"
#include "tools/call_script.h"
#include "tools/command_line.h"
#include "tools/driver_module.h"
#include "tools/install_world.h"
#include "tools/live_display.h"
#include "tools/machine_fixture.h"
#include "tools/program_run.h"
#include "tools/script_run.h"
#include "tools/setup_media.h"

using namespace velarion;

namespace {

constexpr std::size_t kLongestScript = 1 << 20;
// The VC the robot types on the settings page: not the driver's defaults (0/32), so that the
// traffic shows the typed values reached the driver.
constexpr unsigned kTypedVpi = 8;
constexpr unsigned kTypedVci = 35;
// The destination page's folder, where the script copies the utility and the uninstaller.
constexpr const char* kDestination = "C:\\Program Files\\Velarion";

enum class Injection { None, Copy, NoModem, DialUpEntry, NoRemoveDevice, NoRemoval };

struct Options {
  core::OsVersion windows = core::OsVersion::WinXP;
  bool wan = true;
  bool live = false;
  std::filesystem::path root;
  std::filesystem::path pictures;
  Injection inject = Injection::None;
};

tools::CommandLine MakeCommandLine(Options* options) {
  tools::CommandLine line(
      "velarion-install", "[OPTION]...",
      "Installs the modem on a fresh emulated PC of the chosen Windows version, uses it and removes it again, "
      "as the installation script in tools/install/ calls the wizard and helper libraries: the pages answered "
      "by the robot on the virtual clock (or by a person with --live), the modem plugged in on the plug-in page, "
      "the blank controller loaded and the modem trained to showtime, the dial-up call (WAN) made with the far "
      "end's peer, then the removal; the machine's registry and drive C: are compared with their state before "
      "the installation. Each page, copied file, arrival, showtime, call and removal step is printed.",
      "Exit status: 0 installed, used, removed and the machine as before; 3 stopped at a failure the script "
      "handles (named), the machine as before; 1 any other end (the step named); 2 a bad argument; 130 on "
      "SIGINT (the temporary root removed).");
  line.Option("--windows", "VERSION", "the PC's Windows: 98se, me, 2000 or xp (default xp)",
              [options](const std::string& value) {
                std::optional<core::OsVersion> version = core::OsProfile::Parse(value);
                if (!version || (*version != core::OsVersion::Win98SE && *version != core::OsVersion::WinMe &&
                                 *version != core::OsVersion::Win2000 && *version != core::OsVersion::WinXP)) {
                  return std::string("one of 98se, me, 2000, xp");
                }
                options->windows = *version;
                return std::string();
              });
  line.Option("--mode", "MODE", "wan (PPP over the dial-up line) or lan (the Ethernet adapter); default wan",
              [options](const std::string& value) {
                if (value != "wan" && value != "lan") return std::string("wan or lan");
                options->wan = value == "wan";
                return std::string();
              });
  line.Flag("--live", "the pages on the X display in DISPLAY on the real clock, for a person to answer",
            [options] { options->live = true; });
  line.Option("--root", "FOLDER", "the machine root to use and keep instead of a temporary one",
              tools::Path(&options->root));
  line.Option("--inject", "FAILURE",
              "a failure on request: copy (a listed file is missing from the media), no-modem (none is plugged "
              "in), dial-up-entry (RasSetEntryPropertiesA refuses), or one of the test switches no-remove-device "
              "(the removal skips RemoveDevice) and no-removal (the script ends before its removal, so the "
              "machine in --root stays installed to be looked at; the comparison then fails)",
              [options](const std::string& value) {
                if (value == "copy") {
                  options->inject = Injection::Copy;
                } else if (value == "no-modem") {
                  options->inject = Injection::NoModem;
                } else if (value == "dial-up-entry") {
                  options->inject = Injection::DialUpEntry;
                } else if (value == "no-remove-device") {
                  options->inject = Injection::NoRemoveDevice;
                } else if (value == "no-removal") {
                  options->inject = Injection::NoRemoval;
                } else {
                  return std::string("copy, no-modem, dial-up-entry, no-remove-device or no-removal");
                }
                return std::string();
              });
  line.Option("--pictures", "FOLDER", "saves a PNG of every page shown there, named after its call",
              tools::Path(&options->pictures));
  return line;
}

// The dial-up ini of the media: the script fills in the provider and the device.
std::string DialUpIni() {
  std::string section = "Device=\r\nDeviceType=\r\nPhoneNumber=1\r\nConnectionName=\r\nShortcutName=Velarion DSL\r\n";
  return "[RASSetting9X]\r\n" + section + "[RASSettingNT]\r\n" + section;
}

// The report the script shows after the installation, as the system check's report reads.
std::string ReportText() {
  return "[System]\r\nWindows=found\r\nUSB=found\r\n[Modem]\r\nDriver=installed\r\n";
}

bool WriteHostFile(const std::filesystem::path& path, const std::string& bytes, std::string* error) {
  std::filesystem::create_directories(path.parent_path());
  std::string why;
  if (!core::ReplaceFile(path, path.string() + ".new", bytes, &why)) {
    *error = "cannot write " + path.string() + ": " + why;
    return false;
  }
  return true;
}

// What the comparison may find added, beyond the diagnostics file.
struct AllowedDifferences {
  bool nt = false;
  bool lan = false;
  // The services the INFs made: the mode's network driver's and the loader's.
  std::vector<std::string> services;
};

// What the comparison allows, with its reason; empty when the difference is not allowed. Only
// what was added is ever allowed: a changed or removed entry is not something the installation
// left behind.
std::string AllowedBecause(const std::string& line, const AllowedDifferences& allowed) {
  const std::string text = core::FoldCase(line);  // in upper case
  if (text == "+ FILE DIAG.TXT" || text.starts_with("+ FILE DIAG.TXT ")) {
    return "the file installer makes it at every copy run and nothing deletes it";
  }
  // "+ registry PATH VALUE", the value "" for a key and without blanks for a value.
  constexpr std::string_view kAdded = "+ REGISTRY ";
  if (!allowed.nt || !text.starts_with(kAdded) || text.rfind(' ') < kAdded.size()) return "";
  const std::string path = text.substr(kAdded.size(), text.rfind(' ') - kAdded.size());
  for (const std::string& service : allowed.services) {
    const std::string key = "HKEY_LOCAL_MACHINE\\SYSTEM\\CURRENTCONTROLSET\\SERVICES\\" + core::FoldCase(service);
    if (path == key || path.starts_with(key + "\\")) {
      return "the INF made the driver's service; neither the uninstaller nor the device removal deletes a service";
    }
  }
  if (!allowed.lan) return "";
  const std::string monitor = "HKEY_LOCAL_MACHINE\\" + core::FoldCase(adcvlx32::kMonitorKey);
  if (path == monitor + "\\[POSTTCPIP]") {
    return "the settings library writes PostTcpip under the sibling monitor's key and nothing removes it";
  }
  // The monitor's key and its maker's, below SOFTWARE, which the PC had.
  if (path.starts_with("HKEY_LOCAL_MACHINE\\SOFTWARE\\") && (path == monitor || monitor.starts_with(path + "\\"))) {
    return "the settings library made it to hold PostTcpip";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  tools::CommandLine line = MakeCommandLine(&options);
  if (std::optional<int> end = line.Parse(argc, argv)) return *end;
  std::string why;
  tools::InstallWorldOptions world_options;
  world_options.wan = options.wan;
  world_options.vpi = kTypedVpi;
  world_options.vci = kTypedVci;
  world_options.no_modem = options.inject == Injection::NoModem;
  world_options.live = options.live;
  for (auto [name, path] : {std::pair{"cvlusbaw", &world_options.wan_driver},
                            std::pair{"cvlusbae", &world_options.lan_driver},
                            std::pair{"cvlldr", &world_options.loader}}) {
    *path = tools::FindDriverModule(name, &why);
    if (path->empty()) return line.Refuse(why);
  }
  // The programs of the media: the build's own modules.
  world_options.programs = {{"TVXVelarion.exe", VELARION_UTILITY_PROGRAM}, {"UnCV5903.exe", VELARION_UNINSTALLER_PROGRAM}};
  for (const auto& [name, module] : world_options.programs) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(module, ignored)) return line.Refuse("the program module " + module.string() + " is not there");
  }
  std::string script_text, fixture_text;
  const std::filesystem::path folder_of_script = VELARION_INSTALL_FOLDER;
  const bool nt = options.windows == core::OsVersion::Win2000 || options.windows == core::OsVersion::WinXP;
  std::optional<std::string> read = core::ReadFileWithin(folder_of_script / "install.script", kLongestScript, &why);
  if (!read) return line.Refuse(why);
  script_text = *read;
  read = core::ReadFileWithin(folder_of_script / (nt ? "pc-nt.fixture" : "pc-9x.fixture"), kLongestScript, &why);
  if (!read) return line.Refuse(why);
  std::optional<tools::MachineFixture> fixture = tools::ReadFixture(*read, &why);
  if (!fixture) return line.Refuse("the PC's fixture: " + why);
  tools::ScriptGrammar grammar{{"version", "mode", "vpi", "vci", "windows", "ras_section", "modem_keys", "modem_instance_key", "destination", "crlf"}, true};
  std::optional<tools::Script> script = tools::ReadRunScript(script_text, grammar, &why);
  if (!script) return line.Refuse("the script: " + why);
  if (options.inject == Injection::NoRemoveDevice) {
    std::erase_if(script->steps, [](const tools::ScriptStep& step) {
      return step.kind == tools::ScriptStep::Kind::Call && step.words.size() > 1 && step.words[1] == "RemoveDevice";
    });
  }
  if (options.inject == Injection::NoRemoval) {
    auto removal = std::find_if(script->steps.begin(), script->steps.end(), [](const tools::ScriptStep& step) {
      return step.kind == tools::ScriptStep::Kind::Label && step.label == "remove";
    });
    if (removal == script->steps.end()) return line.Refuse("the script has no removal to leave out");
    tools::ScriptStep end;
    end.kind = tools::ScriptStep::Kind::End;
    end.line = removal->line;
    script->steps.insert(removal + 1, end);
  }
  if (!options.pictures.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options.pictures, error);
    if (error) return line.Refuse(options.pictures.string() + ": cannot be made (" + error.message() + ")");
  }
  setenv("VELARION_LOG", "warning", 0);
  // Before any thread starts, so that every thread inherits the mask.
  tools::SignalWatch watch;
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<ui::x11::X11Screen> screen;
  if (options.live) {
    screen = tools::ConnectLiveDisplay("velarion-install", "run it without --live for the headless run");
    if (!screen) return 1;
  }
  tools::MachineFolder folder(options.root, "velarion-install");
  if (folder.path().empty()) return line.Refuse("cannot make a folder for the machine");
  if (folder.owned()) watch.RemoveOnSecond(folder.path());
  int status = 0;
  {
    core::MachineOptions machine_options;
    machine_options.root = folder.path();
    machine_options.os = options.windows;
    machine_options.clock.kind = options.live ? core::ClockKind::Real : core::ClockKind::Virtual;
    int refused = 0;
    std::unique_ptr<core::Machine> opened = tools::OpenMachine(line, machine_options, &refused);
    if (opened == nullptr) return refused;
    core::Machine& machine = *opened;
    core::Machine::ScopedCurrent current(machine);
    core::Clock::Registration registration = machine.clock().RegisterThread("script");
    const core::OsProfile& os = machine.os();
    std::printf("velarion-install: %s, %s mode, on %s (%s), seed %llu\n", std::string(os.display_name).c_str(),
                options.wan ? "WAN" : "LAN", machine.root().string().c_str(),
                options.live ? "live on the real clock" : "headless on the virtual clock",
                static_cast<unsigned long long>(machine.seed()));
    if (!tools::ApplyFixture(*fixture, &why)) {
      std::printf("failed at: the PC's fixture: %s\n", why.c_str());
      return 1;
    }
    if (options.inject == Injection::DialUpEntry) ras::RefuseEveryEntry(ERROR_CANNOT_WRITE_PHONEBOOK);
    // The media on C: from this build's modules.
    core::Drive::Resolved media;
    if (machine.drive().Resolve("C:\\Media", media) != ERROR_SUCCESS) {
      std::printf("failed at: the media's folder\n");
      return 1;
    }
    tools::MediaOptions media_options;
    media_options.root = media.host;
    media_options.seed = 1;
    media_options.drivers = {{"cvlusbaw", world_options.wan_driver},
                             {"cvlusbae", world_options.lan_driver},
                             {"cvlldr", world_options.loader}};
    media_options.programs = {{"TVXVelarion", world_options.programs["TVXVelarion.exe"]},
                              {"UnCV5903", world_options.programs["UnCV5903.exe"]}};
    if (!tools::BuildMedia(media_options, &why) ||
        !WriteHostFile(media.host / "licence.txt", "The Velarion ADSL modem's licence.\r\n", &why) ||
        !WriteHostFile(media.host / "ini" / "dialup.ini", DialUpIni(), &why) ||
        !WriteHostFile(media.host / "report.txt", ReportText(), &why)) {
      std::printf("failed at: the media: %s\n", why.c_str());
      return 1;
    }
    std::string sub_folder = options.wan ? "WAN\\Win98SEME2KXP" : (nt ? "LAN\\Win2KXP" : "LAN\\Win98SEME");
    std::printf("media: laid out on C:\\Media from this build (Installer\\%s for this PC)\n", sub_folder.c_str());
    if (options.inject == Injection::Copy) {
      std::string listed = "C:\\Media\\Installer\\" + sub_folder + "\\fpga.bin";
      core::Drive::Resolved missing;
      machine.drive().Resolve(listed, missing);
      std::filesystem::remove(missing.host);
      std::printf("inject: %s, which the list names, is missing\n", listed.c_str());
    }
    tools::MachineDump before = tools::DumpMachine(machine.root());
    std::printf("dump before: %zu keys and values, %zu files\n", before.registry.size(), before.files.size());

    tools::InstallWorld world(machine, world_options);
    if (screen) {
      ui::ShowMessageBoxesAsWindows(true);
      screen->Start([] {});
    }
    tools::RunOptions run;
    run.pictures = options.pictures;
    run.live = options.live;
    run.after_call = [&world](const tools::ScriptCall& call, double seconds) {
      world.PrintDebugOutput();
      world.AfterCall(call.call.entry->name, seconds);
    };
    setup_api::DeviceTreeLayout layout = setup_api::CurrentLayout();
    std::string enum_root = layout.nt ? "SYSTEM\\CurrentControlSet\\Enum\\USB\\" : "Enum\\USB\\";
    std::string modem_keys = enum_root + "VID_17A4&PID_447F," + enum_root + "VID_17A4&PID_4491," + enum_root +
                             "VID_17A4&PID_4470";
    std::map<std::string, std::string> values = {
        {"version", std::string(os.key)},
        {"mode", options.wan ? "wan" : "lan"},
        {"vpi", std::to_string(kTypedVpi)},
        {"vci", std::to_string(kTypedVci)},
        {"windows", std::string(os.windows_directory)},
        {"ras_section", nt ? "RASSettingNT" : "RASSetting9X"},
        {"modem_keys", modem_keys},
        {"modem_instance_key", enum_root + "VID_17A4&PID_447F\\1"},
        {"destination", kDestination},
        {"crlf", "\r\n"},
    };
    // A closed output ends the run as a signal does: the writes fail once it is gone.
    auto stop = [&watch] { return watch.signal() != 0 || std::ferror(stdout) != 0; };
    // A person's page waits for nobody: live, a stop closes it.
    if (options.live) run.stop = stop;
    tools::ScriptEnd end = tools::RunScript(*script, run, values, &world, stop);
    world.PrintDebugOutput();
    world.EndPrograms();
    bool clean_kernel = world.PrintViolations();
    win32::JoinThreads();
    screen.reset();
    ui::ResetWindowSystem();
    if (end.stopped || watch.signal() != 0 || std::ferror(stdout) != 0) {
      std::printf("stopped by a signal\n");
      status = 128 + (watch.signal() != 0 ? watch.signal() : SIGPIPE);
    } else if (end.status != 0) {
      std::printf("failed at: %s\n", end.step.c_str());
      status = 1;
    } else {
      tools::MachineDump after = tools::DumpMachine(machine.root());
      AllowedDifferences allowed{nt, !options.wan,
                                 {tools::DriverName(options.wan ? world_options.wan_driver : world_options.lan_driver),
                                  tools::DriverName(world_options.loader)}};
      std::string difference = tools::DumpDifference(before, after);
      std::istringstream lines(difference);
      bool clean = true;
      for (std::string each; std::getline(lines, each);) {
        std::string reason = AllowedBecause(each, allowed);
        if (reason.empty()) {
          std::printf("compare: %s\n", each.c_str());
          clean = false;
        } else {
          std::printf("compare: allowed: %s (%s)\n", each.c_str(), reason.c_str());
        }
      }
      if (!clean) {
        std::printf("failed at: the comparison: the machine is not as before\n");
        status = 1;
      } else if (!clean_kernel) {
        std::printf("failed at: the kernel's verifier\n");
        status = 1;
      } else if (!end.failures.empty()) {
        std::printf("compare: the machine is as before\nstopped at: %s\n", end.failures.front().c_str());
        status = 3;
      } else {
        std::printf("compare: the machine is as before\ninstalled, used and removed\n");
      }
    }
    std::fflush(stdout);
  }
  return status;
}
