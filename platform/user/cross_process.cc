/*
 * Lets processes on one machine find and message each other's windows. Each process publishes its
 * windows as small files named by handle in the run folder, and receives datagrams on a socket
 * named by its process id. A post or send reads the window's file to learn its owner and sends a
 * packet to that owner's socket, where a receiver thread passes it to the installed arrivals; a
 * send then waits for a reply with its sequence number. Window handles and registered message
 * numbers are shared out through locked files in the same folder.
 */
#include "platform/user/cross_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <algorithm>

#include "platform/core/byte_order.h"
#include "platform/core/file_store.h"
#include "platform/core/machine.h"
#include "platform/user/find_window.h"
#include "platform/user/system_classes.h"
#include "platform/win32/synch.h"

namespace velarion::ui {
namespace {

namespace fs = std::filesystem;

using Le64 = core::OrderedField<std::uint64_t, 8, core::LoadLe64, core::StoreLe64>;

// One datagram between the window systems of two processes.
struct WindowMessagePacket {
  core::Le32 magic;
  core::Le32 kind;
  core::Le32 window;
  core::Le32 message;
  Le64 wparam;
  Le64 lparam;
  core::Le32 sequence;
  core::Le32 sender;  // the sending process, whose socket takes the reply
};
// Six fields of 4 bytes and two of 8 make 40, so there is no padding and the structure can be
// copied to and from a datagram as it is.
static_assert(sizeof(WindowMessagePacket) == 40);
constexpr std::uint32_t kPacketMagic = 0x314D5756;  // "VWM1"
enum PacketKind : std::uint32_t { kPost = 1, kSend = 2, kReply = 3, kStop = 4 };

// Handles are taken from a machine-wide counter in blocks, so that a handle names one window
// on the whole machine.
constexpr std::uint32_t kHandleBlock = 64;
constexpr std::uint32_t kFirstHandle = 0x00020000;

// The slot of one waiting send; it is in the map only while the sender waits.
struct Reply {
  bool done = false;
  LRESULT result = 0;
};

// The state shared by calling threads and the receiver, all under one lock. The condition is held
// by shared pointer so that a waiter or the receiver can go on using it after the lock is
// released, even if it is replaced meanwhile.
struct CrossState {
  core::Lock lock;
  fs::path root VEL_GUARDED_BY(lock);
  std::uint32_t next_handle VEL_GUARDED_BY(lock) = 0;
  std::uint32_t handle_limit VEL_GUARDED_BY(lock) = 0;
  int socket_fd VEL_GUARDED_BY(lock) = -1;
  std::unique_ptr<std::thread> receiver VEL_GUARDED_BY(lock);
  std::uint32_t next_sequence VEL_GUARDED_BY(lock) = 1;
  std::map<std::uint32_t, Reply> replies VEL_GUARDED_BY(lock);
  std::shared_ptr<core::Condition> reply_arrived VEL_GUARDED_BY(lock);
  std::map<std::uint32_t, fs::path> published VEL_GUARDED_BY(lock);
  ForeignArrivals arrivals VEL_GUARDED_BY(lock);
};

// Never freed on purpose: the receiver thread may still run while static objects are destroyed at
// exit.
CrossState& Cross() {
  static CrossState* state = new CrossState;
  return *state;
}

// Asked for anew each time, so the paths follow a change of machine.
fs::path RunFolder() { return core::Machine::Current().run_directory(); }
fs::path WindowsFolder() { return RunFolder() / "windows"; }
fs::path SocketOf(pid_t pid) { return RunFolder() / ("ui-" + std::to_string(pid)); }

// Eight lower-case digits, as 00020000; ForeignWindows accepts only names of this form.
std::string HexName(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

bool AddressOf(const fs::path& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  std::string text = path.string();
  // The socket path has a small fixed size. A path that does not fit with its terminator is
  // refused, and then nothing is opened or sent.
  if (text.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Runs a function with an exclusive lock on a file of the run/ folder.
template <class F>
bool WithFileLock(const fs::path& path, F&& body) {
  core::FileLock lock(path, core::FileLock::Mode::Exclusive);
  // The result says only that the body ran; a body that can fail reports it through what it
  // captures.
  if (!lock.held()) return false;
  body(lock.fd());
  return true;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[512];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// The text goes over the old before the file is cut to its length, so a write that fails (a
// full disk) leaves the old text when the new one begins with it, as an added line's does.
bool WriteAll(int fd, const std::string& text) {
  // The old length is needed to cut off what a failed write has added beyond it.
  struct stat status {};
  if (fstat(fd, &status) != 0) return false;
  for (std::size_t at = 0; at < text.size();) {
    // A write may take only part of the text, so the loop goes on from where it stopped.
    ssize_t written = pwrite(fd, text.data() + at, text.size() - at, static_cast<off_t>(at));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      (void)!ftruncate(fd, status.st_size);
      return false;
    }
    at += static_cast<std::size_t>(written);
  }
  return ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

// Sends without reporting failure: a missing socket or a receiver that has gone just loses the
// packet, and a sender that needs an answer relies on its timeout.
void SendPacket(pid_t to, const WindowMessagePacket& packet) {
  sockaddr_un address;
  if (!AddressOf(SocketOf(to), &address)) return;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sendto(fd, &packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  close(fd);
}

WindowMessagePacket MakePacket(std::uint32_t kind, HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                               std::uint32_t sequence) {
  WindowMessagePacket packet{};
  packet.magic = kPacketMagic;
  packet.kind = kind;
  packet.window = core::ValueFromHandle(window);
  packet.message = message;
  packet.wparam = static_cast<std::uint64_t>(wparam);
  packet.lparam = static_cast<std::uint64_t>(lparam);
  packet.sequence = sequence;
  // The reply goes to the socket of this process id.
  packet.sender = static_cast<std::uint32_t>(getpid());
  return packet;
}

// Another process's pointers mean nothing here, and nothing marshals what they point to: of
// the system's messages only those whose parameters are plain values cross. The program's
// own messages (WM_USER and above, registered ones) pass as they are, as the system passes them.
bool CrossesProcesses(UINT message) {
  if (message >= WM_USER) return true;
  switch (message) {
    case WM_NULL:
    case WM_CLOSE:
    case WM_QUIT:
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case kShowFromOutside:
    case kForegroundFromOutside:
      return true;
    default:
      return false;
  }
}

ForeignArrivals Arrivals() {
  CrossState& cross = Cross();
  core::LockGuard guard(cross.lock);
  // Returns a copy so that the callbacks run without the lock; one that calls back into this code
  // would otherwise block on it.
  return cross.arrivals;
}

// Runs on the receiver thread until this process sends itself kStop or the socket fails.
void Receive(int fd) {
  for (;;) {
    // The extra byte reveals datagrams that are too long: recv cuts them to the buffer, so they
    // come as 41 bytes and fail the size check instead of passing as 40.
    std::byte buffer[sizeof(WindowMessagePacket) + 1];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return;
    // A datagram of another size or without the mark is not ours; it is dropped.
    auto packet = DecodeWindowMessage(std::span<const std::byte>(buffer, static_cast<std::size_t>(got)));
    if (!packet) continue;
    HWND window = core::HandleFromValue<HWND>(packet->window);
    WPARAM wparam = packet->wparam;
    LPARAM lparam = packet->lparam;
    switch (packet->kind) {
      case kStop:
        // A stop that names another process as its sender is ignored.
        if (packet->sender == static_cast<std::uint32_t>(getpid())) return;
        break;
      case kPost:
        if (CrossesProcesses(packet->message)) {
          if (auto arrivals = Arrivals(); arrivals.post) arrivals.post(window, packet->message, wparam, lparam);
        }
        break;
      case kSend: {
        auto sender = static_cast<pid_t>(packet->sender);
        std::uint32_t sequence = packet->sequence;
        // Everything is captured by value, so the reply can be given later, when the loop is
        // already at another packet.
        auto reply = [sender, sequence, window](LRESULT result) {
          SendPacket(sender, MakePacket(kReply, window, 0, 0, result, sequence));
        };
        // A send that is not taken is answered at once, or its sender would wait for ever.
        auto arrivals = Arrivals();
        if (!CrossesProcesses(packet->message) || !arrivals.send ||
            !arrivals.send(window, packet->message, wparam, lparam, reply)) {
          reply(0);
        }
        break;
      }
      case kReply: {
        CrossState& cross = Cross();
        std::shared_ptr<core::Condition> arrived;
        {
          core::LockGuard guard(cross.lock);
          auto found = cross.replies.find(packet->sequence);
          if (found == cross.replies.end()) break;  // its sender stopped waiting
          // A reply carries its result in the lparam field.
          found->second = {true, lparam};
          arrived = cross.reply_arrived;
        }
        // Notified after the lock is released, since the waiter takes the same lock to look at its
        // slot.
        if (arrived) arrived->NotifyAll();
        break;
      }
      default:
        break;
    }
  }
}

// Opens this process's socket and starts its receiver, once per machine.
void EnsureReceiverLocked(CrossState& cross) VEL_REQUIRES(cross.lock) {
  // A failed attempt leaves socket_fd at -1, so the next publish or send tries again.
  if (cross.socket_fd >= 0) return;
  fs::path path = SocketOf(getpid());
  sockaddr_un address;
  if (!AddressOf(path, &address)) return;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A socket file left by an earlier process with the same id would make bind fail.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return;
  }
  chmod(path.c_str(), 0600);
  cross.socket_fd = fd;
  // The thread gets its own copy of the descriptor, because socket_fd changes under the lock when
  // the state is reset.
  cross.receiver = std::make_unique<std::thread>([fd] { Receive(fd); });
}

// The machine's root changed (a new test machine): what this process kept is for the old one.
void FollowMachineLocked(CrossState& cross) VEL_REQUIRES(cross.lock) {
  fs::path root = core::Machine::Current().root();
  if (root == cross.root) return;
  cross.root = root;
  // Equal values mean that no handles are left, so the next window takes a block from the new
  // machine's file.
  cross.next_handle = cross.handle_limit = 0;
  cross.published.clear();
}

// A record is written by another process; one longer than any that PublishWindow writes
// (a process id, a class name and title of GetClassName's and GetWindowText's buffers) is not
// read to its end.
constexpr std::size_t kMostPublished = 1024;

std::optional<PublishedWindow> ReadPublished(const fs::path& file) {
  std::ifstream in(file);
  std::string text(kMostPublished, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file that cannot be opened leaves the text empty, which the parser refuses.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return ParsePublishedWindow(text);
}

// Signal 0 sends nothing and only tests for the process; EPERM means that it exists but belongs to
// another user.
bool Alive(pid_t pid) { return pid == getpid() || kill(pid, 0) == 0 || errno == EPERM; }

void AfterFork() {
  // The child has no receiver thread: what the parent kept is let go without touching it.
  CrossState& cross = Cross();
  // Another thread may have held the lock at the fork. That thread does not exist in the child, so
  // the lock is built anew instead of being waited for.
  new (&cross.lock) core::Lock;
  core::LockGuard guard(cross.lock);
  (void)cross.receiver.release();
  // Closes only the child's copy; the parent's socket goes on receiving.
  if (cross.socket_fd >= 0) close(cross.socket_fd);
  cross.socket_fd = -1;
  // The files stay on disk, as they describe the parent's windows.
  cross.published.clear();
  cross.replies.clear();
  // With the root empty, the next FollowMachineLocked sees a change and drops the inherited handle
  // block; otherwise parent and child would both give out the rest of it.
  cross.root.clear();
}

// Registers the child's handler during static initialization, before main starts.
[[maybe_unused]] const bool g_fork_handler = [] {
  pthread_atfork(nullptr, nullptr, AfterFork);
  return true;
}();

}  // namespace

std::optional<WindowMessageRecord> DecodeWindowMessage(std::span<const std::byte> bytes) {
  if (bytes.size() != sizeof(WindowMessagePacket)) return std::nullopt;
  WindowMessagePacket packet;
  // Copied out because the bytes need not be aligned for the structure.
  std::memcpy(&packet, bytes.data(), sizeof packet);
  if (packet.magic.value() != kPacketMagic) return std::nullopt;
  std::uint32_t kind = packet.kind.value();
  if (kind < kPost || kind > kStop) return std::nullopt;
  return WindowMessageRecord{kind,
                             packet.window.value(),
                             packet.message.value(),
                             static_cast<WPARAM>(packet.wparam.value()),
                             static_cast<LPARAM>(packet.lparam.value()),
                             packet.sequence.value(),
                             packet.sender.value()};
}

// For example "1234\nEdit\nNotes\n" gives process 1234, class Edit and title Notes. The last line
// end may be missing, as when a long record was cut on reading; the title is then what is left.
std::optional<PublishedWindow> ParsePublishedWindow(std::string_view text) {
  // Three lines: the process id, the class name, the title.
  std::size_t first = text.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = text.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view pid = text.substr(0, first);
  // Nine digits at most, so std::stoi cannot overflow: 999999999 fits in an int.
  if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  PublishedWindow entry;
  entry.pid = std::stoi(std::string(pid));
  // To kill, process 0 would mean the caller's own process group, not one process.
  if (entry.pid <= 0) return std::nullopt;
  entry.class_name = std::string(text.substr(first + 1, second - first - 1));
  std::size_t third = text.find('\n', second + 1);
  entry.title = std::string(text.substr(second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1));
  return entry;
}

// Reads lines such as "c000 Name" and skips those that do not fit, so one damaged line does not
// lose the others.
std::vector<std::pair<UINT, std::string>> ParseRegisteredMessages(std::string_view text) {
  std::vector<std::pair<UINT, std::string>> entries;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Six characters is the least: four digits, the space and a name of one character.
    if (line.size() < 6 || line[4] != ' ' || line.substr(0, 4).find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
      continue;
    }
    auto number = static_cast<UINT>(std::stoul(std::string(line.substr(0, 4)), nullptr, 16));
    // Registered messages are numbered from 0xC000 up; lower numbers belong to other kinds of
    // message.
    if (number < 0xC000) continue;
    entries.emplace_back(number, std::string(line.substr(5)));
  }
  return entries;
}

HWND NewWindowHandle() {
  CrossState& cross = Cross();
  core::LockGuard guard(cross.lock);
  FollowMachineLocked(cross);
  // Equal both before the first block, when both are 0, and when a block is used up.
  if (cross.next_handle == cross.handle_limit) {
    std::uint32_t first = 0;
    WithFileLock(RunFolder() / "window-handles", [&](int fd) {
      std::string text = ReadAll(fd);
      unsigned long stored = std::strtoul(text.c_str(), nullptr, 16);
      // An empty file gives 0x20000 and is then written as 00020100. This process hands out
      // 0x20000, 0x20004 and so on to 0x200FC, 64 handles, and the next one to ask starts at
      // 0x20100.
      first = stored >= kFirstHandle ? static_cast<std::uint32_t>(stored) : kFirstHandle;
      // A block the file does not record as taken would be given to the next process too.
      if (!WriteAll(fd, HexName(first + kHandleBlock * 4))) first = 0;
    });
    // When the file cannot be locked or written, the block is chosen by the low 16 bits of the
    // process id: process 5 starts at 0x20500.
    if (first == 0) first = kFirstHandle + (static_cast<std::uint32_t>(getpid()) & 0xFFFF) * kHandleBlock * 4;
    cross.next_handle = first;
    cross.handle_limit = first + kHandleBlock * 4;
  }
  std::uint32_t value = cross.next_handle;
  cross.next_handle += 4;
  return core::HandleFromValue<HWND>(value);
}

// Until this is called, posts that arrive are dropped and sends are answered with 0.
void SetForeignArrivals(ForeignArrivals arrivals) {
  CrossState& cross = Cross();
  core::LockGuard guard(cross.lock);
  cross.arrivals = std::move(arrivals);
}

// Writes or replaces the window's record, so a changed title is published by calling it again.
// Neither string may be null.
void PublishWindow(HWND window, const char* class_name, const char* text) {
  std::string title = text;
  CrossState& cross = Cross();
  core::LockGuard guard(cross.lock);
  FollowMachineLocked(cross);
  // The socket is opened before the record appears, so a process that finds the window can already
  // reach it.
  EnsureReceiverLocked(cross);
  std::error_code error;
  fs::create_directories(WindowsFolder(), error);
  fs::path file = WindowsFolder() / HexName(core::ValueFromHandle(window));
  // Written under another name and then renamed, so a reader finds the old record or the whole new
  // one, never half of it. ForeignWindows passes over the longer name.
  fs::path temporary = file;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    // A title is kept to one line; the rest of a multi-line title is not searchable.
    std::string line = title.substr(0, title.find('\n'));
    out << getpid() << '\n' << class_name << '\n' << line << '\n';
  }
  fs::rename(temporary, file, error);
  cross.published[core::ValueFromHandle(window)] = file;
}

void WithdrawWindow(HWND window) {
  CrossState& cross = Cross();
  core::LockGuard guard(cross.lock);
  // Only what this process published is removed; an unknown window, or one already withdrawn, is
  // ignored.
  auto found = cross.published.find(core::ValueFromHandle(window));
  if (found == cross.published.end()) return;
  std::error_code error;
  fs::remove(found->second, error);
  cross.published.erase(found);
}

namespace {
std::optional<PublishedWindow> ForeignEntry(HWND window) {
  if (window == nullptr || core::Machine::CurrentOrNull() == nullptr) return std::nullopt;
  auto entry = ReadPublished(WindowsFolder() / HexName(core::ValueFromHandle(window)));
  // This process's own windows are not foreign, and a file left by a process that has ended counts
  // as no window.
  if (!entry || entry->pid == getpid() || !Alive(entry->pid)) return std::nullopt;
  return entry;
}
}  // namespace

bool IsForeignWindow(HWND window) { return ForeignEntry(window).has_value(); }

BOOL PostForeignMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto entry = ForeignEntry(window);
  if (!entry) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  SendPacket(entry->pid, MakePacket(kPost, window, message, wparam, lparam, 0));
  // TRUE means that the owner was found and the packet sent off, not that the message was taken.
  return TRUE;
}

LRESULT SendForeignMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, core::Duration timeout,
                           bool* timed_out) {
  auto entry = ForeignEntry(window);
  if (!entry) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    // The flag is only ever set, never cleared, so the caller has to start it at false. A window
    // that is not found sets it too.
    if (timed_out != nullptr) *timed_out = true;
    return 0;
  }
  CrossState& cross = Cross();
  std::uint32_t sequence;
  std::shared_ptr<core::Condition> arrived;
  {
    core::LockGuard guard(cross.lock);
    FollowMachineLocked(cross);
    EnsureReceiverLocked(cross);
    sequence = cross.next_sequence++;
    // The slot exists before the packet leaves; a quick reply without one would be dropped.
    cross.replies[sequence] = {};
    // A condition is bound to one machine's clock, so a change of machine needs a new one.
    if (!cross.reply_arrived || &cross.reply_arrived->clock() != &core::Machine::Current().clock()) {
      cross.reply_arrived = std::make_shared<core::Condition>(core::Machine::Current().clock(), "window reply");
    }
    arrived = cross.reply_arrived;
  }
  // Sent and waited for without the lock, which the receiver needs in order to store the reply.
  SendPacket(entry->pid, MakePacket(kSend, window, message, wparam, lparam, sequence));
  Reply reply;
  arrived->WaitFor(
      [&] {
        core::LockGuard guard(cross.lock);
        reply = cross.replies[sequence];
        return reply.done;
      },
      timeout);
  {
    core::LockGuard guard(cross.lock);
    // A reply that comes after this finds no slot and is dropped.
    cross.replies.erase(sequence);
  }
  if (!reply.done && timed_out != nullptr) *timed_out = true;
  return reply.result;
}

// Withdraws this process's windows, stops the receiver and removes its socket. Everything is taken
// out of the shared state under the lock, but the thread is joined after it is released, since the
// receiver may need the lock to finish its last packet.
void ResetCrossProcess() {
  CrossState& cross = Cross();
  std::unique_ptr<std::thread> receiver;
  int fd;
  {
    core::LockGuard guard(cross.lock);
    std::error_code error;
    for (auto& [value, file] : cross.published) fs::remove(file, error);
    cross.published.clear();
    receiver = std::move(cross.receiver);
    fd = cross.socket_fd;
    cross.socket_fd = -1;
    cross.replies.clear();
    cross.reply_arrived.reset();
    cross.root.clear();
    cross.next_handle = cross.handle_limit = 0;
  }
  if (receiver) {
    // The receiver is blocked in recv, and this packet wakes it. It goes by way of the socket
    // file, so the socket is closed and removed only after the join.
    SendPacket(getpid(), MakePacket(kStop, nullptr, 0, 0, 0, 0));
    receiver->join();
  }
  if (fd >= 0) {
    close(fd);
    std::error_code error;
    if (core::Machine::CurrentOrNull() != nullptr) fs::remove(SocketOf(getpid()), error);
  }
}

// ---- Finding windows ----

std::vector<HWND> ForeignWindows(LPCSTR class_name, LPCSTR title) {
  std::vector<HWND> found;
  std::error_code error;
  // A folder that does not exist yet gives an error and an empty loop, so the result is empty.
  for (const auto& file : fs::directory_iterator(WindowsFolder(), error)) {
    std::string name = file.path().filename().string();
    // Only the files PublishWindow names: eight hexadecimal digits, the window's handle.
    if (name.size() != 8 || name.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    auto entry = ReadPublished(file.path());
    if (!entry || entry->pid == getpid() || !Alive(entry->pid)) continue;
    // A null class name or title matches any window.
    if (class_name != nullptr && !internal::SameText(class_name, entry->class_name.c_str())) continue;
    if (title != nullptr && !internal::SameText(title, entry->title.c_str())) continue;
    found.push_back(core::HandleFromValue<HWND>(static_cast<std::uint32_t>(std::strtoul(name.c_str(), nullptr, 16))));
  }
  return found;
}

}  // namespace velarion::ui

using namespace velarion;

UINT RegisterWindowMessage(LPCSTR name) {
  // A line end in the name would split its entry in the file.
  if (name == nullptr || *name == '\0' || std::strchr(name, '\n') != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The machine's names and numbers, one "number name" line each, in the order registered.
  UINT number = 0;
  bool written = true;
  // Looking up and adding happen under one lock, so two processes cannot give the same number to
  // different names.
  bool stored = ui::WithFileLock(core::Machine::Current().run_directory() / "window-messages", [&](int fd) {
    // One below the first number, so an empty file gives 0xC000. When the file ends with c004, a
    // new name gets 0xC005.
    UINT last = 0xC000 - 1;
    std::string text = ui::ReadAll(fd);
    for (const auto& [value, registered] : ui::ParseRegisteredMessages(text)) {
      last = std::max(last, value);
      if (ui::internal::SameText(registered.c_str(), name)) {
        number = value;
        return;
      }
    }
    // The numbers are used up; number stays 0 and the call fails below.
    if (last == 0xFFFF) return;
    number = last + 1;
    // Without this the new entry would run on from an unfinished last line and be lost to the
    // parser.
    if (!text.empty() && text.back() != '\n') text += '\n';
    char entry[8];
    std::snprintf(entry, sizeof entry, "%04x ", number);
    // A number the file does not keep would be given to the next name too.
    if (!ui::WriteAll(fd, text + entry + name + "\n")) {
      number = 0;
      written = false;
    }
  });
  if (!stored || number == 0) {
    // Tells apart a lock that was not obtained, an entry that could not be written and a range
    // that is full.
    SetLastError(!stored ? ERROR_ACCESS_DENIED : !written ? ERROR_WRITE_FAULT : ERROR_NOT_ENOUGH_MEMORY);
  }
  return number;
}
