#pragma once

// Puts the network's built-in modules and tools into the Win32 layer's tables: the IP helper
// library "iphlpapi.dll", the SNMP agent "inetmib1.dll", and the IP-configuration tools
// "winipcfg.exe" and "ipconfig.exe". A program calls it once at its start, a test after each
// reset of the module table, with switches for a PC that lacks a piece.

#include <string>

namespace velarion::net {

enum class ToolBehaviour {
  Reports,       // writes the report of the machine's adapters
  Missing,       // is not installed: the process does not start
  Hangs,         // never ends until it is terminated, writing nothing
  WritesNothing, // ends at once without a report
};

struct NetworkSwitches {
  bool ip_helper = true;
  // An entry point left out of the IP helper library ("GetIfEntry"); empty: none.
  std::string ip_helper_missing_entry;
  bool snmp_agent = true;
  bool snmp_init_fails = false;
  ToolBehaviour ip_config_tools = ToolBehaviour::Reports;
};

void InstallNetworkModules(const NetworkSwitches& switches = {});

}  // namespace velarion::net
