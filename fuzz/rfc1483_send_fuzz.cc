// Sends packets of any buffer chain through the Ethernet adapter in each mode, with a PHY that
// completes at once, holds its buffers or has none: headers across buffers, buffers with a
// length and no address, empty ones, packets without buffers. The far end checks every cell and
// every AAL5 frame (CRC, length against the cells that carry it); here each frame must be the
// mode's header and exactly the packet's bytes before the first unaddressed buffer (without
// its 14-byte header in the routed modes, padded with zeros to 60 bytes where the adapter pads),
// and every send that pended must be completed exactly once by the time the adapter is halted.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "driver/lan/rfc1483.h"
#include "tests/support/lan_adapter.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "sim/farend/far_end.h"
#include "fuzz/fuzz_kernel.h"
#include "tests/support/test_phy.h"

namespace {

using velarion::kernel::NdisHost;
using velarion::testing::PhyAnswer;
constexpr velarion::sim::farend::VcAddress kVc{lan_adapter::kVpi, lan_adapter::kVci};
constexpr UCHAR kHeaders[4][10] = {
    {0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0x00, 0x07, 0x00, 0x00},
    {0x00, 0x00},
    {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00},
    {},
};
constexpr std::size_t kHeaderLengths[4] = {10, 2, 8, 0};

struct Piece {
  bool addressed;
  std::vector<std::uint8_t> bytes;
};

// What the far end must see of a packet of `pieces` (the empty ones left out); nullopt when the
// send must fail, empty when nothing may leave (a packet the adapter drops or answers itself).
std::optional<std::vector<std::uint8_t>> Expected(ULONG mode, std::vector<Piece> pieces) {
  std::vector<std::uint8_t> header;
  std::size_t total = 0;
  for (const Piece& piece : pieces) {
    total += piece.bytes.size();
    if (header.size() < 14 && !piece.addressed) break;
    for (std::size_t i = 0; i < piece.bytes.size() && header.size() < 14; ++i) header.push_back(piece.bytes[i]);
  }
  if (header.size() < 14) return std::nullopt;
  const unsigned type = header[12] << 8 | header[13];
  std::size_t strip = 0;
  if (mode >= 2) {
    if (type != 0x0800) return std::vector<std::uint8_t>{};
    strip = 14;
  } else if ((type == 0x0800 || type == 0x0806 || type == 0x86DD) && total < 60) {
    pieces.push_back({true, std::vector<std::uint8_t>(26, 0)});
  }
  // Pieces without an address may only end the packet.
  while (!pieces.empty() && !pieces.back().addressed) pieces.pop_back();
  std::vector<std::uint8_t> out(kHeaders[mode], kHeaders[mode] + kHeaderLengths[mode]);
  for (const Piece& piece : pieces) {
    if (!piece.addressed) return std::nullopt;
    out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
  }
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(kHeaderLengths[mode]),
            out.begin() + static_cast<std::ptrdiff_t>(kHeaderLengths[mode] + strip));
  if (out.size() > kRfc1483MaxSdu) return std::nullopt;
  // Routed, a packet of nothing but its Ethernet header has no payload to send: refused.
  if (strip != 0 && out.size() == kHeaderLengths[mode]) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_kernel::FuzzKernel kernel{"rfc1483-send-fuzz"};
  if (size < 1) return 0;
  // First byte: the mode (bits 0-1), the PHY's answer (bits 2-3: at once, pending, no
  // resources, at once), transmit buffers (bits 4-5, plus one).
  const ULONG mode = data[0] & 3;
  const unsigned answer = (data[0] >> 2) & 3;
  const auto tx_buffers = static_cast<USHORT>(((data[0] >> 4) & 3) + 1);
  ++data;
  --size;
  velarion::sim::farend::FarEnd far_end;
  far_end.AddVc(kVc);
  std::vector<std::vector<std::uint8_t>> expected;
  {
    velarion::testing::TestPhy phy(far_end);
    phy.SetAnswer(answer == 1 ? PhyAnswer::Pending : answer == 2 ? PhyAnswer::NoResource : PhyAnswer::CompleteAtOnce);
    std::unique_ptr<NdisHost> host =
        lan_adapter::Start("rfc1483tx", {.mode = mode, .tx_buffers = tx_buffers, .bind = velarion::testing::TestPhy::Bind});
    if (host == nullptr) std::abort();
    // Every send is checked at the halt, so none may be dropped from the record.
    host->SetRecordLimit(std::numeric_limits<std::size_t>::max());
    // Then packets: a byte of buffer count (low 3 bits), then per buffer a byte of length (bit 7
    // set: a length and no address) and, if addressed, that many bytes. A control byte of 0xFF
    // completes what the PHY holds.
    while (size > 0) {
      const std::uint8_t control = data[0];
      ++data;
      --size;
      if (control == 0xFF) {
        phy.CompletePending(false);
        continue;
      }
      std::vector<NdisHost::BufferPiece> chain;
      std::vector<Piece> pieces;
      for (unsigned piece = 0; piece < (control & 7u) && size > 0; ++piece) {
        NdisHost::BufferPiece buffer;
        buffer.addressed = (data[0] & 0x80) == 0;
        std::size_t length = data[0] & 0x7F;
        ++data;
        --size;
        if (!buffer.addressed) {
          buffer.bytes.resize(length);
        } else {
          // Bit 3 of the control byte makes the buffers long enough to reach past a whole frame.
          length = std::min(length * ((control & 0x08) ? 12u : 1u), size);
          buffer.bytes.assign(reinterpret_cast<const std::byte*>(data),
                              reinterpret_cast<const std::byte*>(data) + length);
          data += length;
          size -= length;
        }
        if (!buffer.bytes.empty()) {
          Piece seen{buffer.addressed, {}};
          for (std::byte b : buffer.bytes) seen.bytes.push_back(static_cast<std::uint8_t>(b));
          pieces.push_back(std::move(seen));
        }
        chain.push_back(std::move(buffer));
      }
      const std::optional<std::vector<std::uint8_t>> frame = Expected(mode, pieces);
      const NDIS_STATUS status = host->SendChain(chain);
      // A PHY that takes nothing fails every frame that would leave.
      const bool leaves = frame.has_value() && !frame->empty();
      if ((status == NDIS_STATUS_FAILURE) != (!frame.has_value() || (leaves && answer == 2))) std::abort();
      if (leaves && status != NDIS_STATUS_FAILURE) expected.push_back(*frame);
    }
    phy.CompletePending(false);
    // Halt fails what is still queued; then every send that pended has been completed (once:
    // the host's verifier reports a second completion).
    if (host->StopDevice() != STATUS_SUCCESS) std::abort();
    for (const NdisHost::SendRecord& send : host->sends()) {
      if (send.returned == NDIS_STATUS_PENDING && !send.completed) std::abort();
    }
    host.reset();
    if (!velarion::kernel::Kernel::Current().verifier().Take().empty()) std::abort();
  }
  // Each frame on the wire is one of the packets sent (a packet that found no buffer again
  // goes to the end of the queue, so the order may change; one failed at the halt never left).
  if (far_end.faults() != velarion::sim::farend::FaultCounts{}) std::abort();
  for (const velarion::sim::farend::Aal5Frame& frame : far_end.TakeReceivedFrames(kVc)) {
    auto it = std::find(expected.begin(), expected.end(), frame.data);
    if (it == expected.end()) std::abort();
    expected.erase(it);
  }
  return 0;
}
