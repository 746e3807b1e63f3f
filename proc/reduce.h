// Colour reduction on a TIEBitmap: luminance gray, ordered-dither and
// threshold black and white, reduction to at most n colours through the
// colour quantizer, and one bit back to true colour.
//
// These are the pixel routines behind the TImageProc colour operations; they
// take no undo and send no events, so any code can call them on a bitmap.
// Each returns false and leaves the bitmap unchanged when it cannot handle
// the bitmap (wrong pixel format, empty image, no memory for the result).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/bitmap.h"
#include "image/types.h"

namespace lumora {

// Progress of a pixel routine in whole percent (0..100); may be empty.
using TIEProgressFn = std::function<void(int percent)>;

// The 8 x 8 ordered dither matrix, indexed [x mod 8][y mod 8].
extern const int32_t IEDitherMatrix[8][8];

// ie24RGB only: every pixel becomes (L, L, L) with the luminance
// L = (R*21 + G*71 + B*8) div 100 (IELuminance). The image stays ie24RGB.
bool IEConvertToGray(TIEBitmap* bitmap, const TIEProgressFn& progress = {});

// ie24RGB only: ordered dither to ie1g. level = 64 when red, green and blue
// are all >= 251, else L shr 2; the pixel is white when
// IEDitherMatrix[x mod 8][y mod 8] < level. The alpha channel is kept.
bool IEConvertToBWOrdered(TIEBitmap* bitmap, const TIEProgressFn& progress = {});

// ie24RGB only: the buffer's own threshold conversion to ie1g (black below the
// luminance of the mean colour, MonoConversion 1).
bool IEConvertToBWThreshold(TIEBitmap* bitmap);

// ie24RGB only, 3 <= n <= 1024: replaces every pixel by its colour in a
// palette of at most n colours built by TIEQuantizer. The image stays
// ie24RGB. palette (optional) receives the entries the quantizer filled.
// With dither, each pixel takes the palette entry nearest to its colour plus
// the error diffused from its neighbours (Floyd-Steinberg, serpentine rows);
// an image whose colours all fit is mapped exactly as without.
bool IEReduceColors(TIEBitmap* bitmap, int n, std::vector<TRGB>* palette = nullptr,
                    const TIEProgressFn& progress = {}, bool dither = false);

// ie24RGB only, palette of 1..1024 entries: Floyd-Steinberg error diffusion
// into the palette. Pixels are visited left to right on even rows and right
// to left on odd ones; each takes the entry nearest (squared RGB distance,
// looked up per 2 x 2 x 2 cell) to its colour plus the diffused error, and
// passes 7/16, 3/16, 5/16 and 1/16 of its own error on. Every pixel ends as
// a palette colour.
bool IEDitherToPalette(TIEBitmap* bitmap, const std::vector<TRGB>& palette, const TIEProgressFn& progress = {});

// The number of distinct colours of an ie24RGB image, counting stops past
// limit (returns limit + 1 then); -1 for other formats.
int IECountColoursUpTo(TIEBitmap* bitmap, int limit);

// ie24RGB only: the colour reduction by colour count. n < 3: one bit (ordered
// dither, or the threshold conversion when thresholdMode), palette black,
// white; 3..1024: IEReduceColors; above 1024: nothing (returns false).
bool IEReduceTo(TIEBitmap* bitmap, int n, bool thresholdMode, std::vector<TRGB>* palette = nullptr,
                const TIEProgressFn& progress = {});

// ie1g only: to ie24RGB, bit 1 -> (255, 255, 255), bit 0 -> (0, 0, 0).
bool IEConvert1To24(TIEBitmap* bitmap);

// ---- helpers for routines that build a new image and then swap it in

// Prepares an empty bitmap to receive a new image shaped like model: same
// row alignment, storage rule and conversion settings; then allocates
// width x height in format (palette copied from model for ie8p). False when
// the allocation fails.
bool IEAllocateLike(TIEBitmap& fresh, TIEBitmap* model, int width, int height, TIEPixelFormat format);

// Puts the pixels of fresh into target, keeping target's settings: rows are
// copied in place when size and format are unchanged, a legacy store gets a
// copy, any other target takes fresh's storage over. The alpha channel of
// target is not carried over (callers set it again); fresh may be left empty.
void IEReplaceImage(TIEBitmap* target, TIEBitmap& fresh);

// A copy of the alpha channel of bitmap (nullptr when it has none).
std::unique_ptr<TIEBitmap> IECopyAlpha(TIEBitmap* bitmap);
// Sets (a copy of) alpha as bitmap's alpha channel, or removes it for nullptr.
// An alpha of another size than the image is dropped.
void IERestoreAlpha(TIEBitmap* bitmap, TIEBitmap* alpha);

}  // namespace lumora
