#pragma once

// What the fuzz targets of the receive paths put in place of the adapter's 0 ms callback timer:
// the callbacks the receive path queues wait here until the target runs them, after each frame.

#include <algorithm>
#include <utility>
#include <vector>

#include "driver/adapter/adapter.h"

namespace miniport_callbacks {

inline std::vector<std::pair<AtmUsbMiniportCallback, PVOID>> g_queued;

inline BOOLEAN Queue(ATMUSB_ADAPTER*, AtmUsbMiniportCallback routine, PVOID context, AtmUsbMiniportCallback) {
  g_queued.emplace_back(routine, context);
  return TRUE;
}

// The adapter's receive path queues here from now on.
inline void Install(ATMUSB_ADAPTER* adapter) { adapter->Miniport.QueueCallback = Queue; }

inline void Run(ATMUSB_ADAPTER* adapter) {
  auto queued = std::move(g_queued);
  g_queued.clear();
  for (auto [routine, context] : queued) routine(adapter, context);
}

// Whether the indicated `needle` stands somewhere in the frame `haystack`.
inline bool Within(const std::vector<UCHAR>& haystack, const std::vector<std::byte>& needle) {
  auto* bytes = reinterpret_cast<const UCHAR*>(needle.data());
  return std::search(haystack.begin(), haystack.end(), bytes, bytes + needle.size()) != haystack.end();
}

}  // namespace miniport_callbacks
