#pragma once

#include <sys/types.h>

#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/file_store.h"
#include "platform/core/lock.h"
#include "platform/core/machine.h"
#include "platform/core/reused_threads.h"

namespace velarion::kernel {

class IoManager;

// Serves the kernel's devices to other processes on a Unix socket in the machine's run/
// folder, owner-only (mode 0600), with the frames of device_protocol.h; a connection whose
// process runs as another user (SO_PEERCRED) is refused beside that. One server serves a
// socket path: it holds an flock on "<socket path>.lock" (which names its process) while it
// serves, and a second is refused, naming the first, before it touches the socket. Each connection is
// one client process: its handles are its own, and they are closed when it goes away, so a
// client that dies does not keep an exclusive device open. Requests reach the I/O manager
// at PASSIVE_LEVEL on the connection's thread; a pending request's reply is sent from
// whatever completes it.
class DeviceServer {
 public:
  explicit DeviceServer(IoManager& io, std::filesystem::path socket_path);
  ~DeviceServer();
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  static std::filesystem::path DefaultPath(const core::Machine& machine);

  // Takes the socket's lock, so that a program can be refused before it changes anything of
  // the machine's; false, naming the server that holds it, when another does. Start claims it
  // when this did not.
  bool Claim(std::string* error);
  bool Start(std::string* error) VEL_EXCLUDES(lock_);
  void Stop() VEL_EXCLUDES(lock_);
  const std::filesystem::path& path() const { return path_; }

  // --- test control surface ---
  // The user whose connections are served: this process's by default. A test names another
  // to see its own connections refused.
  void ServeOnlyUser(uid_t user) { user_ = user; }
  // Connections refused for their user.
  std::size_t refused_peers() VEL_EXCLUDES(lock_);

 private:
  struct Connection;
  // Takes connections and serves each until it ends, while no more than kAcceptingThreads
  // others wait for connections. The jobs hold the threads by reference, since the server
  // lets go of them while they stop.
  void AcceptAndServe(core::ReusedThreads& threads) VEL_EXCLUDES(lock_);
  void Serve(std::shared_ptr<Connection> connection) VEL_EXCLUDES(lock_);

  // Whether the connection's process runs as the served user.
  bool PeerAllowed(int fd) const;

  IoManager& io_;
  const std::filesystem::path path_;
  uid_t user_;
  std::unique_ptr<core::FileLock> serving_;
  int listen_fd_ = -1;
  core::Lock lock_;
  bool stopping_ VEL_GUARDED_BY(lock_) = false;
  std::size_t refused_peers_ VEL_GUARDED_BY(lock_) = 0;
  std::list<std::shared_ptr<Connection>> connections_ VEL_GUARDED_BY(lock_);
  // Threads that wait for a connection. Two, so that a client's connection is taken by a thread
  // already waiting while the other goes on waiting: one client after another, as the utility
  // connects for every request, costs no thread a wake-up but the one the connection brings.
  std::size_t accepting_ VEL_GUARDED_BY(lock_) = 0;
  static constexpr std::size_t kAcceptingThreads = 2;
  static constexpr std::size_t kIdleConnectionThreads = 4;
  std::unique_ptr<core::ReusedThreads> connection_threads_;
};

}  // namespace velarion::kernel
