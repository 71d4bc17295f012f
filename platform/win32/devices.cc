#include "platform/win32/devices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/byte_order.h"
#include "platform/core/machine.h"
#include "platform/core/reused_threads.h"
#include "platform/device_socket/socket_io.h"
#include "platform/win32/device_client.h"
#include "platform/win32/files.h"
#include "platform/win32/in_process_devices.h"
#include "platform/win32/synch.h"

namespace velarion::win32 {
namespace {

using namespace std::chrono_literals;

// Opens and closes over the socket are answered at once by the host; a request's reply may
// take as long as the driver keeps it, so only a close of the connection ends that wait.
constexpr DeviceClient::Timeout kSocketCallLimit = 30s;
constexpr DeviceClient::Timeout kSocketRequestLimit = std::chrono::hours(24);

// The way to a kernel in this process, when its owner registered one.
std::atomic<InProcessDevices*> g_in_process_devices{nullptr};

DWORD ErrorFromStatus(NTSTATUS status) {
  switch (status) {
    case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case STATUS_OBJECT_NAME_NOT_FOUND:
    case STATUS_NO_SUCH_DEVICE:
    case STATUS_DEVICE_NOT_CONNECTED:
    case STATUS_DELETE_PENDING: return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_NAME_INVALID: return ERROR_INVALID_NAME;
    case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_BUFFER_TOO_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_INSUFFICIENT_RESOURCES: return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_NOT_SUPPORTED:
    case STATUS_INVALID_DEVICE_REQUEST: return ERROR_INVALID_FUNCTION;
    case STATUS_CANCELLED: return ERROR_OPERATION_ABORTED;
    case STATUS_IO_TIMEOUT: return ERROR_TIMEOUT;
    default: return ERROR_INVALID_FUNCTION;
  }
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Buffers named for the kernel host's devices: with no kernel in this process, a token of this
// process's own, which the socket device finds in a request's input and replaces by the
// bytes (and the host by a token of its side). The tag keeps them apart from other words.
constexpr DWORD kSocketTokenTag = 0x5B000000;
std::mutex g_socket_buffers_lock;
std::map<DWORD, std::span<std::byte>> g_socket_buffers;
DWORD g_next_socket_token = 0;

// The first live token of ours at a 4-byte boundary of the input, with its buffer.
std::optional<std::pair<std::uint32_t, std::span<std::byte>>> NamedBuffer(std::span<const std::byte> input) {
  std::lock_guard guard(g_socket_buffers_lock);
  if (g_socket_buffers.empty()) return std::nullopt;
  for (std::size_t offset = 0; offset + 4 <= input.size(); offset += 4) {
    DWORD word = core::LoadLe32(reinterpret_cast<const std::uint8_t*>(input.data()) + offset);
    auto found = g_socket_buffers.find(word);
    if (found != g_socket_buffers.end()) return std::make_pair(static_cast<std::uint32_t>(offset), found->second);
  }
  return std::nullopt;
}

// Where a request's answer goes once it is complete: the caller's output and record, then the
// event. Nothing of the device handle is needed, so a handle closed meanwhile changes nothing.
struct Completion {
  LPOVERLAPPED overlapped = nullptr;
  std::byte* output = nullptr;
  DWORD output_length = 0;
  std::atomic<bool> done{false};

  void Finish(NTSTATUS status, std::span<const std::byte> copied) {
    DWORD bytes = static_cast<DWORD>(std::min<std::size_t>(copied.size(), output_length));
    if (bytes > 0) std::memcpy(output, copied.data(), bytes);
    if (overlapped != nullptr) {
      overlapped->InternalHigh = bytes;
      // The caller may look at the record while the completion runs on another thread.
      __atomic_store_n(&overlapped->Internal, static_cast<DWORD>(status), __ATOMIC_RELEASE);
      HANDLE event = overlapped->hEvent;
      done.store(true, std::memory_order_release);
      if (event != nullptr) SetEvent(event);
    } else {
      done.store(true, std::memory_order_release);
    }
  }
};

class DeviceObject : public KernelObject {
 public:
  virtual bool overlapped() const = 0;
  // Starts the request; the completion may run before this returns or later, on any thread.
  virtual void Submit(ULONG code, std::span<const std::byte> input, std::shared_ptr<Completion> completion) = 0;
  // Waits for a request without an OVERLAPPED record.
  virtual NTSTATUS Call(ULONG code, std::span<const std::byte> input, std::span<std::byte> output, ULONG* bytes) = 0;
};

// A device of this process's kernel; its close goes with the device.
class LocalDevice final : public DeviceObject {
 public:
  LocalDevice(std::unique_ptr<InProcessDevice> device, bool overlapped)
      : device_(std::move(device)), overlapped_(overlapped) {}
  bool overlapped() const override { return overlapped_; }
  void Submit(ULONG code, std::span<const std::byte> input, std::shared_ptr<Completion> completion) override {
    ULONG length = completion->output_length;
    device_->Submit(code, input, length, [completion](NTSTATUS status, std::span<const std::byte> output) {
      completion->Finish(status, output);
    });
  }
  NTSTATUS Call(ULONG code, std::span<const std::byte> input, std::span<std::byte> output, ULONG* bytes) override {
    return device_->Call(code, input, output, bytes);
  }

 private:
  std::unique_ptr<InProcessDevice> device_;
  bool overlapped_;
};

// The threads that wait for the kernel host's replies to overlapped requests, kept for the
// next request once a reply came (the utility makes a request or more every second). Never
// destroyed: a thread may still wait for a reply while the process ends.
core::ReusedThreads& ReplyThreads() {
  static auto* threads = new core::ReusedThreads(4);
  return *threads;
}

// A device of the kernel host, over a connection of its own: the socket carries one request
// at a time, and a handle closed while its request is pending ends the connection, which makes
// the host close the handle (cleanup, then close) as for a client that went away. The caller's
// thread sends a request and reads its first answer itself: a request the driver completed at
// once is done there, and only one the driver keeps pending has its answer awaited on a reply
// thread.
class SocketDevice final : public DeviceObject {
 public:
  SocketDevice(std::unique_ptr<DeviceClient> client, std::uint32_t handle, bool overlapped)
      : client_(std::move(client)), handle_(handle), overlapped_(overlapped) {}
  ~SocketDevice() override {
    std::unique_lock guard(lock_);
    if (busy_) client_->Shutdown();
    idle_.wait(guard, [this] { return !busy_; });
    client_->Close(handle_, kSocketCallLimit);
  }
  bool overlapped() const override { return overlapped_; }
  void Submit(ULONG code, std::span<const std::byte> input, std::shared_ptr<Completion> completion) override {
    std::unique_lock guard(lock_);
    idle_.wait(guard, [this] { return !busy_; });
    std::vector<std::byte> out(completion->output_length);
    std::span<std::byte> buffer;
    ULONG bytes = 0;
    bool pending = false;
    NTSTATUS status = Send(code, input, out, &buffer, &bytes, &pending);
    if (!pending) {
      guard.unlock();
      completion->Finish(status, std::span(out).first(std::min<std::size_t>(bytes, out.size())));
      return;
    }
    busy_ = true;
    ReplyThreads().Run([this, out = std::move(out), buffer, completion]() mutable {
      ULONG bytes = 0;
      NTSTATUS status = client_->AwaitDeviceIoControl(out, buffer, &bytes, kSocketRequestLimit);
      {
        // The device may go as soon as it is idle, so nothing of it is touched after this.
        std::lock_guard done(lock_);
        busy_ = false;
        idle_.notify_all();
      }
      completion->Finish(status, std::span(out).first(std::min<std::size_t>(bytes, out.size())));
    });
  }
  NTSTATUS Call(ULONG code, std::span<const std::byte> input, std::span<std::byte> output, ULONG* bytes) override {
    std::unique_lock guard(lock_);
    idle_.wait(guard, [this] { return !busy_; });
    std::span<std::byte> buffer;
    return Send(code, input, output, &buffer, bytes, nullptr);
  }

 private:
  // A request whose record names a buffer of ours carries the buffer with it (*buffer: that
  // buffer). With pending given, one the driver keeps pending returns at once.
  NTSTATUS Send(ULONG code, std::span<const std::byte> input, std::span<std::byte> output, std::span<std::byte>* buffer,
                ULONG* bytes, bool* pending) {
    if (auto named = NamedBuffer(input)) {
      *buffer = named->second;
      return client_->DeviceIoControlWithBuffer(handle_, code, input, named->first, named->second, output, bytes,
                                                kSocketRequestLimit, pending);
    }
    return client_->DeviceIoControl(handle_, code, input, output, bytes, kSocketRequestLimit, pending);
  }

  std::unique_ptr<DeviceClient> client_;
  std::uint32_t handle_;
  bool overlapped_;
  std::mutex lock_;
  std::condition_variable idle_;
  bool busy_ = false;  // a request's reply is awaited on a reply thread
};

HANDLE OpenDevice(LPCSTR name, DWORD flags) {
  bool overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
  std::uint32_t handle = 0;
  if (InProcessDevices* local = g_in_process_devices.load()) {
    std::unique_ptr<InProcessDevice> device;
    if (std::optional<NTSTATUS> status = local->Open(name, &device)) {
      if (!NT_SUCCESS(*status)) {
        SetLastError(ErrorFromStatus(*status));
        return INVALID_HANDLE_VALUE;
      }
      SetLastError(ERROR_SUCCESS);
      return InsertHandle(std::make_shared<LocalDevice>(std::move(device), overlapped));
    }
  }
  std::string error;
  auto client = DeviceClient::Connect(device_socket::DevicesSocketPath(core::Machine::Current()), &error);
  if (client == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  NTSTATUS status = client->Open(name, &handle, kSocketCallLimit);
  if (!NT_SUCCESS(status)) {
    SetLastError(ErrorFromStatus(status));
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::make_shared<SocketDevice>(std::move(client), handle, overlapped));
}

}  // namespace

void RegisterInProcessDevices(InProcessDevices* devices) { g_in_process_devices.store(devices); }

bool IsDevicePath(LPCSTR name) { return name != nullptr && std::strncmp(name, "\\\\.\\", 4) == 0; }

DWORD RegisterDeviceBuffer(LPVOID buffer, DWORD length) {
  if (buffer == nullptr) return 0;
  std::span<std::byte> bytes(static_cast<std::byte*>(buffer), length);
  if (InProcessDevices* local = g_in_process_devices.load()) {
    if (std::optional<DWORD> token = local->RegisterUserBuffer(bytes)) return *token;
  }
  std::lock_guard guard(g_socket_buffers_lock);
  DWORD token = 0;
  do {
    g_next_socket_token = (g_next_socket_token + 1) & 0x00FFFFFF;
    token = kSocketTokenTag | g_next_socket_token;
  } while (g_next_socket_token == 0 || g_socket_buffers.contains(token));
  g_socket_buffers[token] = bytes;
  return token;
}

void UnregisterDeviceBuffer(DWORD token) {
  if (token == 0) return;
  if (InProcessDevices* local = g_in_process_devices.load()) {
    if (local->UnregisterUserBuffer(token)) return;
  }
  std::lock_guard guard(g_socket_buffers_lock);
  g_socket_buffers.erase(token);
}

}  // namespace velarion::win32

using velarion::win32::Completion;
using velarion::win32::DeviceObject;

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE template_file) {
  if (!velarion::win32::IsDevicePath(name)) {
    return CreateFile(name, access, share, security, disposition, flags, template_file);
  }
  if (disposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return velarion::win32::OpenDevice(name, flags);
}

BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID input, DWORD input_length, LPVOID output,
                     DWORD output_length, LPDWORD bytes_returned, LPOVERLAPPED overlapped) {
  auto device = velarion::win32::LookupHandleAs<DeviceObject>(handle);
  if (!device) return velarion::win32::Fail(ERROR_INVALID_HANDLE);
  if ((input == nullptr && input_length > 0) || (output == nullptr && output_length > 0)) {
    return velarion::win32::Fail(ERROR_INVALID_PARAMETER);
  }
  if (bytes_returned != nullptr) *bytes_returned = 0;
  std::span<const std::byte> in(static_cast<const std::byte*>(input), input_length);
  if (overlapped == nullptr || !device->overlapped()) {
    ULONG bytes = 0;
    NTSTATUS status = device->Call(code, in, std::span(static_cast<std::byte*>(output), output_length), &bytes);
    if (bytes_returned != nullptr) *bytes_returned = bytes;
    if (NT_ERROR(status)) return velarion::win32::Fail(velarion::win32::ErrorFromStatus(status));
    return TRUE;
  }
  overlapped->Internal = static_cast<DWORD>(STATUS_PENDING);
  overlapped->InternalHigh = 0;
  if (overlapped->hEvent != nullptr) ResetEvent(overlapped->hEvent);
  auto completion = std::make_shared<Completion>();
  completion->overlapped = overlapped;
  completion->output = static_cast<std::byte*>(output);
  completion->output_length = output_length;
  device->Submit(code, in, completion);
  if (!completion->done.load(std::memory_order_acquire)) return velarion::win32::Fail(ERROR_IO_PENDING);
  NTSTATUS status = static_cast<NTSTATUS>(overlapped->Internal);
  if (bytes_returned != nullptr) *bytes_returned = overlapped->InternalHigh;
  if (NT_ERROR(status)) return velarion::win32::Fail(velarion::win32::ErrorFromStatus(status));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait) {
  if (overlapped == nullptr) return velarion::win32::Fail(ERROR_INVALID_PARAMETER);
  if (static_cast<NTSTATUS>(__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE)) == STATUS_PENDING) {
    if (!wait || overlapped->hEvent == nullptr) return velarion::win32::Fail(ERROR_IO_INCOMPLETE);
    if (WaitForSingleObject(overlapped->hEvent, INFINITE) != WAIT_OBJECT_0) return FALSE;
  }
  if (bytes != nullptr) *bytes = overlapped->InternalHigh;
  NTSTATUS status = static_cast<NTSTATUS>(overlapped->Internal);
  if (NT_ERROR(status)) return velarion::win32::Fail(velarion::win32::ErrorFromStatus(status));
  return TRUE;
}
