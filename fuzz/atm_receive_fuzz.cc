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
#include "fuzz/fuzz_adapter.h"
#include "fuzz/fuzz_kernel.h"
#include "tests/support/test_phy.h"

namespace {

AtmUniVc* g_vc[2];

struct Environment {
  fuzz_kernel::FuzzKernel kernel{"atm-fuzz"};
  Environment() : adapter(fuzz_adapter::MakeAtmAdapter(kRxBuffers, kTxBuffers)) {
    for (AtmUniVc*& vc : g_vc) vc = fuzz_adapter::AddVc(adapter.get());
  }
  static constexpr USHORT kRxBuffers = 4;
  static constexpr USHORT kTxBuffers = 2;
  std::unique_ptr<ATMUSB_INSTANCE> adapter;
};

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
  if (velarion::testing::FreeBuffers(atm->RxPool) != Environment::kRxBuffers) std::abort();
  if (velarion::testing::FreeBuffers(atm->TxPool) != Environment::kTxBuffers) std::abort();
  std::memset(&adapter->Oam, 0, sizeof(adapter->Oam));
  g_Driver.Stopped = 0;
  return 0;
}
