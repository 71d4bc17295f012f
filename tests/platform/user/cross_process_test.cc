#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/user/cross_process.h"
#include "platform/user/find_window.h"
#include "tests/platform/user/ui_test.h"
#include "tests/support/real_clock.h"

namespace velarion::testing {
namespace {

// Another process of the machine: a real child process on the same root, with its own clock
// (a second process cannot share the virtual clock; the waits here are for the other process,
// on the real clock).
class CrossProcessTest : public OnTheRealClock<UiTest> {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ASSERT_EQ(pipe(to_parent_), 0);
    ASSERT_EQ(pipe(to_child_), 0);
  }
  void TearDown() override {
    for (int fd : {to_parent_[0], to_parent_[1], to_child_[0], to_child_[1]}) close(fd);
    UiTest::TearDown();
  }
  // Runs body in a child process with its own machine on this root; its result is the exit code.
  pid_t StartChild(const std::function<int(int to_parent, int from_parent)>& body) {
    pid_t child = fork();
    if (child != 0) return child;
    core::MachineOptions options;
    options.root = root();
    options.clock.kind = core::ClockKind::Real;
    core::Machine machine(options);
    core::Machine::ScopedCurrent current(machine);
    ui::ResetWindowSystem();
    _exit(body(to_parent_[1], to_child_[0]));
  }
  int Finish(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  template <class T>
  T Read() {
    T value{};
    EXPECT_EQ(read(to_parent_[0], &value, sizeof value), static_cast<ssize_t>(sizeof value));
    return value;
  }
  void Tell(char c) { (void)!write(to_child_[1], &c, 1); }

  int to_parent_[2] = {-1, -1};
  int to_child_[2] = {-1, -1};
};

TEST_F(CrossProcessTest, ARegisteredMessageHasTheSameNumberInBothProcesses) {
  UINT alpha = RegisterWindowMessage("TaskbarCreated");
  ASSERT_GE(alpha, 0xC000u);
  pid_t child = StartChild([](int to_parent, int) {
    UINT numbers[2] = {RegisterWindowMessage("Velarion Refresh"), RegisterWindowMessage("taskbarcreated")};
    return write(to_parent, numbers, sizeof numbers) == sizeof numbers ? 0 : 1;
  });
  auto numbers = Read<std::array<UINT, 2>>();
  EXPECT_EQ(Finish(child), 0);
  EXPECT_EQ(numbers[1], alpha) << "the same name, in another case, got another number";
  EXPECT_EQ(RegisterWindowMessage("VELARION REFRESH"), numbers[0]);
  EXPECT_NE(numbers[0], alpha);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

// Each process takes its window handles from a block that the run folder's file records as
// taken; a block the file could not record (a full disk) is not the one the next process gets.
TEST_F(CrossProcessTest, AHandleBlockTheFileCouldNotRecordIsNotGivenToTheNextProcess) {
  // The child is forked before this process makes its window (a process with threads forks
  // badly under the thread sanitizer), and takes its own block only when told, after ours.
  pid_t child = StartChild([](int to_parent, int from_parent) {
    char go = 0;
    if (read(from_parent, &go, 1) != 1) return 2;
    HWND theirs = CreateWindow("Static", "Theirs", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    auto value = reinterpret_cast<std::uintptr_t>(theirs);
    return write(to_parent, &value, sizeof value) == sizeof value ? 0 : 1;
  });
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit full = saved;
  full.rlim_cur = 0;  // no file of this process grows: as a full disk for the file's write
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
  HWND mine = MakeWindow("Mine");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, previous);
  Tell('g');
  auto theirs = Read<std::uintptr_t>();
  EXPECT_EQ(Finish(child), 0);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, 0u);
  EXPECT_NE(reinterpret_cast<std::uintptr_t>(mine), theirs) << "two processes were given the same window handle";
}

// The other process's window is found by its title, answers a sent message and takes a posted
// one; once that process has ended its window is no longer found.
TEST_F(CrossProcessTest, AWindowOfAnotherProcessIsFoundByTitleAndTakesMessages) {
  const char* title = "Velarion Modem Utility";
  pid_t child = StartChild([&](int to_parent, int) {
    WNDCLASS window_class{};
    window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      if (message == WM_USER + 5) return static_cast<LRESULT>(wparam) * 2;
      if (message == WM_USER + 6) {
        PostQuitMessage(static_cast<int>(wparam));
        return 0;
      }
      return DefWindowProc(window, message, wparam, lparam);
    };
    window_class.lpszClassName = "UtilityFrame";
    RegisterClass(&window_class);
    HWND window = CreateWindow("UtilityFrame", "Velarion Modem Utility", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                               nullptr, nullptr, nullptr);
    char ready = window != nullptr ? 'y' : 'n';
    (void)!write(to_parent, &ready, 1);
    MSG message;
    while (GetMessage(&message, nullptr, 0, 0) > 0) DispatchMessage(&message);
    // Ends without withdrawing its window, as a process that is killed would.
    return static_cast<int>(message.wParam);
  });
  ASSERT_EQ(Read<char>(), 'y');
  HWND found = FindWindow(nullptr, "velarion modem utility");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(FindWindow("UtilityFrame", nullptr), found);
  EXPECT_EQ(FindWindow("OtherClass", title), nullptr);
  EXPECT_FALSE(IsWindow(found)) << "a window of another process passed for one of this process";
  DWORD_PTR answer = 0;
  EXPECT_EQ(SendMessageTimeout(found, WM_USER + 5, 21, 0, SMTO_ABORTIFHUNG, 5000, &answer), 1);
  EXPECT_EQ(answer, 42u);
  EXPECT_TRUE(PostMessage(found, WM_USER + 6, 7, 0));
  EXPECT_EQ(Finish(child), 7);
  EXPECT_EQ(FindWindow(nullptr, title), nullptr) << "an ended process's window was found";
  EXPECT_FALSE(PostMessage(found, WM_USER + 6, 7, 0));
}

// A send that the other process does not take (its window is gone, or the message carries a
// pointer of this process) is answered at once instead of leaving the sender waiting, and a
// pointer of this process never reaches the other's window procedure.
TEST_F(CrossProcessTest, ASendTheOtherProcessDoesNotTakeIsAnsweredAtOnce) {
  constexpr std::uint32_t kGone = 0x0FFFFFF0;
  pid_t child = StartChild([&](int to_parent, int) {
    WNDCLASS window_class{};
    window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      if (message == WM_SETTEXT) std::_Exit(1);
      if (message == WM_USER + 6) {
        PostQuitMessage(static_cast<int>(wparam));
        return 0;
      }
      return DefWindowProc(window, message, wparam, lparam);
    };
    window_class.lpszClassName = "UtilityFrame";
    RegisterClass(&window_class);
    HWND window = CreateWindow("UtilityFrame", "Velarion Modem Utility", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                               nullptr, nullptr, nullptr);
    // A published record of this process for a window that it no longer has.
    char name[16];
    std::snprintf(name, sizeof name, "%08x", kGone);
    std::string record = std::to_string(getpid()) + "\nGoneFrame\nGone\n";
    FILE* file = std::fopen((core::Machine::Current().run_directory() / "windows" / name).c_str(), "w");
    bool written = file != nullptr && std::fwrite(record.data(), 1, record.size(), file) == record.size();
    if (file != nullptr) std::fclose(file);
    char ready = window != nullptr && written ? 'y' : 'n';
    (void)!write(to_parent, &ready, 1);
    MSG message;
    while (GetMessage(&message, nullptr, 0, 0) > 0) DispatchMessage(&message);
    return static_cast<int>(message.wParam);
  });
  ASSERT_EQ(Read<char>(), 'y');
  HWND found = FindWindow(nullptr, "Velarion Modem Utility");
  ASSERT_NE(found, nullptr);
  HWND gone = core::HandleFromValue<HWND>(kGone);
  DWORD_PTR answer = 99;
  SetLastError(0);
  SendMessageTimeout(gone, WM_USER + 5, 21, 0, SMTO_ABORTIFHUNG, 5000, &answer);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT)) << "a send to a window that is gone was not answered";
  EXPECT_EQ(answer, 0u);
  answer = 99;
  SetLastError(0);
  SendMessageTimeout(found, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("forged"), SMTO_ABORTIFHUNG, 5000, &answer);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT)) << "a refused send was not answered";
  EXPECT_EQ(answer, 0u);
  EXPECT_TRUE(PostMessage(found, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("forged")));
  EXPECT_TRUE(PostMessage(found, WM_USER + 6, 7, 0));
  EXPECT_EQ(Finish(child), 7) << "a pointer of this process reached the other's window procedure";
}

}  // namespace
}  // namespace velarion::testing

namespace velarion::testing {
namespace {

// What another process left in run/ is read with every field checked.
TEST(WindowRecordsTest, RecordsThatDoNotHoldTogetherAreRefused) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case published[] = {
      {"1234\nUtilityFrame\nVelarion Modem Utility\n", true},
      {"1234\nUtilityFrame\n", true},  // an empty title
      {"1234\nUtilityFrame", false},   // cut short
      {"-5\nUtilityFrame\ntitle\n", false},
      {"0\nUtilityFrame\ntitle\n", false},
      {"12a\nUtilityFrame\ntitle\n", false},
      {"99999999999\nUtilityFrame\ntitle\n", false},
  };
  for (const Case& c : published) EXPECT_EQ(ui::ParsePublishedWindow(c.text).has_value(), c.accepted) << c.text;
  auto entry = ui::ParsePublishedWindow("1234\nUtilityFrame\nVelarion Modem Utility\n");
  EXPECT_EQ(entry->pid, 1234);
  EXPECT_EQ(entry->title, "Velarion Modem Utility");

  auto registered = ui::ParseRegisteredMessages("c000 TaskbarCreated\nbfff Low\nzz00 Bad\nc001\nc002 Velarion Refresh");
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(registered[0], (std::pair<UINT, std::string>{0xC000, "TaskbarCreated"}));
  EXPECT_EQ(registered[1], (std::pair<UINT, std::string>{0xC002, "Velarion Refresh"}));

  // The datagram: "VWM1", kind, window, message, wparam, lparam, sequence, sender (little-endian).
  std::vector<std::byte> packet(40);
  const std::uint8_t good[40] = {0x56, 0x57, 0x4D, 0x31, 2, 0, 0, 0, 0x04, 0, 0x02, 0, 0x05, 0x04, 0, 0,
                                 21,   0,    0,    0,    0, 0, 0, 0, 0,    0, 0,    0, 0,    0,    0, 0,
                                 7,    0,    0,    0,    0xE1, 0x10, 0, 0};
  std::memcpy(packet.data(), good, sizeof good);
  auto decoded = ui::DecodeWindowMessage(packet);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->window, 0x20004u);
  EXPECT_EQ(decoded->message, 0x405u);
  EXPECT_EQ(decoded->wparam, 21u);
  EXPECT_EQ(decoded->sender, 4321u);
  EXPECT_FALSE(ui::DecodeWindowMessage(std::span(packet).first(39)));
  packet[0] = std::byte{0};
  EXPECT_FALSE(ui::DecodeWindowMessage(packet)) << "no mark";
  packet[0] = std::byte{0x56};
  packet[4] = std::byte{9};
  EXPECT_FALSE(ui::DecodeWindowMessage(packet)) << "an unknown kind";
}

}  // namespace
}  // namespace velarion::testing
