#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/io/device_protocol.h"
#include "platform/kernel/kernel_types.h"

namespace velarion::kernel {

// A process's side of the device socket: what the user-mode layer wraps as CreateFile,
// DeviceIoControl and CloseHandle for a "\\.\Name" device. One request at a time; each call
// waits for its reply up to a time-out in wall-clock time (the socket joins processes, and
// processes share only the wall clock). A call that times out returns STATUS_IO_TIMEOUT; its
// reply, when it comes later, is recognised by its sequence number and dropped.
class DeviceClient {
 public:
  using Timeout = std::chrono::milliseconds;
  static std::unique_ptr<DeviceClient> Connect(const std::filesystem::path& socket_path,
                                               std::string* error);
  ~DeviceClient();
  DeviceClient(const DeviceClient&) = delete;
  DeviceClient& operator=(const DeviceClient&) = delete;

  NTSTATUS Open(std::string_view path, std::uint32_t* handle, Timeout timeout);
  // The output is written only when the reply says so (not on an error status).
  NTSTATUS DeviceIoControl(std::uint32_t handle, ULONG code, std::span<const std::byte> input,
                           std::span<std::byte> output, ULONG* bytes_returned, Timeout timeout);
  // The same for a record that names `buffer` by a token at token_offset of the input: the
  // host lends the driver a buffer of its own with the buffer's bytes and puts its token there;
  // the buffer gets the bytes the driver left in it.
  NTSTATUS DeviceIoControlWithBuffer(std::uint32_t handle, ULONG code, std::span<const std::byte> input,
                                     std::uint32_t token_offset, std::span<std::byte> buffer,
                                     std::span<std::byte> output, ULONG* bytes_returned, Timeout timeout);
  NTSTATUS Close(std::uint32_t handle, Timeout timeout);
  // Ends the connection from any thread: a call waiting for its reply returns
  // STATUS_DEVICE_NOT_CONNECTED, and the host closes the handles the connection held.
  void Shutdown();

 private:
  explicit DeviceClient(int fd) : fd_(fd) {}
  // Sends a request and waits for the reply with its sequence number.
  NTSTATUS Exchange(const device_protocol::Request& request, device_protocol::Reply* reply,
                    Timeout timeout);

  int fd_;
  std::uint32_t next_sequence_ = 1;
  std::vector<std::byte> inbox_;
  bool broken_ = false;
};

}  // namespace velarion::kernel
