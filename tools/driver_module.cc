#include "tools/driver_module.h"

#include <dlfcn.h>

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

DriverModule::~DriverModule() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool DriverModule::Open(const std::string& name_or_path, std::string* error) {
  path_ = FindDriverModule(name_or_path, error);
  if (path_.empty()) return false;
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    *error = "cannot load " + path_.string() + ": " + dlerror();
    return false;
  }
  entry_ = reinterpret_cast<kernel::DriverModuleEntry>(dlsym(handle_, kernel::kDriverEntrySymbol));
  if (entry_ == nullptr) *error = path_.string() + " exports no " + kernel::kDriverEntrySymbol;
  return entry_ != nullptr;
}

}  // namespace velarion::tools
