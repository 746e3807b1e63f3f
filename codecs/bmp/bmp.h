// Windows bitmap (BMP, DIB, RLE) and wireless bitmap (WBMP type 0) reader and
// writer. Failures are reported through the progress record's abort flag
// (progress.Abort(reason)); rows decoded before a failure stay in the image.
#pragma once

#include <cstdint>

#include "image/bitmap.h"
#include "image/mask.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// Reads a BMP from the stream's position. dataSize is the number of bytes the
// bitmap occupies (0 = unknown: the file header's size or the rest of the
// stream is used). With ignoreAlpha false, the fourth byte of 32-bit pixels is
// returned in mask (8 bits, 255 opaque) unless every fourth byte is 0 or every
// one is 255; mask may be null. headerless: the data starts with the info
// header (device-independent bitmaps inside icons and cursors). With
// parametersOnly only params is filled.
void ReadBMP(TStream& stream, TIEBitmap* bitmap, int64_t dataSize, bool ignoreAlpha, TIEMask* mask,
             bool headerless, bool parametersOnly, TProgressRec& progress, TIOParamsVals& params);

// Writes bitmap as a BMP at the stream's position. The depth follows
// params.BitsPerSample / SamplesPerPixel and the alpha channel; writeAlpha
// stores the alpha channel in the fourth byte of 32-bit pixels (255 otherwise).
void WriteBMP(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool writeAlpha, TProgressRec& progress);

// Reads a type 0 WBMP into an ie1g image.
void ReadWBMP(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
              TProgressRec& progress);

// Writes bitmap as a type 0 WBMP (black and white, at most 255 x 255 pixels).
void WriteWBMP(TStream& stream, TIEBitmap* bitmap, TProgressRec& progress);

}  // namespace lumora
