#include "tests/support/wan_stack.h"

#include <fstream>

#include "driver/adapter/atmusb.h"
#include "driver/files/dsp_image.h"
#include "platform/core/byte_order.h"
#include "platform/core/registry_api.h"
#include "platform/kernel/ndis_tapi.h"
#include "platform/kernel/pnp.h"
#include "sim/usbmodem/synthetic_images.h"

namespace velarion::testing {

namespace modem = sim::usbmodem;
using namespace std::chrono_literals;

UsbPlugAndPlayThread::UsbPlugAndPlayThread(core::Clock& clock, kernel::UsbBus& bus, kernel::UsbPdoBus& pdos,
                                           kernel::NdisHost& host)
    : bus_(bus), pdos_(pdos), host_(host), changed_(clock, "usb plug and play") {
  // Told on whichever thread caused the change (a test, or the bus when a controller
  // re-enumerates), so it only queues it.
  bus_.SetArrivalHandler([this](kernel::UsbDeviceId device, bool arrived) {
    {
      core::LockGuard guard(lock_);
      changes_.push_back({device, arrived});
    }
    changed_.NotifyAll();
  });
  thread_ = clock.StartThread("usb plug and play", [this] { Run(); });
}

UsbPlugAndPlayThread::~UsbPlugAndPlayThread() {
  bus_.SetArrivalHandler({});
  {
    core::LockGuard guard(lock_);
    stopping_ = true;
  }
  changed_.NotifyAll();
  thread_.Join();
}

bool UsbPlugAndPlayThread::ReadyLocked() {
  return !changes_.empty() && (changes_.front().arrived || !hold_removals_);
}

bool UsbPlugAndPlayThread::idle() {
  core::LockGuard guard(lock_);
  return !ReadyLocked() && !applying_;
}

void UsbPlugAndPlayThread::HoldRemovals(bool hold) {
  {
    core::LockGuard guard(lock_);
    hold_removals_ = hold;
  }
  changed_.NotifyAll();
}

void UsbPlugAndPlayThread::Run() {
  for (;;) {
    changed_.WaitFor([&] {
      core::LockGuard guard(lock_);
      return stopping_ || ReadyLocked();
    });
    Change change;
    {
      core::LockGuard guard(lock_);
      if (stopping_) return;
      if (!ReadyLocked()) continue;
      change = changes_.front();
      changes_.erase(changes_.begin());
      applying_ = true;
    }
    Apply(change);
    core::LockGuard guard(lock_);
    applying_ = false;
  }
}

void UsbPlugAndPlayThread::Apply(const Change& change) {
  if (change.arrived) {
    PDEVICE_OBJECT pdo = nullptr;
    if (pdos_.CreatePdo(change.device, &pdo) != STATUS_SUCCESS) return;
    presented_[change.device] = pdo;
    host_.PresentDevice(pdo);
    return;
  }
  auto found = presented_.find(change.device);
  if (found == presented_.end()) return;
  PDEVICE_OBJECT pdo = found->second;
  presented_.erase(found);
  kernel::RemoveDevice(pdo, kernel::Removal::Surprise);
  host_.ForgetDevice(pdo);
}

void WanStackTest::SetUp() {
  KernelTest::SetUp();
  scheduler_ = std::make_unique<kernel::ExecutorUsbScheduler>(kernel().executor(), clock());
  bus_ = std::make_unique<kernel::UsbBus>(*scheduler_);
  pdos_ = std::make_unique<kernel::UsbPdoBus>(*bus_);
  host_ = std::make_unique<kernel::NdisHost>(kernel());
  wan_ = std::make_unique<kernel::WanWrapper>(*host_);
  tapi_ = std::make_unique<kernel::TapiClient>(*wan_);
  far_end_ = std::make_unique<sim::farend::FarEnd>();
  pnp_ = std::make_unique<UsbPlugAndPlayThread>(clock(), *bus_, *pdos_, *host_);
  ASSERT_EQ(host_->LoadDriver("cvlusbaw", DriverEntry), STATUS_SUCCESS);

  const std::string& driver_key = host_->driver_key();
  const std::string root = "HKEY_LOCAL_MACHINE";
  core::OpenedKey machine_key = *core::Registry::Root(root);
  DWORD disposition = 0;
  ASSERT_EQ(machine().registry().CreateKey(machine_key, driver_key.substr(root.size() + 1), KEY_ALL_ACCESS, key_,
                                           disposition),
            ERROR_SUCCESS);
  ASSERT_EQ(machine().drive().CreateDirectories(machine().os().drivers_directory()), ERROR_SUCCESS);
}

void WanStackTest::TearDown() {
  if (bus_ != nullptr && !bus_->Devices().empty()) Unplug();
  line_.reset();
  tapi_.reset();
  wan_.reset();
  pnp_.reset();
  pdos_.reset();
  bus_.reset();
  scheduler_.reset();
  host_.reset();
  modem_.reset();
  dsp_ = nullptr;
  far_end_.reset();
  KernelTest::TearDown();
}

void WanStackTest::SetDword(std::string_view name, std::uint32_t value) {
  std::uint8_t bytes[4];
  core::StoreLe32(bytes, value);
  ASSERT_EQ(machine().registry().SetValue(key_, name, REG_DWORD,
                                          std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes)),
            ERROR_SUCCESS);
}

void WanStackTest::SetString(std::string_view name, std::string_view value) {
  ASSERT_EQ(machine().registry().SetValue(key_, name, REG_SZ, value), ERROR_SUCCESS);
}

void WanStackTest::WriteDriverFile(std::string_view name, std::string_view content) {
  core::Drive::Resolved resolved;
  ASSERT_EQ(machine().drive().Resolve(machine().os().drivers_directory() + "\\" + std::string(name), resolved),
            ERROR_SUCCESS);
  std::ofstream(resolved.host, std::ios::binary) << content;
}

void WanStackTest::WriteDriverFile(std::string_view name, std::span<const std::uint8_t> content) {
  WriteDriverFile(name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

void WanStackTest::SetVc(sim::farend::VcAddress vc) { vc_ = vc; }

USHORT WanStackTest::LoadedRevision() const { return modem::SpecOf(options_.kind).identity.bcd_device; }

void WanStackTest::Plug() {
  if (options_.data_files) {
    modem::DspImage dsp = modem::MakeDspImage(options_.image_seed);
    for (std::size_t piece = 0; piece < dsp.pieces.size(); ++piece) {
      CHAR name[16];
      FwDspPieceName(options_.file_revision != 0 ? options_.file_revision : LoadedRevision(),
                     static_cast<ULONG>(piece), name);
      WriteDriverFile(name, dsp.pieces[piece]);
    }
    WriteDriverFile("fpga.bin", modem::MakeFpgaImage(options_.image_seed));
  }
  modem::UsbModemOptions modem_options;
  if (options_.blank) {
    // The blank controller's bcdDevice picks the image it is given, and so what it becomes.
    modem_options.blank_bcd_device = options_.kind == modem::FirmwareImageKind::A ? 0x4000 : 0x2000;
  } else {
    modem_options.loaded = modem::SpecOf(options_.kind).identity;
  }
  auto dsp = std::make_unique<modem::LineDsp>(options_.script);
  dsp_ = dsp.get();
  modem_ = std::make_shared<modem::UsbModem>(modem_options, std::move(dsp));
  far_end_->AddVc(vc_);
  // The old line lets go of the far end before the new one takes it.
  line_.reset();
  line_ = std::make_unique<sim::world::ModemLine>(clock(), modem_, *far_end_);
  ASSERT_NE(bus_->Attach(modem_, kernel::UsbCompletionMode::Deferred), 0u);
  ASSERT_TRUE(RunUntil([this] { return pnp_->idle(); }, 10s));
}

void WanStackTest::Unplug() {
  for (kernel::UsbDeviceId device : bus_->Devices()) bus_->Detach(device);
  ASSERT_TRUE(RunUntil([this] { return pnp_->idle(); }, 10s));
}

bool WanStackTest::RunUntil(const std::function<bool()>& done, core::Duration limit, core::Duration step) {
  for (core::Duration waited{0}; waited <= limit; waited += step) {
    if (done()) return true;
    RunFor(step);
  }
  return false;
}

bool WanStackTest::WaitForShowtime(core::Duration limit) {
  return RunUntil([this] { return adapter() != nullptr && adapter()->Line.State == STATE_OPERATIONAL; }, limit);
}

NDIS_STATUS WanStackTest::MakeCall(std::string_view destination, core::Duration limit) {
  NDIS_STATUS status = tapi_->OpenLineAndCall(destination);
  if (status != NDIS_STATUS_SUCCESS) return status;
  RunUntil(
      [this] {
        ULONG state = tapi_->call_state();
        return state == LINECALLSTATE_CONNECTED || state == LINECALLSTATE_DISCONNECTED || state == LINECALLSTATE_IDLE;
      },
      limit);
  return tapi_->call_state() == LINECALLSTATE_CONNECTED ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

NDIS_STATUS WanStackTest::SendFrame(std::span<const std::uint8_t> frame) {
  std::optional<kernel::WanWrapper::Link> link = tapi_->CallLink();
  if (!link.has_value()) return NDIS_STATUS_FAILURE;
  return wan_->Send(link->context, std::as_bytes(frame));
}

std::vector<sim::farend::Aal5Frame> WanStackTest::FarEndFrames() { return far_end_->TakeReceivedFrames(vc_); }

}  // namespace velarion::testing
