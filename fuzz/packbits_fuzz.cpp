// Fuzz target of the PackBits coder. Input: flags (bit 0 FillOrder 2), row
// length (16-bit little-endian, modulo 4096, plus 1), row count (modulo 64,
// plus 1), then the strip's bytes. Decodes the strip, and encodes the bytes
// row by row, which must decode back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/tiffcoders/packbits.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int fillOrder = (data[0] & 1) ? 2 : 1;
  const int rowLength = 1 + (data[1] | (data[2] << 8)) % 4096;
  const int rows = 1 + data[3] % 64;
  const uint8_t* strip = data + 4;
  const int64_t stripSize = int64_t(size - 4);

  std::vector<uint8_t> out(size_t(rowLength) * size_t(rows));
  const TStripDecodeResult r = PackBitsDecodeStrip(strip, stripSize, rowLength, rows, out.data(), rowLength, fillOrder);
  if (r.Rows < 0 || r.Rows > rows) __builtin_trap();

  const int encRows = int(stripSize / rowLength);
  if (encRows > 0) {
    std::vector<uint8_t> enc;
    for (int y = 0; y < encRows; ++y) PackBitsEncodeRow(strip + size_t(y) * size_t(rowLength), rowLength, enc);
    std::vector<uint8_t> back(size_t(rowLength) * size_t(encRows));
    const TStripDecodeResult rt =
        PackBitsDecodeStrip(enc.data(), int64_t(enc.size()), rowLength, encRows, back.data(), rowLength, 1);
    if (rt.Status != TCoderStatus::Complete || std::memcmp(back.data(), strip, back.size()) != 0) __builtin_trap();
  }
  return 0;
}
