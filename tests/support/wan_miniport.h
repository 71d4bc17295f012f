#pragma once

// What every small WAN miniport of the tests does the same way: its driver entry's registration
// and the first steps of its Initialize, so that each test miniport keeps only its own adapter's
// work. Header-only, so that a test target that already links the kernel needs nothing more.

#include "platform/kernel/call_site.h"
#include "platform/kernel/ndis/ndis.h"

namespace velarion::testing {

// The handlers a test WAN miniport registers; those left null stay unset.
struct WanMiniportHandlers {
  W_INITIALIZE_HANDLER Initialize = nullptr;
  W_HALT_HANDLER Halt = nullptr;
  W_QUERY_INFORMATION_HANDLER QueryInformation = nullptr;
  W_SET_INFORMATION_HANDLER SetInformation = nullptr;
  W_WAN_SEND_HANDLER WanSend = nullptr;
};

// A driver entry's work: an NDIS wrapper, then an NDIS 4.0 miniport on the WAN wrapper with
// `handlers`. STATUS_UNSUCCESSFUL, with the wrapper released, when either step fails.
inline NTSTATUS RegisterWanMiniport(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path,
                                    const WanMiniportHandlers& handlers) {
  NDIS_HANDLE wrapper = nullptr;
  NdisMInitializeWrapper(&wrapper, driver, registry_path, nullptr);
  if (wrapper == nullptr) return STATUS_UNSUCCESSFUL;
  NDIS40_MINIPORT_CHARACTERISTICS characteristics{};
  characteristics.MajorNdisVersion = 4;
  characteristics.Reserved = NDIS_USE_WAN_WRAPPER;
  characteristics.InitializeHandler = handlers.Initialize;
  characteristics.HaltHandler = handlers.Halt;
  characteristics.QueryInformationHandler = handlers.QueryInformation;
  characteristics.SetInformationHandler = handlers.SetInformation;
  characteristics.WanSendHandler = handlers.WanSend;
  if (NdisMRegisterMiniport(wrapper, &characteristics, sizeof characteristics) != NDIS_STATUS_SUCCESS) {
    NdisTerminateWrapper(wrapper, nullptr);
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

// Initialize's first steps: selects the WAN medium from the host's list and takes a zeroed
// `Record` from the pool (tag `tag`, charged to the caller) as the adapter's deserialized
// context. NDIS_STATUS_UNSUPPORTED_MEDIA or NDIS_STATUS_RESOURCES, with no record, when it
// cannot; the caller frees the record at Halt.
template <class Record>
NDIS_STATUS StartWanAdapter(PUINT selected, PNDIS_MEDIUM mediums, UINT medium_count, NDIS_HANDLE handle, ULONG tag,
                            Record** record, kernel::CallSite where = {}) {
  *record = nullptr;
  UINT index = medium_count;
  while (index > 0 && mediums[index - 1] != NdisMediumWan) --index;
  if (index == 0) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  *selected = index - 1;
  PVOID memory = nullptr;
  if (NdisAllocateMemoryWithTag(&memory, sizeof(Record), tag, where) != NDIS_STATUS_SUCCESS) {
    return NDIS_STATUS_RESOURCES;
  }
  NdisZeroMemory(memory, sizeof(Record));
  NdisMSetAttributesEx(handle, memory, 0, NDIS_ATTRIBUTE_DESERIALIZE, NdisInterfacePNPBus);
  *record = static_cast<Record*>(memory);
  return NDIS_STATUS_SUCCESS;
}

}  // namespace velarion::testing
