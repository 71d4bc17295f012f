#pragma once

// A driver module as the kernel host and the demo take it: by its name ("cvlusbaw" is
// driver/cvlusbaw/cvlusbaw.so of the build, "cvlldr" loader/cvlldr/cvlldr.so,
// "velarion_test_driver" the test driver beside the programs) or by a path (a value with a slash
// or ending in ".so", taken as it stands).

#include <filesystem>
#include <string>

#include "platform/kernel/io/driver_image.h"
#include "platform/kernel/io/io_manager.h"

namespace velarion::tools {

// The module's path; empty, with *error naming where it looked, when there is none.
std::filesystem::path FindDriverModule(const std::string& name_or_path, std::string* error);

// The name the kernel loads the driver under: the file's stem without "lib".
std::string DriverName(const std::filesystem::path& module);

// A module found and mapped, with its driver entry; unmapped when the object goes, so it must
// outlive the kernel that runs the driver.
class DriverModule {
 public:
  DriverModule() = default;
  DriverModule(const DriverModule&) = delete;
  DriverModule& operator=(const DriverModule&) = delete;
  ~DriverModule() = default;

  // False, with *error saying why, when it is not found, does not map or has no entry.
  bool Open(const std::string& name_or_path, std::string* error);
  kernel::DriverModuleEntry entry() const { return image_.entry(); }
  const std::filesystem::path& path() const { return path_; }
  std::string name() const { return DriverName(path_); }

 private:
  std::filesystem::path path_;
  kernel::DriverImage image_;
};

}  // namespace velarion::tools
