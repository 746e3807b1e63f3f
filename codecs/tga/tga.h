// Truevision TGA codec: colour-mapped, true-colour and black-and-white images,
// uncompressed or run-length coded, every origin, with the version 2 footer
// and extension area (author, job name, time stamp, key colour, aspect ratio,
// gamma). Alpha of 32-bit pixels and of 32-bit colour map entries comes back
// as a transparency mask; a mask passed to the writer gives a 32-bit image.
//
// Failures are reported through the progress record (progress.Abort(reason));
// rows decoded before a failure stay in the image.
#pragma once

#include <cstdint>

#include "image/bitmap.h"
#include "image/mask.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// Reads a TGA from the stream's position (the footer is looked for at the
// end of the stream). Depth 1 gives ie1g, every other depth ie24RGB. Unless
// ignoreAlpha (or mask is null), 32-bit pixels or colour map entries give an
// 8-bit mask, dropped again when it is entirely opaque. With parametersOnly
// only params is filled.
void ReadTgaStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool ignoreAlpha, TIEMask* mask,
                   bool parametersOnly, TProgressRec& progress);

// Writes bitmap as a TGA: with SamplesPerPixel 1, BitsPerSample 1, 4 or 8
// give depth 1 (black and white), 4 or 8 (quantized colour map, or gray
// levels with TgaGrayLevel); otherwise depth 32 when alpha (not null) is
// given, else 24. Depths 8 and 24 are run-length coded with TgaCompressed.
// Rows are written top-down, followed by the extension area and the footer.
void WriteTgaStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TIEBitmap* alpha,
                    TProgressRec& progress);

// True when the header at the stream's position has an accepted image type
// (1..3, 9..11), pixel depth (1, 4, 8, 16, 24, 32), colour map type (0, 1)
// and a non-zero size; the position is restored.
// The TGA content test: an 18-byte header with a colour map type of 0 or 1,
// an image type of 1, 2, 3, 9, 10 or 11, a depth of 1, 4, 8, 16, 24 or 32
// and a width and height that are not 0. Position restored.
bool IETestTga(TStream& stream);
bool IsTgaStream(TStream& stream);

}  // namespace lumora
