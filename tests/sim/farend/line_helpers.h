#pragma once

// Cells as they cross the line in the far end's tests: what the driver would put on bulk
// out, and the frames a second far end reassembles from what this one sends down.
#include <cstdint>
#include <vector>

#include "platform/core/random.h"
#include "sim/farend/aal5.h"
#include "sim/farend/cell.h"
#include "sim/farend/far_end.h"

namespace velarion::sim::farend::test {

using Bytes = std::vector<std::uint8_t>;
inline constexpr std::size_t kBulkInTransfer = 3392;
// The VC the tests carry their cells on (the demo line's own).
inline constexpr VcAddress kVc{8, 35};

inline Bytes Join(const std::vector<Cell>& cells) {
  Bytes bytes;
  for (const Cell& cell : cells) bytes.insert(bytes.end(), cell.begin(), cell.end());
  return bytes;
}

inline Bytes Cat(std::vector<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Cells as the driver puts them on bulk out: byte 4 left 0 for the modem.
inline Bytes AsDriverSends(std::vector<Cell> cells) {
  for (Cell& cell : cells) cell[kCellHeaderSize - 1] = 0;
  return Join(cells);
}

inline std::vector<Cell> FrameCells(const Aal5Frame& frame,
                                    CellHeader header = {.vpi = 8, .vci = 35}) {
  return SegmentCpcsPdu(BuildCpcsPdu(frame), header);
}

inline Bytes DriverFrame(const Aal5Frame& frame, CellHeader header = {.vpi = 8, .vci = 35}) {
  return AsDriverSends(FrameCells(frame, header));
}

// The frames due downstream on `vc`, as a second far end on the line reassembles them.
inline std::vector<Bytes> FramesSentDown(FarEnd& far_end, VcAddress vc) {
  FarEnd receiver(far_end.clock(), core::Random(1), {.upstream_hec = UpstreamHec::Present});
  receiver.AddVc(vc);
  for (Bytes transfer = far_end.TakeDownstream(kBulkInTransfer); !transfer.empty();
       transfer = far_end.TakeDownstream(kBulkInTransfer)) {
    receiver.ReceiveUpstream(transfer);
  }
  std::vector<Bytes> frames;
  for (Aal5Frame& frame : receiver.TakeReceivedFrames(vc)) frames.push_back(std::move(frame.data));
  return frames;
}

}  // namespace velarion::sim::farend::test
