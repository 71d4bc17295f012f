/*
 * Lets a test reach the control device through the in-process I/O manager, and lends it a small
 * driver that owns that device. LocalPath forwards each open, request and close to the kernel it
 * was given, while ControlDeviceDriver ties the device's life to its own scope.
 */
#include "tests/driver/ioctl/control_device_test.h"

#include <gtest/gtest.h>

#include <chrono>

#include "driver/ioctl/ioctlwrp.h"

namespace velarion::testing {

namespace {

constexpr auto kUtilityWait = std::chrono::milliseconds(2000);

NTSTATUS ControlDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->DriverUnload = [](PDRIVER_OBJECT) { IoctlDeleteControlDevice(); };
  return IoctlCreateControlDevice(driver);
}

}  // namespace

NTSTATUS LocalPath::Open(std::uint32_t* handle) { return kernel_.io().Open(kControlDevicePath, handle); }

NTSTATUS LocalPath::Control(std::uint32_t handle, ULONG code, std::span<const std::byte> input,
                            std::span<std::byte> output, ULONG* bytes) {
  return kernel_.io().DeviceIoControl(handle, code, input, output, bytes, kUtilityWait);
}

void LocalPath::Close(std::uint32_t handle) { EXPECT_EQ(kernel_.io().Close(handle), STATUS_SUCCESS); }

ControlDeviceDriver::ControlDeviceDriver(kernel::Kernel& kernel) : kernel_(kernel) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  driver_ = kernel_.io().LoadDriver("cvlusbadsl", ControlDriverEntry, &status);
  EXPECT_EQ(status, STATUS_SUCCESS);
}

ControlDeviceDriver::~ControlDeviceDriver() {
  // Unloading runs the DriverUnload routine set at entry, which deletes the control device.
  if (driver_ != nullptr) kernel_.io().UnloadDriver(driver_);
}

}  // namespace velarion::testing
