// Feeds arbitrary bytes to the configuration-descriptor helpers as a driver would after a
// descriptor read: validate first, then parse and build a configuration request. Nothing may
// be read outside the buffer (the sanitizers watch), and every descriptor handed back must
// lie inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kernel/usb/usb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized heap copy, so that a read past the end is caught.
  std::vector<std::uint8_t> buffer(data, data + size);
  auto length = static_cast<ULONG>(size);
  if (!UsbValidateConfigurationDescriptor(buffer.data(), length)) return 0;
  const auto* configuration = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(buffer.data());
  ULONG total = configuration->wTotalLength;
  const std::uint8_t* begin = buffer.data();
  const std::uint8_t* end = begin + total;
  auto inside = [&](const void* p, std::size_t n) {
    const auto* q = static_cast<const std::uint8_t*>(p);
    return q >= begin && q + n <= end;
  };
  std::vector<USBD_INTERFACE_LIST_ENTRY> list;
  const void* position = begin;
  while (const USB_INTERFACE_DESCRIPTOR* interface =
             USBD_ParseConfigurationDescriptorEx(configuration, position, -1, -1, -1, -1, -1)) {
    if (!inside(interface, sizeof(USB_INTERFACE_DESCRIPTOR))) std::abort();
    list.push_back({interface, nullptr});
    position = reinterpret_cast<const std::uint8_t*>(interface) + interface->bLength;
  }
  for (LONG type = 0; type < 256; type += 0x11)
    if (const USB_COMMON_DESCRIPTOR* found = USBD_ParseDescriptors(begin, total, begin, type))
      if (!inside(found, found->bLength)) std::abort();
  list.push_back({nullptr, nullptr});
  if (PURB urb = USBD_CreateConfigurationRequestEx(configuration, list.data())) {
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
      if (list[i].Interface->NumberOfPipes > USBD_MAXIMUM_PIPES_PER_INTERFACE) std::abort();
    UsbFreeConfigurationRequest(urb);
  }
  return 0;
}
