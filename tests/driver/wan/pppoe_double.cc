/*
 * Keeps one discovery state and one event log for the whole process, which the adapter reaches
 * through the function table and the test through the PppoeDouble functions; both outlive a test
 * until PppoeDoubleReset.
 */
#include "tests/driver/wan/pppoe_double.h"

#include <atomic>
#include <mutex>

namespace velarion::testing {
namespace {

// The TAPI line asks from the request thread and from its timers on the executor.
std::atomic<UCHAR> g_state{kPppoeIdle};
// Guards g_events alone; g_state is atomic and is used without it.
std::mutex g_mutex;
std::vector<ULONG> g_events;
alignas(8) unsigned char g_client[8];

NTSTATUS DiscoveryEvent(ATMUSB_INSTANCE*, ULONG event) {
  {
    // Recorded before the rules apply, so refused events are listed too: two starts from idle
    // leave two entries, though the second fails.
    std::lock_guard guard(g_mutex);
    g_events.push_back(event);
  }
  UCHAR state = g_state;
  if (event == kPppoeEventStart) {
    if (state != kPppoeIdle) return STATUS_UNSUCCESSFUL;
    g_state = kPppoePadiSent;
    return STATUS_SUCCESS;
  }
  if ((event == kPppoeEventStop || event == kPppoeEventTerminate) && state != kPppoeIdle) {
    g_state = kPppoeIdle;
    return STATUS_SUCCESS;
  }
  // Stop or terminate at idle ends here, as do events other than these and start, in whatever
  // state.
  return STATUS_UNSUCCESSFUL;
}

BOOLEAN IsInState(ATMUSB_INSTANCE*, UCHAR state) { return g_state == state ? TRUE : FALSE; }

constexpr PPPOE_DISCOVERY kDiscovery{DiscoveryEvent, IsInState};

}  // namespace

const PPPOE_DISCOVERY* PppoeDoubleDiscovery() { return &kDiscovery; }

PPPOE_CONTEXT* PppoeDoubleClient() { return reinterpret_cast<PPPOE_CONTEXT*>(g_client); }

void PppoeDoubleReset() {
  g_state = kPppoeIdle;
  std::lock_guard guard(g_mutex);
  g_events.clear();
}

void PppoeDoubleSetState(UCHAR state) { g_state = state; }
UCHAR PppoeDoubleState() { return g_state; }

std::vector<ULONG> PppoeDoubleEvents() {
  // The copy is made before the guard unlocks, so later events don't alter it.
  std::lock_guard guard(g_mutex);
  return g_events;
}

}  // namespace velarion::testing
