#pragma once

// How a platform bus (the USB bus) brings its devices to the drivers: it creates a PDO for each
// device it finds, presents it to the function driver (AddDevice, then IRP_MN_START_DEVICE down
// the new stack) and later removes it (an orderly or a surprise removal). The bus answers the
// requests that reach the bottom of the stack in its own dispatch routine, which gets its
// per-device state from the PDO's extension.
//
// These calls wait for each request, so they run at PASSIVE_LEVEL (the bus's own thread, a
// test's thread, a work item).

#include <functional>
#include <string_view>

#include "platform/kernel/io/io.h"

namespace velarion::kernel {

// The driver object that stands for a bus; every major function goes to dispatch.
PDRIVER_OBJECT CreateBusDriver(std::string_view name, PDRIVER_DISPATCH dispatch);

// A PDO of the bus with a zeroed extension of extension_size bytes for the bus's use.
NTSTATUS CreatePdo(PDRIVER_OBJECT bus, ULONG extension_size, PDEVICE_OBJECT* pdo);

// AddDevice of function_driver for the PDO, then IRP_MN_START_DEVICE to the top of the stack.
// The status of AddDevice when it fails, else that of the start.
NTSTATUS PresentDevice(PDEVICE_OBJECT pdo, PDRIVER_OBJECT function_driver);

// Sends a Plug and Play request to the top of the PDO's stack and waits for it; fill sets its
// parameters (the capabilities record of IRP_MN_QUERY_CAPABILITIES, say).
NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minor,
                 const std::function<void(IO_STACK_LOCATION&)>& fill = {});

// IRP_MN_SET_POWER for a device power state (D0 to D3) down the PDO's stack, waiting for it.
NTSTATUS SetDevicePower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state);

// Orderly: IRP_MN_QUERY_REMOVE_DEVICE (a refusal is returned and nothing is removed; the
// cancel is sent), then IRP_MN_REMOVE_DEVICE. Surprise: the device is already gone:
// IRP_MN_SURPRISE_REMOVAL, then IRP_MN_REMOVE_DEVICE. The PDO is deleted afterwards; the bus
// drops its own state in its REMOVE_DEVICE handling and never uses the PDO again.
enum class Removal { Orderly, Surprise };
NTSTATUS RemoveDevice(PDEVICE_OBJECT pdo, Removal how);

// Orderly stop and restart: IRP_MN_QUERY_STOP_DEVICE (a refusal sends the cancel), then
// IRP_MN_STOP_DEVICE; RestartDevice sends IRP_MN_START_DEVICE again.
NTSTATUS StopDevice(PDEVICE_OBJECT pdo);
NTSTATUS RestartDevice(PDEVICE_OBJECT pdo);

}  // namespace velarion::kernel
