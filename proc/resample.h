// Resampling: separable filter kernels with integer tap lists, nearest pixel,
// fixed-point fast linear, area-segment bilinear/bicubic and black-and-white
// block projection.
//
// Kernel filters (rfTriangle .. rfLinear) precompute, per destination column
// and per destination row, a list of source taps with 8.8 fixed-point
// weights; the horizontal pass writes a work raster of destination width by
// source height, the vertical pass the destination. Both passes run on
// ProcessorCoreCount() threads when the rows are in memory; the arithmetic is
// per row, so the result does not depend on the number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "image/bitmap.h"

namespace lumora {

// Resampling filters. The values are stored and passed as one byte; the user
// interface offers 0..11 in this order.
enum TResampleFilter : uint8_t {
  rfNone = 0,        // nearest pixel, any pixel format
  rfTriangle = 1,
  rfHermite = 2,
  rfBell = 3,
  rfBSpline = 4,
  rfLanczos3 = 5,
  rfMitchell = 6,
  rfNearest = 7,
  rfLinear = 8,
  rfFastLinear = 9,  // fixed-point linear / box
  rfBilinear = 10,   // area-segment, linear sampling
  rfBicubic = 11,    // area-segment, cubic sampling
  rfProjectBW = 12,  // block projection to black and white, black wins
  rfProjectWB = 13,  // block projection to black and white, white wins
};
constexpr int kResampleFilterCount = 14;

// Progress of a resample in whole percent (0..99; the caller reports 100 when
// it signals the end of work). Called on the thread that called the
// resampling function.
using TResampleProgress = std::function<void(int percent)>;

// Resamples source into destination, which arrives allocated at the target
// size (its pixel format may be changed: ie1g sources give ie24RGB, or ie1g
// for the projection filters; formats other than ie1g, ie8g, ie24RGB (and
// ie16g/ieRGB48 for the kernel filters, rfFastLinear (as rfTriangle),
// rfBilinear and rfBicubic) give ie24RGB; rfNone keeps every
// format). The alpha channel of the source is resampled into the
// destination's. Same size: the destination becomes a copy. Returns false
// when nothing could be done (empty source or destination, source ==
// destination, unknown filter, out of memory); the destination's content is
// then unspecified. A progress callback is only ever called on the calling
// thread (the threaded passes report from the part the caller runs itself).
bool ResampleBitmap(TIEBitmap* source, TIEBitmap* destination, TResampleFilter filter,
                    const TResampleProgress& progress = nullptr);

// ---- building blocks, exposed for the processing code and for tests

// The kernel k(x) and support of filters rfTriangle .. rfLinear (0 and 0.0
// for the others).
double ResampleKernel(TResampleFilter filter, double x);
double ResampleSupport(TResampleFilter filter);

struct TResampleTap {
  int32_t index;   // source pixel, mirrored and clamped into 0 .. n-1
  int32_t weight;  // kernel value x 256, rounded half to even; never 0
  friend bool operator==(const TResampleTap&, const TResampleTap&) = default;
};
// The tap lists of one axis (n source pixels to m destination pixels) for a
// kernel filter: one list per destination pixel, zero weights left out.
// Empty for other filters or sizes below 1.
std::vector<std::vector<TResampleTap>> ResampleTapLists(int sourceCount, int destCount, TResampleFilter filter);

// The size rule of TImageProc::ResampleTo for a W x H image: -1 keeps the
// aspect ratio, 0 keeps the side, other negative values are taken as their
// absolute value, results at least 1. False when both requested sides are
// negative or the image is empty.
bool ResampleTargetSize(int width, int height, int newWidth, int newHeight, int& outWidth, int& outHeight);

// Whether the kernel path may use the AVX2 loops when the processor has them
// (default true). The result is the same either way; for tests and
// benchmarks.
void SetResampleWideSimd(bool enabled);

}  // namespace lumora
