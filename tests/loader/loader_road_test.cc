// The whole road in virtual time: a blank modem bound to the loader is programmed, leaves the
// bus (the loader detaches and deletes its device and is unloaded), comes back as the modem,
// and the WAN driver brings it to showtime; then the demo's scenario with the loader.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/miniport/atmusb.h"
#include "loader/loader.h"
#include "tests/platform/kernel/kernel_test.h"
#include "hosts/device_binding.h"
#include "hosts/wan_demo.h"
#include "hosts/wan_host.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using sim::usbmodem::FirmwareImageKind;

host::WanHostOptions WithLoader() {
  host::WanHostOptions options;
  options.line = host::DemoLine();
  options.loader_entry = LoaderDriverEntry;
  return options;
}

TEST(DeviceBindingTest, TheBlankControllerGoesToTheLoaderWhenThereIsOneAndTheModemToTheNetworkDriver) {
  struct Case {
    USHORT vendor, product;
    bool loader_installed;
    host::BoundDriver driver;
  };
  const Case cases[] = {
      {0x17A4, 0x4400, true, host::BoundDriver::Loader},   {0x17A4, 0x4400, false, host::BoundDriver::Network},
      {0x17A4, 0x447F, true, host::BoundDriver::Network},  {0x17A4, 0x4491, true, host::BoundDriver::Network},
      {0x17A4, 0x4470, false, host::BoundDriver::Network}, {0x17A4, 0x4471, true, host::BoundDriver::None},
      {0x17A5, 0x4400, true, host::BoundDriver::None},
  };
  for (const Case& test : cases) {
    USB_DEVICE_DESCRIPTOR descriptor{};
    descriptor.idVendor = test.vendor;
    descriptor.idProduct = test.product;
    EXPECT_EQ(host::DriverFor(descriptor, test.loader_installed), test.driver)
        << std::hex << test.vendor << ":" << test.product << " loader " << test.loader_installed;
  }
}

using LoaderRoadTest = KernelTest;

TEST_F(LoaderRoadTest, TheLoaderProgramsTheBlankModemAndTheWanDriverTakesItToShowtime) {
  host::WanHost world(kernel(), WithLoader());
  std::string error;
  ASSERT_TRUE(world.Load("cvlusbaw", DriverEntry, &error)) << error;
  ASSERT_NE(world.PlugInModem(), 0u);
  ASSERT_TRUE(world.RunUntil([&] { return world.ShowtimeLinkSpeed().has_value(); }, 60s));

  // The blank controller (the default bcdDevice 0x4000) went to the loader and got image A'.
  std::vector<host::WanHost::Arrival> arrivals = world.arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_TRUE(arrivals[0].loader);
  EXPECT_EQ(arrivals[0].start, STATUS_SUCCESS);
  EXPECT_EQ(arrivals[0].descriptor.bDeviceClass, 0xFF);
  EXPECT_FALSE(arrivals[1].loader);
  EXPECT_TRUE(arrivals[1].loaded);
  EXPECT_EQ(arrivals[1].start, STATUS_SUCCESS);
  const sim::usbmodem::FirmwareImageShape& a_prime = sim::usbmodem::ShapeOf(FirmwareImageKind::APrime);
  EXPECT_EQ(arrivals[1].descriptor.idProduct.value(), a_prime.identity.product);
  EXPECT_EQ(arrivals[1].descriptor.bcdDevice.value(), a_prime.identity.bcd_device);
  sim::usbmodem::UsbModemSeen seen = world.modem().seen();
  EXPECT_EQ(seen.firmware_bytes, a_prime.data_bytes);
  EXPECT_EQ(seen.cpucs, (std::vector<std::uint8_t>{1, 1, 0}));

  // The loader let go of the controller when it left and was unloaded with its device; the
  // network driver never saw the blank controller, so it never had to go.
  ASSERT_NE(world.loader(), nullptr);
  EXPECT_EQ(world.loader()->loads(), 1);
  EXPECT_EQ(world.loader()->unloads(), 1);
  EXPECT_EQ(world.loader()->driver(), nullptr);
  EXPECT_EQ(world.ndis().unloads(), 0);
  EXPECT_TRUE(kernel().verifier().Take().empty());
}

TEST_F(LoaderRoadTest, TheDemoWithTheLoaderPrintsTheDownloadAndTheNewIdentity) {
  std::vector<std::string> lines;
  host::DemoResult result;
  {
    host::WanHost world(kernel(), WithLoader());
    std::string error;
    ASSERT_TRUE(world.Load("cvlusbaw", DriverEntry, &error)) << error;
    host::DemoOptions demo;
    demo.connected = 1s;
    result = host::RunDemo(world, demo, [&](const std::string& line) { lines.push_back(line); });
  }
  std::string transcript;
  for (const std::string& line : lines) transcript += line + "\n";
  EXPECT_TRUE(result.ok()) << transcript;
  std::vector<std::string> steps = {
      "download: the blank controller is on the bus (17A4:4400, bcdDevice 0x4000, class 255/255/255); the firmware "
      "loader took it",
      "download: 9204 bytes of firmware written in 641 records while the controller's CPU was held (CPUCS written 1, "
      "1, 0",
      "re-enumeration: the modem is back on the bus with its firmware (17A4:447F, bcdDevice 0x4000, class 2/0/0); "
      "its work done, the loader was unloaded (loaded 1 and unloaded 1 times so far)",
      "showtime:", "summary: every step passed"};
  std::size_t at = 0;
  for (const std::string& step : steps) {
    std::size_t found = transcript.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << " missing or out of order in\n" << transcript;
    at = found;
  }
}

}  // namespace
}  // namespace velarion::testing
