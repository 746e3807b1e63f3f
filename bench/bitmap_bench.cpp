// Pixel-format conversions of a 12-megapixel photo-like image.
#include <benchmark/benchmark.h>

#include "bench/bench_images.h"
#include "image/bitmap.h"

namespace lumora {
namespace {

// Times ConvertTo between pairs of pixel formats. The source picture is built once, on first use,
// and shared; Convert takes its own copy, brings it to the starting format outside the timed loop,
// and reports throughput in source pixels.
constexpr int kW = 4000, kH = 3000;

const TIEBitmap& Source() {
  static auto img = bench::PhotoLike(kW, kH);
  return *img;
}

void Convert(benchmark::State& state, TIEPixelFormat from, TIEPixelFormat to, int mono) {
  TIEBitmap src;
  src.Assign(const_cast<TIEBitmap*>(&Source()));
  if (from != ie24RGB) src.ConvertTo(from);
  for (auto _ : state) {
    // ConvertTo changes the bitmap itself, so each iteration needs a fresh copy of src. Making it
    // while the clock is paused keeps the copying out of the result.
    state.PauseTiming();
    TIEBitmap b;
    b.Assign(&src);
    b.SetMonoConversion(uint8_t(mono));
    state.ResumeTiming();
    b.ConvertTo(to);
    benchmark::DoNotOptimize(b.Row(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

BENCHMARK_CAPTURE(Convert, rgb24_to_gray8, ie24RGB, ie8g, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, rgb24_to_mono_threshold, ie24RGB, ie1g, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, rgb24_to_mono_dither, ie24RGB, ie1g, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, rgb24_to_pal8_256, ie24RGB, ie8p, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, pal8_to_rgb24, ie8p, ie24RGB, 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumora
