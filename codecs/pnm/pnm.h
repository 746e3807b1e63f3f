// Portable bitmap, graymap and pixmap reader and writer: the ASCII forms P1,
// P2, P3 and the binary forms P4, P5, P6, with 8- and 16-bit samples, and
// the portable arbitrary map (PAM, P7) for reading. Header
// comments are kept in params.PxmComments and written back. Failures go
// through progress.Abort(reason); rows decoded before a failure stay.
#pragma once

#include "image/bitmap.h"
#include "image/mask.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// Reads the file at the stream's position. Gray and colour files become
// ie24RGB (16-bit gray ie16g and 16-bit colour ieRGB48 with
// params.NativePixelFormat), bitmaps ie1g. PAM files (P7) of the tuple types
// GRAYSCALE, BLACKANDWHITE, RGB and their _ALPHA forms (or, without a tuple
// type, of depth 1 to 4), 8 or 16 bits, read the same way with every sample
// scaled from MAXVAL; their alpha goes to mask (8 bits, 255 opaque; left
// empty when every pixel is opaque or mask is null).
void ReadPXM(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
             TProgressRec& progress, TIEMask* mask = nullptr);

// Writes P4 for ie1g images (or BitsPerSample 1 / SamplesPerPixel 1), P5 for
// BitsPerSample 8 / SamplesPerPixel 1, otherwise P6 (16 bits for
// BitsPerSample 16 / SamplesPerPixel 3 and for ieRGB48 images).
void WritePXM(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress);

// Content test of format detection: the first token that is not a comment
// is "P1".."P6" and the two tokens after it are positive numbers, or it is
// "P7" and the header lines give a positive WIDTH and HEIGHT.
bool IsPxmStream(TStream& stream);

}  // namespace lumora
