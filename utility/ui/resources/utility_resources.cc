/*
 * Fills a resource module with the utility's compiled resources, its pictures and its version
 * block. The same UtilityVersion also serves the program's path, so both places report equal
 * values.
 */
#include "utility/ui/resources/utility_resources.h"

#include <utility>

namespace velarion::utility {

win32::VersionResource UtilityVersion() {
  win32::VersionResource version;
  version.translations = {{resources::kEnglish, 0x04B0}};
  // The key spells the language and code page in hexadecimal, 0409 and 04b0. Readers build it from
  // the translation pair, so the two must change together.
  version.strings["040904b0"] = {
      {"CompanyName", "Tarvex Corporation"},
      {"FileDescription", "Tarvex Velarion ADSL Utility"},
      {"FileVersion", "1.13"},
      {"InternalName", "TVXVelarion"},
      {"LegalCopyright", "Copyright (C) Tarvex Corporation. All rights reserved."},
      {"OriginalFilename", "TVXVelarion.exe"},
      {"ProductName", "Tarvex Velarion ADSL Modem"},
      {"ProductVersion", "1.13"},
  };
  return version;
}

void AttachUtilityVersion(std::string program_path) { win32::SetProgramModule(std::move(program_path), UtilityVersion()); }

void AddUtilityResources(resources::ResourceModule& module) {
  AddCompiledUtilityResources(module);
  AddUtilityPictures(module);
  module.SetVersion(UtilityVersion());
}

}  // namespace velarion::utility
