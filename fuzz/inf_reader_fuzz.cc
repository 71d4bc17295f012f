// Reads arbitrary text as an INF and walks everything a driver installation reads from it:
// the models, each model's lookup by its own IDs and its registry lines.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/text.h"
#include "platform/setup/inf_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velarion::setup_api;
  std::optional<InfFile> file = InfFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!file) return 0;
  (void)file->class_name();
  (void)file->class_guid();
  for (const InfModel& model : file->Models()) {
    if (model.ids.empty()) std::abort();
    for (const std::string& id : model.ids) {
      if (!file->FindModel(id)) std::abort();
    }
    (void)file->RegistryLines(model.install_section);
  }
  return 0;
}
