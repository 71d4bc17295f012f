/*
 * Checks how the utility runs winipcfg or ipconfig, reads the report file and keeps the values of
 * one adapter. Run starts the tool, parses its file, stores the first adapter that qualifies for
 * CapturedIpConfig and deletes the file. The captured values are shared by the whole process and
 * outlive the capture object, so the fixture's TearDown clears them and one test resets them
 * between two tools. Fixed reports exercise the parsers, while the tools installed with the
 * network modules cover failures and a scripted adapter. The last test pins down the line rules on
 * which both parsers rest.
 */
#include <string>
#include <vector>

#include "tests/utility/diag/diag_test.h"
#include "utility/diag/ip_config_capture.h"

namespace velarion::testing {
namespace {

// Both tools write to this one file beside the program, so the folder has to match the one in
// DiagTest's kProgram.
constexpr const char* kCapturePath = "C:\\Program Files\\Velarion\\winipcfg.txt";

// A Windows 95 report: a dial-up adapter without address first, then a static Ethernet
// adapter; both have lease lines, as winipcfg writes them for every adapter.
constexpr const char* kWin95Report =
    "\r\nWindows 98 IP Configuration\r\n\r\n"
    "\tHost Name . . . . . . . . . : PC\r\n"
    "\tDNS Servers . . . . . . . . : 192.168.0.1  \r\n"
    "\t                              10.0.0.53\r\n"
    "\tNode Type . . . . . . . . . : Broadcast\r\n"
    "\tNetBIOS Resolution Uses DNS : No\r\n\r\n"
    "0 Ethernet adapter :\r\n\r\n"
    "\tDescription . . . . . . . . : PPP Adapter.\r\n"
    "\tPhysical Address. . . . . . : 44-45-53-54-00-00\r\n"
    "\tDHCP Enabled. . . . . . . . : Yes\r\n"
    "\tIP Address. . . . . . . . . : 0.0.0.0\r\n"
    "\tSubnet Mask . . . . . . . . : 0.0.0.0\r\n"
    "\tDefault Gateway . . . . . . : \r\n"
    "\tDHCP Server . . . . . . . . : 255.255.255.255\r\n"
    "\tLease Obtained. . . . . . . : \r\n"
    "\tLease Expires . . . . . . . : \r\n\r\n"
    "1 Ethernet adapter :\r\n\r\n"
    "\tDescription . . . . . . . . : Fast Ethernet Adapter\r\n"
    "\tPhysical Address. . . . . . : 00-0A-E6-11-22-33\r\n"
    "\tDHCP Enabled. . . . . . . . : No\r\n"
    "\tIP Address. . . . . . . . . : 192.168.0.2  \r\n"
    "\tSubnet Mask . . . . . . . . : 255.255.255.0\r\n"
    "\tDefault Gateway . . . . . . : 192.168.0.1\r\n"
    "\tPrimary WINS Server . . . . : \r\n"
    "\tLease Obtained. . . . . . . : \r\n"
    "\tLease Expires . . . . . . . : \r\n";

// An NT 4.0 report: a DHCP adapter whose server reads 0.0.0.0, a static adapter without
// lease lines, then a DHCP adapter that qualifies.
constexpr const char* kNt4Report =
    "\nWindows NT IP Configuration\n\n"
    "\tHost Name . . . . . . . . . : pc\n"
    "\tDNS Servers . . . . . . . . : 10.0.0.53\n"
    "\tNetBIOS Resolution Uses DNS : No\n\n"
    "Ethernet adapter NdisWan4 :\n\n"
    "\tDescription . . . . . . . . : NdisWan Adapter\n"
    "\tDHCP Enabled. . . . . . . . : Yes\n"
    "\tIP Address. . . . . . . . . : 10.1.1.1\n"
    "\tSubnet Mask . . . . . . . . : 255.0.0.0\n"
    "\tDefault Gateway . . . . . . : \n"
    "\tDHCP Server . . . . . . . . : 0.0.0.0\n"
    "\tLease Obtained. . . . . . . : \n"
    "\tLease Expires . . . . . . . : \n\n"
    "Ethernet adapter E100B1 :\n\n"
    "\tDescription . . . . . . . . : Static Adapter\n"
    "\tDHCP Enabled. . . . . . . . : No\n"
    "\tIP Address. . . . . . . . . : 0.0.0.0\n"
    "\tSubnet Mask . . . . . . . . : 0.0.0.0\n"
    "\tDefault Gateway . . . . . . : \n"
    "\tPrimary WINS Server . . . . : \n\n"
    "Ethernet adapter El90x1 :\n\n"
    "\tDescription . . . . . . . . : DHCP Adapter\n"
    "\tDHCP Enabled. . . . . . . . : Yes\n"
    "\tIP Address. . . . . . . . . : 192.168.5.20\n"
    "\tSubnet Mask . . . . . . . . : 255.255.255.0\n"
    "\tDefault Gateway . . . . . . : 192.168.5.1\n"
    "\tDHCP Server . . . . . . . . : 192.168.5.1\n"
    "\tLease Obtained. . . . . . . : Monday\n"
    "\tLease Expires . . . . . . . : Tuesday\n";

// Registers tools with known output and looks for the capture file on the scripted drive. The
// command line is built by the code under test, so a wrong path or a missing redirection leaves
// the report unread.
class CaptureTest : public DiagTest {
 protected:
  // Stand-ins that print a fixed report: winipcfg into its "/batch" file, ipconfig to the
  // shell's redirection.
  void ToolsPrint(std::string report) {
    // The report is captured by value because the program runs long after ToolsPrint has returned.
    win32::RegisterProgram("winipcfg.exe", [report](win32::ProgramRun& run) -> std::optional<DWORD> {
      // The quoted path contains a blank and must still arrive as a single third argument after
      // /all and /batch. Otherwise the tool exits with 1 and writes nothing, and the test sees no
      // values.
      if (run.arguments.size() != 3 || run.arguments[2] != kCapturePath) return 1;
      // Binary mode keeps the report's \r\n as it is; text mode on Windows would turn it into
      // \r\r\n.
      std::FILE* file = win32::CrtOpen(run.arguments[2].c_str(), "wb");
      std::fwrite(report.data(), 1, report.size(), file);
      std::fclose(file);
      return 0;
    });
    win32::RegisterProgram("ipconfig.exe", [report](win32::ProgramRun& run) -> std::optional<DWORD> {
      // This tool knows nothing of the file: its output gets there only through the shell's ">" in
      // the command line.
      run.output = report;
      return 0;
    });
  }
  bool CaptureFileExists() { return GetFileAttributes(kCapturePath) != INVALID_FILE_ATTRIBUTES; }
};

TEST_F(CaptureTest, WindowsNinetyFiveSkipsTheDialUpAdapterAtZero) {
  ToolsPrint(kWin95Report);
  WinIpCfgCapture capture;
  EXPECT_EQ(capture.GetCommandLine(), "winipcfg.exe /all /batch \"C:\\Program Files\\Velarion\\winipcfg.txt\"");
  capture.Run();
  CapturedValues captured = CapturedIpConfig();
  // Of the two servers in the report only the first is kept; the second stands on a line of its
  // own without a label.
  EXPECT_EQ(captured.dns_server, "192.168.0.1") << "the address without its two blanks";
  EXPECT_EQ(captured.description, "Fast Ethernet Adapter");
  EXPECT_EQ(captured.address, "192.168.0.2");
  EXPECT_EQ(captured.gateway, "192.168.0.1");
  EXPECT_EQ(captured.dhcp_server, "");
  EXPECT_FALSE(CaptureFileExists());
  // Exactly one process was started, with the command line that GetCommandLine promises.
  EXPECT_EQ(win32::StartedCommandLines(), std::vector<std::string>{capture.GetCommandLine()});
}

TEST_F(CaptureTest, NtFourReadsAStaticAdapterWithoutLeaseLines) {
  ToolsPrint(kNt4Report);
  IpConfigExeCapture capture;
  EXPECT_EQ(capture.GetCommandLine(), "cmd /c ipconfig.exe /all >\"C:\\Program Files\\Velarion\\winipcfg.txt\"");
  // Parsing is tried first on the text alone, without a tool or a file, so that the list of
  // adapters can be seen before Run picks one.
  ReportReader report(kNt4Report);
  std::vector<IpConfigAdapter> adapters;
  capture.Parse(report, adapters);
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[1].description, "Static Adapter");
  // A static adapter ends without lease lines. Its reader has to stop at the end of its own block,
  // or the DHCP adapter after it would be swallowed.
  EXPECT_FALSE(adapters[1].dhcp_enabled);
  EXPECT_EQ(adapters[2].description, "DHCP Adapter") << "the static adapter's reader ran into the next one";
  EXPECT_EQ(adapters[2].dhcp_server, "192.168.5.1");

  capture.Run();
  CapturedValues captured = CapturedIpConfig();
  EXPECT_EQ(captured.description, "DHCP Adapter") << "a DHCP server of 0.0.0.0 does not qualify";
  EXPECT_EQ(captured.gateway, "192.168.5.1");
  EXPECT_EQ(captured.dhcp_server, "192.168.5.1");
  EXPECT_EQ(captured.dns_server, "10.0.0.53");
  EXPECT_FALSE(CaptureFileExists());

  // The Windows 95 reader looks for each adapter's lease line, which the static adapter lacks:
  // it runs into the next adapter's and loses that one.
  ReportReader again(kNt4Report);
  adapters.clear();
  WinIpCfgCapture().Parse(again, adapters);
  // Three blocks give two entries here, which is why the two Windows versions need parsers of
  // their own.
  EXPECT_EQ(adapters.size(), 2u);
}

TEST_F(CaptureTest, NoQualifyingAdapterKeepsTheEarlierValuesAndStillDeletesTheFile) {
  ToolsPrint(kWin95Report);
  WinIpCfgCapture().Run();
  std::string only_dial_up = std::string(kWin95Report).substr(0, std::string(kWin95Report).find("1 Ethernet"));
  ToolsPrint(only_dial_up);
  WinIpCfgCapture().Run();
  // A report without a usable adapter must not wipe what an earlier run found, though its file is
  // still deleted.
  EXPECT_EQ(CapturedIpConfig().description, "Fast Ethernet Adapter");
  EXPECT_FALSE(CaptureFileExists());
}

// A hanging tool costs exactly the time limit on the machine's clock, while a missing or silent
// one costs nothing. In these cases Run returns normally, with the values empty and no file left
// behind.
TEST_F(CaptureTest, ToolsThatFailCaptureNothing) {
  struct Case {
    const char* name;
    net::ToolBehaviour behaviour;
    DWORD elapsed_ms;
  } cases[] = {
      {"missing", net::ToolBehaviour::Missing, 0},
      {"hangs", net::ToolBehaviour::Hangs, IpConfigCapture::kToolTimeLimitMs},
      {"writes nothing", net::ToolBehaviour::WritesNothing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::NetworkSwitches switches;
    switches.ip_config_tools = c.behaviour;
    // Install replaces the registered programs, so each round meets only the tools with its own
    // behaviour.
    Install(switches);
    DWORD start = GetTickCount();
    WinIpCfgCapture().Run();
    EXPECT_EQ(GetTickCount() - start, c.elapsed_ms);
    EXPECT_EQ(CapturedIpConfig().dns_server, "");
    EXPECT_EQ(CapturedIpConfig().description, "");
    EXPECT_FALSE(CaptureFileExists());
  }
  // Through the shell, a tool that prints nothing leaves an empty file, which gives empty values.
  IpConfigExeCapture().Run();
  // The loop's last switches still apply, so ipconfig writes nothing here either.
  EXPECT_EQ(CapturedIpConfig().description, "");
  EXPECT_FALSE(CaptureFileExists());
}

// Here the tools describe the scripted network itself, so the values pass from the interface
// record through the printed report and back through the parser. Both report styles have to give
// the same result for the same adapter.
TEST_F(CaptureTest, TheMachinesOwnToolsReportItsAdapters) {
  net::InterfaceRecord ethernet;
  ethernet.index = 2;
  ethernet.description = "Fast Ethernet Adapter";
  ethernet.physical_address = {0, 1, 2, 3, 4, 5};
  ethernet.dhcp_enabled = true;
  ethernet.dhcp_server = 0xC0A80001;
  ethernet.gateways = {0xC0A80001};
  network().AddInterface(ethernet);
  network().AddAddress({0xC0A80002, 0xFFFFFF00, 2});
  network().SetDnsServers({0x0A000035, 0x0A000036});
  for (bool windows_95 : {true, false}) {
    // Without the reset, the second tool could fail and still pass on the values left by the
    // first.
    ResetCapturedIpConfig();
    if (windows_95) {
      WinIpCfgCapture().Run();
    } else {
      IpConfigExeCapture().Run();
    }
    CapturedValues captured = CapturedIpConfig();
    EXPECT_EQ(captured.dns_server, "10.0.0.53") << windows_95;
    EXPECT_EQ(captured.description, "Fast Ethernet Adapter") << windows_95;
    EXPECT_EQ(captured.address, "192.168.0.2") << windows_95;
    EXPECT_EQ(captured.gateway, "192.168.0.1") << windows_95;
    EXPECT_EQ(captured.dhcp_server, "192.168.0.1") << windows_95;
  }
}

// A value starts two characters after the first colon, which skips the blank and leaves the later
// colons of a time alone; trailing blanks are dropped. A line without a colon loses just its first
// character, as if the colon stood right before the line, so "x" gives an empty value.
TEST(ReportLineTest, ValuesOfLines) {
  struct Case {
    const char* line;
    const char* value;
  } cases[] = {
      {"\tIP Address. . . . . . . . . : 192.168.0.2  ", "192.168.0.2"},
      {"\tDefault Gateway . . . . . . : ", ""},
      {"\tDefault Gateway . . . . . . :", ""},
      {"", ""},
      {"x", ""},
      {"  no colon here", " no colon here"},
      {"Time: 12:00:00 AM", "12:00:00 AM"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportLineValue(c.line), c.value) << '"' << c.line << '"';
  // The text mixes \r\n, a blank line, a bare \n and a last line without an end, and the reader
  // has to cope with all of them. ReadUntil returns the whole matching line with its indentation
  // and leaves the reader behind it.
  ReportReader report("a\r\n\r\n  DHCP Enabled: Yes\nlast");
  EXPECT_EQ(report.ReadUntil("DHCP"), "  DHCP Enabled: Yes");
  // The next line is "last", which has no colon, so its value starts at the second character.
  EXPECT_EQ(report.NextValue(), "ast");
  EXPECT_EQ(report.NextValue(), "") << "the end of the report";
  // At the end of the report a search gives an empty string, so a label that is absent ends the
  // reading instead of looping.
  EXPECT_EQ(report.ReadUntil("DHCP"), "");
}

}  // namespace
}  // namespace velarion::testing
