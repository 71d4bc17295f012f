#pragma once

// Capture of the system's own IP-configuration report on Windows 95 (winipcfg.exe) and
// Windows NT 4.0 (ipconfig.exe): the tool writes its full report into a file beside the
// program, the report is read line by line, and the first adapter with a usable IPv4 address
// gives the process-wide captured values.

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/windows.h"

struct IpConfigAdapter {
  std::string description;
  std::string address;
  std::string gateway;
  bool dhcp_enabled = false;
  std::string dhcp_server;
};

// The captured values: the first DNS server (written by every parse) and the selected
// adapter's description, address, gateway and DHCP server (empty until one was selected).
// Written on the thread that creates the modem object, read on the user-interface thread, so
// they are copied out under a lock.
struct CapturedValues {
  std::string dns_server;
  std::string description;
  std::string address;
  std::string gateway;
  std::string dhcp_server;
};
CapturedValues CapturedIpConfig();
// Clears them, for tests.
void ResetCapturedIpConfig();

// The report read line by line.
class ReportReader {
 public:
  explicit ReportReader(std::string text) : text_(std::move(text)) {}
  // The next line without its end ("\n" or "\r\n"); false at the end of the text.
  bool ReadLine(std::string& line);
  // Lines up to one that, with its leading blanks removed, begins with the prefix; that line,
  // or an empty text at the end of the report.
  std::string ReadUntil(std::string_view prefix);
  // The value of the next line, or an empty text at the end of the report.
  std::string NextValue();

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// The text from the second character after the first ':' to the end, trailing blanks
// removed; a line without ':' gives the line from its second character.
std::string ReportLineValue(std::string_view line);

// The first adapter in report order with an address that is neither empty nor 0.0.0.0, and
// either DHCP off or a DHCP server that is neither empty nor 0.0.0.0; it becomes the captured
// adapter. Without one the captured adapter stays as it was.
void SelectCapturedAdapter(const std::vector<IpConfigAdapter>& adapters);

class IpConfigCapture {
 public:
  // How long the tool may run before it is ended and nothing is captured.
  static constexpr DWORD kToolTimeLimitMs = 30000;

  IpConfigCapture();
  virtual ~IpConfigCapture() = default;
  virtual std::string GetCommandLine() const = 0;
  // Reads the adapters of the report; the first DNS server becomes the captured one.
  virtual void Parse(ReportReader& report, std::vector<IpConfigAdapter>& adapters) const = 0;

  // Runs the tool, parses its report, deletes the file and selects the adapter.
  void Run();
  const std::string& capture_path() const { return capture_path_; }

 protected:
  // The parse both tools share; the Windows 95 report has lease lines for every adapter, the
  // NT 4.0 one only for DHCP adapters.
  void ParseReport(ReportReader& report, std::vector<IpConfigAdapter>& adapters, bool every_adapter_has_lease) const;

 private:
  std::string capture_path_;
};

class WinIpCfgCapture final : public IpConfigCapture {
 public:
  std::string GetCommandLine() const override;
  void Parse(ReportReader& report, std::vector<IpConfigAdapter>& adapters) const override;
};

class IpConfigExeCapture final : public IpConfigCapture {
 public:
  std::string GetCommandLine() const override;
  void Parse(ReportReader& report, std::vector<IpConfigAdapter>& adapters) const override;
};
