#pragma once

// Reads string values of a module's version resource.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/win32/windows.h"

class VersionInfo {
 public:
  explicit VersionInfo(HMODULE module);
  virtual ~VersionInfo() = default;
  VersionInfo(const VersionInfo&) = delete;
  VersionInfo& operator=(const VersionInfo&) = delete;

  // The value from the first translation's string table, or null; the text lives as long as
  // the object.
  const char* GetString(const char* value_name) const;
  // The four texts the About page shows.
  const char* GetProductName() const { return GetString("ProductName"); }
  const char* GetProductVersion() const { return GetString("ProductVersion"); }
  const char* GetCompanyName() const { return GetString("CompanyName"); }
  const char* GetLegalCopyright() const { return GetString("LegalCopyright"); }

 private:
  std::optional<std::vector<BYTE>> data_;
  std::optional<std::pair<WORD, WORD>> translation_;
};
