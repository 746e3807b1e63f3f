// Times the JPEG and PNG codecs in-process, for comparison with other
// programs on the same files (bench/jpeg_png_vs_peers.sh).
//
//   jpegpng_tool generate WIDTH HEIGHT out.ppm     photo-like test image (P6)
//   jpegpng_tool jpeg in.jpg out.jpg QUALITY       load, then save at QUALITY
//   jpegpng_tool png in.ppm out.png LEVEL [FILTER] save a P6 image as PNG
//                                                  (PngFilter: 0 none, 1 Sub,
//                                                  2 Paeth; default 0)
//   jpegpng_tool scale in.jpg WIDTH HEIGHT         load with JpegLoadScale 0 for
//                                                  WIDTH x HEIGHT, then in full
//
// Each command repeats its timed part RUNS times (environment variable
// LUMORA_BENCH_RUNS, default 3) and prints the best as "NAME_ms N" lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "bench/bench_images.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "io/imageio.h"

using namespace lumora;

namespace {

// Runs codec commands on files and prints their best times. The main function picks a command by
// name and argument count, and passes the work as a lambda to Best, which repeats it Runs() times;
// an unset, non-numeric or non-positive run count gives 3. Results leave the lambdas through
// captured variables, and an abort in one codec run makes the whole command fail. Exit codes are 0
// for success, 1 for failed work and 2 for wrong usage.
int Runs() {
  const char* v = std::getenv("LUMORA_BENCH_RUNS");
  const int n = v ? std::atoi(v) : 3;
  return n > 0 ? n : 3;
}

// Best wall time of f over Runs() runs, in milliseconds.
double Best(const std::function<void()>& f) {
  // Larger than a real run time, so the first run always replaces it.
  double best = 1e300;
  for (int i = 0; i < Runs(); ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    const auto b = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(b - a).count());
  }
  return best;
}

bool WriteP6(const TIEBitmap& cb, const char* path) {
  TIEBitmap& b = const_cast<TIEBitmap&>(cb);
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", b.Width(), b.Height());
  std::string row(size_t(b.Width()) * 3, '\0');
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* p = b.Row(y);
    for (int x = 0; x < b.Width(); ++x) {
      // The bitmap keeps blue first and P6 wants red first, so bytes 0 and 2 of each pixel change
      // places.
      row[size_t(3 * x)] = char(p[3 * x + 2]);
      row[size_t(3 * x + 1)] = char(p[3 * x + 1]);
      row[size_t(3 * x + 2)] = char(p[3 * x]);
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return std::fclose(f) == 0;
}

// Reads the P6 files this tool writes (no comments, maxval 255).
bool ReadP6(const char* path, TIEBitmap& b) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  int w = 0, h = 0, max = 0;
  // The order matters: fscanf stops right after the last digit, fgetc then takes the single
  // separator so that the pixels come next, and Allocate runs only once both sizes are known to be
  // positive.
  bool ok = std::fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && max == 255 && w > 0 && h > 0 &&
            std::fgetc(f) != EOF && b.Allocate(w, h, ie24RGB);
  std::string row(size_t(w) * 3, '\0');
  for (int y = 0; ok && y < h; ++y) {
    ok = std::fread(row.data(), 1, row.size(), f) == row.size();
    uint8_t* p = b.Row(y);
    // Testing ok here keeps a short row from being copied into the bitmap.
    for (int x = 0; ok && x < w; ++x) {
      p[3 * x] = uint8_t(row[size_t(3 * x + 2)]);
      p[3 * x + 1] = uint8_t(row[size_t(3 * x + 1)]);
      p[3 * x + 2] = uint8_t(row[size_t(3 * x)]);
    }
  }
  std::fclose(f);
  return ok;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "jpegpng_tool: %s\n", what.c_str());
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: jpegpng_tool generate W H out.ppm | jpeg in.jpg out.jpg QUALITY |\n"
               "       png in.ppm out.png LEVEL [FILTER] | scale in.jpg W H\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  if (cmd == "generate" && argc == 5) {
    auto b = bench::PhotoLike(std::atoi(argv[2]), std::atoi(argv[3]));
    return WriteP6(*b, argv[4]) ? 0 : Fail("cannot write " + std::string(argv[4]));
  }
  if (cmd == "jpeg" && argc == 5) {
    const std::string in = argv[2], out = argv[3];
    const int quality = std::atoi(argv[4]);
    double loadMs = 0, saveMs = 0;
    bool failed = false;
    // The total also covers creating and destroying the bitmap and the TImageIO, so it can exceed
    // load plus save.
    const double total = Best([&] {
      TIEBitmap b;
      TImageIO io(&b);
      const auto a = std::chrono::steady_clock::now();
      io.LoadFromFile(in);
      const auto m = std::chrono::steady_clock::now();
      io.Params().JpegQuality = quality;
      io.SaveToFile(out);
      const auto e = std::chrono::steady_clock::now();
      // Once set it stays set, so a later good run can't hide an earlier abort.
      failed = failed || io.AbortFlag;
      const double l = std::chrono::duration<double, std::milli>(m - a).count();
      const double s = std::chrono::duration<double, std::milli>(e - m).count();
      // Keeps both times from the same run, the one with the smallest sum: after 40 + 60 ms, a run
      // of 35 + 70 ms is ignored although its load was faster. A loadMs of 0 marks that nothing is
      // stored yet.
      if (loadMs == 0 || l + s < loadMs + saveMs) loadMs = l, saveMs = s;
    });
    if (failed) return Fail("JPEG load or save failed");
    std::printf("load_ms %.1f\nsave_ms %.1f\ntotal_ms %.1f\n", loadMs, saveMs, total);
    return 0;
  }
  if (cmd == "png" && (argc == 5 || argc == 6)) {
    TIEBitmap b;
    // The bitmap lives outside the lambda because the save runs below reuse the picture that the
    // last read left in it.
    double readMs = Best([&] { ReadP6(argv[2], b); });
    if (b.IsEmpty()) return Fail("cannot read " + std::string(argv[2]));
    bool failed = false;
    const double save = Best([&] {
      TImageIO io(&b);
      io.Params().PngCompression = std::atoi(argv[4]);
      // Without the optional argument the filter is 0, so the setting is always explicit.
      io.Params().PngFilter = uint8_t(argc == 6 ? std::atoi(argv[5]) : 0);
      io.SaveToFile(argv[3]);
      failed = failed || io.AbortFlag;
    });
    if (failed) return Fail("PNG save failed");
    std::printf("read_ppm_ms %.1f\nsave_ms %.1f\n", readMs, save);
    return 0;
  }
  if (cmd == "scale" && argc == 5) {
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    int gotW = 0, gotH = 0, scale = 0, fullW = 0, fullH = 0;
    bool failed = false;
    const double scaled = Best([&] {
      TIEBitmap b;
      TImageIO io(&b);
      // The scale mode and the wanted size must be in place before LoadFromFile, since they steer
      // the decoding.
      io.Params().JpegLoadScale = 0;
      io.Params().Width = w;
      io.Params().Height = h;
      io.LoadFromFile(argv[2]);
      failed = failed || io.AbortFlag;
      // Overwritten on each run, so the printed size and scale come from the last run while the
      // time is the best one.
      gotW = b.Width(), gotH = b.Height(), scale = io.Params().JpegScaleUsed;
    });
    // The same file again with untouched parameters, as the baseline for the scaled time.
    const double full = Best([&] {
      TIEBitmap b;
      TImageIO io(&b);
      io.LoadFromFile(argv[2]);
      failed = failed || io.AbortFlag;
      fullW = b.Width(), fullH = b.Height();
    });
    if (failed) return Fail("JPEG load failed");
    // JpegScaleUsed is printed as a denominator, so a value of 2 shows as 1/2.
    std::printf("scaled_ms %.1f\nscaled_size %dx%d\nscale_used 1/%d\nfull_ms %.1f\nfull_size %dx%d\n", scaled, gotW,
                gotH, scale, full, fullW, fullH);
    return 0;
  }
  // A known command with the wrong number of arguments also ends here, such as generate without an
  // output path.
  return Usage();
}
