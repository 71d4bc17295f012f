#include "platform/kernel/io/device_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

DeviceServer::DeviceServer(IoManager& io, std::filesystem::path socket_path)
    : io_(io), path_(std::move(socket_path)) {}

DeviceServer::~DeviceServer() { Stop(); }

std::filesystem::path DeviceServer::DefaultPath(const core::Machine& machine) {
  return device_socket::DevicesSocketPath(machine);
}

bool DeviceServer::Start(std::string* error) {
  sockaddr_un address;
  if (!UnixAddress(path_, &address, error)) return false;
  std::string path = path_.string();
  std::error_code ignored;
  std::filesystem::create_directories(path_.parent_path(), ignored);
  ::chmod(path_.parent_path().c_str(), 0700);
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
    auto connection = fd >= 0 ? std::make_shared<Connection>(fd) : nullptr;
    bool last;
    {
      core::LockGuard guard(lock_);
      last = --accepting_ == 0;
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
