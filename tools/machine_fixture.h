#pragma once

// A machine as a run finds it, written as data rather than code: its Windows version, registry
// keys and values, files of drive C:, devices and processes. The export caller sets a machine
// up from one (--fixture) before its first call; the installation run reads the same files.
//
// One statement a line, words as in a call script (tools/call_script.h: a word in double
// quotes may hold blanks, \" and \\ inside it stand for " and \):
//   # a comment, and empty lines, are passed over
//   windows VERSION                    the profile: 95, 98, 98se, me, nt4, 2000 or xp
//   key PATH                           a registry key with its root, "HKEY_LOCAL_MACHINE\Software\X"
//   value PATH NAME sz TEXT            a value of that key (made when missing); NAME "" is its
//   value PATH NAME dword NUMBER         default value
//   value PATH NAME multi [TEXT]...
//   file PATH [LINE]...                a file of drive C: ("C:\WINDOWS\x.ini"), each line ended
//                                        by CR LF, its folders made
//   usb-host                           the USB host controller of a machine with a USB bus
//   device INSTANCE [SETTING]...       a device of the tree, "USB\VID_17A4&PID_447F\1", with the
//                                        settings present, class=NAME, guid=GUID, hardware=ID,..,
//                                        compatible=ID,.. (either list may be left out) and
//                                        driver=CLASS\INSTANCE
//   process ID PROGRAM [SETTING]...    a process of the machine: its id, its program's full
//                                        path, module=PATH (again for each module) and
//                                        refuse=RIGHTS (what OpenProcess refuses, e.g. 0x410)
// The whole fixture is read and every statement checked before anything is made.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/os_profile.h"
#include "platform/core/win_types.h"
#include "platform/setup/device_tree.h"
#include "platform/win32/process_list.h"

namespace velarion::tools {

struct FixtureValue {
  std::string key;  // with its root
  std::string name;
  DWORD type = 0;     // REG_SZ, REG_DWORD or REG_MULTI_SZ
  std::string data;   // the bytes as RegSetValueEx takes them
};

struct FixtureFile {
  std::string path;
  std::string bytes;
};

struct MachineFixture {
  std::optional<core::OsVersion> windows;
  std::vector<std::string> keys;
  std::vector<FixtureValue> values;
  std::vector<FixtureFile> files;
  bool usb_host = false;
  std::vector<setup_api::DeviceNode> devices;
  std::vector<win32::ProcessRecord> processes;
};

// The fixture, or nullopt with the refusal naming its line.
std::optional<MachineFixture> ReadFixture(std::string_view text, std::string* refusal);

// Makes it on the current machine (whose Windows version it no longer sets): keys and values,
// files, the USB host controller, devices and processes, in that order. False with the failure
// naming what could not be made; what came before it stays.
bool ApplyFixture(const MachineFixture& fixture, std::string* failure);

}  // namespace velarion::tools
