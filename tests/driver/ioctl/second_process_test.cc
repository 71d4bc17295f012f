// The control device from a second process over the device socket, with the adapter's line in
// this process's virtual time: the same requests, and a client killed while its CMV is pended.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "driver/ioctl/control_records.h"
#include "driver/line/state_machine.h"
#include "platform/kernel/device_server.h"
#include "tests/driver/ioctl/ioctl_stack_test.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using namespace control_records;

class SecondProcessTest : public IoctlStackTest {
 protected:
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (server_) server_->Stop();
    server_.reset();
    IoctlStackTest::TearDown();
  }

  void Serve() {
    server_ = std::make_unique<kernel::DeviceServer>(kernel().io(), kernel::DeviceServer::DefaultPath(machine()));
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    struct stat info {};
    ASSERT_EQ(stat(server_->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "only the owner reaches the device";
  }

  void Spawn(const char* scenario) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::string socket = server_->path().string();
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      dup2(pipe_fds[1], STDOUT_FILENO);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      execl(VELARION_IOCTL_SOCKET_CLIENT, VELARION_IOCTL_SOCKET_CLIENT, socket.c_str(), scenario, nullptr);
      _exit(127);
    }
    close(pipe_fds[1]);
    out_ = pipe_fds[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
  }

  // What the child printed so far.
  std::string Output() {
    char chunk[512];
    ssize_t got;
    while ((got = read(out_, chunk, sizeof chunk)) > 0) output_.append(chunk, static_cast<std::size_t>(got));
    return output_;
  }

  // Waits in real time for the other process; machine time stands still unless `advance`.
  bool WaitFor(const std::function<bool()>& done, bool advance) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      if (advance) {
        RunFor(10ms);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    return false;
  }

  int Exited() {
    int status = 0;
    if (waitpid(child_, &status, WNOHANG) != child_) return -1;
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::unique_ptr<kernel::DeviceServer> server_;
  pid_t child_ = -1;
  int out_ = -1;
  std::string output_;
};

TEST_F(SecondProcessTest, TheSameRequestsFromAnotherProcess) {
  StartInShowtime();
  Serve();
  Spawn("requests");
  // The reads and writes while the line stands still, then the user CMV with the line running.
  ASSERT_TRUE(WaitFor([&] { return Output().find("cmv\n") != std::string::npos; }, false)) << Output();
  int exit_code = -1;
  ASSERT_TRUE(WaitFor([&] { return (exit_code = Exited()) >= 0; }, true));
  EXPECT_EQ(exit_code, 0);
  std::istringstream lines(Output());
  std::string info, failed, cmv, answer;
  std::getline(lines, info);
  std::getline(lines, failed);
  std::getline(lines, cmv);
  std::getline(lines, answer);
  EXPECT_EQ(info, "info 00000000 00000000 02020908");
  EXPECT_EQ(failed, "failed 00000000 0 00050007");
  EXPECT_EQ(answer, "answer 00000000 0 535c dcdc");
  EXPECT_EQ(__atomic_load_n(&g_Driver.ControlOpenCount, __ATOMIC_SEQ_CST), 0);
  Halt();
}

TEST_F(SecondProcessTest, AClientKilledWithItsCmvPendedLeavesTheDeviceFree) {
  StartInShowtime();
  Serve();
  std::size_t before = kernel().io().irps_in_flight();
  Spawn("hang");
  // The request bit is set last, once the CMV is stored and its request kept.
  ASSERT_TRUE(WaitFor([&] { return (SmReadRequestFlags(adapter()) & kSmRequestUserCmv) != 0; }, false));
  EXPECT_EQ(__atomic_load_n(&g_Driver.ControlOpenCount, __ATOMIC_SEQ_CST), 1);
  EXPECT_EQ(kernel().io().irps_in_flight(), before + 1);
  kill(child_, SIGKILL);
  waitpid(child_, nullptr, 0);
  child_ = -1;
  // The host closes what the dead client left open; the cleanup completes its CMV. The handle
  // is gone once the I/O manager has finished the close (the driver counts it down inside it).
  ASSERT_TRUE(WaitFor([&] { return kernel().io().open_handles(kControlDevicePath) == 0; }, false));
  EXPECT_EQ(__atomic_load_n(&g_Driver.ControlOpenCount, __ATOMIC_SEQ_CST), 0);
  EXPECT_EQ(kernel().io().irps_in_flight(), before);
  EXPECT_EQ(adapter()->Line.PendingUserRequest, nullptr);
  EXPECT_EQ(SmReadRequestFlags(adapter()) & kSmRequestUserCmv, 0u);
  ControlReply next = client().User(CmvForm(Read("INFO", 10)));
  EXPECT_EQ(next.open, STATUS_SUCCESS);
  EXPECT_EQ(next.status, STATUS_SUCCESS);
  EXPECT_EQ(next.UserStatus(), 0u) << "neither busy nor refused";
  Halt();
}

}  // namespace
}  // namespace velarion::testing
