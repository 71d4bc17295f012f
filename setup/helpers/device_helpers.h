#pragma once

// The device operations: USB controller check, device removal, loaded-module check,
// re-enumeration.

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/win_types.h"

namespace velarion::tvxusbvw {

bool CheckUsb();
void RemoveDevices(const char* id, bool by_hardware_id);
int EnumerateDevices();
bool ModuleLoaded(const char* name);

// The strings of a multi-string property of `size` bytes, read no further than the data: a
// value without its closing NULs (any type may come back) ends at its last byte.
std::vector<std::string> MultiStrings(const BYTE* data, std::size_t size);
// A `Driver` value that names one key below a class: class "\" instance, neither part empty,
// "." or "..". An empty value would name the Class key itself (and the 9x family deletes a
// key with its whole subtree).
bool IsDriverKeyName(std::string_view value);

void DeleteDriverKeys(const std::string& id);
void DeleteEnumKey(const std::string& id);
// Deletes the path below the key from its leaf upward, each component only when nothing else
// is left below it; the first component is never deleted, so a path of one component deletes
// nothing, and neither does a path with an empty component (it would name the key itself).
void RegDeleteKeyPath(bool top_level, HKEY key, const std::string& path);

}  // namespace velarion::tvxusbvw
