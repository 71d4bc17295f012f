#pragma once

// The installation libraries' Windows classification: the wizard library exports it as `GetOS`,
// the file and device library uses it as `GetOsType`.

#include "platform/win32/system.h"

namespace velarion::setup {

enum OsClass : int {
  kOsUnsupported = 0,  // below 4, NT 4.0, Windows 95, any other 4.x
  kOsWin98 = 1,        // first edition
  kOsWin98SE = 2,
  kOsWinMe = 3,
  kOsWin2000 = 4,  // above 4 with minor version 0 (so 6.0 too)
  kOsWinXP = 5,    // above 4 with any other minor version (XP, 2003, 6.1)
};

OsClass ClassifyOs(const OSVERSIONINFO& version);
// ClassifyOs of what GetVersionEx reports in the 148-byte record; unsupported when it fails.
OsClass GetOS();

}  // namespace velarion::setup
