// The soft shadow of a vector object, applied to the drawing buffer of the
// object (colour) and its coverage mask before they are blended into the
// image.
//
// The mask is blurred with a separable Gaussian (weights over -100..100
// normalised to integers summing to about 65536, the kernel cut where the
// weights become 0, taps beyond the blurred area's ends taken from the end
// pixel), moved by the offset, and then combined with the original mask:
// where the object itself has partial coverage the shadow shows through it;
// where only the shadow is, the buffer takes the shadow colour and the mask
// the blurred coverage, divided by f = 3 - 2 x intensity / 100.
#pragma once

#include <cstdint>
#include <vector>

#include "image/types.h"

namespace lumora {

// How far (in pixels) the shadow reaches beyond the object's box:
// max(2 x max(|ox|, |oy|) + trunc(5 x r), 1). The blur covers half of it.
int SoftShadowSpread(double radius, int offsetX, int offsetY);

// The integer Gaussian of radius r: weights[i] for i = -k..k stored at
// [i + k], with k the largest distance (at most 100, at least 1) whose
// weight is not 0.
std::vector<int32_t> SoftShadowKernel(double radius);

// A drawing buffer and its mask over a rectangle of width x height pixels
// (rows top-down, buffer pixels blue, green, red). The object's box is
// x1..x2, y1..y2 (inclusive, within the rectangle). radius 0 counts as 2.
// Returns the spread, by which the caller grows the box it blends.
int ApplySoftShadow(TRGB* buffer, uint8_t* mask, int width, int height, int x1, int y1, int x2, int y2,
                    double radius, int offsetX, int offsetY, TRGB colour, int intensity);

}  // namespace lumora
