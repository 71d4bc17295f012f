#pragma once

// A small WAN miniport for the NDISWAN and TAPI stand-ins' tests: one line with one call, whose
// TAPI provider answers the requests of a dial-up connection as the WAN driver's does (the
// call goes DIALTONE, DIALING, PROCEEDING at once and CONNECTED, with a line-up, 100 ms
// later), and whose sends put a 4-byte LLC header into the packet's header padding and come
// back 1 ms later as a receive of the same PPP frame. It is a test driver, not the product's.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/ndis/ndis.h"
#include "platform/kernel/ndis/ndis_tapi.h"
#include "platform/kernel/ndis/ndis_wan.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "platform/kernel/ndis/tapi_client.h"
#include "platform/kernel/ndis/wan_wrapper.h"
#include "tests/platform/kernel/kernel_test.h"

namespace velarion::testing {

struct TestWanMiniport {
  // ---- Knobs ----
  bool leak_handle_at_halt = false;
  // The provider information's offset in the device caps, to show strings outside the record.
  ULONG provider_info_offset = sizeof(LINE_DEV_CAPS);

  // ---- What it saw ----
  int entries = 0;  // DriverEntry calls
  int initializes = 0;
  int halts = 0;
  NDIS_HANDLE adapter_handle = nullptr;
  NDIS_WAN_HANDLE link_handle = 0;   // the line's, the call's and the link's handle
  NDIS_WAN_HANDLE link_context = 0;  // NDISWAN's, from the line-up
  HTAPI_LINE ht_line = 0;
  HTAPI_CALL ht_call = 0;
  ULONG call_state = 0;
  std::mutex mutex;
  struct Sent {
    ULONG header_room;
    ULONG tail_room;
    std::vector<std::byte> wire;  // with the LLC header
  };
  std::vector<Sent> sent;
  std::vector<ULONG> power;  // the device states of OID_PNP_SET_POWER
};

// The miniport's state while a test runs (set by the test, cleared after it).
extern TestWanMiniport* wan_miniport;

NTSTATUS TestWanDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

// The line's name in its device caps and the provider information (14 bytes).
inline constexpr char kTestLineName[] = "USBADSL-Line0";
inline constexpr char kTestProviderInfo[14] = {'I', 'S', 'D', 'N', 0, 'U', 's', 'b', 'A', 'd', 's', 'l', 0, 0};
// Line speed of the line-up, in 100 bit/s.
inline constexpr ULONG kTestLinkSpeed = 80000;

// A kernel with an NDIS host, NDISWAN above it and a TAPI client, and the test miniport's state.
class WanHostTest : public KernelTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Loads the miniport and adds its device.
  NTSTATUS Start();
  // The miniport's view, under its lock.
  TestWanMiniport& miniport() { return state_; }
  std::vector<TestWanMiniport::Sent> Sent();
  static std::vector<std::byte> Bytes(std::initializer_list<int> values);

  TestWanMiniport state_;
  std::unique_ptr<kernel::NdisHost> host_;
  std::unique_ptr<kernel::WanWrapper> wan_;
  std::unique_ptr<kernel::TapiClient> tapi_;
};

}  // namespace velarion::testing
