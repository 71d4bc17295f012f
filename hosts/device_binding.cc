#include "hosts/device_binding.h"

namespace velarion::host {

namespace {

struct Binding {
  USHORT vendor;
  USHORT product;
  BoundDriver driver;
};

constexpr Binding kBindings[] = {
    {0x17A4, 0x4400, BoundDriver::Loader},   // the blank controller
    {0x17A4, 0x447F, BoundDriver::Network},  // loaded with image A or A'
    {0x17A4, 0x4491, BoundDriver::Network},  // loaded with image C
    {0x17A4, 0x4470, BoundDriver::Network},  // loaded with image B
};

}  // namespace

BoundDriver DriverFor(const USB_DEVICE_DESCRIPTOR& descriptor, bool loader_installed) {
  for (const Binding& binding : kBindings) {
    if (descriptor.idVendor.value() != binding.vendor || descriptor.idProduct.value() != binding.product) continue;
    if (binding.driver == BoundDriver::Loader && !loader_installed) return BoundDriver::Network;
    return binding.driver;
  }
  return BoundDriver::None;
}

}  // namespace velarion::host
