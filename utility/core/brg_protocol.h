#pragma once

// The Ethernet modem's client library: one process-wide session (the socket bound to the PC
// adapter that reaches the modem, both MAC addresses, the sequence counter) and the one
// transaction every operation uses. Plain functions over one state record; the callers (the
// modem model, under the utility's data mutex) make sure only one transaction runs at a time.

#include <cstddef>
#include <cstdint>

#include "utility/core/brg_records.h"

inline constexpr int kBrgMacEntries = 10;

struct BRG_STATE {
  std::uint8_t HostMac[kBrgMacEntries][6];   // entry 0: the PC adapter that reached the modem
  std::uint8_t ModemMac[kBrgMacEntries][6];  // entry 0: the modem found
  std::uint8_t Sequence;
  int Socket;                                // -1 when none
  std::uint32_t Port;
  char Group[20];
  std::uint32_t PollCount;
  std::uint32_t PollDelay;                   // milliseconds
  // The address the modem answered discovery from (network order). The protocol carries no
  // authentication, so answers are taken only from this sender.
  std::uint32_t ModemAddress;
};

// The state record, or null before the first initialisation.
BRG_STATE* BrgState();
// Puts the defaults into a zero-filled state and sets the pointer.
void BrgSetDefaults();

int CvlBRGGetSocket();
int CvlBRGGetModemIndex();
// Closes the session's socket, zero-fills the state and leaves its socket at -1.
int CvlBRGClearState();

// Writes the header into the frame (host MAC from entry 0, the modem MAC from the entry) and
// copies payload_length bytes of the payload behind it; a null frame writes nothing.
void CvlBRGBuildHeader(int modem_index, const BRG_STATE* state, std::uint8_t version, std::uint8_t opcode,
                       std::uint8_t status, std::uint8_t sub_code, std::uint8_t extra, std::uint16_t payload_length,
                       std::uint8_t sequence, const std::uint8_t* payload, std::uint8_t* frame);

// One request (20 + payload_length bytes of the frame) and its answer, which lands in the
// 1044-byte answer buffer (the request frame itself may serve). 0, 7, 8 or 9. The answer's
// length in bytes goes to answer_length when it is given.
int CvlBRGTransact(int socket, int modem_index, std::uint8_t* request, std::uint8_t* answer, int payload_length,
                   std::size_t* answer_length = nullptr);

// The answer's status byte; the refusal reason from its sub-code.
int CvlBRGNakReason(const std::uint8_t* answer, int* reason);

// A single request and its answer: builds the request with version 1, status 255 and the
// given fields, sends sent_length payload bytes (the length field says length_field), and on
// an answer fills refused and reason. On an acknowledgement the answer's payload is given
// back through payload/payload_size (at most what arrived and what its length field says);
// an acknowledgement shorter than `needed` is a receive error, 9. Results as the
// transaction's.
int BrgRequest(int socket, int modem_index, std::uint8_t opcode, std::uint8_t sub_code, std::uint8_t extra,
               const std::uint8_t* payload, std::size_t sent_length, std::uint16_t length_field, std::size_t needed,
               std::uint8_t* answer, BRG_ANSWER& record, const std::uint8_t** answer_payload = nullptr,
               std::size_t* answer_payload_size = nullptr);
