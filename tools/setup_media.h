#pragma once

// The installation media as the installation script finds it: below a root folder,
// Installer\{WAN,LAN,ATM}\<folder>\ for each Windows the file and device library knows, each
// with its `filespec`, the built driver modules under their Windows names, the synthetic data
// files the drivers read (the same bytes velarion-make-images writes for the seed) and our
// packed INF templates (*.in_).
//
// A template begins with the marker ";TVX-" and its own name, by which the library finds its
// old OEM copies, and carries runs of 0xE4 and 0xE5 where the script's two strings (the VPI and
// the VCI) go. The network driver's template names the loaded modem's IDs and the loader's the
// blank controller's, as the hosts bind them (hosts/device_binding.h). The list gives the
// drivers and their data files code 12, the drivers folder on every version, and the INFs code
// 0, so that they are installed the way the running Windows installs an INF.
//
// Beside them, Installer\Programs holds the programs the script copies itself: the utility
// (TVXVelarion.exe) and the uninstaller (UnCV5903.exe), each the build's program module under
// its Windows name, which CreateProcessA starts from wherever the script copied it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velarion::tools {

// A run is this many bytes: the longest text it takes is one shorter (a VCI of five digits
// and its closing quote fit, with blanks to spare).
inline constexpr std::size_t kPlaceholderRun = 8;

struct MediaOptions {
  // The host folder that stands for the script's source root.
  std::filesystem::path root;
  // The data files' seed, as velarion-make-images --seed takes it.
  std::uint64_t seed = 1;
  // The built modules by driver name: cvlusbaw (WAN and ATM), cvlusbae (LAN), cvlldr (the
  // loader, in every folder). Each is copied as <name>.sys.
  std::map<std::string, std::filesystem::path> drivers;
  // The program modules by program name (TVXVelarion, UnCV5903), each copied as <name>.exe
  // into kProgramsFolder; none given, the media has no such folder.
  std::map<std::string, std::filesystem::path> programs;
};

inline constexpr const char* kProgramsFolder = "Installer\\Programs";

// One sub-folder of the media: where it is below the root and what its list names.
struct MediaFolder {
  std::string path;  // "Installer\WAN\Win98FE"
  std::string network_driver;
  std::vector<std::string> files;  // as the list names them, without codes
};

// Every sub-folder, in a fixed order.
std::vector<MediaFolder> MediaFolders();

// A driver's packed INF template (Windows line ends); empty for a name we ship no INF for.
std::string InfTemplate(const std::string& driver);

// The `filespec` text of a folder.
std::string FilespecText(const MediaFolder& folder);

// The data files by name: the DSP image pieces (rtbld0.bnm ...) and fpga.bin.
std::vector<std::pair<std::string, std::string>> DataFiles(std::uint64_t seed);

// Lays out every folder under options.root (made when missing). False, with *error naming the
// file, when a driver module is missing from the options or a file cannot be written.
bool BuildMedia(const MediaOptions& options, std::string* error);

}  // namespace velarion::tools
