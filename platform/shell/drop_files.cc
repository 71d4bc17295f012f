/*
 * Turns a drop of files at a screen point into a posted WM_DROPFILES whose wParam names a shared
 * record in the machine's handle table. The receiving window reads the paths through that table,
 * and DragFinish takes the handle out of it. A locked list of handle values is kept beside the
 * table, so that drops not yet finished can be counted.
 */
#include "platform/shell/drop_files.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/core/lock.h"
#include "platform/core/machine.h"

namespace velarion::ui {
namespace {

struct Drop {
  std::vector<std::string> paths;
};

// The drops handed out and not yet released, on the machine that holds their handles.
struct OpenDrops {
  core::Lock lock;
  core::Machine* machine VEL_GUARDED_BY(lock) = nullptr;
  std::vector<std::uint32_t> values VEL_GUARDED_BY(lock);
};
OpenDrops& TheOpenDrops() {
  static OpenDrops* drops = new OpenDrops;
  return *drops;
}
// A new machine has none of the old one's drops.
void FollowMachine(OpenDrops& drops) VEL_REQUIRES(drops.lock) {
  core::Machine* current = core::Machine::CurrentOrNull();
  if (drops.machine != current) {
    drops.machine = current;
    drops.values.clear();
  }
}

std::shared_ptr<Drop> Lookup(HDROP drop) {
  core::Machine* machine = core::Machine::CurrentOrNull();
  // The shared pointer returned keeps the record alive for the caller, even if the drop is
  // finished meanwhile.
  if (machine == nullptr) return nullptr;
  return machine->handles().Lookup<Drop>(core::ValueFromHandle(drop));
}

}  // namespace

bool DropFiles(POINT at, std::vector<std::string> paths) {
  HWND target = WindowFromPoint(at);
  while (target != nullptr && (GetWindowLong(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) == 0) target = GetParent(target);
  if (target == nullptr) return false;
  auto drop = std::make_shared<Drop>();
  drop->paths = std::move(paths);
  std::uint32_t value = core::Machine::Current().handles().Insert(drop);
  {
    // The value is listed before the message is posted, so a window on another thread that
    // finishes the drop at once finds it here to erase.
    OpenDrops& drops = TheOpenDrops();
    core::LockGuard guard(drops.lock);
    FollowMachine(drops);
    drops.values.push_back(value);
  }
  PostMessage(target, WM_DROPFILES, static_cast<WPARAM>(value), 0);
  return true;
}

std::size_t UnfinishedDrops() {
  OpenDrops& drops = TheOpenDrops();
  core::LockGuard guard(drops.lock);
  FollowMachine(drops);
  return drops.values.size();
}

}  // namespace velarion::ui

void DragAcceptFiles(HWND window, BOOL accept) {
  LONG style = GetWindowLong(window, GWL_EXSTYLE);
  LONG changed = accept ? (style | static_cast<LONG>(WS_EX_ACCEPTFILES)) : (style & ~static_cast<LONG>(WS_EX_ACCEPTFILES));
  if (changed != style) SetWindowLong(window, GWL_EXSTYLE, changed);
}

UINT DragQueryFile(HDROP drop, UINT index, LPSTR buffer, UINT size) {
  auto record = velarion::ui::Lookup(drop);
  if (!record) return 0;
  if (index == 0xFFFFFFFF) return static_cast<UINT>(record->paths.size());
  if (index >= record->paths.size()) return 0;
  const std::string& path = record->paths[index];
  if (buffer == nullptr) return static_cast<UINT>(path.size());
  if (size == 0) return 0;
  // A 10-character path and a size of 5 copy 4 characters and return 4. Size 0 has returned above,
  // so size - 1 cannot wrap.
  std::size_t copied = std::min<std::size_t>(path.size(), size - 1);
  std::memcpy(buffer, path.data(), copied);
  buffer[copied] = '\0';
  return static_cast<UINT>(copied);
}

void DragFinish(HDROP drop) {
  std::uint32_t value = velarion::core::ValueFromHandle(drop);
  velarion::core::Machine* machine = velarion::core::Machine::CurrentOrNull();
  // The lookup comes before Remove so that a handle which is not a drop is left in the table.
  if (machine == nullptr || !velarion::ui::Lookup(drop) || !machine->handles().Remove(value)) return;
  auto& drops = velarion::ui::TheOpenDrops();
  velarion::core::LockGuard guard(drops.lock);
  drops.values.erase(std::remove(drops.values.begin(), drops.values.end(), value), drops.values.end());
}
