/*
 * Fills the Win32 layer's module and program tables according to the switches. The two tools share
 * one report builder, which reads the current network's tables at each run, so a report shows the
 * network attached at that time and not the one at installation. ipconfig hands its report back as
 * the run's output, while winipcfg writes it to the file named on its command line.
 */
#include "platform/net/net_modules.h"

#include <cstdio>

#include "platform/core/text.h"
#include "platform/net/iphlpapi.h"
#include "platform/net/network.h"
#include "platform/net/snmp.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "platform/win32/process.h"

namespace velarion::net {

namespace {

enum class ReportKind { WinIpCfg, IpConfig };

// One report line in the tools' layout: a tab, the label padded with ". " to the colon's
// column, then the value.
void Line(std::string& out, std::string_view label, std::string_view value) {
  // A dot goes in at odd lengths and a space at even ones, so the dots of all labels stand in the
  // same columns. "Host Name" has 9 characters and starts with a dot; a label beyond 28 characters
  // is cut.
  std::string padded(label);
  while (padded.size() < 28) padded += padded.size() % 2 == 0 ? ' ' : '.';
  out += "\t" + padded.substr(0, 28) + ": " + std::string(value) + "\n";
}

std::string PhysicalText(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    if (i > 0) text += '-';
    text += digits;
  }
  return text;
}

std::string Report(ReportKind kind) {
  NetworkTables tables = CurrentNetwork().Tables();
  std::string out = kind == ReportKind::WinIpCfg ? "\nWindows IP Configuration\n\n" : "\nWindows NT IP Configuration\n\n";
  Line(out, "Host Name", tables.host_name);
  Line(out, "DNS Servers", tables.dns_servers.empty() ? "" : FormatIpv4(tables.dns_servers[0]));
  // Further servers line up under the first value: 8 columns for the tab, 28 for the label and 2
  // for the colon and space make 38.
  for (std::size_t i = 1; i < tables.dns_servers.size(); ++i) out += std::string(38, ' ') + FormatIpv4(tables.dns_servers[i]) + "\n";
  Line(out, "Node Type", "Broadcast");
  Line(out, "NetBIOS Scope ID", "");
  Line(out, "IP Routing Enabled", "No");
  Line(out, "WINS Proxy Enabled", "No");
  Line(out, "NetBIOS Resolution Uses DNS", "No");
  int number = 0;
  for (const InterfaceRecord& record : tables.interfaces) {
    if (record.type == MIB_IF_TYPE_LOOPBACK) continue;
    Ipv4 address = 0, mask = 0;
    for (const AddressEntry& entry : tables.addresses) {
      if (entry.interface_index == record.index) {
        address = entry.address;
        mask = entry.mask;
        break;
      }
    }
    // winipcfg numbers its adapters from 0, and since the loopback was skipped above it uses up no
    // number; ipconfig gives the adapter's name instead.
    out += kind == ReportKind::WinIpCfg ? "\n" + std::to_string(number++) + " Ethernet adapter :\n\n"
                                        : "\nEthernet adapter " + record.name + " :\n\n";
    Line(out, "Description", record.description);
    Line(out, "Physical Address", PhysicalText(record.physical_address));
    Line(out, "DHCP Enabled", record.dhcp_enabled ? "Yes" : "No");
    Line(out, "IP Address", FormatIpv4(address));
    Line(out, "Subnet Mask", FormatIpv4(mask));
    Line(out, "Default Gateway", record.gateways.empty() ? "" : FormatIpv4(record.gateways[0]));
    if (record.dhcp_enabled) Line(out, "DHCP Server", FormatIpv4(record.dhcp_server));
    Line(out, "Primary WINS Server", "");
    Line(out, "Secondary WINS Server", "");
    // winipcfg prints the lease labels for an adapter without DHCP too, with empty values, where
    // ipconfig leaves both lines out.
    if (kind == ReportKind::WinIpCfg || record.dhcp_enabled) {
      Line(out, "Lease Obtained", record.dhcp_enabled ? "01 01 26 12:00:00 AM" : "");
      Line(out, "Lease Expires", record.dhcp_enabled ? "02 01 26 12:00:00 AM" : "");
    }
  }
  return out;
}

win32::BuiltInProgram Tool(ReportKind kind, ToolBehaviour behaviour) {
  // The kind and behaviour are captured by value because the registered program runs after this
  // function has returned. An empty result stands for a process that does not end, a number for
  // its exit code.
  return [kind, behaviour](win32::ProgramRun& run) -> std::optional<DWORD> {
    if (behaviour == ToolBehaviour::Hangs) return std::nullopt;
    if (behaviour == ToolBehaviour::WritesNothing) return 0;
    std::string report = Report(kind);
    if (kind == ReportKind::IpConfig) {
      run.output = report;
      return 0;
    }
    // winipcfg writes its own file: "/batch" and the file's name.
    for (std::size_t i = 0; i + 1 < run.arguments.size(); ++i) {
      if (!core::EqualsIgnoreCase(run.arguments[i], "/batch")) continue;
      std::FILE* file = win32::CrtOpen(run.arguments[i + 1].c_str(), "w");
      // A file that cannot be opened shows in the exit code, 1 in place of 0.
      if (file == nullptr) return 1;
      std::fwrite(report.data(), 1, report.size(), file);
      std::fclose(file);
      return 0;
    }
    return 0;
  };
}

}  // namespace

void InstallNetworkModules(const NetworkSwitches& switches) {
  if (switches.ip_helper) {
    win32::ModuleDefinition iphlpapi;
    iphlpapi.name = "iphlpapi.dll";
    iphlpapi.exports = {
        {"GetIfEntry", reinterpret_cast<FARPROC>(&GetIfEntry)},
        {"GetIfTable", reinterpret_cast<FARPROC>(&GetIfTable)},
        {"GetAdaptersInfo", reinterpret_cast<FARPROC>(&GetAdaptersInfo)},
        {"GetNetworkParams", reinterpret_cast<FARPROC>(&GetNetworkParams)},
        {"GetBestInterface", reinterpret_cast<FARPROC>(&GetBestInterface)},
    };
    // The entry has to go before the definition is moved into the module table; a lookup of that
    // name then finds no export while the rest of the library stays available.
    iphlpapi.exports.erase(switches.ip_helper_missing_entry);
    win32::RegisterModule(std::move(iphlpapi));
  }
  // The failing variant takes the place of SnmpExtensionInit under the same export name, so a
  // caller finds the entry point and meets the failure when calling it.
  if (switches.snmp_agent) {
    win32::ModuleDefinition agent;
    agent.name = "inetmib1.dll";
    agent.exports = {
        {"SnmpExtensionInit", switches.snmp_init_fails ? reinterpret_cast<FARPROC>(&FailingSnmpExtensionInit)
                                                       : reinterpret_cast<FARPROC>(&SnmpExtensionInit)},
        {"SnmpExtensionInitEx", reinterpret_cast<FARPROC>(&SnmpExtensionInitEx)},
        {"SnmpExtensionQuery", reinterpret_cast<FARPROC>(&SnmpExtensionQuery)},
        {"SnmpExtensionTrap", reinterpret_cast<FARPROC>(&SnmpExtensionTrap)},
        {"SnmpExtensionClose", reinterpret_cast<FARPROC>(&SnmpExtensionClose)},
    };
    win32::RegisterModule(std::move(agent));
  }
  // Unlike the modules, which are simply not registered when switched off, missing tools are taken
  // out, so a registration from an earlier call does not survive.
  if (switches.ip_config_tools != ToolBehaviour::Missing) {
    win32::RegisterProgram("winipcfg.exe", Tool(ReportKind::WinIpCfg, switches.ip_config_tools));
    win32::RegisterProgram("ipconfig.exe", Tool(ReportKind::IpConfig, switches.ip_config_tools));
  } else {
    win32::UnregisterProgram("winipcfg.exe");
    win32::UnregisterProgram("ipconfig.exe");
  }
}

}  // namespace velarion::net
