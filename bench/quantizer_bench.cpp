// Colour quantizer on a 12-megapixel photo-like image: palette building with
// both strategies and the mapping of every pixel through ColorIndex.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_images.h"
#include "image/bitmap.h"
#include "image/quantizer.h"

namespace lumora {
namespace {

constexpr int kW = 4000, kH = 3000;

TIEBitmap& Source() {
  static auto img = bench::PhotoLike(kW, kH);
  return *img;
}

// Sets the strategy for one benchmark and restores the automatic choice.
struct Method {
  explicit Method(int m) { DefaultQuantizerMethod = m; }
  ~Method() { DefaultQuantizerMethod = -1; }
};

void Build(benchmark::State& state, int method, int colours) {
  Method use(method);
  TIEBitmap& src = Source();
  std::vector<TRGB> palette(static_cast<size_t>(colours));
  for (auto _ : state) {
    TIEQuantizer q(&src, colours, palette.data());
    benchmark::DoNotOptimize(q.UsedColors());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

// Every pixel through ColorIndex, on a quantizer built outside the timing.
void MapAll(benchmark::State& state, int method, int colours) {
  Method use(method);
  TIEBitmap& src = Source();
  std::vector<TRGB> palette(static_cast<size_t>(colours));
  std::vector<uint8_t> indexes(static_cast<size_t>(kW));
  for (auto _ : state) {
    state.PauseTiming();
    auto q = std::make_unique<TIEQuantizer>(&src, colours, palette.data());
    state.ResumeTiming();
    int64_t sum = 0;
    for (int y = 0; y < kH; ++y) {
      const uint8_t* p = src.Row(y);
      for (int x = 0; x < kW; ++x, p += 3)
        indexes[size_t(x)] = uint8_t(q->ColorIndex(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16));
      sum += indexes[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

BENCHMARK_CAPTURE(Build, neural_net_256, 0, 256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Build, box_split_256, 1, 256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Build, automatic_16, -1, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MapAll, neural_net_256, 0, 256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MapAll, box_split_256, 1, 256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MapAll, automatic_16, -1, 16)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumora
