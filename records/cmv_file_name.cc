/*
 * Maps a device revision to a CMV text file name, so 0x2080 gives cmv9i.txt.
 */
#include "records/cmv_file_name.h"

#include <cstdio>

const char* DriverFileRevisionVariant(USHORT revision) {
  if (revision == 0) return "";
  bool group_2000 = (revision & 0xF000) == 0x2000;
  if (revision & 0x80) return group_2000 ? "9i" : "ei";
  return group_2000 ? "9p" : "ep";
}

void CfgCmvFileName(USHORT revision, CHAR (&name)[16]) {
  // The longest name takes 10 bytes with its terminator.
  std::snprintf(name, sizeof name, "cmv%s.txt", DriverFileRevisionVariant(revision));
}
