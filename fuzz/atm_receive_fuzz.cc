// Feeds arbitrary transfers into the ATM layer's receive path: cells for known, inactive and
// unknown VCs, OAM cells of every flow, frames of any length and trailer, and transfers that
// are not whole cells. After each input every buffer must be back in its pool.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/atm/atmuni.h"
#include "fuzz/discard_phy.h"
#include "tests/support/standalone_kernel.h"

namespace {

AtmUniVc* g_vc[2];

struct Environment {
  velarion::testing::StandaloneKernel kernel{"atm-fuzz"};
  Environment() {
    AtmUniGlobalInitialize();
    adapter = std::make_unique<ATMUSB_INSTANCE>();
    std::memset(adapter.get(), 0, sizeof(ATMUSB_INSTANCE));
    adapter->Rfc2364Vpi = 8;
    adapter->Rfc2364Vci = 35;
    AtmUniInitializeSendQueue(&adapter->SendQueue);
    g_Driver.Adapter = adapter.get();
    adapter->AtmUniHandle = AtmUniCreate(adapter.get(), nullptr, nullptr, 1526, kRxBuffers, kTxBuffers, nullptr,
                                         discard_phy::Bind, nullptr, adapter->PermanentAddress, 0, 0, 0, 0);
    if (adapter->AtmUniHandle == nullptr) std::abort();
    for (AtmUniVc*& vc : g_vc) {
      vc = AtmUniCreateVc(nullptr, adapter->AtmUniHandle, discard_phy::ReturnFrame, nullptr);
      if (vc == nullptr) std::abort();
      vc->UserContext = vc;
    }
  }
  static constexpr USHORT kRxBuffers = 4;
  static constexpr USHORT kTxBuffers = 2;
  std::unique_ptr<ATMUSB_INSTANCE> adapter;
};

// Bounded, so that a list made circular by a double return shows as a wrong count.
std::size_t Length(const AtmUniBuffer* buffer) {
  std::size_t count = 0;
  for (; buffer != nullptr && count < 1000; buffer = buffer->Next) ++count;
  return count;
}

std::size_t FreeRx(AtmUni* atm) {
  NdisAcquireSpinLock(&atm->RxPool.Lock);
  std::size_t count = Length(atm->RxPool.FreeList);
  NdisReleaseSpinLock(&atm->RxPool.Lock);
  return count;
}

std::size_t FreeTx(AtmUni* atm) {
  NdisAcquireSpinLock(&atm->TxPool.Lock);
  std::size_t count = Length(atm->TxPool.FreeList);
  NdisReleaseSpinLock(&atm->TxPool.Lock);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment environment;
  ATMUSB_INSTANCE* adapter = environment.adapter.get();
  AtmUni* atm = adapter->AtmUniHandle;
  if (size == 0) return 0;
  // First byte: the OAM filter, whether the driver is stopping and whether 8/35 is active.
  g_Driver.OamFilterMode = static_cast<UCHAR>(data[0] % 3);
  g_Driver.Stopped = (data[0] & 0x04) ? 1 : 0;
  if (AtmUniActivateVc(g_vc[0], 8, 35, ATM_UNI_AAL_TYPE_5, 1526, nullptr, 0) != ATM_UNI_SUCCESS ||
      AtmUniActivateVc(g_vc[1], 0, 32, ATM_UNI_AAL_TYPE_5, 1526, nullptr, 0) != ATM_UNI_SUCCESS) {
    std::abort();
  }
  if (data[0] & 0x08) AtmUniDeactivateVc(g_vc[0]);
  ++data;
  --size;
  // Then transfers, each led by a byte: its low 7 bits the cells, its top bit one stray byte.
  std::vector<std::uint8_t> transfer;
  while (size > 0) {
    std::size_t length = (data[0] & 0x7F) * 53u + (data[0] >> 7);
    ++data;
    --size;
    if (length > size) length = size;
    transfer.assign(data, data + length);
    PhyReceiveBuffer buffer{transfer.data(), static_cast<ULONG>(transfer.size())};
    AtmUniPhyReceive(atm, &buffer);
    data += length;
    size -= length;
  }
  AtmUniDeactivateVc(g_vc[0]);
  AtmUniDeactivateVc(g_vc[1]);
  if (FreeRx(atm) != Environment::kRxBuffers) std::abort();
  if (FreeTx(atm) != Environment::kTxBuffers) std::abort();
  std::memset(&adapter->Oam, 0, sizeof(adapter->Oam));
  g_Driver.Stopped = 0;
  return 0;
}
