/*
 * Keeps the one session record and carries out request and answer over UDP multicast. BrgRequest
 * builds a frame from the record's addresses, CvlBRGTransact numbers it, sends it and waits for
 * the answer that matches, and BrgRequest then sorts that answer into a refusal or a payload.
 * BrgSetDefaults must run first: until then requests end in kBrgSocketFailure. Nothing here locks
 * the record or the sequence counter.
 */
#include "utility/core/brg_protocol.h"

#include <algorithm>
#include <cstring>

#include "platform/net/winsock.h"
#include "platform/win32/synch.h"

namespace {

BRG_STATE g_record;
// Null until the first BrgSetDefaults. CvlBRGClearState empties the record but leaves this pointer
// set.
BRG_STATE* g_state = nullptr;

constexpr DWORD kReceiveTimeoutMs = 1000;
constexpr DWORD kTransactionMs = 3000;

bool SetReceiveTimeout(int socket, DWORD milliseconds) {
  return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
                    sizeof(milliseconds)) == 0;
}

}  // namespace

BRG_STATE* BrgState() { return g_state; }

// Overwrites Socket without closing it, so an open socket has to be closed before this is called.
void BrgSetDefaults() {
  std::memset(&g_record, 0, sizeof(g_record));
  g_state = &g_record;
  g_record.Sequence = 0;
  g_record.Socket = -1;
  g_record.Port = kBrgPort;
  // Group holds 20 bytes, so kBrgGroup may have 19 characters at most.
  std::strcpy(g_record.Group, kBrgGroup);
  g_record.PollCount = 4;
  g_record.PollDelay = 200;
}

int CvlBRGGetSocket() { return g_state == nullptr ? -1 : g_state->Socket; }

// Only entry 0 of the address tables is in use, hence the fixed index.
int CvlBRGGetModemIndex() { return g_state == nullptr ? -1 : 0; }

int CvlBRGClearState() {
  if (g_state == nullptr) return 0;
  if (g_state->Socket != -1) closesocket(static_cast<SOCKET>(g_state->Socket));
  // This wipes the port and the group as well, so they must be set again before the next request.
  std::memset(g_state, 0, sizeof(*g_state));
  g_state->Socket = -1;
  return 0;
}

void CvlBRGBuildHeader(int modem_index, const BRG_STATE* state, std::uint8_t version, std::uint8_t opcode,
                       std::uint8_t status, std::uint8_t sub_code, std::uint8_t extra, std::uint16_t payload_length,
                       std::uint8_t sequence, const std::uint8_t* payload, std::uint8_t* frame) {
  if (frame == nullptr || state == nullptr || modem_index < 0 || modem_index >= kBrgMacEntries) return;
  BRG_HEADER header{};
  std::memcpy(header.HostMac, state->HostMac[0], 6);
  std::memcpy(header.ModemMac, state->ModemMac[modem_index], 6);
  header.Version = version;
  header.Opcode = opcode;
  header.Status = status;
  header.SubCode = sub_code;
  header.Extra = extra;
  header.PayloadLength = payload_length;
  header.Sequence = sequence;
  // The struct is copied out as it lies in memory, so its layout is the wire format. Other code
  // reads the same bytes by offset: 13 opcode, 14 status, 15 sub-code, 17 and 18 length, 19
  // sequence.
  std::memcpy(frame, &header, sizeof(header));
  if (payload != nullptr && payload_length > 0) {
    std::memcpy(frame + kBrgHeaderSize, payload, std::min<std::size_t>(payload_length, kBrgMaxPayload));
  }
}

// Sends the frame once, without repeats, and reads datagrams until one matches or the time is up.
// The second parameter is unused, since the modem's address is already in the frame.
int CvlBRGTransact(int socket, int, std::uint8_t* request, std::uint8_t* answer, int payload_length,
                   std::size_t* answer_length) {
  if (g_state == nullptr || request == nullptr || answer == nullptr || payload_length < 0 ||
      payload_length > static_cast<int>(kBrgMaxPayload)) {
    return kBrgSocketFailure;
  }
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(static_cast<u_short>(g_state->Port));
  destination.sin_addr.s_addr = inet_addr(g_state->Group);
  if (!SetReceiveTimeout(socket, kReceiveTimeoutMs)) return kBrgSocketFailure;

  // The counter is one byte and wraps from 255 to 0; a number is used up even if the send fails.
  std::uint8_t sequence = g_state->Sequence++;
  // Replaces whatever sequence the frame was built with, which is why BrgRequest can pass 0.
  request[19] = sequence;
  if (sendto(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(request),
             static_cast<int>(kBrgHeaderSize) + payload_length, 0, reinterpret_cast<const sockaddr*>(&destination),
             sizeof(destination)) == SOCKET_ERROR) {
    return kBrgSocketFailure;
  }
  DWORD sent_at = GetTickCount();
  // The answer buffer may be the request frame: keep what the answer is matched against.
  std::uint8_t opcode = request[13];
  std::uint8_t addresses[12];
  std::memcpy(addresses, request, sizeof(addresses));
  if (!SetReceiveTimeout(socket, kReceiveTimeoutMs)) return kBrgSocketFailure;

  int timeouts = 0;
  for (;;) {
    // Other traffic on the group must not keep the caller waiting: the transaction ends 3 s
    // after its send however many datagrams arrive in between.
    DWORD elapsed = GetTickCount() - sent_at;
    if (elapsed >= kTransactionMs) return kBrgNoAnswer;
    // The last wait is cut to the time left: 2400 ms after the send it is 600 ms. It never reaches
    // 0, which would make the receive wait without limit.
    DWORD wait = std::min<DWORD>(kReceiveTimeoutMs, kTransactionMs - elapsed);
    if (wait != kReceiveTimeoutMs && !SetReceiveTimeout(socket, wait)) return kBrgSocketFailure;
    // Clears what a rejected datagram left behind. The buffer must hold kBrgMaxDatagram bytes
    // whatever the size of the expected answer.
    std::memset(answer, 0, kBrgMaxDatagram);
    sockaddr_in from{};
    int from_length = sizeof(from);
    int received = recvfrom(static_cast<SOCKET>(socket), reinterpret_cast<char*>(answer),
                            static_cast<int>(kBrgMaxDatagram), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (received == SOCKET_ERROR) {
      int error = WSAGetLastError();
      if (error == WSAETIMEDOUT) {
        if (++timeouts >= 3) return kBrgNoAnswer;
        continue;
      }
      // Longer than any answer can be: someone else's traffic.
      if (error == WSAEMSGSIZE) continue;
      return kBrgReceiveError;
    }
    std::size_t length = static_cast<std::size_t>(received);
    // The checks below read up to byte 19, so anything shorter than a header is dropped first.
    if (length < kBrgHeaderSize) continue;
    // An address of 0 means that no modem has been found yet, and then any sender is accepted.
    if (g_state->ModemAddress != 0 && from.sin_addr.s_addr != g_state->ModemAddress) continue;
    std::uint8_t status = answer[14];
    // An answer repeats the request's opcode, sequence and both addresses in the same order. The
    // status test drops requests seen on the group, and the sequence test drops a late answer to
    // an earlier request.
    if ((status != kBrgStatusAcknowledged && status != kBrgStatusRefused) || answer[13] != opcode ||
        answer[19] != sequence || std::memcmp(answer, addresses, sizeof(addresses)) != 0) {
      continue;
    }
    if (answer_length != nullptr) *answer_length = length;
    return kBrgOk;
  }
}

int CvlBRGNakReason(const std::uint8_t* answer, int* reason) {
  if (reason != nullptr) *reason = BrgRefusalReason(answer[15]);
  return answer[14];
}

int BrgRequest(int socket, int modem_index, std::uint8_t opcode, std::uint8_t sub_code, std::uint8_t extra,
               const std::uint8_t* payload, std::size_t sent_length, std::uint16_t length_field, std::size_t needed,
               std::uint8_t* answer, BRG_ANSWER& record, const std::uint8_t** answer_payload,
               std::size_t* answer_payload_size) {
  if (g_state == nullptr || sent_length > kBrgMaxPayload) return kBrgSocketFailure;
  std::uint8_t frame[kBrgMaxDatagram] = {};
  // The payload is left out here because the length field may differ from the number of bytes
  // sent; the line below copies exactly sent_length bytes.
  CvlBRGBuildHeader(modem_index, g_state, 1, opcode, kBrgStatusRequest, sub_code, extra, length_field, 0, nullptr,
                    frame);
  if (payload != nullptr && sent_length > 0) std::memcpy(frame + kBrgHeaderSize, payload, sent_length);
  std::size_t length = 0;
  int result = CvlBRGTransact(socket, modem_index, frame, answer, static_cast<int>(sent_length), &length);
  // On a transport failure record is left as it was, so Refused means something only after kBrgOk.
  if (result != kBrgOk) return result;
  if (answer[14] == kBrgStatusRefused) {
    record.Refused = 1;
    CvlBRGNakReason(answer, &record.Reason);
    return kBrgOk;
  }
  // Only bytes that arrived, and no more than the answer says it carries, are looked at.
  std::size_t arrived = std::min<std::size_t>(length - kBrgHeaderSize, velarion::core::LoadBe16(answer + 17));
  // length is at least a header here, so the subtraction above cannot go below zero. A 520-byte
  // datagram whose length field says 1024 counts as 500 bytes and fails a need of 1024.
  if (arrived < needed) return kBrgReceiveError;
  record.Refused = 0;
  // The payload pointer leads into the caller's answer buffer and is good only as long as that
  // buffer is.
  if (answer_payload != nullptr) *answer_payload = answer + kBrgHeaderSize;
  if (answer_payload_size != nullptr) *answer_payload_size = arrived;
  return kBrgOk;
}
