/*
 * Sends device requests over a Unix stream socket and waits for their replies. Open,
 * DeviceIoControl, DeviceIoControlWithBuffer and Close each fill in a request and hand it to
 * Exchange, which numbers it and reads until the reply with that number arrives. inbox_ keeps
 * unparsed bytes from one call to the next. A timeout leaves the connection usable, while a failed
 * transfer or a malformed reply sets broken_, after which Exchange refuses further requests.
 * Nothing here locks inbox_ or next_sequence_, so requests must be made one at a time.
 */
#include "platform/kernel/io/device_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/kernel/io/socket_io.h"

namespace velarion::kernel {

namespace protocol = device_protocol;

std::unique_ptr<DeviceClient> DeviceClient::Connect(const std::filesystem::path& socket_path,
                                                    std::string* error) {
  sockaddr_un address;
  if (!UnixAddress(socket_path, &address, error)) return nullptr;
  std::string path = socket_path.string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    *error = "cannot connect to " + path + ": " + std::strerror(errno);
    // The message is built before this, since close may change errno. When socket itself failed
    // there is nothing to close.
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<DeviceClient>(new DeviceClient(fd));
}

DeviceClient::~DeviceClient() { ::close(fd_); }

// Leaves the descriptor open for the destructor to close. An Exchange waiting in poll wakes, gets
// 0 from recv and marks the connection broken.
void DeviceClient::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

NTSTATUS DeviceClient::Exchange(const protocol::Request& request, protocol::Reply* reply,
                                Timeout timeout) {
  if (broken_) return STATUS_DEVICE_NOT_CONNECTED;
  std::uint32_t sequence = next_sequence_++;
  if (!SendAll(fd_, protocol::Encode(protocol::EncodeRequest(request, sequence)))) {
    broken_ = true;
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  // One deadline covers the whole wait, so late replies to earlier requests and interrupted calls
  // do not extend it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    protocol::HeaderError error;
    // The inbox is emptied before polling, because an earlier recv may already have brought this
    // reply.
    while (auto frame = protocol::TakeFrame(inbox_, &error)) {
      // A reply to a request this client stopped waiting for is dropped here.
      if (frame->sequence != sequence) continue;
      if (!protocol::ParseReply(*frame, reply) || reply->type != request.type) {
        broken_ = true;
        return STATUS_DEVICE_NOT_CONNECTED;
      }
      return static_cast<NTSTATUS>(reply->status);
    }
    // No frame and no error means that only part of a frame is here and more must be read. After a
    // bad header the start of the next frame is unknown, so the connection is given up.
    if (error != protocol::HeaderError::None) {
      broken_ = true;
      return STATUS_DEVICE_NOT_CONNECTED;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so 0.9 ms left counts as 0 and times out.
    if (left.count() <= 0) return STATUS_IO_TIMEOUT;
    pollfd ready{fd_, POLLIN, 0};
    // poll takes an int, so the wait is cut to 1 << 30 ms, about 12 days.
    int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) return STATUS_IO_TIMEOUT;
    std::byte chunk[4096];
    ssize_t received = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) {
      broken_ = true;
      return STATUS_DEVICE_NOT_CONNECTED;
    }
    // A chunk may end inside a frame or hold several; TakeFrame sorts that out on the next pass.
    inbox_.insert(inbox_.end(), chunk, chunk + received);
  }
}

NTSTATUS DeviceClient::Open(std::string_view path, std::uint32_t* handle, Timeout timeout) {
  *handle = 0;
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
                                       ULONG* bytes_returned, Timeout timeout) {
  if (bytes_returned != nullptr) *bytes_returned = 0;
  if (input.size() > protocol::kMaxBuffer || output.size() > protocol::kMaxBuffer) {
    return STATUS_INVALID_PARAMETER;
  }
  protocol::Request request;
  request.type = protocol::kDeviceControl;
  request.handle = handle;
  request.code = code;
  request.output_length = static_cast<std::uint32_t>(output.size());
  request.input.assign(input.begin(), input.end());
  protocol::Reply reply;
  NTSTATUS status = Exchange(request, &reply, timeout);
  // These two statuses may mean that no reply was parsed, so the output is left alone. With other
  // statuses, failures included, the reply's output is copied.
  if (status == STATUS_IO_TIMEOUT || status == STATUS_DEVICE_NOT_CONNECTED) return status;
  // More bytes than asked for would overrun the caller's span. With room for 16, a reply of 20
  // breaks the connection, and one of 8 sets bytes_returned to 8 and leaves the last 8 bytes
  // unchanged.
  if (reply.output.size() > output.size()) {
    broken_ = true;
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  std::copy(reply.output.begin(), reply.output.end(), output.begin());
  if (bytes_returned != nullptr) *bytes_returned = static_cast<ULONG>(reply.output.size());
  return status;
}

NTSTATUS DeviceClient::DeviceIoControlWithBuffer(std::uint32_t handle, ULONG code, std::span<const std::byte> input,
                                                 std::uint32_t token_offset, std::span<std::byte> buffer,
                                                 std::span<std::byte> output, ULONG* bytes_returned, Timeout timeout) {
  if (bytes_returned != nullptr) *bytes_returned = 0;
  // The four bytes at token_offset must lie within input: 12 bytes allow offsets up to 8. The size
  // is tested first so that the subtraction cannot wrap.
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
  protocol::Reply reply;
  NTSTATUS status = Exchange(request, &reply, timeout);
  if (status == STATUS_IO_TIMEOUT || status == STATUS_DEVICE_NOT_CONNECTED) return status;
  // The buffer comes back whole over the caller's, so its size must match exactly. Both sizes are
  // checked before either copy, and bytes_returned counts only the output.
  if (reply.output.size() > output.size() || reply.buffer.size() != buffer.size()) {
    broken_ = true;
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  std::copy(reply.output.begin(), reply.output.end(), output.begin());
  std::copy(reply.buffer.begin(), reply.buffer.end(), buffer.begin());
  if (bytes_returned != nullptr) *bytes_returned = static_cast<ULONG>(reply.output.size());
  return status;
}

// The handle is sent as given, since the client keeps no list of open ones; the result is the
// reply's status or Exchange's own failure.
NTSTATUS DeviceClient::Close(std::uint32_t handle, Timeout timeout) {
  protocol::Request request;
  request.type = protocol::kClose;
  request.handle = handle;
  protocol::Reply reply;
  return Exchange(request, &reply, timeout);
}

}  // namespace velarion::kernel
