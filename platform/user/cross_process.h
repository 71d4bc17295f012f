#pragma once

// What joins the windows of several processes on one machine: window handles that are unique
// across the machine, the list of top-level windows that FindWindow reads, and the socket on
// which each process takes messages posted and sent to its windows. Everything lives in the
// machine's run/ folder.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/clock.h"
#include "platform/user/user_types.h"

namespace velarion::ui {

// What ShowWindow and SetForegroundWindow on another process's window post to it: its own
// window system then shows it (wParam the show command) or brings it to the front, on the
// window's thread, as the system does for any process's window. Plain values, so they cross.
inline constexpr UINT kShowFromOutside = 0x03F0;
inline constexpr UINT kForegroundFromOutside = 0x03F1;

// A handle that no window of any process on the machine has.
HWND NewWindowHandle();
// Makes a top-level window known to other processes (again, after its text changed).
void PublishWindow(HWND window, const char* class_name, const char* title);
void WithdrawWindow(HWND window);
// A window of another process that is still running.
bool IsForeignWindow(HWND window);
BOOL PostForeignMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Waits on the machine clock up to the time-out; *timed_out tells when no answer came.
LRESULT SendForeignMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, core::Duration timeout,
                           bool* timed_out);
// Hands a message that another process sent to the thread of a window of this process;
// `done` gets the window's answer on that thread. False when the window is gone.
bool QueueSentFromOutside(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                          std::function<void(LRESULT)> done);
// How messages from other processes reach this process's windows: the window system above
// sets these once, so that this layer knows nothing of windows.
struct ForeignArrivals {
  std::function<void(HWND, UINT, WPARAM, LPARAM)> post;
  std::function<bool(HWND, UINT, WPARAM, LPARAM, std::function<void(LRESULT)>)> send;
};
void SetForeignArrivals(ForeignArrivals arrivals);
// What the files and datagrams of run/ carry, read back with every field checked; a record
// that does not hold together is refused (std::nullopt or left out).
struct WindowMessageRecord {
  std::uint32_t kind;
  std::uint32_t window;
  std::uint32_t message;
  WPARAM wparam;
  LPARAM lparam;
  std::uint32_t sequence;
  std::uint32_t sender;
};
std::optional<WindowMessageRecord> DecodeWindowMessage(std::span<const std::byte> bytes);
struct PublishedWindow {
  int pid = 0;
  std::string class_name;
  std::string title;
};
std::optional<PublishedWindow> ParsePublishedWindow(std::string_view text);
// The registered names, "xxxx name" a line with the number in hexadecimal (0xC000-0xFFFF).
std::vector<std::pair<UINT, std::string>> ParseRegisteredMessages(std::string_view text);

// Forgets this process's published windows and closes its socket.
void ResetCrossProcess();

}  // namespace velarion::ui
