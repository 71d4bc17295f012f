#include "platform/gdi/font.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/core/lock.h"
#include "platform/core/text.h"

namespace velarion::gdi {
namespace {

// The dialog face's character height in pixels: 8 points at 96 dots per inch.
constexpr int kDialogPixels = 11;
// Sizes beyond this are held there: nothing the programs draw comes near it, and a forged
// height must not make the rasterizer build glyphs of any size.
constexpr int kLargestPixels = 1024;

// One font file, loaded once for the process and never released (cairo keeps using it).
struct Face {
  FT_Face ft = nullptr;
  cairo_font_face_t* cairo = nullptr;
  int units_per_em = 2048;
  int win_ascent = 0;
  int win_descent = 0;
  int average_width = 0;
  // The glyph of each byte of code page 1252; 0 (the face's empty box) where it has none.
  std::array<unsigned, 256> glyph{};
};

struct Faces {
  FT_Library library = nullptr;
  Face regular;
  Face bold;
};

[[noreturn]] void CannotLoad(const char* file) {
  std::fprintf(stderr, "velarion: the font file %s cannot be read; it comes with the Debian package fonts-dejavu-extra\n",
               file);
  std::abort();
}

void Load(FT_Library library, const char* file, Face& face) {
  if (FT_New_Face(library, file, 0, &face.ft) != 0) CannotLoad(file);
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face.ft, FT_SFNT_OS2));
  if (os2 == nullptr || face.ft->units_per_EM == 0) CannotLoad(file);
  face.units_per_em = face.ft->units_per_EM;
  face.win_ascent = os2->usWinAscent;
  face.win_descent = os2->usWinDescent;
  face.average_width = os2->xAvgCharWidth;
  for (int byte = 0x20; byte < 0x100; ++byte) {
    face.glyph[static_cast<std::size_t>(byte)] =
        FT_Get_Char_Index(face.ft, core::UnicodeFromAnsi(static_cast<unsigned char>(byte)));
  }
  face.cairo = cairo_ft_font_face_create_for_ft_face(face.ft, FT_LOAD_DEFAULT);
}

const Faces& TheFaces() {
  static Faces* faces = [] {
    auto* made = new Faces;
    if (FT_Init_FreeType(&made->library) != 0) CannotLoad(kRegularFontFile);
    // The hinting engine is fixed here, whatever FREETYPE_PROPERTIES says, so the pixels do
    // not depend on the environment.
    FT_UInt interpreter = TT_INTERPRETER_VERSION_40;
    FT_Property_Set(made->library, "truetype", "interpreter-version", &interpreter);
    Load(made->library, kRegularFontFile, made->regular);
    Load(made->library, kBoldFontFile, made->bold);
    return made;
  }();
  return *faces;
}

// Scales a value in font units to pixels, rounding half away from zero.
int Scaled(int units, int pixels, int units_per_em) {
  return static_cast<int>(std::lround(static_cast<double>(units) * pixels / units_per_em));
}

// A face at one size: cairo's scaled font with the fixed options, its metrics and every
// character's advance. Made once per size and kept, immutable, for the process.
struct Sized {
  cairo_scaled_font_t* font = nullptr;
  TEXTMETRIC metrics{};
  std::array<unsigned, 256> glyph{};
  std::array<int, 256> advance{};
  int underline_offset = 1;
  int underline_thickness = 1;
};

bool IsBold(const LOGFONT& font) { return font.lfWeight >= FW_SEMIBOLD; }

int PixelsOf(const LOGFONT& font, const Face& face) {
  if (font.lfHeight == 0) return kDialogPixels;
  long long pixels = 0;
  if (font.lfHeight < 0) {
    pixels = -static_cast<long long>(font.lfHeight);
  } else {
    // A cell height: the em that gives that cell.
    long long cell = std::min<long long>(font.lfHeight, 4LL * kLargestPixels);
    pixels = std::llround(static_cast<double>(cell) * face.units_per_em / (face.win_ascent + face.win_descent));
  }
  return static_cast<int>(std::clamp<long long>(pixels, 1, kLargestPixels));
}

std::unique_ptr<Sized> MakeSized(const Face& face, int pixels, bool bold) {
  auto sized = std::make_unique<Sized>();
  cairo_matrix_t font_matrix;
  cairo_matrix_init_scale(&font_matrix, pixels, pixels);
  cairo_matrix_t ctm;
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_RGB);
  sized->font = cairo_scaled_font_create(face.cairo, &font_matrix, &ctm, options);
  cairo_font_options_destroy(options);
  sized->glyph = face.glyph;
  int widest = 0;
  for (int byte = 0; byte < 0x100; ++byte) {
    cairo_glyph_t glyph{face.glyph[static_cast<std::size_t>(byte)], 0, 0};
    cairo_text_extents_t extents{};
    cairo_scaled_font_glyph_extents(sized->font, &glyph, 1, &extents);
    int advance = static_cast<int>(std::lround(extents.x_advance));
    sized->advance[static_cast<std::size_t>(byte)] = advance;
    if (byte >= 0x20) widest = std::max(widest, advance);
  }
  TEXTMETRIC& tm = sized->metrics;
  tm.tmAscent = std::max(1, Scaled(face.win_ascent, pixels, face.units_per_em));
  tm.tmDescent = std::max(0, Scaled(face.win_descent, pixels, face.units_per_em));
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = std::max(0, tm.tmHeight - pixels);
  tm.tmAveCharWidth = std::max(1, Scaled(face.average_width, pixels, face.units_per_em));
  tm.tmMaxCharWidth = std::max<LONG>(widest, tm.tmAveCharWidth);
  tm.tmWeight = bold ? FW_BOLD : FW_NORMAL;
  tm.tmDigitizedAspectX = 96;
  tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFF;
  tm.tmDefaultChar = '?';
  tm.tmBreakChar = ' ';
  sized->underline_offset = std::max(1, Scaled(-face.ft->underline_position, pixels, face.units_per_em));
  sized->underline_thickness = std::max(1, Scaled(face.ft->underline_thickness, pixels, face.units_per_em));
  return sized;
}

const Sized& SizedFor(const LOGFONT& font) {
  static core::Lock lock(core::Lock::Contention::Block);
  static auto* made = new std::map<std::pair<int, bool>, std::unique_ptr<Sized>>;
  bool bold = IsBold(font);
  const Face& face = bold ? TheFaces().bold : TheFaces().regular;
  std::pair<int, bool> key{PixelsOf(font, face), bold};
  core::LockGuard guard(lock);
  auto& entry = (*made)[key];
  if (!entry) entry = MakeSized(face, key.first, bold);
  return *entry;
}

}  // namespace

TEXTMETRIC MetricsOf(const LOGFONT& font) {
  TEXTMETRIC tm = SizedFor(font).metrics;
  tm.tmItalic = font.lfItalic;
  tm.tmUnderlined = font.lfUnderline;
  tm.tmStruckOut = font.lfStrikeOut;
  tm.tmCharSet = font.lfCharSet;
  return tm;
}

int TextWidth(const LOGFONT& font, std::string_view text) {
  const Sized& sized = SizedFor(font);
  int width = 0;
  for (char c : text) width += sized.advance[static_cast<unsigned char>(c)];
  return width;
}

void DrawText(cairo_t* cr, const LOGFONT& font, int x, int y, std::string_view text) {
  if (text.empty()) return;
  const Sized& sized = SizedFor(font);
  int baseline = y + sized.metrics.tmAscent;
  std::vector<cairo_glyph_t> glyphs;
  glyphs.reserve(text.size());
  int pen = x;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    glyphs.push_back(cairo_glyph_t{sized.glyph[byte], static_cast<double>(pen), static_cast<double>(baseline)});
    pen += sized.advance[byte];
  }
  cairo_save(cr);
  cairo_set_scaled_font(cr, sized.font);
  cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
  if (font.lfUnderline) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_rectangle(cr, x, baseline + sized.underline_offset, pen - x, sized.underline_thickness);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

bool HasGlyph(unsigned char c) { return TheFaces().regular.glyph[c] != 0; }

}  // namespace velarion::gdi
