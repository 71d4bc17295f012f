#include "tests/driver/atm/atm_test.h"

#include <cstring>
#include <deque>

#include "driver/atm/oam.h"
#include "platform/kernel/pool.h"
#include "tests/support/wan_miniport.h"

namespace velarion::testing {
namespace {

constexpr ULONG kAdapterTag = kernel::PoolTag("CVLn");

// The one adapter, its VC and PHY: the NDIS and PHY callbacks carry no test pointer.
struct World {
  AtmTestConfig config;
  sim::farend::FarEnd* far_end = nullptr;
  AtmUniVc* vc = nullptr;
  BindInput input{};
  bool bound = false;
  std::mutex mutex;
  PhyAnswer answer = PhyAnswer::CompleteAtOnce;
  std::deque<TxBuffer*> pending;
  std::size_t sends = 0;
  std::vector<ReceivedFrame> frames;
};
World* world = nullptr;

ULONG TestPhySend(PVOID, TxBuffer* buffer, PVOID send_context) {
  PhyAnswer answer;
  {
    std::lock_guard guard(world->mutex);
    answer = world->answer;
    ++world->sends;
  }
  if (answer == PhyAnswer::CompleteAtOnce || answer == PhyAnswer::Pending) {
    world->far_end->ReceiveUpstream(std::span<const std::uint8_t>(buffer->Data, buffer->Length));
  }
  switch (answer) {
    case PhyAnswer::CompleteAtOnce:
      world->input.SendCompleteRoutine(world->input.UserContext, buffer, send_context, FALSE);
      return 0;
    case PhyAnswer::Pending: {
      std::lock_guard guard(world->mutex);
      world->pending.push_back(buffer);
      return 2;
    }
    case PhyAnswer::RefuseUntaken: return 1;
    case PhyAnswer::NoResource: return 3;
    case PhyAnswer::RefuseAfterTaking:
      world->input.SendCompleteRoutine(world->input.UserContext, buffer, send_context, TRUE);
      return 1;
  }
  return 1;
}

void CompleteHeld(bool failed) {
  for (;;) {
    TxBuffer* buffer;
    {
      std::lock_guard guard(world->mutex);
      if (world->pending.empty()) return;
      buffer = world->pending.front();
      world->pending.pop_front();
    }
    world->input.SendCompleteRoutine(world->input.UserContext, buffer, nullptr, failed);
  }
}

// The PHY's unbind waits for its I/O: what it still holds completes, failed.
void TestPhyUnbind(PVOID) {
  CompleteHeld(true);
  world->bound = false;
}

ULONG TestPhyBind(BindInput* input, BindOutput* output) {
  world->input = *input;
  world->bound = true;
  output->PhyContext = world;
  output->PhySend = TestPhySend;
  output->PhyUnbind = TestPhyUnbind;
  std::memcpy(output->PhyUniqueId, AtmLayerTest::kDeviceAddress, 7);
  return 0;
}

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
                                       handle, TestPhyBind, nullptr, adapter->PermanentAddress, 0, 0, 0, 0);
  if (adapter->AtmUniHandle != nullptr) {
    world->vc = AtmUniCreateVc(adapter, adapter->AtmUniHandle,
                               config.receive != nullptr ? config.receive : TestVcReceive, TestVcSendComplete);
  }
  if (world->vc == nullptr ||
      AtmUniActivateVc(world->vc, config.vpi, config.vci, ATM_UNI_AAL_TYPE_5, 1526, config.header.data(),
                       static_cast<USHORT>(config.header.size())) != ATM_UNI_SUCCESS) {
    if (adapter->AtmUniHandle != nullptr) AtmUniDestroy(adapter->AtmUniHandle);
    NdisFreeMemory(adapter, sizeof(ATMUSB_INSTANCE), 0);
    g_Driver.Adapter = nullptr;
    return NDIS_STATUS_FAILURE;
  }
  if (config.oam_timer) OamInitializeTimer(adapter);
  return NDIS_STATUS_SUCCESS;
}

void TestHalt(NDIS_HANDLE context) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(context);
  g_Driver.Stopped = 1;
  BOOLEAN cancelled;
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
  KernelTest::SetUp();
  g_Driver = DriverGlobals{};
  world = new World;
  far_end_ = std::make_unique<sim::farend::FarEnd>();
  far_end_->AddVc(kVc);
  world->far_end = far_end_.get();
  host_ = std::make_unique<kernel::NdisHost>(kernel());
}

void AtmLayerTest::TearDown() {
  host_.reset();
  EXPECT_FALSE(world->bound) << "the PHY was not unbound";
  far_end_.reset();
  delete world;
  world = nullptr;
  g_Driver = DriverGlobals{};
  KernelTest::TearDown();
}

void AtmLayerTest::Start() {
  world->config = config_;
  ASSERT_EQ(host_->LoadDriver("atmtest", TestDriverEntry), STATUS_SUCCESS);
  ASSERT_EQ(host_->AddDevice(), STATUS_SUCCESS);
  ASSERT_NE(g_Driver.Adapter, nullptr);
}

ATMUSB_INSTANCE* AtmLayerTest::adapter() { return g_Driver.Adapter; }
AtmUniVc* AtmLayerTest::vc() { return world->vc; }

void AtmLayerTest::SetPhyAnswer(PhyAnswer answer) {
  std::lock_guard guard(world->mutex);
  world->answer = answer;
}

void AtmLayerTest::CompletePending(bool failed) { CompleteHeld(failed); }

std::size_t AtmLayerTest::PhySends() {
  std::lock_guard guard(world->mutex);
  return world->sends;
}

void AtmLayerTest::Receive(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  PhyReceiveBuffer buffer{copy.data(), static_cast<ULONG>(copy.size())};
  world->input.ReceiveRoutine(world->input.UserContext, &buffer);
}

void AtmLayerTest::Deliver() {
  for (auto transfer = far_end_->TakeDownstream(kAtmUniPhyReceiveBufferSize); !transfer.empty();
       transfer = far_end_->TakeDownstream(kAtmUniPhyReceiveBufferSize)) {
    Receive(transfer);
  }
}

void AtmLayerTest::Advance(core::Duration span) {
  using namespace std::chrono_literals;
  for (core::Duration done{0}; done < span; done += 100ms) {
    RunFor(100ms);
    Deliver();
  }
}

NDIS_STATUS AtmLayerTest::SendFrame(std::span<const std::uint8_t> frame, std::size_t* id) {
  return host_->SendWan(nullptr, std::as_bytes(frame), id);
}

std::vector<ReceivedFrame> AtmLayerTest::TakeFrames() {
  std::lock_guard guard(world->mutex);
  return std::exchange(world->frames, {});
}

std::size_t AtmLayerTest::FreeTxBuffers() { return FreeBuffers(atm()->TxPool); }
std::size_t AtmLayerTest::FreeRxBuffers() { return FreeBuffers(atm()->RxPool); }

// Bounded, so that a list made circular by a buffer returned twice shows as a wrong count.
std::size_t AtmLayerTest::FreeBuffers(AtmUniBufferPool& pool) {
  std::size_t count = 0;
  NdisAcquireSpinLock(&pool.Lock);
  for (AtmUniBuffer* buffer = pool.FreeList; buffer != nullptr && count <= pool.BufferCount; buffer = buffer->Next) {
    ++count;
  }
  NdisReleaseSpinLock(&pool.Lock);
  return count;
}

USHORT AtmLayerTest::QueuedPackets() {
  AtmUniSendQueue& queue = adapter()->SendQueue;
  NdisAcquireSpinLock(&queue.Lock);
  USHORT count = queue.Count;
  NdisReleaseSpinLock(&queue.Lock);
  return count;
}

USHORT AtmLayerTest::HeaderLength() {
  NdisAcquireSpinLock(&vc()->Lock);
  USHORT length = vc()->EncapsulationHeaderLength;
  NdisReleaseSpinLock(&vc()->Lock);
  return length;
}

}  // namespace velarion::testing
