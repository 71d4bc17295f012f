/*
 * Hosts a small WAN miniport whose callbacks run the ATM layer over a test PHY, and gives the
 * fixture its helpers. SetUp allocates the shared world, Start copies the test's settings into it
 * and loads the driver, and TestInitialize then builds the adapter, the layer and one active VC
 * from that copy. Sends enter through TestWanSend, while received frames are recorded by
 * TestVcReceive until TakeFrames collects them. The callbacks reach their state through the global
 * world pointer, so it must outlive the running host.
 */
#include "tests/driver/atm/atm_test.h"

#include "driver/wan/rfc2364.h"

#include <cstring>

#include "driver/atm/oam.h"
#include "platform/kernel/pool.h"
#include "tests/support/wan_miniport.h"

namespace velarion::testing {
namespace {

constexpr ULONG kAdapterTag = kernel::PoolTag("CVLn");

// The one adapter and its VC: the NDIS and VC callbacks carry no test pointer.
struct World {
  AtmTestConfig config;
  // Null until TestInitialize creates the VC, and null again after a failed start or a halt.
  AtmUniVc* vc = nullptr;
  std::mutex mutex;
  // Guarded by mutex, both when the receive handler appends and when TakeFrames empties it.
  std::vector<ReceivedFrame> frames;
};
World* world = nullptr;

// Copies the bytes out before the buffer goes back to its pool, since the recorded frame must not
// depend on a buffer that can be refilled. The inner scope drops the mutex before the ATM layer is
// called again.
void TestVcReceive(PVOID, PVOID, RxBuffer* buffer, UCHAR uu, UCHAR cpi) {
  {
    std::lock_guard guard(world->mutex);
    world->frames.push_back({std::vector<std::uint8_t>(buffer->Data, buffer->Data + buffer->Length), uu, cpi});
  }
  AtmUniReturnRxBuffer(world->vc, buffer);
}

void TestVcSendComplete(PVOID, PVOID) {}

NDIS_STATUS TestInitialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM mediums, UINT medium_count,
                           NDIS_HANDLE handle, NDIS_HANDLE) {
  ATMUSB_INSTANCE* adapter = nullptr;
  NDIS_STATUS started = StartWanAdapter(selected, mediums, medium_count, handle, kAdapterTag, &adapter);
  if (started != NDIS_STATUS_SUCCESS) return started;
  AtmUsbSetWanCircuit(adapter);
  const AtmTestConfig& config = world->config;
  adapter->MiniportAdapterHandle = handle;
  adapter->Rfc2364Vpi = config.vpi;
  adapter->Rfc2364Vci = config.vci;
  adapter->TxBufferCount = config.tx_buffers;
  adapter->RxBufferCount = config.rx_buffers;
  adapter->TXFF03 = config.txff03;
  AtmUniInitializeSendQueue(&adapter->SendQueue);
  g_Driver.Adapter = adapter;
  adapter->AtmUniHandle = AtmUniCreate(adapter, nullptr, nullptr, 1526, config.rx_buffers, config.tx_buffers,
                                       handle, TestPhy::Bind, nullptr, adapter->PermanentAddress, 0, 0, 0, 0);
  if (adapter->AtmUniHandle != nullptr) {
    // A handler from the config replaces the recorder, so TakeFrames then stays empty unless that
    // handler records frames itself.
    world->vc = AtmUniCreateVc(adapter, adapter->AtmUniHandle,
                               config.receive != nullptr ? config.receive : TestVcReceive, TestVcSendComplete);
    // As the WAN encapsulation frames every packet of its VC.
    if (world->vc != nullptr) AtmUniSetVcFraming(world->vc, Rfc2364Framing);
  }
  // A null VC covers both a failed layer and a failed VC creation, and the short circuit keeps
  // activation from being tried without one.
  if (world->vc == nullptr ||
      AtmUniActivateVc(world->vc, config.vpi, config.vci, ATM_UNI_AAL_TYPE_5, 1526, config.header.data(),
                       static_cast<USHORT>(config.header.size())) != ATM_UNI_SUCCESS) {
    // Refused under low resources: undone as a driver's Initialize must, the VC gone with the
    // layer and the block zeroed before it goes back.
    if (adapter->AtmUniHandle != nullptr) AtmUniDestroy(adapter->AtmUniHandle);
    world->vc = nullptr;
    NdisZeroMemory(adapter, sizeof(ATMUSB_INSTANCE));
    NdisFreeMemory(adapter, sizeof(ATMUSB_INSTANCE), 0);
    g_Driver.Adapter = nullptr;
    return NDIS_STATUS_FAILURE;
  }
  // Started last, so the failure path above has no timer to cancel.
  if (config.oam_timer) OamInitializeTimer(adapter);
  return NDIS_STATUS_SUCCESS;
}

void TestHalt(NDIS_HANDLE context) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(context);
  g_Driver.Stopped = 1;
  BOOLEAN cancelled;
  // The timer exists only if the config asked for it. It is cancelled before the layer and the
  // adapter block are torn down.
  if (adapter->Oam.TimerInitialised) NdisMCancelTimer(&adapter->Oam.Timer, &cancelled);
  AtmUniDestroy(adapter->AtmUniHandle);
  world->vc = nullptr;
  NdisZeroMemory(adapter, sizeof(ATMUSB_INSTANCE));
  NdisFreeMemory(adapter, sizeof(ATMUSB_INSTANCE), 0);
  g_Driver.Adapter = nullptr;
}

NDIS_STATUS TestQuery(NDIS_HANDLE, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written, PULONG needed) {
  if (oid != OID_WAN_GET_INFO) return NDIS_STATUS_NOT_SUPPORTED;
  NDIS_WAN_INFO info{};
  info.MaxFrameSize = 1500;
  info.MaxTransmit = 1;
  info.HeaderPadding = 22;
  info.TailPadding = 4;
  info.Endpoints = 1;
  info.FramingBits = 0x80000700;
  *needed = sizeof(info);
  if (length < sizeof(info)) return NDIS_STATUS_INVALID_LENGTH;
  std::memcpy(buffer, &info, sizeof(info));
  *written = sizeof(info);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS TestSet(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) { return NDIS_STATUS_NOT_SUPPORTED; }

NDIS_STATUS TestWanSend(NDIS_HANDLE context, NDIS_HANDLE, PNDIS_WAN_PACKET packet) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(context);
  // Ties the packet to its adapter before the send; the tests that call AtmUniSendPacket directly
  // fill this field too.
  packet->MacReserved4 = adapter;
  switch (AtmUniSendPacket(world->vc, packet, FALSE, 0, 0, 0)) {
    case ATM_UNI_SUCCESS: return NDIS_STATUS_SUCCESS;
    case ATM_UNI_PENDING: return NDIS_STATUS_PENDING;
    default: return NDIS_STATUS_FAILURE;
  }
}

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  AtmUniGlobalInitialize();
  return RegisterWanMiniport(driver, registry_path,
                             {.Initialize = TestInitialize,
                              .Halt = TestHalt,
                              .QueryInformation = TestQuery,
                              .SetInformation = TestSet,
                              .WanSend = TestWanSend});
}

}  // namespace

void AtmLayerTest::SetUp() {
  PhyMiniportTest::SetUp();
  world = new World;
}

void AtmLayerTest::TearDown() {
  // Must come before the delete, because the halt and receive callbacks still dereference world.
  StopHost();
  delete world;
  world = nullptr;
  PhyMiniportTest::TearDown();
}

void AtmLayerTest::Start() {
  // A snapshot: a test changes config_ between SetUp and Start, and later changes do not reach the
  // adapter.
  world->config = config_;
  ASSERT_EQ(host().LoadDriver("atmtest", TestDriverEntry), STATUS_SUCCESS);
  ASSERT_EQ(host().AddDevice(), STATUS_SUCCESS);
  ASSERT_NE(g_Driver.Adapter, nullptr);
}

ATMUSB_INSTANCE* AtmLayerTest::adapter() { return WanAdapter(); }
AtmUniVc* AtmLayerTest::vc() { return world->vc; }

void AtmLayerTest::SetPhyAnswer(PhyAnswer answer) { phy().SetAnswer(answer); }
void AtmLayerTest::CompletePending(bool failed) { phy().CompletePending(failed); }
std::size_t AtmLayerTest::PhySends() { return phy().Sends(); }
void AtmLayerTest::Receive(std::span<const std::uint8_t> bytes) { phy().Receive(bytes); }
void AtmLayerTest::Deliver() { phy().Deliver(); }

void AtmLayerTest::Advance(core::Duration span) {
  using namespace std::chrono_literals;
  // Rounds up to whole steps: a span of 250 ms runs three steps, 300 ms in all, and a zero span
  // neither runs time nor delivers.
  for (core::Duration done{0}; done < span; done += 100ms) {
    RunFor(100ms);
    Deliver();
  }
}

NDIS_STATUS AtmLayerTest::SendFrame(std::span<const std::uint8_t> frame, std::size_t* id) {
  return host().SendWan(nullptr, std::as_bytes(frame), id);
}

std::vector<ReceivedFrame> AtmLayerTest::TakeFrames() {
  std::lock_guard guard(world->mutex);
  // Leaves the list empty, so each call returns just the frames recorded since the previous one.
  return std::exchange(world->frames, {});
}

std::size_t AtmLayerTest::FreeTxBuffers() { return FreeBuffers(atm()->TxPool); }
std::size_t AtmLayerTest::FreeRxBuffers() { return FreeBuffers(atm()->RxPool); }
// The qualifier is needed because the member function hides the helper of the same name.
USHORT AtmLayerTest::QueuedPackets() { return testing::QueuedPackets(adapter()->SendQueue); }

USHORT AtmLayerTest::HeaderLength() {
  NdisAcquireSpinLock(&vc()->Lock);
  USHORT length = vc()->EncapsulationHeaderLength;
  NdisReleaseSpinLock(&vc()->Lock);
  return length;
}

}  // namespace velarion::testing
