// PNG reader and writer over libpng.
//
// Reading picks the libpng transformations that decide the buffer format a
// PNG becomes: 1-bit gray -> ie1g; with Params.NativePixelFormat, 8-bit
// palette -> ie8p, 8-bit gray -> ie8g, 16-bit gray -> ie16g; everything else
// -> ie24RGB (16-bit samples keep their high byte), with an alpha channel for
// colour types with alpha and for tRNS chunks. Writing makes a 1-bit gray, a
// gray, a paletted (through TIEQuantizer) or an RGB PNG from
// Params.SamplesPerPixel / BitsPerSample, with the alpha channel as an alpha
// channel (RGB) or a transparent palette entry 0 (paletted).
//
// Failures go through progress.Abort(reason); nothing is thrown for bad data
// and the rows decoded before a failure stay in the bitmap.
#pragma once

#include <cstdint>

#include "image/bitmap.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// Reads the PNG at the stream's position into params (size, depth, samples,
// resolution, palette, interlacing, background, texts) and, unless
// parametersOnly, decodes it into bitmap. Transparency is written straight
// into bitmap's alpha channel (created, marked not full).
void ReadPngStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                   TProgressRec& progress);

// Writes bitmap as a PNG at the stream's position. alpha (ie8g, same size,
// 255 = opaque) or null; an alpha channel that is opaque everywhere is left
// out. Rows are filtered as Params.PngFilter says (one filter, or 5: libpng's
// per-row choice among all five) and deflated at Params.PngCompression with
// the zlib strategy of Params.PngStrategy (0: libpng's choice). A library
// error aborts with "Error on creating PNG: <library text>".
void WritePngStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TIEBitmap* alpha,
                    TProgressRec& progress);

// True when the first 4 of the 8 bytes read are those of the PNG signature
// (0x89 "PNG"). The stream position is restored.
bool IsPngStream(TStream& stream);

// Decompression-bomb guard: largest factor between the unpacked image data
// and the bytes left in the stream that a PNG can legitimately reach (deflate
// tops out near 1032:1). A larger declared image is refused before any
// allocation.
constexpr int64_t kPngMaxInflateRatio = 1040;
// The largest ancillary chunk the reader lets the library allocate (after
// decompression for zTXt, iTXt and iCCP): far above any real text block or
// colour profile.
constexpr int64_t kPngMaxChunkBytes = int64_t(64) << 20;

}  // namespace lumora
