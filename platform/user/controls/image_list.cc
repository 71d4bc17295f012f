/*
 * Keeps image lists in one process-wide map from a numeric handle to a size and a vector of icon
 * handles. A caller creates a list, passes its handle to the other functions and finally destroys
 * it; each function looks the handle up again under one lock, so an unknown or destroyed handle
 * gives a failure value and is never dereferenced. Icons are held as plain handles, which nothing
 * here duplicates or destroys.
 */
#include "platform/user/controls/image_list.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "platform/core/lock.h"

// Image lists: icons of one size, kept by handle.

namespace velarion::ui {
namespace {

struct ImageList {
  int cx;
  int cy;
  std::vector<HICON> icons;
};

core::Lock g_images_lock;
// Allocated with new and never deleted, so the map outlives static destruction and late calls can
// still use it.
auto& g_images VEL_GUARDED_BY(g_images_lock) = *new std::map<std::uintptr_t, std::unique_ptr<ImageList>>;
std::uintptr_t g_next_image_list VEL_GUARDED_BY(g_images_lock) = 0x4000;

// Runs body on the list while the lock is held; the reference is good only inside body, since
// another thread may destroy the list once the lock is released.
template <class F>
auto WithImageList(HIMAGELIST list, F&& body) -> decltype(body(std::declval<ImageList&>())) {
  core::LockGuard guard(g_images_lock);
  auto found = g_images.find(reinterpret_cast<std::uintptr_t>(list));
  using Result = decltype(body(std::declval<ImageList&>()));
  // An unknown handle gives -1 in body's own result type, so callers must be able to tell that
  // from a real answer.
  if (found == g_images.end()) return Result(-1);
  return body(*found->second);
}

}  // namespace
}  // namespace velarion::ui

using namespace velarion;

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int) {
  if (cx <= 0 || cy <= 0) return nullptr;
  core::LockGuard guard(ui::g_images_lock);
  // The counter is advanced first and then used, so the first handle is 0x4004 and the next
  // 0x4008; destroying a list does not give its number back.
  std::uintptr_t handle = ui::g_next_image_list += 4;
  ui::g_images[handle] = std::make_unique<ui::ImageList>(ui::ImageList{cx, cy, {}});
  return reinterpret_cast<HIMAGELIST>(handle);
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  core::LockGuard guard(ui::g_images_lock);
  return ui::g_images.erase(reinterpret_cast<std::uintptr_t>(list)) > 0;
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
  return ui::WithImageList(list, [&](ui::ImageList& images) {
    if (icon == nullptr) return -1;
    // Index -1 appends: with three icons stored, the new one lands at 3 and 3 is returned. Any
    // other index must name an existing slot.
    if (index == -1) {
      images.icons.push_back(icon);
      return static_cast<int>(images.icons.size()) - 1;
    }
    if (index < 0 || index >= static_cast<int>(images.icons.size())) return -1;
    images.icons[static_cast<std::size_t>(index)] = icon;
    return index;
  });
}

int ImageList_AddIcon(HIMAGELIST list, HICON icon) { return ImageList_ReplaceIcon(list, -1, icon); }

int ImageList_GetImageCount(HIMAGELIST list) {
  int count = ui::WithImageList(list, [](ui::ImageList& images) { return static_cast<int>(images.icons.size()); });
  // Turns the helper's -1 for an unknown list into a count of 0.
  return std::max(count, 0);
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  return ui::WithImageList(list, [&](ui::ImageList& images) {
           if (cx != nullptr) *cx = images.cx;
           if (cy != nullptr) *cy = images.cy;
           // Answers 1 so that the comparison below can tell success from the helper's -1, which
           // would otherwise count as true.
           return 1;
         }) == 1;
}

HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT) {
  // Does its own lookup because failure must be nullptr here, while WithImageList would turn -1
  // into a non-null HICON.
  core::LockGuard guard(ui::g_images_lock);
  auto found = ui::g_images.find(reinterpret_cast<std::uintptr_t>(list));
  if (found == ui::g_images.end() || index < 0 || index >= static_cast<int>(found->second->icons.size())) return nullptr;
  return found->second->icons[static_cast<std::size_t>(index)];
}
