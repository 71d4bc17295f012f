#pragma once

// The class library's command-line information: the application splits its command line and
// hands each parameter to ParseParam, a switch ("/" or "-" first) without that character.

#include <string>
#include <vector>

#include "platform/afx/cstring.h"

class CCommandLineInfo {
 public:
  virtual ~CCommandLineInfo() = default;
  // The library's own rule: the first plain parameter is the file name; switches are left to
  // the program's override.
  virtual void ParseParam(const char* text, BOOL is_switch, BOOL is_last);

  CString m_strFileName;
};

namespace velarion::ui {
// The parameters of a command line as the C run time splits them: at blanks outside double
// quotes, the quotes removed.
std::vector<std::string> SplitCommandLine(const std::string& command_line);
}  // namespace velarion::ui
