/*
 * Flattens a machine root into two sorted text maps and reports how two such dumps differ.
 * DumpMachine parses registry.reg and has AddKey enter keys and values under their full paths,
 * then walks drive_c for the files. DumpDifference runs Compare over the registry maps and then
 * over the file maps. Since both maps hold plain text, one comparison serves both.
 */
#include "tools/machine_dump.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "platform/core/regedit4.h"

namespace velarion::tools {

namespace {

std::string DumpHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // The unsigned char keeps bytes from 0x80 up from turning into negative indexes. Byte 200 gives
  // 200 >> 4 = 12 and 200 & 15 = 8, so "c8".
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}


void AddKey(const core::RegistryKey& key, const std::string& path, MachineDump& dump) {
  // The empty text stands for the key itself, so a key without values still shows when it appears
  // or goes.
  dump.registry[path] = "";
  for (const core::RegistryValue& value : key.values) {
    dump.registry[path + "\\[" + value.name + "]"] = std::to_string(value.type) + ":" + DumpHex(value.data);
  }
  for (const auto& [name, subkey] : key.subkeys) AddKey(subkey, path.empty() ? subkey.name : path + "\\" + subkey.name, dump);
}

void Compare(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after,
             const char* kind, bool (*ignore)(const std::string&), std::string& out) {
  // The maps are sorted, so removals and changes come in path order, followed by the additions
  // from the second pass.
  for (const auto& [path, value] : before) {
    if (ignore != nullptr && ignore(path)) continue;
    auto found = after.find(path);
    if (found == after.end()) {
      out += std::string("- ") + kind + " " + path + "\n";
    } else if (found->second != value) {
      out += std::string("~ ") + kind + " " + path + ": " + value + " -> " + found->second + "\n";
    }
  }
  for (const auto& [path, value] : after) {
    if (ignore != nullptr && ignore(path)) continue;
    if (!before.contains(path)) out += std::string("+ ") + kind + " " + path + " " + value + "\n";
  }
}

}  // namespace

// FNV-1a over the file's bytes: enough to tell two versions of a file apart in a test.
std::string FileDigest(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // Unsigned overflow wraps modulo 2^64, as the hash requires; an empty file keeps the starting
  // value.
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
  std::ostringstream out;
  out << std::hex << hash;
  return out.str();
}

MachineDump DumpMachine(const std::filesystem::path& root) {
  MachineDump dump;
  std::ifstream registry(root / "registry.reg", std::ios::binary);
  if (registry) {
    std::string text((std::istreambuf_iterator<char>(registry)), std::istreambuf_iterator<char>());
    core::RegistryKey hive = core::ParseRegedit4(text);
    for (const auto& [name, top] : hive.subkeys) AddKey(top, top.name, dump);
  }
  std::error_code error;
  std::filesystem::path drive = root / "drive_c";
  // With an error_code a missing drive_c does not throw; the loop makes no pass and the file map
  // stays empty.
  for (auto it = std::filesystem::recursive_directory_iterator(drive, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // Links are tested first because is_regular_file follows a link to its target.
    if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto permissions = std::filesystem::status(it->path(), error).permissions();
    bool read_only = (permissions & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
    dump.files[std::filesystem::relative(it->path(), drive, error).generic_string()] =
        std::to_string(bytes.size()) + (read_only ? " read-only " : " ") + FileDigest(bytes);
  }
  return dump;
}

std::string DumpDifference(const MachineDump& before, const MachineDump& after, bool (*ignore)(const std::string&)) {
  std::string out;
  Compare(before.registry, after.registry, "registry", ignore, out);
  Compare(before.files, after.files, "file", ignore, out);
  return out;
}

}  // namespace velarion::tools
