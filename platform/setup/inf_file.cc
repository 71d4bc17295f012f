/*
 * Turns INF text into an ordered list of sections and answers questions about it on demand. Parse
 * does the line-level work: it drops comments, splits keys from values and stores both with their
 * quotes and tokens untouched. The lookups build on one another: Value searches Section, Expand
 * resolves tokens through Value, and the model, registry and service readers follow section names
 * from one section's fields to the next. Nothing is cached, so each of those readers walks the
 * stored lines again and returns copies.
 */
#include "platform/setup/inf_file.h"

#include <cstdlib>

#include "platform/core/text.h"

namespace velarion::setup_api {

namespace {

// Takes off blanks and tabs only, since Parse has already removed a line's carriage return. The
// result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The part of a line before a comment that starts outside quotes.
std::string_view WithoutComment(std::string_view line) {
  // The quote state starts afresh with each line, so an unclosed quote hides a later semicolon
  // only up to the end of its own line. `"a;b" ; note` keeps `"a;b" `.
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) return line.substr(0, i);
  }
  return line;
}

}  // namespace

// The last field is added after the loop, so the result has at least one element even for empty
// text; callers rely on this when they take front() or fields[0]. `a, "b,c",` gives `a`, `b,c` and
// an empty field. Trimming comes after the quotes are gone, so blanks at the edges of a quoted
// field go too.
std::vector<std::string> SplitInfFields(std::string_view text) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back(Trim(field));
      field.clear();
    } else {
      field += c;
    }
  }
  fields.emplace_back(Trim(field));
  return fields;
}

std::optional<InfFile> InfFile::Parse(std::string_view text, std::string* error) {
  auto refuse = [&](std::string why) -> std::optional<InfFile> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  if (text.size() > kMaxInfSize) return refuse("file too large");
  InfFile file;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline needs its own case: npos + 1 wraps to 0, which would remove
    // nothing and repeat the line forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The limit counts the raw line, comment and blanks included: 4096 characters pass, 4097
    // refuse the file.
    if (line.size() > kMaxInfLine) return refuse("line " + std::to_string(number) + " too long");
    line = Trim(WithoutComment(line));
    if (line.empty()) continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      if (close == std::string_view::npos) return refuse("line " + std::to_string(number) + ": section not closed");
      // Whatever follows the bracket is ignored. In `[ Version ]` the bracket closes at index 10,
      // so nine characters are taken and trimmed to `Version`.
      file.sections_.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
      continue;
    }
    // Lines before the first section belong to no section and are ignored, as the system does.
    if (file.sections_.empty()) continue;
    Line parsed;
    // The first "=" splits the line, even inside quotes; later ones stay in the value.
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      parsed.value = std::string(line);
    } else {
      parsed.key = std::string(Trim(line.substr(0, equals)));
      parsed.value = std::string(Trim(line.substr(equals + 1)));
    }
    file.sections_.back().lines.push_back(std::move(parsed));
  }
  return file;
}

// The first section of that name wins. The pointer leads into this object's own storage, so it is
// good only while the InfFile lives unchanged.
const std::vector<InfFile::Line>* InfFile::Section(std::string_view name) const {
  for (const NamedSection& section : sections_) {
    if (core::EqualsIgnoreCase(section.name, name)) return &section.lines;
  }
  return nullptr;
}

// The first matching line wins, and its value comes back raw, with quotes and tokens still in it.
std::optional<std::string> InfFile::Value(std::string_view section, std::string_view key) const {
  const std::vector<Line>* lines = Section(section);
  if (lines == nullptr) return std::nullopt;
  for (const Line& line : *lines) {
    if (core::EqualsIgnoreCase(line.key, key)) return line.value;
  }
  return std::nullopt;
}

std::string InfFile::Expand(std::string_view text) const {
  std::string out;
  while (!text.empty()) {
    std::size_t start = text.find('%');
    std::size_t end = start == std::string_view::npos ? std::string_view::npos : text.find('%', start + 1);
    // Without a closing percent sign there is no token, so the rest is copied as it stands.
    if (end == std::string_view::npos) {
      out += text;
      break;
    }
    out += text.substr(0, start);
    std::string_view token = text.substr(start + 1, end - start - 1);
    // An empty token, written `%%`, stands for one percent sign.
    std::optional<std::string> value = token.empty() ? std::optional<std::string>("%") : Value("Strings", token);
    if (value) {
      // Splitting drops the quotes around the string and keeps a quoted comma. The replacement is
      // not expanded again, so a string that names itself cannot loop.
      std::vector<std::string> fields = SplitInfFields(*value);
      out += fields.front();
    } else {
      out += text.substr(start, end - start + 1);
    }
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string InfFile::class_name() const { return Value("Version", "Class").value_or(""); }
std::string InfFile::class_guid() const { return Value("Version", "ClassGUID").value_or(""); }

std::vector<InfModel> InfFile::Models() const {
  std::vector<InfModel> models;
  const std::vector<Line>* manufacturers = Section("Manufacturer");
  if (manufacturers == nullptr) return models;
  for (const Line& manufacturer : *manufacturers) {
    // "%Mfg% = Models" or a bare "Models"; further fields name platform decorations we do not use.
    std::string section = SplitInfFields(manufacturer.value).front();
    const std::vector<Line>* lines = Section(section);
    if (lines == nullptr) continue;
    for (const Line& line : *lines) {
      std::vector<std::string> fields = SplitInfFields(line.value);
      // A model needs a description, an install section and at least one ID field: `%Dev% = Inst,
      // USB\X` passes, `%Dev% = Inst` does not.
      if (line.key.empty() || fields.size() < 2 || fields[0].empty()) continue;
      InfModel model{Expand(line.key), fields[0], {}};
      for (std::size_t i = 1; i < fields.size(); ++i) {
        if (!fields[i].empty()) model.ids.push_back(fields[i]);
      }
      // A model whose ID fields are all blank names no device.
      if (!model.ids.empty()) models.push_back(std::move(model));
    }
  }
  return models;
}

// File order decides between models that share an ID. The match is moved out of the temporary list
// that Models built, which is dropped on return.
std::optional<InfModel> InfFile::FindModel(std::string_view id) const {
  for (InfModel& model : Models()) {
    for (const std::string& model_id : model.ids) {
      if (core::EqualsIgnoreCase(model_id, id)) return std::move(model);
    }
  }
  return std::nullopt;
}

std::vector<InfRegistryLine> InfFile::RegistryLines(std::string_view install_section) const {
  std::vector<InfRegistryLine> result;
  std::optional<std::string> add_reg = Value(install_section, "AddReg");
  if (!add_reg) return result;
  for (const std::string& name : SplitInfFields(*add_reg)) {
    const std::vector<Line>* lines = Section(name);
    if (lines == nullptr) continue;
    for (const Line& line : *lines) {
      // The "=" of a registry line is part of its value, so the line is read whole.
      std::string whole = line.key.empty() ? line.value : line.key + "=" + line.value;
      // `HKR,,Opts,0,a=b` was stored as key `HKR,,Opts,0,a` and value `b`; joined again, it splits
      // into five fields.
      std::vector<std::string> fields = SplitInfFields(whole);
      if (fields.size() < 3 || !core::EqualsIgnoreCase(fields[0], "HKR")) continue;
      InfRegistryLine entry;
      entry.subkey = Expand(fields[1]);
      entry.name = Expand(fields[2]);
      // Base 0 lets the text choose its radix, so `0x00010001` reads as 65537; text that is no
      // number reads as 0.
      if (fields.size() > 3 && !fields[3].empty()) entry.flags = static_cast<unsigned>(std::strtoul(fields[3].c_str(), nullptr, 0));
      if (fields.size() > 4) entry.value = Expand(fields[4]);
      result.push_back(std::move(entry));
    }
  }
  return result;
}

std::vector<InfService> InfFile::Services(std::string_view install_section) const {
  std::vector<InfService> result;
  const std::vector<Line>* lines = Section(std::string(install_section) + ".Services");
  if (lines == nullptr) return result;
  // The fallback covers empty text only; other text that is no number becomes 0.
  auto number = [](const std::string& text, unsigned fallback) {
    return text.empty() ? fallback : static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 0));
  };
  for (const Line& line : *lines) {
    if (!core::EqualsIgnoreCase(line.key, "AddService")) continue;
    std::vector<std::string> fields = SplitInfFields(line.value);
    InfService service;
    service.name = Expand(fields[0]);
    // Checked after expansion, so a backslash brought in by a token counts too. A service is one
    // key named after it, and a backslash would name a key further down.
    if (service.name.empty() || service.name.find('\\') != std::string::npos) continue;
    if (fields.size() > 1) service.flags = number(fields[1], 0);
    if (fields.size() > 2 && !fields[2].empty()) {
      auto value = [&](std::string_view key) {
        // A missing key yields an empty string, which makes number() keep the default already in
        // `service`.
        return Expand(SplitInfFields(Value(fields[2], key).value_or("")).front());
      };
      service.type = number(value("ServiceType"), service.type);
      service.start = number(value("StartType"), service.start);
      service.error_control = number(value("ErrorControl"), service.error_control);
      // Expand leaves tokens that [Strings] does not define, which is how `%12%` reaches the
      // installer.
      service.binary = value("ServiceBinary");
    }
    result.push_back(std::move(service));
  }
  return result;
}

}  // namespace velarion::setup_api
