/*
 * Gives a test a started adapter, the control device on it and a client for its requests.
 * StartDevice must run before client() or device() is used, as it creates both; StartInShowtime
 * also waits for the line to become operational. Read and CmvForm prepare a user CMV: the first
 * encodes it, the second puts it in the form the client sends.
 */
#pragma once

// The control device on an adapter whose line state machine runs against the simulated modem
// over the real USB layer, in virtual time; requests come the utility's way.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

#include "driver/ioctl/control_records.h"
#include "tests/driver/ioctl/control_device_test.h"
#include "tests/driver/line/line_harness.h"
#include "tests/driver/line/usb_stack_transport.h"

namespace velarion::testing {

class IoctlLineTest : public LineTest {
 protected:
  std::unique_ptr<LineTransport> MakeTransport() override {
    // The driver's globals outlive a test, so they are cleared before the transport is built.
    g_Driver = {};
    return std::make_unique<UsbStackTransport>(kernel(), clock(), modem_);
  }
  // The adapter goes first, as Halt comes before the driver's unload.
  void TearDown() override {
    if (adapter() != nullptr) Halt();
    client_.reset();
    device_.reset();
    LineTest::TearDown();
  }

  void StartDevice(std::function<void(ATMUSB_INSTANCE*)> configure = {}) {
    // The caller's configure runs after the hooks are installed, so it can replace what they set.
    Start([configure](ATMUSB_INSTANCE* adapter) {
      InstallControlDeviceHooks(adapter);
      if (configure) configure(adapter);
    });
    device_ = std::make_unique<ControlDevice>(kernel());
    client_ = std::make_unique<UtilityClient>(*device_);
  }
  void StartInShowtime(std::function<void(ATMUSB_INSTANCE*)> configure = {}) {
    StartDevice(std::move(configure));
    ASSERT_TRUE(RunUntilState(STATE_OPERATIONAL, std::chrono::seconds(60)));
  }

  UtilityClient& client() { return *client_; }
  ControlDevice& device() { return *device_; }
  // For example, 0x00050007 means failure code 7 and, in bits 16 to 23, a reset count of 5.
  ULONG FailureCode() { return adapter()->Line.LastFailedStatus & 0xF; }
  ULONG ResetCount() { return (adapter()->Line.LastFailedStatus >> 16) & 0xFF; }

  static CMV_MESSAGE Read(const char* group, USHORT address) {
    CMV_REQUEST request{};
    request.Preamble = kCmvPreamble;
    request.Type = kCmvTypeVariable;
    request.Subtype = kCmvSubtypeRead;
    request.Direction = kCmvDirectionToDsp;
    request.MessageIndex = 0xDCDC;
    // Copies four characters and no terminator, as in "INFO".
    std::memcpy(request.Group, group, 4);
    request.Address = address;
    CMV_MESSAGE message{};
    EXPECT_EQ(CmvEncode(request, message), kCmvOk);
    return message;
  }
  static std::vector<std::uint8_t> CmvForm(const CMV_MESSAGE& message) {
    std::vector<std::uint8_t> form = UtilityClient::Form(control_records::kUserCmv);
    std::memcpy(form.data() + 15, message.Bytes, 16);
    return form;
  }

  std::unique_ptr<ControlDevice> device_;
  std::unique_ptr<UtilityClient> client_;
};

}  // namespace velarion::testing
