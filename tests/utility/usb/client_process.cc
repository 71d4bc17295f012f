// The utility's client in a process of its own, against the kernel host of the same machine
// root: it waits for the modem's showtime, then prints one line per operation.
//
//   usb_client_process ROOT

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/core/byte_order.h"
#include "platform/core/machine.h"
#include "records/control_records.h"
#include "utility/core/cmv_engine.h"
#include "utility/core/control_client.h"
#include "utility/core/driver_config.h"

using namespace velarion;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  core::MachineOptions options;
  options.root = argv[1];
  options.clock.kind = core::ClockKind::Real;
  core::Machine machine(options);
  core::Machine::ScopedCurrent current(machine);
  auto registration = machine.clock().RegisterThread("client");

  // The driver may still be taking its adapter; the line trains in real time. Showtime is
  // awaited through the line state (function 9).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(170);
  while (std::chrono::steady_clock::now() < deadline) {
    BYTE input[132];
    BYTE output[132];
    utility::BlankRecord(input, 0);
    utility::BlankRecord(output, 0);
    if (utility::SendRecord(control_records::IOCTL_USBADSL_GET_LINE_STATE, input, output) == 0 &&
        core::LoadLe32(output + 8) == 0x40) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  DWORD link = 0;
  CvlReadLinkStatus(&link);
  std::printf("link %lu\n", static_cast<unsigned long>(link));
  std::printf("present %d\n", CvlUsbModemPresent());

  std::printf("reset %d\n", CvlResetOAMCounters());
  std::printf("f4 %d\n", CvlSendF4EndToEndLoopback());
  // The loopback cell's answer is awaited until it is counted (at most 5 s), then a second longer
  // in which a doubled answer would be counted too.
  CVL_OAM_COUNTERS counters{};
  int read = 0;
  for (int wait = 0; wait < 100; ++wait) {
    read = CvlReadOAMCounters(&counters);
    if (read != 0 || counters.Words[kCvlOamF4EndToEndReceived / 4] != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (read == 0) {
    Sleep(1000);
    read = CvlReadOAMCounters(&counters);
  }
  std::printf("counters %d %lu %lu\n", read, static_cast<unsigned long>(counters.Words[kCvlOamF4EndToEndSent / 4]),
              static_cast<unsigned long>(counters.Words[kCvlOamF4EndToEndReceived / 4]));
  BYTE address[8];
  std::string text;
  int mac = CvlReadMacAddress(address, &text);
  std::printf("mac %d %zu\n", mac, text.size());
  DWORD code = 0;
  BYTE d1 = 0, d2 = 0, d3 = 0;
  int failed = CvlReadLastFailedStatusDetails(&code, &d1, &d2, &d3);
  std::printf("failed %d %lu\n", failed, static_cast<unsigned long>(code));
  BYTE stats[92];
  std::printf("stats %d\n", CvlGetDriverStats(stats));
  CVL_SM_CMV_BLOCK block{};
  int sm = CvlGetDriverSMCMV(&block);
  std::printf("sm %d %lu\n", sm, static_cast<unsigned long>((block.Words[20] >> 8) & 0xF));
  DWORD version = 0;
  int controller = CvlReadUsbControllerVersion(&version);
  std::printf("controller %d %d\n", controller, version != 0 ? 1 : 0);
  BYTE eeprom[24] = {};
  int eeprom_read = CvlReadEeprom(96, 24, eeprom);
  std::printf("eeprom %d %.9s\n", eeprom_read, reinterpret_cast<const char*>(eeprom + 12));
  std::printf("driver %s|\n", CvlGetVersionString(201).c_str());
  DWORD rate = 0;
  int rated = CvlReadReceiveLineRate(&rate);
  std::printf("rate %d %lu\n", rated, static_cast<unsigned long>(rate));
  DWORD vpi = 0, vci = 0;
  int vpi_read = CvlReadATMVPI(&vpi);
  int vci_read = CvlReadATMVCI(&vci);
  std::printf("vc %d %d %lu %lu\n", vpi_read, vci_read, static_cast<unsigned long>(vpi), static_cast<unsigned long>(vci));
  return 0;
}
