#include "platform/kernel/io/device_session.h"

#include <memory>
#include <string>

#include "platform/core/byte_order.h"
#include "platform/core/log.h"
#include "platform/kernel/io/io_manager.h"

namespace velarion::kernel {

namespace protocol = device_protocol;

// Whether a device control completed inside the I/O manager's call, which then had answered it,
// or is pending, which the client hears first. The completion may run on another thread at
// any time; the notice is sent under the lock, so it always comes before the reply.
struct DeviceSession::Answer {
  core::Lock lock;
  bool done VEL_GUARDED_BY(lock) = false;
};

void DeviceSession::CompleteAnswer(Answer& answer) {
  core::LockGuard guard(answer.lock);
  answer.done = true;
}

void DeviceSession::NoticeIfPending(Answer& answer, std::uint16_t type, std::uint32_t sequence) {
  core::LockGuard guard(answer.lock);
  if (answer.done) return;
  protocol::Reply notice;
  notice.type = type;
  notice.pending = true;
  send_(notice, sequence);
}

bool DeviceSession::Serve(std::vector<std::byte>& stream) {
  protocol::HeaderError error = protocol::HeaderError::None;
  while (auto frame = protocol::TakeFrame(stream, &error)) {
    protocol::Request request;
    if (!protocol::ParseRequest(*frame, &request)) return false;
    Handle(request, frame->sequence);
  }
  return error == protocol::HeaderError::None;
}

void DeviceSession::CloseAll() {
  for (std::uint32_t handle : handles_) io_.Close(handle);
  handles_.clear();
}

void DeviceSession::Handle(protocol::Request& request, std::uint32_t sequence) {
  protocol::Reply reply;
  reply.type = request.type;
  switch (request.type) {
    case protocol::kOpen: {
      std::uint32_t handle = 0;
      reply.status = static_cast<std::uint32_t>(io_.Open(request.path, &handle));
      if (NT_SUCCESS(static_cast<NTSTATUS>(reply.status))) handles_.insert(handle);
      reply.handle = handle;
      core::Log(core::LogLevel::Info, "devices", "open " + request.path + ": status " + std::to_string(reply.status));
      send_(reply, sequence);
      return;
    }
    case protocol::kDeviceControl: {
      if (!handles_.contains(request.handle)) break;
      core::Log(core::LogLevel::Debug, "devices",
                "device control " + std::to_string(request.code) + " on handle " + std::to_string(request.handle));
      auto answer = std::make_shared<Answer>();
      io_.SubmitDeviceControl(request.handle, request.code, request.input, request.output_length,
                              [send = send_, sequence, answer](NTSTATUS status, std::span<const std::byte> output) {
                                CompleteAnswer(*answer);
                                protocol::Reply reply;
                                reply.type = protocol::kDeviceControl;
                                reply.status = static_cast<std::uint32_t>(status);
                                reply.output.assign(output.begin(), output.end());
                                send(reply, sequence);
                              });
      NoticeIfPending(*answer, protocol::kDeviceControl, sequence);
      return;
    }
    case protocol::kDeviceControlBuffer: {
      if (!handles_.contains(request.handle)) break;
      // The driver reads and writes this side's copy of the caller's buffer, named by a token
      // of this side's I/O manager, until the request completes. The parser has checked that
      // the token's four bytes lie inside the input.
      auto buffer = std::make_shared<std::vector<std::byte>>(std::move(request.buffer));
      std::uint32_t token = io_.RegisterUserBuffer(*buffer);
      core::StoreLe32(reinterpret_cast<std::uint8_t*>(request.input.data()) + request.token_offset, token);
      auto answer = std::make_shared<Answer>();
      io_.SubmitDeviceControl(
          request.handle, request.code, request.input, request.output_length,
          [&io = io_, send = send_, sequence, buffer, token, answer](NTSTATUS status,
                                                                     std::span<const std::byte> output) {
            io.UnregisterUserBuffer(token);
            CompleteAnswer(*answer);
            protocol::Reply reply;
            reply.type = protocol::kDeviceControlBuffer;
            reply.status = static_cast<std::uint32_t>(status);
            reply.output.assign(output.begin(), output.end());
            reply.buffer = *buffer;
            send(reply, sequence);
          });
      NoticeIfPending(*answer, protocol::kDeviceControlBuffer, sequence);
      return;
    }
    case protocol::kClose:
      if (handles_.erase(request.handle) == 0) break;
      reply.status = static_cast<std::uint32_t>(io_.Close(request.handle));
      send_(reply, sequence);
      return;
    default:
      return;
  }
  // A handle the client did not open, or one it closed already.
  reply.status = static_cast<std::uint32_t>(STATUS_INVALID_HANDLE);
  send_(reply, sequence);
}

}  // namespace velarion::kernel
