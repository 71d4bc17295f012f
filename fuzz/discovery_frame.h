#pragma once

// The PPPoE discovery frames with which the fuzz targets of the WAN receive path bring the
// client to a session, as the access concentrator sends them (RFC 2516).

#include <vector>

#include "platform/kernel/ndis/ndis.h"

namespace discovery_frame {

// The adapter's address (that of the discard PHY's device) and the access concentrator's.
inline constexpr UCHAR kOwnMac[6] = {0x00, 0x30, 0x4F, 0x12, 0x34, 0x56};
inline constexpr UCHAR kPeer[6] = {0x02, 0x46, 0x45, 0x00, 0x00, 0x01};

// `bridging` (the bridged encapsulation's header) first, then the Ethernet header from kPeer to
// kOwnMac, the discovery header with `code` and `session`, and `tags`.
inline std::vector<UCHAR> Make(std::vector<UCHAR> bridging, UCHAR code, USHORT session,
                               const std::vector<UCHAR>& tags) {
  std::vector<UCHAR> frame = std::move(bridging);
  frame.insert(frame.end(), kOwnMac, kOwnMac + 6);
  frame.insert(frame.end(), kPeer, kPeer + 6);
  const UCHAR header[8] = {0x88, 0x63, 0x11, code, static_cast<UCHAR>(session >> 8), static_cast<UCHAR>(session),
                           static_cast<UCHAR>(tags.size() >> 8), static_cast<UCHAR>(tags.size())};
  frame.insert(frame.end(), header, header + 8);
  frame.insert(frame.end(), tags.begin(), tags.end());
  return frame;
}

}  // namespace discovery_frame
