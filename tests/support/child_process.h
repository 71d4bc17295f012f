#pragma once

// A program of the project run in a process of its own for a test, its standard output read
// through a pipe. The test's virtual clock does not reach it: the waits here are bounded in
// real time, with limits that no loaded run reaches.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace velarion::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is killed and reaped.
  ~ChildProcess();

  // arguments[0] is the program's path. False when it could not be started.
  bool Start(const std::vector<std::string>& arguments);
  bool running() const { return pid_ > 0; }

  // What it printed so far, without waiting.
  const std::string& Output();
  // Waits until it has printed a whole first line and returns it without the line end; empty
  // when it ended or the limit passed first.
  std::string FirstLine(std::chrono::milliseconds limit);

  // Its exit status once it has ended (128 + the signal when a signal ended it), or -1 while it
  // runs.
  int Exited();
  // Sends the signal and waits for the end; the exit status as Exited gives it.
  int Stop(int signal);

 private:
  static int Status(int raw);
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// A program run to its end: its exit status (as ChildProcess::Exited gives it) and what it
// printed, standard output and standard error together.
struct Ended {
  int status = -1;
  std::string output;
};

// Runs a program to its end with its standard error joined to its output; `environment` holds
// NAME=VALUE settings for it. One that has not ended after a minute is killed.
Ended RunToEnd(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});

}  // namespace velarion::testing
