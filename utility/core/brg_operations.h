#pragma once

// The Ethernet modem's operations: test mode, restart, lock, the IDMA-boot restart switch,
// the status, settings and identity reads, and the CMV exchange through the DSP mailbox with
// the readers built on it. Each takes the session's socket and modem index first and the
// caller's answer record last, and returns a result code of brg_records.h.

#include <cstdint>

#include "utility/core/brg_protocol.h"

int CvlSetEthBridgeTestMode(int socket, int modem_index, int on, BRG_ANSWER& answer);
int CvlBRGSendRestart(int socket, int modem_index, BRG_ANSWER& answer);
int CvlBRGRestartModem(int socket, int modem_index, BRG_ANSWER& answer);
int CvlBRGSetLock(int socket, int modem_index, int action, std::uint16_t value, BRG_ANSWER& answer);
int CvlIDMABootAutoRestartOnOff(int socket, int modem_index, int on, BRG_ANSWER& answer);
int CvlReadBRGStatus(int socket, int modem_index, BRG_STATUS& status);
int CvlReadBRGConfiguration(int socket, int modem_index, BRG_CONFIGURATION& configuration);
int CvlReadBRGModemInfo(int socket, int modem_index, BRG_MODEM_INFO& info);

int CvlBRGParseCMV(const char* text, CMV_MESSAGE& message);
// One CMV through the mailbox: the 32-bit data of the reply.
int CvlBRGSendCMV(int socket, int modem_index, const char* text, std::uint32_t& value, BRG_ANSWER& answer);

// Readers. Outputs are preset (0, the standard 0x0200) and converted only from an answer
// that came and was not refused.
int CvlReadBRGLineRate(int socket, int modem_index, std::uint32_t& downstream, std::uint32_t& upstream,
                       BRG_ANSWER& answer);
int CvlReadBRGDSInterleaveDepth(int socket, int modem_index, std::uint32_t& depth, BRG_ANSWER& answer);
int CvlReadBRGUSInterleaveDepth(int socket, int modem_index, std::uint32_t& depth, BRG_ANSWER& answer);
int CvlReadBRGNearEndSNRMargin(int socket, int modem_index, float& margin, BRG_ANSWER& answer);
int CvlReadBRGNearEndAttenuation(int socket, int modem_index, float& attenuation, BRG_ANSWER& answer);
int CvlReadBRGFarEndAttenuation(int socket, int modem_index, float& attenuation, BRG_ANSWER& answer);
int CvlReadBRGDelineation(int socket, int modem_index, std::uint32_t& bad, BRG_ANSWER& answer);
int CvlReadBRGATMCellsDropped_INTRL(int socket, int modem_index, std::uint32_t& cells, BRG_ANSWER& answer);
int CvlReadBRGATMCellsDropped_FAST(int socket, int modem_index, std::uint32_t& cells, BRG_ANSWER& answer);
int CvlReadBRGDSConnectionType(int socket, int modem_index, std::uint32_t& type, BRG_ANSWER& answer);
int CvlReadBRGUSConnectionType(int socket, int modem_index, std::uint32_t& type, BRG_ANSWER& answer);
int CvlReadBRGFramingMode(int socket, int modem_index, std::uint32_t& mode, BRG_ANSWER& answer);
int CvlReadBRGTrellisEncoding(int socket, int modem_index, std::uint32_t& trellis, BRG_ANSWER& answer);
int CvlReadBRGNearEndCorrectedBlocks(int socket, int modem_index, std::uint32_t& blocks, BRG_ANSWER& answer);
int CvlReadBRGNearEndUncorrectedBlocks(int socket, int modem_index, std::uint32_t& blocks, BRG_ANSWER& answer);
int CvlReadBRGFarEndUncorrectedBlocks(int socket, int modem_index, std::uint32_t& blocks, BRG_ANSWER& answer);
int CvlReadBRGUpstreamTone(int socket, int modem_index, int tone, std::uint32_t& bits, BRG_ANSWER& answer);
int CvlReadBRGDownstreamTone(int socket, int modem_index, int tone, std::uint32_t& bits, float& snr, float& gain,
                             BRG_ANSWER& answer);
int CvlReadBRGDownstreamToneWide(int socket, int modem_index, int tone, std::uint32_t& bits, float& snr,
                                 float& gain, BRG_ANSWER& answer);
int CvlReadBRGADSLStandard(int socket, int modem_index, std::uint32_t& standard, BRG_ANSWER& answer);
int CvlBRGModemSelfTest(int socket, int modem_index, std::uint32_t& failed, BRG_ANSWER& answer);
int CvlReadBRGCOVendorID_Auto(int socket, int modem_index, std::uint32_t& vendor, BRG_ANSWER& answer);
int CvlBRGSetTestSignal(int socket, int modem_index, int a, int b, int c, int d, BRG_ANSWER& answer);

// The conversions of the readers, shared with the tests' expectations.
std::uint32_t BrgConnectionType(std::uint32_t value);
void BrgToneValue(std::uint32_t value, std::uint32_t& bits, float& snr, float& gain);
