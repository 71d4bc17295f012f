#pragma once

// The canvas draws every face from one built-in 5 x 7 dot font, so that text looks the same
// on every host and its extents follow from the font height alone.

#include <array>
#include <cstdint>

namespace velarion::gdi {

inline constexpr int kGlyphColumns = 5;
inline constexpr int kGlyphRows = 7;

// The glyph of a character (code page 1252) as five columns, bit 0 the top row. Printable
// ASCII and the letters of the western European languages have one; anything else shows
// as a hollow box.
std::array<std::uint8_t, kGlyphColumns> GlyphOf(unsigned char c);
// Whether the character has a glyph of its own rather than the hollow box.
bool HasGlyph(unsigned char c);

}  // namespace velarion::gdi
