/*
 * Checks the bitmap resampling code, the size rule, the thread pool and the image operations built
 * on them. Expected values come from two sources: small cases worked out by hand, and a plain
 * integer reference (RefKernel, RefTaps, RefKernelResample) that repeats the kernel arithmetic
 * without SIMD or threads. Small helpers build seeded pictures, run ResampleBitmap and flatten the
 * result into vectors, so a typical test is build, resample, compare. Comparisons are mostly
 * exact, because the rounding and mirroring rules are part of what is being tested. Thread count,
 * the SIMD switch and the file storage threshold are process-wide state; tests that change them
 * hold an EnvGuard so that later tests start from the usual settings.
 */
#include "proc/resample.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "proc/imageproc.h"
#include "proc/threadpool.h"

namespace lumora {
namespace {

// ------------------------------------------------------------------ helpers

struct Lcg {
  uint32_t state;
  uint32_t Next() { return state = state * 1664525u + 1013904223u; }
  // Takes the top byte because the low bits of a generator that wraps at a power of two repeat
  // after very short periods.
  uint8_t Byte() { return uint8_t(Next() >> 24); }
};

// Restores the thread count and the process-wide file threshold.
struct EnvGuard {
  // Read when the guard is constructed, so the guard has to be declared before a test changes the
  // threshold; otherwise the changed value would be what gets restored.
  int64_t threshold = TIEBitmap::DefaultFileStorageThreshold;
  ~EnvGuard() {
    // An override of 0 goes back to the detected core count rather than asking for no threads.
    SetThreadCountOverride(0);
    SetResampleWideSimd(true);
    TIEBitmap::DefaultFileStorageThreshold = threshold;
  }
};

std::unique_ptr<TIEBitmap> Make(int w, int h, TIEPixelFormat f, bool fileBacked = false) {
  auto b = std::make_unique<TIEBitmap>();
  // The threshold has to drop to 0 before Allocate, so that even a tiny raster goes to file
  // storage. FileBackedRowsGiveTheSameResult confirms the effect through Location().
  if (fileBacked) b->SetFileStorageThreshold(0);
  b->Allocate(w, h, f);
  return b;
}

// The pixels depend on the seed and size alone, so a memory bitmap and a file-backed one made with
// the same arguments hold the same picture.
std::unique_ptr<TIEBitmap> Random24(int w, int h, uint32_t seed, bool fileBacked = false) {
  auto b = Make(w, h, ie24RGB, fileBacked);
  Lcg g{seed};
  // The braces matter: list initialisation evaluates the three Byte() calls from left to right,
  // which keeps the channel values the same with any compiler. Ordinary function arguments would
  // not guarantee that order.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixel24(x, y, TRGB{g.Byte(), g.Byte(), g.Byte()});
  return b;
}

std::unique_ptr<TIEBitmap> Random8(int w, int h, uint32_t seed) {
  auto b = Make(w, h, ie8g);
  Lcg g{seed};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixel8(x, y, g.Byte());
  return b;
}

std::unique_ptr<TIEBitmap> Gray8(const std::vector<std::vector<int>>& rows) {
  // The width comes from the first row, so there must be at least one row, and no later row may be
  // longer than the first.
  auto b = Make(int(rows[0].size()), int(rows.size()), ie8g);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) b->SetPixel8(int(x), int(y), uint8_t(rows[y][x]));
  return b;
}

std::vector<uint8_t> Bytes(TIEBitmap& b) {
  std::vector<uint8_t> out;
  // Counts pixel bytes only, so padding at the end of a row does not enter the comparison. The
  // division rounds down, which means a 1-bit row contributes its whole bytes.
  const size_t n = size_t(b.Width()) * size_t(b.BitCount()) / 8;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.Row(y);
    out.insert(out.end(), r, r + n);
  }
  return out;
}

std::vector<int> GrayRow(TIEBitmap& b, int y) {
  std::vector<int> v;
  for (int x = 0; x < b.Width(); ++x) v.push_back(b.GetPixel8(x, y));
  return v;
}

std::unique_ptr<TIEBitmap> Resampled(TIEBitmap& src, int w, int h, TResampleFilter f) {
  // The destination starts in the source's format, but ResampleBitmap may reallocate it in another
  // one. Tests that care about this check PixelFormat() on the result.
  auto dst = Make(w, h, src.PixelFormat());
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be used
  // in a function that returns a pointer.
  EXPECT_TRUE(ResampleBitmap(&src, dst.get(), f));
  return dst;
}

// ------------------------------------------------------------------ reference
// The resampling arithmetic written out plainly, straight from the formulas:
// kernels, taps, two passes over int arrays.

double RefKernel(int f, double x) {
  const double a = std::fabs(x);
  switch (f) {
    // Triangle, Hermite, Bell, B-spline and Mitchell are even functions and work on the absolute
    // distance a. Nearest and Linear below look at the signed x, since their borders are
    // half-open.
    case rfTriangle: return a < 1 ? 1 - a : 0;
    case rfHermite: return a < 1 ? (2 * a - 3) * a * a + 1 : 0;
    // The two pieces meet at a = 0.5, where 0.75 - 0.25 and 0.5 * 1 * 1 both give 0.5. B-spline
    // joins in the same way at a = 1, with 1/6 from either side.
    case rfBell: return a < 0.5 ? 0.75 - a * a : a < 1.5 ? 0.5 * (a - 1.5) * (a - 1.5) : 0;
    case rfBSpline: return a < 1 ? 0.5 * a * a * a - a * a + 2.0 / 3 : a < 2 ? (2 - a) * (2 - a) * (2 - a) / 6 : 0;
    case rfLanczos3: {
      if (a >= 3) return 0;
      // The quotient is 0/0 at t = 0, so the limit 1 is supplied directly; without it the centre
      // tap would be NaN.
      auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t); };
      return sinc(x) * sinc(x / 3);
    }
    case rfMitchell:
      return a < 1   ? (7 * a * a * a - 12 * a * a + 16.0 / 3) / 6
             : a < 2 ? (-7.0 / 3 * a * a * a + 12 * a * a - 20 * a + 32.0 / 3) / 6
                     : 0;
    // The half-open interval settles ties: for a centre of 0.5, pixel 0 is at x = 0.5 and counts,
    // while pixel 1 is at x = -0.5 and does not. Closing both ends would give two full-weight
    // taps.
    case rfNearest: return (x > -0.5 && x <= 0.5) ? 1 : 0;
    case rfLinear: return (x >= -1 && x < 0) ? 1 + x : (x >= 0 && x < 1) ? 1 - x : 0;
  }
  return 0;
}

// Indexed by the numeric value of the filter, so the order has to follow the enum. Entry 0 stands
// for no kernel.
const double kRefSupport[9] = {0, 1, 1, 1.5, 2, 3, 2, 1, 1};

std::vector<std::vector<TResampleTap>> RefTaps(int n, int m, int f) {
  std::vector<std::vector<TResampleTap>> lists(static_cast<size_t>(m));
  // With more than one pixel on both sides, the first and last pixel centres map onto each other:
  // 2 -> 3 gives scale 2 and centres 0, 0.5, 1. If either side is one pixel, that formula would
  // divide by zero or give a scale of 0, so the plain size ratio is used.
  const double scale = (n == 1 || m == 1) ? double(m) / n : double(m - 1) / (n - 1);
  for (int i = 0; i < m; ++i) {
    const double c = i / scale;
    // When shrinking, the kernel is stretched to cover all the source pixels that fall into one
    // destination pixel. For 5 -> 3 with a triangle the scale is 1/2 and the half-width grows from
    // 1 to 2.
    const double w = scale >= 1 ? kRefSupport[f] : kRefSupport[f] / scale;
    // The range is rounded outwards and may include pixels beyond the kernel. These get weight 0
    // and are dropped below: triangle 2 -> 3 at centre 0.5 visits -1 to 2 but keeps only 0 and 1.
    for (long j = long(std::floor(c - w)); j <= long(std::ceil(c + w)); ++j) {
      double v;
      if (scale >= 1) {
        // Weights are fixed-point numbers in which 256 means 1.0.
        v = RefKernel(f, c - j) * 256;
      } else {
        const double b = 1 / scale;
        // Dividing by b makes up for the stretched kernel, so the weights still add up to about
        // 256. For triangle 5 -> 3, b is 2: the centre tap gets 256 / 2 = 128 and its neighbours
        // get 64 each.
        v = RefKernel(f, (c - j) / b) * 256 / b;
      }
      // Rounds to the nearest integer, so 256 / 6 = 42.67 becomes 43. Because each weight is
      // rounded separately, a list's total can differ from 256.
      const int weight = int(std::nearbyint(v));
      if (weight == 0) continue;
      // The two edges mirror differently. On the left -1 becomes 1, so the edge pixel is not
      // repeated; on the right n becomes n - 1, so it is. With n = 5, index -1 reads pixel 1 and
      // index 5 reads pixel 4.
      long idx = j < 0 ? -j : j;
      if (idx >= n) idx = 2L * n - 1 - idx;
      // One reflection is not always enough when the kernel is wider than the image. With n = 1,
      // index -3 becomes 3, then 2 - 1 - 3 = -2, and only the clamp brings it back to 0.
      idx = std::max(0L, std::min(long(n - 1), idx));
      lists[size_t(i)].push_back({int32_t(idx), weight});
    }
  }
  return lists;
}

// Two-pass kernel resample of a w x h image of c interleaved channels.
// zeroSignedH: a zero weight total in the horizontal pass divides by 256
// (three-channel rule) instead of the unsigned shift.
std::vector<int> RefKernelResample(const std::vector<int>& src, int w, int h, int c, int dw, int dh, int f,
                                   bool zeroSignedH) {
  auto hx = RefTaps(w, dw, f), vy = RefTaps(h, dh, f);
  // Turns a weighted sum into a sample. It divides by the actual total instead of 256, so rounding
  // errors in the weights do not change the brightness of flat areas. Integer division truncates:
  // 128 * 255 / 256 gives 127.
  auto finish = [](int64_t sum, int64_t total, bool signedZero) -> int {
    int64_t v;
    if (total != 0) v = sum / total;
    else if (signedZero) v = sum / 256;
    else v = int64_t(uint32_t(int32_t(sum)) >> 8);
    // Filters with negative lobes can leave the 0..255 range on either side of a hard edge.
    return int(std::max<int64_t>(0, std::min<int64_t>(255, v)));
  };
  // The horizontal pass fills work, which has the new width and the old height; the vertical pass
  // reads it. Samples are truncated and clamped between the passes, so swapping the two would
  // change the results.
  std::vector<int> work(size_t(dw) * h * c), out(size_t(dw) * dh * c);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < dw; ++x)
      for (int k = 0; k < c; ++k) {
        int64_t s = 0, t = 0;
        for (auto& tap : hx[size_t(x)]) {
          s += int64_t(tap.weight) * src[(size_t(y) * w + tap.index) * c + k];
          t += tap.weight;
        }
        work[(size_t(y) * dw + x) * c + k] = finish(s, t, zeroSignedH);
      }
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x)
      for (int k = 0; k < c; ++k) {
        int64_t s = 0, t = 0;
        for (auto& tap : vy[size_t(y)]) {
          s += int64_t(tap.weight) * work[(size_t(tap.index) * dw + x) * c + k];
          t += tap.weight;
        }
        // The vertical pass takes the unsigned rule for a zero total whatever the channel count;
        // only the horizontal pass depends on zeroSignedH.
        out[(size_t(y) * dw + x) * c + k] = finish(s, t, false);
      }
  return out;
}

std::vector<int> Pixels24(TIEBitmap& b) {
  std::vector<int> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB p = b.GetPixel24(x, y);
      // Samples go out in blue, green, red order. Hand-written input that is compared with this
      // list has to use the same order.
      v.insert(v.end(), {p.b, p.g, p.r});
    }
  return v;
}
std::vector<int> Pixels8(TIEBitmap& b) {
  std::vector<int> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) v.push_back(b.GetPixel8(x, y));
  return v;
}

// The order is relied on by ValuesAndSupports, which walks this array in step with its own list of
// supports.
const TResampleFilter kKernelFilters[] = {rfTriangle, rfHermite, rfBell,    rfBSpline,
                                          rfLanczos3, rfMitchell, rfNearest, rfLinear};

// ------------------------------------------------------------------ kernels and taps

TEST(ResampleKernel, ValuesAndSupports) {
  // The points sit on breakpoints, on interval ends and at a few interior distances. Hermite at
  // 0.25 is (0.5 - 3) * 0.0625 + 1 = 0.84375, and Lanczos3 at 0.5 is sinc(1/2) * sinc(1/6) = 2/pi
  // * 3/pi = 6/pi^2.
  struct Case {
    TResampleFilter f;
    double x, expected;
  } cases[] = {
      {rfTriangle, 0.5, 0.5},          {rfTriangle, -0.25, 0.75},      {rfTriangle, 1.0, 0.0},
      {rfHermite, 0.5, 0.5},           {rfHermite, 0.25, 0.84375},     {rfBell, 0.0, 0.75},
      {rfBell, 1.0, 0.125},            {rfBell, -1.5, 0.0},            {rfBSpline, 0.0, 2.0 / 3},
      {rfBSpline, 1.0, 1.0 / 6},       {rfBSpline, 1.5, 0.125 / 6},       {rfLanczos3, 0.0, 1.0},
      {rfLanczos3, 0.5, 6 / (M_PI * M_PI)}, {rfLanczos3, 3.0, 0.0},    {rfMitchell, 0.0, 8.0 / 9},
      {rfMitchell, 1.0, 1.0 / 18},     {rfMitchell, 2.0, 0.0},         {rfNearest, 0.5, 1.0},
      {rfNearest, -0.5, 0.0},          {rfNearest, 0.7, 0.0},          {rfLinear, -1.0, 0.0},
      {rfLinear, -0.5, 0.5},           {rfLinear, 0.0, 1.0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(ResampleKernel(c.f, c.x), c.expected, 1e-12) << int(c.f) << " at " << c.x;
  const double supports[] = {1, 1, 1.5, 2, 3, 2, 1, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ResampleSupport(kKernelFilters[i]), supports[i]);
  // Filters that do not run through the kernel passes report a support of 0.
  EXPECT_EQ(ResampleSupport(rfNone), 0.0);
  EXPECT_EQ(ResampleSupport(rfBicubic), 0.0);
}

using Taps = std::vector<std::vector<TResampleTap>>;

// Taps are listed in the order of their unmirrored source positions, and mirrored duplicates stay
// separate instead of being merged. That is why index 1 can appear twice in one list, before and
// after index 0.
TEST(ResampleTaps, HandWorkedLists) {
  // Triangle 2 -> 3: centres 0, 0.5, 1.
  EXPECT_EQ(ResampleTapLists(2, 3, rfTriangle), (Taps{{{0, 256}}, {{0, 128}, {1, 128}}, {{1, 256}}}));
  // Nearest keeps only -0.5 < x <= 0.5 although its support is 1.
  EXPECT_EQ(ResampleTapLists(2, 3, rfNearest), (Taps{{{0, 256}}, {{0, 256}}, {{1, 256}}}));
  // Triangle shrinking 5 -> 3 (scale 1/2, half-width 2), mirrored at both ends.
  EXPECT_EQ(ResampleTapLists(5, 3, rfTriangle),
            (Taps{{{1, 64}, {0, 128}, {1, 64}}, {{1, 64}, {2, 128}, {3, 64}}, {{3, 64}, {4, 128}, {4, 64}}}));
  // Lanczos3 enlarging 2 -> 3, middle pixel: weights 6, -35, 156 (k(2.5), k(1.5),
  // k(0.5) times 256, rounded), source indexes mirrored (-2 -> 2 -> 1, 3 -> 0).
  const Taps l = ResampleTapLists(2, 3, rfLanczos3);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[1], (std::vector<TResampleTap>{{1, 6}, {1, -35}, {0, 156}, {1, 156}, {1, -35}, {0, 6}}));
  // At centre 0 the other taps lie at whole-number distances, where Lanczos3 is zero, so a single
  // full-weight tap remains and the edge pixel is copied.
  EXPECT_EQ(l[0], (std::vector<TResampleTap>{{0, 256}}));
  // B-spline blurs an unchanged axis: 1/6, 2/3, 1/6 -> 43, 171, 43.
  EXPECT_EQ(ResampleTapLists(3, 3, rfBSpline)[1], (std::vector<TResampleTap>{{0, 43}, {1, 171}, {2, 43}}));
  // Not a kernel filter, or no pixels: no lists.
  EXPECT_TRUE(ResampleTapLists(4, 2, rfFastLinear).empty());
  EXPECT_TRUE(ResampleTapLists(0, 2, rfTriangle).empty());
}

TEST(ResampleTaps, MatchReferenceForEveryFilter) {
  // Covers enlarging, shrinking, an unchanged length and one-pixel axes, where the scale formula
  // switches to the plain ratio.
  const int sizes[][2] = {{2, 3}, {3, 2}, {5, 3}, {7, 16}, {16, 7}, {10, 3}, {1, 4}, {4, 1}, {9, 9}, {100, 37}};
  for (TResampleFilter f : kKernelFilters)
    for (auto& s : sizes) {
      const Taps got = ResampleTapLists(s[0], s[1], f);
      const Taps want = RefTaps(s[0], s[1], f);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        if (want[i].empty()) continue;  // handled by the all-zero rule (see below)
        EXPECT_EQ(got[i], want[i]) << "filter " << int(f) << " " << s[0] << "->" << s[1] << " dest " << i;
        // The stored count never exceeds trunc(2w + 1).
        const double scale = (s[0] == 1 || s[1] == 1) ? double(s[1]) / s[0] : double(s[1] - 1) / (s[0] - 1);
        const double w = scale >= 1 ? ResampleSupport(f) : ResampleSupport(f) / scale;
        // Triangle 5 -> 3 has w = 2, so the bound is 5. Only three taps are stored, because the
        // two at distance 2 have weight 0.
        EXPECT_LE(got[i].size(), size_t(2 * w + 1));
      }
    }
}

TEST(ResampleTaps, HugeShrinkFallsBackToMean) {
  // 2000 -> 1 with a triangle: every weight rounds to 0; the pixel becomes
  // the mean of the pixels under the kernel instead of black.
  const Taps t = ResampleTapLists(2000, 1, rfTriangle);
  ASSERT_EQ(t.size(), 1u);
  ASSERT_FALSE(t[0].empty());
  // The largest weight would have been 256 / 2000 = 0.128, which rounds to 0. With weight 1 on
  // each tap the total equals the number of taps, so the usual division by the total yields the
  // mean.
  for (const TResampleTap& tap : t[0]) EXPECT_EQ(tap.weight, 1);
  auto src = Make(2000, 1, ie24RGB);
  src->Fill(double(RGBColor(10, 20, 30)));
  auto dst = Resampled(*src, 1, 1, rfTriangle);
  EXPECT_EQ(dst->GetPixel24(0, 0), MakeRGB(10, 20, 30));
}

// ------------------------------------------------------------------ kernel path

TEST(ResampleKernelPath, TriangleMiddlePixel) {
  auto src = Gray8({{0, 255}});
  auto dst = Resampled(*src, 3, 1, rfTriangle);
  EXPECT_EQ(GrayRow(*dst, 0), (std::vector<int>{0, 127, 255}));
  // Three channels: (128 * 0 + 128 * 255) div 256 = 127.
  auto rgb = Make(2, 1, ie24RGB);
  rgb->SetPixel24(0, 0, MakeRGB(0, 0, 0));
  rgb->SetPixel24(1, 0, MakeRGB(255, 255, 255));
  auto out = Resampled(*rgb, 3, 1, rfTriangle);
  EXPECT_EQ(out->GetPixel24(1, 0), MakeRGB(127, 127, 127));
}

TEST(ResampleKernelPath, LanczosNegativeLobes) {
  // (6 - 35 + 156) * 255 ... : sum 255 * 92, total 254 -> 92.
  auto src = Gray8({{0, 255}});
  // The taps that land on the white pixel, directly or by mirroring, weigh 6, -35, 156 and -35,
  // together 92. Then 92 * 255 / 254 = 92.36 truncates to 92.
  auto dst = Resampled(*src, 3, 1, rfLanczos3);
  EXPECT_EQ(GrayRow(*dst, 0), (std::vector<int>{0, 92, 255}));
}

// Both settings of the SIMD switch have to match the reference exactly, with no tolerance. The
// sizes combine enlarging on one axis with shrinking on the other, and include one-pixel widths
// and heights.
TEST(ResampleKernelPath, MatchesReferenceArithmetic) {
  EnvGuard guard;
  for (bool wide : {true, false}) {
  SetResampleWideSimd(wide);
  const int sizes[][4] = {{13, 11, 29, 7}, {40, 25, 17, 9}, {5, 6, 23, 31}, {31, 4, 3, 12}, {7, 1, 15, 1}, {1, 9, 4, 3}};
  for (TResampleFilter f : kKernelFilters)
    for (auto& s : sizes) {
      // Adding the filter number to the seed gives each filter its own picture.
      auto rgb = Random24(s[0], s[1], 7u + f);
      auto d24 = Resampled(*rgb, s[2], s[3], f);
      ASSERT_EQ(d24->PixelFormat(), ie24RGB);
      // Three-channel images use the signed rule for a zero total in the horizontal pass, while
      // the gray comparison below passes false. Mixing the two up would only show where a list's
      // weights cancel out.
      EXPECT_EQ(Pixels24(*d24), RefKernelResample(Pixels24(*rgb), s[0], s[1], 3, s[2], s[3], f, true))
          << "filter " << int(f) << " " << s[0] << "x" << s[1] << "->" << s[2] << "x" << s[3];
      auto gray = Random8(s[0], s[1], 99u + f);
      auto d8 = Resampled(*gray, s[2], s[3], f);
      ASSERT_EQ(d8->PixelFormat(), ie8g);
      EXPECT_EQ(Pixels8(*d8), RefKernelResample(Pixels8(*gray), s[0], s[1], 1, s[2], s[3], f, false))
          << "gray filter " << int(f);
    }
  }
}

TEST(ResampleKernelPath, OneBitBecomesGray24) {
  auto src = Make(9, 5, ie1g);
  Lcg g{5};
  std::vector<int> values;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) {
      const bool white = g.Byte() & 1;
      src->SetPixel1(x, y, white);
      values.push_back(white ? 255 : 0);
    }
  auto dst = Resampled(*src, 14, 3, rfLanczos3);
  ASSERT_EQ(dst->PixelFormat(), ie24RGB);
  // The bits are treated as one channel of 0 or 255 with the unsigned zero-total rule, and the
  // single result is expected in all three output channels.
  const std::vector<int> want = RefKernelResample(values, 9, 5, 1, 14, 3, rfLanczos3, false);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 14; ++x) {
      const int v = want[size_t(y) * 14 + x];
      EXPECT_EQ(dst->GetPixel24(x, y), MakeRGB(uint8_t(v), uint8_t(v), uint8_t(v)));
    }
}

// Splitting rows between threads must not alter a byte of the colour or alpha data. The 613 x 389
// source is both shrunk and enlarged, so both directions of each filter are covered.
TEST(ResampleKernelPath, SameResultForAnyThreadCount) {
  EnvGuard guard;
  auto src = Random24(613, 389, 42);
  src->AlphaChannel();
  Lcg g{3};
  for (int y = 0; y < 389; ++y)
    for (int x = 0; x < 613; ++x) src->SetAlpha(x, y, g.Byte());
  // Every filter: the kernel passes, and the other paths that also split
  // their rows between threads.
  for (int fi = 0; fi < kResampleFilterCount; ++fi)
    for (auto size : {std::pair{301, 170}, std::pair{1201, 777}}) {
      const TResampleFilter f = TResampleFilter(fi);
      // The yardstick is one thread with wide SIMD off. The first entry of the thread list then
      // runs one thread with it on, which separates a SIMD difference from a threading difference.
      SetThreadCountOverride(1);
      SetResampleWideSimd(false);
      auto one = Resampled(*src, size.first, size.second, f);
      for (int threads : {1, 2, 7, 16}) {
        SetThreadCountOverride(threads);
        SetResampleWideSimd(threads != 2);  // the baseline loops on more threads too
        auto many = Resampled(*src, size.first, size.second, f);
        EXPECT_EQ(Bytes(*one), Bytes(*many)) << "filter " << int(f) << " threads " << threads;
        ASSERT_TRUE(many->HasAlphaChannel());
        EXPECT_EQ(Bytes(*one->AlphaChannel()), Bytes(*many->AlphaChannel())) << "alpha, filter " << int(f);
      }
    }
}

TEST(ResampleKernelPath, FileBackedRowsGiveTheSameResult) {
  EnvGuard guard;
  // Same seed and size, so the two sources differ only in where their rows are stored.
  auto mem = Random24(97, 61, 11);
  auto file = Random24(97, 61, 11, true);
  ASSERT_EQ(file->Location(), ieFile);
  for (TResampleFilter f : {rfLanczos3, rfMitchell, rfFastLinear, rfBilinear, rfBicubic, rfNone, rfProjectBW}) {
    auto a = Resampled(*mem, 45, 130, f);
    // Work rasters and destination on file as well.
    TIEBitmap::DefaultFileStorageThreshold = 0;
    auto dst = Make(45, 130, ie24RGB);
    ASSERT_TRUE(ResampleBitmap(file.get(), dst.get(), f));
    // Reset inside the loop, because the next round's memory result must again be computed under
    // the normal threshold.
    TIEBitmap::DefaultFileStorageThreshold = guard.threshold;
    EXPECT_EQ(Bytes(*a), Bytes(*dst)) << "filter " << int(f);
  }
}

// ------------------------------------------------------------------ nearest

TEST(ResampleNearest, TakesTruncatedColumns) {
  auto src = Gray8({{10, 20, 30, 40}});
  // The step is source size over destination size. For 4 -> 2 it is 2, giving columns 0 and 2; for
  // 4 -> 6 it is 2/3, giving 0, 0, 1, 2, 2, 3 after truncation.
  EXPECT_EQ(GrayRow(*Resampled(*src, 2, 1, rfNone), 0), (std::vector<int>{10, 30}));
  EXPECT_EQ(GrayRow(*Resampled(*src, 6, 1, rfNone), 0), (std::vector<int>{10, 10, 20, 30, 30, 40}));
  auto tall = Gray8({{1}, {2}, {3}});
  auto t = Resampled(*tall, 1, 2, rfNone);  // rows trunc(0 * 1.5), trunc(1 * 1.5)
  EXPECT_EQ(t->GetPixel8(0, 0), 1);
  EXPECT_EQ(t->GetPixel8(0, 1), 2);
}

TEST(ResampleNearest, KeepsEveryPixelFormat) {
  const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ieRGB48, ieCIELab, ie32RGB};
  for (TIEPixelFormat f : formats) {
    auto src = Make(5, 3, f);
    const int bpp = src->BitCount();
    Lcg g{uint32_t(f)};
    for (int y = 0; y < 3; ++y) {
      uint8_t* r = src->Row(y);
      // Random bytes go straight into the rows, whatever the format's sample type. For float
      // pixels these may form NaN, which is unequal to itself, so the check below compares memory
      // instead of values.
      for (int i = 0; i < src->RowLen(); ++i) r[i] = g.Byte();
    }
    if (f == ie8p) src->SetPaletteEntry(7, MakeRGB(1, 2, 3));
    auto dst = Resampled(*src, 8, 2, rfNone);
    ASSERT_EQ(dst->PixelFormat(), f);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 8; ++x) {
        // The ratio is computed first, then multiplied and truncated. For 5 -> 8 the step is
        // 0.625, so column 7 reads source column 4 (4.375), the last one.
        const int sx = int(x * (5.0 / 8)), sy = int(y * (3.0 / 2));
        if (f == ie1g) {
          EXPECT_EQ(dst->GetPixel1(x, y), src->GetPixel1(sx, sy));
        } else {
          const size_t b = size_t(bpp / 8);
          EXPECT_EQ(0, std::memcmp(dst->Row(y) + x * b, src->Row(sy) + sx * b, b)) << "format " << int(f);
        }
      }
    if (f == ie8p) {
      EXPECT_EQ(dst->PaletteEntry(7), MakeRGB(1, 2, 3));
    }
  }
}

// ------------------------------------------------------------------ fast linear

TEST(ResampleFastLinear, ShrinkMeansAndEnlargeFractions) {
  // The first mean is (0 + 100 + 200) / 3 = 100 and the second is pixel 2 alone. The 255 at the
  // end belongs to neither block.
  auto src = Gray8({{0, 100, 200, 255}});
  // Shrink: pixels 0..2 and 2..2 (neighbouring blocks share an edge pixel).
  EXPECT_EQ(GrayRow(*Resampled(*src, 2, 1, rfFastLinear), 0), (std::vector<int>{100, 200}));
  // Enlarging 2 -> 4 steps through the source by 0.5. Positions 1 and 1.5 both give 255, because
  // the last pixel has no right neighbour to blend with.
  auto two = Gray8({{0, 255}});
  // Enlarge: 0 + floor(255 * 65536 / 131072) = 127.
  EXPECT_EQ(GrayRow(*Resampled(*two, 4, 1, rfFastLinear), 0), (std::vector<int>{0, 127, 255, 255}));
  // Falling values use the floor: 255 + floor(-255 / 2) = 127.
  auto down = Gray8({{255, 0}});
  EXPECT_EQ(GrayRow(*Resampled(*down, 4, 1, rfFastLinear), 0), (std::vector<int>{255, 127, 0, 0}));
  // An unchanged width averages each pixel with its right neighbour.
  auto rows = Gray8({{0, 100, 200}, {0, 100, 200}});
  EXPECT_EQ(GrayRow(*Resampled(*rows, 3, 1, rfFastLinear), 0), (std::vector<int>{50, 150, 200}));
}

TEST(ResampleFastLinear, VerticalInterpolationAndMeans) {
  auto col = Gray8({{0}, {200}});
  auto up = Resampled(*col, 1, 4, rfFastLinear);
  EXPECT_EQ(Pixels8(*up), (std::vector<int>{0, 100, 200, 200}));
  auto tall = Gray8({{0}, {30}, {60}, {90}, {120}, {150}});
  // Rows trunc(j / 0.5) .. trunc(min(j + 1, 2) / 0.5): 0..2, 2..4, 4..4.
  auto down = Resampled(*tall, 1, 3, rfFastLinear);
  // These are the means of 0, 30, 60 and of 60, 90, 120, followed by 120 alone. The row holding
  // 150 is not read.
  EXPECT_EQ(Pixels8(*down), (std::vector<int>{30, 90, 120}));
}

TEST(ResampleFastLinear, ThreeChannelsAndOneBit) {
  auto rgb = Make(2, 1, ie24RGB);
  rgb->SetPixel24(0, 0, MakeRGB(0, 100, 255));
  rgb->SetPixel24(1, 0, MakeRGB(255, 0, 1));
  auto out = Resampled(*rgb, 4, 1, rfFastLinear);
  // Halfway between the two pixels, red is 127.5 rounded down to 127, green falls from 100 to 50,
  // and blue is 255 + floor(-254 / 2) = 128.
  EXPECT_EQ(out->GetPixel24(1, 0), MakeRGB(127, 50, 128));
  // One bit shrinking on both axes: block means of 0/255.
  auto bits = Make(4, 4, ie1g);
  bits->Fill(0);
  bits->SetPixel1(0, 0, true);
  bits->SetPixel1(1, 1, true);
  auto g = Resampled(*bits, 2, 2, rfFastLinear);
  ASSERT_EQ(g->PixelFormat(), ie24RGB);
  // Block of (0,0): columns trunc(-1)..trunc(1) -> 0..1, rows 0..1: 2 whites of 4.
  EXPECT_EQ(g->GetPixel24(0, 0), MakeRGB(127, 127, 127));
  // Block of (1,1): columns and rows 1..3: 1 white of 9 -> 255 div 9 = 28.
  EXPECT_EQ(g->GetPixel24(1, 1), MakeRGB(28, 28, 28));
  // One bit enlarging: 17-bit interpolation between 0 and 255.
  auto pair = Make(2, 1, ie1g);
  pair->Fill(0);
  pair->SetPixel1(1, 0, true);
  // A 1-bit source takes the fast linear arithmetic even for rfBilinear, hence 127 here. The same
  // values in an 8-bit gray image give 128 on the area path, as EnlargeInterpolatesAtSegmentEnds
  // shows.
  auto e = Resampled(*pair, 4, 1, rfBilinear);
  EXPECT_EQ(e->GetPixel24(1, 0), MakeRGB(127, 127, 127));
  EXPECT_EQ(e->GetPixel24(2, 0), MakeRGB(255, 255, 255));
}

// ------------------------------------------------------------------ area path

TEST(ResampleArea, AreaMeanRoundsHalfToEven) {
  // Both ties are needed to pin the rule down: rounding halves up would turn 16.5 into 17, and
  // truncating would turn 15.5 into 15.
  EXPECT_EQ(Pixels8(*Resampled(*Gray8({{12, 21}}), 1, 1, rfBilinear)), (std::vector<int>{16}));  // 16.5
  EXPECT_EQ(Pixels8(*Resampled(*Gray8({{11, 20}}), 1, 1, rfBilinear)), (std::vector<int>{16}));  // 15.5
  EXPECT_EQ(Pixels8(*Resampled(*Gray8({{10, 20}, {30, 40}}), 1, 1, rfBicubic)), (std::vector<int>{25}));
}

TEST(ResampleArea, EnlargeInterpolatesAtSegmentEnds) {
  // Segments of 2 -> 4: ends at 0.5 (fraction 0.5), 1.0, then 1.5 and 2.0 in
  // the last source pixel (its right neighbour repeats it).
  EXPECT_EQ(Pixels8(*Resampled(*Gray8({{0, 255}}), 4, 1, rfBilinear)), (std::vector<int>{128, 255, 255, 255}));
  // Cubic at fraction 0.5: -1/8, 5/8, 5/8, -1/8 of (0, 0, 200, 200) = 100.
  // Then 5/8 * 200 + 5/8 * 200 - 1/8 * 200 = 225 (overshoot) and 200 at fraction 1.
  EXPECT_EQ(Pixels8(*Resampled(*Gray8({{0, 200}}), 4, 1, rfBicubic)), (std::vector<int>{100, 200, 225, 200}));
  // Three pixels (0, 100, 40) -> 6: 62.5 - 5 = 57.5 -> 58; 62.5 + 25 - 5 = 82.5 -> 82.
  auto r = Pixels8(*Resampled(*Gray8({{0, 100, 40}}), 6, 1, rfBicubic));
  // The first and third values are ties that go to the even neighbour, one upwards and one
  // downwards. The second falls exactly on source pixel 1 and reproduces it.
  EXPECT_EQ(r[0], 58);
  EXPECT_EQ(r[1], 100);
  EXPECT_EQ(r[2], 82);
}

TEST(ResampleArea, FormatsKeptAndSixteenBitSamples) {
  auto g16 = Make(3, 2, ie16g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) g16->SetPixel16(x, y, uint16_t(1000 * (x + 1) + 20000 * y));
  auto c = Resampled(*g16, 6, 3, rfBicubic);
  EXPECT_EQ(c->PixelFormat(), ie16g);
  // The kernel filters keep 16 bits too.
  auto h = Resampled(*g16, 6, 3, rfHermite);
  EXPECT_EQ(h->PixelFormat(), ie16g);
  // Shrinking a 16-bit image to one pixel is the mean of all six.
  auto one = Resampled(*g16, 1, 1, rfBilinear);
  // The samples are 1000, 2000, 3000, 21000, 22000 and 23000; their sum of 72000 divided by 6 is
  // 12000.
  EXPECT_EQ(one->GetPixel16(0, 0), 12000);
  auto rgb48 = Make(2, 1, ieRGB48);
  rgb48->SetPixel48(0, 0, TRGB48{0, 65535, 1000});
  rgb48->SetPixel48(1, 0, TRGB48{65535, 0, 3001});
  auto m = Resampled(*rgb48, 1, 1, rfBilinear);
  ASSERT_EQ(m->PixelFormat(), ieRGB48);
  EXPECT_EQ(m->GetPixel48(0, 0), (TRGB48{32768, 32768, 2000}));  // 32767.5 -> 32768, 2000.5 -> 2000
  // Other formats fall back to the triangle kernel (and become ie24RGB).
  auto pal = Make(4, 1, ie8p);
  for (int i = 0; i < 4; ++i) pal->SetPaletteEntry(i, MakeRGB(uint8_t(60 * i), 0, 0));
  for (int i = 0; i < 4; ++i) pal->SetPixel8(i, 0, uint8_t(i));
  auto t = Resampled(*pal, 2, 1, rfBilinear);
  ASSERT_EQ(t->PixelFormat(), ie24RGB);
  // The reference gets the palette colours, not the indexes, in blue, green, red order; the red
  // values 0, 60, 120 and 180 therefore come third in each group.
  const std::vector<int> want = RefKernelResample({0, 0, 0, 0, 0, 60, 0, 0, 120, 0, 0, 180}, 4, 1, 3, 2, 1,
                                                  rfTriangle, true);
  EXPECT_EQ(Pixels24(*t), want);
}

// Interpolation and area weights have to add up to exactly one at every position. Any shortfall
// would shift a flat colour, most likely at the borders or on one-pixel axes.
TEST(ResampleArea, ConstantImagesStayConstant) {
  for (TResampleFilter f : {rfBilinear, rfBicubic})
    for (auto s : {std::array<int, 4>{7, 5, 3, 11}, {3, 3, 10, 10}, {10, 10, 3, 4}, {1, 1, 5, 3}, {9, 1, 1, 4}}) {
      auto src = Make(s[0], s[1], ie24RGB);
      src->Fill(double(RGBColor(200, 7, 99)));
      auto dst = Resampled(*src, s[2], s[3], f);
      for (int y = 0; y < s[3]; ++y)
        for (int x = 0; x < s[2]; ++x) ASSERT_EQ(dst->GetPixel24(x, y), MakeRGB(200, 7, 99)) << int(f);
    }
}

// ------------------------------------------------------------------ projection

TEST(ResampleProjection, BlackWinsAndWhiteWins) {
  auto bits = [](std::vector<bool> v) {
    auto b = Make(int(v.size()), 1, ie1g);
    for (size_t i = 0; i < v.size(); ++i) b->SetPixel1(int(i), 0, v[i]);
    return b;
  };
  auto row = [](TIEBitmap& b) {
    std::vector<bool> v;
    for (int x = 0; x < b.Width(); ++x) v.push_back(b.GetPixel1(x, 0));
    return v;
  };
  // Column 0 covers source column 0; column 1 covers 0..2 (column 3 is never covered).
  auto a = Resampled(*bits({true, true, false, true}), 2, 1, rfProjectBW);
  ASSERT_EQ(a->PixelFormat(), ie1g);
  // True is white. Column 1 turns black because source column 2 is black, although columns 0 and 1
  // are white.
  EXPECT_EQ(row(*a), (std::vector<bool>{true, false}));
  // The only white pixel sits in column 3, which no output column covers, so both results stay
  // black even though white wins.
  EXPECT_EQ(row(*Resampled(*bits({false, false, false, true}), 2, 1, rfProjectWB)), (std::vector<bool>{false, false}));
  EXPECT_EQ(row(*Resampled(*bits({false, true, false, false}), 2, 1, rfProjectWB)), (std::vector<bool>{false, true}));
  // 24-bit: black needs all channels <= 127, white all >= 129; 128 is neither.
  auto rgb = Make(3, 1, ie24RGB);
  rgb->SetPixel24(0, 0, MakeRGB(127, 127, 127));
  rgb->SetPixel24(1, 0, MakeRGB(128, 128, 128));
  rgb->SetPixel24(2, 0, MakeRGB(129, 200, 129));
  auto bw = Resampled(*rgb, 6, 1, rfProjectBW);
  ASSERT_EQ(bw->PixelFormat(), ie1g);
  // Columns k cover trunc((k-1) / 2) .. trunc(k / 2).
  EXPECT_EQ(row(*bw), (std::vector<bool>{false, false, false, true, true, true}));
  // Output column 3 covers only the middle pixel, whose 128 counts as neither black nor white. It
  // takes the losing colour of each filter: white under rfProjectBW above, black under rfProjectWB
  // here.
  auto wb = Resampled(*rgb, 6, 1, rfProjectWB);
  EXPECT_EQ(row(*wb), (std::vector<bool>{false, false, false, false, true, true}));
  // Rows: row 1 of 2 covers source rows 0..2 of 4.
  auto tall = Make(1, 4, ie1g);
  tall->Fill(1);
  // The one black pixel is in source row 3, outside the rows covered by either output row, so both
  // results remain white.
  tall->SetPixel1(0, 3, false);
  auto t = Resampled(*tall, 1, 2, rfProjectBW);
  EXPECT_TRUE(t->GetPixel1(0, 0));
  EXPECT_TRUE(t->GetPixel1(0, 1));
}

// ------------------------------------------------------------------ dispatch

// 48-bit kernel resampling: on smooth samples that are 8-bit values times
// 257 it agrees with the 24-bit path to within its truncations (three 8-bit
// steps), a flat image stays flat, and samples between the 8-bit steps
// survive.
TEST(ResampleWide, KernelFiltersAgreeWithTheEightBitPath) {
  const int w = 23, h = 17;
  auto rgb = Make(w, h, ie24RGB);
  auto wide = Make(w, h, ieRGB48);
  auto fine = Make(w, h, ieRGB48);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The gradients stay within 8 bits; red peaks at 22 * 5 + 16 * 7 = 222. A wrap from 255 to 0
      // would make a hard edge, and the tolerance below is meant for smooth samples.
      const uint8_t r = uint8_t(x * 5 + y * 7), g = uint8_t(x * 255 / (w - 1)),
                    b = uint8_t(x * y * 255 / ((w - 1) * (h - 1)));
      rgb->SetPixel24(x, y, MakeRGB(r, g, b));
      // 257 spreads 0..255 over the whole 16-bit range, since 255 * 257 = 65535.
      wide->SetPixel48(x, y, TRGB48{uint16_t(r * 257), uint16_t(g * 257), uint16_t(b * 257)});
      // 4321 is not a multiple of 257, so a detour through 8-bit samples could not return it
      // unchanged.
      fine->SetPixel48(x, y, TRGB48{4321, 4321, 4321});
    }
  for (TResampleFilter f : {rfTriangle, rfLanczos3, rfMitchell, rfHermite}) {
    for (auto [dw, dh] : {std::pair{11, 8}, std::pair{47, 35}}) {
      SCOPED_TRACE(std::to_string(int(f)) + " " + std::to_string(dw));
      auto a = Resampled(*rgb, dw, dh, f);
      auto b = Resampled(*wide, dw, dh, f);
      ASSERT_EQ(b->PixelFormat(), ieRGB48);
      // Counts the samples that are more than three 8-bit steps apart; it does not hold the
      // largest difference.
      int worst = 0;
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
          const TRGB p = a->GetPixel24(x, y);
          const TRGB48 q = b->GetPixel48(x, y);
          for (double d : {q.r / 257.0 - p.r, q.g / 257.0 - p.g, q.b / 257.0 - p.b})
            if (std::abs(d) > 3.0) ++worst;
        }
      EXPECT_EQ(worst, 0);
      auto c = Resampled(*fine, dw, dh, f);
      EXPECT_EQ(c->GetPixel48(dw / 2, dh / 2), (TRGB48{4321, 4321, 4321}));
    }
  }
}

// Pins down which combinations keep the source format and which are converted. The destination
// starts in the source's format, so a different format afterwards was chosen by ResampleBitmap.
// The size change from 6 x 4 to 3 x 5 keeps the plain same-size copy out of play.
TEST(ResampleDispatch, DestinationFormats) {
  struct Case {
    TIEPixelFormat from;
    TResampleFilter filter;
    TIEPixelFormat to;
  } cases[] = {
      {ie1g, rfLanczos3, ie24RGB},  {ie1g, rfProjectBW, ie1g},     {ie1g, rfProjectWB, ie1g},
      {ie1g, rfBicubic, ie24RGB},   {ie1g, rfNone, ie1g},          {ie16g, rfBicubic, ie16g},
      {ie16g, rfHermite, ie16g},  {ie8g, rfProjectBW, ie8g},     {ie8g, rfBicubic, ie8g},
      {ie8g, rfMitchell, ie8g},     {ie8p, rfBilinear, ie24RGB},   {ie8p, rfNone, ie8p},
      {ieCMYK, rfTriangle, ie24RGB}, {ie32f, rfFastLinear, ie24RGB}, {ie24RGB, rfProjectWB, ie1g},
      {ieRGB48, rfBilinear, ieRGB48}, {ieRGB48, rfBell, ieRGB48},  {ie32RGB, rfBicubic, ie24RGB},
      {ieCIELab, rfNone, ieCIELab},
  };
  for (const Case& c : cases) {
    auto src = Make(6, 4, c.from);
    src->Fill(0);
    auto dst = Make(3, 5, c.from);
    ASSERT_TRUE(ResampleBitmap(src.get(), dst.get(), c.filter)) << int(c.from) << " " << int(c.filter);
    EXPECT_EQ(dst->PixelFormat(), c.to) << int(c.from) << " " << int(c.filter);
    EXPECT_EQ(dst->Width(), 3);
    EXPECT_EQ(dst->Height(), 5);
  }
}

TEST(ResampleDispatch, GrayProjectionUsesFastLinear) {
  auto src = Gray8({{0, 100, 200, 255}});
  // Same picture and same result as the fast linear shrink test. A real projection would have
  // produced only black and white.
  EXPECT_EQ(GrayRow(*Resampled(*src, 2, 1, rfProjectWB), 0), (std::vector<int>{100, 200}));
}

TEST(ResampleDispatch, AlphaFollowsTheFilterFamily) {
  auto src = Random24(9, 7, 1);
  auto alphaValues = Random8(9, 7, 2);
  src->SetAlphaChannel(alphaValues.get());
  for (TResampleFilter f : {rfBilinear, rfBicubic, rfProjectBW, rfFastLinear, rfLanczos3, rfNone}) {
    auto dst = Resampled(*src, 5, 12, f);
    ASSERT_TRUE(dst->HasAlphaChannel());
    // Bilinear, bicubic and projection resample alpha as fast linear.
    const TResampleFilter alphaFilter =
        (f == rfBilinear || f == rfBicubic || f == rfProjectBW) ? rfFastLinear : f;
    // The expected alpha comes from resampling the same values as an independent gray image, which
    // ties the alpha channel to a filter already covered by other tests.
    auto want = Resampled(*alphaValues, 5, 12, alphaFilter);
    EXPECT_EQ(Pixels8(*dst->AlphaChannel()), Pixels8(*want)) << int(f);
  }
  // The Full flag is carried over.
  src->AlphaChannel()->Fill(255);
  ASSERT_TRUE(src->AlphaChannel()->Full());
  auto full = Resampled(*src, 4, 4, rfTriangle);
  EXPECT_TRUE(full->AlphaChannel()->Full());
  // Without source alpha the destination has none.
  auto plain = Random24(5, 5, 3);
  auto d = Make(3, 3, ie24RGB);
  // Gives the destination an alpha channel of its own, so the check below shows that a stale one
  // is dropped when the source has none.
  d->AlphaChannel();
  ASSERT_TRUE(ResampleBitmap(plain.get(), d.get(), rfTriangle));
  EXPECT_FALSE(d->HasAlphaChannel());
}

// The copy applies to every filter, including those that would otherwise change the picture:
// B-spline blurs an unchanged axis, and projection would yield 1-bit output. Both dimensions have
// to match; fast linear with only the width unchanged still averages neighbours.
TEST(ResampleDispatch, SameSizeIsACopy) {
  auto src = Random24(11, 6, 9);
  src->AlphaChannel()->SetPixel8(2, 2, 17);
  for (int f = 0; f < kResampleFilterCount; ++f) {
    auto dst = Resampled(*src, 11, 6, TResampleFilter(f));
    EXPECT_EQ(Bytes(*dst), Bytes(*src)) << f;
    EXPECT_EQ(dst->AlphaChannel()->GetPixel8(2, 2), 17);
  }
}

// One-pixel axes and extreme ratios lead to the special cases of the scale formula, to mirrored
// indexes that need clamping, and to kernel weights that all round to 0, as with 256 / 10000 for a
// triangle.
TEST(ResampleDispatch, EdgeSizesNeverFail) {
  struct Size {
    int sw, sh, dw, dh;
  } sizes[] = {{1, 1, 5, 4},   {1, 1, 1, 3},   {10000, 1, 1, 10000}, {1, 10000, 1000, 1}, {10000, 1, 1, 1},
               {1, 10000, 1, 1}, {2, 2, 1, 1}, {3, 1, 3000, 2},      {4000, 3, 1, 2}};
  for (const Size& s : sizes)
    for (int f = 0; f < kResampleFilterCount; ++f) {
      auto src = Make(s.sw, s.sh, ie24RGB);
      // Three different channel values, so that a swapped channel would show up as well as a
      // change in brightness.
      src->Fill(double(RGBColor(40, 80, 160)));
      auto dst = Make(s.dw, s.dh, ie24RGB);
      ASSERT_TRUE(ResampleBitmap(src.get(), dst.get(), TResampleFilter(f)))
          << s.sw << "x" << s.sh << "->" << s.dw << "x" << s.dh << " filter " << f;
      ASSERT_EQ(dst->Width(), s.dw);
      ASSERT_EQ(dst->Height(), s.dh);
      if (f == rfProjectBW || f == rfProjectWB) continue;  // black and white output
      // A constant image stays constant, whatever the sizes.
      for (int y = 0; y < s.dh; y += std::max(1, s.dh / 7))
        for (int x = 0; x < s.dw; x += std::max(1, s.dw / 7))
          ASSERT_EQ(dst->GetPixel24(x, y), MakeRGB(40, 80, 160))
              << s.sw << "x" << s.sh << "->" << s.dw << "x" << s.dh << " filter " << f << " at " << x << "," << y;
    }
}

TEST(ResampleDispatch, RefusedInputs) {
  auto src = Random24(4, 4, 1);
  TIEBitmap empty;
  auto dst = Make(2, 2, ie24RGB);
  EXPECT_FALSE(ResampleBitmap(&empty, dst.get(), rfTriangle));
  // The target size is read from the destination, so an empty destination cannot be resampled
  // into.
  EXPECT_FALSE(ResampleBitmap(src.get(), &empty, rfTriangle));
  // Source and destination have to be separate bitmaps; resampling in place is refused.
  EXPECT_FALSE(ResampleBitmap(src.get(), src.get(), rfTriangle));
  EXPECT_FALSE(ResampleBitmap(nullptr, dst.get(), rfTriangle));
  EXPECT_FALSE(ResampleBitmap(src.get(), dst.get(), TResampleFilter(14)));
}

TEST(ResampleDispatch, ProgressStaysBelowOneHundredAndRises) {
  auto src = Random24(200, 150, 4);
  for (TResampleFilter f : {rfLanczos3, rfFastLinear, rfBicubic, rfProjectBW}) {
    std::vector<int> seen;
    auto dst = Make(90, 300, ie24RGB);
    // The callback appends to the vector without a lock, so the calls must not overlap even when
    // rows are processed on several threads.
    ASSERT_TRUE(ResampleBitmap(src.get(), dst.get(), f, [&](int p) { seen.push_back(p); }));
    ASSERT_FALSE(seen.empty()) << int(f);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
    EXPECT_LT(seen.back(), 100);
    // The last report lies between 90 and 99. The final 100 is left to the caller;
    // ResampleKeepsAspectAndSavesUndo expects it from TImageProc.
    EXPECT_GE(seen.back(), 90) << int(f);
  }
}

// ------------------------------------------------------------------ size rule

TEST(ResampleSizeRule, Table) {
  // -1 means in proportion to the other side, so 1000 x 750 at width 800 gives 750 * 800 / 1000 =
  // 600. 0 keeps the current size, and other negative values lose their sign. A proportional
  // result below 1 is raised to 1, as for 100 x 1000 at height 1. Two sides of -1, -7 with -1, and
  // an empty source are refused.
  struct Case {
    int w, h, nw, nh;
    bool ok;
    int ow, oh;
  } cases[] = {
      {1000, 750, 800, -1, true, 800, 600}, {800, 600, -1, 300, true, 400, 300}, {800, 600, -1, -1, false, 800, 600},
      {800, 600, 0, 0, true, 800, 600},     {800, 600, -5, 7, true, 5, 7},       {800, 600, 0, 30, true, 800, 30},
      {800, 600, -1, 0, true, 800, 600},    {100, 1000, -1, 1, true, 1, 1},      {800, 600, 20, -3, true, 20, 3},
      {0, 600, 10, 10, false, 0, 600},      {800, 600, -7, -1, false, 800, 600},
  };
  for (const Case& c : cases) {
    int ow = -99, oh = -99;
    EXPECT_EQ(ResampleTargetSize(c.w, c.h, c.nw, c.nh, ow, oh), c.ok) << c.nw << "," << c.nh;
    // Output sizes are compared only for accepted requests; the last two columns of refused rows
    // have no effect.
    if (c.ok) {
      EXPECT_EQ(ow, c.ow) << c.nw << "," << c.nh;
      EXPECT_EQ(oh, c.oh) << c.nw << "," << c.nh;
    }
  }
}

// ------------------------------------------------------------------ thread pool

TEST(ResampleThreads, PoolRunsEveryItemAndCoreCountIsPositive) {
  EnvGuard guard;
  EXPECT_GE(DetectedProcessorCoreCount(), 1);
  SetThreadCountOverride(5);
  EXPECT_EQ(ProcessorCoreCount(), 5);
  SetThreadCountOverride(0);
  EXPECT_EQ(ProcessorCoreCount(), DetectedProcessorCoreCount());
  std::vector<int> hits(20, 0);
  {
    TIEThreadPool pool;
    // i is captured by value because a task may run after the loop has moved on. Each task writes
    // its own slot, so no lock is needed, and storing i + 1 keeps a task that ran distinct from
    // the initial 0.
    for (int i = 0; i < 20; ++i) pool.Add([&hits, i] { hits[size_t(i)] = i + 1; });
    EXPECT_EQ(pool.Count(), 20);
    pool.WaitAll();
    EXPECT_EQ(pool.Count(), 0);
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(hits[size_t(i)], i + 1);
  TIEThreadPool failing;
  failing.Add([] { throw std::runtime_error("x"); });
  // An exception thrown inside a task is passed on to the thread that waits, instead of being lost
  // on a worker.
  EXPECT_THROW(failing.WaitAll(), std::runtime_error);
}

// ------------------------------------------------------------------ operations

TEST(ResampleOps, ResampleKeepsAspectAndSavesUndo) {
  TImageProc proc(true);
  proc.Bitmap()->Allocate(800, 600, ie24RGB);
  proc.Bitmap()->Fill(double(RGBColor(1, 2, 3)));
  int finished = 0;
  std::vector<int> progress;
  proc.OnFinishWork = [&](TImageProc&) { ++finished; };
  proc.OnProgress = [&](TImageProc&, int p) { progress.push_back(p); };
  // Width -1 follows from the height: 800 * 300 / 600 = 400.
  proc.Resample(-1, 300, rfLanczos3);
  EXPECT_EQ(proc.Bitmap()->Width(), 400);
  EXPECT_EQ(proc.Bitmap()->Height(), 300);
  EXPECT_EQ(proc.Bitmap()->GetPixel24(10, 10), MakeRGB(1, 2, 3));
  ASSERT_EQ(proc.UndoCount(), 1);
  // The caption records the request as it was passed in, so it shows -1 and not the computed 400.
  EXPECT_EQ(proc.UndoCaptions(0), "Resample -1, 300");
  EXPECT_EQ(proc.UndoBitmap(0)->Width(), 800);
  EXPECT_GE(finished, 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
}

// Requests that change nothing must leave no undo entry: both sides proportional, the current
// size, or an empty image.
TEST(ResampleOps, NoOpRequests) {
  TImageProc proc(true);
  proc.Bitmap()->Allocate(80, 60, ie24RGB);
  proc.Resample(-1, -1, rfTriangle);
  proc.Resample(80, 60, rfTriangle);
  EXPECT_EQ(proc.Bitmap()->Width(), 80);
  EXPECT_EQ(proc.Bitmap()->Height(), 60);
  EXPECT_EQ(proc.UndoCount(), 0);
  TImageProc empty(true);
  empty.Resample(10, 10, rfTriangle);
  EXPECT_TRUE(empty.Bitmap()->IsEmpty());
  EXPECT_EQ(empty.UndoCount(), 0);
  // Zero does not mean "keep" here as it does for Resample; the call leaves the image as it is.
  proc.ImageResize(0, 10);
  proc.ImageResize(80, 60);
  EXPECT_EQ(proc.Bitmap()->Width(), 80);
  EXPECT_EQ(proc.UndoCount(), 0);
}

TEST(ResampleOps, ResampleToLeavesTheImage) {
  TImageProc proc(true);
  proc.Bitmap()->Allocate(10, 8, ie8g);
  proc.Bitmap()->Fill(77);
  TIEBitmap out;
  // The output bitmap starts empty and receives its size and format from this call, unlike
  // ResampleBitmap, which refuses an empty destination. The height follows as 8 * 5 / 10 = 4.
  EXPECT_TRUE(proc.ResampleTo(&out, 5, -1, rfFastLinear));
  EXPECT_EQ(out.Width(), 5);
  EXPECT_EQ(out.Height(), 4);
  EXPECT_EQ(out.PixelFormat(), ie8g);
  EXPECT_EQ(out.GetPixel8(2, 2), 77);
  EXPECT_EQ(proc.Bitmap()->Width(), 10);
  EXPECT_FALSE(proc.ResampleTo(&out, -1, -1, rfFastLinear));
}

TEST(ResampleOps, ImageResizeAlignments) {
  // A 4 x 3 picture with pixel (x, y) = 10 * y + x + 1, background 0.
  struct Case {
    // Alignment 0 is left or top, 1 is centred, 2 is right or bottom. The centred offset is (new -
    // old) / 2 in integer division, which truncates towards zero: going from height 3 to 2 gives
    // (2 - 3) / 2 = 0, so the bottom row is the one cut off.
    int w, h, ha, va;
    int dx, dy;  // where source (0, 0) lands (negative: cut off)
  } cases[] = {
      {6, 5, 0, 0, 0, 0}, {6, 5, 1, 1, 1, 1}, {6, 5, 2, 2, 2, 2}, {7, 6, 1, 1, 1, 1},  // (7-4)/2 = 1
      {2, 2, 0, 0, 0, 0}, {2, 2, 1, 1, -1, 0}, {2, 2, 2, 2, -2, -1}, {6, 2, 2, 1, 2, 0},
  };
  for (const Case& c : cases) {
    TImageProc proc(true);
    TIEBitmap* b = proc.Bitmap();
    b->Allocate(4, 3, ie8g);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) b->SetPixel8(x, y, uint8_t(10 * y + x + 1));
    proc.SetBackground(0);
    proc.ImageResize(c.w, c.h, c.ha, c.va, 255);
    // Fetched again after the resize, so the checks do not rely on the earlier pointer still being
    // current.
    b = proc.Bitmap();
    ASSERT_EQ(b->Width(), c.w);
    ASSERT_EQ(b->Height(), c.h);
    // An alpha fill of 255 adds no alpha channel; the next test covers the fill of 0, which does.
    EXPECT_FALSE(b->HasAlphaChannel());
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const int sx = x - c.dx, sy = y - c.dy;
        // Source pixels run from 1 to 24, so none of them can be mistaken for the background value
        // 0.
        const int want = (sx >= 0 && sx < 4 && sy >= 0 && sy < 3) ? 10 * sy + sx + 1 : 0;
        EXPECT_EQ(b->GetPixel8(x, y), want) << c.w << "x" << c.h << " align " << c.ha << c.va << " at " << x << ","
                                             << y;
      }
    ASSERT_EQ(proc.UndoCount(), 1);
    // This caption has no space after the comma, while the one for Resample does.
    EXPECT_EQ(proc.UndoCaptions(0), "ImageResize " + std::to_string(c.w) + "," + std::to_string(c.h));
  }
}

TEST(ResampleOps, ImageResizeFillAlphaAndTinyImages) {
  TImageProc proc(true);
  proc.Bitmap()->Allocate(2, 2, ie24RGB);
  proc.Bitmap()->Fill(double(clWhite));
  proc.SetBackground(RGBColor(9, 9, 9));
  // The picture stays at the left and columns 2 and 3 are new. With an alpha fill of 0 the old
  // area becomes opaque and the new one transparent, but the new pixels still receive the
  // background colour.
  proc.ImageResize(4, 2, 0, 0, 0);
  TIEBitmap* b = proc.Bitmap();
  ASSERT_TRUE(b->HasAlphaChannel());
  EXPECT_EQ(b->GetAlpha(1, 1), 255);
  EXPECT_EQ(b->GetAlpha(2, 0), 0);
  EXPECT_EQ(b->GetPixel24(3, 1), MakeRGB(9, 9, 9));
  EXPECT_EQ(b->GetPixel24(0, 0), MakeRGB(255, 255, 255));

  // A 1 x 1 image is cleared to the background first.
  TImageProc tiny(true);
  tiny.Bitmap()->Allocate(1, 1, ie24RGB);
  tiny.Bitmap()->Fill(double(clWhite));
  tiny.SetBackground(RGBColor(5, 6, 7));
  tiny.ImageResize(3, 2, 1, 1, 255);
  ASSERT_EQ(tiny.Bitmap()->Width(), 3);
  // Centring would put the old pixel at (1, 0), so finding the background there too shows that the
  // white did not survive.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(tiny.Bitmap()->GetPixel24(x, y), MakeRGB(5, 6, 7));
}

}  // namespace
}  // namespace lumora
