/*
 * Answers the configuration manager's two calls from the device tree and logs each call with its
 * result. A located device is named by its position in the listing of that moment, so its number
 * can point to another device once the tree changes. Locating only reads the tree, while
 * re-enumerating hands over to the INF matching. The log is one list for the whole process,
 * guarded by its own lock.
 */
#include "platform/setup/cfgmgr32.h"

#include "platform/core/lock.h"
#include "platform/core/text.h"
#include "platform/setup/device_tree.h"
#include "platform/setup/setup_modules.h"
#include "platform/win32/modules.h"

namespace velarion::setup_api {

namespace {

struct CallLog {
  core::Lock lock;
  std::vector<std::string> calls VEL_GUARDED_BY(lock);
};
CallLog& TheLog() {
  static CallLog log;
  return log;
}

// Returns the result it was given, so an exit can log and return in one statement. Results are
// written in decimal: CR_NO_SUCH_DEVNODE (0x0D) ends the entry with "=13".
CONFIGRET Record(std::string call, CONFIGRET result) {
  CallLog& log = TheLog();
  core::LockGuard guard(log.lock);
  log.calls.push_back(std::move(call) + "=" + std::to_string(result));
  return result;
}

}  // namespace

std::vector<std::string> ConfigManagerCalls() {
  CallLog& log = TheLog();
  core::LockGuard guard(log.lock);
  return log.calls;
}

void ClearConfigManagerCalls() {
  CallLog& log = TheLog();
  core::LockGuard guard(log.lock);
  log.calls.clear();
}

win32::ModuleDefinition ConfigManagerModule() {
  win32::ModuleDefinition module;
  module.name = kConfigManagerModule;
  module.exports["CM_Locate_DevNodeA"] = reinterpret_cast<FARPROC>(&CM_Locate_DevNodeA);
  module.exports["CM_Reenumerate_DevNode"] = reinterpret_cast<FARPROC>(&CM_Reenumerate_DevNode);
  return module;
}

}  // namespace velarion::setup_api

using namespace velarion::setup_api;

CONFIGRET CM_Locate_DevNodeA(DEVINST* pdnDevInst, const char* pDeviceID, ULONG ulFlags) {
  std::string id = pDeviceID == nullptr ? std::string() : std::string(pDeviceID);
  std::string call = "CM_Locate_DevNodeA(\"" + id + "\"," + std::to_string(ulFlags) + ")";
  if (pdnDevInst == nullptr) return Record(call, CR_INVALID_POINTER);
  if (id.empty()) {
    *pdnDevInst = kRootDevNode;
    return Record(call, CR_SUCCESS);
  }
  std::vector<DeviceNode> devices = ListDevices();
  // The root is 1, so the first device listed becomes 2 and the third 4. 0 is given to no node,
  // and CM_Reenumerate_DevNode refuses it.
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (velarion::core::EqualsIgnoreCase(devices[i].instance_id, id)) {
      *pdnDevInst = static_cast<DEVINST>(kRootDevNode + 1 + i);
      return Record(call, CR_SUCCESS);
    }
  }
  return Record(call, CR_NO_SUCH_DEVNODE);
}

CONFIGRET CM_Reenumerate_DevNode(DEVINST dnDevInst, ULONG ulFlags) {
  std::string call = "CM_Reenumerate_DevNode(" + std::to_string(dnDevInst) + "," + std::to_string(ulFlags) + ")";
  if (dnDevInst == 0) return Record(call, CR_INVALID_DEVNODE);
  // Below the root only the devices of that node would be looked at again; every device of
  // ours stands directly below the root, so any node re-enumerates them all.
  MatchInstalledInfs();
  return Record(call, CR_SUCCESS);
}
