// Arbitrary upstream bytes into the far end: it must never crash, and every cell it is given
// must end up counted somewhere, taken or refused.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <span>

#include "platform/core/clock.h"
#include "platform/core/random.h"
#include "sim/farend/far_end.h"

namespace farend = velarion::sim::farend;

namespace {

class EchoHandler final : public farend::FrameHandler {
 public:
  void OnFrame(farend::VcLink& link, const farend::Aal5Frame& frame) override { link.Send(frame); }
};

std::uint64_t Count(const farend::FaultCounts& faults, farend::Fault fault) {
  return faults[static_cast<std::size_t>(fault)];
}

}  // namespace

// Input: a flag byte (bit 0: cells carry their HEC; bit 1: reassembly limited to 34 cells),
// a transfer length (0: everything in one transfer), then the bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static velarion::core::Clock clock(velarion::core::ClockOptions{});
  farend::FarEndOptions options;
  options.upstream_hec =
      (data[0] & 1) != 0 ? farend::UpstreamHec::Present : farend::UpstreamHec::LeftZero;
  if ((data[0] & 2) != 0) options.max_frame_cells = 34;
  options.record_limit = size;  // keeps every OAM cell for the account below
  farend::FarEnd far_end(clock, velarion::core::Random(1), options);
  far_end.AddVc({8, 35});
  far_end.AddVc({0, 33}, false);
  far_end.SetFrameHandler({8, 35}, std::make_shared<EchoHandler>());

  std::span<const std::uint8_t> rest(data + 2, size - 2);
  const std::size_t chunk = data[1] == 0 ? rest.size() : data[1];
  std::uint64_t cells = 0;
  std::uint64_t fragments = 0;
  while (!rest.empty()) {
    std::span<const std::uint8_t> transfer = rest.first(std::min(chunk, rest.size()));
    rest = rest.subspan(transfer.size());
    cells += transfer.size() / farend::kCellSize;
    if (transfer.size() % farend::kCellSize != 0) ++fragments;
    far_end.ReceiveUpstream(transfer);
    while (!far_end.TakeDownstream(3392).empty()) {
    }
  }

  const farend::FaultCounts faults = far_end.faults();
  const std::uint64_t accounted =
      Count(faults, farend::Fault::HeaderError) + far_end.unassigned_cells() +
      Count(faults, farend::Fault::OamCrc) + far_end.TakeReceivedOam().size() +
      Count(faults, farend::Fault::ReservedPti) + Count(faults, farend::Fault::UnknownVc) +
      Count(faults, farend::Fault::InactiveVc) + far_end.vc_counters({8, 35}).cells_received;
  if (accounted != cells) std::abort();
  if (Count(faults, farend::Fault::TransferFragment) != fragments) std::abort();
  return 0;
}
