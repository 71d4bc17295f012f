#pragma once

// What the utility's program has made by the time its sheet runs, for tests that run the main
// sheet over real modem objects: the resources, the model's objects, the application and the
// registered messages. Gone again in the reverse order, after the model's current object, the
// threads and the windows.

#include <memory>

#include "platform/resources/resources.h"
#include "platform/user/window_system.h"
#include "platform/win32/synch.h"
#include "tests/utility/core/scripted_modem.h"
#include "utility/ui/resources/utility_resources.h"
#include "utility/ui/the_app.h"
#include "utility/ui/the_sheet.h"

namespace velarion::testing {

class SheetProgram {
 public:
  SheetProgram() {
    resources::ResetResources();
    utility::AddUtilityResources(resources::ModuleResources(nullptr));
    objects_ = std::make_unique<ModemModelObjects>();
    app_ = std::make_unique<TheApp>();
    instance_message_ = std::make_unique<InstanceMessage>();
    tray_messages_ = std::make_unique<TrayMessages>();
    utility::ResetSheetProcessState();
  }
  ~SheetProgram() {
    ModemData::ClearInstance();
    win32::JoinThreads();
    ui::ResetWindowSystem();
    tray_messages_.reset();
    instance_message_.reset();
    app_.reset();
    objects_.reset();
    resources::ResetResources();
  }
  SheetProgram(const SheetProgram&) = delete;
  SheetProgram& operator=(const SheetProgram&) = delete;

 private:
  std::unique_ptr<ModemModelObjects> objects_;
  std::unique_ptr<TheApp> app_;
  std::unique_ptr<InstanceMessage> instance_message_;
  std::unique_ptr<TrayMessages> tray_messages_;
};

}  // namespace velarion::testing
