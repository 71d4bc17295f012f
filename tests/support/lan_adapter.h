#pragma once

// The bare Ethernet-adapter miniport that the fuzz targets of the RFC 1483 side run on: an
// NDIS 5.0 802.3 miniport with the adapter's own send, TransferData and request handlers, whose
// Initialize sets up the adapter record by hand (no USB, no line) and binds the encapsulation to
// the PHY a target chooses, with the link up, so that each target keeps only what it feeds.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/adapter/adapter.h"
#include "driver/atm/atmuni.h"
#include "driver/lan/rfc1483.h"
#include "driver/miniport/atmusb.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "platform/kernel/pool.h"

namespace lan_adapter {

inline constexpr UCHAR kVpi = 8;
inline constexpr USHORT kVci = 35;
inline constexpr UCHAR kAddress[6] = {0x00, 0x30, 0x4F, 0x12, 0x34, 0x56};

struct Options {
  ULONG mode = 0;
  USHORT rx_buffers = 4;
  USHORT tx_buffers = 2;
  PhyBindRoutine bind = nullptr;
};

namespace detail {

inline Options g_options;

inline NDIS_STATUS Initialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM mediums, UINT medium_count,
                              NDIS_HANDLE handle, NDIS_HANDLE) {
  UINT index = medium_count;
  while (index > 0 && mediums[index - 1] != NdisMedium802_3) --index;
  if (index == 0) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  *selected = index - 1;
  PVOID memory = nullptr;
  if (NdisAllocateMemoryWithTag(&memory, sizeof(ATMUSB_LAN_INSTANCE), velarion::kernel::PoolTag("CVLf")) !=
      NDIS_STATUS_SUCCESS) {
    return NDIS_STATUS_RESOURCES;
  }
  NdisZeroMemory(memory, sizeof(ATMUSB_LAN_INSTANCE));
  NdisMSetAttributesEx(handle, memory, 0, NDIS_ATTRIBUTE_DESERIALIZE, NdisInterfacePNPBus);
  auto* adapter = static_cast<ATMUSB_LAN_INSTANCE*>(memory);
  adapter->MiniportAdapterHandle = handle;
  adapter->Version = kLanDriverVersion;
  adapter->Miniport = kAtmUsbMiniportHooks;
  AtmUsbSetLanCircuit(adapter);
  adapter->Rfc1483Mode = g_options.mode;
  adapter->Rfc1483Vpi = kVpi;
  adapter->Rfc1483Vci = kVci;
  adapter->RxBufferCount = g_options.rx_buffers;
  adapter->TxBufferCount = g_options.tx_buffers;
  adapter->MTUSize = 1500;
  std::memcpy(adapter->PermanentAddress, kAddress, 6);
  std::memcpy(adapter->CurrentAddress, kAddress, 6);
  Rfc1483InitializeSendQueue(adapter);
  g_Driver.Adapter = static_cast<ATMUSB_ADAPTER*>(adapter);
  // The bind takes the encapsulation's pool blocks, which low resources may refuse: the
  // Initialize then fails as the driver's own does, leaving nothing (a bind that failed half-way
  // has left what it made, which the unbind takes back).
  if (!Rfc1483Bind(adapter, g_options.bind, nullptr)) {
    Rfc1483Unbind(adapter);
    g_Driver.Adapter = nullptr;
    Rfc1483FreeSendQueue(adapter);
    NdisZeroMemory(adapter, sizeof(ATMUSB_LAN_INSTANCE));
    NdisFreeMemory(adapter, sizeof(ATMUSB_LAN_INSTANCE), 0);
    return NDIS_STATUS_RESOURCES;
  }
  adapter->LinkUp = 1;
  return NDIS_STATUS_SUCCESS;
}

inline void Halt(NDIS_HANDLE context) {
  auto* adapter = static_cast<ATMUSB_LAN_INSTANCE*>(context);
  adapter->LinkUp = 0;
  Rfc1483Unbind(adapter);
  Rfc1483FreeSendQueue(adapter);
  NdisZeroMemory(adapter, sizeof(ATMUSB_LAN_INSTANCE));
  NdisFreeMemory(adapter, sizeof(ATMUSB_LAN_INSTANCE), 0);
  g_Driver.Adapter = nullptr;
}

inline NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  AtmUniGlobalInitialize();
  NDIS_HANDLE wrapper = nullptr;
  NdisMInitializeWrapper(&wrapper, driver, registry_path, nullptr);
  if (wrapper == nullptr) return STATUS_UNSUCCESSFUL;
  NDIS50_MINIPORT_CHARACTERISTICS characteristics{};
  characteristics.MajorNdisVersion = 5;
  characteristics.InitializeHandler = Initialize;
  characteristics.HaltHandler = Halt;
  characteristics.QueryInformationHandler = Rfc1483QueryInformation;
  characteristics.SetInformationHandler = Rfc1483SetInformation;
  characteristics.SendHandler = Rfc1483Send;
  characteristics.TransferDataHandler = Rfc1483TransferData;
  if (NdisMRegisterMiniport(wrapper, &characteristics, sizeof characteristics) != NDIS_STATUS_SUCCESS) {
    NdisTerminateWrapper(wrapper, nullptr);
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

}  // namespace detail

inline ATMUSB_LAN_INSTANCE* Adapter() { return LanAdapterOf(static_cast<ATMUSB_ADAPTER*>(g_Driver.Adapter)); }

// An NDIS host on the current kernel with the bare miniport `name` loaded and its one adapter
// started in `options.mode`; null when it cannot be (the driver is unloaded again).
inline std::unique_ptr<velarion::kernel::NdisHost> Start(const char* name, const Options& options) {
  detail::g_options = options;
  auto host = std::make_unique<velarion::kernel::NdisHost>(velarion::kernel::Kernel::Current());
  host->SetMediumArray({NdisMedium802_3});
  if (host->LoadDriver(name, detail::Entry) != STATUS_SUCCESS || host->AddDevice() != STATUS_SUCCESS ||
      g_Driver.Adapter == nullptr) {
    return nullptr;
  }
  return host;
}

}  // namespace lan_adapter
