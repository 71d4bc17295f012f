/*
 * Takes a bus device through its life by turning each step into requests that are sent to the top
 * of its stack and waited for in turn. Plug and Play steps go through SendPnp and power changes
 * straight to SendAndWait, both on the current kernel's I/O manager. A PDO is created, then
 * presented, and may be stopped and restarted until its removal deletes it.
 */
#include "platform/kernel/io/pnp.h"

#include "platform/core/log.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/kernel.h"

namespace velarion::kernel {

namespace {
IoManager& Io() { return Kernel::Current().io(); }
}  // namespace

PDRIVER_OBJECT CreateBusDriver(std::string_view name, PDRIVER_DISPATCH dispatch) {
  return Io().CreateBusDriver(name, dispatch);
}

NTSTATUS CreatePdo(PDRIVER_OBJECT bus, ULONG extension_size, PDEVICE_OBJECT* pdo) {
  NTSTATUS status = Io().CreateDevice(bus, extension_size, nullptr, FILE_DEVICE_BUS_EXTENDER, 0,
                                      false, pdo);
  // On failure *pdo may name no device, so the flag is touched only on success.
  if (NT_SUCCESS(status)) (*pdo)->Flags &= ~DO_DEVICE_INITIALIZING;
  return status;
}

NTSTATUS PresentDevice(PDEVICE_OBJECT pdo, PDRIVER_OBJECT function_driver) {
  PDRIVER_ADD_DEVICE add_device = function_driver->DriverExtension->AddDevice;
  if (add_device == nullptr) return STATUS_NOT_SUPPORTED;
  NTSTATUS status;
  {
    ScopedOwner owner(function_driver);
    ScopedIrql irql(PASSIVE_LEVEL);
    status = add_device(function_driver, pdo);
  }
  if (!NT_SUCCESS(status)) return status;
  // Sent after AddDevice, so a device the driver attached there sees the start before the PDO
  // does.
  status = SendPnp(pdo, IRP_MN_START_DEVICE);
  core::Log(core::LogLevel::Info, "pnp", "device started: status " + std::to_string(status));
  return status;
}

NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minor, const std::function<void(IO_STACK_LOCATION&)>& fill) {
  return Io().SendAndWait(pdo, IRP_MJ_PNP, minor, fill);
}

NTSTATUS SetDevicePower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state) {
  return Io().SendAndWait(pdo, IRP_MJ_POWER, IRP_MN_SET_POWER, [state](IO_STACK_LOCATION& stack) {
    stack.Parameters.Power.Type = DevicePowerState;
    stack.Parameters.Power.State.DeviceState = state;
  });
}

NTSTATUS RemoveDevice(PDEVICE_OBJECT pdo, Removal how) {
  if (how == Removal::Orderly) {
    NTSTATUS status = SendPnp(pdo, IRP_MN_QUERY_REMOVE_DEVICE);
    if (!NT_SUCCESS(status)) {
      // Drivers that had already agreed to the query learn here that the device stays; the caller
      // gets the query's status, not the cancel's.
      SendPnp(pdo, IRP_MN_CANCEL_REMOVE_DEVICE);
      return status;
    }
  } else {
    SendPnp(pdo, IRP_MN_SURPRISE_REMOVAL);
  }
  NTSTATUS status = SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
  // Deletes the PDO even when the remove request failed, so an error alone doesn't tell the caller
  // that pdo is still valid.
  Io().DeleteDevice(pdo);
  return status;
}

NTSTATUS StopDevice(PDEVICE_OBJECT pdo) {
  NTSTATUS status = SendPnp(pdo, IRP_MN_QUERY_STOP_DEVICE);
  if (!NT_SUCCESS(status)) {
    SendPnp(pdo, IRP_MN_CANCEL_STOP_DEVICE);
    return status;
  }
  return SendPnp(pdo, IRP_MN_STOP_DEVICE);
}

NTSTATUS RestartDevice(PDEVICE_OBJECT pdo) { return SendPnp(pdo, IRP_MN_START_DEVICE); }

}  // namespace velarion::kernel
