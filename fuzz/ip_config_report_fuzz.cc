// Parses arbitrary text as the IP-configuration report of both tools: every value must come
// from the text (no longer than it), and the parse must end.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "utility/diag/ip_config_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and kept for all later ones; the machine is never deleted, so it
  // still exists when the static scope object below is destroyed at exit.
  static velarion::core::Machine& machine = *new velarion::core::Machine(
      {.root = std::filesystem::temp_directory_path() / "fuzz_ip_config_report", .clock = {}, .seed = 1, .os = {}});
  static velarion::core::Machine::ScopedCurrent current(machine);
  std::string text(reinterpret_cast<const char*>(data), size);
  WinIpCfgCapture windows_95;
  IpConfigExeCapture windows_nt;
  for (const IpConfigCapture* capture : {static_cast<const IpConfigCapture*>(&windows_95),
                                         static_cast<const IpConfigCapture*>(&windows_nt)}) {
    // A new reader and list for each parser, so nothing the first consumed or found reaches the
    // second.
    ReportReader report(text);
    std::vector<IpConfigAdapter> adapters;
    capture->Parse(report, adapters);
    // Empty text must therefore give no adapters at all.
    if (adapters.size() > size) std::abort();
    for (const auto& adapter : adapters) {
      for (const std::string* value : {&adapter.description, &adapter.address, &adapter.gateway, &adapter.dhcp_server}) {
        // An empty value passes; any other must stand in the text as one unbroken run.
        if (value->size() > size || (!value->empty() && text.find(*value) == std::string::npos)) std::abort();
      }
    }
    // Also runs on an empty list; nothing is checked afterwards.
    SelectCapturedAdapter(adapters);
  }
  return 0;
}
