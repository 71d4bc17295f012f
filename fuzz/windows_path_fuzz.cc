// Resolves arbitrary Windows paths on a small drive: nothing may resolve outside it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/drive.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once per process, so all inputs share one root. mkdtemp rewrites the six X's in place,
  // which is why pattern names the real directory by the time the tree is made under it.
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "velarion-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    fs::create_directories(fs::path(pattern) / "WINDOWS" / "system32");
    return fs::path(pattern);
  }();
  velarion::core::Drive drive(root);
  std::string path(reinterpret_cast<const char*>(data), size);
  velarion::core::Drive::Resolved resolved;
  if (drive.Resolve(path, resolved) == ERROR_SUCCESS) {
    // Normalizing folds each ".." textually, so a result like root/../x loses the root prefix and
    // fails the comparison.
    std::string host = resolved.host.lexically_normal().string();
    if (host.compare(0, root.string().size(), root.string()) != 0) std::abort();
    if (resolved.windows.compare(0, 2, "C:") != 0) std::abort();
  }
  return 0;
}
