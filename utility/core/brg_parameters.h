#pragma once

// The Ethernet modem's parameter block (1024 bytes at address 36864 in its memory), changed
// one field at a time by reading the whole block, patching the field and writing it back; the
// spectrum and quiet-line tests made through its standard field; and the firmware upgrade.

#include <cstdint>

#include "platform/win32/win32_types.h"
#include "utility/core/brg_protocol.h"

// The items of a parameter write.
inline constexpr int kBrgItemVpi = 1;
inline constexpr int kBrgItemVci = 2;
inline constexpr int kBrgItemEncapsulation = 3;
inline constexpr int kBrgItemStandard = 5;
inline constexpr int kBrgItemAutoConfig = 6;

// The copy of the block kept while a write is in progress, in the user's temporary folder.
inline constexpr char kBrgParameterFileName[] = "para_out.txt";

int CvlReadBRGParameterBlock(int socket, int modem_index, BRG_PARAMETER_BLOCK& block);
int CvlBRGWriteParameter(BRG_ANSWER& answer, int socket, int modem_index, int item, const std::int32_t* value);
int CvlSetEthBridgeVPI(int socket, int modem_index, int vpi, BRG_ANSWER& answer);
int CvlSetEthBridgeVCI(int socket, int modem_index, int vci, BRG_ANSWER& answer);
int CvlSetEthBridgeEncapType(int socket, int modem_index, int encapsulation, BRG_ANSWER& answer);
int CvlSetEthBridgeADSLStandard(int socket, int modem_index, int standard, BRG_ANSWER& answer);
int CvlSetEthBridgeAutoConfig(int socket, int modem_index, int auto_config, BRG_ANSWER& answer);
int CvlBRGTestSpectrumOn(int socket, int modem_index, BRG_ANSWER& answer);
int CvlBRGTestSpectrumOff(int socket, int modem_index, int standard, BRG_ANSWER& answer);
int CvlBRGQuietModeON(int socket, int modem_index, BRG_ANSWER& answer);
int CvlBRGQuietModeOFF(int socket, int modem_index, int standard, BRG_ANSWER& answer);

// The header check of an open image file: 0 (positioned at the image data), 14, 15 or 16.
int CvlBRGCheckImageHeader(HANDLE file);
int CvlEthBridgeFlashProgramming(int socket, int modem_index, const char* path, BRG_ANSWER& answer);

// Where a write keeps its copy of the block.
std::string BrgParameterFilePath();
