/*
 * Loads a driver module through the dynamic loader and finds its entry point. Map drops any
 * earlier image, checks the path, copies the file if asked, loads it and looks up the entry; a
 * failure at any step leaves nothing mapped and the reason in *error. The handle and the entry
 * pointer are cleared together, since the entry points into the loaded image.
 */
#include "platform/kernel/io/driver_image.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace velarion::kernel {

namespace {

// A copy that dlopen maps and that is unlinked as soon as it is mapped.
std::filesystem::path PrivateCopy(const std::filesystem::path& file, std::string* why) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) {
    *why = "it cannot be read";
    return {};
  }
  std::error_code ignored;
  std::string pattern = (std::filesystem::temp_directory_path(ignored) / "velarion-driver-XXXXXX").string();
  // mkostemp replaces the X's in place, so from here on pattern holds the real name of the new
  // file.
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = "no private copy can be made";
    return {};
  }
  std::size_t written = 0;
  // A write may take fewer bytes than asked: if 4096 of 10000 are taken, the next asks for 5904
  // from offset 4096. An error ends the loop and shows as a short count below.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (written != bytes.size()) {
    ::unlink(pattern.c_str());
    *why = "no private copy can be made";
    return {};
  }
  return pattern;
}

}  // namespace

DriverImage::~DriverImage() { Unmap(); }

void DriverImage::Unmap() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
  entry_ = nullptr;
}

bool DriverImage::Map(const std::filesystem::path& file, const std::string& shown, ImageSource source,
                      std::string* error) {
  Unmap();
  std::error_code ignored;
  // dlopen follows a link and maps a device file; a driver is a plain file.
  if (std::filesystem::is_symlink(file, ignored) || !std::filesystem::is_regular_file(file, ignored)) {
    *error = shown + " is not a driver module: no such file";
    return false;
  }
  std::filesystem::path mapped = file;
  if (source == ImageSource::PrivateCopy) {
    std::string why;
    mapped = PrivateCopy(file, &why);
    if (mapped.empty()) {
      *error = shown + " is not a driver module: " + why;
      return false;
    }
  }
  // RTLD_NOW makes an unresolved kernel call fail here, not later inside the running driver.
  handle_ = dlopen(mapped.c_str(), RTLD_NOW | RTLD_LOCAL);
  std::string failure;
  if (handle_ == nullptr) {
    const char* text = dlerror();
    failure = text != nullptr ? text : "it does not load";
  }
  // Runs after a failed load too, so no copy stays behind.
  if (source == ImageSource::PrivateCopy) ::unlink(mapped.c_str());
  if (handle_ == nullptr) {
    // The loader names what it mapped; the caller knows the file by its own name.
    for (std::size_t at; (at = failure.find(mapped.string())) != std::string::npos;) {
      failure.replace(at, mapped.string().size(), shown);
    }
    // Avoids naming the file twice: "a.sys: bad header" becomes "bad header".
    if (failure.starts_with(shown + ": ")) failure.erase(0, shown.size() + 2);
    *error = shown + " is not a driver module: " + failure;
    return false;
  }
  entry_ = reinterpret_cast<DriverModuleEntry>(dlsym(handle_, kDriverEntrySymbol));
  if (entry_ == nullptr) {
    *error = shown + " is not a driver module: it exports no " + kDriverEntrySymbol;
    Unmap();
    return false;
  }
  return true;
}

}  // namespace velarion::kernel
