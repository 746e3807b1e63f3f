// Camera RAW benchmark helper.
//   raw_tool makedng OUT.dng WIDTH HEIGHT   writes a DNG of a smooth scene
//                                           with fine detail (16-bit CFA data)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/codecs/dng_writer.h"

using namespace lumora;

int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "makedng") {
    std::fprintf(stderr, "usage: raw_tool makedng OUT.dng WIDTH HEIGHT\n");
    return 2;
  }
  dngtest::TDngSpec spec;
  spec.width = std::atoi(argv[3]) & ~1;
  spec.height = std::atoi(argv[4]) & ~1;
  if (spec.width < 2 || spec.height < 2) return 2;
  const double w = spec.width, h = spec.height;
  spec.scene = [w, h](int x, int y, int c) {
    const double u = x / w, v = y / h;
    const double detail = 0.05 * std::sin(x * 0.7) * std::cos(y * 0.5);
    if (c == 0) return 0.1 + 0.7 * u + detail;
    if (c == 1) return 0.1 + 0.6 * v + detail;
    return 0.2 + 0.5 * (1 - u) * v + detail;
  };
  const std::vector<uint8_t> dng = dngtest::MakeDng(spec);
  FILE* f = std::fopen(argv[2], "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(dng.data(), 1, dng.size(), f) == dng.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
