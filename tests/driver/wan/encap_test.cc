#include "tests/driver/wan/encap_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

#include "driver/miniport/atmusb.h"
#include "driver/wan/pppoe.h"
#include "driver/wan/rfc2364.h"
#include "platform/kernel/ndis/ndis_tapi.h"
#include "driver/wan/tapi.h"
#include "platform/kernel/pool.h"
#include "tests/support/wan_miniport.h"

namespace velarion::testing {
namespace {

constexpr ULONG kAdapterTag = kernel::PoolTag("CVLn");

// The adapter is not kept with the entry: RunCallbacks passes whichever adapter is current when
// the routine runs.
struct Callback {
  AtmUsbMiniportCallback routine;
  PVOID context;
};

// The one adapter's surroundings: the NDIS and driver callbacks carry no test pointer.
struct World {
  EncapConfig config;
  // Guards `callbacks` and `refuse_callbacks`; the other fields are used without it.
  std::mutex mutex;
  std::deque<Callback> callbacks;
  bool refuse_callbacks = false;
  bool call_up = false;
  // Zero means that no link exists, which FreeAdapter and TapiFindLinkRecords both test for.
  NDIS_WAN_HANDLE link_handle = 0;
  TAPI_LINK_WAN_RECORDS records{};
  EncapTest::TapiRequest tapi_request;
  NDIS_STATUS pnp_capabilities = NDIS_STATUS_SUCCESS;
  int line_poll_fires = 0;
};
World* world = nullptr;

void CountLinePoll(PVOID, PVOID, PVOID, PVOID) { ++world->line_poll_fires; }

// The frame's callback queue and capability answer as the encapsulation reaches them (its
// MiniportHooks); the power change is the real frame's.
BOOLEAN QueueCallback(ATMUSB_ADAPTER*, AtmUsbMiniportCallback routine, PVOID context, AtmUsbMiniportCallback) {
  std::lock_guard guard(world->mutex);
  // A refusal leaves the queue as it was, so the caller learns of it from FALSE alone.
  if (world->refuse_callbacks) return FALSE;
  world->callbacks.push_back({routine, context});
  return TRUE;
}

NDIS_STATUS CheckPnpCapabilities() { return world->pnp_capabilities; }

// Shared by the failed start and the halt. The link handle is closed only if one was made, then
// zeroed so that a later lookup cannot match it.
void FreeAdapter(ATMUSB_INSTANCE* adapter) {
  if (world->link_handle != 0) NdisMCloseWanHandle(world->link_handle);
  world->link_handle = 0;
  NdisZeroMemory(adapter, sizeof(ATMUSB_INSTANCE));
  NdisFreeMemory(adapter, sizeof(ATMUSB_INSTANCE), 0);
  g_Driver.Adapter = nullptr;
}

NDIS_STATUS TestInitialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM mediums, UINT medium_count,
                           NDIS_HANDLE handle, NDIS_HANDLE) {
  ATMUSB_INSTANCE* adapter = nullptr;
  // A failure here returns before any link handle or global adapter pointer is set, so there is
  // nothing to undo.
  NDIS_STATUS started = StartWanAdapter(selected, mediums, medium_count, handle, kAdapterTag, &adapter);
  if (started != NDIS_STATUS_SUCCESS) return started;
  AtmUsbSetWanCircuit(adapter);
  const EncapConfig& config = world->config;
  adapter->MiniportAdapterHandle = handle;
  adapter->Miniport = {QueueCallback, CheckPnpCapabilities, AtmUsbSetDevicePower};
  adapter->Version = kWanDriverVersion;
  adapter->Rfc2364Mode = config.mode;
  adapter->Rfc2364Vpi = static_cast<UCHAR>(EncapTest::kVc.vpi);
  adapter->Rfc2364Vci = EncapTest::kVc.vci;
  adapter->TXFF03 = config.txff03;
  adapter->RXFF03 = config.rxff03;
  adapter->TxBufferCount = config.tx_buffers;
  adapter->RxBufferCount = config.rx_buffers;
  adapter->MTUSize = config.mtu;
  adapter->Line.State = config.line_state;
  adapter->WanInfo.MaxFrameSize = config.mtu;
  adapter->WanInfo.MaxTransmit = 1;
  adapter->WanInfo.HeaderPadding = 22;
  adapter->WanInfo.TailPadding = 4;
  adapter->WanInfo.Endpoints = 1;
  NdisMInitializeTimer(&adapter->LinePollTimer, handle, CountLinePoll, adapter);
  adapter->TimersInitialised = TRUE;
  // The send queue, the hooks and the link handle are all in place before Rfc2364Bind, which gets
  // the finished record.
  AtmUniInitializeSendQueue(&adapter->SendQueue);
  g_Driver.Adapter = adapter;
  world->link_handle = NdisMCreateWanHandle(handle, &world->records);
  // A failed bind is followed by an unbind too, while the record still exists; only then is the
  // adapter freed.
  if (!Rfc2364Bind(adapter, TestPhy::Bind, nullptr)) {
    Rfc2364Unbind(adapter);
    FreeAdapter(adapter);
    return NDIS_STATUS_FAILURE;
  }
  return NDIS_STATUS_SUCCESS;
}

// Takes down in reverse: the driver is marked stopped and the timer cancelled before the unbind,
// and the record that both use is freed last.
void TestHalt(NDIS_HANDLE context) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(context);
  g_Driver.Stopped = 1;
  BOOLEAN cancelled;
  NdisMCancelTimer(&adapter->LinePollTimer, &cancelled);
  Rfc2364Unbind(adapter);
  FreeAdapter(adapter);
}

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  AtmUniGlobalInitialize();
  return RegisterWanMiniport(driver, registry_path,
                             {.Initialize = TestInitialize,
                              .Halt = TestHalt,
                              .QueryInformation = Rfc2364QueryInformation,
                              .SetInformation = Rfc2364SetInformation,
                              .WanSend = Rfc2364WanSend});
}

}  // namespace

void EncapTest::SetUp() {
  PhyMiniportTest::SetUp();
  world = new World;
}

// The host stops first because the halt still reads and writes `world`. A callback still queued
// after that fails the test, since its adapter is gone.
void EncapTest::TearDown() {
  StopHost();
  EXPECT_TRUE(world->callbacks.empty()) << "callbacks were left queued";
  delete world;
  world = nullptr;
  PhyMiniportTest::TearDown();
}

// The config is copied here, so changes to config_ after Start do not reach the adapter.
bool EncapTest::Start() {
  world->config = config_;
  EXPECT_EQ(host().LoadDriver("encaptest", TestDriverEntry), STATUS_SUCCESS);
  return host().AddDevice() == STATUS_SUCCESS && g_Driver.Adapter != nullptr;
}

ATMUSB_INSTANCE* EncapTest::adapter() { return WanAdapter(); }

NDIS_STATUS EncapTest::Send(std::span<const std::uint8_t> frame, std::size_t* id) {
  return host().SendWan(NdisWanHandleToNdisHandle(LinkHandle()), std::as_bytes(frame), id);
}

void EncapTest::SetPhyAnswer(PhyAnswer answer) { phy().SetAnswer(answer); }
void EncapTest::CompletePending() { phy().CompletePending(false); }
std::size_t EncapTest::PhySends() { return phy().Sends(); }

void EncapTest::ReceiveFromFarEnd(const Bytes& frame) {
  far_end().QueueFrame(kVc, sim::farend::Aal5Frame{frame, 0, 0});
  Deliver();
}

void EncapTest::Advance(core::Duration span) {
  using namespace std::chrono_literals;
  // Time passes in whole steps, so a span is rounded up: 250 ms runs three steps, 300 ms in all,
  // and zero runs none. Delivery comes before the callbacks, so those it queues run in the same
  // step.
  for (core::Duration done{0}; done < span; done += 100ms) {
    RunFor(100ms);
    Deliver();
    RunCallbacks();
  }
}

void EncapTest::Deliver() { phy().Deliver(); }

std::size_t EncapTest::RunCallbacks() {
  std::size_t ran = 0;
  for (;;) {
    Callback callback;
    {
      // The lock covers only the removal. A routine may queue another callback, and QueueCallback
      // takes this same non-recursive mutex, so holding it across the call would deadlock.
      // Callbacks added that way run in this same call and are counted.
      std::lock_guard guard(world->mutex);
      if (world->callbacks.empty()) return ran;
      callback = world->callbacks.front();
      world->callbacks.pop_front();
    }
    callback.routine(adapter(), callback.context);
    ++ran;
  }
}

std::size_t EncapTest::QueuedCallbacks() {
  std::lock_guard guard(world->mutex);
  return world->callbacks.size();
}

void EncapTest::SetCallbackQueueRefuses(bool refuse) {
  std::lock_guard guard(world->mutex);
  world->refuse_callbacks = refuse;
}

void EncapTest::SetCallUp(bool up) { world->call_up = up; }
NDIS_WAN_HANDLE EncapTest::LinkHandle() { return world->link_handle; }
TAPI_LINK_WAN_RECORDS* EncapTest::LinkRecords() { return &world->records; }

std::vector<Bytes> EncapTest::Indicated() {
  std::vector<Bytes> frames;
  for (const kernel::NdisHost::Receive& receive : host().receives()) {
    // Receive-complete entries carry no frame to return; IndicationsCompleted counts them instead.
    if (receive.complete) continue;
    EXPECT_EQ(NdisHandleToNdisWanHandle(receive.link), kLinkContext);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(receive.data.data());
    frames.emplace_back(bytes, bytes + receive.data.size());
  }
  return frames;
}

std::size_t EncapTest::IndicationsCompleted() {
  std::size_t count = 0;
  for (const kernel::NdisHost::Receive& receive : host().receives()) count += receive.complete ? 1 : 0;
  return count;
}

// The qualified name is needed because this member hides the free function of the same name. The
// adapter must be started.
USHORT EncapTest::QueuedPackets() { return testing::QueuedPackets(adapter()->SendQueue); }

EncapTest::TapiRequest EncapTest::LastTapiRequest() { return world->tapi_request; }
void EncapTest::SetPnpCapabilities(NDIS_STATUS status) { world->pnp_capabilities = status; }
int EncapTest::LinePollFires() { return world->line_poll_fires; }

std::vector<Bytes> EncapTest::ToBytes(const std::vector<sim::farend::Aal5Frame>& frames) {
  std::vector<Bytes> out;
  for (const sim::farend::Aal5Frame& frame : frames) out.push_back(frame.data);
  return out;
}

}  // namespace velarion::testing

// ---- Test doubles of what the adapter frame and the TAPI line provide ----
// They give the encapsulation the narrow surroundings it calls, so these tests see it alone;
// the end-to-end tests run it with the real adapter frame and TAPI line.

using velarion::testing::world;

// Without a call the context is 0, so kLinkContext can only appear on receives while the call is
// up.
NDIS_WAN_HANDLE TapiLinkContext(ATMUSB_INSTANCE*) {
  return world->call_up ? velarion::testing::EncapTest::kLinkContext : 0;
}

TAPI_LINK_WAN_RECORDS* TapiFindLinkRecords(ATMUSB_INSTANCE*, NDIS_WAN_HANDLE handle) {
  // The zero test matters because link_handle is itself 0 before the start and after the halt;
  // without it, handle 0 would then find the records.
  return handle != 0 && handle == world->link_handle ? &world->records : nullptr;
}

namespace {
NDIS_STATUS RecordTapiRequest(bool set, NDIS_OID oid, PVOID buffer, ULONG length, PULONG done, PULONG needed) {
  // The counts are saved as they stood on entry, before 7 and 9 replace them. Both pointers must
  // be valid, and the buffer is recorded as a pointer without being read.
  world->tapi_request = {set, oid, buffer, length, *done, *needed};
  *done = 7;
  *needed = 9;
  return NDIS_STATUS_TAPI_INVALCALLHANDLE;
}
}  // namespace

NDIS_STATUS TapiQueryInformation(ATMUSB_INSTANCE*, NDIS_OID oid, PVOID buffer, ULONG length, PULONG bytes_written,
                                 PULONG bytes_needed) {
  return RecordTapiRequest(false, oid, buffer, length, bytes_written, bytes_needed);
}

NDIS_STATUS TapiSetInformation(ATMUSB_INSTANCE*, NDIS_OID oid, PVOID buffer, ULONG length, PULONG bytes_read,
                               PULONG bytes_needed) {
  return RecordTapiRequest(true, oid, buffer, length, bytes_read, bytes_needed);
}

