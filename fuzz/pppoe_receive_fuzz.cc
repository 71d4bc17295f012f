// Feeds arbitrary frames into the PPPoE client's receive filter in every discovery state, then
// lets the discovery go on with whatever offers and PADSs were taken, so that the tag walk, the
// PADR and the session header run over what the frames left behind. Every frame is a heap
// buffer of exactly its length, so a read past it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/wan/pppoe.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "fuzz/discovery_frame.h"
#include "fuzz/fuzz_adapter.h"
#include "fuzz/fuzz_kernel.h"

namespace {

void Prepare(ATMUSB_INSTANCE* adapter) {
  std::memcpy(adapter->PermanentAddress, discovery_frame::kOwnMac, sizeof(discovery_frame::kOwnMac));
}

struct Environment {
  fuzz_kernel::FuzzKernel kernel{"pppoe-fuzz"};
  std::unique_ptr<velarion::kernel::NdisHost> host =
      fuzz_adapter::StartWanMiniport("pppoefuzz", {.prepare = Prepare, .release = PppoeDestroy});
};

// A bridged discovery frame from the peer, exactly as long as its bytes.
void Feed(ATMUSB_INSTANCE* adapter, const std::vector<UCHAR>& bytes) {
  std::vector<UCHAR> frame(bytes);
  ULONG passed = PppoeReceiveFrame(adapter, frame.data(), static_cast<ULONG>(frame.size()));
  ULONG bridging = adapter->Pppoe->BridgingHeaderLength;
  if (passed != 0 && frame.size() >= bridging + kPppoeFrameHeaderSize &&
      PppoeIsSessionFrame(adapter, frame.data() + bridging, static_cast<ULONG>(frame.size() - bridging))) {
    ULONG available = static_cast<ULONG>(frame.size() - bridging - kPppoeFrameHeaderSize);
    if (PppoeGetPayloadLength(adapter, frame.data() + bridging, available) > available) std::abort();
  }
}

std::vector<UCHAR> Discovery(ULONG bridging, UCHAR code, USHORT session, const std::vector<UCHAR>& tags) {
  return discovery_frame::Make(std::vector<UCHAR>(bridging, 0x00), code, session, tags);
}

// The state the first byte asks for, reached with good frames from the peer.
void Reach(ATMUSB_INSTANCE* adapter, UCHAR state) {
  ULONG bridging = adapter->Pppoe->BridgingHeaderLength;
  if (state == kPppoeIdle) return;
  PppoeDiscoveryEvent(adapter, kPppoeEventStart);
  if (state == kPppoePadiSent) return;
  Feed(adapter, Discovery(bridging, 0x07, 0, {0x01, 0x01, 0x00, 0x00, 0x01, 0x04, 0x00, 0x02, 0xAB, 0xCD}));
  PppoeDiscoveryEvent(adapter, kPppoeEventPadoTimeout);
  if (state == kPppoePadrSent) return;
  Feed(adapter, Discovery(bridging, 0x65, 0x1234, {0x01, 0x01, 0x00, 0x00}));
  PppoeDiscoveryEvent(adapter, kPppoeEventPadsTimeout);
  if (!PppoeIsInState(adapter, kPppoeSession)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment environment;
  ATMUSB_INSTANCE* adapter = WanAdapter();
  if (size == 0) return 0;
  // First byte: the mode (bit 0), the state to start from (bits 1-2: idle, PADI sent, PADR
  // sent, session) and the events raised after the frames (bits 3-7).
  UCHAR control = data[0];
  ++data;
  --size;
  adapter->Rfc2364Mode = (control & 1) ? 3 : 2;
  if (PppoeCreate(adapter) != STATUS_SUCCESS) std::abort();
  static constexpr UCHAR kStates[4] = {kPppoeIdle, kPppoePadiSent, kPppoePadrSent, kPppoeSession};
  Reach(adapter, kStates[(control >> 1) & 3]);

  // Then frames, each led by two bytes of length.
  while (size >= 2) {
    std::size_t length = static_cast<std::size_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    if (length > size) length = size;
    Feed(adapter, std::vector<UCHAR>(data, data + length));
    data += length;
    size -= length;
  }

  static constexpr ULONG kEvents[] = {kPppoeEventPadoTimeout, kPppoeEventPadsTimeout, kPppoeEventTerminate,
                                      kPppoeEventStop, kPppoeEventStart};
  for (int bit = 3; bit < 8; ++bit) {
    if ((control >> bit) & 1) PppoeDiscoveryEvent(adapter, kEvents[bit - 3]);
  }
  // A PPP frame as NDISWAN gives it: 22 bytes of header padding, 4 of tail padding.
  for (ULONG ppp : {1u, 39u, 1400u}) {
    std::vector<UCHAR> packet(22 + ppp + 4, 0xEE);
    PUCHAR start = packet.data() + 22;
    ULONG length = ppp;
    std::vector<UCHAR> short_frame(kPppoeSessionFrameMinimum);
    if (PppoeAddSessionHeader(adapter, &start, &length, short_frame.data())) {
      bool in_packet = start >= packet.data() && start + length <= packet.data() + packet.size();
      bool in_short_frame = start == short_frame.data() && length == kPppoeSessionFrameMinimum;
      if (!in_packet && !in_short_frame) std::abort();
    }
  }
  PppoeDestroy(adapter);
  return 0;
}
