/*
 * Starts a program with fork and exec, collects its standard output through a pipe and reports how
 * it ended. Output() drains the pipe into one growing string, and FirstLine() waits on top of it.
 * Exited() and Stop() both reap the child and clear its pid, so whichever sees the end first hands
 * out the status, and later calls give -1.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace velarion::testing {

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Stop(SIGKILL);
  if (out_ >= 0) close(out_);
}

bool ChildProcess::Start(const std::vector<std::string>& arguments) {
  if (arguments.empty() || pid_ > 0) return false;
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return false;
  }
  if (pid_ == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execv(argv[0], const_cast<char**>(argv.data()));
    // A failed exec shows up as exit status 127, since Start has already returned true in the
    // parent. _exit skips the exit handlers and buffers copied from the parent.
    _exit(127);
  }
  // While the parent held a write end, the pipe would not report its end after the child had gone.
  close(pipe_fds[1]);
  out_ = pipe_fds[0];
  fcntl(out_, F_SETFL, O_NONBLOCK);
  return true;
}

const std::string& ChildProcess::Output() {
  if (out_ < 0) return output_;
  char chunk[512];
  ssize_t got;
  while ((got = read(out_, chunk, sizeof chunk)) > 0) output_.append(chunk, static_cast<std::size_t>(got));
  return output_;
}

std::string ChildProcess::FirstLine(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (Output().find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{out_, POLLIN, 0};
    if (poll(&ready, 1, 100) < 0) break;
    // A hang-up with data still waiting keeps the loop going, so the last bytes are read first.
    if ((ready.revents & (POLLHUP | POLLERR)) != 0 && (ready.revents & POLLIN) == 0) break;
  }
  std::size_t end = Output().find('\n');
  return end == std::string::npos ? std::string() : output_.substr(0, end);
}

// A child killed by SIGKILL, signal 9, gives 137.
int ChildProcess::Status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

int ChildProcess::Exited() {
  if (pid_ <= 0) return -1;
  int raw = 0;
  if (waitpid(pid_, &raw, WNOHANG) != pid_) return -1;
  pid_ = -1;
  return Status(raw);
}

int ChildProcess::Stop(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  int raw = 0;
  waitpid(pid_, &raw, 0);
  pid_ = -1;
  return Status(raw);
}

Ended RunToEnd(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  using namespace std::chrono_literals;
  // The last "sh" fills $0, so "$@" begins with the settings, which env applies before running the
  // program. With exec no shell stays in between, and a kill reaches the program itself.
  std::vector<std::string> command = {"/bin/sh", "-c", "exec env \"$@\" 2>&1", "sh"};
  command.insert(command.end(), environment.begin(), environment.end());
  command.insert(command.end(), arguments.begin(), arguments.end());
  ChildProcess child;
  Ended ended;
  if (!child.Start(command)) return ended;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((ended.status = child.Exited()) < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  if (ended.status < 0) ended.status = child.Stop(SIGKILL);
  ended.output = child.Output();
  return ended;
}

}  // namespace velarion::testing
