// Deterministic photo-like test images for the benchmarks: smooth gradients
// with a little noise, so quantizers and filters see realistic colour spread.
#pragma once

#include <cstdint>
#include <memory>

#include "image/bitmap.h"

namespace lumora::bench {

inline std::unique_ptr<TIEBitmap> PhotoLike(int width, int height) {
  auto b = std::make_unique<TIEBitmap>(width, height, ie24RGB);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(b->Row(y));
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = int(seed >> 28) - 8;
      const int r = (x * 255) / width + n, g = (y * 255) / height + n, bl = ((x + y) * 127) / (width + height) + 64 + n;
      row[x] = TRGB{uint8_t(bl < 0 ? 0 : bl > 255 ? 255 : bl), uint8_t(g < 0 ? 0 : g > 255 ? 255 : g),
                    uint8_t(r < 0 ? 0 : r > 255 ? 255 : r)};
    }
  }
  return b;
}

}  // namespace lumora::bench
