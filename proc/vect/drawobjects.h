// Drawing vector objects into a bitmap for good (TImageVect's
// DrawObjectsToBackground). Exposed for the tests and the editor's
// preview.
//
// A text object is laid out in its box (L, T, R, B inclusive, θ =
// escapement / 10 degrees, w and h the text's width and cell height):
//   dy = trunc(sin θ·w + (B - T) - cos θ·h) div 2
//   dx = |trunc(sin θ·h)|                         alignment 0 (left)
//        trunc((R - L) - cos θ·w)                 alignment 1 (right)
//        trunc((R - L) - cos θ·w - sin θ·h) div 2 alignment 2, 3 (centre)
// (the left and right forms moved inwards by round(scale·(pen width + 1))
// when the pen is not clear), the box filled with the brush, and the text
// drawn clipped to the box with the top-left of its cell at (L + dx, T + dy).
// A font height of 0 is the box height B - T; other heights are multiplied
// by the drawing scale.
//
// Paths: an object is drawn straight onto the image (the font's quality
// gives the smoothing) unless it has a soft shadow, a transparency below 255
// or a blend operation; those go through a buffer of the object's colour and
// an 8-bit mask of its coverage scaled by the transparency, blended as
// dst + (((src - dst) · (mask << 10)) >> 18). With antialiasing and without
// the canvas's own smoothing every object takes the buffer path at double
// size and is brought down with the triangle filter before blending.
#pragma once

#include "image/bitmap.h"
#include "proc/text/canvas.h"
#include "proc/vect/vectobject.h"

namespace lumora {

// The layout offsets of a text object at a drawing scale, in the box
// coordinates of that scale.
struct TTextLayout {
  TLogFont Font;  // with the final height and quality byte
  int Width = 0, Height = 0;  // TextWidth, TextHeight
  int Dx = 0, Dy = 0;
  // The box at the drawing scale (inclusive).
  int L = 0, T = 0, R = 0, B = 0;
};
TTextLayout LayoutTextObject(TIECanvas& canvas, const TIEVObject& object, int scale);

// Draws a text object straight onto a canvas at a drawing scale; gray >= 0
// replaces every colour of the object by that gray level (the mask pass).
void DrawTextObject(TIECanvas& canvas, const TIEVObject& object, int scale, int gray = -1);

// How the objects of one call are drawn.
struct TDrawObjectsOptions {
  bool Antialias = true;
  // The canvas smooths shapes itself (then antialiased objects without
  // shadow, transparency or blending are drawn straight).
  bool CanvasSmoothing = true;
};

// Draws the object onto bitmap (ie24RGB) by the rules above; records what
// it touched in object.DrawnBox / DrawnMargin.
void DrawObjectToBitmap(TIEBitmap& bitmap, TIEVObject& object, const TDrawObjectsOptions& options);

// The blend of the buffer path for one channel value.
inline uint8_t BlendMasked(uint8_t dst, uint8_t src, uint8_t mask) {
  return uint8_t(dst + (((int(src) - int(dst)) * (int(mask) << 10)) >> 18));
}

}  // namespace lumora
