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
#include <memory>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/adapter/atmusb.h"
#include "driver/atm/atmuni.h"
#include "driver/line/line_state.h"
#include "driver/wan/pppoe.h"
#include "driver/wan/rfc2364.h"
#include "driver/wan/tapi.h"
#include "platform/kernel/ndis_host.h"
#include "tests/support/standalone_kernel.h"
#include "tests/support/wan_miniport.h"

namespace {

constexpr ULONG kAdapterTag = velarion::kernel::PoolTag("CVLn");
constexpr UCHAR kOwnMac[7] = {0x00, 0x30, 0x4F, 0x12, 0x34, 0x56, 0x01};
constexpr UCHAR kPeer[6] = {0x02, 0x46, 0x45, 0x00, 0x00, 0x01};
constexpr USHORT kRxBuffers = 4;
// Behind each frame; input bytes equal to it are changed, so it never stands in a frame.
constexpr UCHAR kPoison = 0xA5;
// The adapters before this many inputs' indications are let go with their host.
constexpr int kInputsPerHost = 512;

BindInput g_input;
std::vector<std::pair<AtmUsbMiniportCallback, PVOID>> g_callbacks;
bool g_call_up = false;

ULONG DiscardSend(PVOID, TxBuffer* buffer, PVOID send_context) {
  g_input.SendCompleteRoutine(g_input.UserContext, buffer, send_context, FALSE);
  return 0;
}
void NoUnbind(PVOID) {}
ULONG Bind(BindInput* input, BindOutput* output) {
  g_input = *input;
  output->PhyContext = &g_input;
  output->PhySend = DiscardSend;
  output->PhyUnbind = NoUnbind;
  std::memcpy(output->PhyUniqueId, kOwnMac, 7);
  return 0;
}

ATMUSB_INSTANCE* Adapter() { return g_Driver.Adapter; }

NDIS_STATUS Initialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM mediums, UINT medium_count, NDIS_HANDLE handle,
                       NDIS_HANDLE) {
  ATMUSB_INSTANCE* adapter = nullptr;
  NDIS_STATUS status =
      velarion::testing::StartWanAdapter(selected, mediums, medium_count, handle, kAdapterTag, &adapter);
  if (status != NDIS_STATUS_SUCCESS) return status;
  adapter->MiniportAdapterHandle = handle;
  adapter->RxBufferCount = kRxBuffers;
  adapter->TxBufferCount = 2;
  adapter->Rfc2364Vpi = 8;
  adapter->Rfc2364Vci = 35;
  adapter->Line.State = STATE_OPERATIONAL;
  AtmUniInitializeSendQueue(&adapter->SendQueue);
  g_Driver.Adapter = adapter;
  return NDIS_STATUS_SUCCESS;
}

void Halt(NDIS_HANDLE context) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(context);
  Rfc2364Unbind(adapter);
  NdisFreeMemory(adapter, sizeof(ATMUSB_INSTANCE), 0);
  g_Driver.Adapter = nullptr;
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  AtmUniGlobalInitialize();
  return velarion::testing::RegisterWanMiniport(driver, registry_path, {.Initialize = Initialize, .Halt = Halt});
}

struct Environment {
  velarion::testing::StandaloneKernel kernel{"rfc2364-fuzz"};
  std::unique_ptr<velarion::kernel::NdisHost> host;
  int inputs = 0;
  // The host records every indication, so it is renewed now and then.
  void Renew() {
    host.reset();
    host = std::make_unique<velarion::kernel::NdisHost>(velarion::kernel::Kernel::Current());
    if (host->LoadDriver("rfc2364fuzz", Entry) != STATUS_SUCCESS || host->AddDevice() != STATUS_SUCCESS ||
        Adapter() == nullptr) {
      std::abort();
    }
    inputs = 0;
  }
  Environment() { Renew(); }
};

std::size_t FreeRx(AtmUni* atm) {
  std::size_t count = 0;
  NdisAcquireSpinLock(&atm->RxPool.Lock);
  for (AtmUniBuffer* buffer = atm->RxPool.FreeList; buffer != nullptr && count <= kRxBuffers; buffer = buffer->Next) {
    ++count;
  }
  NdisReleaseSpinLock(&atm->RxPool.Lock);
  return count;
}

void RunCallbacks() {
  auto callbacks = std::move(g_callbacks);
  g_callbacks.clear();
  for (auto [routine, context] : callbacks) routine(Adapter(), context);
}

// One frame up the path, as the ATM layer hands it over: in a pool buffer, behind it poison.
void Receive(const std::vector<UCHAR>& frame) {
  ATMUSB_INSTANCE* adapter = Adapter();
  RxBuffer* buffer = AtmUniTakeRxBuffer(adapter->AtmUniHandle);
  if (buffer == nullptr) std::abort();
  std::memset(buffer->Data, kPoison, adapter->AtmUniHandle->RxPool.BufferSize);
  std::memcpy(buffer->Data, frame.data(), frame.size());
  buffer->Length = static_cast<ULONG>(frame.size());
  Rfc2364Receive(adapter, adapter, buffer, 0, 0);
  RunCallbacks();
}

std::vector<UCHAR> Discovery(ATMUSB_INSTANCE* adapter, UCHAR code, USHORT session, std::vector<UCHAR> tags) {
  std::vector<UCHAR> frame(adapter->EncapsulationHeader,
                           adapter->EncapsulationHeader + adapter->EncapsulationHeaderLength);
  frame.insert(frame.end(), kOwnMac, kOwnMac + 6);
  frame.insert(frame.end(), kPeer, kPeer + 6);
  const UCHAR header[8] = {0x88, 0x63, 0x11, code, static_cast<UCHAR>(session >> 8), static_cast<UCHAR>(session),
                           static_cast<UCHAR>(tags.size() >> 8), static_cast<UCHAR>(tags.size())};
  frame.insert(frame.end(), header, header + 8);
  frame.insert(frame.end(), tags.begin(), tags.end());
  return frame;
}

// Session 0x1234 with kPeer, through the receive path like any frame.
void StartSession(ATMUSB_INSTANCE* adapter) {
  if (PppoeDiscoveryEvent(adapter, kPppoeEventStart) != STATUS_SUCCESS) std::abort();
  Receive(Discovery(adapter, 0x07, 0, {0x01, 0x01, 0x00, 0x00}));
  PppoeDiscoveryEvent(adapter, kPppoeEventPadoTimeout);
  Receive(Discovery(adapter, 0x65, 0x1234, {0x01, 0x01, 0x00, 0x00}));
  PppoeDiscoveryEvent(adapter, kPppoeEventPadsTimeout);
  if (!PppoeIsInState(adapter, kPppoeSession)) std::abort();
}

bool Within(const std::vector<UCHAR>& haystack, const std::vector<std::byte>& needle) {
  auto* bytes = reinterpret_cast<const UCHAR*>(needle.data());
  return std::search(haystack.begin(), haystack.end(), bytes, bytes + needle.size()) != haystack.end();
}

}  // namespace

// The surroundings the receive path calls: the callback queue, run after each frame here in
// place of the adapter's 0 ms timer, and the TAPI line's link context.
BOOLEAN AtmUsbQueueMiniportCallback(ATMUSB_INSTANCE*, AtmUsbMiniportCallback routine, PVOID context) {
  g_callbacks.emplace_back(routine, context);
  return TRUE;
}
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
  if (!Rfc2364Bind(adapter, Bind, nullptr)) std::abort();
  if (adapter->Pppoe != nullptr) StartSession(adapter);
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
    if (FreeRx(atm) != kRxBuffers) std::abort();
    std::vector<velarion::kernel::NdisHost::Receive> receives = environment.host->receives();
    std::vector<UCHAR> with_ff03 = {0xFF, 0x03};
    with_ff03.insert(with_ff03.end(), frame.begin(), frame.end());
    for (std::size_t i = before; i < receives.size(); ++i) {
      if (!g_call_up) std::abort();
      if (!receives[i].complete && !Within(adapter->RXFF03 == 2 ? with_ff03 : frame, receives[i].data)) std::abort();
    }
  }
  Rfc2364Unbind(adapter);
  return 0;
}
