// TIECanvas: the drawing surface text objects are drawn on.
//
// The canvas draws into a TIEBitmap (ie24RGB, or ie8g for coverage masks)
// with a pen (colour, width, style, alpha), a brush (colour, style, alpha)
// and a font (a font record and a text colour). Drawing coordinates are
// pixel coordinates of the target plus (OriginX, OriginY), so a canvas over
// a part of a larger picture draws with the larger picture's coordinates.
// Rectangles are given with exclusive right and bottom, as the platform's
// drawing calls take them.
//
// Text is measured and drawn through proc/text/textfont.h; it is smoothed
// unless the font's quality byte asks for non-antialiased text. The shape
// smoothing of the canvas (useGdiPlus, antialias) is kept for the object
// kinds this system does not draw.
#pragma once

#include <memory>
#include <string>

#include "image/bitmap.h"
#include "proc/text/textfont.h"
#include "proc/vect/vectobject.h"

namespace lumora {

struct TIEPen {
  TColor Color = clBlack;
  int32_t Width = 1;
  uint8_t Style = psSolid;
  uint8_t Alpha = 255;
};

struct TIEBrush {
  TColor Color = clWhite;
  uint8_t Style = bsSolid;
  uint8_t Alpha = 255;
};

struct TIECanvasFont {
  TLogFont Record;
  TColor Color = clBlack;
};

class TIECanvas {
 public:
  // target: ie24RGB or ie8g (the gray level is the colour's red value).
  TIECanvas(TIEBitmap* target, bool useGdiPlus, bool antialias);
  ~TIECanvas();
  TIECanvas(const TIECanvas&) = delete;
  TIECanvas& operator=(const TIECanvas&) = delete;

  TIEBitmap* Target() const { return target_; }
  bool UseGdiPlus() const { return gdiPlus_; }
  bool Antialias() const { return antialias_; }
  int OriginX = 0, OriginY = 0;

  TIEPen Pen;
  TIEBrush Brush;
  TIECanvasFont Font;

  // Width and height of the text in the current font, in pixels. The
  // height is the font's cell height (for any text, the empty one too).
  int TextWidth(const std::string& text);
  int TextHeight(const std::string& text);
  // Draws the text with the top-left of its cell at (x, y), turned by the
  // font's escapement about that point, clipped to the rectangle; the
  // background stays (transparent text drawing).
  void TextRect(int left, int top, int right, int bottom, int x, int y, const std::string& text);
  // Fills the rectangle with the brush (nothing with a clear brush).
  void FillRect(int left, int top, int right, int bottom);

  // What drawing touched since the last ResetDrawnBox (drawing coordinates,
  // inclusive; empty when nothing).
  TIERect DrawnBox;
  void ResetDrawnBox() { DrawnBox = TIERect(); }

  // The font object for the current font record (made on first use after
  // the record changed).
  TTextFont& CurrentFont();

 private:
  void Touch(const TIERect& r);
  // Blends colour into the target by coverage over the coverage's area.
  void Blend(const TTextCoverage& cov, TColor colour);

  TIEBitmap* target_;
  bool gdiPlus_, antialias_;
  std::unique_ptr<TTextFont> font_;
};

}  // namespace lumora
