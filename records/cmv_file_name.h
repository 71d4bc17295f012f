#pragma once

// The names of the driver's data files chosen by the modem's device revision. The driver and
// the utility's CMV file editor share them, so that the editor changes the file the driver
// reads; the rule depends on nothing but the revision.

#include "platform/core/win_types.h"

// The part of a data file's name chosen by the device revision: "" for revision 0, then by bit
// 7 (0x80) and the revision group (revision & 0xF000): "9i" and "ei" with bit 7 set, "9p" and
// "ep" without, the first of each for group 0x2000.
const char* DriverFileRevisionVariant(USHORT revision);

// The CMV text file's name for a device revision ("cmv.txt" for revision 0). When the named
// file is missing the driver reads the generic one.
void CfgCmvFileName(USHORT revision, CHAR (&name)[16]);
inline constexpr char kGenericCmvFileName[] = "cmv.txt";
