// Arbitrary frames into the far end's PPP peer, PPPoE access concentrator and RFC 2684 peer:
// none may crash, every frame must be recorded or counted, and a frame refused must say why.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "platform/core/byte_order.h"
#include "platform/core/clock.h"
#include "platform/core/random.h"
#include "sim/farend/far_end.h"
#include "sim/farend/ppp.h"
#include "sim/farend/pppoe.h"
#include "sim/farend/rfc2684.h"

namespace farend = velarion::sim::farend;

namespace {

constexpr farend::VcAddress kVc{8, 35};

class NoLink final : public farend::VcLink {
 public:
  farend::VcAddress vc() const override { return kVc; }
  void Send(const farend::Aal5Frame&) override {}
};

void CheckPppRecords(farend::PppEndpoint& endpoint, std::size_t expected) {
  const auto records = endpoint.TakeReceivedFrames();
  if (records.size() != expected) std::abort();
  for (const auto& record : records) {
    if (!record.frame && !record.fault) std::abort();
  }
}

}  // namespace

// Input: a selector byte (0 PPP in LLC, 1 PPP VC-mux, 2 PPPoE in LLC, 3 PPPoE VC-mux, 4-7 the
// RFC 2684 peer in modes 0-3), then frames, each a 16-bit big-endian length and that many bytes
// (the last one cut short).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static velarion::core::Clock clock(velarion::core::ClockOptions{});
  farend::FarEnd far_end(clock, velarion::core::Random(1));
  far_end.AddVc(kVc);
  const unsigned selector = data[0] & 7;
  std::shared_ptr<farend::PppOverAtm> ppp;
  std::shared_ptr<farend::PppoeAccessConcentrator> pppoe;
  std::shared_ptr<farend::Rfc2684Peer> rfc2684;
  if (selector >= 4) {
    rfc2684 = std::make_shared<farend::Rfc2684Peer>(far_end, kVc, static_cast<farend::Rfc2684Mode>(selector - 4));
  } else if (selector < 2) {
    ppp = std::make_shared<farend::PppOverAtm>(
        far_end, kVc, selector == 0 ? farend::PppEncapsulation::Llc : farend::PppEncapsulation::VcMux);
  } else {
    // An offer with every tag, so that a PADR has something to echo.
    farend::PppoeAccessConcentratorOptions options;
    options.offers[0].ac_cookie = farend::Bytes{0xC0, 0x0C};
    options.offers[0].relay_session_id = farend::Bytes{0x52};
    pppoe = std::make_shared<farend::PppoeAccessConcentrator>(
        far_end, kVc,
        selector == 2 ? farend::BridgedEncapsulation::Llc : farend::BridgedEncapsulation::VcMux,
        options);
  }

  const std::size_t bridged_header =
      selector == 2 ? farend::kBridgedLlcHeader.size() : farend::kBridgedVcMuxHeader.size();
  NoLink link;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::size_t frames = 0;
  std::uint64_t session_frames = 0;
  std::uint64_t taken = 0;
  while (rest.size() >= 2) {
    const std::size_t length = std::min<std::size_t>(velarion::core::LoadBe16(rest.data()), rest.size() - 2);
    farend::Aal5Frame frame;
    frame.data.assign(rest.begin() + 2, rest.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    rest = rest.subspan(2 + length);
    ++frames;
    if (ppp) {
      ppp->OnFrame(link, frame);
      continue;
    }
    if (rfc2684) {
      rfc2684->OnFrame(link, frame);
      // What was taken is the frame behind its header (and before an FCS).
      const std::size_t header = farend::Rfc2684Header(static_cast<farend::Rfc2684Mode>(selector - 4)).size();
      for (const auto& payload : rfc2684->TakeReceived()) {
        if (header + payload.size() > frame.data.size() ||
            !std::equal(payload.begin(), payload.end(), frame.data.begin() + static_cast<std::ptrdiff_t>(header))) {
          std::abort();
        }
        ++taken;
      }
      while (!far_end.TakeDownstream(3392).empty()) {
      }
      continue;
    }
    pppoe->OnFrame(link, frame);
    for (const auto& record : pppoe->TakeReceivedFrames()) {
      if (!record.taken && record.faults.empty()) std::abort();
      if (record.taken && !record.packet) std::abort();
      if (record.packet) {
        // The frame taken apart adds up to the frame that came, headers included.
        const auto& packet = *record.packet;
        if (bridged_header + farend::kPppoeFrameHeaderSize + packet.payload.size() +
                packet.trailer.size() != record.bytes.size()) {
          std::abort();
        }
        if (record.taken && packet.ether_type == farend::kEtherTypePppoeSession) ++session_frames;
      }
    }
    while (!far_end.TakeDownstream(3392).empty()) {
    }
  }
  if (ppp) CheckPppRecords(ppp->endpoint(), frames);
  if (rfc2684) {
    const farend::Rfc2684Counters counters = rfc2684->counters();
    if (counters.frames_received != frames ||
        counters.bad_header + counters.bad_fcs + counters.short_frames + counters.not_ipv4 + taken != frames) {
      std::abort();
    }
  }
  if (pppoe) {
    if (pppoe->counters().frames_received != frames) std::abort();
    // Only session data the concentrator took reaches the PPP endpoint.
    CheckPppRecords(pppoe->ppp(), session_frames);
  }
  return 0;
}
