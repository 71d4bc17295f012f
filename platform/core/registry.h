#pragma once

#include <filesystem>

#include "platform/core/os_profile.h"

namespace velarion::core {

// FIXME: the hive itself is being written; this holds the machine's place for it.
class Registry {
 public:
  Registry(std::filesystem::path file, std::filesystem::path lock_file, const OsProfile& os)
      : file_(std::move(file)), lock_file_(std::move(lock_file)), os_(os) {}

 private:
  std::filesystem::path file_;
  std::filesystem::path lock_file_;
  [[maybe_unused]] const OsProfile& os_;
};

}  // namespace velarion::core
