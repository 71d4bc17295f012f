#pragma once

// The adapters that the fuzz targets of the driver's layers run on, set up by hand so that each
// target keeps only what it feeds: an adapter record with its ATM layer on the discard PHY, and
// a bare WAN miniport in the NDIS host whose adapter each target finishes with its own layer.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/adapter/adapter.h"
#include "driver/atm/atmuni.h"
#include "driver/miniport/atmusb.h"
#include "fuzz/discard_phy.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "platform/kernel/pool.h"
#include "tests/support/wan_miniport.h"

namespace fuzz_adapter {

inline constexpr UCHAR kVpi = 8;
inline constexpr USHORT kVci = 35;
inline constexpr USHORT kMaxSdu = 1526;

// An adapter record of VC 8/35, outside NDIS, with an ATM layer of `rx_buffers` and
// `tx_buffers` bound to the discard PHY; it is the driver-wide adapter until it is freed.
inline std::unique_ptr<ATMUSB_INSTANCE> MakeAtmAdapter(USHORT rx_buffers, USHORT tx_buffers) {
  AtmUniGlobalInitialize();
  auto adapter = std::make_unique<ATMUSB_INSTANCE>();
  std::memset(adapter.get(), 0, sizeof(ATMUSB_INSTANCE));
  AtmUsbSetWanCircuit(adapter.get());
  adapter->Rfc2364Vpi = kVpi;
  adapter->Rfc2364Vci = kVci;
  AtmUniInitializeSendQueue(&adapter->SendQueue);
  g_Driver.Adapter = adapter.get();
  adapter->AtmUniHandle = AtmUniCreate(adapter.get(), nullptr, nullptr, kMaxSdu, rx_buffers, tx_buffers, nullptr,
                                       discard_phy::Bind, nullptr, adapter->PermanentAddress, 0, 0, 0, 0);
  if (adapter->AtmUniHandle == nullptr) std::abort();
  return adapter;
}

// A VC of the adapter's ATM layer, not yet active, whose frames go straight back to the pool.
inline AtmUniVc* AddVc(ATMUSB_INSTANCE* adapter) {
  AtmUniVc* vc = AtmUniCreateVc(nullptr, adapter->AtmUniHandle, discard_phy::ReturnFrame, nullptr);
  if (vc == nullptr) std::abort();
  vc->UserContext = vc;
  return vc;
}

// What a target adds to the bare WAN miniport: its own settings of the adapter record after
// Initialize took it, the undoing of its layer before Halt frees it, the send handler (NDIS
// takes a WAN miniport only with one; by default nothing sends through it) and the query and
// set handlers (none by default).
struct WanMiniport {
  void (*prepare)(ATMUSB_INSTANCE* adapter) = nullptr;
  void (*release)(ATMUSB_INSTANCE* adapter) = nullptr;
  W_WAN_SEND_HANDLER send = nullptr;
  W_QUERY_INFORMATION_HANDLER query = nullptr;
  W_SET_INFORMATION_HANDLER set = nullptr;
};

namespace detail {

inline WanMiniport g_miniport;

inline NDIS_STATUS Initialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM mediums, UINT medium_count,
                              NDIS_HANDLE handle, NDIS_HANDLE) {
  ATMUSB_INSTANCE* adapter = nullptr;
  NDIS_STATUS status = velarion::testing::StartWanAdapter(selected, mediums, medium_count, handle,
                                                          velarion::kernel::PoolTag("CVLn"), &adapter);
  if (status != NDIS_STATUS_SUCCESS) return status;
  AtmUsbSetWanCircuit(adapter);
  adapter->MiniportAdapterHandle = handle;
  adapter->Miniport = kAtmUsbMiniportHooks;
  AtmUniInitializeSendQueue(&adapter->SendQueue);
  if (g_miniport.prepare != nullptr) g_miniport.prepare(adapter);
  g_Driver.Adapter = adapter;
  return NDIS_STATUS_SUCCESS;
}

inline void Halt(NDIS_HANDLE context) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(context);
  if (g_miniport.release != nullptr) g_miniport.release(adapter);
  // As the driver's own Halt does: the verifier reports a block freed with its contents.
  NdisZeroMemory(adapter, sizeof(ATMUSB_INSTANCE));
  NdisFreeMemory(adapter, sizeof(ATMUSB_INSTANCE), 0);
  g_Driver.Adapter = nullptr;
}

inline NDIS_STATUS RefuseSend(NDIS_HANDLE, NDIS_HANDLE, PNDIS_WAN_PACKET) { return NDIS_STATUS_FAILURE; }

inline NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  AtmUniGlobalInitialize();
  return velarion::testing::RegisterWanMiniport(
      driver, registry_path,
      {.Initialize = Initialize,
       .Halt = Halt,
       .QueryInformation = g_miniport.query,
       .SetInformation = g_miniport.set,
       .WanSend = g_miniport.send != nullptr ? g_miniport.send : RefuseSend});
}

}  // namespace detail

// An NDIS host on the current kernel with the bare WAN miniport `name` loaded and its one adapter
// started, which is then the driver-wide adapter; aborts when it cannot be.
inline std::unique_ptr<velarion::kernel::NdisHost> StartWanMiniport(const char* name, const WanMiniport& miniport) {
  detail::g_miniport = miniport;
  auto host = std::make_unique<velarion::kernel::NdisHost>(velarion::kernel::Kernel::Current());
  if (host->LoadDriver(name, detail::Entry) != STATUS_SUCCESS || host->AddDevice() != STATUS_SUCCESS ||
      g_Driver.Adapter == nullptr) {
    std::abort();
  }
  return host;
}

}  // namespace fuzz_adapter
