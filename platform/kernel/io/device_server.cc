#include "platform/kernel/io/device_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/core/log.h"
#include "platform/device_socket/device_protocol.h"
#include "platform/device_socket/socket_io.h"
#include "platform/kernel/io/device_session.h"
#include "platform/kernel/io/io_manager.h"

namespace velarion::kernel {

namespace protocol = device_protocol;
using device_socket::SendAll;
using device_socket::UnixAddress;

struct DeviceServer::Connection {
  explicit Connection(int descriptor) : fd(descriptor) {}
  ~Connection() { ::close(fd); }
  // Replies come from the connection's thread and from whatever completes a pending request.
  void Send(const protocol::Reply& reply, std::uint32_t sequence) VEL_EXCLUDES(lock) {
    std::vector<std::byte> bytes = protocol::Encode(protocol::EncodeReply(reply, sequence));
    core::LockGuard guard(lock);
    if (open && !SendAll(fd, bytes)) open = false;
  }
  void Hangup() VEL_EXCLUDES(lock) {
    core::LockGuard guard(lock);
    open = false;
    ::shutdown(fd, SHUT_RDWR);
  }

  const int fd;
  core::Lock lock;
  bool open VEL_GUARDED_BY(lock) = true;
};

static_assert(sizeof("kernel-devices.sock") - 1 <= core::Machine::kLongestSocketName,
              "the machine's roots leave room for the socket's name");

DeviceServer::DeviceServer(IoManager& io, std::filesystem::path socket_path)
    : io_(io), path_(std::move(socket_path)), user_(::geteuid()) {}

DeviceServer::~DeviceServer() { Stop(); }

std::filesystem::path DeviceServer::DefaultPath(const core::Machine& machine) {
  return device_socket::DevicesSocketPath(machine);
}

bool DeviceServer::Claim(std::string* error) {
  std::error_code ignored;
  std::filesystem::create_directories(path_.parent_path(), ignored);
  ::chmod(path_.parent_path().c_str(), 0700);
  // The socket of a server that runs is not taken over: its clients would lose it, and its
  // end would unlink the newcomer's.
  std::filesystem::path lock_path = path_;
  lock_path += ".lock";
  auto serving = std::make_unique<core::FileLock>(lock_path, core::FileLock::Mode::Exclusive,
                                                  core::FileLock::Wait::NotAtAll);
  if (serving->taken_by_another()) {
    char holder[256] = {};
    ssize_t got = ::pread(serving->fd(), holder, sizeof holder - 1, 0);
    std::string named = got > 0 ? std::string(holder, static_cast<std::size_t>(got)) : "another process";
    *error = path_.string() + " is served already by " + named + "; one kernel host serves a machine root";
    return false;
  }
  if (!serving->held()) {
    *error = "cannot lock " + lock_path.string() + ": " + std::strerror(serving->error());
    return false;
  }
  std::string holder = std::string(program_invocation_short_name) + " (process " + std::to_string(::getpid()) + ")";
  if (::ftruncate(serving->fd(), 0) != 0 ||
      ::pwrite(serving->fd(), holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size())) {
    *error = "cannot write " + lock_path.string() + ": " + std::strerror(errno);
    return false;
  }
  serving_ = std::move(serving);
  return true;
}

bool DeviceServer::Start(std::string* error) {
  sockaddr_un address;
  if (!UnixAddress(path_, &address, error)) return false;
  std::string path = path_.string();
  if (serving_ == nullptr && !Claim(error)) return false;
  ::unlink(path.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      // Owner-only before anyone can connect: listen comes after.
      ::chmod(path.c_str(), 0600) != 0 || ::listen(listen_fd_, 16) != 0) {
    *error = "cannot serve " + path + ": " + std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  // A client connects for each handle it opens, so a connection's thread is not made anew
  // for each: the threads of ended connections wait for the next ones.
  connection_threads_ = std::make_unique<core::ReusedThreads>(kIdleConnectionThreads);
  core::ReusedThreads* threads = connection_threads_.get();
  threads->Run([this, threads] { AcceptAndServe(*threads); });
  core::Log(core::LogLevel::Info, "devices", "serving devices on " + path);
  return true;
}

void DeviceServer::Stop() {
  if (listen_fd_ < 0) return;
  {
    core::LockGuard guard(lock_);
    stopping_ = true;
    for (auto& connection : connections_) connection->Hangup();
  }
  // The thread waiting for the next connection ends its job once the socket is shut down, and
  // each connection's job once its connection is hung up.
  ::shutdown(listen_fd_, SHUT_RDWR);
  connection_threads_.reset();
  ::close(listen_fd_);
  listen_fd_ = -1;
  ::unlink(path_.c_str());
  // Unlinked while still held, so that a server starting now finds no socket of ours.
  serving_.reset();
}

std::size_t DeviceServer::refused_peers() {
  core::LockGuard guard(lock_);
  return refused_peers_;
}

bool DeviceServer::PeerAllowed(int fd) const {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer && peer.uid == user_;
}

void DeviceServer::AcceptAndServe(core::ReusedThreads& threads) {
  for (;;) {
    {
      core::LockGuard guard(lock_);
      ++accepting_;
    }
    int fd;
    do {
      fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    // The folder's and the socket's rights keep other users out; the peer's user is checked
    // too, for a folder whose rights were changed.
    bool refused = fd >= 0 && !PeerAllowed(fd);
    if (refused) {
      core::Log(core::LogLevel::Warning, "devices", "refusing a client that runs as another user");
      {
        core::LockGuard guard(lock_);
        ++refused_peers_;
      }
      ::close(fd);
    }
    auto connection = fd >= 0 && !refused ? std::make_shared<Connection>(fd) : nullptr;
    bool last;
    {
      core::LockGuard guard(lock_);
      last = --accepting_ == 0;
      if (refused) {
        // Back to waiting for the next.
        if (stopping_) return;
        continue;
      }
      if (connection == nullptr || stopping_) return;
      connections_.push_back(connection);
    }
    // The thread that took the connection serves it, so the client's first request is read
    // without waiting for another thread to wake. Another thread waits for the next connection
    // meanwhile; one is started only when none was left waiting.
    if (last) threads.Run([this, &threads] { AcceptAndServe(threads); });
    Serve(connection);
    // Back to waiting for connections, unless enough threads wait already.
    core::LockGuard guard(lock_);
    if (accepting_ >= kAcceptingThreads) return;
  }
}

void DeviceServer::Serve(std::shared_ptr<Connection> connection) {
  DeviceSession session(io_, [connection](const protocol::Reply& reply, std::uint32_t sequence) {
    connection->Send(reply, sequence);
  });
  std::vector<std::byte> stream;
  std::byte chunk[4096];
  for (;;) {
    ssize_t received = ::recv(connection->fd, chunk, sizeof(chunk), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) break;
    stream.insert(stream.end(), chunk, chunk + received);
    if (!session.Serve(stream)) {
      core::Log(core::LogLevel::Warning, "devices", "dropping a client that broke the protocol");
      break;
    }
  }
  // A client that went away closes what it left open.
  session.CloseAll();
  connection->Hangup();
  core::LockGuard guard(lock_);
  connections_.remove(connection);
}

}  // namespace velarion::kernel
