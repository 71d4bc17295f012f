#include "platform/kernel/usb/usb_pdo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>
#include <string>

#include "platform/kernel/executive.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/io/pnp.h"
#include "sim/usbmodem/usb_modem.h"
#include "tests/platform/kernel/kernel_test.h"

namespace velarion::kernel {
namespace {

using namespace std::chrono_literals;
using sim::usbmodem::UsbModem;

// The simulated modem behind a PDO, reached the way the drivers reach it: URBs in internal
// device-control IRPs, waited for when pending.
class UsbPdoTest : public testing::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    scheduler_ = std::make_unique<ExecutorUsbScheduler>(kernel().executor(), clock());
    bus_ = std::make_unique<UsbBus>(*scheduler_);
    sim::usbmodem::UsbModemOptions options;
    options.loaded = sim::usbmodem::ShapeOf(sim::usbmodem::FirmwareImageKind::B).identity;
    modem_ = std::make_shared<UsbModem>(options);
    device_ = bus_->Attach(modem_, UsbCompletionMode::Deferred);
    pdos_ = std::make_unique<UsbPdoBus>(*bus_);
    ASSERT_EQ(pdos_->CreatePdo(device_, &pdo_), STATUS_SUCCESS);
  }
  void TearDown() override {
    if (pdo_ != nullptr) {
      EXPECT_EQ(RemoveDevice(pdo_, Removal::Surprise), STATUS_SUCCESS);
    }
    pdos_.reset();
    bus_.reset();
    scheduler_.reset();  // its timer lives on the kernel's executor
    KernelTest::TearDown();
  }

  NTSTATUS Send(ULONG code, void* argument, NTSTATUS* returned = nullptr) {
    KEVENT event;
    IO_STATUS_BLOCK status_block{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(code, pdo_, nullptr, 0, nullptr, 0, TRUE, &event, &status_block);
    if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
    NTSTATUS status = IoCallDriver(pdo_, irp);
    if (returned != nullptr) *returned = status;
    if (status == STATUS_PENDING) {
      LARGE_INTEGER timeout;
      timeout.QuadPart = -10000LL * 6000;  // 6 s, relative
      if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS)
        return STATUS_TIMEOUT;
    }
    return status_block.Status;
  }

  std::unique_ptr<ExecutorUsbScheduler> scheduler_;
  std::unique_ptr<UsbBus> bus_;
  std::shared_ptr<UsbModem> modem_;
  UsbDeviceId device_ = 0;
  std::unique_ptr<UsbPdoBus> pdos_;
  PDEVICE_OBJECT pdo_ = nullptr;
};

TEST_F(UsbPdoTest, UrbsTravelInIrpsAndCompleteFromTheExecutor) {
  USB_DEVICE_DESCRIPTOR descriptor{};
  URB urb{};
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                               &descriptor, nullptr, sizeof(descriptor), nullptr);
  NTSTATUS returned;
  ASSERT_EQ(Send(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, STATUS_PENDING);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(descriptor.idProduct.value(), 0x4470);
  EXPECT_EQ(descriptor.bcdDevice.value(), 0x2000);

  USB_BUS_NOTIFICATION information{};
  ASSERT_EQ(Send(IOCTL_INTERNAL_USB_GET_BUS_INFO, &information), STATUS_SUCCESS);
  EXPECT_EQ(information.TotalBandwidth, 12000u);

  // A URB error fails the IRP; a device that went away says so.
  ASSERT_TRUE(modem_->InjectFault(0, {UsbFault::Kind::Stall}));
  EXPECT_EQ(Send(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_STALL_PID);
  EXPECT_EQ(Send(0x220007, &urb), STATUS_INVALID_DEVICE_REQUEST);
  bus_->Detach(device_);
  EXPECT_EQ(Send(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_DEVICE_NOT_CONNECTED);
}

TEST_F(UsbPdoTest, BootMessageCompletesAPendingInterruptIrpAtDispatchLevel) {
  std::vector<std::uint8_t> bytes(1024);
  URB read{};
  UsbBuildGetDescriptorRequest(&read, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE,
                               0, 0, bytes.data(), nullptr, 1024, nullptr);
  ASSERT_EQ(Send(IOCTL_INTERNAL_USB_SUBMIT_URB, &read), STATUS_SUCCESS);
  const auto* configuration = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
  USBD_INTERFACE_LIST_ENTRY list[] = {
      {USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, -1, 2, 7, -1), nullptr},
      {nullptr, nullptr}};
  PURB select = USBD_CreateConfigurationRequestEx(configuration, list);
  ASSERT_NE(select, nullptr);
  ASSERT_EQ(Send(IOCTL_INTERNAL_USB_SUBMIT_URB, select), STATUS_SUCCESS);
  USBD_PIPE_HANDLE interrupt = list[0].Interface->Pipes[0].PipeHandle;
  UsbFreeConfigurationRequest(select);

  // The interrupt IRP goes down with a completion routine of its own, as the drivers do.
  std::vector<std::uint8_t> buffer(32);
  URB urb{};
  UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), interrupt, buffer.data(),
                                         nullptr, 32, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
  struct Seen {
    KEVENT done;
    KIRQL irql = PASSIVE_LEVEL;
  } seen;
  KeInitializeEvent(&seen.done, NotificationEvent, FALSE);
  PIRP irp = IoAllocateIrp(pdo_->StackSize + 1, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = &urb;
  IoSetCompletionRoutine(
      irp,
      [](PDEVICE_OBJECT, PIRP, PVOID context) -> NTSTATUS {
        auto* s = static_cast<Seen*>(context);
        s->irql = KeGetCurrentIrql();
        KeSetEvent(&s->done, IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
      },
      &seen, TRUE, TRUE, TRUE);
  ASSERT_EQ(IoCallDriver(pdo_, irp), STATUS_PENDING);

  std::vector<std::uint8_t> none;
  URB start{};
  UsbBuildVendorRequest(&start, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0, 0,
                        3, 4, nullptr, nullptr, 0, nullptr);
  core::Instant begin = clock().Now();
  ASSERT_EQ(Send(IOCTL_INTERNAL_USB_SUBMIT_URB, &start), STATUS_SUCCESS);
  LARGE_INTEGER timeout;
  timeout.QuadPart = -10000LL * 5000;
  ASSERT_EQ(KeWaitForSingleObject(&seen.done, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
  EXPECT_LE(clock().Now() - begin, core::Duration(5000ms));
  EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
  EXPECT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
  EXPECT_EQ(buffer[0], 0x08);
  EXPECT_EQ(core::LoadLe16(&buffer[8]), 2);
  IoFreeIrp(irp);
}


// A function driver in the loader's manner: at start it reads the device descriptor; a blank
// controller gets image B by 0xA0 requests and its CPU released, anything else is recorded.
// The driver runs on the Plug and Play thread while the test's thread looks.
struct Function {
  void Reset() {
    std::lock_guard guard(lock);
    started_products.clear();
    downloads = 0;
    removal_waits_for_work_item = false;
    removals_waited = 0;
  }
  void Started(USHORT product) {
    std::lock_guard guard(lock);
    started_products.push_back(product);
  }
  std::vector<USHORT> Products() {
    std::lock_guard guard(lock);
    return started_products;
  }

  std::mutex lock;
  std::vector<USHORT> started_products;
  std::atomic<int> downloads = 0;
  // At its surprise removal the driver waits for a work item it queues there, as a Halt waits
  // for the driver's outstanding work items. Set before the driver serves arrivals.
  bool removal_waits_for_work_item = false;
  std::atomic<int> removals_waited = 0;
};
Function function;

NTSTATUS SubmitUrb(PDEVICE_OBJECT lower, URB* urb) {
  KEVENT event;
  IO_STATUS_BLOCK status_block{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, lower, nullptr, 0, nullptr, 0, TRUE,
                                           &event, &status_block);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
  if (IoCallDriver(lower, irp) == STATUS_PENDING) KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  return status_block.Status;
}

NTSTATUS WriteMemory(PDEVICE_OBJECT lower, USHORT address, UCHAR* data, ULONG length) {
  URB urb{};
  UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0,
                        sim::usbmodem::kFirmwareLoadRequest, address, 0, data, nullptr, length, nullptr);
  return SubmitUrb(lower, &urb);
}

void StartFunction(PDEVICE_OBJECT lower) {
  USB_DEVICE_DESCRIPTOR descriptor{};
  URB urb{};
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                               &descriptor, nullptr, sizeof(descriptor), nullptr);
  if (SubmitUrb(lower, &urb) != STATUS_SUCCESS) return;
  if (descriptor.bDeviceClass != 0xFF) {
    function.Started(descriptor.idProduct);
    return;
  }
  ++function.downloads;
  UCHAR hold = 1, run = 0;
  WriteMemory(lower, sim::usbmodem::kCpucsAddress, &hold, 1);
  for (auto& record : sim::usbmodem::MakeFirmwareImage(sim::usbmodem::FirmwareImageKind::B, 3))
    if (record.Type == FIRMWARE_RECORD_DATA) WriteMemory(lower, record.Address, record.Data, record.Length);
  WriteMemory(lower, sim::usbmodem::kCpucsAddress, &run, 1);
}

struct RemovalWork {
  WORK_QUEUE_ITEM item;
  KEVENT done;
};

void WaitForAWorkItem() {
  RemovalWork work;
  KeInitializeEvent(&work.done, NotificationEvent, FALSE);
  ExInitializeWorkItem(
      &work.item, [](PVOID context) { KeSetEvent(&static_cast<RemovalWork*>(context)->done, 0, FALSE); }, &work);
  ExQueueWorkItem(&work.item, DelayedWorkQueue);
  KeWaitForSingleObject(&work.done, Executive, KernelMode, FALSE, nullptr);
  ++function.removals_waited;
}

NTSTATUS FunctionPnp(PDEVICE_OBJECT fdo, PIRP irp) {
  PDEVICE_OBJECT lower = *static_cast<PDEVICE_OBJECT*>(fdo->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MinorFunction == IRP_MN_SURPRISE_REMOVAL && function.removal_waits_for_work_item) WaitForAWorkItem();
  if (stack->MinorFunction == IRP_MN_START_DEVICE) {
    StartFunction(lower);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(lower, irp);
  if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE) {
    IoDetachDevice(lower);
    IoDeleteDevice(fdo);
  }
  return status;
}

NTSTATUS FunctionAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT fdo;
  NTSTATUS status = IoCreateDevice(driver, sizeof(PDEVICE_OBJECT), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
  if (status != STATUS_SUCCESS) return status;
  *static_cast<PDEVICE_OBJECT*>(fdo->DeviceExtension) = IoAttachDeviceToDeviceStack(fdo, pdo);
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

NTSTATUS FunctionEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  function.Reset();
  driver->MajorFunction[IRP_MJ_PNP] = FunctionPnp;
  driver->DriverExtension->AddDevice = FunctionAddDevice;
  return STATUS_SUCCESS;
}

using UsbArrivalTest = testing::KernelTest;

// A bus whose arrivals go to the test function driver through a host's own callbacks, counting
// the devices presented and removed, with loaded modems to attach.
struct CountedArrivals {
  CountedArrivals(Kernel& kernel, core::Clock& clock)
      : clock(clock), scheduler(kernel.executor(), clock), bus(scheduler), pdos(bus) {
    NTSTATUS status;
    PDRIVER_OBJECT driver = kernel.io().LoadDriver("usbfunction", FunctionEntry, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    pdos.ServeArrivals(
        [this, driver](PDEVICE_OBJECT pdo) {
          ++presented;
          return PresentDevice(pdo, driver);
        },
        [this](PDEVICE_OBJECT) { ++removed; });
    options.loaded = sim::usbmodem::FirmwareIdentity{0x17A4, 0x447F, 0x4000, 0};
  }
  UsbDeviceId Attach() { return bus.Attach(std::make_shared<UsbModem>(options)); }
  // The first modem, presented and settled.
  bool AttachFirst() { return Attach() != 0 && WaitUntil([&] { return pdos.settled() && presented == 1; }); }
  template <class Done>
  bool WaitUntil(Done done) {
    for (int i = 0; i < 50 && !done(); ++i) clock.Sleep(100ms);
    return done();
  }

  core::Clock& clock;
  ExecutorUsbScheduler scheduler;
  UsbBus bus;
  UsbPdoBus pdos;
  std::atomic<int> presented{0}, removed{0};
  sim::usbmodem::UsbModemOptions options;
};

using ExecutorUsbSchedulerTest = testing::KernelTest;

TEST_F(ExecutorUsbSchedulerTest, WorkRunsInDueOrderAndWorkPostedMeanwhileFindsItsPlace) {
  ExecutorUsbScheduler scheduler(kernel().executor(), clock());
  std::vector<std::string> trace;
  auto at = [&](const std::string& what) {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock().Now());
    trace.push_back(what + " " + std::to_string(now.count()));
  };
  scheduler.Post(10ms, [&] {
    at("a");
    // Due now: it runs in the same pass, before b, which was due at the same moment.
    scheduler.Post(0ms, [&] {
      at("now");
      scheduler.Post(0ms, [&] { at("now again"); });
    });
    // Due before what is queued already: the timer is set for it.
    scheduler.Post(5ms, [&] { at("sooner"); });
    scheduler.Post(30ms, [&] { at("later"); });
  });
  scheduler.Post(10ms, [&] { at("b"); });
  scheduler.Post(20ms, [&] { at("c"); });
  RunFor(100ms);
  EXPECT_EQ(trace, (std::vector<std::string>{"a 10", "b 10", "now 10", "now again 10", "sooner 15",
                                             "c 20", "later 40"}));
}

// The loader's request sets the bus's timer while the loader's code runs; the loader then
// unloads, as it does once the modem has its firmware, while the network driver's transfer is
// still waiting for that timer.
std::function<void()> g_LoaderEntryWork;

TEST_F(ExecutorUsbSchedulerTest, TheBusTimerOutlivesTheUnloadOfTheDriverThatLastSetIt) {
  ExecutorUsbScheduler scheduler(kernel().executor(), clock());
  std::vector<std::string> trace;
  scheduler.Post(20ms, [&] { trace.push_back("network"); });
  g_LoaderEntryWork = [&] { scheduler.Post(10ms, [&] { trace.push_back("loader"); }); };
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  PDRIVER_OBJECT loader = kernel().io().LoadDriver(
      "loader",
      [](PDRIVER_OBJECT, PUNICODE_STRING) -> NTSTATUS {
        g_LoaderEntryWork();
        return STATUS_SUCCESS;
      },
      &status);
  ASSERT_NE(loader, nullptr);
  kernel().io().UnloadDriver(loader);
  RunFor(50ms);
  g_LoaderEntryWork = nullptr;
  EXPECT_EQ(trace, (std::vector<std::string>{"loader", "network"}));
}

TEST_F(ExecutorUsbSchedulerTest, ASchedulerThatItsOwnWorkDestroysRunsNothingMore) {
  auto scheduler = std::make_unique<ExecutorUsbScheduler>(kernel().executor(), clock());
  std::vector<std::string> trace;
  scheduler->Post(10ms, [&] {
    trace.push_back("first");
    scheduler->Post(0ms, [&] { trace.push_back("never now"); });
    scheduler->Post(5ms, [&] { trace.push_back("never later"); });
    // The timer's routine goes on after this returns; its state must still be there.
    scheduler.reset();
  });
  RunFor(50ms);
  EXPECT_EQ(trace, std::vector<std::string>{"first"});
}

TEST_F(UsbArrivalTest, ArrivalsArePresentedAndTheLoadedModemComesBackAsANewDevice) {
  ExecutorUsbScheduler scheduler(kernel().executor(), clock());
  {
    UsbBus bus(scheduler);
    UsbPdoBus pdos(bus);
    NTSTATUS status;
    PDRIVER_OBJECT driver = kernel().io().LoadDriver("usbfunction", FunctionEntry, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    pdos.ServeArrivals(driver);
    sim::usbmodem::UsbModemOptions options;
    options.blank_bcd_device = 0x2000;
    auto modem = std::make_shared<UsbModem>(options);
    ASSERT_NE(bus.Attach(modem), 0u);
    for (int i = 0; i < 50 && function.Products().empty(); ++i) clock().Sleep(100ms);
    EXPECT_EQ(function.downloads.load(), 1);
    EXPECT_EQ(function.Products(), std::vector<USHORT>{0x4470});
    ASSERT_EQ(bus.Devices().size(), 1u);
    bus.Detach(bus.Devices()[0]);
    clock().Sleep(10ms);
  }
}

// The removal does not run on the executor's worker, so a driver that waits there for its own
// work items (as a Halt does) sees them run.
TEST_F(UsbArrivalTest, ARemovalThatWaitsForAWorkItemOfItsDriverFinishes) {
  ExecutorUsbScheduler scheduler(kernel().executor(), clock());
  {
    UsbBus bus(scheduler);
    UsbPdoBus pdos(bus);
    NTSTATUS status;
    PDRIVER_OBJECT driver = kernel().io().LoadDriver("usbfunction", FunctionEntry, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    function.removal_waits_for_work_item = true;
    pdos.ServeArrivals(driver);
    sim::usbmodem::UsbModemOptions options;
    options.loaded = sim::usbmodem::FirmwareIdentity{0x17A4, 0x447F, 0x4000, 0};
    ASSERT_NE(bus.Attach(std::make_shared<UsbModem>(options)), 0u);
    for (int i = 0; i < 50 && function.Products().empty(); ++i) clock().Sleep(100ms);
    ASSERT_EQ(function.Products().size(), 1u);
    bus.Detach(bus.Devices()[0]);
    for (int i = 0; i < 50 && !pdos.settled(); ++i) clock().Sleep(100ms);
    EXPECT_TRUE(pdos.settled());
    EXPECT_EQ(function.removals_waited.load(), 1);
  }
}

// Held removals wait on the Plug and Play thread with whatever comes after them, and the bus
// counts as idle meanwhile (nothing it could apply), though not as settled.
TEST_F(UsbArrivalTest, HeldRemovalsWaitWithTheChangesBehindThemUntilReleased) {
  {
    CountedArrivals arrivals(kernel(), clock());
    UsbBus& bus = arrivals.bus;
    UsbPdoBus& pdos = arrivals.pdos;
    ASSERT_TRUE(arrivals.AttachFirst());

    pdos.HoldRemovals(true);
    bus.Detach(bus.Devices()[0]);
    ASSERT_NE(arrivals.Attach(), 0u);
    clock().Sleep(1s);
    EXPECT_TRUE(pdos.idle());
    EXPECT_FALSE(pdos.settled());
    EXPECT_EQ(arrivals.removed, 0);
    EXPECT_EQ(arrivals.presented, 1) << "an arrival behind a held removal waits too";

    pdos.HoldRemovals(false);
    ASSERT_TRUE(arrivals.WaitUntil([&] { return pdos.settled(); }));
    EXPECT_EQ(arrivals.removed, 1);
    EXPECT_EQ(arrivals.presented, 2);
    EXPECT_EQ(function.Products().size(), 2u);
    bus.Detach(bus.Devices()[0]);
    ASSERT_TRUE(arrivals.WaitUntil([&] { return pdos.settled(); }));
    EXPECT_EQ(arrivals.removed, 2);
  }
}

// A host's request between changes and the bus's changes take turns: a departure that comes
// during the request waits for it, and a request that comes during a removal runs only once the
// removal is over and its host has heard of it, never against the half-removed PDO.
TEST_F(UsbArrivalTest, ARequestBetweenChangesAndARemovalTakeTurns) {
  {
    CountedArrivals arrivals(kernel(), clock());
    UsbBus& bus = arrivals.bus;
    UsbPdoBus& pdos = arrivals.pdos;
    ASSERT_TRUE(arrivals.AttachFirst());

    pdos.BetweenChanges([&] {
      bus.Detach(bus.Devices()[0]);
      clock().Sleep(1s);
      EXPECT_EQ(arrivals.removed, 0) << "the departure waits for the request in hand";
    });
    ASSERT_TRUE(arrivals.WaitUntil([&] { return pdos.settled(); }));
    EXPECT_EQ(arrivals.removed, 1);

    ASSERT_NE(arrivals.Attach(), 0u);
    ASSERT_TRUE(arrivals.WaitUntil([&] { return pdos.settled() && arrivals.presented == 2; }));
    // The removal's surprise-removal request waits inside the bus, with the PDO half removed.
    pdos.HoldNext(IRP_MJ_PNP);
    bus.Detach(bus.Devices()[0]);
    ASSERT_TRUE(arrivals.WaitUntil([&] { return pdos.Holding(); }));
    std::atomic<int> removed_when_run{-1};
    core::Clock::Thread host = clock().StartThread("host request", [&] {
      pdos.BetweenChanges([&] { removed_when_run = arrivals.removed.load(); });
    });
    clock().Sleep(1s);
    EXPECT_EQ(removed_when_run, -1) << "the request waits for the removal in hand";
    pdos.ReleaseHeld();
    ASSERT_TRUE(arrivals.WaitUntil([&] { return removed_when_run != -1; }));
    EXPECT_EQ(removed_when_run, 2);
    host.Join();
    ASSERT_TRUE(arrivals.WaitUntil([&] { return pdos.settled(); }));
  }
}

}  // namespace
}  // namespace velarion::kernel
