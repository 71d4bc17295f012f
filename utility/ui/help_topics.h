#pragma once

// The utility's help pages: the files of its help folder (string 106, "help\\%s", beside the
// program), each a small HTML page that the shell opens in its help window.

#include <string>
#include <vector>

namespace velarion::utility {

struct HelpTopic {
  const char* file;  // the name the sheet asks for
  const char* page;  // the page's HTML
};

const std::vector<HelpTopic>& HelpTopics();

// What the installation leaves on the machine: the pages in the help folder beside the
// program's file (GetModuleFileName); a page the machine already has is kept. False when one could not be
// written.
bool InstallHelpTopics();

}  // namespace velarion::utility
