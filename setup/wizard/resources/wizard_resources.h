#pragma once

// The wizard library's resources (English only): its page templates and icons compiled from
// the sources beside this header, and its fallback pictures drawn by our own code.

#include "platform/resources/resources.h"

namespace velarion::setupwiz {

// Adds every resource to the library's module.
void AddWizardResources(resources::ResourceModule& module);
// What the compiler makes of the sources (templates, icons).
void AddCompiledWizardResources(resources::ResourceModule& module);

// The fallback pictures, by the frame they are drawn for: the banner (141), the side picture
// (1203), the ISP and settings pages' (181), the USB and Ethernet modems (182, 184), the two
// plug-in pictures (186, 187) and the wide message picture (189). Each is its frame's size at
// the dialog manager's units.
struct WizardPicture {
  WORD id;
  int width;
  int height;
};
inline constexpr WizardPicture kWizardPictures[] = {
    {141, 480, 49}, {1203, 117, 254}, {181, 117, 254}, {182, 113, 109},
    {184, 113, 109}, {186, 113, 109}, {187, 113, 109}, {189, 252, 241},
};
void AddWizardPictures(resources::ResourceModule& module);

}  // namespace velarion::setupwiz
