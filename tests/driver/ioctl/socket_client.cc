// A second process that uses the control device the utility's way over the device socket, for
// the tests: it prints one line per answer on standard output.
//
//   ioctl_socket_client SOCKET requests   reads and writes, then "cmv" and one user CMV
//   ioctl_socket_client SOCKET hang       one user CMV, waiting until it is killed

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "records/control_records.h"
#include "tests/driver/ioctl/socket_path.h"

using namespace velarion;
using namespace velarion::testing;
using namespace control_records;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string error;
  auto connection = win32::DeviceClient::Connect(argv[1], &error);
  if (connection == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::string scenario = argv[2];
  bool hang = scenario == "hang";
  // The device's time is the test's virtual time, which moves only as fast as the test advances
  // it on a machine that may be loaded; the utility's 2000 ms wait, tested in virtual time in
  // the test process, becomes a bound in real time here that no loaded run reaches.
  SocketPath path(std::move(connection), hang ? std::chrono::hours(1) : std::chrono::seconds(60));
  UtilityClient client(path);
  std::vector<std::uint8_t> cmv = UtilityClient::Form(kUserCmv);
  // INFO 10, read: preamble, type 1 read from the host, index 0xDCDC, the group, the address.
  const std::uint16_t words[8] = {0x535C, 0x1010, 0xDCDC, ('I' << 8) | 'N', ('F' << 8) | 'O', 10, 0, 0};
  for (int i = 0; i < 8; ++i) core::StoreLe16(cmv.data() + 15 + 2 * i, words[i]);
  if (hang) {
    client.User(cmv);
    return 1;
  }
  if (scenario != "requests") return 2;
  ControlReply info = client.Function(IOCTL_USBADSL_GET_DRIVER_INFO, std::vector<std::uint8_t>(kRecordSize, kBlank));
  std::printf("info %08" PRIx32 " %08" PRIx32 " %08" PRIx32 "\n", static_cast<std::uint32_t>(info.status),
              info.Result(), info.U32(8));
  ControlReply written = client.User(UtilityClient::Form(kUserWriteLastFailedStatus, 0x00050007));
  ControlReply read = client.User(UtilityClient::Form(kUserReadLastFailedStatus));
  std::printf("failed %08" PRIx32 " %" PRIu32 " %08" PRIx32 "\n", static_cast<std::uint32_t>(written.status),
              read.UserStatus(), read.U32(15));
  std::printf("cmv\n");
  std::fflush(stdout);
  ControlReply answer = client.User(cmv);
  std::printf("answer %08" PRIx32 " %" PRIu32 " %04x %04x\n", static_cast<std::uint32_t>(answer.status),
              answer.UserStatus(), answer.U16(15), answer.U16(19));
  return 0;
}
