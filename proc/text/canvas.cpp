/*
 * Draws text and filled rectangles by way of a coverage mask: each call clips its rectangle to the
 * target, sizes a TTextCoverage to what is left, fills it with glyph or brush coverage and hands
 * it to Blend. Masks and DrawnBox stay in drawing coordinates; Blend alone subtracts the origin to
 * reach target pixels. Touch then widens DrawnBox by the mask's ink area.
 */
#include "proc/text/canvas.h"

#include <algorithm>

namespace lumora {

TIECanvas::TIECanvas(TIEBitmap* target, bool useGdiPlus, bool antialias)
    : target_(target), gdiPlus_(useGdiPlus), antialias_(antialias) {}

TIECanvas::~TIECanvas() = default;

TTextFont& TIECanvas::CurrentFont() {
  // The font object is rebuilt when Font.Record differs from the one it was made for, so a
  // reference returned earlier dies with the next call after a record change.
  if (!font_ || !(font_->Font() == Font.Record)) font_ = std::make_unique<TTextFont>(Font.Record);
  return *font_;
}

int TIECanvas::TextWidth(const std::string& text) { return text.empty() ? 0 : CurrentFont().TextWidth(text); }

int TIECanvas::TextHeight(const std::string& text) { return CurrentFont().CellHeight(); }

void TIECanvas::Touch(const TIERect& r) {
  if (r.Empty()) return;
  // An empty box is replaced, not merged, since its edges would otherwise stretch the union.
  if (DrawnBox.Empty()) {
    DrawnBox = r;
    return;
  }
  DrawnBox.Left = std::min(DrawnBox.Left, r.Left);
  DrawnBox.Top = std::min(DrawnBox.Top, r.Top);
  DrawnBox.Right = std::max(DrawnBox.Right, r.Right);
  DrawnBox.Bottom = std::max(DrawnBox.Bottom, r.Bottom);
}

void TIECanvas::Blend(const TTextCoverage& cov, TColor colour) {
  if (!target_ || target_->IsEmpty() || cov.Ink.Empty()) return;
  const bool gray = target_->PixelFormat() == ie8g;
  if (!gray && target_->PixelFormat() != ie24RGB) return;
  const int cr = ColorRed(colour), cg = ColorGreen(colour), cb = ColorBlue(colour);
  // Moves d towards c by a/255, rounded to nearest. Integer division truncates towards zero, so
  // negative differences are negated first to round alike: d 100, c 200, a 128 gives 100 + 12927 /
  // 255 = 150, and d 200, c 100 gives 150 too.
  auto mix = [](int d, int c, int a) {
    const int diff = (c - d) * a;
    return uint8_t(d + (diff >= 0 ? (diff + 127) / 255 : -((-diff + 127) / 255)));
  };
  for (int y = cov.Ink.Top; y <= cov.Ink.Bottom; ++y) {
    const int ty = y - OriginY;
    if (ty < 0 || ty >= target_->Height()) continue;
    uint8_t* row = target_->Row(ty);
    const uint8_t* c = cov.Data.data() + size_t(y - cov.Y) * size_t(cov.Width);
    for (int x = cov.Ink.Left; x <= cov.Ink.Right; ++x) {
      const int tx = x - OriginX;
      const int a = c[x - cov.X];
      if (a == 0 || tx < 0 || tx >= target_->Width()) continue;
      if (gray) {
        row[tx] = a == 255 ? uint8_t(cr) : mix(row[tx], cr, a);
      } else {
        uint8_t* p = row + size_t(tx) * 3;
        if (a == 255) {
          p[0] = uint8_t(cb);
          p[1] = uint8_t(cg);
          p[2] = uint8_t(cr);
        } else {
          p[0] = mix(p[0], cb, a);
          p[1] = mix(p[1], cg, a);
          p[2] = mix(p[2], cr, a);
        }
      }
    }
  }
}

void TIECanvas::TextRect(int left, int top, int right, int bottom, int x, int y, const std::string& text) {
  if (text.empty() || !target_ || target_->IsEmpty()) return;
  // The clip: the rectangle within the target.
  const int cl = std::max(left, OriginX), ct = std::max(top, OriginY);
  const int cr = std::min(right, OriginX + target_->Width()), cb = std::min(bottom, OriginY + target_->Height());
  if (cr <= cl || cb <= ct) return;
  TTextFont& font = CurrentFont();
  if (!font.Valid()) return;
  TTextCoverage cov;
  cov.Reset(cl, ct, cr - cl, cb - ct);
  const bool smooth = Font.Record.Quality != kFontQualityNonAntialiased;
  font.Render(text, x, y, smooth, cov);
  Blend(cov, Font.Color);
  Touch(cov.Ink);
}

void TIECanvas::FillRect(int left, int top, int right, int bottom) {
  if (Brush.Style == bsClear || !target_ || target_->IsEmpty()) return;
  const int cl = std::max(left, OriginX), ct = std::max(top, OriginY);
  const int cr = std::min(right, OriginX + target_->Width()), cb = std::min(bottom, OriginY + target_->Height());
  if (cr <= cl || cb <= ct) return;
  TTextCoverage cov;
  cov.Reset(cl, ct, cr - cl, cb - ct);
  std::fill(cov.Data.begin(), cov.Data.end(), Brush.Alpha);
  // Ink has inclusive edges while the clip's right and bottom are exclusive: a clip of 10..14
  // covers columns 10 to 13.
  if (Brush.Alpha) cov.Ink = TIERect{cl, ct, cr - 1, cb - 1};
  Blend(cov, Brush.Color);
  Touch(cov.Ink);
}

}  // namespace lumora
