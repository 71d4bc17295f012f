#pragma once

// What our long-running programs share around a run: a machine folder of their own that goes
// at the end, and the stop signals taken as a request to end in order.

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/machine.h"

namespace velarion::tools {

class CommandLine;

// The machine on its root, with its registry readable; otherwise one line on standard error
// ("<program>: <what is wrong>", naming the folder or the file and line) and the status to
// end with in *status: 2 when the root named cannot be one (too long, not a folder, not to be
// made or written into), 1 when the root is sound but a file in it is damaged or cannot be
// written (a full disk).
std::unique_ptr<core::Machine> OpenMachine(const CommandLine& line, core::MachineOptions options, int* status);

// A fresh folder for the machine, named "<prefix>-XXXXXX" in the temporary folder and removed
// at the end; a folder the user named is used and kept. path() is empty when none could be made.
class MachineFolder {
 public:
  MachineFolder(const std::filesystem::path& given, const std::string& prefix);
  ~MachineFolder();
  MachineFolder(const MachineFolder&) = delete;
  MachineFolder& operator=(const MachineFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool owned() const { return owned_; }

 private:
  std::filesystem::path path_;
  bool owned_ = false;
};

// Takes SIGINT, SIGTERM and SIGHUP while the program runs. Make it before any thread starts: it
// blocks them in the thread that makes it, so every thread started later inherits the mask. The
// first signal is only noted (signal() tells the run to stop, so that it ends as at a normal end);
// a second ends the process at once, removing the folder given to RemoveOnSecond first.
class SignalWatch {
 public:
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  void RemoveOnSecond(const std::filesystem::path& folder);
  // The first signal taken, or 0.
  int signal() const { return signal_; }

 private:
  void Watch();

  sigset_t signals_;
  std::atomic<bool> done_{false};
  std::atomic<int> signal_{0};
  std::mutex lock_;
  std::filesystem::path folder_;
  std::thread thread_;
};

}  // namespace velarion::tools
