// velarion-make-media: lays out the installation media that the installation script hands to
// the file and device library. `--help` lists what goes where.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/command_line.h"
#include "tools/driver_module.h"
#include "tools/setup_media.h"

// Everything that can be refused is checked before BuildMedia is called, so a bad argument or an
// absent module ends the run before the media is built.
int main(int argc, char** argv) {
  namespace tools = velarion::tools;
  tools::MediaOptions options;
  // These start as the default modules; an option given on the command line replaces its string
  // during Parse.
  std::string cvlusbaw = "cvlusbaw", cvlusbae = "cvlusbae", cvlldr = "cvlldr";
  tools::CommandLine line(
      "velarion-make-media", "--out FOLDER [OPTION]...",
      "Lays out the installation media below FOLDER, the source root the installation script passes "
      "to InstallWAN, InstallLAN and InstallATM: Installer\\WAN\\Win98FE and Win98SEME2KXP, "
      "Installer\\LAN\\Win98FE, Win98SEME and Win2KXP, Installer\\ATM\\Win98SE and WinME2KXP, each "
      "with its filespec, the driver modules as .sys files (the WAN driver in the WAN and ATM folders, "
      "the Ethernet adapter's in the LAN ones, the loader in every one), the DSP image pieces and "
      "fpga.bin that velarion-make-images writes for the seed, and the packed INF templates "
      "(cvlusbaw.in_, cvlusbae.in_, cvlldr.in_) whose placeholder runs take the script's VPI and VCI; "
      "given --utility or --uninstaller, Installer\\Programs with the program modules as TVXVelarion.exe "
      "and UnCV5903.exe.",
      "Exit status: 0 when everything was written, 1 when a file could not be written, 2 for a bad "
      "argument or a driver module that is not there.");
  line.Option("--out", "FOLDER", "the media root (made when missing; required)", tools::Path(&options.root));
  line.Option("--seed", "N", "the data files' seed (default 1): a whole number, decimal or 0x hex",
              tools::Seed(&options.seed));
  line.Option("--wan-driver", "MODULE", "the WAN driver module, a name or a path (default cvlusbaw)",
              tools::ModuleName(&cvlusbaw));
  line.Option("--lan-driver", "MODULE", "the Ethernet adapter's driver module (default cvlusbae)",
              tools::ModuleName(&cvlusbae));
  line.Option("--loader", "MODULE", "the firmware loader module (default cvlldr)", tools::ModuleName(&cvlldr));
  // Indexing the map creates an empty entry at once, so that the option has a path to write to.
  // The entry's address must stay good until Parse has run.
  line.Option("--utility", "FILE", "the utility's program module, packed as TVXVelarion.exe",
              tools::Path(&options.programs["TVXVelarion"]));
  line.Option("--uninstaller", "FILE", "the uninstaller's program module, packed as UnCV5903.exe",
              tools::Path(&options.programs["UnCV5903"]));
  // A value from Parse is the exit status to end with at once; nullopt means go on.
  if (std::optional<int> end = line.Parse(argc, argv)) return *end;
  if (options.root.empty()) return line.Refuse("--out is missing; give the media root's folder");
  // Entries created above whose option was not given are still empty; without this the check below
  // would refuse them as absent files.
  std::erase_if(options.programs, [](const auto& program) { return program.second.empty(); });
  for (const auto& [name, module] : options.programs) {
    std::error_code ignored;
    // The error_code form returns false for a path that cannot be examined instead of throwing.
    if (!std::filesystem::is_regular_file(module, ignored)) return line.Refuse("the program module " + module.string() + " is not there");
  }
  // The fixed name on the left stays the key in options.drivers even when another module is
  // chosen. With "--loader other" the path found for "other" is stored under "cvlldr".
  for (const auto& [name, module] : {std::pair<const char*, std::string*>{"cvlusbaw", &cvlusbaw},
                                     {"cvlusbae", &cvlusbae},
                                     {"cvlldr", &cvlldr}}) {
    std::string missing;
    std::filesystem::path path = tools::FindDriverModule(*module, &missing);
    // An empty path means the module was not found, and the text in missing becomes the refusal.
    if (path.empty()) return line.Refuse(missing);
    options.drivers[name] = path;
  }
  std::string error;
  if (!tools::BuildMedia(options, &error)) {
    std::fprintf(stderr, "velarion-make-media: %s\n", error.c_str());
    return 1;
  }
  // The count is the size of the MediaFolders list, not a tally kept while writing.
  std::printf("velarion-make-media: wrote %zu folders to %s\n", tools::MediaFolders().size(), options.root.c_str());
  return 0;
}
