/*
 * Dials through the host's TAPI client, negotiates LCP over the WAN link the call brings up, and
 * hangs up again. The stages run in order: the call, the wait for a connected link, then LCP,
 * polled until the peer answers an echo. A failed stage hangs up before its error is returned.
 */
#include "hosts/dial_up_call.h"

#include <chrono>
#include <cstddef>

#include "hosts/wan_host.h"
#include "platform/core/byte_order.h"
#include "platform/kernel/ndis/ndis_tapi.h"
#include "platform/setup/ras.h"
#include "sim/farend/ppp.h"

namespace velarion::host {
namespace {

namespace farend = sim::farend;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Our side's LCP Magic-Number, as NDISWAN's PPP would offer one.
constexpr std::uint32_t kOurMagic = 0x50435050;
constexpr std::uint8_t kRequestIdentifier = 1;
constexpr std::uint8_t kEchoIdentifier = 2;

// The longest waits of a dial: PPPoE's discovery gathers offers and waits for its PADS first.
constexpr core::Duration kConnectLimit = 60s;
constexpr core::Duration kLcpLimit = 30s;
constexpr core::Duration kDropLimit = 5s;
constexpr core::Duration kPoll = 50ms;

Bytes LcpFrame(std::uint8_t code, std::uint8_t identifier, Bytes data) {
  return farend::BuildPppFrame({false, farend::kPppLcp, farend::BuildLcpPacket({code, identifier, std::move(data)})});
}

Bytes MagicOption() {
  // The length of 6 counts the type and length bytes as well as the four magic bytes filled in
  // below.
  Bytes magic = {farend::kLcpMagicNumberOption, 6, 0, 0, 0, 0};
  core::StoreBe32(&magic[2], kOurMagic);
  return magic;
}

}  // namespace

bool LcpNegotiation::Send(const Bytes& frame) {
  std::vector<std::byte> bytes(frame.size());
  for (std::size_t i = 0; i < frame.size(); ++i) bytes[i] = static_cast<std::byte>(frame[i]);
  NDIS_STATUS status = wan_.Send(link_, bytes);
  return status == NDIS_STATUS_SUCCESS || status == NDIS_STATUS_PENDING;
}

bool LcpNegotiation::Start() { return Send(LcpFrame(farend::kLcpConfigureRequest, kRequestIdentifier, MagicOption())); }

// Works through whatever has arrived since the last poll. The flags outlast a call, so the two
// acknowledgements may come in either order.
bool LcpNegotiation::Step(bool peer_open) {
  const Bytes magic = MagicOption();
  for (const std::vector<std::byte>& received : wan_.TakeReceived(link_)) {
    Bytes frame(received.size());
    for (std::size_t i = 0; i < received.size(); ++i) frame[i] = static_cast<std::uint8_t>(received[i]);
    farend::PppParse parse = farend::ParsePppFrame(frame);
    // An LCP header is four bytes (code, identifier, 16-bit length); anything shorter would put
    // begin() + 4 past the end.
    if (!parse.frame || parse.frame->protocol != farend::kPppLcp || parse.frame->information.size() < 4) continue;
    const Bytes& lcp = parse.frame->information;
    Bytes data(lcp.begin() + 4, lcp.end());
    if (lcp[0] == farend::kLcpConfigureAck && lcp[1] == kRequestIdentifier && data == magic) ours_acked_ = true;
    // The peer's options are echoed back unjudged, under its own identifier. A repeated request is
    // acknowledged again.
    if (lcp[0] == farend::kLcpConfigureRequest) theirs_acked_ = Send(LcpFrame(farend::kLcpConfigureAck, lcp[1], data));
    if (lcp[0] == farend::kLcpEchoReply && lcp[1] == kEchoIdentifier) echoed_ = true;
  }
  // The echo waits for both directions and the peer. If its send fails, echo_sent_ stays false and
  // the next poll tries again.
  if (ours_acked_ && theirs_acked_ && !echo_sent_ && peer_open) {
    Bytes echo(4);
    core::StoreBe32(echo.data(), kOurMagic);
    echo_sent_ = Send(LcpFrame(farend::kLcpEchoRequest, kEchoIdentifier, echo));
  }
  return echoed_;
}

DWORD DialUpCall::Dial(const std::string& number) {
  kernel::TapiClient& tapi = host_.tapi();
  NDIS_STATUS status = tapi.OpenLineAndCall(number);
  if (status != NDIS_STATUS_SUCCESS && status != NDIS_STATUS_PENDING) {
    HangUp();
    return ERROR_PORT_NOT_AVAILABLE;
  }
  // Both conditions matter, since the link is dereferenced right after the wait.
  bool connected = host_.RunUntil(
      [&] { return tapi.call_state() == LINECALLSTATE_CONNECTED && host_.CallLink().has_value(); }, kConnectLimit, kPoll);
  if (!connected) {
    HangUp();
    return ERROR_NO_ANSWER;
  }
  LcpNegotiation lcp(host_.wan(), host_.CallLink()->context);
  // With no PPP peer on the host to ask, the peer counts as open.
  bool open = lcp.Start() && host_.RunUntil([&] { return lcp.Step(!host_.has_ppp_peer() || host_.ppp().opened()); }, kLcpLimit, kPoll);
  if (!open) {
    HangUp();
    return ERROR_PPP_TIMEOUT;
  }
  return 0;
}

bool DialUpCall::Connected() {
  std::optional<kernel::WanWrapper::Link> link = host_.CallLink();
  return link && link->up && host_.tapi().call_state() == LINECALLSTATE_CONNECTED;
}

// Can be called at any stage of a dial, because each handle is tested before use.
void DialUpCall::HangUp() {
  kernel::TapiClient& tapi = host_.tapi();
  if (tapi.ht_call() != 0) {
    // Gives the link up to five seconds to go away; the call is closed either way, and before its
    // line.
    if (tapi.Drop() == NDIS_STATUS_SUCCESS) host_.RunUntil([&] { return !host_.CallLink().has_value(); }, kDropLimit, kPoll);
    tapi.CloseCall();
  }
  if (tapi.ht_line() != 0) tapi.Close();
}

}  // namespace velarion::host
