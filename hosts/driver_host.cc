#include "hosts/driver_host.h"

#include "platform/core/log.h"
#include "platform/kernel/io/io_manager.h"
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
  WdmBusHost(kernel::Kernel& kernel, PDRIVER_OBJECT driver, bool blank_modem)
      : kernel_(kernel),
        driver_(driver),
        blank_modem_(blank_modem),
        scheduler_(kernel.executor(), kernel.clock()),
        bus_(scheduler_),
        pdos_(bus_) {
    if (driver_->DriverExtension->AddDevice != nullptr) pdos_.ServeArrivals(driver_);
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
  kernel::Kernel& kernel_;
  PDRIVER_OBJECT driver_;
  const bool blank_modem_;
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
  if (ndis->ndis().driver_loaded()) {
    *error = why;
    return nullptr;
  }
  ndis.reset();
  core::Log(core::LogLevel::Info, "host", why + ": loading it as a WDM driver");
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  PDRIVER_OBJECT driver = kernel.io().LoadDriver(name, entry, &status);
  if (driver == nullptr) {
    *error = "the driver's entry failed as a WDM driver too";
    return nullptr;
  }
  return std::make_unique<WdmBusHost>(kernel, driver, wan.blank_modem);
}

}  // namespace velarion::host
