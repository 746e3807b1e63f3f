// Times the 256-colour quantization of a P6 image, mapping of every pixel
// included, for comparison with other programs on the same file.
//
//   quantize_tool generate WIDTH HEIGHT out.ppm   photo-like test image
//   quantize_tool run in.ppm [out.ppm|-] [colours] [method]
//                                                 quantize, map, report
//
// method: -1 automatic (default), 0 neural network, 1 box splitting.
//
// "run" prints "quantize_ms N" (palette building plus mapping every pixel),
// "read_ms N", "write_ms N" and the colours used.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_images.h"
#include "bench/bench_ppm.h"
#include "image/bitmap.h"
#include "image/quantizer.h"

using namespace lumora;
using bench::ReadP6;
using bench::WriteP6;

namespace {

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}


int Usage() {
  std::fprintf(stderr,
               "usage: quantize_tool generate WIDTH HEIGHT out.ppm\n"
               "       quantize_tool run in.ppm [out.ppm|-] [colours] [method]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "generate") == 0) {
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    if (w < 1 || h < 1) return Usage();
    auto img = bench::PhotoLike(w, h);
    if (!WriteP6(argv[4], *img)) {
      std::fprintf(stderr, "cannot write %s\n", argv[4]);
      return 1;
    }
    return 0;
  }
  if (argc < 3 || std::strcmp(argv[1], "run") != 0) return Usage();
  const char* out = argc >= 4 && std::strcmp(argv[3], "-") != 0 ? argv[3] : nullptr;
  const int colours = argc >= 5 ? std::atoi(argv[4]) : 256;
  if (colours < 1 || colours > 256) return Usage();
  DefaultQuantizerMethod = argc >= 6 ? std::atoi(argv[5]) : -1;
  if (DefaultQuantizerMethod < -1 || DefaultQuantizerMethod > 1) return Usage();

  const auto t0 = std::chrono::steady_clock::now();
  std::string error;
  auto bmp = ReadP6(argv[2], error);
  if (!bmp) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
    return 1;
  }
  const int w = bmp->Width(), h = bmp->Height();
  const auto t1 = std::chrono::steady_clock::now();

  // The timed part: palette, then one index per pixel.
  std::vector<TRGB> palette(static_cast<size_t>(colours));
  std::vector<uint8_t> indexes(size_t(w) * size_t(h));
  int used = 0, kind = -1;
  {
    TIEQuantizer q(bmp.get(), colours, palette.data());
    used = q.UsedColors();
    kind = q.StrategyKind();
    for (int y = 0; y < h; ++y) {
      const uint8_t* p = bmp->Row(y);
      uint8_t* dst = indexes.data() + size_t(y) * size_t(w);
      for (int x = 0; x < w; ++x, p += 3)
        dst[x] = uint8_t(q.ColorIndex(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16));
    }
  }
  const auto t2 = std::chrono::steady_clock::now();

  double writeMs = 0;
  if (out) {
    for (int y = 0; y < h; ++y) {
      uint8_t* p = bmp->Row(y);
      const uint8_t* src = indexes.data() + size_t(y) * size_t(w);
      for (int x = 0; x < w; ++x, p += 3) {
        const TRGB c = palette[src[x]];
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
      }
    }
    if (!WriteP6(out, *bmp)) {
      std::fprintf(stderr, "cannot write %s\n", out);
      return 1;
    }
    writeMs = Ms(t2, std::chrono::steady_clock::now());
  }
  std::printf("size %dx%d\ncolours %d\nstrategy %s\nread_ms %.1f\nquantize_ms %.1f\nwrite_ms %.1f\n", w, h, used,
              kind == 0 ? "neural-network" : kind == 1 ? "box-splitting" : "exact-or-gray", Ms(t0, t1), Ms(t1, t2),
              writeMs);
  return 0;
}
