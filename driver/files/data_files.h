#pragma once

// The two text files of the drivers folder: the configuration file cvldsl.cfg, whose values
// override the registry's, and the CMV text file, whose "CW" lines replace the registry-built
// CMV configuration when `LineType` is 10 and whose "MW" lines are DSP memory writes.

#include "driver/adapter/adapter.h"
#include "records/cmv_file_name.h"

// Characters a line may hold; one more makes the whole parse fail.
inline constexpr ULONG kDataFileLineMax = 1024;
// A CMV file token holds at most this many characters; a longer one refuses its line.
inline constexpr ULONG kCmvTokenMax = 127;

// Lines 1-5 replace the VPI, VCI, encapsulation mode, `InChannel` and `MaxDataRate` as read (no
// range checks; narrow fields take the low byte or word); line 6 is the configuration flag word.
// Failure at the first over-long line; the earlier lines' values stay.
NDIS_STATUS CfgParseAdslConfigFile(const UCHAR* text, ULONG length, ATMUSB_ADAPTER* adapter);

// Empties the memory-write list and parses every line. Failure at the first over-long line or
// the first "CW"/"MW" line that breaks its form; the entries taken before it stay.
NDIS_STATUS CfgParseCmvFile(const UCHAR* text, ULONG length, ATMUSB_ADAPTER* adapter);

// Adds `INFO` 0 (device ID bytes 0-3, big-endian) and `INFO` 1 (byte 4 << 24) to the CW list;
// refuses, changing nothing, when fewer than four free entries remain.
BOOLEAN CfgAddInfoCmvs(ATMUSB_ADAPTER* adapter);

// A decimal number as the data files write it: blanks and tabs, an optional sign, then digits
// up to the first other character (32-bit wrap-around, a minus sign negates).
ULONG CfgDecimalToUlong(const CHAR* text, ULONG n);
// The hexadecimal converter: at most 128 characters, stopping at a zero byte; every character
// other than 0-9, A-F and a-f counts as the digit 0; the last eight digits make the result.
ULONG FwHexToUlong(const CHAR* text, ULONG n);


// Initialize's steps. The configuration file: a missing one changes nothing.
void CfgReadAdslConfigFile(ATMUSB_ADAPTER* adapter);
// The CMV text file, only when `LineType` is 10: the revision's name, then "cmv.txt"; sets
// adapter flag 0x02 when one opens, and status bit 0x02 when it then cannot be read.
void CfgReadCmvFile(ATMUSB_ADAPTER* adapter, USHORT revision);
// Resolves the configuration flags' boot choice into `IDMABoot` and returns it: 0x00 IDMA
// boot, 0x20 IDMA boot unless the revision group is 0x6000, 0x40 no IDMA boot, 0x60 the
// registry's `IDMABoot` stands.
BOOLEAN CfgResolveDspBootChoice(ATMUSB_ADAPTER* adapter, USHORT revision);
