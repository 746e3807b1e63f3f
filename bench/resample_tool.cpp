// Times one resample of a P6 image, for comparison with other programs on
// the same file.
//
//   resample_tool generate WIDTH HEIGHT out.ppm
//       writes a photo-like test image
//   resample_tool run in.ppm out.ppm|- PERCENT FILTER [THREADS] [REPEAT]
//       reads in.ppm, resamples it to PERCENT % of its size with FILTER
//       (a number 0..13 or a name: none triangle hermite bell bspline
//       lanczos3 mitchell nearest linear fastlinear bilinear bicubic),
//       writes the result unless "-", and prints "resample_ms N" (the best of
//       REPEAT runs, default 1; reading and writing the file are not
//       included), "read_ms N", "write_ms N" and "threads N". THREADS 0
//       (default) uses every processor core.
#include <algorithm>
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
#include "proc/resample.h"
#include "proc/threadpool.h"

using namespace lumora;
using bench::ReadP6;
using bench::WriteP6;

namespace {

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}


int ParseFilter(const char* s) {
  static const char* names[] = {"none",     "triangle", "hermite", "bell",       "bspline",  "lanczos3", "mitchell",
                                "nearest",  "linear",   "fastlinear", "bilinear", "bicubic", "projectbw", "projectwb"};
  for (int i = 0; i < kResampleFilterCount; ++i)
    if (std::strcmp(s, names[i]) == 0) return i;
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end && *end == 0 && v >= 0 && v < kResampleFilterCount) return int(v);
  return -1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: resample_tool generate WIDTH HEIGHT out.ppm\n"
               "       resample_tool run in.ppm out.ppm|- PERCENT FILTER [THREADS] [REPEAT]\n");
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
  if (argc < 6 || std::strcmp(argv[1], "run") != 0) return Usage();
  const char* out = std::strcmp(argv[3], "-") != 0 ? argv[3] : nullptr;
  const double percent = std::atof(argv[4]);
  const int filter = ParseFilter(argv[5]);
  const int threads = argc >= 7 ? std::atoi(argv[6]) : 0;
  const int repeat = argc >= 8 ? std::max(1, std::atoi(argv[7])) : 1;
  if (percent <= 0 || percent > 10000 || filter < 0 || threads < 0) return Usage();
  SetThreadCountOverride(threads);

  const auto t0 = std::chrono::steady_clock::now();
  std::string error;
  auto src = ReadP6(argv[2], error);
  if (!src) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
    return 1;
  }
  const auto t1 = std::chrono::steady_clock::now();
  const int dw = std::max(1, int(src->Width() * percent / 100.0 + 0.5));
  const int dh = std::max(1, int(src->Height() * percent / 100.0 + 0.5));

  // The timed part: the resample alone, the destination allocated as the
  // processing component does it.
  double best = 1e300;
  std::unique_ptr<TIEBitmap> dst;
  for (int r = 0; r < repeat; ++r) {
    dst = std::make_unique<TIEBitmap>();
    const auto a = std::chrono::steady_clock::now();
    if (!dst->Allocate(dw, dh, src->PixelFormat()) ||
        !ResampleBitmap(src.get(), dst.get(), TResampleFilter(filter))) {
      std::fprintf(stderr, "resample failed\n");
      return 1;
    }
    best = std::min(best, Ms(a, std::chrono::steady_clock::now()));
  }

  const auto t2 = std::chrono::steady_clock::now();
  if (out && dst->PixelFormat() != ie24RGB) dst->ConvertTo(ie24RGB);
  if (out && !WriteP6(out, *dst)) {
    std::fprintf(stderr, "cannot write %s\n", out);
    return 1;
  }
  const auto t3 = std::chrono::steady_clock::now();
  std::printf("size %dx%d -> %dx%d\nthreads %d\nread_ms %.1f\nresample_ms %.1f\nwrite_ms %.1f\n", src->Width(),
              src->Height(), dw, dh, ProcessorCoreCount(), Ms(t0, t1), best, out ? Ms(t2, t3) : 0.0);
  return 0;
}
