// LZMA (TIFF compression 34925) strips, decompressed through liblzma: each
// strip or tile is one .xz stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/tiffcoders/common.h"

namespace lumora {

// The memory the decoder may take for its dictionary; a stream asking for
// more is refused as bad data.
constexpr uint64_t kLzmaMemoryLimit = uint64_t(256) << 20;

// As ZstdDecodeStrip, for one .xz stream.
TStripDecodeResult LzmaDecodeStrip(const uint8_t* data, int64_t dataSize, int rowLength, int rowCount, uint8_t* dest,
                                   ptrdiff_t destStride);

}  // namespace lumora
