/*
 * Loads a module's version resource once, in the constructor, and answers string queries from that
 * copy. The constructor goes from module handle to file path to resource block to language pair
 * and stops at the first step that fails; without a block or a pair, GetString gives null.
 * Returned texts point into the stored block, so it must not change while the object lives.
 */
#include "utility/core/version_info.h"

#include <cstdio>

VersionInfo::VersionInfo(HMODULE module) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileName(module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSize(path, &handle);
  if (size == 0) return;
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfo(path, handle, size, data.data())) return;
  data_ = std::move(data);
  void* value = nullptr;
  UINT value_length = 0;
  if (VerQueryValue(data_->data(), "\\VarFileInfo\\Translation", &value, &value_length) && value_length >= 4) {
    const BYTE* pair = static_cast<const BYTE*>(value);
    // Two little-endian words: bytes 09 04 E4 04 give 0x0409 and 0x04E4, which GetString formats
    // as 040904e4.
    translation_ = {static_cast<WORD>(pair[0] | (pair[1] << 8)), static_cast<WORD>(pair[2] | (pair[3] << 8))};
  }
}

const char* VersionInfo::GetString(const char* value_name) const {
  if (!data_ || !translation_ || value_name == nullptr) return nullptr;
  char path[256];
  int length = std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation_->first,
                             translation_->second, value_name);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return nullptr;
  void* value = nullptr;
  UINT value_length = 0;
  if (!VerQueryValue(data_->data(), path, &value, &value_length) || value_length == 0) return nullptr;
  // A value is a text only with its NUL inside what the resource holds.
  const char* text = static_cast<const char*>(value);
  if (text[value_length - 1] != '\0') return nullptr;
  return text;
}
