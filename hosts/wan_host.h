#pragma once

// The WAN driver's world inside one kernel, as the kernel host and the demo run it: the NDIS
// host with the WAN medium, NDISWAN and TAPI above it, a USB bus whose devices are presented
// to the host as they arrive and forgotten as they leave (so the blank modem's re-enumeration
// unloads the driver and the modem it comes back as loads it afresh), the simulated modem with
// a line behind it, and the line's far end with the PPP peer that the mode calls for.
//
// Before the driver is loaded its data files (the DSP image pieces and the FPGA bitstream,
// made from a seed) go into the machine's drivers folder and its parameters into the
// adapter's driver key. Runs on any clock: the kernel host and the demo use the real one,
// tests the virtual one. The tests' fixture (WanStackTest) builds on it too, with its own peers
// at the far end and a modem made anew at each plug.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/lock.h"
#include "platform/core/registry_api.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "platform/kernel/ndis/tapi_client.h"
#include "platform/kernel/usb/usb_bus.h"
#include "platform/kernel/usb/usb_pdo.h"
#include "platform/kernel/ndis/wan_wrapper.h"
#include "platform/kernel/io/driver_image.h"
#include "platform/kernel/io/wdm_host.h"
#include "platform/setup/device_tree.h"
#include "platform/setup/ras.h"
#include "hosts/device_tree_arrivals.h"
#include "hosts/dial_up_call.h"
#include "sim/farend/far_end.h"
#include "sim/farend/ppp.h"
#include "sim/farend/pppoe.h"
#include "sim/usbmodem/line_dsp.h"
#include "sim/usbmodem/usb_modem.h"
#include "sim/world/modem_line.h"

namespace velarion::host {

struct WanHostOptions {
  // `Rfc2364Mode`: 0 LLC and 1 VC-multiplexed PPP over ATM, 2 LLC and 3 VC-multiplexed PPPoE.
  std::uint32_t mode = 1;
  // The VC; the driver's own defaults when not given.
  std::optional<std::uint32_t> vpi;
  std::optional<std::uint32_t> vci;
  // Further driver parameters (REG_DWORD values of the driver key), written after the above.
  std::vector<std::pair<std::string, std::uint32_t>> parameters;
  // The seed of the synthetic DSP image and FPGA bitstream.
  std::uint64_t image_seed = 1;
  // The modem leaves the factory blank; a loaded one starts as after a download.
  bool blank_modem = true;
  sim::usbmodem::LineDsp::Script line;
  // Without a modem at the start there is none until NewModem makes one.
  bool modem_at_start = true;
  // The far end's PPP peer for the mode on the VC. Without it the far end only collects the
  // frames that arrive, and the owner puts a peer of its own on the VC.
  bool ppp_peer = true;
  // The access concentrator of modes 2 and 3.
  sim::farend::PppoeAccessConcentratorOptions pppoe;
  sim::farend::PppEndpointOptions ppp;
  sim::farend::FarEndOptions far_end;
  // The firmware loader, installed beside the network driver: the blank controller goes to it
  // (device_binding.h), loaded when the controller arrives and unloaded with its last device.
  PDRIVER_INITIALIZE loader_entry = nullptr;
  std::string loader_name = "cvlldr";
  // The machine's device tree (platform/setup/device_tree.h) hears of every device that comes
  // and goes, as the installers and the uninstaller see them, and has the USB host controller.
  bool device_tree = false;
  // The remote access service of this process (platform/setup/ras.h) lists the driver's TAPI
  // line as a dial-up device, as the system's finds the lines of its WAN miniports, and dials
  // it (dial_up_call.h).
  bool dial_up_lines = false;
  // Installed mode, for a machine whose drivers an installation put in place. Each device that
  // arrives goes to the driver its keys in the device tree name (setup_api::DriverOfDevice: on
  // NT the enum key's `Service` and that service's `ImagePath`, on 9x the driver key's
  // `DeviceVxDs` or `NTMPDriver`), mapped from that file on the machine's drive
  // (kernel::DriverImage) at the first arrival it takes and unmapped once it has unloaded after
  // its last device. A device of the network class goes to the NDIS host with the device's own
  // driver key (its `Driver` value), offered the WAN and the 802.3 medium; any other to a WDM
  // host of its own driver. A device whose keys name no driver, or a file that is not a driver,
  // waits: once a change of the tree made in this process gives a device a driver (an INF
  // installed and the devices re-enumerated), the waiting devices are looked at again.
  //
  // The host writes no data files and no parameters (the installation did): Load and
  // loader_entry are for runs that install nothing, with the binding table. The mode, VC and
  // PPP options still choose the far end's peer, so they should say what the INF gave the
  // driver. Implies device_tree.
  bool installed = false;
};

class WanHost {
 public:
  WanHost(kernel::Kernel& kernel, WanHostOptions options);
  ~WanHost();
  WanHost(const WanHost&) = delete;
  WanHost& operator=(const WanHost&) = delete;

  kernel::Kernel& kernel() { return kernel_; }
  std::uint32_t mode() const { return options_.mode; }
  // The VC the driver uses: the options' or the driver's defaults (0/32).
  sim::farend::VcAddress vc() const;

  // Loads the driver through the NDIS host, then writes the data files (the DSP image pieces
  // under the names the driver falls back on for any revision, rtbld0.bnm ...) and the
  // options' parameters. False (with the reason) when the driver registers no miniport or a file cannot be written.
  bool Load(std::string_view name, PDRIVER_INITIALIZE entry, std::string* error);
  // The DSP image pieces and fpga.bin made from `seed`, in the machine's drivers folder (made
  // when it is not there); piece i is named piece_name(i). False (with the reason) when a file
  // cannot be written.
  bool WriteDataFiles(std::uint64_t seed, const std::function<std::string(std::size_t piece)>& piece_name,
                      std::string* error);
  // A file of `content` in the machine's drivers folder, which must exist; false (with the
  // reason) when it cannot be written.
  bool WriteDriverFile(std::string_view name, std::string_view content, std::string* error);
  // Makes the adapter's driver key when it is not there yet, with the modem's hardware ID as
  // `MatchingDeviceId`.
  LONG MakeDriverKey();
  // One value of the adapter's driver key, which is made when it is not there yet.
  LONG SetParameter(std::string_view name, DWORD type, std::string_view data);
  LONG SetDword(std::string_view name, std::uint32_t value);

  // A new modem with a LineDsp running `line` in place of the one there was, which must be off
  // the bus; the old modem's line to the far end lets go before the new one takes it.
  void NewModem(const sim::usbmodem::UsbModemOptions& modem_options, const sim::usbmodem::LineDsp::Script& line);
  // The modem goes onto the bus, with `faults` on its pipes from its arrival; its device on
  // the bus, 0 when it cannot go on.
  kernel::UsbDeviceId PlugInModem(const std::vector<kernel::UsbArrivalFault>& faults = {});
  // Every device leaves the bus (a surprise removal, as unplugging is), one that is
  // re-enumerating too: it does not come back.
  void UnplugModem();

  // One presentation of a device to a driver: whether it was the loaded modem, whether the
  // loader took it, and what its start returned. In installed mode also which driver and file
  // took it, or (waiting) why none did; a waiting device that is taken later is presented again.
  struct Arrival {
    std::size_t number = 0;  // counted from 0 since the start, so a reader sees where it left off
    bool loaded = false;
    NTSTATUS start = STATUS_UNSUCCESSFUL;
    bool loader = false;
    USB_DEVICE_DESCRIPTOR descriptor{};  // as the bus read it at the arrival
    std::string instance_id;  // the device tree's, when the host keeps the tree
    std::string driver;       // installed mode: the name the driver was loaded under
    std::string file;         // installed mode: its file on the drive, "C:\WINDOWS\...\cvlusbaw.sys"
    bool waiting = false;     // installed mode: no driver took it (start is STATUS_NO_SUCH_DEVICE)
    std::string reason;       // why it waits: the key or value missing, or why the file was refused
  };
  // The newest arrivals, oldest first: at most the record limit.
  std::vector<Arrival> arrivals() const VEL_EXCLUDES(lock_);
  // Every arrival since the start, the ones no longer kept too.
  struct ArrivalCounts {
    std::size_t loader = 0;
    std::size_t driver = 0;
    std::size_t waited = 0;  // installed mode: arrivals no driver took
    std::size_t total() const { return loader + driver + waited; }
  };
  ArrivalCounts arrival_counts() const VEL_EXCLUDES(lock_);
  std::size_t removals() const VEL_EXCLUDES(lock_);
  // Installed mode: the instance IDs of the devices on the bus that wait for a driver, and the
  // files of the drivers mapped now (each loaded, or loading, for a device of its own).
  std::vector<std::string> waiting_devices() const VEL_EXCLUDES(installed_lock_);
  std::vector<std::string> mapped_drivers() const VEL_EXCLUDES(installed_lock_);
  // How many arrivals are kept for reading (at least one), and the NDIS host's records likewise;
  // past it the oldest go, so that a host whose modem comes and goes does not grow without end.
  void SetRecordLimit(std::size_t limit) VEL_EXCLUDES(lock_);

  kernel::NdisHost& ndis() { return ndis_; }
  // The loader's host when the options install one, else null.
  kernel::WdmHost* loader() { return loader_.get(); }
  kernel::WanWrapper& wan() { return wan_; }
  kernel::TapiClient& tapi() { return tapi_; }
  kernel::UsbBus& bus() { return bus_; }
  kernel::UsbPdoBus& pdos() { return pdos_; }
  sim::usbmodem::UsbModem& modem() { return *modem_; }
  sim::usbmodem::LineDsp& line() { return *line_; }
  sim::farend::FarEnd& far_end() { return far_end_; }
  // The PPP peer behind the far end, with the options' peer: on the VC itself (modes 0 and 1)
  // or inside the access concentrator's session (modes 2 and 3).
  sim::farend::PppEndpoint& ppp();
  // Whether the options put that peer at the far end.
  bool has_ppp_peer() const { return ppp_over_atm_ != nullptr || pppoe_ != nullptr; }
  // The access concentrator, in modes 2 and 3 with the options' peer.
  sim::farend::PppoeAccessConcentrator* pppoe() { return pppoe_.get(); }

  // The driver's TAPI line as a dial-up device: the type from the provider information's first
  // string, the line's name, from the device caps (the provider initialised first when it has
  // not been). None while no adapter answers.
  std::vector<ras::Device> DialUpLines();
  // A query of the adapter, 4 bytes; nullopt when the driver refuses it.
  std::optional<std::uint32_t> QueryUlong(NDIS_OID oid);

  // Runs the machine's time (sleeping on its clock, `poll` at a time) until `done` or `limit`.
  template <class Done>
  bool RunUntil(Done done, core::Duration limit, core::Duration poll = std::chrono::milliseconds(1)) {
    core::Clock& clock = far_end_.clock();
    core::Instant end = clock.Now() + limit;
    while (!done()) {
      if (clock.Now() >= end) return false;
      clock.Sleep(poll);
    }
    return true;
  }
  // Runs the machine's time until `done` or `limit`, looking again only when traffic moved: an
  // upstream transfer taken by the far end or a frame received by NDISWAN. For what only such
  // traffic changes, so that no poll runs between.
  template <class Done>
  bool RunUntilTraffic(Done done, core::Duration limit) {
    return traffic_.WaitFor(done, limit);
  }
  // Traffic moved that only the caller sees (a protocol of its own above an 802.3 adapter got a
  // frame): RunUntilTraffic looks again.
  void NotifyTraffic() { traffic_.NotifyAll(); }
  // The driver's OID_GEN_LINK_SPEED once it has read the line's rate in showtime (until then it
  // answers its floor of 1024000 bit/s); nullopt before.
  std::optional<std::uint32_t> ShowtimeLinkSpeed();
  // The call's link while it is up.
  std::optional<kernel::WanWrapper::Link> CallLink();

  // ---- With an 802.3 miniport (the Ethernet adapter) loaded in place of the WAN one ----
  // The adapter answers OID_GEN_MEDIA_CONNECT_STATUS with connected.
  bool MediaConnected();
  // The adapter's OID_802_3_CURRENT_ADDRESS; nullopt when it does not answer.
  std::optional<std::array<std::uint8_t, 6>> EthernetAddress();
  // OID_GEN_CURRENT_PACKET_FILTER, as a protocol sets it once it is bound.
  NDIS_STATUS SetPacketFilter(ULONG filter);

 private:
  // On the bus's Plug and Play thread: presents a PDO of the bus to the driver the binding
  // table names, and tells that driver of the PDO's removal.
  NTSTATUS Present(PDEVICE_OBJECT pdo) VEL_EXCLUDES(lock_);
  void Forget(PDEVICE_OBJECT pdo) VEL_EXCLUDES(lock_);
  bool WriteParameters(std::string* error);
  // Installed mode, on a change thread (the bus's, or the waiting devices' between changes).
  struct InstalledDriver;
  NTSTATUS PresentInstalled(PDEVICE_OBJECT pdo, Arrival arrival) VEL_EXCLUDES(lock_, installed_lock_);
  InstalledDriver* MapInstalled(const setup_api::DeviceDriver& driver, std::string* error) VEL_EXCLUDES(installed_lock_);
  void ForgetInstalled(PDEVICE_OBJECT pdo) VEL_EXCLUDES(installed_lock_);
  // Unmaps a driver once it has no device and is unloaded.
  void ReleaseIfUnused(const std::string& file_key) VEL_EXCLUDES(installed_lock_);
  void PresentWaiting(std::uint64_t tree_changes) VEL_EXCLUDES(lock_, installed_lock_);
  void RecordArrival(const Arrival& arrival) VEL_EXCLUDES(lock_);
  void WaitForDrivers() VEL_EXCLUDES(installed_lock_);
  void AddPppPeer();
  LONG OpenDriverKey(HKEY* key);

  kernel::Kernel& kernel_;
  const WanHostOptions options_;
  // Notified by the far end and NDISWAN (RunUntilTraffic); goes after both.
  core::Condition traffic_;
  // ---- Installed mode ----
  // Before the NDIS host, which may still unload a driver of theirs as it goes. A driver
  // mapped from its file, with the devices it has, by its file in lower case. Only the change
  // threads add and remove them; the lock keeps the readers' view whole.
  struct InstalledDriver {
    std::string name;
    std::string file;
    bool network = false;
    kernel::DriverImage image;
    std::unique_ptr<kernel::WdmHost> wdm;  // null for the NDIS host's driver; goes before the image
    std::set<PDEVICE_OBJECT> devices;
  };
  mutable core::Lock installed_lock_;
  std::map<std::string, std::unique_ptr<InstalledDriver>> installed_ VEL_GUARDED_BY(installed_lock_);
  std::map<PDEVICE_OBJECT, std::string> installed_devices_ VEL_GUARDED_BY(installed_lock_);  // PDO to file key
  // The devices no driver took yet, with their arrivals for the next presentation and the count
  // of the tree's changes when their keys were read (a change they already saw is no news).
  struct Waiting {
    Arrival arrival;
    std::uint64_t tree_changes = 0;
  };
  std::map<PDEVICE_OBJECT, Waiting> waiting_ VEL_GUARDED_BY(installed_lock_);
  // Bumped by the device tree's listener; the waiting thread looks again when it moved.
  std::uint64_t tree_changes_ VEL_GUARDED_BY(installed_lock_) = 0;
  bool stopping_ VEL_GUARDED_BY(installed_lock_) = false;
  core::Condition tree_changed_;
  core::Clock::Thread waiting_thread_;
  kernel::NdisHost ndis_;
  std::unique_ptr<kernel::WdmHost> loader_;
  kernel::WanWrapper wan_;
  kernel::TapiClient tapi_;
  // Null unless the options keep the device tree; it outlives the PDO bus, whose last
  // departures it hears.
  std::unique_ptr<DeviceTreeArrivals> tree_;
  DialUpCall dial_up_{*this};
  kernel::ExecutorUsbScheduler scheduler_;
  kernel::UsbBus bus_;
  kernel::UsbPdoBus pdos_;
  sim::farend::FarEnd far_end_;
  std::shared_ptr<sim::farend::PppOverAtm> ppp_over_atm_;
  std::shared_ptr<sim::farend::PppoeAccessConcentrator> pppoe_;
  sim::usbmodem::LineDsp* line_ = nullptr;  // owned by the modem
  std::shared_ptr<sim::usbmodem::UsbModem> modem_;
  // Between the modem and the far end; goes first.
  std::unique_ptr<sim::world::ModemLine> modem_line_;

  mutable core::Lock lock_;
  std::deque<Arrival> arrivals_ VEL_GUARDED_BY(lock_);
  ArrivalCounts arrival_counts_ VEL_GUARDED_BY(lock_);
  std::size_t record_limit_ VEL_GUARDED_BY(lock_) = 4096;
  std::size_t removals_ VEL_GUARDED_BY(lock_) = 0;
  std::set<PDEVICE_OBJECT> loader_devices_ VEL_GUARDED_BY(lock_);  // PDOs the loader has
};

}  // namespace velarion::host
