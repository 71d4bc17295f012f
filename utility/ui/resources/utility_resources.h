#pragma once

// The utility's resources (strings, menus, dialogs, icons in English and the other
// languages), compiled from the sources beside this header at build time.

#include "platform/ui/resources/resources.h"

namespace velarion::utility {

void AddUtilityResources(resources::ResourceModule& module);

}  // namespace velarion::utility
