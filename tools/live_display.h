// The X display a program shows itself on with --live (DISPLAY), shared by the utility program
// and the export caller.

#pragma once

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/x11/x11_screen.h"

namespace velarion::tools {

// The display's connection, or null after one line on standard error that names the problem
// and what to run instead (`instead`, e.g. "run it without --live for the headless pages").
inline std::unique_ptr<ui::x11::X11Screen> ConnectLiveDisplay(const char* program, const char* instead) {
  // A display that goes away closes the connection under the program: a write to it must fail
  // and be seen as the display lost, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::string problem;
  std::unique_ptr<ui::x11::X11Screen> screen = ui::x11::X11Screen::Connect("", &problem);
  if (!screen) std::fprintf(stderr, "%s: %s; %s\n", program, problem.c_str(), instead);
  return screen;
}

}  // namespace velarion::tools
