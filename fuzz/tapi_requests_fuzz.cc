// Feeds arbitrary TAPI requests to the WAN driver's TAPI line: any identifier of the TAPI range,
// as a query or a set, of any length, with any bytes, on a line in any mode and line state, with
// virtual time passing between requests so that the call and supervision timers run. A request
// buffer is exactly as long as it says, so reading past it shows. Every input starts a fresh
// adapter and halts it again; any verifier finding (a bad indication to NDISWAN, a leak, a timer
// left behind) stops the run.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/wan/tapi.h"
#include "platform/core/machine.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "platform/kernel/ndis/wan_wrapper.h"
#include "tests/driver/wan/pppoe_double.h"
#include "tests/driver/wan/tapi_miniport.h"
#include "fuzz/fuzz_kernel.h"

namespace {

using velarion::kernel::Kernel;

// A word of this value in a request stands for the link's own handle, so that the inputs can
// name the line and the call.
constexpr std::uint32_t kOwnHandle = 0x48484848;  // "HHHH"

void Check() {
  if (!Kernel::Current().verifier().Take().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_kernel::FuzzKernel standalone{"tapi-fuzz"};
  if (size < 1) return 0;
  // First byte: the mode (bits 0-1), whether the line is out of showtime (bit 2).
  velarion::testing::tapi_miniport = {};
  velarion::testing::tapi_miniport.mode = data[0] & 0x03;
  velarion::testing::tapi_miniport.line_state = (data[0] & 0x04) ? 0x20 : 0x40;
  velarion::testing::PppoeDoubleReset();
  ++data;
  --size;
  {
    velarion::kernel::NdisHost host(Kernel::Current());
    velarion::kernel::WanWrapper wan(host);
    if (host.LoadDriver("tapiwan", velarion::testing::TapiTestDriverEntry) != STATUS_SUCCESS ||
        host.AddDevice() != STATUS_SUCCESS) {
      std::abort();
    }
    NDIS_WAN_HANDLE own = WanAdapter()->Tapi->Link.Handle;
    // Each request: a control byte (bit 0 set or query, bits 1-3 the PPPoE client's state,
    // bits 4-7 hundreds of ms to let pass after it), the identifier's low byte, a 16-bit length
    // and that many bytes.
    std::vector<std::byte> buffer;
    while (size >= 4) {
      std::uint8_t control = data[0];
      NDIS_OID oid = OID_TAPI_FIRST + data[1];
      std::size_t length = data[2] | (data[3] << 8);
      data += 4;
      size -= 4;
      if (length > size) length = size;
      buffer.assign(reinterpret_cast<const std::byte*>(data), reinterpret_cast<const std::byte*>(data) + length);
      for (std::size_t at = 0; at + 4 <= buffer.size(); at += 4) {
        std::uint32_t word;
        std::memcpy(&word, buffer.data() + at, sizeof word);
        if (word == kOwnHandle) std::memcpy(buffer.data() + at, &own, sizeof own);
      }
      data += length;
      size -= length;
      velarion::testing::PppoeDoubleSetState(static_cast<UCHAR>((control >> 1) & 0x07) % 7);
      ULONG done = 0;
      ULONG needed = 0;
      if (control & 1) {
        host.Set(oid, buffer, &done, &needed);
      } else {
        host.Query(oid, buffer, &done, &needed);
      }
      if ((control >> 4) != 0) {
        Kernel::Current().machine().clock().Sleep(std::chrono::milliseconds(100 * (control >> 4)));
      }
      Check();
    }
    host.RemoveDevice(velarion::kernel::Removal::Orderly);
  }
  Check();
  return 0;
}
