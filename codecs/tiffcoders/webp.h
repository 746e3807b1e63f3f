// WebP (TIFF compression 50001) strips, decoded through libwebp: each strip
// or tile is one WebP picture of its own width and rows, with 3 (R, G, B) or
// 4 (R, G, B, A) samples of 8 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/tiffcoders/common.h"

namespace lumora {

// Decodes one picture of width x rows (at most rowCount rows) into dest with
// samplesPerPixel (3 or 4) bytes per pixel and destStride bytes per row. The
// picture's own size is checked first: a width other than `width` or more
// rows than rowCount is BadArgs, and nothing is allocated for it. Rows holds
// the picture's height.
TStripDecodeResult WebpDecodeStrip(const uint8_t* data, int64_t dataSize, int width, int samplesPerPixel,
                                   int rowCount, uint8_t* dest, ptrdiff_t destStride);

}  // namespace lumora
