// The control-device client: the request primitive, the presence probe, the user requests and
// the 132-byte requests against the real driver, and a request the driver keeps past the wait.

#include "tests/utility/usb/usb_client_test.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <regex>
#include <string>

#include "driver/line/line_state.h"
#include "platform/kernel/io/io_manager.h"
#include "records/control_records.h"
#include "tests/support/user_cmv.h"
#include "utility/core/cmv_engine.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using namespace control_records;

TEST_F(UsbClientTest, WithoutTheControlDeviceEveryOperationFailsOnItsWay) {
  Plug();
  Unplug();  // the driver unloads with its control device
  EXPECT_EQ(CvlUsbModemPresent(), 0);
  BYTE address[8];
  std::memset(address, 0xAA, sizeof address);
  std::string text = "mac ";
  CVL_OAM_COUNTERS counters{};
  CVL_SM_CMV_BLOCK block{};
  BYTE stats[92];
  DWORD word = 7, version = 7, code = 7;
  BYTE eeprom[24];
  std::memset(eeprom, 0xAA, sizeof eeprom);
  const std::function<int()> operations[] = {
      CvlSendF4SegmentLoopback, CvlSendF4EndToEndLoopback, CvlSendF5SegmentLoopback, CvlSendF5EndToEndLoopback,
      CvlResetOAMCounters, [&] { return CvlReadOAMCounters(&counters); }, CvlRestartLink,
      [] { return CvlSetDriverMode(4); }, CvlQuietModeOn, CvlQuietModeOff, CvlSendVendorRequest18,
      [&] { return CvlReadMacAddress(address, &text); }, [&] { return CvlReadLastFailedStatusWord(&word); },
      [&] { return CvlReadModemLastFailedStatus(&code); }, [&] { return CvlGetDriverStats(stats); },
      [&] { return CvlGetDriverSMCMV(&block); }, [&] { return CvlReadUsbControllerVersion(&version); },
      [&] { return CvlReadEeprom(96, 24, eeprom); }};
  int index = 0;
  for (const auto& operation : operations) EXPECT_EQ(operation(), kCvlRequestFailed) << "operation " << index++;
  EXPECT_EQ(text, "mac ") << "the text is left as it was";
  for (BYTE b : address) EXPECT_EQ(b, 0);
  for (BYTE b : eeprom) EXPECT_EQ(b, 0);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(version, 0u);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(CvlUsbDeviceIoControl(IOCTL_USBADSL_GET_DRIVER_INFO, nullptr, 0, nullptr, 0), -1);
}

TEST_F(UsbClientTest, UserRequestsOfTheDriver) {
  StartInShowtime();
  EXPECT_EQ(CvlUsbModemPresent(), 1);

  // Loopbacks on the configured VC (VPI/VCI 0/0 in the request): the counters the driver keeps
  // show each sent, and the far end's answers received, at the block's end-to-end places.
  ASSERT_EQ(CvlResetOAMCounters(), kCvlSuccess);
  // One loopback at a time is outstanding, so each waits 3000 ms as the model's tests do.
  for (auto send : {CvlSendF4EndToEndLoopback, CvlSendF5EndToEndLoopback, CvlSendF4SegmentLoopback,
                    CvlSendF5SegmentLoopback}) {
    ASSERT_EQ(send(), kCvlSuccess);
    Sleep(3000);
  }
  EXPECT_EQ(CvlSendOamLoopback(4), 1) << "no such kind: nothing sent";
  CVL_OAM_COUNTERS counters{};
  ASSERT_EQ(CvlReadOAMCounters(&counters), kCvlSuccess);
  EXPECT_EQ(counters.Words[kCvlOamF4EndToEndSent / 4], 1u);
  EXPECT_EQ(counters.Words[kCvlOamF5EndToEndSent / 4], 1u);
  EXPECT_EQ(counters.Words[kCvlOamF4EndToEndReceived / 4], 1u);
  EXPECT_EQ(counters.Words[kCvlOamF5EndToEndReceived / 4], 1u);

  BYTE address[8];
  std::memset(address, 0xAA, sizeof address);
  std::string text = "MAC: ";
  ASSERT_EQ(CvlReadMacAddress(address, &text), kCvlSuccess);
  ASSERT_EQ(text.size(), 5u + 18u);
  EXPECT_TRUE(std::regex_match(text.substr(5), std::regex("([0-9a-f]{2} ){6}"))) << text;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(std::stoi(text.substr(5 + 3 * i, 2), nullptr, 16), address[i]);

  BYTE stats[92];
  std::memset(stats, 0x20, sizeof stats);
  ASSERT_EQ(CvlGetDriverStats(stats), kCvlSuccess);
  EXPECT_NE(std::memcmp(stats, std::string(92, ' ').data(), 92), 0) << "the driver's record was copied";

  EXPECT_EQ(CvlQuietModeOn(), kCvlSuccess);
  EXPECT_EQ(CvlQuietModeOff(), kCvlSuccess);
  EXPECT_EQ(CvlSetDriverMode(0), kCvlSuccess);
  EXPECT_EQ(CvlRestartLink(), kCvlSuccess);
  EXPECT_TRUE(RunUntil([&] { return adapter()->Line.State != STATE_OPERATIONAL; }, 5s)) << "the line retrains";

  // Request 18 restarts the simulated modem: it leaves the bus and a fresh adapter comes.
  ASSERT_TRUE(WaitForShowtime());
  std::size_t before = modem().seen().user_values.size();
  EXPECT_EQ(CvlSendVendorRequest18(), kCvlSuccess);
  auto values = modem().seen().user_values;
  ASSERT_EQ(values.size(), before + 1);
  EXPECT_EQ(values.back(), 2000);
  EXPECT_TRUE(RunUntil([&] { return adapter() == nullptr; }, 5s)) << "the modem left the bus";
  EXPECT_TRUE(RunUntil([&] { return adapter() != nullptr; }, 5s)) << "and came back";
  ASSERT_TRUE(WaitForShowtime());
  Unplug();
}

TEST_F(UsbClientTest, LastFailureDecoded) {
  StartInShowtime();
  struct Case {
    DWORD word;
    DWORD code;
  } cases[] = {{0x03020100, 12}, {0x0302010C, 12}, {0x00000000, 12}, {0x0A0B0C05, 5}, {0x0000000B, 11}, {0x01, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    ASSERT_EQ(SendUser(kUserWriteLastFailedStatus, c.word), 0);
    DWORD word = 0, code = 0;
    BYTE d1 = 0, d2 = 0, d3 = 0;
    ASSERT_EQ(CvlReadLastFailedStatusWord(&word), kCvlSuccess);
    EXPECT_EQ(word, c.word);
    ASSERT_EQ(CvlReadLastFailedStatusDetails(&code, &d1, &d2, &d3), kCvlSuccess);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(d1, static_cast<BYTE>(c.word >> 8));
    EXPECT_EQ(d2, static_cast<BYTE>(c.word >> 16));
    EXPECT_EQ(d3, static_cast<BYTE>(c.word >> 24));
    DWORD only = 0;
    ASSERT_EQ(CvlReadModemLastFailedStatus(&only), kCvlSuccess);
    EXPECT_EQ(only, c.code);
  }
  Unplug();
}

TEST_F(UsbClientTest, RecordRequests) {
  StartInShowtime();
  CVL_SM_CMV_BLOCK block{};
  ASSERT_EQ(CvlGetDriverSMCMV(&block), kCvlSuccess);
  // The state-machine words as the driver holds them; word 19 is the line's rate word.
  EXPECT_EQ(block.Words[kSmRateWord], dsp().Variable("RATE", 0));
  EXPECT_EQ((block.Words[20] >> 8) & 0xF, 2u) << "the modem state of showtime";

  DWORD version = 0;
  ASSERT_EQ(CvlReadUsbControllerVersion(&version), kCvlSuccess);
  sim::usbmodem::UsbModemSeen::VendorRequest read19{true, 1, 19, 0, 4};  // the transport's request 1 carries the operation
  auto requests = modem().seen().vendor_requests;
  EXPECT_NE(std::find(requests.begin(), requests.end(), read19), requests.end());

  BYTE eeprom[24];
  ASSERT_EQ(CvlReadEeprom(96, 24, eeprom), kCvlSuccess);
  auto expected = modem().Eeprom();
  ASSERT_GE(expected.size(), 120u);
  EXPECT_EQ(std::memcmp(eeprom, expected.data() + 96, 24), 0);
  requests = modem().seen().vendor_requests;
  EXPECT_EQ(requests.back(), (sim::usbmodem::UsbModemSeen::VendorRequest{true, 1, 23, 96, 24}));
  Unplug();
}

TEST_F(UsbClientTest, ConnectionTypeDecoded) {
  struct Case {
    DWORD word;
    DWORD type;
  } cases[] = {{0, 0}, {0x00000100, 0}, {0x02000100, 0}, {0x01000200, 1}, {0x00000200, 1}, {0x02000200, 2}};
  for (const Case& c : cases) {
    DWORD word = c.word;
    EXPECT_EQ(CvlDecodeConnectionType(&word), 0);
    EXPECT_EQ(word, c.type) << std::hex << c.word;
  }
}

TEST_F(UsbClientTest, ASecondOpenerIsRefused) {
  StartInShowtime();
  HANDLE first = CreateFileA(kControlDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  HANDLE second = CreateFileA(kControlDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(CvlUsbModemPresent(), 0);
  EXPECT_EQ(CvlRestartLink(), kCvlRequestFailed);
  CloseHandle(first);
  EXPECT_EQ(CvlUsbModemPresent(), 1);
  Unplug();
}

TEST_F(UsbClientTest, ARequestPendingPastTheWaitFailsAndLeavesTheDeviceFree) {
  StartInShowtime();
  std::size_t irps = kernel().io().irps_in_flight();
  // The DSP never answers this CMV; the driver would hold it for its 5000 ms reply time-out.
  dsp().InjectFault(sim::usbmodem::LineDsp::Fault::kNoReply);
  utility::UserForm form;
  utility::BlankUserForm(form, kUserCmv);
  CMV_MESSAGE message = UserCmvRead("STAT", 0);
  std::memcpy(form.bytes + 15, message.Bytes, 16);
  core::Instant start = clock().Now();
  EXPECT_EQ(utility::SendUserForm(form), -1);
  EXPECT_EQ(clock().Now() - start, std::chrono::milliseconds(2000));
  // The handle's close made the driver complete the CMV into the deferred record, now freed.
  EXPECT_EQ(utility::DeferredRequestCount(), 0u);
  EXPECT_EQ(kernel().io().irps_in_flight(), irps);
  EXPECT_EQ(kernel().io().open_handles(kControlDevicePath), 0u);
  utility::UserForm next;
  utility::BlankUserForm(next, kUserReadLastFailedStatus);
  EXPECT_EQ(utility::SendUserForm(next), 0) << "the next request is served";
  Unplug();
}

// The utility's requests without pause, as its scan and workers make them, until told to stop:
// the presence probe and the record and transfer requests at every millisecond, and a CMV once
// a second as the status worker sends it. (A CMV at every poll would keep the line from
// training at all: the driver serves a user CMV before its own steps, and so settles only
// between them.)
struct Prober {
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::atomic<int> answered{0};
};

DWORD ProbeWithoutPause(LPVOID context) {
  auto* prober = static_cast<Prober*>(context);
  DWORD next_cmv = GetTickCount();
  while (!prober->stop.load()) {
    int served = CvlUsbModemPresent();
    BYTE eeprom[24];
    served += CvlReadEeprom(96, 24, eeprom) == kCvlSuccess;
    DWORD version = 0;
    served += CvlReadUsbControllerVersion(&version) == kCvlSuccess;
    CVL_SM_CMV_BLOCK block{};
    served += CvlGetDriverSMCMV(&block) == kCvlSuccess;
    DWORD word = 0;
    served += CvlReadLastFailedStatusWord(&word) == kCvlSuccess;
    if (static_cast<LONG>(GetTickCount() - next_cmv) >= 0) {
      DWORD status = 0;
      served += CvlReadLinkStatus(&status) == kCvlSuccess;
      next_cmv += 1000;
    }
    prober->answered += served;
    ++prober->rounds;
    Sleep(1);
  }
  return 0;
}

TEST_F(UsbClientTest, TheControlDeviceOpenedWhileTheAdapterStartsLeavesInitializeAlone) {
  // The blank controller's adapter, then the modem's it becomes, then a restart: Halt and a
  // fresh adapter's Initialize.
  options_.blank = true;
  Prober prober;
  HANDLE thread = CreateThread(nullptr, 0, ProbeWithoutPause, &prober, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  Plug();
  EXPECT_EQ(host().initialize_status(), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(RunUntil([&] { return adapter() != nullptr && !g_Driver.BlankDevice; }, 10s));
  EXPECT_EQ(host().initialize_status(), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(WaitForShowtime());
  int rounds = prober.rounds;
  EXPECT_GT(rounds, 100) << "requests came all through the start";

  EXPECT_EQ(Retried(CvlSendVendorRequest18), kCvlSuccess);
  EXPECT_TRUE(RunUntil([&] { return adapter() == nullptr; }, 5s)) << "the modem left the bus";
  EXPECT_TRUE(RunUntil([&] { return adapter() != nullptr; }, 5s)) << "and came back";
  EXPECT_EQ(host().initialize_status(), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(WaitForShowtime());
  EXPECT_GT(prober.rounds, rounds);
  EXPECT_GT(prober.answered, rounds);
  prober.stop = true;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  win32::JoinThreads();
  Unplug();
}

DWORD ReleaseRemovalsSoon(LPVOID pnp) {
  Sleep(100);
  static_cast<kernel::UsbPdoBus*>(pnp)->HoldRemovals(false);
  return 0;
}

TEST_F(UsbClientTest, AUserCmvPendingWhileTheBlankControllersAdapterHaltsIsCompletedAndFreed) {
  // The blank controller's adapter takes user CMVs but has no line to send them on; its Halt
  // completes the one pending (the pool verifier at the end finds no copy left behind).
  options_.blank = true;
  plug_and_play().HoldRemovals(true);
  Plug();
  ASSERT_TRUE(g_Driver.BlankDevice);
  HANDLE releaser = CreateThread(nullptr, 0, ReleaseRemovalsSoon, &plug_and_play(), 0, nullptr);
  ASSERT_NE(releaser, nullptr);
  core::Instant start = clock().Now();
  DWORD status = 0;
  EXPECT_EQ(CvlReadLinkStatus(&status), kCvlRequestFailed);
  EXPECT_LT(clock().Now() - start, std::chrono::milliseconds(2000)) << "answered by the Halt, not the client's wait";
  WaitForSingleObject(releaser, INFINITE);
  CloseHandle(releaser);
  win32::JoinThreads();
  ASSERT_TRUE(WaitForShowtime());
  EXPECT_FALSE(g_Driver.BlankDevice);
  Unplug();
}

}  // namespace
}  // namespace velarion::testing
