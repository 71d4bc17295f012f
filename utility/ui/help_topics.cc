/*
 * Keeps the help pages as HTML text inside the program and puts them on disk as files. HelpTopics
 * owns the table of file names and page texts, and InstallHelpTopics walks that table in order,
 * creating one file per entry in the help folder beside the program. A file that is already there
 * is left as it is, so running the installation again adds just the pages that are absent. The
 * first failure ends the walk, and pages written before it stay in place.
 */
#include "utility/ui/help_topics.h"

#include <string>
#include <string_view>

#include "platform/core/machine.h"
#include "platform/win32/files.h"
#include "platform/win32/synch.h"
#include "utility/base/system.h"

// The utility's help, in English: a page per topic, as the sheet's Help button and the tray's
// Help name them. The installation writes them into the help folder beside the program.

namespace velarion::utility {

const std::vector<HelpTopic>& HelpTopics() {
  // Built on the first call and kept until the program ends, so callers may hold the returned
  // reference. The entries are pointers to string literals; nothing has to be freed.
  static const std::vector<HelpTopic> topics = {
    {"Velarion Monitor.html",
     R"(<html><head><title>Monitor</title></head><body>
<h1>Monitor</h1>
<p>The Monitor page shows the state of the modem and of its ADSL line, refreshed every second.</p>
<p>Status tells whether the line is connected, training, disconnected or being tested. Downstream and upstream give the line's rates in kilobits per second once it is connected, and Last failure the reason the line last failed to connect.</p>
<p>The chart shows the data rates of your computer's network connection over the last minutes: received data in red, sent data in blue, against the scale on its right, which follows the line's rate.</p>
<p>Traffic counts the packets received and sent.</p>
<p>Reset retrains the line. On an Ethernet modem, Lock protects the modem's settings and Password sets the password that unlocks it.</p>
</body></html>)"},
    {"Velarion Test.html",
     R"(<html><head><title>Test</title></head><body>
<h1>Test</h1>
<p>The Test page checks, one after the other, the connection from the computer to the modem, the modem's line and the connection to the Internet.</p>
<p>Press Test to run the three tests. Each shows Pass or Fail, the picture shows where the connection stops, and the box below says what to do about a failure.</p>
</body></html>)"},
    {"Velarion Config About.html",
     R"(<html><head><title>Configuration and About</title></head><body>
<h1>Configuration</h1>
<p>The Configuration page shows the modem's identity (product name, model, serial number, MAC address and firmware versions), the ADSL standard the line trained with, the encapsulation, the driver, and the connection's VPI and VCI.</p>
<h1>About</h1>
<p>The About page shows the utility's version and copyright.</p>
</body></html>)"},
    {"Velarion Upgrade.html",
     R"(<html><head><title>Upgrade</title></head><body>
<h1>Upgrade</h1>
<p>The Upgrade page replaces the Ethernet modem's firmware.</p>
<p>Press Browse, choose the firmware image file in the dialog and press Open, then press Start.</p>
</body></html>)"},
    {"Index.html",
     R"(<html><head><title>Velarion ADSL Utility</title></head><body>
<h1>Velarion ADSL Utility</h1>
<p>The utility shows the state of your ADSL modem and tests its connection. It runs beside the clock in the notification area: double-click its icon to open the window, or right-click it for its menu.</p>
<p>Monitor shows the line's state and rates, Test checks the connection, Configuration shows the modem's identity and settings, Upgrade (Ethernet modems) replaces the firmware and About shows the utility's version.</p>
<p>The advanced pages, Monitor+, Power+, Test+ and Configuration+, show the line's statistics, the signal and gain of each tone, the spectrum and quiet-line tests and the line's settings.</p>
</body></html>)"},
  };
  return topics;
}

bool InstallHelpTopics() {
  std::string folder = GetModuleDirFilePath("help");
  // The folder has to exist before the loop, because CreateFile makes a file but no directories.
  if (core::Machine::Current().drive().CreateDirectories(folder) != ERROR_SUCCESS) return false;
  for (const HelpTopic& topic : HelpTopics()) {
    std::string path = folder + "\\" + topic.file;
    // CREATE_NEW fails on an existing file instead of truncating it, which is what keeps a page
    // the machine already has. Share mode 0 keeps other openers out until the handle is closed.
    HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      // The error code is read before any other call can replace it. An existing file counts as
      // done; any other reason ends the installation.
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    std::string_view page = topic.page;
    DWORD written = 0;
    // A short write is a failure too: 900 bytes written of a 1000-byte page gives false although
    // WriteFile itself succeeded. The view's size excludes the literal's terminator, so no null
    // byte lands in the file.
    bool whole = WriteFile(file, page.data(), static_cast<DWORD>(page.size()), &written, nullptr) && written == page.size();
    // Closed before the result is looked at, so the failing path releases the handle as well.
    CloseHandle(file);
    if (!whole) return false;
  }
  return true;
}

}  // namespace velarion::utility
