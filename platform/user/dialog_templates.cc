/*
 * Finds dialog templates by id, asking three places in turn: those added by hand, the source
 * function, then the module's resources. The two maps and the source share one lock. The maps own
 * the templates and hand out plain pointers, which last until ResetDialogTemplates or, for an
 * added one, until its id is added again.
 */
#include "platform/user/dialog.h"

#include <map>
#include <memory>
#include <tuple>

#include "platform/core/lock.h"
#include "platform/resources/resource_formats.h"
#include "platform/resources/resources.h"

namespace velarion::ui {
namespace {
core::Lock g_templates_lock;
auto& g_templates VEL_GUARDED_BY(g_templates_lock) = *new std::map<UINT, std::unique_ptr<DialogTemplate>>;
DialogTemplateSource g_source VEL_GUARDED_BY(g_templates_lock) = nullptr;
// Templates read from a module's resources, by module, id and language; kept until the reset,
// as dialogs hold on to the template they were made from.
using ReadKey = std::tuple<HINSTANCE, UINT, LANGID>;
auto& g_read VEL_GUARDED_BY(g_templates_lock) = *new std::map<ReadKey, std::unique_ptr<DialogTemplate>>;

const DialogTemplate* ReadFromResources(UINT id, HINSTANCE instance) {
  if (id == 0 || id > 0xFFFF) return nullptr;
  // The program's own instance and null mean the same module, so both share one entry.
  if (reinterpret_cast<std::uintptr_t>(instance) == resources::kProgramInstanceValue) instance = nullptr;
  LANGID language = resources::GetUiLanguage();
  core::LockGuard guard(g_templates_lock);
  // A failed read leaves the slot empty, and the next call tries again.
  auto& slot = g_read[ReadKey{instance, id, language}];
  if (!slot) {
    auto bytes = resources::ModuleResources(instance).Find(RT_DIALOG, static_cast<WORD>(id), language);
    if (!bytes) return nullptr;
    auto dialog = resources::DecodeDialog(*bytes);
    if (!dialog) return nullptr;
    slot = std::make_unique<DialogTemplate>(std::move(*dialog));
  }
  return slot.get();
}
}  // namespace

void AddDialogTemplate(UINT id, DialogTemplate dialog) {
  core::LockGuard guard(g_templates_lock);
  g_templates[id] = std::make_unique<DialogTemplate>(std::move(dialog));
}

void SetDialogTemplateSource(DialogTemplateSource source) {
  core::LockGuard guard(g_templates_lock);
  g_source = source;
}

const DialogTemplate* FindDialogTemplate(UINT id, HINSTANCE instance) {
  DialogTemplateSource source;
  {
    core::LockGuard guard(g_templates_lock);
    if (auto found = g_templates.find(id); found != g_templates.end()) return found->second.get();
    // Copied so that the source is called without the lock and may itself add templates.
    source = g_source;
  }
  if (source != nullptr) {
    if (const DialogTemplate* found = source(id)) return found;
  }
  return ReadFromResources(id, instance);
}

void ResetDialogTemplates() {
  core::LockGuard guard(g_templates_lock);
  g_templates.clear();
  g_read.clear();
  g_source = nullptr;
}

}  // namespace velarion::ui
