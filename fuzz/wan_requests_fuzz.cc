// What NDISWAN hands the WAN miniport, in any order and with any contents: queries and sets of
// every identifier it claims (and of a few it does not), with buffers exactly as long as stated,
// and sends of frames of any length, in each encapsulation mode and TXFF03 setting, with the line
// in showtime or training and, in the PPPoE modes, a session up. An answer never claims more
// than its buffer holds and a refusal for length names a need larger than what was given; a
// send that pends is completed exactly once before the input ends (the verifier watches the
// second completion); a PPP frame that PPPoE cannot carry (over 1492 bytes) is refused, never
// taken; and everything the adapter's layers took is back in the pool when they are unbound.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/atm/atmuni.h"
#include "driver/line/line_state.h"
#include "driver/wan/rfc2364.h"
#include "fuzz/fuzz_adapter.h"
#include "fuzz/fuzz_kernel.h"
#include "fuzz/pppoe_session.h"
#include "platform/kernel/ndis/ndis_host.h"

namespace {

// The longest PPP frame the driver puts in a session frame: the largest MRU RFC 2516 allows.
constexpr std::size_t kPppoeLargestPppFrame = 1492;
constexpr int kInputsPerHost = 64;

void Prepare(ATMUSB_INSTANCE* adapter) {
  adapter->RxBufferCount = 4;
  adapter->TxBufferCount = 2;
  adapter->Rfc2364Vpi = 8;
  adapter->Rfc2364Vci = 35;
}

struct Environment {
  fuzz_kernel::FuzzKernel kernel{"wan-requests-fuzz"};
  std::unique_ptr<velarion::kernel::NdisHost> host;
  std::vector<NDIS_OID> oids;
  int inputs = 0;
  // The host keeps a record of every send, so it is renewed now and then.
  void Renew() {
    host.reset();
    host = fuzz_adapter::StartWanMiniport("wanrequests", {.prepare = Prepare,
                                                          .release = Rfc2364Unbind,
                                                          .send = Rfc2364WanSend,
                                                          .query = Rfc2364QueryInformation,
                                                          .set = Rfc2364SetInformation});
    host->SetRecordLimit(std::numeric_limits<std::size_t>::max());
    inputs = 0;
  }
  Environment() {
    Renew();
    std::vector<std::byte> list(256);
    ULONG written = 0;
    ULONG needed = 0;
    if (host->Query(OID_GEN_SUPPORTED_LIST, list, &written, &needed) != NDIS_STATUS_SUCCESS) std::abort();
    oids.resize(written / sizeof(NDIS_OID));
    std::memcpy(oids.data(), list.data(), oids.size() * sizeof(NDIS_OID));
    // Those it takes without listing them, a TAPI-free unknown one and the all-ones identifier.
    oids.insert(oids.end(), {OID_WAN_SET_LINK_INFO, OID_PNP_SET_POWER, OID_GEN_CURRENT_LOOKAHEAD, 0x04010199,
                             0xFFFFFFFF});
    // The TAPI requests go to the TAPI line, which has a target of its own and no line here.
    std::erase_if(oids, [](NDIS_OID oid) { return oid >= OID_TAPI_FIRST && oid <= OID_TAPI_LAST; });
  }
};

// A discovery frame up the receive path; the PPPoE client takes it there and then, so nothing
// is queued for the adapter's callback timer.
void Receive(const std::vector<UCHAR>& frame) {
  ATMUSB_INSTANCE* adapter = WanAdapter();
  RxBuffer* buffer = AtmUniTakeRxBuffer(adapter->AtmUniHandle);
  if (buffer == nullptr) std::abort();
  std::memcpy(buffer->Data, frame.data(), frame.size());
  buffer->Length = static_cast<ULONG>(frame.size());
  Rfc2364Receive(adapter, adapter, buffer, 0, 0);
}

// The PPP frame the session frame would carry once TXFF03 has had its say.
std::size_t PppLength(const ATMUSB_INSTANCE* adapter, std::span<const UCHAR> frame) {
  bool ff03 = frame.size() >= 2 && frame[0] == 0xFF && frame[1] == 0x03;
  if (adapter->TXFF03 == 1 && ff03) return frame.size() - 2;
  if (adapter->TXFF03 == 2 && frame[0] != 0xFF && !(frame.size() >= 2 && frame[1] == 0x03)) return frame.size() + 2;
  return frame.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment environment;
  if (size == 0) return 0;
  if (++environment.inputs > kInputsPerHost) environment.Renew();
  velarion::kernel::NdisHost& host = *environment.host;
  ATMUSB_INSTANCE* adapter = WanAdapter();
  // First byte: the mode (bits 0-1), TXFF03 (bits 2-3, 3 read as 0), the line training instead
  // of in showtime (bit 4).
  const UCHAR control = data[0];
  ++data;
  --size;
  adapter->Rfc2364Mode = control & 3;
  adapter->TXFF03 = (control >> 2) & 3;
  if (adapter->TXFF03 == 3) adapter->TXFF03 = 0;
  const bool showtime = (control & 0x10) == 0;
  adapter->Line.State = showtime ? STATE_OPERATIONAL : STATE_INITIALIZING_RX;
  const std::size_t pool_before = environment.kernel.kernel().pool().outstanding();
  if (!Rfc2364Bind(adapter, discard_phy::Bind, nullptr)) std::abort();
  if (adapter->Pppoe != nullptr) pppoe_session::Start(adapter, Receive);

  // Then requests: a control byte (bits 0-1: 0 query, 1 set, 2 and 3 send; bits 2-7 pick the
  // identifier), a 16-bit length and that many bytes.
  std::vector<std::size_t> pended;
  while (size >= 3) {
    const UCHAR kind = data[0] & 3;
    const NDIS_OID oid = environment.oids[(data[0] >> 2) % environment.oids.size()];
    std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(data[1]) << 8 | data[2], size - 3);
    data += 3;
    size -= 3;
    // Exactly the length, so that the sanitizer sees a byte read or written past it.
    auto buffer = std::make_unique<UCHAR[]>(length);
    if (length != 0) std::memcpy(buffer.get(), data, length);
    data += length;
    size -= length;
    const std::span<UCHAR> bytes(buffer.get(), length);
    ULONG done = 0;
    ULONG needed = 0;
    if (kind == 0) {
      const NDIS_STATUS status = host.Query(oid, std::as_writable_bytes(bytes), &done, &needed);
      if (done > length) std::abort();
      if ((status == NDIS_STATUS_BUFFER_TOO_SHORT || status == NDIS_STATUS_INVALID_LENGTH) && needed <= length)
        std::abort();
    } else if (kind == 1) {
      // A power change runs the device's power steps, which this adapter has none of.
      if (oid == OID_PNP_SET_POWER && length >= 4) continue;
      const NDIS_STATUS status = host.Set(oid, std::as_bytes(bytes), &done, &needed);
      if (done > length) std::abort();
      if (status == NDIS_STATUS_INVALID_LENGTH && needed == length) std::abort();
    } else {
      std::size_t id = 0;
      const NDIS_STATUS status = host.SendWan(nullptr, std::as_bytes(bytes), &id);
      if (status == NDIS_STATUS_PENDING) pended.push_back(id);
      const bool taken = status == NDIS_STATUS_SUCCESS || status == NDIS_STATUS_PENDING;
      // While the line trains every frame is taken and dropped; in showtime a session frame
      // is sent or refused, and one too long for PPPoE is always refused.
      if (taken && showtime && length != 0 && adapter->Pppoe != nullptr &&
          PppLength(adapter, bytes) > kPppoeLargestPppFrame) {
        std::abort();
      }
      if (!showtime && status != NDIS_STATUS_SUCCESS) std::abort();
      if (status != NDIS_STATUS_SUCCESS && status != NDIS_STATUS_PENDING && status != NDIS_STATUS_FAILURE)
        std::abort();
    }
  }
  Rfc2364Unbind(adapter);
  for (std::size_t id : pended) {
    std::optional<velarion::kernel::NdisHost::SendRecord> record = host.send(id);
    if (!record || !record->completed) std::abort();
  }
  if (environment.kernel.kernel().pool().outstanding() != pool_before) std::abort();
  return 0;
}
