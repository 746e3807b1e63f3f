// Fuzz target of the CCITT coders. Input: a selector byte (bits 0-1 the mode:
// modified Huffman, Group 3 1D, Group 3 2D, Group 4; bit 2 FillOrder 2; bit 3
// byte-aligned EOLs when encoding), the width (16-bit little-endian, modulo
// 6000, plus 1), the row count (modulo 64, plus 1), then the strip's bytes.
// Decodes the strip (whole and row by row through the row routines), and
// encodes the bytes as a page, which must decode back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/tiffcoders/ccitt.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const TCcittMode mode = TCcittMode(data[0] & 3);
  const int fillOrder = (data[0] & 4) ? 2 : 1;
  const bool align = (data[0] & 8) != 0;
  const int width = 1 + (data[1] | (data[2] << 8)) % 6000;
  const int rows = 1 + data[3] % 64;
  const uint8_t* strip = data + 4;
  const int64_t stripSize = int64_t(size - 4);
  const size_t rowBytes = (size_t(width) + 7) / 8;

  std::vector<uint8_t> out(rowBytes * size_t(rows));
  const TStripDecodeResult r =
      CcittDecodeStrip(mode, strip, stripSize, fillOrder, width, rows, out.data(), ptrdiff_t(rowBytes));
  if (r.Rows < 0 || r.Rows > rows) __builtin_trap();

  // The row routines, each row against the previous one.
  std::vector<uint8_t> prev(rowBytes, 0xFF), row(rowBytes);
  int64_t pos = 0;
  for (int y = 0; y < rows; ++y) {
    int64_t next;
    switch (mode) {
      case TCcittMode::MH: next = CcittDecodeMH(row.data(), strip, stripSize, fillOrder, pos, width); break;
      case TCcittMode::G3_1D: next = CcittDecode1D(row.data(), strip, stripSize, fillOrder, pos, width); break;
      default:
        next = CcittDecode2D(row.data(), strip, stripSize, mode == TCcittMode::G3_2D, fillOrder, pos, prev.data(),
                             width);
        break;
    }
    if (next < pos || next > stripSize * 8) __builtin_trap();
    pos = next;
    prev.swap(row);
  }

  // Round trip: the strip bytes as a page of 1 = black rows.
  const int pageRows = int(size_t(stripSize) / rowBytes);
  if (pageRows > 0) {
    const int h = pageRows > 64 ? 64 : pageRows;
    TMemoryStream ms;
    if (!CcittEncodeStrip(mode, strip, ptrdiff_t(rowBytes), width, h, fillOrder, ms, align)) __builtin_trap();
    std::vector<uint8_t> back(rowBytes * size_t(h));
    const TStripDecodeResult rt =
        CcittDecodeStrip(mode, ms.Memory(), ms.Size(), fillOrder, width, h, back.data(), ptrdiff_t(rowBytes));
    if (rt.Status != TCoderStatus::Complete || rt.Rows != h) __builtin_trap();
    const uint8_t padMask = width % 8 ? uint8_t(0xFF << (8 - width % 8)) : 0xFF;
    for (int y = 0; y < h; ++y)
      for (size_t i = 0; i < rowBytes; ++i) {
        const uint8_t mask = i + 1 == rowBytes ? padMask : 0xFF;
        if (((back[size_t(y) * rowBytes + i] ^ uint8_t(~strip[size_t(y) * rowBytes + i])) & mask) != 0)
          __builtin_trap();
      }
  }
  return 0;
}
