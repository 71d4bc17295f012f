// Feeds arbitrary frames up the Ethernet adapter's receive path in each mode and packet filter:
// the deferred stage that checks the encapsulation header, finds the Ethernet header (or makes
// one up), filters by destination and indicates. After each frame every receive buffer must be
// back in its pool, a frame too short for its header never indicated, and whatever was
// indicated must be bytes of that frame, never bytes from behind it: the buffer is filled with
// a byte no frame of this target contains before the frame goes in.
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
#include "driver/lan/rfc1483.h"
#include "fuzz/discard_phy.h"
#include "tests/support/lan_adapter.h"
#include "fuzz/miniport_callbacks.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "fuzz/fuzz_kernel.h"
#include "tests/support/test_phy.h"

namespace {

constexpr UCHAR kPoison = 0xA5;
// The host records every indication, so it is renewed now and then.
constexpr int kInputsPerHost = 64;

struct Environment {
  fuzz_kernel::FuzzKernel kernel{"rfc1483-receive-fuzz"};
  std::unique_ptr<velarion::kernel::NdisHost> host;
  ULONG mode = 4;
  int inputs = 0;
  void Renew(ULONG new_mode) {
    host.reset();
    host = lan_adapter::Start("rfc1483rx", {.mode = new_mode, .bind = discard_phy::Bind});
    if (host == nullptr) std::abort();
    // The checks find a frame's receives by their position, which a dropped record would move.
    host->SetRecordLimit(std::numeric_limits<std::size_t>::max());
    miniport_callbacks::Install(lan_adapter::Adapter());
    mode = new_mode;
    inputs = 0;
  }
};

// One frame up the path as the ATM layer hands it over: in a pool buffer, behind it poison.
void Receive(ATMUSB_LAN_INSTANCE* adapter, const std::vector<UCHAR>& frame) {
  RxBuffer* buffer = AtmUniTakeRxBuffer(adapter->AtmUniHandle);
  if (buffer == nullptr) std::abort();
  std::memset(buffer->Data, kPoison, adapter->AtmUniHandle->RxPool.BufferSize);
  if (!frame.empty()) std::memcpy(buffer->Data, frame.data(), frame.size());
  buffer->Length = static_cast<ULONG>(frame.size());
  Rfc1483Receive(adapter, adapter->Vc, buffer, 0, 0);
  miniport_callbacks::Run(adapter);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment environment;
  if (size < 2) return 0;
  // First byte: the mode (bits 0-1); second: the packet filter.
  const ULONG mode = data[0] & 3;
  if (mode != environment.mode || ++environment.inputs > kInputsPerHost) environment.Renew(mode);
  ATMUSB_LAN_INSTANCE* adapter = lan_adapter::Adapter();
  adapter->PacketFilter = data[1] & kRfc1483FilterSupported;
  data += 2;
  size -= 2;
  AtmUni* atm = adapter->AtmUniHandle;
  const std::size_t most = atm->RxPool.BufferSize - 8;
  // The shortest frame that can be indicated: the header of the mode and 14 bytes (bridged) or
  // one byte (routed).
  const std::size_t shortest = adapter->HeaderLength + (mode <= 1 ? 14u : 1u);

  // Then frames, each led by two bytes of length.
  while (size >= 2) {
    std::size_t length = static_cast<std::size_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    length = std::min({length, size, most});
    std::vector<UCHAR> frame(data, data + length);
    std::replace(frame.begin(), frame.end(), kPoison, static_cast<UCHAR>(kPoison ^ 1));
    data += length;
    size -= length;
    const std::size_t before = environment.host->receives().size();
    Receive(adapter, frame);
    if (velarion::testing::FreeBuffers(atm->RxPool) != adapter->RxBufferCount) std::abort();
    const std::vector<velarion::kernel::NdisHost::Receive> receives = environment.host->receives();
    for (std::size_t i = before; i < receives.size(); ++i) {
      if (receives[i].complete) continue;
      if (frame.size() < shortest) std::abort();
      if (!miniport_callbacks::Within(frame, receives[i].data)) std::abort();
      if (mode <= 1 && !miniport_callbacks::Within(frame, receives[i].header)) std::abort();
    }
  }
  return 0;
}
