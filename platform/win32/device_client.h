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

#include "platform/core/nt_status.h"
#include "platform/device_socket/device_protocol.h"

namespace velarion::win32 {

// A process's side of the device socket: what the user-mode layer wraps as CreateFile,
// DeviceIoControl and CloseHandle for a "\\.\Name" device. One request at a time; each call
// waits for its reply up to a time-out in wall-clock time (the socket joins processes, and
// processes share only the wall clock). A call that times out returns STATUS_IO_TIMEOUT; its
// reply, when it comes later, is recognised by its sequence number and dropped.
//
// A device control given `pending` returns STATUS_PENDING with *pending set as soon as the host
// says that the driver keeps the request; AwaitDeviceIoControl then waits for its answer, and
// any other request meanwhile is refused with STATUS_DEVICE_BUSY.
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
                           std::span<std::byte> output, ULONG* bytes_returned, Timeout timeout,
                           bool* pending = nullptr);
  // The same for a record that names `buffer` by a token at token_offset of the input: the
  // host lends the driver a buffer of its own with the buffer's bytes and puts its token there;
  // the buffer gets the bytes the driver left in it.
  NTSTATUS DeviceIoControlWithBuffer(std::uint32_t handle, ULONG code, std::span<const std::byte> input,
                                     std::uint32_t token_offset, std::span<std::byte> buffer,
                                     std::span<std::byte> output, ULONG* bytes_returned, Timeout timeout,
                                     bool* pending = nullptr);
  // The answer to the device control left pending, into output (and the buffer of one with a
  // buffer) as the call that sent it would have written them. After a time-out the request is
  // given up like any other.
  NTSTATUS AwaitDeviceIoControl(std::span<std::byte> output, std::span<std::byte> buffer, ULONG* bytes_returned,
                                Timeout timeout);
  NTSTATUS Close(std::uint32_t handle, Timeout timeout);
  // Ends the connection from any thread: a call waiting for its reply returns
  // STATUS_DEVICE_NOT_CONNECTED, and the host closes the handles the connection held.
  void Shutdown();

 private:
  explicit DeviceClient(int fd) : fd_(fd) {}
  // Sends a request and waits for the reply with its sequence number; with pending given, a
  // pending notice ends the wait (STATUS_PENDING, *pending set) and the reply is Await's.
  NTSTATUS Exchange(const device_protocol::Request& request, device_protocol::Reply* reply,
                    Timeout timeout, bool* pending = nullptr);
  NTSTATUS Await(std::uint16_t type, std::uint32_t sequence, device_protocol::Reply* reply, Timeout timeout,
                 bool* pending);
  // Sends a device control and takes its answer, or its pending notice.
  NTSTATUS Complete(const device_protocol::Request& request, std::span<std::byte> output, std::span<std::byte> buffer,
                    ULONG* bytes_returned, Timeout timeout, bool* pending);
  // A device control's reply into the caller's output and buffer.
  NTSTATUS TakeOutput(NTSTATUS status, const device_protocol::Reply& reply, std::span<std::byte> output,
                      std::span<std::byte> buffer, ULONG* bytes_returned);

  int fd_;
  std::uint32_t next_sequence_ = 1;
  std::vector<std::byte> inbox_;
  bool broken_ = false;
  static constexpr Timeout kReceiveSlice = std::chrono::seconds(1);
  Timeout receive_timeout_{0};  // the socket's receive time-out; 0: none set
  // The device control whose answer AwaitDeviceIoControl waits for; type 0 when there is none.
  std::uint16_t pending_type_ = 0;
  std::uint32_t pending_sequence_ = 0;
};

}  // namespace velarion::win32
