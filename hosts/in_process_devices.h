#pragma once

// A kernel's devices for the user-mode code of its own process: registers, once per process,
// the I/O manager of whichever kernel runs at the time of each call as the user-mode layer's
// in-process path (platform/win32/in_process_devices.h). A program, test or host that runs a
// kernel and opens its devices with CreateFile calls it at its start; a program that talks to
// no kernel of its own never does and links no kernel library.

namespace velarion::host {

void ServeDevicesInProcess();

}  // namespace velarion::host
