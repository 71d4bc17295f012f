#pragma once

// A benchmark program's --help: what it measures and the options of its own, then the
// benchmark library's flags. Given to benchmark::Initialize, which prints it for --help and
// exits with 0.

#include <benchmark/benchmark.h>

#include <cstdio>

namespace velarion::bench {

// `options` holds one line per option of the program's own, each starting with two spaces
// (empty when it has none); `exit_status` ends in a new line.
inline void PrintHelp(const char* name, const char* what, const char* options, const char* exit_status) {
  std::printf("usage: %s [OPTION]...\n\n%s\n\n", name, what);
  if (options[0] != '\0') std::printf("options of its own:\n%s\n", options);
  std::printf("%s\nThe benchmark library's flags:\n", exit_status);
  benchmark::PrintDefaultHelp();
}

}  // namespace velarion::bench
