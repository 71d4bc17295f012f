// velarion-call as a script's author meets it: every export of setupwiz and tvxusbvw called
// from the command line, a script of calls in one process (the texts one export stores reach the next page), each
// page's picture with its texts read back, and every bad command line or script refused before
// anything is called.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/core/registry_api.h"
#include "platform/gdi/surface.h"
#include "tests/support/child_process.h"

namespace velarion::testing {
namespace {

// VELARION_CALL_ARTIFACTS comes from the build as a path text. All scripts, machine roots and
// pictures of these tests are put below this folder, so two tests that use the same subfolder
// would clear or overwrite each other's files.
std::filesystem::path BuildFolder() { return std::filesystem::path(VELARION_CALL_ARTIFACTS); }

// Gives back the path as text, ready to be a word of the command line. The stream is a temporary
// that closes at the end of its statement, so the whole text is on disk before a child process
// reads it. Binary mode keeps line ends as written, which matters where a script mixes "\n" and
// "\r\n". An existing file of that name is replaced.
std::string WriteScript(const std::string& name, const std::string& text) {
  std::filesystem::path path = BuildFolder() / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

// Takes the words by value because it puts the program's own path in front of them. RunToEnd then
// gives the exit status and the output that the tests search. A test that needs a changed
// environment calls RunToEnd itself.
Ended Call(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), VELARION_CALL);
  return RunToEnd(arguments);
}

// Runs one process per case and checks three things in turn: the printed lines in order, the saved
// picture of the first page, and one text read back from that page. A case whose export shows no
// page must leave no picture instead.
TEST(ExportCallerTest, EveryExportOfSetupwizRunsFromItsCommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> shown;  // lines the run prints, in order
  };
  const std::string t = "Title";
  // The "argument N" lines show buffers after the call, and N counts from 1 after the export's
  // name. In DrawMFCDialogOptions2 the first empty text after Ethernet's "0" is argument 13, the
  // place where NOUSB stands in the next case, so the same buffer carries the option in and the
  // answer "2" out. Clicking 2 in DrawMFCDialogOptions3_2 leaves argument 11 empty although Repair
  // came in chosen. The library's name is accepted with or without ".dll" and in capitals.
  const std::vector<Case> cases = {
      {{"--answer", "click 1", "setupwiz", "DrawMFCDialogWelcome", "0", t, "Welcome", "< Back", "Next >", "Cancel",
        "Body text", "", ""},
       {"page 1_DrawMFCDialogWelcome: \"Title\"", "DrawMFCDialogWelcome = 1"}},
      {{"--answer", "click 1", "setupwiz.dll", "DrawMFCDialogLicense", "new", t, "Licence", "Read it", "< Back",
        "I agree", "Cancel", "Upper", "Lower", "C:\\none.txt", ""},
       {"DrawMFCDialogLicense = 1"}},
      {{"--answer", "click 1", "SETUPWIZ", "DrawMFCDialogReport", "0", t, "Report", "Sub", "<", "Next", "Cancel", "U",
        "L", "C:\\none.txt", ""},
       {"DrawMFCDialogReport = 1"}},
      {{"--answer", "click 1048", "setupwiz", "DrawMFCDialogQuestion", "0", t, "Question", "Go on?", "Yes", "No", "1", "",
        ""},
       {"DrawMFCDialogQuestion = 0"}},
      {{"--answer", "escape", "setupwiz", "DrawMFCDialogMessage", "0", t, "Message", "Done.", "OK", "1", "", ""},
       {"DrawMFCDialogMessage = 2"}},
      {{"--answer", "click 1034", "--answer", "click 1", "setupwiz", "DrawMFCDialogOptions2", "0", t, "Product", "Sub",
        "<", "Next", "Cancel", "Which?", "USB", "1", "Ethernet", "0", "", "", "", ""},
       {"DrawMFCDialogOptions2 = 1", "  argument 13: \"2\""}},
      // NOUSB disables the USB choice it leaves checked: Ethernet clicked is still the answer.
      {{"--answer", "click 1034", "--answer", "click 1", "setupwiz", "DrawMFCDialogOptions2", "0", t, "Product", "Sub",
        "<", "Next", "Cancel", "Which?", "USB", "1", "Ethernet", "0", "NOUSB", "", "", ""},
       {"DrawMFCDialogOptions2 = 1", "  argument 13: \"2\""}},
      {{"--answer", "click 1", "setupwiz", "DrawMFCDialogOptions3", "0", t, "Maintenance", "Sub", "<", "Next", "Cancel",
        "Text", "Modify", "1", "Change it", "Repair", "0", "Mend it", "Remove", "0", "Take it away", "", ""},
       {"DrawMFCDialogOptions3 = 1", "  argument 18: \"Modify\""}},
      // A double click on a choice chooses it and goes on; the close box cancels.
      {{"--answer", "double-click 1041", "setupwiz", "DrawMFCDialogOptions3", "0", t, "Maintenance", "Sub", "<", "Next",
        "Cancel", "Text", "Modify", "1", "Change it", "Repair", "0", "Mend it", "Remove", "0", "Take it away", "", ""},
       {"DrawMFCDialogOptions3 = 1", "  argument 18: \"Repair\""}},
      {{"--answer", "close-box", "setupwiz", "DrawMFCDialogWelcome", "0", t, "Welcome", "< Back", "Next >", "Cancel",
        "Body text", "", ""},
       {"DrawMFCDialogWelcome = 2"}},
      {{"setupwiz", "DrawMFCDialogOptions3_1", "0", t, "Main", "Sub", "<", "Next", "Cancel", "Text", ""},
       {"DrawMFCDialogOptions3_1 = 1"}},
      {{"--answer", "click 2", "setupwiz", "DrawMFCDialogOptions3_2", "0", "Modify", "0", "a", "Repair", "1", "b",
        "Remove", "0", "c", ""},
       {"DrawMFCDialogOptions3_2 = 2", "  argument 11: \"\""}},
      {{"--answer", "click 1", "setupwiz", "DrawMFCDialogFinish", "0", t, "Finished", "Finish", "Body", "", ""},
       {"DrawMFCDialogFinish = 1"}},
      {{"--answer", "click 1", "setupwiz", "DrawMFCDialogFinishBoot", "0", t, "Finished", "Finish", "Body", "Note",
        "Restart now", "Later", "1", "", ""},
       {"DrawMFCDialogFinishBoot = 1", "  argument 9: \"1\""}},
      {{"--windows", "98se", "setupwiz", "GetOS"}, {"GetOS = 2"}},
      {{"--windows", "nt4", "setupwiz", "GetOS"}, {"GetOS = 0"}},
      {{"setupwiz", "UpdateReportFile", "C:\\missing.ini"}, {"UpdateReportFile = 0"}},
      {{"setupwiz", "CloseApp", "Tarvex Velarion ADSL Utility"}, {"CloseApp = 0"}},
      {{"setupwiz", "TvxAskOptChkBox", "new"}, {"TvxAskOptChkBox = -1"}},
      {{"--answer", "click 1085", "setupwiz", "DrawMFCDialogSYSCheck", "0", t, "Check", "Result:", "<", "Next",
        "Cancel", "More", "USB port", "Note", "Text", "1", "1", "", "", ""},
       {"DrawMFCDialogSYSCheck = 17"}},
      {{"--answer", "click 1059", "setupwiz", "DrawMFCDialogDestPath", "0", t, "Destination", "Text", "<", "Next",
        "Cancel", "Browse", "Text 2", "Text 3", "Folder", "C:\\Velarion", "", "", "0"},
       {"DrawMFCDialogDestPath = 16"}},
      {{"setupwiz", "DrawMFCDialogDestPath", "0", t, "Destination", "Text", "<", "Next", "Cancel", "Browse", "2", "3",
        "Folder", "C:\\Velarion", "", "", "2"},
       {"DrawMFCDialogDestPath = 1"}},
      {{"setupwiz", "DrawMFCDialogShowMsg", "0", t, "Wait", "Copying", "", "", "PROGRESSBAR", "60", "0"},
       {"DrawMFCDialogShowMsg = 1"}},
      {{"setupwiz", "DrawMFCDialogUSB", "0", t, "Plug in", "Text", "<", "Next", "Cancel", "Enum\\USB\\X", "", "", "",
        "0", "", "", ""},
       {"DrawMFCDialogUSB = 8"}},
      {{"setupwiz", "DrawMFCDialogPlugUSB", "0", t, "Plug in", "Text", "<", "Next", "Cancel", "", "", "", "", "29", "",
        "", ""},
       {"DrawMFCDialogPlugUSB = 1"}},
  };
  // Gives each case a picture folder of its own. The pages are all numbered from 1 within their
  // process, so cases with the same export would otherwise write the same file name.
  int n = 0;
  for (const Case& c : cases) {
    // Every case has at least two words, so index 1 exists even where index 3 does not. After one
    // option and its value, index 3 is the export.
    SCOPED_TRACE(c.arguments[c.arguments.size() > 3 ? 3 : 1]);
    // Each page shown is pictured, named after its call, and its texts are read back.
    std::filesystem::path pictures = BuildFolder() / "call-pictures-exports" / std::to_string(++n);
    // A picture left by an earlier run would satisfy the check for a saved page, or fail the check
    // that a call without a page saved nothing.
    std::filesystem::remove_all(pictures);
    // Options have to come before the library, because the words after the export are counted as
    // its arguments.
    std::vector<std::string> arguments = {"--pictures", pictures.string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Ended ended = Call(arguments);
    EXPECT_EQ(ended.status, 0) << ended.output;
    // Each search starts where the last match ended, which is what enforces the order. A missing
    // line leaves the position alone, so the lines after it are still looked for and reported.
    std::size_t at = 0;
    for (const std::string& line : c.shown) {
      // The added newline stops a result from matching a longer one: "GetOS = 2" does not pass for
      // "GetOS = 20". The line's start is not tied down, so text may stand before it on the same
      // line.
      std::size_t found = ended.output.find(line + "\n", at);
      EXPECT_NE(found, std::string::npos) << "'" << line << "' missing in\n" << ended.output;
      // Stops on the newline rather than behind it, which still lets the very next line match.
      if (found != std::string::npos) at = found + line.size();
    }
    // The page's number is the number of the call. With a single call on the command line it can
    // be nothing but 1.
    std::size_t page = ended.output.find("page 1_");
    if (page == std::string::npos) {
      // The folder may be missing or empty. It is tested for existence first because is_empty
      // throws on a path that does not exist.
      EXPECT_FALSE(std::filesystem::exists(pictures) && !std::filesystem::is_empty(pictures)) << "no page, no picture";
      continue;
    }
    // Cuts out what stands between "page " (5 characters) and the colon. From "page
    // 1_DrawMFCDialogWelcome: ..." this gives "1_DrawMFCDialogWelcome", which is also the
    // picture's file name without ".png".
    std::string label = ended.output.substr(page + 5, ended.output.find(':', page) - page - 5);
    std::string error;
    // The reader gives null when the file is missing or cannot be read, with the reason in error.
    // The assertion has to come before the size checks, which use the pointer, and when it fails
    // it ends the whole test, not just this case.
    auto picture = gdi::Surface::ReadPng(pictures / (label + ".png"), &error);
    ASSERT_NE(picture, nullptr) << label << ": " << error;
    // The page's 340 x 268 dialog units and its frame.
    EXPECT_GT(picture->width(), 500) << label;
    EXPECT_GT(picture->height(), 400) << label;
    // The main title follows the parent and the window title; the stored maintenance page's
    // own first text is its Modify caption.
    std::size_t library = 0;
    while (!c.arguments[library].starts_with("setupwiz") && !c.arguments[library].starts_with("SETUPWIZ")) ++library;
    // This page takes its titles from texts stored by an earlier call, and here there was none, so
    // its own arguments hold no main title to look for.
    bool stored = c.arguments[library + 1] == "DrawMFCDialogOptions3_2";
    // Counted from the library's word: +1 is the export, +2 the window, +3 the window title and +4
    // the main title. For DrawMFCDialogWelcome that is "Welcome". For the stored page +3 is
    // "Modify". A new case that shows a page must keep this order of arguments, or the check looks
    // for the wrong text.
    const std::string& text = c.arguments[library + (stored ? 3 : 4)];
    // The search begins at the page's line, so an earlier mention does not count. The quotes and
    // the newline ask for the complete text: "Report" is not found inside a longer caption.
    EXPECT_NE(ended.output.find(" \"" + text + "\"\n", page), std::string::npos)
        << "the text " << text << " was not read back from the page\n" << ended.output;
  }
}

// A machine root with the media an installation script finds: a WAN and a LAN folder, a
// driver folder of its own and an INF, each list naming what the folder holds.
std::filesystem::path MediaRoot(const std::string& name) {
  // Returns the root itself, with the files below its drive_c, which a call sees as drive C:.
  // Whatever stood under the same name is deleted first, so callers need a name that no other test
  // uses.
  std::filesystem::path root = BuildFolder() / "call-roots" / name;
  std::filesystem::remove_all(root);
  const std::filesystem::path c = root / "drive_c";
  // The folders are made first because an output stream creates the file but not its folder.
  auto write = [](const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  };
  // A list line is a file name, with or without a comma and a number. The cases expect the .sys
  // file in system32/drivers and readme.txt, which has no number, directly in WINDOWS.
  write(c / "media/Installer/WAN/Win98SEME2KXP/filespec", "cvlusbaw.sys,12\r\nreadme.txt\r\n");
  write(c / "media/Installer/WAN/Win98SEME2KXP/cvlusbaw.sys", "wan driver");
  write(c / "media/Installer/WAN/Win98SEME2KXP/readme.txt", "read me");
  write(c / "media/Installer/LAN/Win2KXP/filespec", "cvlusbae.sys,12\r\n");
  write(c / "media/Installer/LAN/Win2KXP/cvlusbae.sys", "lan driver");
  write(c / "drv/filespec", "cvlldr.sys,10\r\n");
  write(c / "drv/cvlldr.sys", "loader");
  // The INF stands directly in the media folder and in none of the lists, since CopyOemInf is
  // given its path.
  write(c / "media/tvx.inf", ";TVX-tvx.inf\r\n[Version]\r\nSignature=\"$CHICAGO$\"\r\n");
  return root;
}

// Every export of tvxusbvw from the command line, each on a fresh machine holding the media:
// its result, and the files it copied (by their place below drive_c) or did not.
TEST(ExportCallerTest, EveryExportOfTvxusbvwRunsFromItsCommandLine) {
  // The absent list is as important as the made list: a call that reports 0 must also have left no
  // copied file behind.
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;
    std::vector<std::string> made;    // files below drive_c after the call
    std::vector<std::string> absent;  // and files that are not
  };
  // The install calls end in "1", and the uninstall in the script test below ends in "0".
  // InstallLAN must leave the WAN driver out although both stand on the same media, and it takes
  // its file from its own folder and list. RemoveDevice has no result, so its line says "returned"
  // where the others print a number. IsModuleLoaded finds the caller itself under a name in
  // capitals, which shows that case does not matter.
  const std::vector<Case> cases = {
      {{"tvxusbvw", "InstallWAN", "C:\\media\\", "", "", "", "1"},
       "InstallWAN = 1",
       {"WINDOWS/system32/drivers/cvlusbaw.sys", "WINDOWS/readme.txt", "WINDOWS/filespec", "diag.txt"},
       {}},
      {{"tvxusbvw.dll", "InstallLAN", "C:\\media\\", "", "", "", "1"},
       "InstallLAN = 1",
       {"WINDOWS/system32/drivers/cvlusbae.sys"},
       {"WINDOWS/system32/drivers/cvlusbaw.sys"}},
      {{"--windows", "98", "TVXUSBVW", "InstallATM", "C:\\media\\", "", "", "", "1"},
       "InstallATM = 0",
       {},
       {"WINDOWS/filespec"}},
      {{"tvxusbvw", "InstallWAN", "C:\\nothing\\", "", "", "", "1"}, "InstallWAN = 0", {}, {"WINDOWS/filespec"}},
      {{"tvxusbvw", "InstallDriver", "C:\\drv", "1"}, "InstallDriver = 1", {"WINDOWS/system32/drivers/cvlldr.sys"}, {}},
      {{"tvxusbvw", "CopyOemInf", "C:\\media\\tvx.inf"}, "CopyOemInf = 1", {"WINDOWS/inf/oem0.inf"}, {}},
      {{"tvxusbvw", "CopyOemInf", "C:\\media\\none.inf"}, "CopyOemInf = 0", {}, {"WINDOWS/inf/oem0.inf"}},
      // A fresh machine has no USB host controller.
      {{"tvxusbvw", "CheckUSB"}, "CheckUSB = 0", {}, {}},
      {{"tvxusbvw", "RemoveDevice", "USB\\VID_17A4&PID_447F", "1"}, "RemoveDevice returned", {}, {}},
      {{"tvxusbvw", "IsModuleLoaded", "VELARION-CALL.EXE"}, "IsModuleLoaded = 1", {}, {}},
      {{"tvxusbvw", "IsModuleLoaded", "TVXVelarion.exe"}, "IsModuleLoaded = 0", {}, {}},
      {{"tvxusbvw", "EnumerateDevice"}, "EnumerateDevice = 1", {}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // A shared root would let one case spoil the next: the first CopyOemInf creates
    // WINDOWS/inf/oem0.inf, and the case after it expects that very file to be absent.
    std::filesystem::path root = MediaRoot("export-" + std::to_string(++n));
    std::vector<std::string> arguments = {"--root", root.string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Ended ended = Call(arguments);
    EXPECT_EQ(ended.status, 0) << ended.output;
    // The newline ends the number, so "InstallWAN = 1" does not match "InstallWAN = 10". For
    // RemoveDevice it ends the word "returned".
    EXPECT_NE(ended.output.find(c.shown + "\n"), std::string::npos) << ended.output;
    // The paths are looked up on the real disk below drive_c, after the child has ended. Their
    // upper and lower case must therefore match what the export created wherever the file system
    // tells them apart.
    for (const std::string& file : c.made) EXPECT_TRUE(std::filesystem::exists(root / "drive_c" / file)) << file;
    for (const std::string& file : c.absent) EXPECT_FALSE(std::filesystem::exists(root / "drive_c" / file)) << file;
  }
}

// The install and its uninstall in one script: the uninstall reads the list the install left
// in the Windows folder and takes back what it copied, the list last.
TEST(ExportCallerTest, AScriptInstallsAndUninstallsTheWanFilesInOneProcess) {
  std::filesystem::path root = MediaRoot("install-uninstall");
  // The two InstallWAN lines differ only in the last argument, 1 to install and 0 to take back.
  // Each "" is an empty argument and has to be written out, because a call with too few arguments
  // is refused.
  std::string script = WriteScript("call-scripts/install.txt",
                                   "call tvxusbvw InstallWAN C:\\media\\ \"\" \"\" \"\" 1\n"
                                   "call tvxusbvw IsModuleLoaded velarion-call.exe\n"
                                   "call tvxusbvw InstallWAN C:\\media\\ \"\" \"\" \"\" 0\n");
  Ended ended = Call({"--root", root.string(), "--script", script});
  ASSERT_EQ(ended.status, 0) << ended.output;
  // The three results are searched for as one text, so they must follow each other with nothing
  // printed between them.
  EXPECT_NE(ended.output.find("InstallWAN = 1\nIsModuleLoaded = 1\nInstallWAN = 1\n"), std::string::npos)
      << ended.output;
  // The filespec in the Windows folder is the copied list that the uninstall works from. Its
  // absence here shows that it too was removed after use.
  for (const char* file : {"WINDOWS/system32/drivers/cvlusbaw.sys", "WINDOWS/readme.txt", "WINDOWS/filespec"}) {
    EXPECT_FALSE(std::filesystem::exists(root / "drive_c" / file)) << file << " left after the uninstall";
  }
  // The uninstall must take back the copies and leave the media they came from.
  EXPECT_TRUE(std::filesystem::exists(root / "drive_c/media/Installer/WAN/Win98SEME2KXP/cvlusbaw.sys"));
}

// A fixture sets the PC up before the first call: the version it names, its key and value, its
// file, a USB host controller, the modem plugged in and the utility running, which the
// device exports then see; the removal takes the modem's keys and leaves the rest.
TEST(ExportCallerTest, AFixtureSetsThePcUpBeforeTheCalls) {
  // Only clears the folder and does not make it. The registry and INI file read at the end are
  // therefore the work of this one run.
  std::filesystem::path root = BuildFolder() / "call-roots" / "fixture";
  std::filesystem::remove_all(root);
  // Each statement is one line, although the device line is joined here from two literals. Outside
  // quotes a backslash stands for itself, while inside quotes it is doubled, as in the process
  // path. The value line ends in "\r\n" among lines ending in "\n", so both ends must be accepted.
  // The modem lists two hardware IDs separated by a comma, and the shorter one is what the script
  // passes to RemoveDevice.
  std::string fixture = WriteScript("call-scripts/fixture.txt",
                                    "# The utility running, the modem plugged in.\n"
                                    "windows 2000\n"
                                    "key HKEY_LOCAL_MACHINE\\Software\\Tarvex\n"
                                    "value HKEY_LOCAL_MACHINE\\Software\\Tarvex Runs dword 0x10\r\n"
                                    "file C:\\WINDOWS\\tvx.ini [Tvx] Mode=1\n"
                                    "usb-host\n"
                                    "device USB\\VID_17A4&PID_447F\\1 present class=Net "
                                    "hardware=USB\\VID_17A4&PID_447F&REV_4000,USB\\VID_17A4&PID_447F\n"
                                    "process 4000 \"C:\\\\Program Files\\\\Tarvex\\\\TVXVelarion.exe\"\n");
  std::string script = WriteScript("call-scripts/devices.txt",
                                   "call setupwiz GetOS\n"
                                   "call tvxusbvw CheckUSB\n"
                                   "call tvxusbvw IsModuleLoaded tvxvelarion.exe\n"
                                   "call tvxusbvw RemoveDevice USB\\VID_17A4&PID_447F 1\n");
  // No --windows here, since the fixture names the version and giving it in both places is
  // refused.
  Ended ended = Call({"--root", root.string(), "--fixture", fixture, "--script", script});
  ASSERT_EQ(ended.status, 0) << ended.output;
  // GetOS = 4 proves that the fixture's "windows 2000" took effect: with 98se the same export
  // gives 2, and with nt4 it gives 0. The module is asked for in small letters without its folder,
  // yet it must match the process started from the full path with capitals.
  EXPECT_NE(ended.output.find("GetOS = 4\nCheckUSB = 1\nIsModuleLoaded = 1\nRemoveDevice returned\n"),
            std::string::npos)
      << ended.output;
  // Read after the child has ended, so this checks what was saved to disk and not merely what the
  // process held in memory.
  std::ifstream hive(root / "registry.reg", std::ios::binary);
  std::string registry((std::istreambuf_iterator<char>(hive)), std::istreambuf_iterator<char>());
  // The value must come directly under its key's heading. The fixture's 0x10 is written as eight
  // hexadecimal digits, 00000010.
  EXPECT_NE(registry.find("[HKEY_LOCAL_MACHINE\\Software\\Tarvex]\n\"Runs\"=dword:00000010"), std::string::npos)
      << registry;
  // Searches for the ID without the "USB" in front, so it notices the ID left in a key's path as
  // well as in a value.
  EXPECT_EQ(registry.find("VID_17A4&PID_447F"), std::string::npos) << "the removed modem's keys stayed\n" << registry;
  std::ifstream ini(root / "drive_c" / "WINDOWS" / "tvx.ini", std::ios::binary);
  // The fixture gives "[Tvx] Mode=1" as separate words, and each becomes a line of its own ending
  // in "\r\n". The whole file is compared, so any extra text or a missing last line end fails.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>()),
            "[Tvx]\r\nMode=1\r\n");
}

// The adapter check reads the PC's own network, so only the shape of its answers is known.
TEST(ExportCallerTest, EveryExportOfTvxnicvwRunsFromItsCommandLine) {
  for (const char* flags : {"0", "6"}) {
    Ended ended = Call({"tvxnicvw", "GetAllNICsCount", flags});
    EXPECT_EQ(ended.status, 0) << ended.output;
    // sscanf reads from the start of the output, so the result must be the first thing printed.
    // Its return value of 1 means a number was read, and without one the test stops before count
    // is compared.
    int count = -2;
    ASSERT_EQ(std::sscanf(ended.output.c_str(), "GetAllNICsCount = %d", &count), 1) << ended.output;
    EXPECT_GE(count, 0) << "the agent and the sockets start on any PC";
  }
  Ended ended = Call({"--windows", "2000", "tvxnicvw.dll", "CheckNicEx", ""});
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_NE(ended.output.find("CheckNicEx = -1\n"), std::string::npos)
      << "Windows 2000 without TCP/IP fails the system check\n" << ended.output;
  // 661 characters need 662 bytes with their NUL. The test asks for a status other than 0 and
  // leaves open which one.
  ended = Call({"tvxnicvw", "CheckNicEx", std::string(661, 'x')});
  EXPECT_NE(ended.status, 0) << "a text that leaves no room for the NUL is refused\n" << ended.output;
  ended = Call({"tvxnicvw", "CheckNicEx", ""});
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_NE(ended.output.find("CheckNicEx = "), std::string::npos) << ended.output;
}

// A fresh machine has neither dial-up networking nor a signing policy, and the caller's process
// runs no kernel, so RAS lists no device.
TEST(ExportCallerTest, EveryExportOfTvxinstRunsFromItsCommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;
  };
  // The results belong to the exports and not to the process: the exit status must be 0 even where
  // the printed result is 0, 2 or 123.
  const std::vector<Case> cases = {
      {{"TVXinst", "CheckDUN"}, "CheckDUN = 0"},
      {{"tvxinst.dll", "TurnSigningOff"}, "TurnSigningOff = 0"},
      {{"TVXinst", "TurnSigningOn", "1"}, "TurnSigningOn = 2"},
      {{"--windows", "98", "TVXinst", "CreateDUNConnection", "C:\\none.ini", "C:\\icon.ico"},
       "CreateDUNConnection = 0"},
      {{"TVXinst", "RemoveDUNConnection", "C:\\none.ini"}, "RemoveDUNConnection = 123"},
  };
  // The cases carry no trace of their own, so the failed search names the expected line in its
  // message.
  for (const Case& c : cases) {
    Ended ended = Call(c.arguments);
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_NE(ended.output.find(c.shown + "\n"), std::string::npos) << c.shown << " missing in\n" << ended.output;
  }
}

// Both spellings must print the same kind of help with status 0. The usage line has to be the very
// first output, with no message ahead of it.
TEST(ExportCallerTest, HelpNamesEveryOptionAndEndsWithZero) {
  for (const char* help : {"--help", "-h"}) {
    Ended ended = Call({help});
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_TRUE(ended.output.starts_with("usage: velarion-call ")) << ended.output;
    // Two spaces in front and one behind find the option where the help lists it, not where a
    // sentence mentions it. The list is fixed, so a new option must be added here before the test
    // watches for it.
    for (const char* option : {"--script", "--answer", "--windows", "--root", "--fixture", "--pictures", "--live"}) {
      EXPECT_NE(ended.output.find(std::string("  ") + option + " "), std::string::npos) << option << "\n" << ended.output;
    }
    for (const char* library : {"setupwiz", "tvxusbvw", "tvxnicvw", "TVXinst", "AdCVLx32"}) {
      EXPECT_NE(ended.output.find(library), std::string::npos) << "the help names no " << library;
    }
    EXPECT_NE(ended.output.find("Exit status: 0"), std::string::npos) << ended.output;
  }
}

// Live without a display it names the problem, ends with 1 and calls nothing.
TEST(ExportCallerTest, LiveWithoutADisplaySaysSoAndEndsWithOne) {
  // Uses RunToEnd directly to set DISPLAY for the child. The test relies on nothing answering at
  // display :97. GetOS is normally called without showing a page, so the refusal must come from
  // --live itself before the call is made.
  Ended ended = RunToEnd({VELARION_CALL, "--live", "setupwiz", "GetOS"}, {"DISPLAY=:97"});
  // Status 1 sets this apart from a bad command line, which ends with 2.
  EXPECT_EQ(ended.status, 1) << ended.output;
  EXPECT_NE(ended.output.find("velarion-call: "), std::string::npos) << ended.output;
  EXPECT_NE(ended.output.find("without --live"), std::string::npos) << ended.output;
  EXPECT_EQ(ended.output.find("GetOS = "), std::string::npos) << ended.output;
}

// A bad command line or script: one line naming what is wrong, exit 2, nothing called.
TEST(ExportCallerTest, ABadCallOrScriptIsRefusedAndNothingIsCalled) {
  std::string unknown_statement = WriteScript("call-scripts/unknown.txt", "call setupwiz GetOS\n\nfrobnicate 1\n");
  std::string early_answer = WriteScript("call-scripts/early.txt", "# an answer first\nanswer click 1\n");
  std::string bad_argument =
      WriteScript("call-scripts/argument.txt", "call setupwiz GetOS\ncall setupwiz CloseApp \"open\n");
  // (1 << 20) + 1 is 1048577 bytes, one more than the limit of 1048576. A text made only of '#' is
  // a comment, so its length is all there is to refuse.
  std::string too_long = WriteScript("call-scripts/long.txt", std::string((1 << 20) + 1, '#'));
  // Each case needs a different name. The files are written while the list of cases is being
  // built, before the first case runs, so a repeated name would leave both cases with the later
  // text.
  auto fixture = [](const std::string& name, const std::string& text) {
    return WriteScript("call-scripts/fixture-" + name + ".txt", text);
  };
  struct Case {
    std::vector<std::string> arguments;
    std::string names;
  };
  // Several cases sit just past a limit. 2147483648 is one more than a signed 32-bit integer
  // holds, and 4294967296 one more than an unsigned one. "10" needs 3 bytes with its NUL where the
  // buffer has 2, and "Modifyy" needs 8 where it has 7. Export names, unlike library names, must
  // match in case: GetOs and InstallWan are unknown. The instance ID "USB\VID_17A4" has two parts
  // of the three it needs.
  const std::vector<Case> cases = {
      {{"--script", too_long}, "long.txt: longer than 1048576 bytes"},
      {{"--script", BuildFolder().string()}, "is a folder, not a file"},
      {{"nosuch", "GetOS"}, "unknown library 'nosuch'"},
      {{"setupwiz", "GetOs"}, "unknown export 'GetOs' of setupwiz.dll"},
      {{"setupwiz", "CloseApp"}, "CloseApp takes 1 arguments, not 0"},
      {{"setupwiz", "GetOS", "1"}, "GetOS takes 0 arguments, not 1"},
      {{"setupwiz", "DrawMFCDialogMessage", "0", "t", "m", "x", "OK", "12x", "", ""},
       "DrawMFCDialogMessage argument 6 (an integer): '12x' is not a whole number"},
      {{"setupwiz", "DrawMFCDialogMessage", "0", "t", "m", "x", "OK", "2147483648", "", ""},
       "argument 6 (an integer): '2147483648' is not a whole number"},
      {{"setupwiz", "TvxAskOptChkBox", "5"}, "TvxAskOptChkBox argument 1 (a window (0 or new)): '5' is neither"},
      {{"setupwiz", "DrawMFCDialogFinishBoot", "0", "t", "m", "b", "body", "note", "r", "n", "10", "", ""},
       "argument 9 (a buffer): '10' does not fit the header's buffer of 2 bytes"},
      {{"setupwiz", "DrawMFCDialogOptions3_2", "0", "m", "1", "a", "r", "0", "b", "u", "0", "c", "Modifyy"},
       "does not fit the header's buffer of 7 bytes"},
      {{"--script", unknown_statement}, "line 3: unknown statement 'frobnicate'"},
      {{"--script", early_answer}, "line 2: an answer before any call"},
      {{"--script", bad_argument}, "line 2: a quoted word does not end"},
      {{"--script", unknown_statement, "setupwiz", "GetOS"}, "give a call or --script, not both"},
      {{"--answer", "wiggle 3", "setupwiz", "GetOS"}, "unknown answer 'wiggle'"},
      {{"--answer", "after 9999999 click 1", "setupwiz", "GetOS"}, "after takes milliseconds"},
      {{"--windows", "vista", "setupwiz", "GetOS"}, "--windows: 'vista' is not allowed"},
      {{"setupwiz"}, "give a library and an export"},
      {{"--fixture", fixture("statement", "usb-host\nplug modem\n"), "setupwiz", "GetOS"},
       "fixture-statement.txt: line 2: unknown statement 'plug'"},
      {{"--fixture", fixture("dword", "value HKEY_LOCAL_MACHINE\\X n dword 4294967296\n"), "setupwiz", "GetOS"},
       "line 1: '4294967296' is no 32-bit number"},
      {{"--fixture", fixture("root", "key Software\\X\n"), "setupwiz", "GetOS"},
       "line 1: key takes one path that begins with its root"},
      {{"--fixture", fixture("instance", "device USB\\VID_17A4 present\n"), "setupwiz", "GetOS"},
       "line 1: a device's instance ID has three parts"},
      {{"--fixture", fixture("setting", "device USB\\V\\1 plugged\n"), "setupwiz", "GetOS"},
       "unknown device setting 'plugged'"},
      {{"--fixture", fixture("process", "process 0 C:\\x.exe\n"), "setupwiz", "GetOS"},
       "line 1: process takes a non-zero id"},
      {{"--fixture", fixture("drive", "file D:\\x.txt a\n"), "setupwiz", "GetOS"},
       "line 1: file takes a path of drive C:"},
      {{"--windows", "98", "--fixture", fixture("windows", "windows xp\n"), "setupwiz", "GetOS"},
       "give the Windows version in --windows or the fixture, not both"},
      {{"tvxusbvw", "InstallDriver", "C:\\drv", "yes"}, "InstallDriver argument 2 (an integer): 'yes' is not a whole"},
      {{"tvxusbvw", "RemoveDevice", "USB"}, "RemoveDevice takes 2 arguments, not 1"},
      {{"tvxusbvw", "InstallWan", "C:\\", "", "", "", "1"}, "unknown export 'InstallWan' of tvxusbvw.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    Ended ended = Call(c.arguments);
    EXPECT_EQ(ended.status, 2) << ended.output;
    EXPECT_NE(ended.output.find("velarion-call: "), std::string::npos) << ended.output;
    // Only a part of the message is compared, so the folder in front of a script's name does not
    // matter.
    EXPECT_NE(ended.output.find(c.names), std::string::npos) << ended.output;
    // A result is printed as "name = value", so these three characters betray a call that was
    // made. The check holds as long as no refusal message contains them itself.
    EXPECT_EQ(ended.output.find(" = "), std::string::npos) << "something was called:\n" << ended.output;
  }
}

// One script, one process: the maintenance texts DrawMFCDialogOptions3_1 stores are those the
// next page shows, and each page's picture is saved with its texts read back.
TEST(ExportCallerTest, AScriptsCallsShareTheStoredTextsAndEachPageIsPictured) {
  std::filesystem::path pictures = BuildFolder() / "call-pictures";
  std::filesystem::remove_all(pictures);
  // The first call carries the titles and buttons and the second only the three choices, so a
  // title found on the second page can only come from the stored texts. The answer line belongs to
  // the call above it: it waits 200 milliseconds and then clicks control 1.
  std::string script = WriteScript("call-scripts/maintenance.txt",
                                   "# The maintenance page from its stored texts.\n"
                                   "call setupwiz DrawMFCDialogOptions3_1 0 \"Velarion Maintenance\" "
                                   "\"Change the installation\" \"Choose what to do\" \"< Back\" \"Next >\" Cancel "
                                   "\"Modify, repair or remove the modem's software.\" \"\"\n"
                                   "call setupwiz DrawMFCDialogOptions3_2 new Modify 0 \"Choose parts\" "
                                   "Repair 1 \"Install again\" Remove 0 \"Remove it all\" \"\"\n"
                                   "  answer after 200 click 1\n");
  Ended ended = Call({"--pictures", pictures.string(), "--script", script});
  ASSERT_EQ(ended.status, 0) << ended.output;
  // The page is numbered 2 because calls are counted, not pages: the first call shows none. Repair
  // came in with 1 and nothing else was clicked, so going on writes "Repair" to argument 11. These
  // lines are searched for separately, without regard to order.
  for (const char* line : {"DrawMFCDialogOptions3_1 = 1\n", "page 2_DrawMFCDialogOptions3_2: \"Velarion Maintenance\"\n",
                           " \"Change the installation\"\n", " \"Choose what to do\"\n", " \"Next >\"\n",
                           " \"Modify, repair or remove the modem's software.\"\n", " \"Install again\"\n",
                           "DrawMFCDialogOptions3_2 = 1\n", "  argument 11: \"Repair\"\n"}) {
    EXPECT_NE(ended.output.find(line), std::string::npos) << "'" << line << "' missing in\n" << ended.output;
  }
  std::string error;
  auto picture = gdi::Surface::ReadPng(pictures / "2_DrawMFCDialogOptions3_2.png", &error);
  ASSERT_NE(picture, nullptr) << error;
  // The page's 340 x 268 dialog units and its frame.
  EXPECT_GT(picture->width(), 500);
  EXPECT_GT(picture->height(), 400);
  // The number 1 must stay unused. A picture under that name would mean that storing the texts had
  // opened a page.
  EXPECT_FALSE(std::filesystem::exists(pictures / "1_DrawMFCDialogOptions3_1.png")) << "a page that shows nothing";
}

// The welcome and licence pages of one script, each pictured: every picture is there, of the
// page's size, and the texts read back from its windows are the script's. The machine has no
// licence file, so that page's initialisation ends early and it keeps its template's caption.
TEST(ExportCallerTest, TheWelcomeAndLicencePagesArePicturedWithTheirTexts) {
  std::filesystem::path pictures = BuildFolder() / "call-pictures-welcome";
  std::filesystem::remove_all(pictures);
  // Each page has its own answer directly below its call, so the second click waits for the
  // licence page. The path is quoted and its backslash is therefore doubled in the script.
  std::string script = WriteScript("call-scripts/welcome.txt",
                                   "call setupwiz DrawMFCDialogWelcome new \"Velarion Setup\" \"Welcome\" \"< Back\" "
                                   "\"Next >\" Cancel \"This installs the modem's software.\" \"\" \"\"\n"
                                   "  answer after 300 click 1\n"
                                   "call setupwiz DrawMFCDialogLicense new \"Velarion Setup\" \"Licence\" \"Read it\" "
                                   "\"< Back\" \"I agree\" Cancel \"Please read\" \"Do you accept it?\" "
                                   "\"C:\\\\none.txt\" \"\"\n"
                                   "  answer after 300 click 1\n");
  Ended ended = Call({"--pictures", pictures.string(), "--script", script});
  ASSERT_EQ(ended.status, 0) << ended.output;
  // The second page must show "Window Title" although the call passes "Velarion Setup", while its
  // other texts do come from the call. That difference shows where its initialisation stopped, so
  // a licence file added to this machine would change the expected line.
  for (const char* line : {"page 1_DrawMFCDialogWelcome: \"Velarion Setup\"\n", " \"Welcome\"\n",
                           " \"This installs the modem's software.\"\n", "DrawMFCDialogWelcome = 1\n",
                           "page 2_DrawMFCDialogLicense: \"Window Title\"\n", " \"Licence\"\n", " \"I agree\"\n",
                           " \"Do you accept it?\"\n", "DrawMFCDialogLicense = 1\n"}) {
    EXPECT_NE(ended.output.find(line), std::string::npos) << "'" << line << "' missing in\n" << ended.output;
  }
  for (const char* name : {"1_DrawMFCDialogWelcome.png", "2_DrawMFCDialogLicense.png"}) {
    std::string error;
    auto picture = gdi::Surface::ReadPng(pictures / name, &error);
    ASSERT_NE(picture, nullptr) << name << ": " << error;
    EXPECT_GT(picture->width(), 500) << name;
    EXPECT_GT(picture->height(), 400) << name;
  }
}

// The settings page from its stored texts, in one script: DrawMFCDialogSetup stores the
// page's titles, captions and VCI bounds, DrawMFCDialog shows them with the lists the call
// gives; the answers choose a modulation and press Next, and the page's picture is saved with
// its texts read back.
TEST(ExportCallerTest, AScriptShowsTheSettingsPageFromTheStoredSetup) {
  std::filesystem::path pictures = BuildFolder() / "call-pictures-settings";
  std::filesystem::remove_all(pictures);
  // The bounds 32 and 65535 go to the first call, and the VCI of 35 in the second lies between
  // them. The lists are single arguments with commas between their entries, each followed by its
  // count of 2 and the entry chosen at the start. The two answers are carried out in order, the
  // selection before Next.
  std::string script = WriteScript("call-scripts/settings.txt",
                                   "call setupwiz DrawMFCDialogSetup 0 \"Velarion Settings\" \"Your connection\" "
                                   "\"Enter what your provider gave you.\" \"< Back\" \"Next >\" Cancel 32 65535 "
                                   "\"Internet Service Provider:\" \"\" \"\"\n"
                                   "call setupwiz DrawMFCDialog new \"VPI:\" 8 \"VCI:\" 35 \"Encapsulation:\" "
                                   "\"PPPoA VC-Mux,PPPoA LLC\" 2 \"PPPoA LLC\" kept \"G.DMT,G.Lite\" 2 G.DMT "
                                   "Auto-Modulation Enabled \"Tarvex Net\"\n"
                                   "  answer after 200 select 1006 1\n"
                                   "  answer click 1\n");
  Ended ended = Call({"--pictures", pictures.string(), "--script", script});
  ASSERT_EQ(ended.status, 0) << ended.output;
  // Arguments 7 and 11 go in as whole lists and come out as the chosen entry. "PPPoA LLC" was
  // chosen from the start. "select 1006 1" counts from 0, so it takes the second entry, and
  // "G.DMT,G.Lite" becomes "G.Lite" although the call started on G.DMT. DrawMFCDialogSetup reports
  // 0 here, and the page that follows shows that its texts were stored all the same.
  for (const char* line : {"DrawMFCDialogSetup = 0\n", "page 2_DrawMFCDialog: \"Velarion Settings\"\n",
                           " \"Your connection\"\n", " \"Enter what your provider gave you.\"\n", " \"VPI:\"\n",
                           " \"PPPoA LLC\"\n", " \"Internet Service Provider:\"\n", " \"Tarvex Net\"\n",
                           " \"Next >\"\n", "DrawMFCDialog = 1\n", "  argument 3: \"8\"\n", "  argument 5: \"35\"\n",
                           "  argument 7: \"PPPoA LLC\"\n", "  argument 11: \"G.Lite\"\n",
                           "  argument 15: \"Enabled\"\n", "  argument 16: \"Tarvex Net\"\n"}) {
    EXPECT_NE(ended.output.find(line), std::string::npos) << "'" << line << "' missing in\n" << ended.output;
  }
  std::string error;
  auto picture = gdi::Surface::ReadPng(pictures / "2_DrawMFCDialog.png", &error);
  ASSERT_NE(picture, nullptr) << error;
  EXPECT_GT(picture->width(), 500);
  EXPECT_GT(picture->height(), 400);
  EXPECT_FALSE(std::filesystem::exists(pictures / "1_DrawMFCDialogSetup.png")) << "a call that shows nothing";
}

// The settings library's exports, each on a thread of its own: on XP the dialog its adapter
// key asks for is shown, answered and its values saved into the PC's registry; on 98 both end
// their thread, which the caller reports.
TEST(ExportCallerTest, TheSettingsLibrarysExportsRunOnAThreadOfTheirOwn) {
  const std::filesystem::path root = BuildFolder() / "call-settings-root";
  const std::filesystem::path pictures = BuildFolder() / "call-pictures-adcvlx32";
  std::filesystem::remove_all(root);
  std::filesystem::remove_all(pictures);
  const std::string adapter =
      "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000";
  // Runs body against a machine inside the test process, on the same root that the child is given.
  // The machine ends when the lambda returns, so it is gone before the child starts, and the
  // second use sees what the child left on disk. Registry handles must be closed within body. An
  // assertion that fails in body leaves only body, and the test itself goes on.
  auto with_machine = [&](const std::function<void()>& body) {
    core::MachineOptions options;
    options.root = root;
    options.os = core::OsVersion::WinXP;
    core::Machine machine(options);
    core::Machine::ScopedCurrent current(machine);
    body();
  };
  with_machine([&] {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, adapter.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // All values are texts, including the numbers. AdvConfig starts at "1" and Rfc1483Vpi at "0"
    // so that the later checks for "0" and "8" can tell a saved value from an untouched one.
    for (auto [name, value] : {std::pair<const char*, const char*>{"ComponentId", "usb\\vid_17a4&pid_447f"},
                               {"DriverDesc", "Velarion ADSL Ethernet"},
                               {"AdvConfig", "1"},
                               {"LineType", "2"},
                               {"Rfc1483Vci", "32"},
                               {"Rfc1483Vpi", "0"}}) {
      // The size passed for a REG_SZ value includes the closing NUL, hence the 1 added to strlen.
      RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(strlen(value) + 1));
    }
    RegCloseKey(key);
  });
  // The version matches the machine that wrote the registry above. The first answer types 8 into
  // control 1002 after 300 milliseconds and the second clicks 1. In the other order the dialog
  // would be answered before the value was typed.
  Ended ended = Call({"--root", root.string(), "--windows", "xp", "--pictures", pictures.string(), "--answer",
                      "after 300 type 1002 8", "--answer", "click 1", "AdCVLx32", "AddCVLxShellProc"});
  ASSERT_EQ(ended.status, 0) << ended.output;
  // The caption is the DriverDesc written above, which shows that the dialog found this adapter's
  // key. The ampersand in "PVC_V&CI:" stays in the text read back, since it marks the access key
  // and is part of the window's text.
  for (const char* line : {"page 1_AddCVLxShellProc: \"Velarion ADSL Ethernet\"\n", " \"PVC_V&CI:\"\n",
                           "AddCVLxShellProc = 1\n"}) {
    EXPECT_NE(ended.output.find(line), std::string::npos) << "'" << line << "' missing in\n" << ended.output;
  }
  EXPECT_TRUE(std::filesystem::exists(pictures / "1_AddCVLxShellProc.png"));
  with_machine([&] {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, adapter.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    char value[32] = "";
    // size goes in as the room in the buffer and comes back as the length stored.
    DWORD size = sizeof value, type = 0;
    EXPECT_EQ(RegQueryValueEx(key, "Rfc1483Vpi", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    EXPECT_STREQ(value, "8") << "the typed VPI was not saved";
    // The query before has set size to the length of "8" with its NUL, 2 bytes, so the full room
    // must be given again. If the next query failed, value would still hold "8" and the comparison
    // with "0" would catch it.
    size = sizeof value;
    RegQueryValueEx(key, "AdvConfig", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    EXPECT_STREQ(value, "0");
    RegCloseKey(key);
  });

  // An export that ends its thread returns no value, so the caller prints this sentence in place
  // of a result and still ends with 0.
  for (const char* name : {"AddCVLxShellProc", "RemoveCVLxShellProc"}) {
    Ended on_98 = Call({"--windows", "98", "AdCVLx32", name});
    EXPECT_EQ(on_98.status, 0) << on_98.output;
    EXPECT_NE(on_98.output.find(std::string(name) + " ended its thread\n"), std::string::npos) << on_98.output;
  }
  // The contrast to 98: on Windows 2000 the same export returns normally, and its result of 1 is
  // printed.
  Ended on_2000 = Call({"--windows", "2000", "AdCVLx32", "RemoveCVLxShellProc"});
  EXPECT_NE(on_2000.output.find("RemoveCVLxShellProc = 1\n"), std::string::npos) << on_2000.output;
}

}  // namespace
}  // namespace velarion::testing
