#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/win_types.h"

namespace velarion::core {

struct RegistryValue {
  std::string name;  // case as created; "" is the key's default value
  DWORD type = 0;
  std::string data;  // exactly the bytes that were set
  bool operator==(const RegistryValue&) const = default;
};

// One key of the hive with everything below it.
struct RegistryKey {
  std::string name;  // case as created
  // The rights this key refuses to every caller (KEY_* bits).
  REGSAM refused = 0;
  std::vector<RegistryValue> values;  // in creation order
  // Keyed by the folded name, so iteration is the case-insensitive order keys enumerate in.
  std::map<std::string, RegistryKey> subkeys;

  RegistryKey* FindSubkey(std::string_view subkey_name);
  const RegistryKey* FindSubkey(std::string_view subkey_name) const;
  RegistryValue* FindValue(std::string_view value_name);
  const RegistryValue* FindValue(std::string_view value_name) const;
  // The subkey of that name, made (with that spelling) when it is missing.
  RegistryKey& AddSubkey(std::string_view subkey_name);
  bool operator==(const RegistryKey&) const = default;
};

// The four root keys, in the order they sort in.
inline constexpr std::string_view kRegistryRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                      "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

// A hive with its four empty roots as the subkeys of an unnamed top key; full paths such as
// "HKEY_LOCAL_MACHINE\Software" are resolved from that top key.
RegistryKey EmptyHive();

// Whether a name can be carried by the text format: a key name is not empty and has no
// backslash; neither kind of name has control characters, which no REGEDIT4 line can hold.
bool IsValidKeyName(std::string_view name);
bool IsValidValueName(std::string_view name);

// A REGEDIT4 text that cannot be read, with the line (counted from 1) that shows it.
class Regedit4Error : public std::runtime_error {
 public:
  Regedit4Error(int line, const std::string& message)
      : std::runtime_error(message), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

// The registry file format that regedit exports and imports ("REGEDIT4", then
// "[HKEY_...\Key]" sections of "name"=data lines). Parsing refuses anything it cannot carry
// exactly rather than skip it; the writer's output parses back to the same hive.
RegistryKey ParseRegedit4(std::string_view text);
std::string WriteRegedit4(const RegistryKey& hive);

}  // namespace velarion::core
