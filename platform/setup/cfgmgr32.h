#pragma once

// The configuration manager's two calls the installers make, and the built-in
// "cfgmgr32.dll" that carries them in every program that holds the device tree. Both are
// recorded; a re-enumeration gives the devices without a driver the driver of an installed INF
// that names them.

#include <string>
#include <vector>

#include "platform/core/win_types.h"
#include "platform/win32/modules.h"

using DEVINST = DWORD;
using CONFIGRET = DWORD;
inline constexpr CONFIGRET CR_SUCCESS = 0x00000000;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x00000003;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 0x00000005;
inline constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0000000D;
inline constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0x00000000;

// A null or empty ID locates the root of the tree.
CONFIGRET CM_Locate_DevNodeA(DEVINST* pdnDevInst, const char* pDeviceID, ULONG ulFlags);
CONFIGRET CM_Reenumerate_DevNode(DEVINST dnDevInst, ULONG ulFlags);

namespace velarion::setup_api {

inline constexpr DEVINST kRootDevNode = 1;

// Each call as "CM_Locate_DevNodeA(<id>,<flags>)=<result>" or
// "CM_Reenumerate_DevNode(<devinst>,<flags>)=<result>", oldest first.
std::vector<std::string> ConfigManagerCalls();
void ClearConfigManagerCalls();

// The built-in "cfgmgr32.dll" with both calls. The device tree registers it with the module
// table (win32::RegisterBuiltInModule); win32::MakeModuleMissing and MakeExportMissing take it
// or an entry point away for a test.
win32::ModuleDefinition ConfigManagerModule();

}  // namespace velarion::setup_api
