// The firmware loader against the simulated modem behind a PDO of the simulated bus: the image
// each revision gets, what a device that is not blank sees, the start's failures, and the
// Plug and Play, power and system-control requests on their way through the driver.

#include "loader/loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/io/pnp.h"
#include "platform/kernel/io/wdm_host.h"
#include "platform/kernel/usb/usb_pdo.h"
#include "sim/usbmodem/usb_modem.h"
#include "tests/platform/kernel/kernel_test.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using sim::usbmodem::FirmwareImageKind;
using sim::usbmodem::UsbModem;
using sim::usbmodem::UsbModemOptions;

// The seed the build makes the drivers' images from.
constexpr std::uint64_t kImageSeed = 4;
constexpr UCHAR kLoadRequest = 0xA0;
constexpr USHORT kCpucs = 0x7F92;

class LoaderTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    scheduler_ = std::make_unique<kernel::ExecutorUsbScheduler>(kernel().executor(), clock());
    bus_ = std::make_unique<kernel::UsbBus>(*scheduler_);
    pdos_ = std::make_unique<kernel::UsbPdoBus>(*bus_);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    loader_ = kernel().io().LoadDriver("cvlldr", LoaderDriverEntry, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
  }
  void TearDown() override {
    for (Plugged& plugged : plugged_) Remove(plugged);
    if (loader_ != nullptr) {
      // The loader leaves nothing behind once its devices are gone.
      EXPECT_EQ(loader_->DeviceObject, nullptr);
      kernel().io().UnloadDriver(loader_);
    }
    pdos_.reset();
    bus_.reset();
    scheduler_.reset();
    KernelTest::TearDown();
  }

  struct Plugged {
    std::shared_ptr<UsbModem> modem;
    kernel::UsbDeviceId device = 0;
    PDEVICE_OBJECT pdo = nullptr;
    // Every URB that reached the bus for the device, counted on its way.
    std::shared_ptr<int> urbs = std::make_shared<int>(0);
  };

  Plugged Plug(UsbModemOptions options, kernel::UsbPdoFaults faults = {}) {
    Plugged plugged;
    plugged.modem = std::make_shared<UsbModem>(options);
    plugged.device = bus_->Attach(plugged.modem, kernel::UsbCompletionMode::Deferred);
    EXPECT_NE(plugged.device, 0u);
    std::function<bool(URB&)> answer = faults.answer;
    faults.answer = [count = plugged.urbs, answer](URB& urb) {
      ++*count;
      return answer && answer(urb);
    };
    pdos_->SetFaults(plugged.device, faults);
    EXPECT_EQ(pdos_->CreatePdo(plugged.device, &plugged.pdo), STATUS_SUCCESS);
    plugged_.push_back(plugged);
    return plugged;
  }
  Plugged PlugBlank(USHORT bcd_device, kernel::UsbPdoFaults faults = {}) {
    UsbModemOptions options;
    options.blank_bcd_device = bcd_device;
    return Plug(options, faults);
  }
  NTSTATUS Present(const Plugged& plugged) { return kernel::PresentDevice(plugged.pdo, loader_); }
  void Remove(Plugged& plugged) {
    if (plugged.pdo == nullptr) return;
    EXPECT_EQ(kernel::RemoveDevice(plugged.pdo, kernel::Removal::Surprise), STATUS_SUCCESS);
    plugged.pdo = nullptr;
  }
  // The device the controller came back as, once it is on the bus.
  std::optional<kernel::UsbDeviceInfo> Returned(const Plugged& plugged) {
    for (int i = 0; i < 20; ++i) {
      for (kernel::UsbDeviceId device : bus_->Devices())
        if (device > plugged.device) return bus_->Device(device);
      clock().Sleep(100ms);
    }
    return std::nullopt;
  }
  // The 0xA0 memory writes between the CPUCS writes, as the modem saw them.
  static std::vector<sim::usbmodem::UsbModemSeen::VendorRequest> MemoryWrites(const sim::usbmodem::UsbModemSeen& seen) {
    std::vector<sim::usbmodem::UsbModemSeen::VendorRequest> writes;
    for (const auto& request : seen.vendor_requests)
      if (request.request == kLoadRequest && request.value != kCpucs) writes.push_back(request);
    return writes;
  }

  std::unique_ptr<kernel::ExecutorUsbScheduler> scheduler_;
  std::unique_ptr<kernel::UsbBus> bus_;
  std::unique_ptr<kernel::UsbPdoBus> pdos_;
  PDRIVER_OBJECT loader_ = nullptr;
  std::vector<Plugged> plugged_;
};

TEST_F(LoaderTest, EachRevisionGetsItsImageAndTheControllerReturnsAsTheModem) {
  struct Case {
    USHORT bcd_device;
    FirmwareImageKind image;
  };
  const Case cases[] = {{0x4123, FirmwareImageKind::APrime}, {0x5000, FirmwareImageKind::C},
                        {0x6001, FirmwareImageKind::C},      {0x2000, FirmwareImageKind::B},
                        {0x0001, FirmwareImageKind::B}};
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::Message() << "bcdDevice 0x" << std::hex << test.bcd_device);
    // A fresh load each time: the first descriptor since the load chooses the image.
    if (loader_ != nullptr) kernel().io().UnloadDriver(loader_);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    loader_ = kernel().io().LoadDriver("cvlldr", LoaderDriverEntry, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);

    Plugged plugged = PlugBlank(test.bcd_device);
    core::Instant begin = clock().Now();
    ASSERT_EQ(Present(plugged), STATUS_SUCCESS);
    EXPECT_GE(clock().Now() - begin, core::Duration(100ms));
    EXPECT_EQ(LoaderRevision(), test.bcd_device);

    // CPUCS := 1 twice, the image's records in order at their addresses, then CPUCS := 0.
    sim::usbmodem::UsbModemSeen seen = plugged.modem->seen();
    EXPECT_EQ(seen.cpucs, (std::vector<std::uint8_t>{1, 1, 0}));
    ASSERT_GE(seen.vendor_requests.size(), 3u);
    EXPECT_EQ(seen.vendor_requests[0].value, kCpucs);
    EXPECT_EQ(seen.vendor_requests[1].value, kCpucs);
    EXPECT_EQ(seen.vendor_requests.back().value, kCpucs);
    std::vector<FIRMWARE_RECORD> image = sim::usbmodem::MakeFirmwareImage(test.image, kImageSeed);
    const sim::usbmodem::FirmwareImageShape& shape = sim::usbmodem::ShapeOf(test.image);
    auto writes = MemoryWrites(seen);
    ASSERT_EQ(writes.size(), shape.records);
    ASSERT_EQ(seen.vendor_requests.size(), shape.records + 3);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      ASSERT_EQ(writes[i].value, image[i].Address.value()) << "record " << i;
      ASSERT_EQ(writes[i].length, image[i].Length) << "record " << i;
      ASSERT_FALSE(writes[i].in);
      bytes += writes[i].length;
    }
    EXPECT_EQ(bytes, shape.data_bytes);
    EXPECT_EQ(seen.firmware_bytes, shape.data_bytes);

    // The controller left and came back with the identity the image names, so every byte
    // arrived as the image holds it.
    std::optional<kernel::UsbDeviceInfo> returned = Returned(plugged);
    ASSERT_TRUE(returned);
    EXPECT_EQ(returned->descriptor.idVendor.value(), shape.identity.vendor);
    EXPECT_EQ(returned->descriptor.idProduct.value(), shape.identity.product);
    EXPECT_EQ(returned->descriptor.bcdDevice.value(), shape.identity.bcd_device);
    EXPECT_EQ(returned->descriptor.bDeviceClass, 2);
    Remove(plugged_.back());
    bus_->Detach(returned->id);
  }
}

TEST_F(LoaderTest, ALoadedModemStartsWithNothingButItsDescriptorRead) {
  UsbModemOptions loaded;
  loaded.loaded = sim::usbmodem::ShapeOf(FirmwareImageKind::C).identity;
  Plugged modem = Plug(loaded);
  ASSERT_EQ(Present(modem), STATUS_SUCCESS);
  EXPECT_EQ(*modem.urbs, 1);
  EXPECT_TRUE(modem.modem->seen().vendor_requests.empty());
}

TEST_F(LoaderTest, ASecondControllerGetsTheImageOfTheFirstWhileItStaysBound) {
  Plugged first = PlugBlank(0x4123);
  ASSERT_EQ(Present(first), STATUS_SUCCESS);
  Plugged second = PlugBlank(0x2000);
  ASSERT_EQ(Present(second), STATUS_SUCCESS);
  EXPECT_EQ(LoaderRevision(), 0x4123);
  const sim::usbmodem::FirmwareImageShape& a_prime = sim::usbmodem::ShapeOf(FirmwareImageKind::APrime);
  EXPECT_EQ(MemoryWrites(second.modem->seen()).size(), a_prime.records);
  EXPECT_EQ(second.modem->seen().firmware_bytes, a_prime.data_bytes);
  std::optional<kernel::UsbDeviceInfo> returned = Returned(second);
  ASSERT_TRUE(returned);
  EXPECT_EQ(returned->descriptor.bcdDevice.value(), a_prime.identity.bcd_device);
}

TEST_F(LoaderTest, EveryBlockTheLoaderTakesCarriesItsTagAndIsGoneAfterTheStart) {
  // Each URB as it reaches the bus, and the descriptor read's buffer, are looked up in the
  // pool: the loader's own blocks, so each must be held there under "Wdm ".
  std::vector<std::optional<ULONG>> urb_tags, buffer_tags;
  kernel::UsbPdoFaults faults;
  faults.answer = [&](URB& urb) {
    urb_tags.push_back(kernel().pool().TagOf(&urb));
    if (urb.UrbHeader.Function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE)
      buffer_tags.push_back(kernel().pool().TagOf(urb.UrbControlDescriptorRequest.TransferBuffer));
    return false;
  };
  Plugged plugged = PlugBlank(0x2000, faults);
  std::size_t blocks = kernel().pool().outstanding();
  ASSERT_EQ(Present(plugged), STATUS_SUCCESS);
  const std::optional<ULONG> wdm = kernel::PoolTag("Wdm ");
  const sim::usbmodem::FirmwareImageShape& b = sim::usbmodem::ShapeOf(FirmwareImageKind::B);
  // The descriptor read, three CPUCS writes and the records.
  ASSERT_EQ(urb_tags.size(), b.records + 4);
  for (std::size_t i = 0; i < urb_tags.size(); ++i) ASSERT_EQ(urb_tags[i], wdm) << "URB " << i;
  EXPECT_EQ(buffer_tags, (std::vector<std::optional<ULONG>>{wdm}));
  // Between requests the loader holds nothing: its device is bound, its blocks are freed.
  EXPECT_EQ(kernel().pool().outstanding(), blocks);
}

TEST_F(LoaderTest, AStartFailsWhenTheBusOrTheDescriptorReadFails) {
  // Ten bytes of a blank controller's descriptor: the class bytes are there, the rest not.
  auto short_descriptor = [](URB& urb) {
    const std::uint8_t bytes[10] = {18, 1, 0x10, 0x01, 0xFF, 0xFF, 0xFF, 64, 0xA4, 0x17};
    auto& request = urb.UrbControlDescriptorRequest;
    std::memcpy(request.TransferBuffer, bytes, sizeof bytes);
    request.TransferBufferLength = sizeof bytes;
    urb.UrbHeader.Status = USBD_STATUS_SUCCESS;
    return true;
  };
  struct Case {
    const char* name;
    kernel::UsbPdoFaults faults;
    bool stall;
    NTSTATUS start;
    int urbs;  // reaching the bus
  };
  const Case cases[] = {
      {"the bus fails the start at once", {STATUS_INSUFFICIENT_RESOURCES, false, false, {}}, false,
       STATUS_INSUFFICIENT_RESOURCES, 0},
      {"the bus fails the start later", {STATUS_DEVICE_NOT_CONNECTED, true, false, {}}, false,
       STATUS_DEVICE_NOT_CONNECTED, 0},
      {"the descriptor read stalls", {}, true, STATUS_UNSUCCESSFUL, 1},
      {"the URB fails inside a successful IRP", {std::nullopt, false, true, {}}, true, STATUS_UNSUCCESSFUL, 1},
      {"ten bytes of descriptor come", {std::nullopt, false, false, short_descriptor}, false, STATUS_UNSUCCESSFUL, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Plugged plugged = PlugBlank(0x4000, test.faults);
    if (test.stall) {
      ASSERT_TRUE(plugged.modem->InjectFault(0, {kernel::UsbFault::Kind::Stall}));
    }
    EXPECT_EQ(Present(plugged), test.start);
    EXPECT_EQ(*plugged.urbs, test.urbs);
    EXPECT_TRUE(plugged.modem->seen().vendor_requests.empty());
    EXPECT_EQ(LoaderRevision(), 0);
    Remove(plugged_.back());
  }
}

TEST_F(LoaderTest, ARecordThatFailsEndsTheDownloadAndTheControllerStaysBlank) {
  constexpr std::uint32_t kFailing = 100;
  Plugged plugged = PlugBlank(0x2000);
  // The default pipe carries the descriptor read and the two CPUCS writes first.
  kernel::UsbFault fault{kernel::UsbFault::Kind::ErrorStatus, USBD_STATUS_DEV_NOT_RESPONDING, 3 + kFailing, 1};
  ASSERT_TRUE(plugged.modem->InjectFault(0, fault));
  ASSERT_EQ(Present(plugged), STATUS_SUCCESS);
  sim::usbmodem::UsbModemSeen seen = plugged.modem->seen();
  EXPECT_EQ(MemoryWrites(seen).size(), kFailing);
  EXPECT_EQ(seen.cpucs, (std::vector<std::uint8_t>{1, 1, 0}));
  EXPECT_EQ(seen.bad_images, 1u);
  std::optional<kernel::UsbDeviceInfo> returned = Returned(plugged);
  ASSERT_TRUE(returned);
  EXPECT_EQ(returned->descriptor.bDeviceClass, 0xFF);
  bus_->Detach(returned->id);
}

TEST_F(LoaderTest, CapabilitiesOfVersionOneAllowSurpriseRemovalAndVersionZeroPassesUntouched) {
  Plugged plugged = PlugBlank(0x2000);
  ASSERT_EQ(Present(plugged), STATUS_SUCCESS);
  auto query = [&](USHORT version, DEVICE_CAPABILITIES* capabilities) {
    std::memset(capabilities, 0, sizeof *capabilities);
    capabilities->Size = sizeof *capabilities;
    capabilities->Version = version;
    return kernel::SendPnp(plugged.pdo, IRP_MN_QUERY_CAPABILITIES, [capabilities](IO_STACK_LOCATION& stack) {
      stack.Parameters.DeviceCapabilities.Capabilities = capabilities;
    });
  };
  DEVICE_CAPABILITIES version1;
  ASSERT_EQ(query(1, &version1), STATUS_SUCCESS);
  EXPECT_EQ(version1.SurpriseRemovalOK, 1u);
  EXPECT_EQ(version1.Removable, 1u);  // the bus's part
  EXPECT_EQ(version1.DeviceState[PowerSystemWorking], PowerDeviceD0);

  DEVICE_CAPABILITIES version0, untouched;
  ASSERT_EQ(query(0, &version0), STATUS_SUCCESS);
  std::memset(&untouched, 0, sizeof untouched);
  untouched.Size = sizeof untouched;
  EXPECT_EQ(std::memcmp(&version0, &untouched, sizeof untouched), 0);
  std::vector<kernel::UsbPdoRequest> requests = pdos_->Requests(plugged.device);
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const kernel::UsbPdoRequest& r) { return r.minor == IRP_MN_QUERY_CAPABILITIES; }),
            2);
}

TEST_F(LoaderTest, PowerAndSystemControlReachTheBusByThePowerManagersRules) {
  Plugged plugged = PlugBlank(0x2000);
  ASSERT_EQ(Present(plugged), STATUS_SUCCESS);
  ASSERT_EQ(kernel::SetDevicePower(plugged.pdo, PowerDeviceD3), STATUS_SUCCESS);
  // A system-control request the bus has nothing for keeps the status it came with.
  EXPECT_EQ(kernel().io().SendAndWait(plugged.pdo, IRP_MJ_SYSTEM_CONTROL, 0, {}), STATUS_NOT_SUPPORTED);
  std::vector<kernel::UsbPdoRequest> requests = pdos_->Requests(plugged.device);
  ASSERT_GE(requests.size(), 2u);
  const kernel::UsbPdoRequest& power = requests[requests.size() - 2];
  EXPECT_EQ(power.major, IRP_MJ_POWER);
  EXPECT_EQ(power.minor, IRP_MN_SET_POWER);
  EXPECT_TRUE(power.power_started);
  EXPECT_EQ(requests.back().major, IRP_MJ_SYSTEM_CONTROL);
  EXPECT_EQ(requests.back().status, STATUS_NOT_SUPPORTED);
}

TEST_F(LoaderTest, ARemovalWaitsForARequestStillInsideAndRefusesNewOnes) {
  Plugged plugged = PlugBlank(0x2000);
  ASSERT_EQ(Present(plugged), STATUS_SUCCESS);
  PDEVICE_OBJECT device = loader_->DeviceObject;
  ASSERT_NE(device, nullptr);
  auto* extension = static_cast<LOADER_DEVICE_EXTENSION*>(device->DeviceExtension);

  pdos_->HoldNext(IRP_MJ_POWER);
  NTSTATUS held = STATUS_PENDING;
  core::Clock::Thread power = clock().StartThread("power", [&] {
    held = kernel::SetDevicePower(plugged.pdo, PowerDeviceD0);
  });
  for (int i = 0; i < 10 && !pdos_->Holding(); ++i) clock().Sleep(1ms);
  ASSERT_TRUE(pdos_->Holding());

  NTSTATUS removed = STATUS_PENDING;
  PDEVICE_OBJECT pdo = plugged.pdo;
  plugged_.back().pdo = nullptr;
  core::Clock::Thread removal = clock().StartThread("removal", [&] {
    removed = kernel::RemoveDevice(pdo, kernel::Removal::Surprise);
  });
  for (int i = 0; i < 10 && InterlockedCompareExchange(&extension->RemovePending, 0, 0) == 0; ++i)
    clock().Sleep(1ms);
  ASSERT_EQ(InterlockedCompareExchange(&extension->RemovePending, 0, 0), 1);
  clock().Sleep(50ms);
  // The removal still waits for the held request; the device is still the loader's.
  EXPECT_EQ(removed, STATUS_PENDING);
  EXPECT_EQ(loader_->DeviceObject, device);
  EXPECT_EQ(kernel().io().SendAndWait(pdo, IRP_MJ_SYSTEM_CONTROL, 0, {}), STATUS_DELETE_PENDING);

  pdos_->ReleaseHeld();
  power.Join();
  removal.Join();
  EXPECT_EQ(held, STATUS_SUCCESS);
  EXPECT_EQ(removed, STATUS_SUCCESS);
  EXPECT_EQ(loader_->DeviceObject, nullptr);
}

TEST_F(LoaderTest, AddDeviceWithoutAStackToJoinDeletesItsDeviceAndFails) {
  // A device that is deleted while a handle keeps it: nothing can attach to it any more.
  PDEVICE_OBJECT target = nullptr;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\Leaving");
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\DosDevices\\Leaving");
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  PDRIVER_OBJECT owner = kernel().io().LoadDriver("leaving", [](PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (auto& dispatch : driver->MajorFunction)
      dispatch = [](PDEVICE_OBJECT, PIRP irp) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
      };
    return STATUS_SUCCESS;
  }, &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  ASSERT_EQ(IoCreateDevice(owner, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &target), STATUS_SUCCESS);
  target->Flags &= ~DO_DEVICE_INITIALIZING;
  ASSERT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);
  std::uint32_t handle = 0;
  ASSERT_EQ(kernel().io().Open("\\\\.\\Leaving", &handle), STATUS_SUCCESS);
  IoDeleteDevice(target);

  EXPECT_EQ(LoaderAddDevice(loader_, target), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(loader_->DeviceObject, nullptr);
  EXPECT_EQ(target->AttachedDevice, nullptr);

  kernel().io().Close(handle);
  IoDeleteSymbolicLink(&link);
  kernel().io().UnloadDriver(owner);
}

// The loader's host, as the network drivers' hosts do: a Plug and Play restart that fails (its
// descriptor read stalls) removes the loader's stack as a failed first start does and unloads
// the loader, so a later stop or start reaches no driver whose device never came up again; the
// next arrival gets a fresh load.
TEST_F(LoaderTest, ARestartThatFailsRemovesTheLoadersStackAndTheLoaderUnloads) {
  kernel::WdmHost host(kernel(), "cvlldr-host", LoaderDriverEntry);
  UsbModemOptions loaded;
  loaded.loaded = sim::usbmodem::ShapeOf(FirmwareImageKind::C).identity;
  Plugged modem = Plug(loaded);
  ASSERT_EQ(host.PresentDevice(modem.pdo), STATUS_SUCCESS);
  ASSERT_EQ(host.StopDevice(modem.pdo), STATUS_SUCCESS);
  ASSERT_EQ(host.RestartDevice(modem.pdo), STATUS_SUCCESS);  // a restart that works keeps it
  ASSERT_EQ(host.StopDevice(modem.pdo), STATUS_SUCCESS);
  ASSERT_TRUE(modem.modem->InjectFault(0, {kernel::UsbFault::Kind::Stall}));
  EXPECT_FALSE(NT_SUCCESS(host.RestartDevice(modem.pdo)));
  EXPECT_EQ(IoGetAttachedDevice(modem.pdo), modem.pdo);
  EXPECT_EQ(host.driver(), nullptr);
  EXPECT_EQ(host.unloads(), 1);
  EXPECT_EQ(host.StopDevice(modem.pdo), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(host.RestartDevice(modem.pdo), STATUS_NO_SUCH_DEVICE);

  Plugged again = Plug(loaded);
  EXPECT_EQ(host.PresentDevice(again.pdo), STATUS_SUCCESS);
  EXPECT_EQ(host.loads(), 2);
  Remove(plugged_.back());
  host.ForgetDevice(again.pdo);
  EXPECT_EQ(host.driver(), nullptr);
}

}  // namespace
}  // namespace velarion::testing
