/*
 * Measures one line of text and draws it into an 8-bit coverage raster. The constructor picks a
 * face and derives pixel size and metrics; Shape cuts the text into runs by face and gives
 * positioned glyphs and their total advance, which TextWidth rounds and Render turns into coverage
 * through TTextCoverage::Put. Loaded faces are cached for the process, and their size and
 * transform are shared state, so both are set again before use. The constructor, TextWidth and
 * Render take the lock; the helpers below them rely on it being held.
 */
#include "proc/text/textfont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "proc/text/fontmatch.h"

namespace lumora {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::recursive_mutex& Lock() {
  static std::recursive_mutex m;
  return m;
}

FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

}  // namespace

// One loaded face, shared by every font of the process.
struct TTextFont::TFace {
  FT_Face Face = nullptr;
  bool Bold = false, Italic = false;
};

namespace {

// The map has no lock of its own, so callers must hold Lock(). A file that fails to open or is not
// scalable is stored as null, and later requests for it return without opening it again.
TTextFont::TFace* LoadFace(const TFontFile& file) {
  static std::map<std::pair<std::string, int>, TTextFont::TFace*> faces;
  if (file.Path.empty() || !Library()) return nullptr;
  const auto key = std::make_pair(file.Path, file.Index);
  if (auto it = faces.find(key); it != faces.end()) return it->second;
  FT_Face f = nullptr;
  TTextFont::TFace* face = nullptr;
  if (FT_New_Face(Library(), file.Path.c_str(), file.Index, &f) == 0) {
    if (FT_IS_SCALABLE(f)) {
      face = new TTextFont::TFace;  // lives for the process, like the library
      face->Face = f;
      // Either source may report the style, so a file that fontconfig alone knows as bold is not
      // emboldened again.
      face->Bold = (f->style_flags & FT_STYLE_FLAG_BOLD) != 0 || file.Bold;
      face->Italic = (f->style_flags & FT_STYLE_FLAG_ITALIC) != 0 || file.Italic;
    } else {
      FT_Done_Face(f);
    }
  }
  faces[key] = face;
  return face;
}

// Format characters such as joiners count as marks too: when the primary face lacks one, Shape
// keeps it in the run of the character before it.
bool IsMark(uint32_t cp) {
  hb_unicode_funcs_t* u = hb_unicode_funcs_get_default();
  const hb_unicode_general_category_t c = hb_unicode_general_category(u, cp);
  return c == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || c == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
         c == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK || c == HB_UNICODE_GENERAL_CATEGORY_FORMAT ||
         (cp >= 0xFE00 && cp <= 0xFE0F);
}

// A filled convex quadrilateral (drawing coordinates), with 4 x 4 samples per
// pixel when antialiased.
void FillQuad(const double (&px)[4], const double (&py)[4], bool antialias, TTextCoverage& out) {
  const double minX = *std::min_element(px, px + 4), maxX = *std::max_element(px, px + 4);
  const double minY = *std::min_element(py, py + 4), maxY = *std::max_element(py, py + 4);
  const int x0 = std::max(out.X, int(std::floor(minX))), x1 = std::min(out.X + out.Width - 1, int(std::ceil(maxX)));
  const int y0 = std::max(out.Y, int(std::floor(minY))), y1 = std::min(out.Y + out.Height - 1, int(std::ceil(maxY)));
  // A point is inside when its cross products with the four edges share a sign, so either corner
  // order works. A zero product, on an edge line, does not exclude the point.
  auto inside = [&](double x, double y) {
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
      const int j = (i + 1) % 4;
      const double c = (px[j] - px[i]) * (y - py[i]) - (py[j] - py[i]) * (x - px[i]);
      const int s = c > 0 ? 1 : (c < 0 ? -1 : 0);
      if (s == 0) continue;
      if (sign == 0) sign = s;
      else if (s != sign) return false;
    }
    return true;
  };
  const int n = antialias ? 4 : 1;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      int hits = 0;
      for (int sy = 0; sy < n; ++sy)
        for (int sx = 0; sx < n; ++sx) hits += inside(x + (sx + 0.5) / n, y + (sy + 0.5) / n) ? 1 : 0;
      // With 16 samples, 8 hits give 8 * 255 / 16 = 127; the single sample without antialiasing
      // gives 0 or 255.
      if (hits) out.Put(x, y, uint8_t(hits * 255 / (n * n)));
    }
}

}  // namespace

struct TTextFont::TGlyph {
  TFace* Face;
  uint32_t Id;
  int64_t X, Y;  // pen position plus offsets, 26.6 pixels, y up
};

// ---------------------------------------------------------------- coverage
void TTextCoverage::Reset(int x, int y, int width, int height) {
  X = x;
  Y = y;
  Width = std::max(0, width);
  Height = std::max(0, height);
  Data.assign(size_t(Width) * size_t(Height), 0);
  Ink = TIERect();
}

void TTextCoverage::Put(int x, int y, uint8_t value) {
  if (value == 0) return;
  const int cx = x - X, cy = y - Y;
  if (cx < 0 || cy < 0 || cx >= Width || cy >= Height) return;
  uint8_t& d = Data[size_t(cy) * size_t(Width) + size_t(cx)];
  if (value > d) d = value;
  if (Ink.Empty()) {
    Ink = TIERect{x, y, x, y};
  } else {
    Ink.Left = std::min(Ink.Left, x);
    Ink.Right = std::max(Ink.Right, x);
    Ink.Top = std::min(Ink.Top, y);
    Ink.Bottom = std::max(Ink.Bottom, y);
  }
}

// ---------------------------------------------------------------- UTF-8
std::vector<uint32_t> DecodeUtf8(const std::string& text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const uint8_t c = uint8_t(text[i]);
    int len = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    bool ok = len > 0 && i + size_t(len) <= n;
    for (int k = 1; ok && k < len; ++k) {
      const uint8_t t = uint8_t(text[i + size_t(k)]);
      if ((t & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // The smallest code point each length may carry, to refuse overlong forms: E5 AE 8B gives
    // 0x5B8B and is kept, C0 80 gives 0 and is refused.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so decoding can resume at the next lead byte; C0 80 becomes two
      // U+FFFD.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += size_t(len);
  }
  return out;
}

// ---------------------------------------------------------------- font
TTextFont::TTextFont(const TLogFont& font) : font_(font) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  const bool bold = font.Weight >= 600;
  const bool italic = font.Italic != 0;
  const TFontFile file = MatchFontFile(font.FaceName, font.Weight, italic, font.CharSet);
  primary_ = LoadFace(file);
  if (!primary_) return;
  path_ = file.Path;
  synthBold_ = bold && !primary_->Bold;
  synthItalic_ = italic && !primary_->Italic;
  FT_Face f = primary_->Face;
  const double upem = f->units_per_EM > 0 ? f->units_per_EM : 2048;
  // Both are kept positive in font units; FreeType's descender is negative below the baseline. The
  // Windows values replace them unless both are zero.
  double asc = f->ascender, desc = -double(f->descender);
  if (const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2))) {
    if (os2->usWinAscent + os2->usWinDescent > 0) {
      asc = os2->usWinAscent;
      desc = os2->usWinDescent;
    }
    if (os2->yStrikeoutSize > 0) {
      strikePos_ = os2->yStrikeoutPosition;
      strikeThick_ = os2->yStrikeoutSize;
    }
  }
  if (asc + desc <= 0) {
    asc = upem * 0.9;
    desc = upem * 0.2;
  }
  const int h = font.Height;
  // A height of -16 gives 16 directly. A height of 24 with 1000 units per em, ascent 900 and
  // descent 300 gives 24 * 1000 / 1200 = 20. Negating in 64 bits avoids overflow for the lowest
  // int.
  ppem_ = h < 0 ? double(-int64_t(h)) : double(h) * upem / (asc + desc);
  ppem_ = std::clamp(ppem_, 1.0, 20000.0);
  ascent_ = int(std::lround(asc * ppem_ / upem));
  descent_ = int(std::lround(desc * ppem_ / upem));
  // Rounding each part can miss the cell height: 25 split evenly gives 13 + 13 = 26. Taking the
  // descent as the rest gives 13 + 12.
  if (h > 0) descent_ = std::max(0, h - ascent_);
  const double scale = ppem_ / upem;
  underlinePos_ = f->underline_position * scale;
  underlineThick_ = std::max(1.0, f->underline_thickness * scale);
  // The members start at position 0 and thickness 1, so other values came from the OS/2 table and
  // are still in font units.
  if (strikeThick_ > 1 || strikePos_ != 0) {
    strikePos_ *= scale;
    strikeThick_ = std::max(1.0, strikeThick_ * scale);
  } else {
    strikePos_ = ppem_ * 0.26;
    strikeThick_ = underlineThick_;
  }
  valid_ = SizeFace(*primary_);
}

TTextFont::~TTextFont() = default;

bool TTextFont::SizeFace(TFace& face) {
  // At 72 dpi a point is a pixel, so 12.5 pixels per em is passed as 800 in 26.6 units; width 0
  // means the same as the height. Fonts of other sizes may share the face, so call this before
  // using it.
  return FT_Set_Char_Size(face.Face, 0, FT_F26Dot6(std::lround(ppem_ * 64)), 72, 72) == 0;
}

void TTextFont::Shape(const std::string& text, std::vector<TGlyph>& glyphs, int64_t& advance) {
  glyphs.clear();
  advance = 0;
  const std::vector<uint32_t> cps = DecodeUtf8(text);
  if (cps.empty() || !valid_) return;
  const int weight = font_.Weight, italic = font_.Italic != 0;
  // The face of every code point: the primary when it has the glyph, a mark
  // stays with what it follows, else a fallback face that has it.
  std::vector<TFace*> faceOf(cps.size(), primary_);
  for (size_t i = 0; i < cps.size(); ++i) {
    const uint32_t cp = cps[i];
    if (FT_Get_Char_Index(primary_->Face, cp) != 0) continue;
    if (i > 0 && IsMark(cp)) {
      faceOf[i] = faceOf[i - 1];
      continue;
    }
    if (cp < 0x20) continue;
    if (TFace* fb = LoadFace(MatchFontForCodePoint(cp, weight, italic))) faceOf[i] = fb;
  }
  hb_buffer_t* buf = hb_buffer_create();
  for (size_t start = 0; start < cps.size();) {
    size_t end = start + 1;
    while (end < cps.size() && faceOf[end] == faceOf[start]) ++end;
    TFace* face = faceOf[start];
    // The HarfBuzz font takes its scale from the face when created, so sizing comes first. If it
    // fails, the run adds neither glyphs nor advance.
    if (SizeFace(*face)) {
      FT_Set_Transform(face->Face, nullptr, nullptr);
      hb_font_t* font = hb_ft_font_create_referenced(face->Face);
      hb_ft_font_set_load_flags(font, FT_LOAD_NO_HINTING);
      hb_buffer_clear_contents(buf);
      // The whole text is passed with the run's range, so letters at its edges are shaped with
      // their neighbours as context.
      hb_buffer_add_codepoints(buf, cps.data(), int(cps.size()), unsigned(start), int(end - start));
      hb_buffer_guess_segment_properties(buf);
      hb_shape(font, buf, nullptr, 0);
      unsigned count = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
      for (unsigned k = 0; k < count; ++k) {
        // After hb_shape, codepoint holds a glyph index. An offset shifts this glyph alone, while
        // the advance carries on across runs.
        glyphs.push_back({face, info[k].codepoint, advance + pos[k].x_offset, int64_t(pos[k].y_offset)});
        advance += pos[k].x_advance;
      }
      hb_font_destroy(font);
    }
    start = end;
  }
  hb_buffer_destroy(buf);
}

int TTextFont::TextWidth(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  std::vector<TGlyph> glyphs;
  int64_t advance = 0;
  Shape(text, glyphs, advance);
  // Adding half a pixel rounds to nearest: 95 gives 1 and 96 gives 2. The escapement plays no
  // part.
  return int((advance + 32) >> 6);
}

void TTextFont::Render(const std::string& text, double x, double y, bool antialias, TTextCoverage& out) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (!valid_ || out.Width <= 0 || out.Height <= 0) return;
  std::vector<TGlyph> glyphs;
  int64_t advance = 0;
  Shape(text, glyphs, advance);
  // The escapement is in tenths of a degree. At 900, s is 1 and c is 0: the origin lies ascent_ to
  // the right of (x, y) and the line runs upwards.
  const double theta = font_.Escapement / 10.0 * kPi / 180.0;
  const double s = std::sin(theta), c = std::cos(theta);
  // The baseline origin: down the cell by the ascent, in the turned frame.
  const double bx = x + ascent_ * s, by = y + ascent_ * c;
  // Glyph transform: the turn, after the slant of a synthesised italic.
  const double shear = synthItalic_ ? 0.2126 : 0.0;
  // A 16.16 matrix with y up. Slanting before the turn makes the lean follow the line; unturned, a
  // point 100 units above the baseline moves 21 to the right.
  FT_Matrix m;
  m.xx = FT_Fixed(std::lround(c * 65536));
  m.xy = FT_Fixed(std::lround((c * shear - s) * 65536));
  m.yx = FT_Fixed(std::lround(s * 65536));
  m.yy = FT_Fixed(std::lround((s * shear + c) * 65536));
  const FT_Int32 loadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | (antialias ? 0 : FT_LOAD_TARGET_MONO);
  const FT_Render_Mode mode = antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO;
  TFace* sized = nullptr;
  for (const TGlyph& g : glyphs) {
    if (g.Face != sized) {
      if (!SizeFace(*g.Face)) continue;
      sized = g.Face;
    }
    const double ax = g.X / 64.0, ay = g.Y / 64.0;
    const double px = bx + ax * c - ay * s;
    const double py = by - (ax * s + ay * c);
    // Whole pixels place the bitmap and the fraction goes into the outline, which keeps subpixel
    // positions. A py of 10.25 gives fy = 10 and delta.y = -16, negative because FreeType's y
    // points up.
    const double fx = std::floor(px), fy = std::floor(py);
    FT_Vector delta;
    delta.x = FT_Pos(std::lround((px - fx) * 64));
    delta.y = FT_Pos(std::lround(-(py - fy) * 64));
    FT_Set_Transform(g.Face->Face, &m, &delta);
    if (FT_Load_Glyph(g.Face->Face, g.Id, loadFlags) != 0) continue;
    FT_GlyphSlot slot = g.Face->Face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) continue;
    if (synthBold_) {
      // The strength is 1/24 em, one pixel at 24 pixels per em. Pen positions come from Shape and
      // are not widened.
      const FT_Pos strength = FT_Pos(std::lround(ppem_ * 64 / 24));
      FT_Outline_Embolden(&slot->outline, strength);
    }
    if (FT_Render_Glyph(slot, mode) != 0) continue;
    const FT_Bitmap& bm = slot->bitmap;
    const int left = int(fx) + slot->bitmap_left, top = int(fy) - slot->bitmap_top;
    for (unsigned row = 0; row < bm.rows; ++row) {
      const int yy = top + int(row);
      if (yy < out.Y || yy >= out.Y + out.Height) continue;
      const uint8_t* src = bm.buffer + std::ptrdiff_t(row) * bm.pitch;
      for (unsigned col = 0; col < bm.width; ++col) {
        // Mono bitmaps hold eight pixels per byte, highest bit first: column 10 is bit 0x20 of
        // byte 1.
        uint8_t v;
        if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
          v = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
        else
          v = src[col];
        if (v) out.Put(left + int(col), yy, v);
      }
    }
  }
  // The faces are shared and outlive this call, so the turn must not stay on them.
  for (const TGlyph& g : glyphs) FT_Set_Transform(g.Face->Face, nullptr, nullptr);

  // Bars along the line: from the baseline origin over the advance width.
  const double w = advance / 64.0;
  // The bar is built in line coordinates and turned by the same formula as the glyph pens, so it
  // stays parallel to the text.
  auto bar = [&](double centre, double thick) {
    const double lo = centre - thick / 2, hi = centre + thick / 2;  // y up
    const double ux[4] = {0, w, w, 0}, uy[4] = {lo, lo, hi, hi};
    double qx[4], qy[4];
    for (int i = 0; i < 4; ++i) {
      qx[i] = bx + ux[i] * c - uy[i] * s;
      qy[i] = by - (ux[i] * s + uy[i] * c);
    }
    FillQuad(qx, qy, antialias, out);
  };
  if (font_.Underline && w > 0) bar(underlinePos_, underlineThick_);
  if (font_.StrikeOut && w > 0) bar(strikePos_, strikeThick_);
}

}  // namespace lumora
