#pragma once

// The seam between this layer and a kernel running in the same process (a test's kernel, the
// kernel host, the demo). The kernel is not part of the user-mode layer and this layer links
// none of it: whoever puts a kernel into a process registers its devices here at its start
// (hosts/in_process_devices.h). With nothing registered, or when the registered side has no
// kernel running at the moment, a "\\.\Name" device is reached over the kernel host's socket.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/core/nt_status.h"
#include "platform/win32/win32_types.h"

namespace velarion::win32 {

// A device opened in the kernel of this process. Destroying it closes the handle: the cleanup
// goes at once and completes what the driver still holds.
class InProcessDevice {
 public:
  virtual ~InProcessDevice() = default;
  using Done = std::function<void(NTSTATUS status, std::span<const std::byte> output)>;
  // Starts a device control; done runs once, before this returns or later on any thread.
  virtual void Submit(ULONG code, std::span<const std::byte> input, ULONG output_length, Done done) = 0;
  // A device control waited for on the calling thread.
  virtual NTSTATUS Call(ULONG code, std::span<const std::byte> input, std::span<std::byte> output,
                        ULONG* bytes) = 0;
};

// The devices of the kernel in this process. Each call answers nullopt (or false) when no
// kernel runs now, and the caller then goes to the kernel host's socket; asking per call keeps
// the answer and the request together even while a kernel starts or stops.
class InProcessDevices {
 public:
  virtual ~InProcessDevices() = default;
  // The open's status, with *device set when it succeeded.
  virtual std::optional<NTSTATUS> Open(LPCSTR name, std::unique_ptr<InProcessDevice>* device) = 0;
  // The kernel's token for a buffer that a request's record names.
  virtual std::optional<DWORD> RegisterUserBuffer(std::span<std::byte> buffer) = 0;
  virtual bool UnregisterUserBuffer(DWORD token) = 0;
};

// Registers the way to this process's kernel (null: none). The object must live as long as
// the process may open devices; registering again replaces it.
void RegisterInProcessDevices(InProcessDevices* devices);

}  // namespace velarion::win32
