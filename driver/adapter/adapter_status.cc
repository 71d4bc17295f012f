#include "driver/adapter/adapter_status.h"

#include "driver/adapter/adapter.h"

// The status word is read by the control device while the USB layer's work and the boot
// change it, so every change is one atomic operation on the whole word.
namespace {

void SetStatus(ATMUSB_ADAPTER* adapter, ULONG bits) { __atomic_fetch_or(&adapter->Status, bits, __ATOMIC_SEQ_CST); }
void ClearStatus(ATMUSB_ADAPTER* adapter, ULONG bits) {
  __atomic_fetch_and(&adapter->Status, ~bits, __ATOMIC_SEQ_CST);
}

}  // namespace

void AtmUsbSetLowBandwidthFlag(ATMUSB_ADAPTER* adapter) { SetStatus(adapter, kAdapterStatusLowBandwidth); }
void AtmUsbClearLowBandwidthFlag(ATMUSB_ADAPTER* adapter) { ClearStatus(adapter, kAdapterStatusLowBandwidth); }
void AtmUsbSetRateOverflowFlag(ATMUSB_ADAPTER* adapter) { SetStatus(adapter, kAdapterStatusRateOverflow); }
void AtmUsbClearRateOverflowFlag(ATMUSB_ADAPTER* adapter) { ClearStatus(adapter, kAdapterStatusRateOverflow); }

void AtmUsbCheckBusBandwidth(ATMUSB_ADAPTER* adapter, ULONG free_bandwidth) {
  if (adapter->MaxDataRate > free_bandwidth) AtmUsbSetLowBandwidthFlag(adapter);
}
