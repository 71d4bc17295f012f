#pragma once

// The canvas draws every face in one proportional sans-serif typeface, read from its font files
// by path (kRegularFontFile, kBoldFontFile), rasterized by FreeType through cairo with fixed
// hinting and grey antialiasing, so that every host with the same files draws the same pixels.
// At the default height it stands in for the system's 8-point dialog face: its cell is 13
// pixels and the average of its letters 6, the dialog base units the window system lays
// dialogs out by. Weights from FW_SEMIBOLD up take the bold file.
//
// Metrics are the system's for a TrueType face: ascent and descent from the face's Windows
// ascent and descent rounded at the size, every character advancing by its own hinted, whole
// pixel width, with no kerning, so the extent of a text is the sum of its characters' advances.
// Texts are in the ANSI code page (1252).

#include <string_view>

#include "platform/gdi/gdi_types.h"

typedef struct _cairo cairo_t;

namespace velarion::gdi {

inline constexpr char kRegularFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf";
inline constexpr char kBoldFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf";

// The metrics of a font as GetTextMetrics answers them. A positive height is the cell height,
// a negative one the character (em) height; 0 gives the dialog face's.
TEXTMETRIC MetricsOf(const LOGFONT& font);
// The width of a text in the font: the sum of its characters' advances.
int TextWidth(const LOGFONT& font, std::string_view text);
// Draws a text with its cell's top-left corner at (x, y) in the context's user space, in the
// context's source colour, underlined when the font says so.
void DrawText(cairo_t* cr, const LOGFONT& font, int x, int y, std::string_view text);
// Whether the face has a glyph of its own for a character of code page 1252 (rather than the
// empty box it shows for anything it lacks).
bool HasGlyph(unsigned char c);

}  // namespace velarion::gdi
