/*
 * Takes bridged Ethernet frames off an ATM VC, runs PPPoE discovery with the host behind them, and
 * moves PPP between the resulting session and a PPP endpoint. A received frame loses its bridged
 * header, is parsed into a packet, and goes to the discovery handler or the session check
 * according to its EtherType. Handlers run with the lock held and add replies to a list, which is
 * sent after the lock is released because sending takes that lock again. A PADR that passes its
 * checks creates the session, and PPP in either direction needs that session. The remembered host
 * outlives the session, so a PADT can still be addressed after it ends.
 */
#include "sim/farend/pppoe.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/core/record.h"

namespace velarion::sim::farend {

std::string_view PppoeFaultName(PppoeFault fault) {
  // The names stand in the order of the PppoeFault enumerators, since the enum value is the index.
  // A new fault needs its name at the same position and a larger kPppoeFaultCount; a missing name
  // would leave an empty one at the end of the table.
  static constexpr std::array<std::string_view, kPppoeFaultCount> kNames = {
      "encapsulation", "short", "runt", "oversize", "EtherType", "version and type",
      "length", "tag length", "padding", "code", "destination", "source", "session ID",
      "Service-Name", "AC-Cookie", "Relay-Session-Id", "no session"};
  // at() throws std::out_of_range for a value past the last fault instead of reading beyond the
  // table.
  return kNames.at(static_cast<std::size_t>(fault));
}

namespace {

// The session's PPP may not ask for more than a session frame carries.
PppEndpointOptions SessionPppOptions(PppEndpointOptions options) {
  // The default MRU of 1500 becomes 1492 here; a smaller configured value is kept.
  options.mru = std::min(options.mru, kPppoeMaximumMru);
  return options;
}

MacAddress ToMac(const std::uint8_t (&bytes)[6]) {
  MacAddress mac;
  std::copy(std::begin(bytes), std::end(bytes), mac.begin());
  return mac;
}

// RFC 2516: tags follow one another to the end of the payload; End-Of-List, which must have
// no length, ends them early.
bool WalkTags(std::span<const std::uint8_t> payload, std::vector<PppoeTag>& tags) {
  // The span shrinks from the front by a header and then a value, so its size is what remains to
  // be read. An empty payload is valid and gives no tags.
  while (!payload.empty()) {
    // One to three bytes left over cannot hold a tag header, so the payload is malformed.
    if (payload.size() < sizeof(PppoeTagHeader)) return false;
    PppoeTagHeader header;
    std::memcpy(&header, payload.data(), sizeof header);
    payload = payload.subspan(sizeof header);
    // This check must come before the value is copied, or the copy would read past the payload. A
    // value that ends exactly at the payload's end passes.
    if (header.length > payload.size()) return false;
    // Bytes behind End-Of-List are not looked at, and End-Of-List itself is not stored as a tag.
    if (header.type == kTagEndOfList) return header.length == 0;
    tags.push_back({header.type, Bytes(payload.begin(), payload.begin() + header.length)});
    payload = payload.subspan(header.length);
  }
  return true;
}

// Matches come back in packet order as pointers into the packet's tags, so the packet must outlive
// the result and its tag list must not change meanwhile. Callers use the count to tell a missing
// tag from a duplicate.
std::vector<const PppoeTag*> FindTags(const PppoePacket& packet, std::uint16_t type) {
  std::vector<const PppoeTag*> found;
  for (const PppoeTag& tag : packet.tags) {
    if (tag.type == type) found.push_back(&tag);
  }
  return found;
}

// A tag the PADR must carry unmodified when it was offered (AC-Cookie, Relay-Session-Id).
bool EchoedUnmodified(const PppoePacket& padr, std::uint16_t type, const std::optional<Bytes>& offered) {
  const std::vector<const PppoeTag*> tags = FindTags(padr, type);
  // With nothing offered, an AC-Cookie in the PADR is wrong, but a Relay-Session-Id is tolerated
  // because a relay on the path may have added it.
  if (!offered) return type != kTagAcCookie || tags.empty();
  // A second copy of the tag fails even when both values match the offer.
  return tags.size() == 1 && tags[0]->value == *offered;
}

}  // namespace

PppoeParse ParsePppoeFrame(std::span<const std::uint8_t> ethernet) {
  PppoeParse parse;
  // A refusal drops a packet already filled in and returns at once, which keeps the refusing fault
  // last in the list.
  auto refuse = [&parse](PppoeFault fault) {
    parse.faults.push_back(fault);
    parse.packet.reset();
    return parse;
  };
  // Both headers are copied out below without further checks, so at least 20 bytes must be
  // present.
  if (ethernet.size() < kPppoeFrameHeaderSize) return refuse(PppoeFault::Short);
  if (ethernet.size() > kEthernetMaximumFrame) return refuse(PppoeFault::Oversize);
  EthernetHeader mac_header;
  PppoeHeader header;
  std::memcpy(&mac_header, ethernet.data(), sizeof mac_header);
  std::memcpy(&header, ethernet.data() + sizeof mac_header, sizeof header);
  if (mac_header.ether_type != kEtherTypePppoeDiscovery &&
      mac_header.ether_type != kEtherTypePppoeSession) {
    return refuse(PppoeFault::EtherType);
  }
  if (header.version_type != kPppoeVersionType) return refuse(PppoeFault::VersionType);
  const std::span<const std::uint8_t> rest = ethernet.subspan(kPppoeFrameHeaderSize);
  // A 60-byte frame leaves 40 bytes behind the headers, so a length of 40 passes and 41 is
  // refused. The payload and trailer are split at this length below, which relies on the check.
  if (header.length > rest.size()) return refuse(PppoeFault::Length);
  // Noted after the size and header refusals, so a frame refused by those is not also listed as a
  // runt. Parsing continues.
  if (ethernet.size() < kEthernetMinimumFrame) parse.faults.push_back(PppoeFault::Runt);

  PppoePacket& packet = parse.packet.emplace();
  packet.destination = ToMac(mac_header.destination);
  packet.source = ToMac(mac_header.source);
  packet.ether_type = mac_header.ether_type;
  packet.version_type = header.version_type;
  packet.code = header.code;
  packet.session_id = header.session_id;
  packet.payload.assign(rest.begin(), rest.begin() + header.length);
  packet.trailer.assign(rest.begin() + header.length, rest.end());
  // Session payloads are PPP, not tags, so the tag walk is for discovery frames. Tags collected
  // before a bad one go away with the packet.
  if (packet.ether_type == kEtherTypePppoeDiscovery && !WalkTags(packet.payload, packet.tags)) {
    return refuse(PppoeFault::TagLength);
  }
  if (std::any_of(packet.trailer.begin(), packet.trailer.end(), [](std::uint8_t b) { return b != 0; })) {
    parse.faults.push_back(PppoeFault::Padding);
  }
  return parse;
}

Bytes BuildPppoeTags(const std::vector<PppoeTag>& tags) {
  Bytes bytes;
  for (const PppoeTag& tag : tags) {
    PppoeTagHeader header;
    header.type = tag.type;
    // The length field has 16 bits, so a value must not exceed 65535 bytes for the length to
    // describe it.
    header.length = static_cast<std::uint16_t>(tag.value.size());
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
    bytes.insert(bytes.end(), raw, raw + sizeof header);
    bytes.insert(bytes.end(), tag.value.begin(), tag.value.end());
  }
  return bytes;
}

PppoeTag TextTag(std::uint16_t type, std::string_view text) {
  return {type, Bytes(text.begin(), text.end())};
}

// The length field holds the payload size without the padding, so a receiver can tell the two
// apart: 15 payload bytes give a 60-byte frame with length 15 and 25 zero bytes behind. There is
// no upper limit here, which the Oversize fault depends on.
Bytes BuildPppoeFrame(const MacAddress& destination, const MacAddress& source,
                      std::uint16_t ether_type, std::uint8_t code, std::uint16_t session_id,
                      std::span<const std::uint8_t> payload) {
  EthernetHeader mac_header;
  std::copy(destination.begin(), destination.end(), mac_header.destination);
  std::copy(source.begin(), source.end(), mac_header.source);
  mac_header.ether_type = ether_type;
  PppoeHeader header{kPppoeVersionType, code, {}, {}};
  header.session_id = session_id;
  header.length = static_cast<std::uint16_t>(payload.size());
  Bytes frame(std::max(kPppoeFrameHeaderSize + payload.size(), kEthernetMinimumFrame), 0);
  std::memcpy(frame.data(), &mac_header, sizeof mac_header);
  std::memcpy(frame.data() + sizeof mac_header, &header, sizeof header);
  std::copy(payload.begin(), payload.end(), frame.begin() + kPppoeFrameHeaderSize);
  return frame;
}

// The PPP endpoint is the last member declared, so the options it reads are already in place when
// it is constructed. Its sender captures this object, tying the endpoint's outgoing frames to the
// current session.
PppoeAccessConcentrator::PppoeAccessConcentrator(FarEnd& far_end, VcAddress vc,
                                                 BridgedEncapsulation encapsulation,
                                                 PppoeAccessConcentratorOptions options)
    : far_end_(far_end),
      vc_(vc),
      encapsulation_(encapsulation),
      options_(std::move(options)),
      ppp_(far_end.clock(), SessionPppOptions(options_.ppp),
           [this](Bytes ppp) { SendSessionData(std::move(ppp)); }) {}

// The span refers to a constant with static lifetime, so it stays valid after the call.
std::span<const std::uint8_t> PppoeAccessConcentrator::Header() const {
  if (encapsulation_ == BridgedEncapsulation::Llc) return kBridgedLlcHeader;
  return kBridgedVcMuxHeader;
}

void PppoeAccessConcentrator::OnFrame(VcLink&, const Aal5Frame& frame) {
  // Replies and PPP are collected under the lock and passed on after it. Both Send and the
  // endpoint's sender take the lock themselves.
  std::vector<Bytes> out;
  std::optional<Bytes> ppp;
  {
    core::LockGuard guard(lock_);
    ++counters_.frames_received;
    ReceivedPppoeFrame record{far_end_.clock().Now(), frame.data, std::nullopt, {}, false};
    const std::span<const std::uint8_t> header = Header();
    if (frame.data.size() < header.size() ||
        !std::equal(header.begin(), header.end(), frame.data.begin())) {
      record.faults.push_back(PppoeFault::Encapsulation);
    } else {
      PppoeParse parse = ParsePppoeFrame(std::span(frame.data).subspan(header.size()));
      record.faults = std::move(parse.faults);
      std::optional<PppoeFault> refused;
      // When parsing refused the frame there is no packet, so neither branch runs and the parser's
      // faults stand alone.
      if (parse.packet && parse.packet->ether_type == kEtherTypePppoeDiscovery) {
        refused = DiscoveryLocked(*parse.packet, out);
      } else if (parse.packet) {
        refused = parse.packet->code != kPppoeSessionData ? PppoeFault::Code
                                                          : SessionPeersLocked(*parse.packet);
        // Copied, because the packet itself moves into the record below.
        if (!refused) ppp = parse.packet->payload;
      }
      if (refused) record.faults.push_back(*refused);
      // A packet refused by a handler stays in the record with taken false. A runt with a foreign
      // session ID, for example, lists Runt and then SessionId.
      record.taken = parse.packet && !refused;
      record.packet = std::move(parse.packet);
    }
    for (PppoeFault fault : record.faults) ++counters_.faults[static_cast<std::size_t>(fault)];
    core::Record(received_, std::move(record), options_.record_limit);
  }
  Send(std::move(out));
  if (ppp) ppp_.Receive(*ppp);
}

std::optional<PppoeFault> PppoeAccessConcentrator::DiscoveryLocked(const PppoePacket& packet,
                                                                   std::vector<Bytes>& out) {
  // The lowest bit of the first octet marks a group address: FF has it set, 02 does not.
  if ((packet.source[0] & 1) != 0) return PppoeFault::Source;
  switch (packet.code) {
    case kPadi: {
      if (packet.destination != kBroadcastMac) return PppoeFault::Destination;
      if (packet.session_id != 0) return PppoeFault::SessionId;
      if (FindTags(packet, kTagServiceName).size() != 1) return PppoeFault::ServiceName;
      // Remembered before any session exists, and even when there are no offers, so that SendPadt
      // has an address to use.
      host_ = packet.source;
      // RFC 2516: a Host-Uniq comes back unmodified, and so does a Relay-Session-Id a relay
      // put in; otherwise an offer may add a Relay-Session-Id of its own.
      const std::vector<const PppoeTag*> host_uniq = FindTags(packet, kTagHostUniq);
      const std::vector<const PppoeTag*> relay = FindTags(packet, kTagRelaySessionId);
      for (const PppoeOffer& offer : options_.offers) {
        // AC-Name first: a host must look for its Service-Name, not assume its place.
        std::vector<PppoeTag> tags = {TextTag(kTagAcName, offer.ac_name)};
        if (offer.service_name) tags.push_back(TextTag(kTagServiceName, *offer.service_name));
        if (!host_uniq.empty()) tags.push_back(*host_uniq[0]);
        if (!relay.empty()) {
          tags.push_back(*relay[0]);
        } else if (offer.relay_session_id) {
          tags.push_back({kTagRelaySessionId, *offer.relay_session_id});
        }
        if (offer.ac_cookie) tags.push_back({kTagAcCookie, *offer.ac_cookie});
        out.push_back(DiscoveryFrame(packet.source, offer.mac, kPado, 0, std::move(tags), offer.fault));
      }
      return std::nullopt;
    }
    case kPadr:
      return PadrLocked(packet, out);
    // A PADT must match the current session in ID and both addresses; a mismatch is reported and
    // leaves the session up. No reply is sent.
    case kPadt:
      if (const std::optional<PppoeFault> fault = SessionPeersLocked(packet)) return fault;
      session_.reset();
      return std::nullopt;
    default:
      return PppoeFault::Code;
  }
}

std::optional<PppoeFault> PppoeAccessConcentrator::PadrLocked(const PppoePacket& packet,
                                                              std::vector<Bytes>& out) {
  // The destination address tells which offer the host chose. The first match wins, so offers need
  // distinct addresses to be selectable.
  auto offer = std::find_if(options_.offers.begin(), options_.offers.end(),
                            [&](const PppoeOffer& o) { return o.mac == packet.destination; });
  if (offer == options_.offers.end()) return PppoeFault::Destination;
  if (packet.session_id != 0) return PppoeFault::SessionId;
  // RFC 2516: exactly one Service-Name; the one offered, or empty for any service.
  const std::vector<const PppoeTag*> service = FindTags(packet, kTagServiceName);
  if (service.size() != 1) return PppoeFault::ServiceName;
  const std::string requested(service[0]->value.begin(), service[0]->value.end());
  // If the offer is "a", then "a" and an empty name pass and "b" is refused. An offer without a
  // Service-Name accepts just the empty name.
  if (!requested.empty() && requested != offer->service_name.value_or("")) {
    return PppoeFault::ServiceName;
  }
  if (!EchoedUnmodified(packet, kTagAcCookie, offer->ac_cookie)) return PppoeFault::Cookie;
  if (!EchoedUnmodified(packet, kTagRelaySessionId, offer->relay_session_id)) {
    return PppoeFault::RelaySessionId;
  }
  // An unanswered PADR still counts as taken, but the remembered host and any session stay as they
  // were.
  if (!options_.answer_padr) return std::nullopt;
  host_ = packet.source;
  // The PADS repeats the name the host requested, so an empty request gets an empty Service-Name
  // back.
  std::vector<PppoeTag> tags = {*service[0]};
  for (std::uint16_t type : {kTagHostUniq, kTagRelaySessionId}) {
    for (const PppoeTag* tag : FindTags(packet, type)) tags.push_back(*tag);
  }
  out.push_back(DiscoveryFrame(packet.source, offer->mac, kPads, options_.session_id,
                               std::move(tags), options_.pads_fault));
  // A repeated valid PADR replaces the session. With a configured ID of 0 the PADS still goes out
  // but no session is stored. A fault put into the PADS does not prevent the session.
  if (options_.session_id != 0) {
    session_ = PppoeSession{packet.source, offer->mac, options_.session_id};
  }
  return std::nullopt;
}

// The checks run in a fixed order and report the first mismatch, so a frame with both a wrong ID
// and a wrong source shows SessionId.
std::optional<PppoeFault> PppoeAccessConcentrator::SessionPeersLocked(const PppoePacket& packet) {
  if (!session_) return PppoeFault::NoSession;
  if (packet.session_id != session_->id) return PppoeFault::SessionId;
  if (packet.destination != session_->access_concentrator) return PppoeFault::Destination;
  if (packet.source != session_->host) return PppoeFault::Source;
  return std::nullopt;
}

Bytes PppoeAccessConcentrator::DiscoveryFrame(const MacAddress& destination,
                                              const MacAddress& source, std::uint8_t code,
                                              std::uint16_t session_id,
                                              std::vector<PppoeTag> tags,
                                              PppoeFrameFault fault) const {
  if (fault == PppoeFrameFault::Oversize) {
    const std::size_t length = kPppoeFrameHeaderSize + BuildPppoeTags(tags).size();
    // The added tag's own header counts too. Tags of 15 bytes make 35 with the headers, so a
    // target of 1600 needs 1561 fill bytes: 35 + 4 + 1561. A target already reached still gets a
    // tag with 4 bytes.
    const std::size_t fill =
        options_.oversize_length > length + sizeof(PppoeTagHeader)
            ? options_.oversize_length - length - sizeof(PppoeTagHeader)
            : 4;
    tags.push_back({kTagVendorSpecific, Bytes(fill, 0)});
  }
  Bytes payload = BuildPppoeTags(tags);
  if (fault == PppoeFrameFault::TagPastPayload && !tags.empty()) {
    // Finds the length field of the last tag, the two bytes just before its value. In a 15-byte
    // payload ending with an empty tag that is offset 13, and the stored length becomes 8.
    const std::size_t last = payload.size() - tags.back().value.size() - 2;
    core::StoreBe16(payload.data() + last, static_cast<std::uint16_t>(tags.back().value.size() + 8));
  }
  Bytes frame = BuildPppoeFrame(destination, source, kEtherTypePppoeDiscovery, code, session_id, payload);
  if (fault == PppoeFrameFault::PayloadPastFrame) {
    // The PPPoE length sits 4 bytes into its header. It is computed from the padded frame: 60
    // bytes give 41, whereas payload size plus one could still end inside the padding.
    core::StoreBe16(frame.data() + sizeof(EthernetHeader) + 4,
                    static_cast<std::uint16_t>(frame.size() - kPppoeFrameHeaderSize + 1));
  }
  return frame;
}

void PppoeAccessConcentrator::SendSessionData(Bytes ppp) {
  Bytes frame;
  {
    core::LockGuard guard(lock_);
    // PPP sent by the endpoint without a session is dropped and counted, with no error to the
    // endpoint.
    if (!session_) {
      ++counters_.ppp_without_session;
      return;
    }
    frame = BuildPppoeFrame(session_->host, session_->access_concentrator, kEtherTypePppoeSession,
                            kPppoeSessionData, session_->id, ppp);
  }
  Send({std::move(frame)});
}

void PppoeAccessConcentrator::SendPadt(std::optional<std::uint16_t> session_id) {
  Bytes frame;
  {
    core::LockGuard guard(lock_);
    if (!host_) throw std::logic_error("no host has been seen to send a PADT to");
    // Without an argument or a session the ID is 0.
    const std::uint16_t id = session_id.value_or(session_ ? session_->id : 0);
    // Without a session or any offers, the default offer's address serves as the source.
    const MacAddress source = session_ ? session_->access_concentrator
                              : options_.offers.empty() ? PppoeOffer{}.mac
                                                        : options_.offers.front().mac;
    // The session's host takes precedence, since a later PADI from another host changes the
    // remembered one.
    frame = BuildPppoeFrame(session_ ? session_->host : *host_, source, kEtherTypePppoeDiscovery,
                            kPadt, id, {});
    // With session 0x1234 up, a PADT for another ID goes to the same host but leaves the session
    // in place.
    if (session_ && session_->id == id) session_.reset();
  }
  Send({std::move(frame)});
}

void PppoeAccessConcentrator::Send(std::vector<Bytes> ethernet_frames) {
  const std::span<const std::uint8_t> header = Header();
  for (const Bytes& ethernet : ethernet_frames) {
    Aal5Frame frame;
    frame.data.assign(header.begin(), header.end());
    frame.data.insert(frame.data.end(), ethernet.begin(), ethernet.end());
    {
      // The lock covers just the counter and is released before the frame is queued, so callers
      // must not hold it.
      core::LockGuard guard(lock_);
      ++counters_.frames_sent;
    }
    far_end_.QueueFrame(vc_, frame);
  }
}

// Returns a copy taken under the lock; the session may end or be replaced right afterwards.
std::optional<PppoeSession> PppoeAccessConcentrator::session() {
  core::LockGuard guard(lock_);
  return session_;
}

PppoeCounters PppoeAccessConcentrator::counters() {
  core::LockGuard guard(lock_);
  return counters_;
}

std::vector<ReceivedPppoeFrame> PppoeAccessConcentrator::TakeReceivedFrames() {
  core::LockGuard guard(lock_);
  return core::TakeRecords(received_);
}

}  // namespace velarion::sim::farend
