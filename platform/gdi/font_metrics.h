#pragma once

#include "platform/gdi/gdi_types.h"

namespace velarion::gdi {

// The metrics of a font, computed from its height alone so that layouts are the same on every
// host. A positive height is the cell height, a negative one the character height; 0 gives
// the system's 13-pixel cell. All faces are fixed-pitch: every character advances by
// tmAveCharWidth.
TEXTMETRIC MetricsOf(const LOGFONT& font);

}  // namespace velarion::gdi
