/*
 * Splits the command line into parameters and hands them in order to a CCommandLineInfo, whose own
 * rule keeps the first plain one as the file name.
 */
#include "platform/afx/command_line.h"

#include "platform/afx/app.h"

void CCommandLineInfo::ParseParam(const char* text, BOOL is_switch, BOOL) {
  if (!is_switch && m_strFileName.IsEmpty()) m_strFileName = text;
}

namespace velarion::ui {

std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  std::vector<std::string> parameters;
  std::string current;
  bool quoted = false;
  // Marks a parameter as begun even while its text is empty: "" in quotes yields an empty
  // parameter, a run of blanks yields none.
  bool any = false;
  for (char c : command_line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) parameters.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) parameters.push_back(current);
  return parameters;
}

}  // namespace velarion::ui

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
  auto parameters = velarion::ui::SplitCommandLine(m_lpCmdLine != nullptr ? m_lpCmdLine : "");
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::string& parameter = parameters[i];
    bool is_switch = !parameter.empty() && (parameter[0] == '/' || parameter[0] == '-');
    // Just one character is dropped, so "--x" arrives as the switch "-x".
    std::string text = is_switch ? parameter.substr(1) : parameter;
    info.ParseParam(text.c_str(), is_switch, i + 1 == parameters.size());
  }
}
