#pragma once

// A reader for the INF files of our own driver templates: sections, their lines, the models
// of the manufacturer section, and the registry lines a model's install section adds to its
// driver key. Bounds are checked before use: a file larger than kMaxInfSize, a line longer
// than kMaxInfLine or a section name that does not close is refused whole.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velarion::setup_api {

inline constexpr std::size_t kMaxInfSize = 1 << 20;
inline constexpr std::size_t kMaxInfLine = 4096;

// One "HKR,<subkey>,<name>,<flags>,<value>" line of an add-registry section, with the
// %tokens% of the value replaced from [Strings]. Flags 0x00010001 make a number (REG_DWORD),
// anything else a string.
struct InfRegistryLine {
  std::string subkey;  // relative to the driver key, "Ndi\params\VPI" or empty
  std::string name;
  unsigned flags = 0;
  std::string value;
};

// One "AddService = <name>, <flags>, <service section>" line of an install section's
// "<section>.Services" section, with the service section's values (%tokens% of [Strings]
// replaced; a directory number such as %12% is left for the installer, which knows the
// machine's folders).
struct InfService {
  std::string name;
  unsigned flags = 0;  // kInfServiceAssociated: the device's function driver
  unsigned type = 1;   // ServiceType: 1 a kernel driver
  unsigned start = 3;  // StartType: 3 on demand
  unsigned error_control = 1;
  std::string binary;  // ServiceBinary, "%12%\cvlusbaw.sys"
};
inline constexpr unsigned kInfServiceAssociated = 0x2;  // SPSVCINST_ASSOCSERVICE

// A model line of the manufacturer's models section: "<description> = <section>, <id>[, <id>...]".
struct InfModel {
  std::string description;
  std::string install_section;
  std::vector<std::string> ids;
};

class InfFile {
 public:
  // Why the text was refused, or the parsed file.
  static std::optional<InfFile> Parse(std::string_view text, std::string* error = nullptr);

  struct Line {
    std::string key;    // before "=", trimmed; empty for a line without "="
    std::string value;  // after "=" (or the whole line), trimmed
  };
  // Section names compare without regard to case; nullptr when there is no such section.
  const std::vector<Line>* Section(std::string_view name) const;
  // The value of "key = value" in a section, keys without regard to case.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  // %name% replaced from [Strings]; an unknown token stays as it is.
  std::string Expand(std::string_view text) const;

  std::string class_name() const;  // [Version] Class
  std::string class_guid() const;  // [Version] ClassGUID
  // Every model of every models section that [Manufacturer] names.
  std::vector<InfModel> Models() const;
  // The first model naming `id` (without regard to case), if any.
  std::optional<InfModel> FindModel(std::string_view id) const;
  // The registry lines of every section that the install section's AddReg lists.
  std::vector<InfRegistryLine> RegistryLines(std::string_view install_section) const;
  // The services of the install section's "<section>.Services" section, in their order. A line
  // without a name, or whose name holds a backslash, names no service and is left out.
  std::vector<InfService> Services(std::string_view install_section) const;

 private:
  struct NamedSection {
    std::string name;
    std::vector<Line> lines;
  };
  std::vector<NamedSection> sections_;
};

// Splits at commas outside double quotes, trims blanks and drops the quotes.
std::vector<std::string> SplitInfFields(std::string_view text);

}  // namespace velarion::setup_api
