// Reads arbitrary text as an INF and walks everything a driver installation reads from it:
// the models, each model's lookup by its own IDs, its registry lines and its services.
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
    for (const InfService& service : file->Services(model.install_section)) {
      // A service that reaches the installer has a name that makes one key.
      if (service.name.empty() || service.name.find('\\') != std::string::npos) std::abort();
    }
  }
  return 0;
}
