// Text output of the metafile player: fonts matched through cairo's
// FreeType/fontconfig backend (face names resolve to installed,
// metric-compatible faces), GDI's alignment, background, escapement and
// per-character advances.
#include "codecs/metafile/text.h"

#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/metafile/canvas.h"

namespace lumora::metafile {

namespace {

// Names the iconv encoding for a GDI charset number; numbers not listed, 0 among them, are read as
// CP1252.
const char* CodePage(int charset) {
  switch (charset) {
    case 128: return "CP932";    // SHIFTJIS_CHARSET
    case 129: return "CP949";    // HANGUL_CHARSET
    case 134: return "CP936";    // GB2312_CHARSET
    case 136: return "CP950";    // CHINESEBIG5_CHARSET
    case 161: return "CP1253";   // GREEK_CHARSET
    case 162: return "CP1254";   // TURKISH_CHARSET
    case 163: return "CP1258";   // VIETNAMESE_CHARSET
    case 177: return "CP1255";   // HEBREW_CHARSET
    case 178: return "CP1256";   // ARABIC_CHARSET
    case 186: return "CP1257";   // BALTIC_CHARSET
    case 204: return "CP1251";   // RUSSIAN_CHARSET
    case 222: return "CP874";    // THAI_CHARSET
    case 238: return "CP1250";   // EASTEUROPE_CHARSET
    default: return "CP1252";
  }
}

}  // namespace

// Converts in passes, each of which keeps what iconv produced before it stopped. If iconv lacks
// the encoding, each byte becomes the character of the same number.
std::u32string DecodeCharset(const uint8_t* bytes, size_t count, int charset) {
  std::u32string out;
  if (count == 0) return out;
  iconv_t cd = iconv_open("UTF-32LE", CodePage(charset));
  if (cd == iconv_t(-1)) {
    for (size_t i = 0; i < count; ++i) out.push_back(bytes[i]);
    return out;
  }
  std::string in(reinterpret_cast<const char*>(bytes), count);
  char* ip = in.data();
  size_t il = in.size();
  std::vector<char> buf(count * 4 + 16);
  while (il > 0) {
    char* op = buf.data();
    size_t ol = buf.size();
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    const size_t produced = (buf.size() - ol) / 4;
    for (size_t i = 0; i < produced; ++i) {
      uint32_t c;
      std::memcpy(&c, buf.data() + i * 4, 4);
      out.push_back(char32_t(c));
    }
    // iconv has moved ip and il up to the byte it stopped at. A full buffer just needs another
    // pass; otherwise one byte is dropped, so the loop always ends. In CP932 the bytes 41 82 give
    // "A" and one U+FFFD, as 82 lacks its second byte.
    if (r == size_t(-1)) {
      if (errno == E2BIG) continue;
      // An invalid or incomplete sequence: one replacement, skip a byte.
      out.push_back(U'\uFFFD');
      ++ip;
      --il;
    }
  }
  iconv_close(cd);
  return out;
}

// Reads little-endian units, so bytes must hold twice as many bytes as units.
std::u32string DecodeUtf16(const uint8_t* bytes, size_t units) {
  std::u32string out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    const char32_t u = char32_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      const char32_t v = char32_t(bytes[2 * i + 2] | bytes[2 * i + 3] << 8);
      if (v >= 0xDC00 && v < 0xE000) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        out.push_back(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate without its partner is no character and is replaced.
    out.push_back(u >= 0xD800 && u < 0xE000 ? U'\uFFFD' : u);
  }
  return out;
}

// Zero characters are dropped, which is why TextOut leaves them out of its character count. U+20AC
// becomes E2 82 AC.
std::string ToUtf8(const std::u32string& text) {
  std::string s;
  for (char32_t c : text) {
    if (c == 0) continue;
    if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
    if (c < 0x80) {
      s.push_back(char(c));
    } else if (c < 0x800) {
      s.push_back(char(0xC0 | (c >> 6)));
      s.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      s.push_back(char(0xE0 | (c >> 12)));
      s.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      s.push_back(char(0x80 | (c & 0x3F)));
    } else {
      s.push_back(char(0xF0 | (c >> 18)));
      s.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      s.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      s.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return s;
}

namespace {

constexpr double kPi = 3.14159265358979323846;
// Text larger than this many pixels per em is not drawn; from this size on
// glyphs are filled as outlines instead of cached as bitmaps.
constexpr double kMaxEmPixels = 50000;
constexpr double kOutlineEmPixels = 256;
// Also keeps the UTF-8 text within 262144 bytes, which fits the int passed to cairo.
constexpr size_t kMaxRunLength = 65536;

}  // namespace

// Works in raster pixels throughout: it sizes the font, builds a glyph matrix, places the glyphs
// relative to zero, then moves them to the aligned origin and paints cells, glyphs and bars. Every
// exit after cairo_save needs a cairo_restore, and once glyphs exist they must be freed too. Runs
// that are not drawn leave the current position alone.
void TMetaCanvas::TextOut(const TTextRun& run) {
  if (recording_) {
    ++skippedOps;  // text outlines in paths are not collected
    return;
  }
  const TMfXform m = Matrix();
  if (!UsableMatrix(m)) return;
  const TMfFont& font = s_.font;
  PrepareClip();
  cairo_save(cr_);
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);

  // Done before the text is looked at, so an empty run can still fill its rectangle. The clip
  // lasts until cairo_restore.
  if (run.rect && (run.options & (ETO_OPAQUE | ETO_CLIPPED))) {
    const TMfPath rp = RectPath(run.rect->Normalized(), m);
    if (rp.Sane(4.0e6)) {
      if (run.options & ETO_OPAQUE) {
        EmitPath(rp, 0);
        const TMfColor bk = ResolveColor(s_.bkColor);
        cairo_set_source_rgb(cr_, (bk & 0xFF) / 255.0, ((bk >> 8) & 0xFF) / 255.0, ((bk >> 16) & 0xFF) / 255.0);
        cairo_fill(cr_);
      }
      if (run.options & ETO_CLIPPED) {
        EmitPath(rp, 0);
        cairo_clip(cr_);
      }
    }
  }
  std::u32string text = run.text.substr(0, kMaxRunLength);
  if (text.empty() || (run.options & ETO_GLYPH_INDEX)) {
    // Glyph indexes name glyphs of the producer's font, which we do not have.
    if (!text.empty()) ++skippedOps;
    cairo_restore(cr_);
    return;
  }

  const char* family = font.face.empty() ? "sans-serif" : font.face.c_str();
  cairo_select_font_face(cr_, family, font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         font.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  // Metrics of the face at one unit per em.
  cairo_set_font_size(cr_, 1);
  cairo_font_extents_t fe;
  cairo_font_extents(cr_, &fe);
  // Ascent plus descent as a fraction of the em; the fallback avoids dividing by almost nothing
  // when a face reports no height.
  const double cell = fe.ascent + fe.descent > 0.1 ? fe.ascent + fe.descent : 1.2;

  // Pixels per logical unit along each axis, without sign, so mirroring does not affect sizes.
  const double sx = std::hypot(m.m11, m.m12), sy = std::hypot(m.m21, m.m22);
  // em size in logical units: negative heights are character heights,
  // positive ones cell heights.
  double emRaster;
  // With sy = 2 and a cell of 1.1 em, height -20 and height 22 both give an em of 40 pixels.
  if (font.height < 0)
    emRaster = -font.height * sy;
  else if (font.height > 0)
    emRaster = font.height / cell * sy;
  else
    emRaster = 16 * std::max(1.0, device_.scaleY);
  // Written as a negated range so that NaN is refused as well.
  if (!(emRaster >= 0.05 && emRaster <= kMaxEmPixels)) {
    ++skippedOps;
    cairo_restore(cr_);
    return;
  }
  double widthFactor = 1;
  if (font.width != 0) {
    cairo_text_extents_t te;
    cairo_text_extents(cr_, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", &te);
    const double avg = te.x_advance / 52;
    // Requested average character width over the face's own, both in pixels. Width 5 with sx = 2
    // is 10 pixels; a face averaging 0.5 em at 40 pixels has 20, so glyphs shrink to half.
    if (avg > 0.01) widthFactor = std::clamp(std::fabs(font.width) * sx / (avg * emRaster), 0.05, 20.0);
  }
  // Escapement is in tenths of a degree: 900 is a quarter turn, with the text running upwards.
  const double angle = font.escapement / 10.0 * kPi / 180;
  // Glyph space -> raster. Compatible mode keeps text upright and unmirrored
  // whatever the mapping; advanced mode follows the world transform.
  cairo_matrix_t fm;
  TMfXform glyph;  // the same as an XFORM, to map advances
  {
    const double c = std::cos(angle), s = std::sin(angle);
    TMfXform rot{c, -s, s, c, 0, 0};  // counterclockwise on a y-down raster
    TMfXform scale{emRaster * widthFactor, 0, 0, emRaster, 0, 0};
    if (run.graphicsMode == GM_ADVANCED && !m.AxisAligned()) {
      // Dividing by sx and sy leaves only rotation, shear and mirroring, because emRaster already
      // contains the scale. The em scaling applies first, then the escapement, then the world
      // transform.
      TMfXform lin{m.m11 / sx, m.m12 / sx, m.m21 / sy, m.m22 / sy, 0, 0};
      glyph = lin.After(rot.After(scale));
    } else {
      glyph = rot.After(scale);
    }
    cairo_matrix_init(&fm, glyph.m11, glyph.m12, glyph.m21, glyph.m22, 0, 0);
    // Only tests that the matrix can be inverted. The call overwrites fm with the inverse, so it
    // is set up again afterwards.
    if (cairo_matrix_invert(&fm) != CAIRO_STATUS_SUCCESS) {
      cairo_restore(cr_);
      return;
    }
    cairo_matrix_init(&fm, glyph.m11, glyph.m12, glyph.m21, glyph.m22, 0, 0);
  }
  cairo_set_font_matrix(cr_, &fm);
  // Belongs to the cairo context and must not be destroyed here.
  cairo_scaled_font_t* sf = cairo_get_scaled_font(cr_);
  const std::string utf8 = ToUtf8(text);
  cairo_glyph_t* glyphs = nullptr;
  int count = 0;
  if (cairo_scaled_font_text_to_glyphs(sf, 0, 0, utf8.data(), int(utf8.size()), &glyphs, &count, nullptr,
                                       nullptr, nullptr) != CAIRO_STATUS_SUCCESS) {
    cairo_restore(cr_);
    return;
  }
  // The baseline direction and the per-character positions along it.
  const TMfPoint along = glyph.ApplyVector({1.0 / (emRaster * widthFactor), 0});  // unit raster vector
  const TMfPoint down = glyph.ApplyVector({0, 1});                               // one em down
  double advance;  // raster pixels along the baseline
  size_t chars = 0;
  for (char32_t c : text)
    if (c) ++chars;
  const bool pdy = (run.options & ETO_PDY) != 0;
  const size_t step = pdy ? 2 : 1;
  // Recorded advances are used only when there are enough of them and cairo made one glyph per
  // character; otherwise the face's own advances apply.
  if (!run.dx.empty() && run.dx.size() >= chars * step && size_t(count) == chars) {
    double cum = 0, cumY = 0;
    for (int i = 0; i < count; ++i) {
      // Advances of 10, 12 and 8 with sx = 2 put the glyphs at 0, 20 and 44 pixels and give a
      // total of 60. The vector down is one em long, hence the division; positive vertical steps
      // move up.
      glyphs[i].x = along.x * cum * sx - down.x / emRaster * cumY * sy;
      glyphs[i].y = along.y * cum * sx - down.y / emRaster * cumY * sy;
      cum += run.dx[size_t(i) * step];
      if (pdy) cumY += run.dx[size_t(i) * step + 1];
    }
    advance = cum * sx;
  } else {
    cairo_text_extents_t te;
    cairo_scaled_font_glyph_extents(sf, glyphs, count, &te);
    const double extra = s_.charExtra * sx;
    for (int i = 0; i < count; ++i) {
      // Glyph i has i extra gaps before it, so with 3 extra pixels the third glyph moves by 6. The
      // total also counts the gap after the last glyph.
      glyphs[i].x += along.x * extra * i;
      glyphs[i].y += along.y * extra * i;
    }
    advance = std::hypot(te.x_advance, te.y_advance) + extra * count;
  }

  // Reference point and alignment.
  const bool updateCp = (s_.textAlign & TA_UPDATECP) != 0;
  TMfPoint origin = m.Apply(updateCp ? s_.cur : run.ref);
  // Both constants serve as masks for a two-bit field. TA_CENTER contains the bit of TA_RIGHT, so
  // the results are compared for equality rather than tested bit by bit.
  const int h = s_.textAlign & TA_CENTER, v = s_.textAlign & TA_BASELINE;
  double shift = 0;
  if (h == TA_CENTER)
    shift = -advance / 2;
  else if (h == TA_RIGHT)
    shift = -advance;
  origin.x += along.x * shift;
  origin.y += along.y * shift;
  // The origin has to end on the baseline, so top alignment moves it down by the ascent: 0.9 em at
  // 40 pixels is 36. TA_BASELINE needs no move.
  if (v == 0) {  // TA_TOP
    origin.x += down.x * fe.ascent;
    origin.y += down.y * fe.ascent;
  } else if (v == TA_BOTTOM) {
    origin.x -= down.x * fe.descent;
    origin.y -= down.y * fe.descent;
  }
  if (!(std::fabs(origin.x) < 4.0e6 && std::fabs(origin.y) < 4.0e6) || !(advance < 1.0e7)) {
    cairo_glyph_free(glyphs);
    cairo_restore(cr_);
    ++skippedOps;
    return;
  }
  // Only possible now, as the alignment depended on the total advance.
  for (int i = 0; i < count; ++i) {
    glyphs[i].x += origin.x;
    glyphs[i].y += origin.y;
  }
  // Opaque background: the character cells.
  if (s_.bkMode == OPAQUE) {
    const TMfPoint top{origin.x - down.x * fe.ascent, origin.y - down.y * fe.ascent};
    const TMfPoint a{along.x * advance, along.y * advance};
    const TMfPoint d{down.x * cell, down.y * cell};
    cairo_new_path(cr_);
    cairo_move_to(cr_, top.x, top.y);
    cairo_rel_line_to(cr_, a.x, a.y);
    cairo_rel_line_to(cr_, d.x, d.y);
    cairo_rel_line_to(cr_, -a.x, -a.y);
    cairo_close_path(cr_);
    const TMfColor bk = ResolveColor(s_.bkColor);
    cairo_set_source_rgb(cr_, (bk & 0xFF) / 255.0, ((bk >> 8) & 0xFF) / 255.0, ((bk >> 16) & 0xFF) / 255.0);
    cairo_fill(cr_);
  }
  const TMfColor tc = ResolveColor(s_.textColor);
  cairo_set_source_rgb(cr_, (tc & 0xFF) / 255.0, ((tc >> 8) & 0xFF) / 255.0, ((tc >> 16) & 0xFF) / 255.0);
  if (emRaster > kOutlineEmPixels) {
    cairo_new_path(cr_);
    cairo_glyph_path(cr_, glyphs, count);
    cairo_fill(cr_);
  } else {
    cairo_show_glyphs(cr_, glyphs, count);
  }
  // Underline and strike-out bars.
  auto bar = [&](double offsetEm, double thicknessEm) {
    // Bars are at least one pixel thick: at an em of 10 pixels, 0.06 em would be 0.6 pixels, so
    // 0.1 em is used. Offsets count downwards from the baseline, and the fill relies on the text
    // colour still being the source.
    const double t = std::max(thicknessEm, 1.0 / emRaster);
    const TMfPoint p{origin.x + down.x * offsetEm, origin.y + down.y * offsetEm};
    cairo_new_path(cr_);
    cairo_move_to(cr_, p.x, p.y);
    cairo_rel_line_to(cr_, along.x * advance, along.y * advance);
    cairo_rel_line_to(cr_, down.x * t, down.y * t);
    cairo_rel_line_to(cr_, -along.x * advance, -along.y * advance);
    cairo_close_path(cr_);
    cairo_fill(cr_);
  };
  if (font.underline) bar(0.1, 0.06);
  if (font.strikeout) bar(-0.3, 0.06);
  cairo_glyph_free(glyphs);
  cairo_restore(cr_);

  if (updateCp) {
    // Back from raster pixels to logical units along x.
    const double logical = advance / sx;
    // An advance of 60 pixels with sx = 2 moves the position by 30 units, or by -30 when the x
    // axis is mirrored.
    s_.cur.x += m.m11 < 0 ? -logical : logical;
  }
}

}  // namespace lumora::metafile
