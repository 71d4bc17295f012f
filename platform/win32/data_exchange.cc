/*
 * Keeps the string table, the log of shown message boxes and two replaceable hooks, all under one
 * lock. AfxMessageBox goes through ShowMessageBox, which logs the box and then asks the answer
 * hook; AfxFormatString1 takes its pattern from LoadResourceString, which asks the source hook
 * before the table.
 */
#include "platform/win32/data_exchange.h"

#include <map>

#include "platform/core/lock.h"

namespace velarion::win32 {
namespace {
core::Lock g_lock;
auto& g_strings VEL_GUARDED_BY(g_lock) = *new std::map<UINT, std::string>;
auto& g_boxes VEL_GUARDED_BY(g_lock) = *new std::vector<MessageBoxRecord>;
MessageBoxAnswer g_answer VEL_GUARDED_BY(g_lock) = nullptr;
ResourceStringSource g_string_source VEL_GUARDED_BY(g_lock) = nullptr;
}  // namespace

void SetMessageBoxAnswer(MessageBoxAnswer answer) {
  core::LockGuard guard(g_lock);
  g_answer = answer;
}

int ShowMessageBox(const MessageBoxRecord& box) {
  MessageBoxAnswer answer;
  {
    core::LockGuard guard(g_lock);
    g_boxes.push_back(box);
    answer = g_answer;
  }
  // Called with the lock released, so the answer function may itself show or list boxes.
  return answer != nullptr ? answer(box) : IDOK;
}

std::vector<MessageBoxRecord> ShownMessageBoxes() {
  core::LockGuard guard(g_lock);
  return g_boxes;
}

void ClearMessageBoxes() {
  core::LockGuard guard(g_lock);
  g_boxes.clear();
}

void SetResourceStringSource(ResourceStringSource source) {
  core::LockGuard guard(g_lock);
  g_string_source = source;
}

}  // namespace velarion::win32

using namespace velarion;

void SetResourceString(UINT id, std::string text) {
  core::LockGuard guard(win32::g_lock);
  win32::g_strings[id] = std::move(text);
}

std::string LoadResourceString(UINT id) {
  win32::ResourceStringSource source;
  {
    core::LockGuard guard(win32::g_lock);
    source = win32::g_string_source;
  }
  if (source != nullptr) {
    // A source without this string falls through to the table; an id found in neither gives an
    // empty string.
    if (auto text = source(id)) return *text;
  }
  core::LockGuard guard(win32::g_lock);
  auto found = win32::g_strings.find(id);
  return found != win32::g_strings.end() ? found->second : std::string();
}

void AfxFormatString1(std::string& out, UINT id, LPCSTR argument) {
  out = LoadResourceString(id);
  std::string value = argument != nullptr ? argument : "";
  // The search resumes after the inserted text, so an argument containing "%1" is not expanded
  // again: "a%1" with "%1x" becomes "a%1x" and the loop ends.
  for (std::size_t at = out.find("%1"); at != std::string::npos; at = out.find("%1", at + value.size())) {
    out.replace(at, 2, value);
  }
}

int AfxMessageBox(LPCSTR text, UINT type, UINT help_id) {
  return win32::ShowMessageBox({text != nullptr ? text : "", type, help_id});
}
