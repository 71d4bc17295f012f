#pragma once

// The utility's resources (strings, menus, dialogs, icons in English and the other
// languages, the pictures and the version resource), compiled from the sources beside this
// header at build time or drawn by our own code.

#include <string>

#include "platform/resources/resources.h"
#include "platform/win32/modules.h"

namespace velarion::utility {

// Adds every resource to the module: the compiled ones, the pictures and the version.
void AddUtilityResources(resources::ResourceModule& module);

// What the compiler makes of the sources (strings, menus, dialogs, icons).
void AddCompiledUtilityResources(resources::ResourceModule& module);

// The Test page's pictures (142, 145, 146, 149-152, 156, 160), the size of its picture
// control, the height of the connections drawn across it, and the About page's logo (136),
// the size of its control.
inline constexpr int kTestPictureWidth = 357;
inline constexpr int kTestPictureHeight = 45;
inline constexpr int kTestPictureLineY = 23;
inline constexpr WORD kLogoBitmap = 136;
inline constexpr int kLogoWidth = 142;
inline constexpr int kLogoHeight = 65;
void AddUtilityPictures(resources::ResourceModule& module);

// The program's version resource: product name and version, company and legal notice.
win32::VersionResource UtilityVersion();
// Makes it the version resource of the program module at that path, as the executable does
// at start-up, so that GetFileVersionInfo on the program's own file name finds it.
void AttachUtilityVersion(std::string program_path);
// Where the utility's program file lives on the emulated PC.
inline constexpr const char* kUtilityProgramPath = "C:\\Program Files\\Tarvex\\Velarion\\TVXVelarion.exe";

}  // namespace velarion::utility
