/*
 * Chooses the host a driver runs under and puts one interface over both kinds. LoadDriverHost
 * first runs the driver's entry in an NDIS host; if that host reports no driver loaded, the entry
 * is run again through the kernel's I/O manager as a WDM driver. In that second case a plugged
 * modem goes onto the USB bus, and the PDO bus offers it to the driver directly or, with a device
 * tree, through Present.
 */
#include "hosts/driver_host.h"

#include <optional>

#include "hosts/device_tree_arrivals.h"

#include "platform/core/log.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/io/pnp.h"
#include "platform/kernel/usb/usb_bus.h"
#include "platform/kernel/usb/usb_pdo.h"
#include "sim/usbmodem/usb_modem.h"

namespace velarion::host {

namespace {

class MiniportHost final : public DriverHost {
 public:
  explicit MiniportHost(std::unique_ptr<WanHost> wan) : wan_(std::move(wan)) {}
  void PlugInModem() override { wan_->PlugInModem(); }
  void UnplugModem() override { wan_->UnplugModem(); }
  std::string Description() const override {
    return "miniport on VC " + std::to_string(wan_->vc().vpi) + "/" + std::to_string(wan_->vc().vci) +
           ", mode " + std::to_string(wan_->mode());
  }

 private:
  std::unique_ptr<WanHost> wan_;
};

class WdmBusHost final : public DriverHost {
 public:
  WdmBusHost(kernel::Kernel& kernel, PDRIVER_OBJECT driver, bool blank_modem, bool device_tree)
      : kernel_(kernel),
        driver_(driver),
        blank_modem_(blank_modem),
        tree_(device_tree ? std::make_unique<DeviceTreeArrivals>() : nullptr),
        scheduler_(kernel.executor(), kernel.clock()),
        bus_(scheduler_),
        pdos_(bus_) {
    if (tree_ != nullptr) {
      // The tree hears of every device, whether or not the driver takes it.
      pdos_.ServeArrivals([this](PDEVICE_OBJECT pdo) { return Present(pdo); },
                          [this](PDEVICE_OBJECT pdo) { tree_->Left(pdo); });
    } else if (driver_->DriverExtension->AddDevice != nullptr) {
      pdos_.ServeArrivals(driver_);
    }
  }
  ~WdmBusHost() override {
    // Its devices left with the unplug before; the bus goes after the driver.
    kernel_.io().UnloadDriver(driver_);
  }
  void PlugInModem() override {
    sim::usbmodem::UsbModemOptions modem_options;
    if (!blank_modem_) modem_options.loaded = sim::usbmodem::FirmwareIdentity{0x17A4, 0x447F, 0x4000, 0};
    bus_.Attach(std::make_shared<sim::usbmodem::UsbModem>(modem_options));
  }
  void UnplugModem() override {
    bus_.DetachAll();
  }
  std::string Description() const override {
    return driver_->DriverExtension->AddDevice != nullptr ? "WDM driver taking the bus's devices"
                                                          : "WDM driver that takes no devices; the bus only holds them";
  }

 private:
  // The tree hears of the device before AddDevice is looked at, so a driver that has none still
  // leaves the device in the tree. A PDO whose descriptor cannot be found skips the tree but is
  // still offered to the driver.
  NTSTATUS Present(PDEVICE_OBJECT pdo) {
    std::optional<kernel::UsbDeviceId> device = pdos_.DeviceOf(pdo);
    std::optional<kernel::UsbDeviceInfo> info = device ? bus_.Device(*device) : std::nullopt;
    if (info) tree_->Arrived(pdo, info->descriptor);
    if (driver_->DriverExtension->AddDevice == nullptr) return STATUS_NO_SUCH_DEVICE;
    return kernel::PresentDevice(pdo, driver_);
  }

  kernel::Kernel& kernel_;
  PDRIVER_OBJECT driver_;
  const bool blank_modem_;
  // Null unless asked for; it outlives the PDO bus, whose last departures it hears.
  std::unique_ptr<DeviceTreeArrivals> tree_;
  // The bus is built from the scheduler and the PDO bus from the bus; members are constructed in
  // declaration order, so these three must stay in this order.
  kernel::ExecutorUsbScheduler scheduler_;
  kernel::UsbBus bus_;
  kernel::UsbPdoBus pdos_;
};

}  // namespace

std::unique_ptr<DriverHost> LoadDriverHost(kernel::Kernel& kernel, const std::string& name, PDRIVER_INITIALIZE entry,
                                           const WanHostOptions& wan, std::string* error) {
  auto ndis = std::make_unique<WanHost>(kernel, wan);
  std::string why;
  if (ndis->Load(name, entry, &why)) return std::make_unique<MiniportHost>(std::move(ndis));
  // A driver that did load under NDIS is not tried again as a WDM driver, so its own load error is
  // the final one.
  if (ndis->ndis().driver_loaded()) {
    *error = why;
    return nullptr;
  }
  // The NDIS host is destroyed before the entry runs a second time, so the two loads do not
  // overlap; `why` is a local string and outlives it.
  ndis.reset();
  core::Log(core::LogLevel::Info, "host", why + ": loading it as a WDM driver");
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  PDRIVER_OBJECT driver = kernel.io().LoadDriver(name, entry, &status);
  if (driver == nullptr) {
    *error = "the driver's entry failed as a WDM driver too";
    return nullptr;
  }
  return std::make_unique<WdmBusHost>(kernel, driver, wan.blank_modem, wan.device_tree);
}

}  // namespace velarion::host
