// PackBits run-length coding (TIFF compression 32773).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/tiffcoders/common.h"
#include "image/stream.h"

namespace lumora {

// Encodes one row: runs of 4 to 128 equal bytes as (1 - length, byte), all
// else as literal blocks (count - 1, up to 128 bytes). Runs of 2 or 3 equal
// bytes stay in the literals. False on a short write; byteCount <= 0 writes
// nothing and returns true.
bool PackBitsEncodeRow(const uint8_t* row, int byteCount, TStream& stream);
// The same, appending to a byte vector.
void PackBitsEncodeRow(const uint8_t* row, int byteCount, std::vector<uint8_t>& out);

// Decodes one row of rowLength bytes from data[pos ..] and advances pos past
// what was used. Header n: 0..127 copies n + 1 bytes, -127..-1 repeats the
// next byte 1 - n times, -128 is skipped. A run or literal that reaches past
// the row's end is cut at the row's end (its remaining bytes are consumed).
// Decoding stops at the row's length or at the end of the data; the rest of
// the row keeps its previous bytes. With fillOrder 2 every data byte is
// bit-reversed before use. Returns the number of row bytes written (from the
// row start); rowLength when the row is complete.
int PackBitsDecodeRow(const uint8_t* data, int64_t dataSize, int64_t& pos, uint8_t* row, int rowLength,
                      int fillOrder);

// Decodes a whole strip into rowCount rows at dest + r * destStride.
// ShortData when the data ends before the last row is complete (the cut row
// keeps its decoded prefix and is not counted; later rows are not touched).
TStripDecodeResult PackBitsDecodeStrip(const uint8_t* data, int64_t dataSize, int rowLength, int rowCount,
                                       uint8_t* dest, ptrdiff_t destStride, int fillOrder);

}  // namespace lumora
