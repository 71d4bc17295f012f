#pragma once

// A machine root as a test or the installation run compares it before and after a run: every registry key and value
// (read from the machine's REGEDIT4 file) and every file of drive_c with its size, read-only
// attribute and a digest of its bytes.

#include <filesystem>
#include <map>
#include <string>

namespace velarion::tools {

struct MachineDump {
  // Full key path ("HKEY_LOCAL_MACHINE\Enum\USB") to "" for a key, and "key\\[name]" to
  // "type:hex bytes" for each value.
  std::map<std::string, std::string> registry;
  // Path below drive_c ("WINDOWS/system32/x.sys") to "size read-only digest".
  std::map<std::string, std::string> files;
};

MachineDump DumpMachine(const std::filesystem::path& root);
// The digest a dump gives a file's bytes.
std::string FileDigest(const std::string& bytes);
// What changed from `before` to `after`, a line each ("+ key ...", "- file ...", "~ value
// ..."), empty when nothing did. Paths for which `ignore` is true are left out.
std::string DumpDifference(const MachineDump& before, const MachineDump& after,
                           bool (*ignore)(const std::string& path) = nullptr);

}  // namespace velarion::tools
