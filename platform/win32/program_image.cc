#include "platform/win32/program_image.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace velarion::win32 {

namespace {

// A program larger than this is no program of ours (the utility with its debug information is
// a few tens of MiB); the copy is made in memory.
constexpr off_t kLargestImage = off_t{1} << 30;

#if defined(__x86_64__)
constexpr Elf64_Half kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kHostMachine = EM_AARCH64;
#else
#error "the host's ELF machine is not known here"
#endif
static_assert(sizeof(void*) == 8, "program images are 64-bit ELF");

// Closes a descriptor when it goes.
struct FileDescriptor {
  int value = -1;
  ~FileDescriptor() {
    if (value >= 0) close(value);
  }
};

bool WriteAll(int to, const BYTE* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = write(to, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// ELF header (System V gABI, "ELF Header"): the fields that tell a shared object this host
// can map.
bool IsHostSharedObject(const BYTE* header, std::size_t size, std::string* why) {
  if (size < sizeof(Elf64_Ehdr) || std::memcmp(header, ELFMAG, SELFMAG) != 0) {
    *why = "not an image of this host (no ELF header)";
    return false;
  }
  Elf64_Ehdr ehdr;
  std::memcpy(&ehdr, header, sizeof ehdr);
  bool little_endian_host = std::endian::native == std::endian::little;
  if (ehdr.e_ident[EI_CLASS] != ELFCLASS64 ||
      ehdr.e_ident[EI_DATA] != (little_endian_host ? ELFDATA2LSB : ELFDATA2MSB)) {
    *why = "an image of another word size or byte order";
    return false;
  }
  if (ehdr.e_type != ET_DYN || ehdr.e_machine != kHostMachine) {
    *why = "not a shared object of this host's machine";
    return false;
  }
  return true;
}

}  // namespace

LONG MapProgramImage(const std::filesystem::path& file, ProgramEntry* entry, std::string* why) {
  FileDescriptor source{open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (source.value < 0) {
    *why = std::string("cannot open: ") + std::strerror(errno);
    return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  }
  struct stat status {};
  if (fstat(source.value, &status) != 0 || !S_ISREG(status.st_mode)) {
    *why = "not a file";
    return ERROR_ACCESS_DENIED;
  }
  if (status.st_size > kLargestImage) {
    *why = "larger than any program image";
    return ERROR_BAD_EXE_FORMAT;
  }
  std::vector<BYTE> bytes(static_cast<std::size_t>(status.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t read_now = read(source.value, bytes.data() + got, bytes.size() - got);
    if (read_now < 0 && errno == EINTR) continue;
    if (read_now <= 0) break;
    got += static_cast<std::size_t>(read_now);
  }
  if (got != bytes.size()) {
    *why = "cannot be read whole";
    return ERROR_READ_FAULT;
  }
  if (!IsHostSharedObject(bytes.data(), bytes.size(), why)) return ERROR_BAD_EXE_FORMAT;

  // The copy lives in memory under a name of its own: the loader takes each copy for a new
  // object, with fresh globals. Its descriptor stays open with the image, since the loader
  // knows an object by its name and a number used again would name an image mapped before.
  FileDescriptor copy{memfd_create("velarion-program", MFD_CLOEXEC)};
  if (copy.value < 0 || !WriteAll(copy.value, bytes.data(), bytes.size())) {
    *why = std::string("cannot copy the image: ") + std::strerror(errno);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::string mapped_name = "/proc/self/fd/" + std::to_string(copy.value);
  void* image = dlopen(mapped_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (image == nullptr) {
    const char* error = dlerror();
    *why = std::string("does not map: ") + (error != nullptr ? error : "unknown");
    return ERROR_BAD_EXE_FORMAT;
  }
  void* found = dlsym(image, kProgramEntrySymbol);
  if (found == nullptr) {
    // Not a program: unmapped again, and its copy closed with it.
    dlclose(image);
    *why = std::string("has no ") + kProgramEntrySymbol;
    return ERROR_BAD_EXE_FORMAT;
  }
  copy.value = -1;
  *entry = reinterpret_cast<ProgramEntry>(found);
  return ERROR_SUCCESS;
}

}  // namespace velarion::win32
