/*
 * Carries out the steps of an installation script that are not library calls, such as plugging the
 * modem in, waiting for showtime, dialling, pinging, running programs and copying files, on a
 * simulated kernel and USB bus. The first Plug builds the host with the far end, and the later
 * steps on the line share it. Values kept by the script must come through SeeValues before that,
 * because the host takes the typed VC from them once. Steps print what they did and return a
 * number, with a reason for some failures. Programs left running are remembered for EndPrograms to
 * close.
 */
#include "tools/install_world.h"

#include <charconv>
#include <chrono>

#include "hosts/wan_demo.h"
#include "sim/ip/host_stack.h"
#include "platform/core/file_store.h"
#include "platform/core/registry_api.h"
#include "platform/core/text.h"
#include "platform/setup/device_tree.h"
#include "platform/setup/ras.h"
#include "platform/setup/shell_namespace.h"
#include "platform/user/dialog.h"
#include "platform/user/find_window.h"
#include "platform/user/window.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/profile.h"
#include "platform/win32/synch.h"
#include "platform/win32/system.h"
#include "setup/maint/settings_library.h"

namespace velarion::tools {
namespace {

using namespace std::chrono_literals;

constexpr core::Duration kPoll = 50ms;
// A person has no modem to plug in: the run plugs the simulated one in this long after the
// plug-in page shows.
constexpr unsigned kLivePlugMs = 5000;
// The loaded modem's vendor, as the INF names its IDs.
constexpr std::string_view kModemPrefix = "USB\\VID_17A4&PID_";
// The PC's and the far end's addresses on the Ethernet adapter's link.
constexpr sim::ip::Ipv4Address kHostAddress = {10, 0, 0, 1};
// Ping's report spells both addresses out as text, so a change to either constant needs the same
// change there.
constexpr sim::ip::Ipv4Address kPeerAddress = {10, 0, 0, 2};
constexpr std::size_t kPingLength = 56;

// The mask keeps the low 16 bits, so the result has exactly four digits: 5 gives "0005" and 0x17A4
// gives "17A4".
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

// Reads a kept value as a decimal number, and the whole text has to be one: "35" gives 35, while a
// missing name, "", "35x", "-1" or a number too large for unsigned gives nullopt.
std::optional<unsigned> Number(const std::map<std::string, std::string>& values, const std::string& name) {
  auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  unsigned value = 0;
  const char* end = found->second.data() + found->second.size();
  auto [stop, error] = std::from_chars(found->second.data(), end, value);
  if (error != std::errc() || stop != end || found->second.empty()) return std::nullopt;
  return value;
}

// The text values among `names` of a key of HKEY_LOCAL_MACHINE, as `Name "text"` joined by commas;
// a value that is not there is left out.
std::string TextValues(const std::string& key_path, std::initializer_list<const char*> names) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  std::string values;
  for (const char* name : names) {
    // The buffer starts zeroed and the query may fill one byte less than it holds, so the text is
    // terminated even if the stored value is not. A longer value makes the query fail and is left
    // out, as one of another type is.
    char text[64] = {};
    DWORD size = sizeof text - 1, type = 0;
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      values += std::string(values.empty() ? "" : ", ") + name + " \"" + text + "\"";
    }
  }
  RegCloseKey(key);
  return values;
}

// The line's rates as the simulated modem trains them, in kbit/s: what showtime and the
// utility's Monitor page report.
struct LineRates {
  unsigned down = 0;
  unsigned up = 0;
};
LineRates TrainedRates() {
  // The high half of the word is the downstream rate and the low half the upstream one. For
  // example 0x00FE001A is 254 and 26 units, so 8128 kbit/s down and 832 kbit/s up.
  std::uint32_t rate = host::DemoLine().rate_word;  // down and up in units of 32 kbit/s
  return {(rate >> 16) * 32, (rate & 0xFFFF) * 32};
}

// The utility's sheet and the controls of its Monitor page that the run reads.
constexpr const char* kUtilityTitle = "Tarvex Velarion ADSL Utility";
constexpr const char* kMonitorPage = "Monitor";
constexpr int kMonitorState = 1005;
constexpr int kMonitorDownstream = 1009;
constexpr int kMonitorUpstream = 1011;
constexpr core::Duration kMonitorPoll = 500ms;

// The zeroed buffer leaves an empty text when nothing is read; a text longer than 127 characters
// is cut.
std::string ControlText(HWND dialog, int id) {
  char text[128] = {};
  GetDlgItemText(dialog, id, text, sizeof text);
  return text;
}

// A rate as the page shows it, its digits grouped; nullopt without a digit.
std::optional<unsigned> ShownNumber(const std::string& text) {
  // Everything but digits is dropped, so "8,128" and "8128 kbit/s" both give 8128. That suits
  // whole numbers only: a decimal point would vanish too, and "1.5" would read as 15.
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  unsigned value = 0;
  auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

// The kernel exists from the start, but host_ stays null until a Plug needs it. Steps that can
// come earlier, or in a run without a modem, therefore test host_ first.
InstallWorld::InstallWorld(core::Machine& machine, InstallWorldOptions options)
    : machine_(machine), options_(std::move(options)), kernel_(std::make_unique<kernel::Kernel>(machine)) {}

// The host was built on *kernel_, so it goes first. Closing a process handle does not end the
// process; that is the work of EndPrograms, which has to run before this.
InstallWorld::~InstallWorld() {
  for (const StartedProgram& started : started_) CloseHandle(started.process);
  host_.reset();
  kernel_.reset();
}

// Flushed line by line, so that progress can be seen while a long step is still waiting.
void InstallWorld::Print(const std::string& text) {
  std::fprintf(options_.out, "%s\n", text.c_str());
  std::fflush(options_.out);
}

// DebugOutput gives the whole list so far, and debug_lines_seen_ is the index of the first line
// not printed yet. With three seen and five in the list, the lines at index 3 and 4 are printed.
// This lets the run call it after each library call and once more at the end without repeats.
void InstallWorld::PrintDebugOutput() {
  std::vector<std::string> lines = win32::DebugOutput();
  for (; debug_lines_seen_ < lines.size(); ++debug_lines_seen_) {
    std::string line = lines[debug_lines_seen_];
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    Print("  debugger: " + line);
  }
}

// Adds a report after the two exports whose effect shows outside their own result: the settings
// one, for what it left in the registry, and the plug-in page, for its timing. Other exports pass
// through silently.
void InstallWorld::AfterCall(std::string_view export_name, double seconds) {
  if (export_name == "AddCVLxShellProc") {
    PrintSettings();
    return;
  }
  if (export_name != "DrawMFCDialogUSB") return;
  char text[160];
  std::snprintf(text, sizeof text, "plug-in page: up %.1f s on the machine's clock", seconds);
  std::string line = text;
  // Set once Plug has put the modem on the bus, so a page that ended without a modem reports just
  // how long it was up.
  if (plugged_at_) {
    std::snprintf(text, sizeof text, ", ended %.1f s after the plug",
                  std::chrono::duration<double>(machine_.clock().Now() - *plugged_at_).count());
    line += text;
  }
  Print(line);
}

void InstallWorld::PrintSettings() {
  std::optional<std::string> key_path = ModemDriverKey();
  if (!key_path) {
    Print("settings: the modem has no driver key");
    return;
  }
  // The dialog is asked for once: the library wrote AdvConfig back as "0".
  Print("settings: " + *key_path + ": " + TextValues(*key_path, {"AdvConfig", "LineType", "Rfc1483Vpi", "Rfc1483Vci"}));
  HKEY key = nullptr;
  DWORD value = 0, size = sizeof value, type = 0;
  // The value counts as written only if the key opens, the value is there, and it is a DWORD of
  // full size; && stops at the first that fails. The key is closed afterwards in either case,
  // provided it was opened.
  bool written = RegOpenKeyEx(HKEY_LOCAL_MACHINE, adcvlx32::kMonitorKey, 0, KEY_READ, &key) == ERROR_SUCCESS &&
                 RegQueryValueEx(key, "PostTcpip", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                     ERROR_SUCCESS &&
                 type == REG_DWORD && size == sizeof value;
  if (key != nullptr) RegCloseKey(key);
  Print(std::string("settings: ") +
        (written ? "PostTcpip " + std::to_string(value) + " under " + adcvlx32::kMonitorKey
                 : std::string("no PostTcpip under ") + adcvlx32::kMonitorKey));
}

// EnsureHost reads these when it builds the host, so values that arrive after the first Plug no
// longer move the far end's peer to another VC.
void InstallWorld::SeeValues(const std::map<std::string, std::string>& values) { values_ = values; }

// Headless, the script's own delay holds. Live, it is replaced by kLivePlugMs, and the message
// states that time in words, so the two have to be changed together.
unsigned InstallWorld::PlugDelay(unsigned script_ms) {
  if (!options_.live) return script_ms;
  Print("plug-in: no modem to plug in by hand; the run plugs the simulated one in 5 s after the page shows");
  return kLivePlugMs;
}

// Builds the host at the first Plug and does nothing after that, so a modem plugged in again meets
// the same kernel, drivers and far end as before.
void InstallWorld::EnsureHost() {
  if (host_ != nullptr) return;
  host::WanHostOptions host;
  // What was typed on the settings page, else what the robot types: the far end's peer listens
  // there, and only the INF's runs carry it to the driver.
  host.vpi = Number(values_, "typed_vpi").value_or(options_.vpi);
  // A value that was kept but is not a plain number falls back in the same way as a missing one:
  // "40" makes the peer listen on VCI 40, "40x" on the VCI from the options.
  host.vci = Number(values_, "typed_vci").value_or(options_.vci);
  host.line = host::DemoLine();
  // The drivers the installation put on the drive, each device to the one its keys name, with
  // the data files and the driver key's parameters the copy and the INF left: the host writes
  // none.
  host.installed = true;
  host.blank_modem = true;
  // The far end depends on the mode: WAN gets dial-up lines and a PPP peer from the host itself,
  // LAN gets the bridged Ethernet peer attached further down.
  host.dial_up_lines = options_.wan;
  host.ppp_peer = options_.wan;
  host_ = std::make_unique<host::WanHost>(*kernel_, host);
  // What the copy installed is this build's: the dump's digest of each installed driver is the
  // digest of the module it was packed from.
  const std::filesystem::path& network = options_.wan ? options_.wan_driver : options_.lan_driver;
  for (const std::filesystem::path& module : {network, options_.loader}) {
    PrintInstalledDigest(machine_.os().drivers_directory() + "\\" + DriverName(module) + ".sys", module);
  }
  if (!options_.wan) {
    sim::farend::Rfc2684PeerOptions peer;
    peer.address = kPeerAddress;
    // The peer is kept in lan_peer_ as well as handed to the far end, because Ping sends from it
    // and reads its counters. In WAN mode it stays null, and Ping takes that as having no Ethernet
    // adapter.
    lan_peer_ = std::make_shared<sim::farend::Rfc2684Peer>(host_->far_end(), host_->vc(),
                                                           sim::farend::Rfc2684Mode::LlcBridged, peer);
    host_->far_end().SetFrameHandler(host_->vc(), lan_peer_);
  }
  Print("far end: the peer listens on VC " + std::to_string(*host.vpi) + "/" + std::to_string(*host.vci));
}

// Compares by digest the file on the emulated drive with the module it came from. The result is
// for the reader of the log; a difference does not change the outcome of the step that asked.
void InstallWorld::PrintInstalledDigest(const std::string& installed, const std::filesystem::path& module) {
  // The programs with their debug information run to a few tens of MiB.
  constexpr std::size_t kLargestModule = std::size_t{256} << 20;
  core::Drive::Resolved resolved;
  std::string why_not, on_drive = "(none)", built = "(none)";
  if (machine_.drive().Resolve(installed, resolved) == ERROR_SUCCESS) {
    if (auto bytes = core::ReadFileWithin(resolved.host, kLargestModule, &why_not)) on_drive = FileDigest(*bytes);
  }
  if (auto bytes = core::ReadFileWithin(module, kLargestModule, &why_not)) built = FileDigest(*bytes);
  Print("installed: " + installed + " digest " + on_drive + ", the build's " + module.filename().string() + " digest " +
        built + (on_drive == built ? ": the same" : ": not the same"));
}

void InstallWorld::PrintArrivals() {
  if (host_ == nullptr) return;
  std::vector<host::WanHost::Arrival> arrivals = host_->arrivals();
  for (const host::WanHost::Arrival& arrival : arrivals) {
    // Arrivals are numbered, and arrivals_seen_ is the next number to report. At 2 it skips 0 and
    // 1, prints 2 and moves on to 3, so both WaitShowtime and Unplug can call this without
    // printing an arrival twice.
    if (arrival.number < arrivals_seen_) continue;
    arrivals_seen_ = arrival.number + 1;
    std::string device = Hex4(arrival.descriptor.idVendor) + ":" + Hex4(arrival.descriptor.idProduct);
    std::string what = std::string("arrival: ") + (arrival.loaded ? "the modem " : "the blank controller ") + device;
    // No driver took this device, so there is no driver name and no start status to print.
    if (arrival.waiting) {
      Print(what + " waits for a driver: " + arrival.reason);
      continue;
    }
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(arrival.start));
    Print(what + " went to " + arrival.driver + " (" + arrival.file + "), its start " + status);
  }
}

ActionOutcome InstallWorld::Plug() {
  // The injected failure returns before EnsureHost, so host_ stays null and the later steps take
  // their branches for a run without a modem. The outcome is the default one, as after a real
  // plug: the script is meant to find the missing modem by itself.
  if (options_.no_modem) {
    Print("plug-in: no modem is plugged in (the injected failure)");
    return {};
  }
  EnsureHost();
  if (host_->PlugInModem() == 0) return {0, "the modem cannot go onto the bus"};
  // Taken after the modem is on the bus, since AfterCall measures from here how long the plug-in
  // page took to end.
  plugged_at_ = machine_.clock().Now();
  Print("plug-in: the modem is on the USB bus");
  return {};
}

ActionOutcome InstallWorld::Unplug() {
  if (host_ == nullptr) {
    Print("unplug: no modem was plugged in");
    return {};
  }
  // Reported before the modem is pulled, so that devices which arrived since the last report still
  // appear ahead of the line about leaving.
  PrintArrivals();
  host_->UnplugModem();
  // An empty bus is not enough: the device objects must have settled too, or a step that follows
  // could run while the removal is still going on. After 10 s without both, the step fails.
  bool settled = host_->RunUntil([this] { return host_->bus().Devices().empty() && host_->pdos().settled(); }, 10s,
                                 kPoll);
  if (!settled) return {0, "the modem's devices did not leave"};
  Print("unplug: the modem left the bus as the user pulls it out");
  return {};
}

ActionOutcome InstallWorld::WaitShowtime(unsigned seconds) {
  if (host_ == nullptr) {
    Print("showtime: no modem");
    return {0, ""};
  }
  // The Ethernet adapter tells showtime by its media connect; the WAN adapter by the line's
  // rate in its link speed.
  bool showtime = host_->RunUntil(
      [this] { return options_.wan ? host_->ShowtimeLinkSpeed().has_value() : host_->MediaConnected(); },
      std::chrono::seconds(seconds), kPoll);
  // Printed before the result is looked at, so that a timeout also shows which driver each device
  // went to or that it waits for one.
  PrintArrivals();
  if (!showtime) {
    Print("showtime: not within " + std::to_string(seconds) + " s");
    return {0, ""};
  }
  // The parameters the driver read: the installed INF's, in the modem's driver key.
  if (std::optional<std::string> key_path = ModemDriverKey()) {
    std::string values = TextValues(*key_path, {"Rfc2364Vpi", "Rfc2364Vci", "Rfc1483Vpi", "Rfc1483Vci", "AdvConfig"});
    // The adapter's key as NDIS gave it to the driver, which must be the one the device names.
    bool taken = core::EqualsIgnoreCase(host_->ndis().driver_key(), "HKEY_LOCAL_MACHINE\\" + *key_path);
    Print("driver key: " + *key_path + ": " + values +
          (taken ? " (the adapter's, as the device's Driver value names it)" : " (not the key the adapter was given)"));
  }
  LineRates rates = TrainedRates();
  // The link speed counts units of 100 bit/s, so a tenth of it is kbit/s: 81280 prints as 8128. It
  // can then be compared with the trained rate on the same line.
  std::string reported = options_.wan ? "the driver reports " + std::to_string(*host_->ShowtimeLinkSpeed() / 10) + " kbit/s"
                                      : std::string("the adapter reports its medium connected");
  Print("showtime: " + reported + "; the line trained at " + std::to_string(rates.down) + " kbit/s down and " +
        std::to_string(rates.up) + " kbit/s up");
  return {};
}

ActionOutcome InstallWorld::Dial(const std::string& entry) {
  RASDIALPARAMSA params{};
  params.dwSize = sizeof params;
  if (entry.size() > RAS_MaxEntryName) return {0, "the entry's name is too long"};
  // string::copy writes no terminator. The zeroed structure supplies it, and the length check
  // above keeps the last byte of the field free.
  entry.copy(params.szEntryName, RAS_MaxEntryName);
  // The entry as the phone book holds it, and its shortcuts on the desktop.
  if (std::optional<std::vector<ras::PhoneBookEntry>> book = ras::ReadPhoneBook()) {
    for (const ras::PhoneBookEntry& each : *book) {
      if (core::EqualsIgnoreCase(each.name, entry)) {
        Print("dial-up entry: \"" + each.name + "\" on " + each.device_type + " " + each.device_name);
      }
    }
  }
  WIN32_FIND_DATA found{};
  std::string desktop = shell::DesktopDirectory();
  // This part only reports. Without a shortcut on the desktop the search handle is invalid, no
  // line is printed, and the call is made all the same.
  HANDLE search = FindFirstFile((desktop + "\\*.lnk").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      Print(std::string("dial-up entry: its shortcut ") + desktop + "\\" + found.cFileName);
    } while (FindNextFile(search, &found));
    FindClose(search);
  }
  HRASCONN connection = nullptr;
  // Without a notifier RasDialA works synchronously: it returns once the connection stands or has
  // failed, so the status can be read directly afterwards.
  DWORD error = RasDialA(nullptr, nullptr, &params, 0, nullptr, &connection);
  if (error != 0) {
    Print("call: RasDialA \"" + entry + "\" failed with RAS error " + std::to_string(error));
    return {0, ""};
  }
  RASCONNSTATUSA status{};
  status.dwSize = sizeof status;
  DWORD read = RasGetConnectStatusA(connection, &status);
  bool connected = read == 0 && status.rasconnstate == RASCS_Connected;
  // Asked at the far end, as a second witness beside the connection state that RAS reports on the
  // PC.
  bool peer = host_ != nullptr && host_->has_ppp_peer() && host_->ppp().opened();
  Print("call: \"" + entry + "\" on " + status.szDeviceType + " " + status.szDeviceName + ": " +
        (connected ? "connected" : "not connected") + (peer ? ", PPP open with the far end's peer" : ""));
  DWORD hung = RasHangUpA(connection);
  bool down = host_ == nullptr || !host_->CallLink().has_value();
  Print(std::string("call: hung up") + (hung == 0 && down ? ", the link is down" : " (the link stays up)"));
  // The result is 1 only if the call connected, PPP opened with the peer, the hang-up succeeded
  // and the link went down; the lines printed above show which of these was missing.
  return {connected && peer && hung == 0 && down ? 1 : 0, ""};
}

ActionOutcome InstallWorld::Ping() {
  if (host_ == nullptr || lan_peer_ == nullptr) return {0, "no Ethernet adapter to ping over"};
  bool connected = host_->MediaConnected();
  Print(std::string("media: the Ethernet adapter reports its medium ") + (connected ? "connected" : "disconnected"));
  if (!connected) return {0, ""};
  std::optional<std::array<std::uint8_t, 6>> mac = host_->EthernetAddress();
  if (!mac) return {0, "the adapter gives no address"};
  sim::ip::HostIpStack stack(host_->ndis(), *mac, kHostAddress);
  // The adapter now points at a local object, so the protocol has to be taken off again before
  // this method returns; the call with nullptr below does that.
  host_->ndis().SetEthernetProtocol(&stack);
  // Directed lets in frames sent to the adapter's own address, such as the answers to the ping;
  // broadcast lets in those sent to all stations, such as ARP requests.
  host_->SetPacketFilter(NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST);
  stack.Ping(kPeerAddress, kPingLength);
  bool out = host_->RunUntil([&] { return stack.counters().ip.echo_replies >= 1; }, 10s, kPoll);
  lan_peer_->Ping(kHostAddress, kPingLength);
  bool back = host_->RunUntil([&] { return lan_peer_->counters().ip.echo_replies >= 1; }, 10s, kPoll);
  host_->ndis().SetEthernetProtocol(nullptr);
  Print(std::string("ping: 10.0.0.1 to the far end's 10.0.0.2 ") + (out ? "answered" : "not answered") +
        ", the far end's to 10.0.0.1 " + (back ? "answered" : "not answered"));
  return {out && back ? 1 : 0, ""};
}

// Finds the registry key that holds the network driver's parameters, as a path below
// HKEY_LOCAL_MACHINE without the root's name. Callers open it under that root or put the name in
// front. It is nullopt until a device of the modem has both a driver and the class Net, so other
// devices with the same vendor prefix are passed over.
std::optional<std::string> InstallWorld::ModemDriverKey() {
  for (const setup_api::DeviceNode& device : setup_api::ListDevices()) {
    if (!device.instance_id.starts_with(kModemPrefix) || device.driver.empty()) continue;
    if (!core::EqualsIgnoreCase(device.class_name, "Net")) continue;
    return setup_api::CurrentLayout().class_root + "\\" + device.driver;
  }
  return std::nullopt;
}

ActionOutcome InstallWorld::SetDriverValue(const std::string& name, DWORD type, const std::string& data) {
  std::optional<std::string> key_path = ModemDriverKey();
  if (!key_path) return {0, "the modem has no driver key"};
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key_path->c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    return {0, "its driver key " + *key_path + " does not open"};
  }
  // A text is stored with its terminator, so "35" takes three bytes. Data of another type is
  // written byte for byte as given, so the caller must already have it in its binary form.
  std::string stored = type == REG_SZ ? data + '\0' : data;
  LONG status = RegSetValueEx(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(stored.data()),
                              static_cast<DWORD>(stored.size()));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return {0, "writing " + name + " gave " + std::to_string(status)};
  Print("driver key: " + name + " set under " + *key_path);
  return {};
}

std::optional<InstallWorld::StartedProgram> InstallWorld::StartProgram(const std::string& program,
                                                                      const std::vector<std::string>& arguments,
                                                                      std::string* failure) {
  std::string command = "\"" + program + "\"";
  // Quotes go around the program alone. Arguments are joined as they come, so one that contains
  // blanks must bring its own quotes.
  for (const std::string& argument : arguments) command += " " + argument;
  // CreateProcessA takes a pointer to writable characters, hence the copy into a vector with its
  // own terminator.
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The command line names the program, as a script's start of a file does.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    *failure = "CreateProcessA of " + program + " gave error " + std::to_string(GetLastError());
    return std::nullopt;
  }
  // The thread handle is not needed again. The process handle passes to the caller, who must close
  // it or put it into started_.
  CloseHandle(process.hThread);
  Print("started: " + command + " as process " + std::to_string(process.dwProcessId));
  return StartedProgram{program, process.hProcess, process.dwProcessId};
}

ActionOutcome InstallWorld::Start(const std::string& program, const std::vector<std::string>& arguments) {
  std::string failure;
  std::optional<StartedProgram> started = StartProgram(program, arguments, &failure);
  if (!started) return {0, failure};
  // It runs on: the run's end closes it if the script did not.
  started_.push_back(*started);
  return {};
}

ActionOutcome InstallWorld::StartAndWait(const std::string& program, const std::vector<std::string>& arguments,
                                         unsigned seconds) {
  std::string failure;
  std::optional<StartedProgram> started = StartProgram(program, arguments, &failure);
  if (!started) return {0, failure};
  DWORD waited = WaitForSingleObject(started->process, seconds * 1000);
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(started->process, &code);
  // After a timeout the program still runs, so its handle moves to started_, where EndPrograms
  // closes the program and the destructor the handle. Otherwise the handle is closed right here.
  if (waited != WAIT_OBJECT_0) {
    started_.push_back(*started);
    return {0, program + " did not end within " + std::to_string(seconds) + " s"};
  }
  CloseHandle(started->process);
  Print("ended: " + program + " with exit code " + std::to_string(code));
  // The exit code itself is the result of the step, so a program that ends with 0 gives 0, the
  // same number as a failure; the empty text tells it from a failure with a reason.
  return {static_cast<int>(code), ""};
}

ActionOutcome InstallWorld::Monitor(unsigned seconds) {
  std::string state, down, up;
  // Writes what it read into the variables outside, so that the message after a timeout can quote
  // the last state. Without the sheet or its page nothing is read and the answer is false.
  auto connected = [&] {
    HWND sheet = FindWindow(nullptr, kUtilityTitle);
    HWND page = sheet != nullptr ? FindWindowEx(sheet, nullptr, nullptr, kMonitorPage) : nullptr;
    if (page == nullptr) return false;
    state = ControlText(page, kMonitorState);
    down = ControlText(page, kMonitorDownstream);
    up = ControlText(page, kMonitorUpstream);
    // Both rates must be above zero as well, so a page that already says "Connected" but has not
    // filled in its rates is read again.
    return state == "Connected" && ShownNumber(down).value_or(0) != 0 && ShownNumber(up).value_or(0) != 0;
  };
  core::Clock& clock = machine_.clock();
  const core::Instant end = clock.Now() + std::chrono::seconds(seconds);
  // Read once before the loop, so that even a wait of 0 s looks at the page. The pause uses the
  // machine's clock, which on a headless run is the virtual one.
  bool read = connected();
  while (!read && clock.Now() < end) {
    clock.Sleep(kMonitorPoll);
    read = connected();
  }
  if (!read) {
    Print("Monitor: not \"Connected\" within " + std::to_string(seconds) + " s (it reads \"" + state + "\")");
    return {0, ""};
  }
  LineRates rates = TrainedRates();
  // Compared as numbers, so the grouping on the page does not matter: "8,128" matches 8128.
  bool same = ShownNumber(down) == rates.down && ShownNumber(up) == rates.up;
  Print("Monitor: \"" + state + "\", downstream " + down + " kbit/s, upstream " + up + " kbit/s" +
        (same ? ", the rates the line trained at" : ", not the rates the line trained at (" +
                                                        std::to_string(rates.down) + " and " +
                                                        std::to_string(rates.up) + ")"));
  return {same ? 1 : 0, ""};
}

void InstallWorld::EndPrograms() {
  for (const StartedProgram& started : started_) {
    // A wait of 0 ms only asks whether the process has ended; programs that did so on their own
    // are passed over without a line.
    if (WaitForSingleObject(started.process, 0) == WAIT_OBJECT_0) continue;
    // As the user closes it: each of its top-level windows gets WM_CLOSE until it ended (a
    // test it runs holds the close back).
    struct Owned {
      DWORD process;
      std::vector<HWND> windows;
    } owned{started.id, {}};
    // At most 30 rounds of up to 2 s each, so about a minute for a program. The windows are listed
    // anew in each round because closing one may bring up or take away others.
    for (int attempt = 0; attempt < 30 && WaitForSingleObject(started.process, 0) != WAIT_OBJECT_0; ++attempt) {
      owned.windows.clear();
      EnumWindows(
          [](HWND window, LPARAM context) -> BOOL {
            auto* mine = reinterpret_cast<Owned*>(context);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == mine->process) mine->windows.push_back(window);
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&owned));
      // Posted, not sent, so that a program which is busy does not block this loop; the wait below
      // returns early when the process ends.
      for (HWND window : owned.windows) PostMessage(window, WM_CLOSE, 0, 0);
      WaitForSingleObject(started.process, 2000);
    }
    bool ended = WaitForSingleObject(started.process, 0) == WAIT_OBJECT_0;
    Print("at the end: " + started.program + (ended ? " was still running and closed as at Exit" : " still runs: it does not close"));
  }
}

ActionOutcome InstallWorld::Dump(const std::string& name) {
  dumps_[name] = DumpMachine(machine_.root());
  Print("dump " + name + ": " + std::to_string(dumps_[name].registry.size()) + " keys and values, " +
        std::to_string(dumps_[name].files.size()) + " files");
  return {};
}

ActionOutcome InstallWorld::Copy(const std::string& from, const std::string& to) {
  // As a script's copy does, the folder it goes into is made when it is not there yet.
  std::string folder = to.substr(0, to.find_last_of('\\') == std::string::npos ? 0 : to.find_last_of('\\'));
  core::Drive::Resolved resolved;
  std::error_code made;
  // Makes one level only, so the parent must exist. For "C:\A\b.exe" the folder is "C:\A"; a
  // target without a backslash has none and skips this. If the folder cannot be made, the copy
  // below fails and reports it.
  if (!folder.empty() && GetFileAttributes(folder.c_str()) == INVALID_FILE_ATTRIBUTES &&
      machine_.drive().Resolve(folder, resolved) == ERROR_SUCCESS && std::filesystem::create_directory(resolved.host, made)) {
    Print("made: the folder " + folder);
  }
  // FALSE lets the copy replace a file that is already there.
  if (!CopyFile(from.c_str(), to.c_str(), FALSE)) {
    Print("copy: " + from + " to " + to + " failed (error " + std::to_string(GetLastError()) + ")");
    return {0, ""};
  }
  Print("copied: " + from + " to " + to);
  // A program of the media is the build's own module.
  std::string name = from.substr(from.find_last_of('\\') + 1);
  for (const auto& [file, module] : options_.programs) {
    if (core::EqualsIgnoreCase(file, name)) PrintInstalledDigest(to, module);
  }
  return {};
}

ActionOutcome InstallWorld::Delete(const std::string& path) {
  // A folder the script made goes once it is empty.
  DWORD attributes = GetFileAttributes(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so it is ruled out
  // first; a missing path then goes to DeleteFile, which reports the error.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    core::Drive::Resolved resolved;
    std::error_code failed;
    // remove does not take a folder that still holds something, so files left inside make the step
    // fail instead of vanishing with it.
    if (machine_.drive().Resolve(path, resolved) != ERROR_SUCCESS || !std::filesystem::remove(resolved.host, failed)) {
      Print("delete: the folder " + path + " cannot go (" + (failed ? failed.message() : "not on the drive") + ")");
      return {0, ""};
    }
    Print("deleted: the folder " + path);
    return {};
  }
  if (!DeleteFile(path.c_str())) {
    Print("delete: " + path + " failed (error " + std::to_string(GetLastError()) + ")");
    return {0, ""};
  }
  Print("deleted: " + path);
  return {};
}

ActionOutcome InstallWorld::WriteIni(const std::string& file, const std::string& section, const std::string& key,
                                     const std::string& value) {
  if (!WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), file.c_str())) {
    return {0, "writing [" + section + "] " + key + " into " + file + " failed"};
  }
  Print("ini: " + file + " [" + section + "] " + key + "=" + value);
  return {};
}

// Returns true when the verifier has nothing to report. The run calls it after the programs have
// ended and fails on false even if the comparison of the machine finds no difference.
bool InstallWorld::PrintViolations() {
  std::vector<kernel::Violation> violations = kernel_->verifier().Take();
  for (const kernel::Violation& violation : violations) Print("verifier: " + violation.kind + ": " + violation.text);
  return violations.empty();
}

}  // namespace velarion::tools
