#include "tools/soak/utility.h"

#include "platform/user/window_system.h"
#include "platform/win32/synch.h"
#include "utility/core/driver_config.h"
#include "utility/ui/resources/utility_resources.h"

namespace velarion::soak {

// The USB modem with each worker step counted as it begins and as it ends; the steps are the
// model's own.
class UtilityWorkers::Modem final : public ModemDataUSB {
 public:
  void GetNextDataSuperframe() override VEL_REQUIRES_DATA_LOCK {
    Begin();
    ModemDataUSB::GetNextDataSuperframe();
    End();
  }
  bool GetNextDataTraining() override VEL_REQUIRES_DATA_LOCK {
    Begin();
    bool done = ModemDataUSB::GetNextDataTraining();
    End();
    return done;
  }
  bool GetNextDataBins() override VEL_REQUIRES_DATA_LOCK {
    Begin();
    bool done = ModemDataUSB::GetNextDataBins();
    End();
    return done;
  }

  std::atomic<std::uint64_t> begun{0};
  std::atomic<std::uint64_t> ended{0};

 private:
  void Begin() { begun.fetch_add(1); }
  void End() { ended.fetch_add(1); }
};

UtilityWorkers::UtilityWorkers() {
  utility::ResetProcessDriverConfig();
  utility::AddUtilityResources(resources::ModuleResources(nullptr));
  // The soak's modem object is the current one; the factory looks for no other.
  SetModemProbes({});
  modem_ = std::make_shared<Modem>();
  ModemData::SetInstance(modem_);
  // The window opens on its first page: the bin scan, which its second monitor page turns on,
  // stays off. (A user CMV waiting at each of the line's ticks skips the rest of the tick's
  // work, so that the scan's read every 100 ms keeps a line that has just trained from
  // reading its rate and so from indicating the link, until the scan ends.)
  modem_->Startup();
  stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  tick_thread_ = CreateThread(nullptr, 0, TickThread, this, 0, nullptr);
}

DWORD UtilityWorkers::TickThread(LPVOID self) {
  auto* workers = static_cast<UtilityWorkers*>(self);
  while (WaitForSingleObject(workers->stop_, 1000) == WAIT_TIMEOUT) {
    workers->modem_->Poll();
    workers->ticks_.fetch_add(1);
  }
  return 0;
}

bool UtilityWorkers::Stop(DWORD milliseconds) {
  if (tick_thread_ == nullptr) return true;
  SetEvent(stop_);
  if (WaitForSingleObject(tick_thread_, milliseconds) != WAIT_OBJECT_0) return false;
  CloseHandle(tick_thread_);
  tick_thread_ = nullptr;
  return true;
}

UtilityWorkers::~UtilityWorkers() {
  Stop(INFINITE);
  CloseHandle(stop_);
  ModemScanShutdown();
  ModemData::SetInstance(nullptr);
  modem_.reset();
  SetModemProbes({});
  win32::JoinThreads();
  ui::ResetWindowSystem();
  utility::ResetProcessDriverConfig();
}

LinkState UtilityWorkers::State() const { return modem_->Published().state; }

std::uint64_t UtilityWorkers::StepsBegun() const { return modem_->begun.load(); }

std::uint64_t UtilityWorkers::StepsEnded() const { return modem_->ended.load(); }

}  // namespace velarion::soak
