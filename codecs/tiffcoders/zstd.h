// ZSTD (TIFF compression 50000) strips, decompressed through libzstd: each
// strip or tile is one Zstandard frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/tiffcoders/common.h"

namespace lumora {

// Decompresses a whole strip and places rowCount rows of rowLength bytes at
// dest + r * destStride. ShortData when the frame ends before the last row
// (a cut row is not counted); BadData for data the library refuses (rows
// decoded before it stay). Output beyond the last row is not produced: the
// library never writes more than the rows asked for.
TStripDecodeResult ZstdDecodeStrip(const uint8_t* data, int64_t dataSize, int rowLength, int rowCount, uint8_t* dest,
                                   ptrdiff_t destStride);

}  // namespace lumora
