#pragma once

// A driver module's image mapped from its file, as the kernel maps a driver's file before it
// runs the entry: the module must export its entry under kDriverEntrySymbol (io_manager.h), and
// its kernel calls resolve in the program that maps it (which exports its kernel). The image is
// released when the object goes, so it must outlive every load of the driver it holds.

#include <filesystem>
#include <string>

#include "platform/kernel/io/io_manager.h"

namespace velarion::kernel {

// Where the mapped bytes come from. A file that others may replace or delete while its driver
// runs (an installed driver on the machine's drive) is mapped from a private copy taken at Map:
// a write into a mapped file would change the running code and a truncation kill the process,
// and a file mapped again is a module of its own with fresh globals, as a driver loaded anew
// is. A module that stays as it is for the run (the build's own) is mapped where it lies.
enum class ImageSource { InPlace, PrivateCopy };

class DriverImage {
 public:
  DriverImage() = default;
  ~DriverImage();
  DriverImage(const DriverImage&) = delete;
  DriverImage& operator=(const DriverImage&) = delete;

  // Maps the file; false, with *error naming `shown` (the file as the caller knows it) and why,
  // when it is not a regular file, is not a loadable module or exports no driver entry. An
  // image already mapped is unmapped first.
  bool Map(const std::filesystem::path& file, const std::string& shown, ImageSource source, std::string* error);
  void Unmap();
  bool mapped() const { return handle_ != nullptr; }
  DriverModuleEntry entry() const { return entry_; }

 private:
  void* handle_ = nullptr;
  DriverModuleEntry entry_ = nullptr;
};

}  // namespace velarion::kernel
