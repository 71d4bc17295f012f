/*
 * Runs a hidden system tool that writes an IP-configuration report to a file, parses that file and
 * keeps the chosen adapter's values in one process-wide store behind a lock. Run drives the
 * sequence, and its subclasses supply the command line and tell ParseReport whether every adapter
 * has lease lines. ParseReport finds some lines by label and takes others by position, so the
 * order of its reads must match the order of lines in the report.
 */
#include "utility/diag/ip_config_capture.h"

#include <cstdio>
#include <mutex>

#include "platform/core/lock.h"
#include "utility/base/system.h"

namespace {

struct Captured {
  velarion::core::Lock lock;
  CapturedValues values VEL_GUARDED_BY(lock);
};

Captured& Store() {
  // Allocated once and never deleted, so the store stays usable while static objects are destroyed
  // at exit.
  static Captured& captured = *new Captured;
  return captured;
}

void SetDnsServer(std::string server) {
  Captured& captured = Store();
  velarion::core::LockGuard guard(captured.lock);
  captured.values.dns_server = std::move(server);
}

bool Usable(const std::string& address) { return !address.empty() && address != "0.0.0.0"; }

std::string ReadWholeFile(std::FILE* file) {
  std::string text;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  return text;
}

}  // namespace

CapturedValues CapturedIpConfig() {
  Captured& captured = Store();
  velarion::core::LockGuard guard(captured.lock);
  return captured.values;
}

void ResetCapturedIpConfig() {
  Captured& captured = Store();
  velarion::core::LockGuard guard(captured.lock);
  captured.values = {};
}

bool ReportReader::ReadLine(std::string& line) {
  if (at_ >= text_.size()) return false;
  std::size_t end = text_.find('\n', at_);
  if (end == std::string::npos) end = text_.size();
  line.assign(text_, at_, end - at_);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // For a last line without a newline this is one past the size, which the test at the top also
  // takes as the end.
  at_ = end + 1;
  return true;
}

// The reader never goes back, so a prefix that does not occur uses up the rest of the report and
// later reads give empty texts.
std::string ReportReader::ReadUntil(std::string_view prefix) {
  std::string line;
  while (ReadLine(line)) {
    std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && std::string_view(line).substr(first).starts_with(prefix)) return line;
  }
  return {};
}

std::string ReportReader::NextValue() {
  std::string line;
  return ReadLine(line) ? ReportLineValue(line) : std::string();
}

std::string ReportLineValue(std::string_view line) {
  std::size_t colon = line.find(':');
  std::size_t start = colon == std::string_view::npos ? 1 : colon + 2;
  if (start >= line.size()) return {};
  std::string_view value = line.substr(start);
  std::size_t last = value.find_last_not_of(" \t");
  return last == std::string_view::npos ? std::string() : std::string(value.substr(0, last + 1));
}

void SelectCapturedAdapter(const std::vector<IpConfigAdapter>& adapters) {
  for (const IpConfigAdapter& adapter : adapters) {
    if (!Usable(adapter.address)) continue;
    if (adapter.dhcp_enabled && !Usable(adapter.dhcp_server)) continue;
    Captured& captured = Store();
    // One lock covers all four assignments, so a reader cannot get the address of one adapter with
    // the gateway of another. The DNS server is left as ParseReport stored it.
    velarion::core::LockGuard guard(captured.lock);
    captured.values.description = adapter.description;
    captured.values.address = adapter.address;
    captured.values.gateway = adapter.gateway;
    captured.values.dhcp_server = adapter.dhcp_server;
    return;
  }
}

IpConfigCapture::IpConfigCapture() : capture_path_(GetModuleDirFilePath("winipcfg.txt")) {}

void IpConfigCapture::ParseReport(ReportReader& report, std::vector<IpConfigAdapter>& adapters,
                                  bool every_adapter_has_lease) const {
  // Stored even when the label is missing; an empty text then replaces the earlier server.
  SetDnsServer(ReportLineValue(report.ReadUntil("DNS Servers")));
  report.ReadUntil("NetBIOS Resolution Uses");
  for (;;) {
    std::string description = report.ReadUntil("Description");
    // The end of the report ends the list; no empty adapter is made from it.
    if (description.empty()) return;
    IpConfigAdapter adapter;
    adapter.description = ReportLineValue(description);
    adapter.dhcp_enabled = ReportLineValue(report.ReadUntil("DHCP Enabled")) == "Yes";
    // From here the lines are taken by position: address, subnet mask, gateway and, with DHCP on,
    // the DHCP server.
    adapter.address = report.NextValue();
    report.NextValue();  // the subnet mask
    adapter.gateway = report.NextValue();
    if (adapter.dhcp_enabled) adapter.dhcp_server = report.NextValue();
    // Searching for a lease line that an adapter does not have would run on into the next
    // adapter's section and swallow it, hence the condition.
    if (every_adapter_has_lease || adapter.dhcp_enabled) report.ReadUntil("Lease Expires");
    adapters.push_back(std::move(adapter));
  }
}

void IpConfigCapture::Run() {
  // CreateProcessA takes the command line as a writable buffer, so it needs a local string.
  std::string command_line = GetCommandLine();
  std::string folder = GetModuleDirFilePath("");
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                      folder.c_str(), &startup, &process)) {
    return;
  }
  // The creating thread may hold the factory's lock, so a tool that hangs is ended.
  bool ended = WaitForSingleObject(process.hProcess, kToolTimeLimitMs) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (!ended) {
    // A later run must not read what the ended tool left.
    DeleteFile(capture_path_.c_str());
    return;
  }
  std::FILE* file = velarion::win32::CrtOpen(capture_path_.c_str(), "r");
  if (file == nullptr) return;
  ReportReader report(ReadWholeFile(file));
  std::vector<IpConfigAdapter> adapters;
  Parse(report, adapters);
  // Closed before the deletion, which Windows can refuse while the file is open.
  std::fclose(file);
  DeleteFile(capture_path_.c_str());
  SelectCapturedAdapter(adapters);
}

std::string WinIpCfgCapture::GetCommandLine() const {
  return "winipcfg.exe /all /batch \"" + capture_path() + "\"";
}

void WinIpCfgCapture::Parse(ReportReader& report, std::vector<IpConfigAdapter>& adapters) const {
  ParseReport(report, adapters, true);
}

std::string IpConfigExeCapture::GetCommandLine() const {
  // The redirection is the command interpreter's work; CreateProcessA would pass ">" to the tool
  // as an argument. The quotes keep a path with blanks in one piece.
  return "cmd /c ipconfig.exe /all >\"" + capture_path() + "\"";
}

void IpConfigExeCapture::Parse(ReportReader& report, std::vector<IpConfigAdapter>& adapters) const {
  ParseReport(report, adapters, false);
}
