// Rotation, mirroring and tonal adjustments on a TIEBitmap.
//
// Angles are degrees; positive angles turn the picture counter-clockwise as
// seen on the screen (x to the right, y downwards). Quarter turns move whole
// pixels and are exact for every pixel format; other angles map each new
// pixel to the nearest old one (or interpolate, when asked) into a larger
// image filled with a background.
//
// These routines take no undo and send no events; the TImageProc operations
// Rotate, IntensityRGBall and Contrast call them. Every routine leaves the
// bitmap unchanged when it cannot handle it (empty image, unsupported format,
// angle 0 or not finite, no memory for the result).
#pragma once

#include <cstdint>

#include "image/bitmap.h"
#include "image/types.h"
#include "proc/reduce.h"

namespace lumora {

// Interpolation of a free rotation.
enum TIERotateInterpolation : int {
  ieriNearest = 0,   // nearest pixel, any format
  ieriBilinear = 1,  // ie24RGB, ie8g and ie1g; other formats fall back to nearest
  ieriBicubic = 2,   // ie24RGB and ie8g; ie1g uses bilinear, others nearest
};

// Turns bitmap by angle degrees. An angle without fraction that is a multiple
// of 90 is a quarter turn (or nothing for a multiple of 360); any other angle
// is a free rotation into an image of Round(|cos|W + |sin|H) x
// Round(|sin|W + |cos|H) pixels filled with background (a colour value, red in
// bits 0..7; system colours resolved), or black for ie1g. With antialias the
// free rotation of ie24RGB and ie1g interpolates (antialiasMode 0 bilinear,
// other modes bicubic on ie24RGB). The alpha channel, when present, is turned
// the same way with background 0, so uncovered corners become transparent.
// Returns true when the bitmap was turned (or the angle was a whole number
// of turns).
bool IERotate(TIEBitmap* bitmap, double angle, bool antialias = false, int antialiasMode = 0,
              TColor background = clBlack, const TIEProgressFn& progress = {});

// Mirrors bitmap in place: direction 0 left-right, 1 top-bottom (any other
// value does nothing). The alpha channel is mirrored the same way.
void FlipBitmap(TIEBitmap* bitmap, int direction);

// Turns bitmap counter-clockwise by angle degrees, taken in whole
// thousandths of a degree modulo 360: quarter turns while more than 45
// degrees remain, then a free rotation of the rest (interpolating ie24RGB when
// antialias). background is a packed pixel value (red in bits 16..23); for
// ie1g it means white when its red, green and blue bytes are all non-zero,
// else black. The alpha channel is turned with the image.
void TurnBitmap(TIEBitmap* bitmap, bool antialias, uint32_t background, double angle);

// ie24RGB and ieRGB48: adds r, g, b to the red, green and blue channels
// (clamped to 0..255; on 48-bit pixels r x 257, clamped to 0..65535).
bool IEIntensityRGB(TIEBitmap* bitmap, int32_t r, int32_t g, int32_t b, const TIEProgressFn& progress = {});

// Mean colour used by IEContrast: per row the channel sums divided by the
// width, those summed and divided by the height (integer divisions);
// (128, 128, 128) when a row cannot be read or the image is not ie24RGB.
TRGB IEContrastMean(TIEBitmap* bitmap);

// ie24RGB and ieRGB48 (the same on the 0..65535 scale, with the means of
// the words): f = amount / 10 + 1 (amount >= 0) or 1 - sqrt(-amount) / 10;
// every channel value i becomes clamp(Round((i - m) * f + m)) with m the
// channel's mean (IEContrastMean), rounding half to even. A non-finite
// amount does nothing.
bool IEContrast(TIEBitmap* bitmap, double amount, const TIEProgressFn& progress = {});

}  // namespace lumora
