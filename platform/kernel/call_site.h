#pragma once

namespace velarion::kernel {

// Where in the drivers' code a kernel call was made, taken as a default argument so that the
// verifier can name it. (std::source_location would do, but not every compiler the project
// builds with has it.)
struct CallSite {
  constexpr CallSite(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
      : file(file), line(line) {}
  const char* file;
  unsigned line;
};

}  // namespace velarion::kernel
