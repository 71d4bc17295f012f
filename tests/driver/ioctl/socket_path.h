/*
 * Forwards each open, control and close of a UtilityClient to one connected DeviceClient, passing
 * the same wait to all three.
 */
#pragma once

// The control device from another process, over the kernel host's device socket.

#include <chrono>
#include <memory>

#include "platform/win32/device_client.h"
#include "tests/driver/ioctl/utility_client.h"

namespace velarion::testing {

class SocketPath final : public ControlPath {
 public:
  // The client must not be null, since the calls below use it unchecked. The wait takes the place
  // of ControlPath's 2000 ms: socket_client.cc passes 60 s, or an hour to hang.
  SocketPath(std::unique_ptr<win32::DeviceClient> client, win32::DeviceClient::Timeout wait)
      : client_(std::move(client)), wait_(wait) {}
  NTSTATUS Open(std::uint32_t* handle) override { return client_->Open(kControlDevicePath, handle, wait_); }
  NTSTATUS Control(std::uint32_t handle, ULONG code, std::span<const std::byte> input, std::span<std::byte> output,
                   ULONG* bytes) override {
    return client_->DeviceIoControl(handle, code, input, output, bytes, wait_);
  }
  void Close(std::uint32_t handle) override { client_->Close(handle, wait_); }

 private:
  std::unique_ptr<win32::DeviceClient> client_;
  win32::DeviceClient::Timeout wait_;
};

}  // namespace velarion::testing
