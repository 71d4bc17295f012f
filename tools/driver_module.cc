#include "tools/driver_module.h"

#include <vector>

namespace velarion::tools {

namespace fs = std::filesystem;

fs::path FindDriverModule(const std::string& name_or_path, std::string* error) {
  std::error_code ignored;
  if (name_or_path.find('/') != std::string::npos || name_or_path.ends_with(".so")) {
    if (fs::is_regular_file(name_or_path, ignored)) return name_or_path;
    *error = "the driver module " + name_or_path + " is not there";
    return {};
  }
  fs::path programs = fs::read_symlink("/proc/self/exe", ignored).parent_path();
  // The programs' own folder holds the test driver; the network drivers and the loader each
  // have a folder of their own in the build.
  const fs::path build = VELARION_BUILD_FOLDER;
  std::vector<fs::path> folders = {programs, build / "driver" / name_or_path, build / "loader" / name_or_path};
  std::string looked;
  for (const fs::path& folder : folders) {
    for (const std::string& file : {name_or_path + ".so", "lib" + name_or_path + ".so"}) {
      fs::path candidate = folder / file;
      if (fs::is_regular_file(candidate, ignored)) return candidate;
      looked += (looked.empty() ? "" : ", ") + candidate.string();
    }
  }
  *error = "no driver module named " + name_or_path + " (looked for " + looked + ")";
  return {};
}

std::string DriverName(const fs::path& module) {
  std::string name = module.stem().string();
  if (name.starts_with("lib")) name = name.substr(3);
  return name;
}

bool DriverModule::Open(const std::string& name_or_path, std::string* error) {
  path_ = FindDriverModule(name_or_path, error);
  if (path_.empty()) return false;
  // The build's modules stay as they are while the program runs.
  return image_.Map(path_, path_.string(), kernel::ImageSource::InPlace, error);
}

}  // namespace velarion::tools
