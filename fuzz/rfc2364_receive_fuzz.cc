// Feeds arbitrary frames up the WAN receive path in each encapsulation mode and RXFF03 setting:
// through the PPPoE filter (modes 2 and 3, with a session set up by good discovery frames), then
// the deferred stage that checks and strips the headers and indicates to NDISWAN. After each
// frame every receive buffer must be back in its pool, and whatever was indicated must be bytes
// of that frame (with FF 03 in front under RXFF03 2), never bytes from behind it: the buffer is
// filled with a byte no frame of this target contains before the frame goes in.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/miniport/atmusb.h"
#include "driver/atm/atmuni.h"
#include "driver/line/line_state.h"
#include "driver/wan/pppoe.h"
#include "driver/wan/rfc2364.h"
#include "driver/wan/tapi.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "fuzz/fuzz_adapter.h"
#include "fuzz/miniport_callbacks.h"
#include "fuzz/pppoe_session.h"
#include "fuzz/fuzz_kernel.h"
#include "tests/support/test_phy.h"

namespace {

constexpr USHORT kRxBuffers = 4;
// Behind each frame; input bytes equal to it are changed, so it never stands in a frame.
constexpr UCHAR kPoison = 0xA5;
// The adapters before this many inputs' indications are let go with their host.
constexpr int kInputsPerHost = 64;

bool g_call_up = false;

ATMUSB_INSTANCE* Adapter() { return WanAdapter(); }

void Prepare(ATMUSB_INSTANCE* adapter) {
  adapter->RxBufferCount = kRxBuffers;
  adapter->TxBufferCount = 2;
  adapter->Rfc2364Vpi = 8;
  adapter->Rfc2364Vci = 35;
  adapter->Line.State = STATE_OPERATIONAL;
  miniport_callbacks::Install(adapter);
}

struct Environment {
  fuzz_kernel::FuzzKernel kernel{"rfc2364-fuzz"};
  std::unique_ptr<velarion::kernel::NdisHost> host;
  int inputs = 0;
  // The host records every indication, so it is renewed now and then.
  void Renew() {
    host.reset();
    host = fuzz_adapter::StartWanMiniport("rfc2364fuzz", {.prepare = Prepare, .release = Rfc2364Unbind,
                                                          .send = Rfc2364WanSend});
    // The checks find a frame's receives by their position, which a dropped record would move.
    host->SetRecordLimit(std::numeric_limits<std::size_t>::max());
    inputs = 0;
  }
  Environment() { Renew(); }
};

// One frame up the path, as the ATM layer hands it over: in a pool buffer, behind it poison.
void Receive(const std::vector<UCHAR>& frame) {
  ATMUSB_INSTANCE* adapter = Adapter();
  RxBuffer* buffer = AtmUniTakeRxBuffer(adapter->AtmUniHandle);
  if (buffer == nullptr) std::abort();
  std::memset(buffer->Data, kPoison, adapter->AtmUniHandle->RxPool.BufferSize);
  if (!frame.empty()) std::memcpy(buffer->Data, frame.data(), frame.size());
  buffer->Length = static_cast<ULONG>(frame.size());
  Rfc2364Receive(adapter, adapter, buffer, 0, 0);
  miniport_callbacks::Run(adapter);
}

}  // namespace

// The surroundings the receive path calls besides the callback queue: the TAPI line's link
// context.
NDIS_WAN_HANDLE TapiLinkContext(ATMUSB_INSTANCE*) { return g_call_up ? 0x00C0FFEE : 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment environment;
  if (size == 0) return 0;
  if (++environment.inputs > kInputsPerHost) environment.Renew();
  ATMUSB_INSTANCE* adapter = Adapter();
  // First byte: the mode (bits 0-1), RXFF03 (bits 2-3, 3 read as 0) and whether a call is up
  // (bit 4).
  UCHAR control = data[0];
  ++data;
  --size;
  adapter->Rfc2364Mode = control & 3;
  adapter->RXFF03 = (control >> 2) & 3;
  if (adapter->RXFF03 == 3) adapter->RXFF03 = 0;
  g_call_up = (control & 0x10) != 0;
  if (!Rfc2364Bind(adapter, discard_phy::Bind, nullptr)) std::abort();
  if (adapter->Pppoe != nullptr) pppoe_session::Start(adapter, Receive);
  AtmUni* atm = adapter->AtmUniHandle;
  const ULONG most = atm->RxPool.BufferSize - 8;

  // Then frames, each led by two bytes of length.
  while (size >= 2) {
    std::size_t length = static_cast<std::size_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    length = std::min({length, size, static_cast<std::size_t>(most)});
    std::vector<UCHAR> frame(data, data + length);
    std::replace(frame.begin(), frame.end(), kPoison, static_cast<UCHAR>(kPoison ^ 1));
    data += length;
    size -= length;
    std::size_t before = environment.host->receives().size();
    Receive(frame);
    if (velarion::testing::FreeBuffers(atm->RxPool) != kRxBuffers) std::abort();
    std::vector<velarion::kernel::NdisHost::Receive> receives = environment.host->receives();
    std::vector<UCHAR> with_ff03 = {0xFF, 0x03};
    with_ff03.insert(with_ff03.end(), frame.begin(), frame.end());
    for (std::size_t i = before; i < receives.size(); ++i) {
      if (!g_call_up) std::abort();
      if (!receives[i].complete &&
          !miniport_callbacks::Within(adapter->RXFF03 == 2 ? with_ff03 : frame, receives[i].data)) {
        std::abort();
      }
    }
  }
  Rfc2364Unbind(adapter);
  return 0;
}
