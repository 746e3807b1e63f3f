// RLE4 / RLE8 row encoder of the BMP writer.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

// Appends the RLE8 (rle4 false) or RLE4 encoding of one row of palette
// indexes to out, ending with the end-of-row escape 0x00 0x00.
void EncodeBmpRleRow(const uint8_t* indexes, int width, bool rle4, std::vector<uint8_t>& out);

}  // namespace lumora
