#include "hosts/wan_host.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>

#include "platform/core/byte_order.h"
#include "platform/core/machine.h"
#include "platform/core/record.h"
#include "platform/core/text.h"
#include "platform/core/registry_api.h"
#include "platform/core/log.h"
#include "sim/usbmodem/synthetic_images.h"
#include "hosts/device_binding.h"
#include "hosts/in_process_devices.h"

namespace velarion::host {

namespace {

namespace farend = sim::farend;
namespace usbmodem = sim::usbmodem;

// The driver's parameter defaults for the VC.
constexpr std::uint32_t kDefaultVpi = 0;
constexpr std::uint32_t kDefaultVci = 32;
// The DSP image's pieces.
constexpr int kDspPieces = 5;

// The identity the modem presents after its firmware download, for a loaded start.
constexpr usbmodem::FirmwareIdentity kLoadedIdentity{0x17A4, 0x447F, 0x4000, 0};

// OID_GEN_LINK_SPEED never answers below this (in 100 bit/s).
constexpr std::uint32_t kLinkSpeedFloor = 1024000 / 100;

constexpr std::string_view kMachinePrefix = "HKEY_LOCAL_MACHINE\\";

std::string StatusText(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

}  // namespace

WanHost::WanHost(kernel::Kernel& kernel, WanHostOptions options)
    : kernel_(kernel),
      options_(std::move(options)),
      traffic_(kernel.clock(), "wan host traffic"),
      tree_changed_(kernel.clock(), "installed drivers' tree"),
      ndis_(kernel),
      loader_(options_.loader_entry != nullptr
                  ? std::make_unique<kernel::WdmHost>(kernel, options_.loader_name, options_.loader_entry)
                  : nullptr),
      wan_(ndis_),
      tapi_(wan_),
      scheduler_(kernel.executor(), kernel.clock()),
      bus_(scheduler_),
      pdos_(bus_),
      far_end_(options_.far_end) {
  // The utility and the soak's clients in this process reach the driver's control device
  // through this kernel.
  ServeDevicesInProcess();
  farend::VcAddress address = vc();
  far_end_.AddVc(address);
  far_end_.SetUpstreamListener([this] { traffic_.NotifyAll(); });
  wan_.SetReceiveListener([this] { traffic_.NotifyAll(); });
  if (options_.ppp_peer) AddPppPeer();
  if (options_.modem_at_start) {
    usbmodem::UsbModemOptions modem_options;
    if (!options_.blank_modem) modem_options.loaded = kLoadedIdentity;
    NewModem(modem_options, options_.line);
  }
  if (options_.device_tree || options_.installed) tree_ = std::make_unique<DeviceTreeArrivals>();
  if (options_.dial_up_lines) {
    ras::SetLineSource([this] { return DialUpLines(); });
    ras::SetDialer(ras::Dialer{[this](const ras::Device&, const std::string& number) { return dial_up_.Dial(number); },
                               [this] { return dial_up_.Connected(); }, [this] { dial_up_.HangUp(); }});
  }
  if (options_.installed) {
    // The driver the keys name decides the medium, as the miniport's own choice from all that
    // NDIS offers does on the system.
    ndis_.SetMediumArray({NdisMediumWan, NdisMedium802_3});
  }
  pdos_.ServeArrivals(
      [this](PDEVICE_OBJECT pdo) { return Present(pdo); },
      [this](PDEVICE_OBJECT pdo) { Forget(pdo); });
  if (options_.installed) {
    setup_api::SetDriverChangeListener([this] {
      {
        core::LockGuard guard(installed_lock_);
        ++tree_changes_;
      }
      tree_changed_.NotifyAll();
    });
    waiting_thread_ = kernel_.clock().StartThread("installed drivers", [this] { WaitForDrivers(); });
  }
}

void WanHost::WaitForDrivers() {
  std::uint64_t seen = 0;
  for (;;) {
    tree_changed_.WaitFor([&] {
      core::LockGuard guard(installed_lock_);
      return stopping_ || tree_changes_ != seen;
    });
    {
      core::LockGuard guard(installed_lock_);
      if (stopping_) return;
      seen = tree_changes_;
      if (waiting_.empty()) continue;
    }
    // Between two of the bus's changes, so that no waiting device is half gone meanwhile.
    pdos_.BetweenChanges([this, seen] { PresentWaiting(seen); });
  }
}

void WanHost::AddPppPeer() {
  farend::VcAddress address = vc();
  switch (options_.mode) {
    case 0:
    case 1:
      ppp_over_atm_ = std::make_shared<farend::PppOverAtm>(
          far_end_, address, options_.mode == 0 ? farend::PppEncapsulation::Llc : farend::PppEncapsulation::VcMux,
          options_.ppp);
      far_end_.SetFrameHandler(address, ppp_over_atm_);
      break;
    default: {
      farend::PppoeAccessConcentratorOptions pppoe = options_.pppoe;
      pppoe.ppp = options_.ppp;
      pppoe_ = std::make_shared<farend::PppoeAccessConcentrator>(
          far_end_, address, options_.mode == 2 ? farend::BridgedEncapsulation::Llc : farend::BridgedEncapsulation::VcMux,
          pppoe);
      far_end_.SetFrameHandler(address, pppoe_);
      break;
    }
  }
}

void WanHost::NewModem(const usbmodem::UsbModemOptions& modem_options, const usbmodem::LineDsp::Script& line) {
  auto dsp = std::make_unique<usbmodem::LineDsp>(line);
  line_ = dsp.get();
  usbmodem::UsbModemOptions options = modem_options;
  {
    core::LockGuard guard(lock_);
    options.record_limit = std::min(options.record_limit, record_limit_);
  }
  modem_ = std::make_shared<usbmodem::UsbModem>(options, std::move(dsp));
  modem_line_.reset();
  modem_line_ = std::make_unique<sim::world::ModemLine>(kernel_.clock(), modem_, far_end_);
}

WanHost::~WanHost() {
  if (options_.dial_up_lines) {
    ras::SetLineSource(nullptr);
    ras::SetDialer(ras::Dialer{});
  }
  if (options_.installed) setup_api::SetDriverChangeListener(nullptr);
  UnplugModem();
  // Arrivals and removals run on the bus's Plug and Play thread; the driver is unloaded once the
  // last removal has run, and nothing may still be starting an adapter when the NDIS host goes.
  for (int wait = 0; wait < 6000 && !pdos_.settled(); ++wait) kernel_.clock().Sleep(std::chrono::milliseconds(10));
  if (waiting_thread_.joinable()) {
    {
      core::LockGuard guard(installed_lock_);
      stopping_ = true;
    }
    tree_changed_.NotifyAll();
    waiting_thread_.Join();
  }
}

std::vector<ras::Device> WanHost::DialUpLines() {
  if (tapi_.line_count() == 0 && tapi_.ProviderInitialize() != NDIS_STATUS_SUCCESS) return {};
  if (tapi_.GetDevCaps() != NDIS_STATUS_SUCCESS || !tapi_.device_caps()) return {};
  const kernel::TapiClient::DeviceCaps& caps = *tapi_.device_caps();
  return {ras::Device{caps.provider_info.substr(0, caps.provider_info.find('\0')), caps.line_name}};
}

farend::VcAddress WanHost::vc() const {
  return farend::VcAddress{static_cast<std::uint8_t>(options_.vpi.value_or(kDefaultVpi)),
                           static_cast<std::uint16_t>(options_.vci.value_or(kDefaultVci))};
}

farend::PppEndpoint& WanHost::ppp() { return pppoe_ != nullptr ? pppoe_->ppp() : ppp_over_atm_->endpoint(); }

bool WanHost::Load(std::string_view name, PDRIVER_INITIALIZE entry, std::string* error) {
  NTSTATUS status = ndis_.LoadDriver(name, entry);
  if (!NT_SUCCESS(status)) {
    *error = "no miniport registered (status " + StatusText(status) + ")";
    return false;
  }
  // The files and parameters are read when the device starts, which comes after the load.
  return WriteDataFiles(
             options_.image_seed, [](std::size_t piece) { return "rtbld" + std::to_string(piece) + ".bnm"; },
             error) &&
         WriteParameters(error);
}

bool WanHost::WriteDataFiles(std::uint64_t seed, const std::function<std::string(std::size_t piece)>& piece_name,
                             std::string* error) {
  core::Machine& machine = kernel_.machine();
  std::string folder = machine.os().drivers_directory();
  if (machine.drive().CreateDirectories(folder) != ERROR_SUCCESS) {
    *error = "cannot make the drivers folder " + folder;
    return false;
  }
  usbmodem::DspImage dsp = usbmodem::MakeDspImage(seed, kDspPieces);
  for (std::size_t piece = 0; piece < dsp.pieces.size(); ++piece) {
    if (!WriteDriverFile(piece_name(piece), dsp.pieces[piece], error)) return false;
  }
  std::vector<std::uint8_t> fpga = usbmodem::MakeFpgaImage(seed);
  return WriteDriverFile("fpga.bin", std::string_view(reinterpret_cast<const char*>(fpga.data()), fpga.size()), error);
}

bool WanHost::WriteDriverFile(std::string_view name, std::string_view content, std::string* error) {
  core::Machine& machine = kernel_.machine();
  std::string folder = machine.os().drivers_directory();
  core::Drive::Resolved resolved;
  if (machine.drive().Resolve(folder + "\\" + std::string(name), resolved) != ERROR_SUCCESS) {
    *error = "cannot place " + std::string(name) + " in " + folder;
    return false;
  }
  std::ofstream out(resolved.host, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) {
    *error = "cannot write " + resolved.host.string();
    return false;
  }
  return true;
}

bool WanHost::WriteParameters(std::string* error) {
  std::vector<std::pair<std::string, std::uint32_t>> values = {{"Rfc2364Mode", options_.mode}};
  if (options_.vpi) values.emplace_back("Rfc2364Vpi", *options_.vpi);
  if (options_.vci) values.emplace_back("Rfc2364Vci", *options_.vci);
  values.insert(values.end(), options_.parameters.begin(), options_.parameters.end());
  for (const auto& [name, value] : values) {
    if (LONG status = SetDword(name, value); status != ERROR_SUCCESS) {
      *error = "cannot write the driver's parameters under " + ndis_.driver_key() + " (error " +
               std::to_string(status) + ")";
      return false;
    }
  }
  if (LONG status = MakeDriverKey(); status != ERROR_SUCCESS) {
    *error = "cannot write the adapter's hardware ID (error " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

LONG WanHost::OpenDriverKey(HKEY* key) {
  std::string key_path = ndis_.driver_key();
  if (key_path.starts_with(kMachinePrefix)) key_path.erase(0, kMachinePrefix.size());
  DWORD disposition = 0;
  return RegCreateKeyEx(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key,
                        &disposition);
}

LONG WanHost::MakeDriverKey() {
  // The hardware ID the class installer gives the modem's adapter key, by which the utility
  // finds the key among the network class's subkeys.
  static constexpr char kHardwareId[] = "USB\\VID_17A4&PID_4470";
  return SetParameter("MatchingDeviceId", REG_SZ, std::string_view(kHardwareId, sizeof kHardwareId));
}

LONG WanHost::SetParameter(std::string_view name, DWORD type, std::string_view data) {
  HKEY key = nullptr;
  LONG status = OpenDriverKey(&key);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueEx(key, std::string(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size()));
  }
  if (key != nullptr) RegCloseKey(key);
  return status;
}

LONG WanHost::SetDword(std::string_view name, std::uint32_t value) {
  std::uint8_t bytes[4];
  core::StoreLe32(bytes, value);
  return SetParameter(name, REG_DWORD, std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

kernel::UsbDeviceId WanHost::PlugInModem(const std::vector<kernel::UsbArrivalFault>& faults) {
  return bus_.Attach(modem_, kernel::UsbCompletionMode::Deferred, faults);
}

void WanHost::UnplugModem() {
  bus_.DetachAll();
}

NTSTATUS WanHost::Present(PDEVICE_OBJECT pdo) {
  bool loaded = modem_->loaded();
  std::optional<kernel::UsbDeviceId> device = pdos_.DeviceOf(pdo);
  std::optional<kernel::UsbDeviceInfo> info = device ? bus_.Device(*device) : std::nullopt;
  std::string instance_id;
  if (tree_ != nullptr && info) instance_id = tree_->Arrived(pdo, info->descriptor);
  if (options_.installed) {
    if (!info) return STATUS_NO_SUCH_DEVICE;
    Arrival arrival;
    arrival.loaded = loaded;
    arrival.descriptor = info->descriptor;
    arrival.instance_id = instance_id;
    return PresentInstalled(pdo, std::move(arrival));
  }
  BoundDriver driver = info ? DriverFor(info->descriptor, loader_ != nullptr) : BoundDriver::None;
  NTSTATUS status = STATUS_NO_SUCH_DEVICE;
  if (driver == BoundDriver::None) {
    core::Log(core::LogLevel::Warning, "host", "no driver is installed for a device that arrived");
    return status;
  }
  if (driver == BoundDriver::Loader) {
    {
      core::LockGuard guard(lock_);
      loader_devices_.insert(pdo);
    }
    status = loader_->PresentDevice(pdo);
  } else {
    status = ndis_.PresentDevice(pdo);
  }
  Arrival arrival;
  arrival.loaded = loaded;
  arrival.start = status;
  arrival.loader = driver == BoundDriver::Loader;
  arrival.descriptor = info->descriptor;
  arrival.instance_id = instance_id;
  RecordArrival(arrival);
  return status;
}

void WanHost::RecordArrival(const Arrival& arrival) {
  core::LockGuard guard(lock_);
  Arrival numbered = arrival;
  numbered.number = arrival_counts_.total();
  core::Record(arrivals_, std::move(numbered), record_limit_);
  ++(arrival.waiting ? arrival_counts_.waited : arrival.loader ? arrival_counts_.loader : arrival_counts_.driver);
}


NTSTATUS WanHost::PresentInstalled(PDEVICE_OBJECT pdo, Arrival arrival) {
  std::uint64_t tree_changes;
  {
    core::LockGuard guard(installed_lock_);
    tree_changes = tree_changes_;
  }
  std::string reason;
  std::optional<setup_api::DeviceDriver> driver = setup_api::DriverOfDevice(arrival.instance_id, &reason);
  InstalledDriver* installed = driver ? MapInstalled(*driver, &reason) : nullptr;
  if (installed == nullptr) {
    arrival.waiting = true;
    arrival.reason = reason;
    arrival.start = STATUS_NO_SUCH_DEVICE;
    if (driver) {
      arrival.driver = driver->name;
      arrival.file = driver->file;
    }
    core::Log(core::LogLevel::Warning, "host", arrival.instance_id + " waits for a driver: " + reason);
    {
      core::LockGuard guard(installed_lock_);
      waiting_[pdo] = Waiting{arrival, tree_changes};
    }
    RecordArrival(arrival);
    return STATUS_NO_SUCH_DEVICE;
  }
  const std::string key = core::FoldCase(installed->file);
  arrival.driver = installed->name;
  arrival.file = installed->file;
  arrival.loader = !installed->network;
  {
    core::LockGuard guard(installed_lock_);
    waiting_.erase(pdo);
    installed->devices.insert(pdo);
    installed_devices_[pdo] = key;
  }
  NTSTATUS status;
  if (installed->network) {
    if (!driver->driver_key.empty()) ndis_.SetDriverKey(driver->driver_key);
    status = ndis_.PresentDevice(pdo);
  } else {
    status = installed->wdm->PresentDevice(pdo);
  }
  arrival.start = status;
  core::Log(NT_SUCCESS(status) ? core::LogLevel::Info : core::LogLevel::Warning, "host",
            arrival.instance_id + " went to " + installed->name + " (" + installed->file + "), start " +
                StatusText(status));
  RecordArrival(arrival);
  if (!NT_SUCCESS(status)) {
    // A device that did not start is no longer its driver's, which unloaded if it had no other.
    {
      core::LockGuard guard(installed_lock_);
      installed->devices.erase(pdo);
      installed_devices_.erase(pdo);
    }
    ReleaseIfUnused(key);
  }
  return status;
}

WanHost::InstalledDriver* WanHost::MapInstalled(const setup_api::DeviceDriver& driver, std::string* error) {
  const std::string key = core::FoldCase(driver.file);
  InstalledDriver* known = nullptr;
  {
    core::LockGuard guard(installed_lock_);
    if (auto it = installed_.find(key); it != installed_.end()) known = it->second.get();
  }
  if (known != nullptr) {
    if (known->network != driver.network) {
      *error = driver.file + " already runs for a device of another class";
      return nullptr;
    }
    // Still mapped while a stop or a failed start unloaded it: loaded again from the same image.
    if (known->network && !ndis_.driver_loaded()) {
      if (NTSTATUS status = ndis_.LoadDriver(known->name, known->image.entry()); !NT_SUCCESS(status)) {
        *error = known->file + " registers no miniport (status " + StatusText(status) + ")";
        return nullptr;
      }
    }
    return known;
  }
  if (driver.network && ndis_.driver_loaded()) {
    // One miniport at a time, as the host has one adapter.
    *error = "the NDIS host runs another miniport until its last device goes";
    return nullptr;
  }
  core::Drive::Resolved resolved;
  if (kernel_.machine().drive().Resolve(driver.file, resolved) != ERROR_SUCCESS || !resolved.exists) {
    *error = "the driver file " + driver.file + " is not on the drive";
    return nullptr;
  }
  auto installed = std::make_unique<InstalledDriver>();
  installed->name = driver.name;
  installed->file = resolved.windows;
  installed->network = driver.network;
  // An installation may replace or delete the file while its driver runs.
  if (!installed->image.Map(resolved.host, resolved.windows, kernel::ImageSource::PrivateCopy, error)) return nullptr;
  NTSTATUS status;
  if (installed->network) {
    status = ndis_.LoadDriver(installed->name, installed->image.entry());
    if (!NT_SUCCESS(status)) {
      *error = installed->file + " registers no miniport (status " + StatusText(status) + ")";
      return nullptr;
    }
  } else {
    installed->wdm = std::make_unique<kernel::WdmHost>(kernel_, installed->name, installed->image.entry());
    status = installed->wdm->Load();
    if (!NT_SUCCESS(status)) {
      *error = installed->file + ": its DriverEntry failed (status " + StatusText(status) + ")";
      return nullptr;
    }
  }
  core::Log(core::LogLevel::Info, "host", "mapped " + installed->file + " as the driver " + installed->name);
  InstalledDriver* mapped = installed.get();
  core::LockGuard guard(installed_lock_);
  installed_[key] = std::move(installed);
  return mapped;
}

void WanHost::ReleaseIfUnused(const std::string& key) {
  std::unique_ptr<InstalledDriver> gone;
  {
    core::LockGuard guard(installed_lock_);
    auto it = installed_.find(key);
    if (it == installed_.end() || !it->second->devices.empty()) return;
    const InstalledDriver& driver = *it->second;
    // A driver kept loaded without devices (NdisHost::SetUnloadWhenUnused) keeps its image.
    bool unloaded = driver.network ? !ndis_.driver_loaded() : driver.wdm->driver() == nullptr;
    if (!unloaded) return;
    gone = std::move(it->second);
    installed_.erase(it);
  }
  core::Log(core::LogLevel::Info, "host", "unmapped " + gone->file + " after its driver unloaded");
}

void WanHost::ForgetInstalled(PDEVICE_OBJECT pdo) {
  std::string key;
  InstalledDriver* driver = nullptr;
  {
    core::LockGuard guard(installed_lock_);
    waiting_.erase(pdo);
    auto it = installed_devices_.find(pdo);
    if (it == installed_devices_.end()) return;
    key = it->second;
    installed_devices_.erase(it);
    driver = installed_.at(key).get();
    driver->devices.erase(pdo);
  }
  if (driver->network) {
    ndis_.ForgetDevice(pdo);
  } else {
    driver->wdm->ForgetDevice(pdo);
  }
  ReleaseIfUnused(key);
}

void WanHost::PresentWaiting(std::uint64_t tree_changes) {
  std::vector<std::pair<PDEVICE_OBJECT, Arrival>> waiting;
  {
    core::LockGuard guard(installed_lock_);
    for (const auto& [pdo, entry] : waiting_) {
      // Its keys were read after this change (the change of its own arrival, say).
      if (entry.tree_changes < tree_changes) waiting.emplace_back(pdo, entry.arrival);
    }
  }
  for (auto& [pdo, arrival] : waiting) {
    // A device whose keys still name no driver waits on without a new record.
    if (!setup_api::DriverOfDevice(arrival.instance_id, nullptr)) continue;
    Arrival again;
    again.loaded = arrival.loaded;
    again.descriptor = arrival.descriptor;
    again.instance_id = arrival.instance_id;
    PresentInstalled(pdo, std::move(again));
  }
}

std::vector<std::string> WanHost::waiting_devices() const {
  core::LockGuard guard(installed_lock_);
  std::vector<std::string> ids;
  for (const auto& [pdo, entry] : waiting_) ids.push_back(entry.arrival.instance_id);
  return ids;
}

std::vector<std::string> WanHost::mapped_drivers() const {
  core::LockGuard guard(installed_lock_);
  std::vector<std::string> files;
  for (const auto& [key, driver] : installed_) files.push_back(driver->file);
  return files;
}

void WanHost::Forget(PDEVICE_OBJECT pdo) {
  bool loader;
  {
    core::LockGuard guard(lock_);
    loader = loader_devices_.erase(pdo) != 0;
    ++removals_;
  }
  if (tree_ != nullptr) tree_->Left(pdo);
  if (options_.installed) {
    ForgetInstalled(pdo);
  } else if (loader) {
    loader_->ForgetDevice(pdo);
  } else {
    ndis_.ForgetDevice(pdo);
  }
}

std::vector<WanHost::Arrival> WanHost::arrivals() const {
  core::LockGuard guard(lock_);
  return {arrivals_.begin(), arrivals_.end()};
}

WanHost::ArrivalCounts WanHost::arrival_counts() const {
  core::LockGuard guard(lock_);
  return arrival_counts_;
}

void WanHost::SetRecordLimit(std::size_t limit) {
  ndis_.SetRecordLimit(limit);
  if (modem_ != nullptr) modem_->SetRecordLimit(limit);
  core::LockGuard guard(lock_);
  record_limit_ = std::max<std::size_t>(limit, 1);
  while (arrivals_.size() > record_limit_) arrivals_.pop_front();
}

std::size_t WanHost::removals() const {
  core::LockGuard guard(lock_);
  return removals_;
}

std::optional<std::uint32_t> WanHost::QueryUlong(NDIS_OID oid) {
  std::byte buffer[4] = {};
  ULONG written = 0, needed = 0;
  if (ndis_.Query(oid, buffer, &written, &needed) != NDIS_STATUS_SUCCESS || written != sizeof buffer) {
    return std::nullopt;
  }
  return core::LoadLe32(reinterpret_cast<const std::uint8_t*>(buffer));
}

std::optional<std::uint32_t> WanHost::ShowtimeLinkSpeed() {
  if (!ndis_.adapter_running() || !modem_->loaded()) return std::nullopt;
  std::optional<std::uint32_t> speed = QueryUlong(OID_GEN_LINK_SPEED);
  if (!speed || *speed <= kLinkSpeedFloor) return std::nullopt;
  return speed;
}

std::optional<kernel::WanWrapper::Link> WanHost::CallLink() {
  std::optional<kernel::WanWrapper::Link> link = tapi_.CallLink();
  if (!link || !link->up) return std::nullopt;
  return link;
}

bool WanHost::MediaConnected() {
  if (!ndis_.adapter_running()) return false;
  std::optional<std::uint32_t> status = QueryUlong(OID_GEN_MEDIA_CONNECT_STATUS);
  return status && *status == NdisMediaStateConnected;
}

std::optional<std::array<std::uint8_t, 6>> WanHost::EthernetAddress() {
  std::array<std::byte, 6> buffer{};
  ULONG written = 0, needed = 0;
  if (ndis_.Query(OID_802_3_CURRENT_ADDRESS, buffer, &written, &needed) != NDIS_STATUS_SUCCESS ||
      written != buffer.size()) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 6> address{};
  for (std::size_t i = 0; i < address.size(); ++i) address[i] = static_cast<std::uint8_t>(buffer[i]);
  return address;
}

NDIS_STATUS WanHost::SetPacketFilter(ULONG filter) {
  std::byte buffer[4];
  core::StoreLe32(reinterpret_cast<std::uint8_t*>(buffer), filter);
  ULONG read = 0, needed = 0;
  return ndis_.Set(OID_GEN_CURRENT_PACKET_FILTER, buffer, &read, &needed);
}

}  // namespace velarion::host
