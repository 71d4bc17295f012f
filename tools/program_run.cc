/*
 * Gives a long-running program its start and end: a folder, a machine opened on it, and a thread
 * that collects stop signals. A folder made here goes in the MachineFolder destructor on a normal
 * return. After a second signal the watching thread removes the folder it was handed, because
 * _exit runs no destructors.
 */
#include "tools/program_run.h"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/core/registry.h"
#include "tools/command_line.h"

namespace velarion::tools {

std::unique_ptr<core::Machine> OpenMachine(const CommandLine& line, core::MachineOptions options, int* status) {
  std::unique_ptr<core::Machine> machine;
  try {
    machine = std::make_unique<core::Machine>(std::move(options));
  } catch (const core::MachineError& error) {
    std::fprintf(stderr, "%s: %s\n", line.program().c_str(), error.what());
    *status = error.cause() == core::MachineError::Cause::Root ? 2 : 1;
    return nullptr;
  }
  // The registry refuses every call while its file is damaged; the program does not start
  // to fail at its first look.
  if (std::optional<std::string> error = machine->registry().load_error()) {
    std::fprintf(stderr, "%s: %s\n", line.program().c_str(), error->c_str());
    *status = 1;
    return nullptr;
  }
  return machine;
}

MachineFolder::MachineFolder(const std::filesystem::path& given, const std::string& prefix) {
  if (!given.empty()) {
    path_ = given;
    return;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp fills in the X's in the string's own buffer, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
    owned_ = true;
  }
}

MachineFolder::~MachineFolder() {
  // With an error_code a failed removal does not throw out of the destructor.
  std::error_code error;
  if (owned_) std::filesystem::remove_all(path_, error);
}

SignalWatch::SignalWatch() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  sigaddset(&signals_, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  thread_ = std::thread([this] { Watch(); });
}

SignalWatch::~SignalWatch() {
  done_ = true;
  thread_.join();
}

void SignalWatch::RemoveOnSecond(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> guard(lock_);
  folder_ = folder;
}

void SignalWatch::Watch() {
  while (!done_) {
    // The 0.1 s slice bounds how long the destructor's join waits for done_ to be seen.
    timespec slice{0, 100'000'000};
    int signal = sigtimedwait(&signals_, nullptr, &slice);
    if (signal <= 0) continue;
    // A first SIGINT (2) swaps out 0 and loops on; a second swaps out 2 and exits with 130.
    if (signal_.exchange(signal) == 0) continue;
    std::lock_guard<std::mutex> guard(lock_);
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
    _exit(128 + signal);
  }
}

}  // namespace velarion::tools
