/*
 * Sends numbered requests over a Unix stream socket and waits for the matching replies. Every
 * request passes through Exchange, which sends it and lets Await read the socket; device controls
 * reach it by way of Complete, which handles a kept request and copies the answer out with
 * TakeOutput. Once broken_ is set it stays set, and later exchanges fail at once. No lock guards
 * the members, so calls other than Shutdown must not overlap.
 */
#include "platform/win32/device_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/device_socket/socket_io.h"

namespace velarion::win32 {

namespace protocol = device_protocol;
using device_socket::SendAll;
using device_socket::UnixAddress;

std::unique_ptr<DeviceClient> DeviceClient::Connect(const std::filesystem::path& socket_path,
                                                    std::string* error) {
  sockaddr_un address;
  if (!UnixAddress(socket_path, &address, error)) return nullptr;
  std::string path = socket_path.string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    *error = "cannot connect to " + path + ": " + std::strerror(errno);
    // Closed only after the message is built, because close may change errno.
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<DeviceClient>(new DeviceClient(fd));
}

DeviceClient::~DeviceClient() { ::close(fd_); }

// Unlike close, this wakes a recv blocked on another thread while the descriptor number stays
// reserved until the destructor runs.
void DeviceClient::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

NTSTATUS DeviceClient::Exchange(const protocol::Request& request, protocol::Reply* reply,
                                Timeout timeout, bool* pending) {
  if (broken_) return STATUS_DEVICE_NOT_CONNECTED;
  if (pending_type_ != 0) return STATUS_DEVICE_BUSY;
  // Each request uses up a number, even one that times out, so its late reply cannot pass for the
  // answer to the next request.
  std::uint32_t sequence = next_sequence_++;
  // A failed send may have left part of a frame in the stream, so no further request can follow
  // it.
  if (!SendAll(fd_, protocol::Encode(protocol::EncodeRequest(request, sequence)))) {
    broken_ = true;
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  NTSTATUS status = Await(request.type, sequence, reply, timeout, pending);
  // The final answer comes under the same type and sequence number, so both are kept for
  // AwaitDeviceIoControl.
  if (pending != nullptr && *pending) {
    pending_type_ = request.type;
    pending_sequence_ = sequence;
  }
  return status;
}

NTSTATUS DeviceClient::Await(std::uint16_t type, std::uint32_t sequence, protocol::Reply* reply, Timeout timeout,
                             bool* pending) {
  if (pending != nullptr) *pending = false;
  // Fixed once, so dropped replies, pending notices and receive slices do not lengthen the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    protocol::HeaderError error;
    // Bytes already received are used before the socket is read. The inbox outlives the call, so
    // what one wait leaves over serves the next.
    while (auto frame = protocol::TakeFrame(inbox_, &error)) {
      // A reply to a request this client stopped waiting for is dropped here.
      if (frame->sequence != sequence) continue;
      if (!protocol::ParseReply(*frame, reply) || reply->type != type) {
        broken_ = true;
        return STATUS_DEVICE_NOT_CONNECTED;
      }
      if (reply->pending) {
        // Without a pending pointer the notice is skipped and the loop goes on to the final reply.
        if (pending == nullptr) continue;
        *pending = true;
        return STATUS_PENDING;
      }
      return static_cast<NTSTATUS>(reply->status);
    }
    if (error != protocol::HeaderError::None) {
      broken_ = true;
      return STATUS_DEVICE_NOT_CONNECTED;
    }
    auto left = std::chrono::duration_cast<Timeout>(deadline - std::chrono::steady_clock::now());
    // A remainder under 1 ms truncates to 0 and ends the wait here. It must not reach setsockopt,
    // where a zero time-out means blocking without limit.
    if (left.count() <= 0) return STATUS_IO_TIMEOUT;
    // A blocking receive, bounded by the socket's receive time-out: one system call for each
    // reply, where waiting for the socket to be readable first made two. The time-out is a
    // slice of the wait unless the deadline is nearer, so it is set again only near the end.
    Timeout slice = std::min(left, kReceiveSlice);
    if (slice != receive_timeout_) {
      // With 2500 ms left the slice is 1000 ms, giving {1, 0}; with 250 ms left it is {0, 250000}.
      timeval limit{static_cast<time_t>(slice.count() / 1000), static_cast<suseconds_t>(slice.count() % 1000 * 1000)};
      if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        broken_ = true;
        return STATUS_DEVICE_NOT_CONNECTED;
      }
      receive_timeout_ = slice;
    }
    std::byte chunk[4096];
    ssize_t received = ::recv(fd_, chunk, sizeof(chunk), 0);
    // An expired slice shows up as EAGAIN; going round again tests the deadline.
    if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Zero means that the other end closed the connection, or that Shutdown was called.
    if (received <= 0) {
      broken_ = true;
      return STATUS_DEVICE_NOT_CONNECTED;
    }
    inbox_.insert(inbox_.end(), chunk, chunk + received);
  }
}

NTSTATUS DeviceClient::AwaitDeviceIoControl(std::span<std::byte> output, std::span<std::byte> buffer,
                                            ULONG* bytes_returned, Timeout timeout) {
  if (bytes_returned != nullptr) *bytes_returned = 0;
  if (pending_type_ == 0) return STATUS_INVALID_PARAMETER;
  if (broken_) return STATUS_DEVICE_NOT_CONNECTED;
  protocol::Reply reply;
  // The null argument makes Await pass over any further pending notice and return only a final
  // status.
  NTSTATUS status = Await(pending_type_, pending_sequence_, &reply, timeout, nullptr);
  // Answered, given up (its reply is dropped when it comes) or never to be: the connection is
  // free for the next request.
  pending_type_ = 0;
  // Await can return these two without having filled in the reply, so there is no output to take.
  if (status == STATUS_IO_TIMEOUT || status == STATUS_DEVICE_NOT_CONNECTED) return status;
  return TakeOutput(status, reply, output, buffer, bytes_returned);
}

NTSTATUS DeviceClient::TakeOutput(NTSTATUS status, const protocol::Reply& reply, std::span<std::byte> output,
                                  std::span<std::byte> buffer, ULONG* bytes_returned) {
  bool with_buffer = reply.type == protocol::kDeviceControlBuffer;
  // A reply that does not fit is not truncated: 12 bytes for an 8-byte output break the
  // connection. A lent buffer must come back at exactly its own size, since it is copied whole.
  if (reply.output.size() > output.size() || (with_buffer && reply.buffer.size() != buffer.size())) {
    broken_ = true;
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  std::copy(reply.output.begin(), reply.output.end(), output.begin());
  if (with_buffer) std::copy(reply.buffer.begin(), reply.buffer.end(), buffer.begin());
  if (bytes_returned != nullptr) *bytes_returned = static_cast<ULONG>(reply.output.size());
  return status;
}

NTSTATUS DeviceClient::Open(std::string_view path, std::uint32_t* handle, Timeout timeout) {
  *handle = 0;
  // Refused before anything is sent, so the connection stays usable.
  if (path.empty() || path.size() > protocol::kMaxPath) return STATUS_OBJECT_NAME_INVALID;
  protocol::Request request;
  request.type = protocol::kOpen;
  request.path = std::string(path);
  protocol::Reply reply;
  NTSTATUS status = Exchange(request, &reply, timeout);
  if (NT_SUCCESS(status)) *handle = reply.handle;
  return status;
}

NTSTATUS DeviceClient::DeviceIoControl(std::uint32_t handle, ULONG code,
                                       std::span<const std::byte> input, std::span<std::byte> output,
                                       ULONG* bytes_returned, Timeout timeout, bool* pending) {
  if (bytes_returned != nullptr) *bytes_returned = 0;
  if (pending != nullptr) *pending = false;
  if (input.size() > protocol::kMaxBuffer || output.size() > protocol::kMaxBuffer) {
    return STATUS_INVALID_PARAMETER;
  }
  protocol::Request request;
  request.type = protocol::kDeviceControl;
  request.handle = handle;
  request.code = code;
  request.output_length = static_cast<std::uint32_t>(output.size());
  request.input.assign(input.begin(), input.end());
  return Complete(request, output, {}, bytes_returned, timeout, pending);
}

NTSTATUS DeviceClient::Complete(const protocol::Request& request, std::span<std::byte> output,
                                std::span<std::byte> buffer, ULONG* bytes_returned, Timeout timeout, bool* pending) {
  protocol::Reply reply;
  bool kept = false;
  auto start = std::chrono::steady_clock::now();
  // Passing &kept makes a pending notice end the exchange even when the caller gave no pending
  // pointer; the wait then continues below.
  NTSTATUS status = Exchange(request, &reply, timeout, &kept);
  if (kept) {
    if (pending != nullptr) {
      *pending = true;
      return STATUS_PENDING;
    }
    auto spent = std::chrono::duration_cast<Timeout>(std::chrono::steady_clock::now() - start);
    // Only the rest of the time-out is left for the answer: 1000 ms with 300 spent gives 700, and
    // an overrun gives 0 instead of a negative wait.
    return AwaitDeviceIoControl(output, buffer, bytes_returned, std::max(timeout - spent, Timeout(0)));
  }
  if (status == STATUS_IO_TIMEOUT || status == STATUS_DEVICE_NOT_CONNECTED) return status;
  return TakeOutput(status, reply, output, buffer, bytes_returned);
}

NTSTATUS DeviceClient::DeviceIoControlWithBuffer(std::uint32_t handle, ULONG code, std::span<const std::byte> input,
                                                 std::uint32_t token_offset, std::span<std::byte> buffer,
                                                 std::span<std::byte> output, ULONG* bytes_returned, Timeout timeout,
                                                 bool* pending) {
  if (bytes_returned != nullptr) *bytes_returned = 0;
  if (pending != nullptr) *pending = false;
  // The test for 4 bytes comes before the subtraction, which would wrap on a shorter input. With
  // 16 bytes of input the token may start at offset 12 at the latest.
  if (input.size() + buffer.size() > protocol::kMaxPayload - 24 || output.size() > protocol::kMaxBuffer ||
      input.size() < 4 || token_offset > input.size() - 4) {
    return STATUS_INVALID_PARAMETER;
  }
  protocol::Request request;
  request.type = protocol::kDeviceControlBuffer;
  request.handle = handle;
  request.code = code;
  request.output_length = static_cast<std::uint32_t>(output.size());
  request.input.assign(input.begin(), input.end());
  request.token_offset = token_offset;
  request.buffer.assign(buffer.begin(), buffer.end());
  return Complete(request, output, buffer, bytes_returned, timeout, pending);
}

NTSTATUS DeviceClient::Close(std::uint32_t handle, Timeout timeout) {
  protocol::Request request;
  request.type = protocol::kClose;
  request.handle = handle;
  protocol::Reply reply;
  // While a device control is pending, Exchange returns STATUS_DEVICE_BUSY without sending the
  // close, so its answer has to be awaited first.
  return Exchange(request, &reply, timeout);
}

}  // namespace velarion::win32
