// Resampling a 12-megapixel ie24RGB photo-like image with each of the twelve
// filters the user can choose (rfNone .. rfBicubic), down to 50 % and up to
// 200 %, on one thread and on every processor core. The destination
// allocation is timed with the resample, as the processing component does it.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_images.h"
#include "image/bitmap.h"
#include "proc/resample.h"
#include "proc/threadpool.h"

namespace lumora {
namespace {

constexpr int kW = 4000, kH = 3000;

TIEBitmap& Source() {
  static auto img = bench::PhotoLike(kW, kH);
  return *img;
}

const char* const kNames[] = {"None",    "Triangle", "Hermite", "Bell",       "BSpline",  "Lanczos3",
                              "Mitchell", "Nearest", "Linear",  "FastLinear", "Bilinear", "Bicubic"};

// args: filter, percent, threads (0 = every core)
void Resample(benchmark::State& state) {
  const auto filter = TResampleFilter(state.range(0));
  const int percent = int(state.range(1));
  SetThreadCountOverride(int(state.range(2)));
  TIEBitmap& src = Source();
  const int w = kW * percent / 100, h = kH * percent / 100;
  for (auto _ : state) {
    TIEBitmap dst;
    dst.Allocate(w, h, ie24RGB);
    if (!ResampleBitmap(&src, &dst, filter)) state.SkipWithError("resample failed");
    benchmark::DoNotOptimize(dst.Row(0));
  }
  SetThreadCountOverride(0);
  state.SetLabel(std::string(kNames[filter]) + (state.range(2) == 1 ? ", 1 thread" : ", all cores"));
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

void Arguments(benchmark::internal::Benchmark* b) {
  for (int f = rfNone; f <= rfBicubic; ++f)
    for (int percent : {50, 200})
      for (int threads : {1, 0}) b->Args({f, percent, threads});
}

BENCHMARK(Resample)->Apply(Arguments)->ArgNames({"filter", "percent", "threads"})->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace lumora
