// Resampling kernels and paths: nearest pixel, the separable kernel filters
// with integer tap lists (threaded), fast linear in 17-bit fixed point, the
// area-segment bilinear/bicubic path and the black-and-white projections.
#include "proc/resample.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "proc/threadpool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace lumora {

namespace {

// Test switch: use the baseline (SSE2 / scalar) loops only.
std::atomic<bool> resampleNarrowOnly{false};

// ------------------------------------------------------------------ kernels

constexpr double kPi = 3.14159265358979323846264338327950288;
// Coefficients of the cubic pieces below, kept as constants so that both pieces of a kernel meet.
// Mitchell at distance 1 gives 1/18 from either formula.
constexpr double kOneSixth = 1.0 / 6.0;
constexpr double kTwoThirds = 2.0 / 3.0;
constexpr double kSixteenThirds = 16.0 / 3.0;
constexpr double kMinusSevenThirds = -7.0 / 3.0;
constexpr double kThirtyTwoThirds = 32.0 / 3.0;

// Samples one pixel apart get weights that add up to 1: at offset 0.25 they are 0.75 and 0.25.
double KTriangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}
// Same reach as the triangle, but flat at 0 and 1, which gives a softer start and a sharper
// middle. At offset 0.25 the two weights are 0.84375 and 0.15625.
double KHermite(double x) {
  x = std::fabs(x);
  return x < 1.0 ? (2.0 * x - 3.0) * x * x + 1.0 : 0.0;
}
// Two parabola pieces that meet at 0.5 with value 0.5. Exactly on a sample the weights are 0.125,
// 0.75 and 0.125, so this kernel smooths even where no move is needed.
double KBell(double x) {
  x = std::fabs(x);
  if (x < 0.5) return 0.75 - x * x;
  if (x < 1.5) {
    const double t = x - 1.5;
    return 0.5 * t * t;
  }
  return 0.0;
}
// On a sample the weights are 1/6, 2/3 and 1/6. None is negative, so the result cannot overshoot
// the source range, at the price of blur.
double KBSpline(double x) {
  x = std::fabs(x);
  if (x < 1.0) return 0.5 * x * x * x - x * x + kTwoThirds;
  if (x < 2.0) {
    const double t = 2.0 - x;
    return t * t * t * kOneSixth;
  }
  return 0.0;
}
// The value at 0 is the limit of the quotient and has to be given apart, since the formula would
// divide zero by zero.
double Sinc(double t) {
  if (t == 0.0) return 1.0;
  t *= kPi;
  return std::sin(t) / t;
}
// The first factor is 0 at whole distances other than 0, so a destination lying on a source pixel
// takes that pixel alone. Between distances 1 and 2 the weights are negative, so sums can leave
// 0..255 and rely on the clamp in Finish.
double KLanczos3(double x) {
  if (std::fabs(x) < 3.0) return Sinc(x) * Sinc(x / 3.0);
  return 0.0;
}
// The outer piece dips below zero, about -0.035 at distance 1.5, which sharpens edges slightly. At
// the centre the value is 8/9, not 1.
double KMitchell(double x) {
  x = std::fabs(x);
  const double x2 = x * x;
  if (x < 1.0) return (7.0 * x2 * x - 12.0 * x2 + kSixteenThirds) * kOneSixth;
  if (x < 2.0) return (kMinusSevenThirds * x2 * x + 12.0 * x2 - 20.0 * x + kThirtyTwoThirds) * kOneSixth;
  return 0.0;
}
// The interval is open on one side, so of two samples exactly half a pixel away one counts: x =
// 0.5 does, x = -0.5 does not.
double KNearest(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }
double KLinear(double x) {
  if (x >= -1.0 && x < 0.0) return 1.0 + x;
  if (x >= 0.0 && x < 1.0) return 1.0 - x;
  return 0.0;
}

// Kernel routine and support, indexed by the filter value (1..8).
struct TKernelEntry {
  double (*kernel)(double);
  // Half width of the source range visited around a centre. It may be wider than the kernel, as
  // for KNearest, because taps of weight 0 are dropped.
  double support;
};
static_assert(sizeof(TKernelEntry) == 16);
// The order must follow the filter values, as the filter is used directly as an index. Entry 0 is
// a placeholder that IsKernelFilter keeps from being called.
constexpr TKernelEntry kKernels[9] = {
    {nullptr, 0.0},  {KTriangle, 1.0}, {KHermite, 1.0}, {KBell, 1.5},   {KBSpline, 2.0},
    {KLanczos3, 3.0}, {KMitchell, 2.0}, {KNearest, 1.0}, {KLinear, 1.0},
};

// Relies on the kernel filters being consecutive values. It guards the indexing of kKernels, so
// callers test it first.
bool IsKernelFilter(TResampleFilter f) { return f >= rfTriangle && f <= rfLinear; }

// Round half to even (the default floating-point rounding mode).
inline int64_t RoundEven(double v) { return int64_t(std::nearbyint(v)); }

inline uint8_t Clamp255(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// ------------------------------------------------------------------ tap lists

// The stored taps of one axis: destination i owns taps[offset[i] .. offset[i+1]).
struct TSparseTaps {
  // Holds one entry more than there are destinations, starting with 0, so the end of the last list
  // needs no special case.
  std::vector<size_t> offset;
  // Kept in the order the source range is walked. An index can occur twice in one list where
  // mirroring folds the range back at an edge.
  std::vector<TResampleTap> taps;
};

// Each destination pixel gets a centre in source coordinates, and the source pixels within reach
// of the kernel are weighted in 256ths. Invalid counts or a filter without a kernel leave both
// lists empty and return false. On success each destination owns at least one tap, which
// BuildDenseTaps depends on.
bool BuildSparseTaps(int n, int m, TResampleFilter filter, TSparseTaps& out) {
  out.offset.clear();
  out.taps.clear();
  if (!IsKernelFilter(filter) || n < 1 || m < 1) return false;
  const TKernelEntry& k = kKernels[filter];
  // The end pixels of both sides are laid on each other: from 4 to 7 pixels the scale is 6 / 3 =
  // 2, and destination 6 is centred on source 3. With a single pixel on either side that formula
  // would give zero or divide by zero, so the plain ratio is used.
  const double scale = (n == 1 || m == 1) ? double(m) / double(n) : double(m - 1) / double(n - 1);
  const bool enlarge = scale >= 1.0;
  const double b = 1.0 / scale;
  // When shrinking, the kernel is stretched to cover the source pixels that are merged. Support 1
  // at scale 0.5 reaches 2 source pixels each way.
  const double w = enlarge ? k.support : k.support / scale;
  out.offset.reserve(size_t(m) + 1);
  out.offset.push_back(0);
  auto sourceIndex = [n](int64_t j) {
    // Positions beyond the edges are folded back: -1 becomes 1, and on the right n becomes n - 1.
    // The clamp catches ranges that reach further than one image length, which happens with very
    // small sources.
    if (j < 0) j = -j;
    if (j >= n) j = 2 * int64_t(n) - 1 - j;
    return int32_t(std::clamp<int64_t>(j, 0, n - 1));
  };
  for (int i = 0; i < m; ++i) {
    const double c = double(i) / scale;
    const int64_t lo = int64_t(std::floor(c - w));
    const int64_t hi = int64_t(std::ceil(c + w));
    const size_t first = out.taps.size();
    for (int64_t j = lo; j <= hi; ++j) {
      const double x = c - double(j);
      // Dividing by b when shrinking balances the larger number of taps, so the total stays near
      // 256. Enlarging 4 to 7 pixels with the triangle, destination 1 has centre 0.5 and gets 128
      // from source 0 and 128 from source 1.
      const double v = enlarge ? k.kernel(x) * 256.0 : k.kernel(x / b) * 256.0 / b;
      const int64_t weight = RoundEven(v);
      // Dropping zero weights shortens the lists without changing a sum, and leaves the test below
      // able to see that nothing was kept.
      if (weight != 0) out.taps.push_back({sourceIndex(j), int32_t(weight)});
    }
    if (out.taps.size() == first) {
      // Shrinking by more than about 512 rounds every weight to 0, which
      // would leave the pixel black: take the plain mean of the source pixels
      // under the kernel instead.
      for (int64_t j = lo; j <= hi; ++j) {
        const double x = c - double(j);
        // Parts of the kernel that are not positive are left out, so the equal weights of 1 form a
        // true mean with a positive total.
        if (k.kernel(enlarge ? x : x / b) > 0.0) out.taps.push_back({sourceIndex(j), 1});
      }
      // If even that finds nothing, the source pixel closest to the centre is taken, so the list
      // is not empty.
      if (out.taps.size() == first) out.taps.push_back({sourceIndex(RoundEven(c)), 1});
    }
    out.offset.push_back(out.taps.size());
  }
  return true;
}

// Divides a weighted sum by the weight total of its tap list. Dividends are
// below 2^31; a positive total uses a multiply-and-shift that gives exactly
// the truncating quotient (m = ceil(2^(31+l) / d), l = ceil(log2 d)).
struct TDivider {
  // Zero and negative totals are possible with kernels that have negative weights; magic then
  // stays unset and Finish takes another branch.
  int32_t total = 0;
  uint64_t magic = 0;
  int shift = 0;

  // For t = 3, l is 2, the shift 33 and magic 2863311531, the rounded-up value of 2^33 / 3; a
  // dividend of 10 then gives 3. The largest shift is 62, so the power still fits 64 bits.
  void Set(int32_t t) {
    total = t;
    if (t <= 0) return;
    int l = 0;
    while ((uint64_t(1) << l) < uint64_t(t)) ++l;
    shift = 31 + l;
    magic = ((uint64_t(1) << shift) + uint64_t(t) - 1) / uint64_t(t);
  }
};

// sum / total clamped to 0..255; a zero total divides by 256 (signed) when
// zeroSigned, else takes the sum as unsigned shifted right by 8.
inline uint8_t Finish(int32_t sum, const TDivider& d, bool zeroSigned) {
  if (d.total > 0) {
    // Negative sums end here, before the conversion to unsigned would turn them into huge values.
    if (sum <= 0) return 0;
    // The sum is below 2^31 and magic is at most 2^32, so the product fits 64 bits.
    const uint64_t q = (uint64_t(uint32_t(sum)) * d.magic) >> d.shift;
    return q > 255 ? 255 : uint8_t(q);
  }
  if (d.total < 0) return Clamp255(int64_t(sum) / d.total);
  if (zeroSigned) return Clamp255(sum / 256);
  // The two rules differ for negative sums. A sum of -256 gives -1 and then 0 when signed, but
  // 16777215 and then 255 when unsigned.
  const uint32_t u = uint32_t(sum) >> 8;
  return u > 255 ? 255 : uint8_t(u);
}

// The tap lists in executable form: per destination a contiguous run of
// source indexes start .. start+count-1 with the weights of equal indexes
// added up (0 where no tap falls). The integer sums are the same as over
// the stored taps.
struct TDenseTaps {
  // The run covers the lowest to the highest index used, so it can be read as one block of
  // neighbouring source pixels.
  std::vector<int32_t> start, count;
  std::vector<size_t> offset;
  std::vector<int32_t> weights;
  // Filled when fits16 holds and otherwise empty, so fits16 must be tested before reading it.
  std::vector<int16_t> weights16;  // the same, when every weight fits 16 bits
  std::vector<TDivider> div;
  // One flag for the whole axis: a single weight out of range turns the 16-bit loops off for every
  // destination.
  bool fits16 = true;
  // Three-channel groups of four taps for the wide path: per destination
  // groupCount[i] blocks of 16 int16 at groupOffset[i] (in blocks):
  // (w0 w1 w0 w1 w0 w1 0 0 | w2 w3 w2 w3 w2 w3 0 0), zero past the count.
  std::vector<int16_t> groups;
  std::vector<size_t> groupOffset;
  std::vector<int32_t> groupCount;
};

// Lays out the weights in blocks of four taps for the wide horizontal path.
void BuildTapGroups(TDenseTaps& d) {
  const size_t m = d.start.size();
  d.groupOffset.assign(m, 0);
  d.groupCount.assign(m, 0);
  d.groups.clear();
  size_t blocks = 0;
  for (size_t i = 0; i < m; ++i) {
    const int n = d.count[i];
    // Rounds up: 5 taps make 2 blocks, the second holding one real weight and three zeros.
    const int g = (n + 3) / 4;
    d.groupOffset[i] = blocks;
    d.groupCount[i] = g;
    blocks += size_t(g);
    const int16_t* w = d.weights16.data() + d.offset[i];
    for (int b = 0; b < g; ++b) {
      int16_t block[16] = {};
      for (int half = 0; half < 2; ++half) {
        const int k = 4 * b + 2 * half;
        // Zero weights past the count let the row loop run whole blocks; the extra pixels it reads
        // are multiplied by 0.
        const int16_t w0 = k < n ? w[k] : 0, w1 = k + 1 < n ? w[k + 1] : 0;
        for (int c = 0; c < 3; ++c) {
          // The pair is repeated once per channel to line up with bytes that are interleaved by
          // channel. The last two lanes of each half stay 0.
          block[half * 8 + 2 * c] = w0;
          block[half * 8 + 2 * c + 1] = w1;
        }
      }
      d.groups.insert(d.groups.end(), block, block + 16);
    }
  }
}

// Turns the sparse lists into runs without gaps, one run per destination, so that the row loops
// can step through source memory in order. Returns false when BuildSparseTaps does.
bool BuildDenseTaps(int n, int m, TResampleFilter filter, TDenseTaps& d) {
  TSparseTaps s;
  if (!BuildSparseTaps(n, m, filter, s)) return false;
  d.start.assign(size_t(m), 0);
  d.count.assign(size_t(m), 0);
  d.offset.assign(size_t(m) + 1, 0);
  d.div.assign(size_t(m), TDivider());
  d.weights.clear();
  d.fits16 = true;
  for (int i = 0; i < m; ++i) {
    const size_t a = s.offset[size_t(i)], e = s.offset[size_t(i) + 1];
    // These start values are replaced for every destination because no tap list is empty; an empty
    // one would make the length hi - lo + 1 meaningless.
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    int64_t total = 0;
    for (size_t t = a; t < e; ++t) {
      lo = std::min(lo, s.taps[t].index);
      hi = std::max(hi, s.taps[t].index);
      total += s.taps[t].weight;
    }
    const size_t base = d.weights.size();
    d.start[size_t(i)] = lo;
    d.count[size_t(i)] = hi - lo + 1;
    d.weights.resize(base + size_t(hi - lo + 1), 0);
    // Repeated indexes are added together here. For the bell kernel at scale 1, destination 0 has
    // taps 32, 192 and 32 at sources -1, 0 and 1; -1 folds to 1, so the run becomes 192, 64 with
    // total 256.
    for (size_t t = a; t < e; ++t) d.weights[base + size_t(s.taps[t].index - lo)] += s.taps[t].weight;
    d.offset[size_t(i) + 1] = d.weights.size();
    // The total is summed in 64 bits and limited to the range of the divider before it is
    // narrowed.
    d.div[size_t(i)].Set(int32_t(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX)));
  }
  for (int32_t w : d.weights)
    if (w < -32768 || w > 32767) d.fits16 = false;
  if (d.fits16) d.weights16.assign(d.weights.begin(), d.weights.end());
  return true;
}

// ------------------------------------------------------------------ rows

// Row access to a bitmap. Rows of memory and legacy images are looked up once
// into a table and may then be used from any thread; rows of a file-backed
// image come from ScanLine, one at a time, on the calling thread only.
class TRowAccess {
 public:
  // The table is built here, on the constructing thread, so the object must exist before slices
  // are started. One null row gives up the table, and Get then asks the bitmap each time.
  explicit TRowAccess(TIEBitmap* b) : b_(b) {
    const int h = b->Height();
    scratch_.assign(size_t(std::max(b->RowLen(), 1)) + 16, 0);
    direct_ = b->Location() != ieFile;
    if (direct_) {
      table_.resize(static_cast<size_t>(h));
      for (int y = 0; y < h && direct_; ++y) {
        table_[size_t(y)] = b->Row(y);
        if (!table_[size_t(y)]) direct_ = false;
      }
      if (!direct_) table_.clear();
    }
  }
  bool Direct() const { return direct_; }
  // Without the table, a later call may overwrite or replace the row returned earlier, so a caller
  // that needs two rows together must copy the first. In that mode rows without storage share the
  // scratch row.
  uint8_t* Get(int y) {
    if (direct_) return table_[size_t(y)];
    uint8_t* p = b_->Row(y);
    return p ? p : scratch_.data();
  }

 private:
  TIEBitmap* b_;
  bool direct_ = false;
  std::vector<uint8_t*> table_;
  std::vector<uint8_t> scratch_;
};

// Runs fn(begin, end, first) over rows 0 .. total-1 split into `threads`
// slices: slice t starts at t * (total div threads), the last slice takes the
// rest. Slice 0 runs on the calling thread (so progress is reported there),
// the others on pool threads.
template <class F>
void ParallelRows(int threads, int total, F&& fn) {
  if (total <= 0) return;
  // With fewer rows than threads the slices would have no rows, so the whole range runs on the
  // calling thread.
  if (threads < 2 || total < threads) {
    fn(0, total, true);
    return;
  }
  // 10 rows on 4 threads give slices 0-1, 2-3, 4-5 and 6-9.
  const int per = total / threads;
  TIEThreadPool pool;
  for (int t = 1; t < threads; ++t) {
    const int begin = t * per, end = t == threads - 1 ? total : begin + per;
    // The function is captured by reference. That holds because WaitAll runs before this call
    // returns.
    pool.Add([&fn, begin, end]() { fn(begin, end, false); });
  }
  fn(0, per, true);
  pool.WaitAll();
}

// Destination pixels of one pass below which another thread does not pay.
constexpr int64_t kPixelsPerThread = 16384;

// One thread per core when the rows of every raster involved are in memory;
// small images use fewer, so that starting threads costs less than it saves.
int ThreadsFor(bool parallel, int64_t pixels) {
  if (!parallel) return 1;
  // At least 1 and at most the number of cores: 100000 pixels ask for 6 threads.
  return int(std::clamp<int64_t>(pixels / kPixelsPerThread, 1, std::max(1, ProcessorCoreCount())));
}

// Progress reporting with a fixed scale, only when the value changes.
class TProgressMeter {
 public:
  // The added half keeps the final value just under 100: 200 of 200 steps give 99. The callback is
  // kept by reference and must outlive the meter.
  TProgressMeter(const TResampleProgress& cb, double count) : cb_(cb), scale_(100.0 / (count + 0.5)) {}
  void Report(double done) {
    if (!cb_) return;
    // Callers multiply the rows of slice 0 by the thread count, which is an estimate, so the value
    // is held within 0..100.
    const int p = std::clamp(int(done * scale_), 0, 100);
    if (p == last_) return;
    last_ = p;
    cb_(p);
  }

 private:
  const TResampleProgress& cb_;
  double scale_;
  // Starts at a value outside the range so that 0 is reported too. It has no lock; the slices
  // leave reporting to the one on the calling thread.
  int last_ = -1;
};

// Source row readers: copy one row into a buffer of width * channels bytes
// (one-bit rows are expanded to 0/255 bytes).
enum class TSourceKind { k24, k8, k1 };

void LoadRow(TSourceKind kind, const uint8_t* row, uint8_t* out, int width) {
  switch (kind) {
    case TSourceKind::k24: std::memcpy(out, row, size_t(width) * 3); break;
    case TSourceKind::k8: std::memcpy(out, row, size_t(width)); break;
    case TSourceKind::k1:
      // The top bit of a byte is the leftmost pixel. Using 0 and 255 lets one-bit images pass
      // through the same filters as gray ones.
      for (int x = 0; x < width; ++x) out[x] = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
      break;
  }
}

// ------------------------------------------------------------------ kernel path

// One row of the horizontal pass: line holds width * C source bytes (with at
// least 16 readable bytes after them).
template <int C>
void HorizontalRow(const uint8_t* line, uint8_t* out, const TDenseTaps& t, int dstW, bool zeroSigned) {
  const int32_t* W = t.weights.data();
  for (int x = 0; x < dstW; ++x) {
    const int32_t* w = W + t.offset[size_t(x)];
    const int n = t.count[size_t(x)];
    // First source pixel of the run; taps k = 0 .. n-1 follow it without gaps, so no index table
    // is read in the inner loop.
    const uint8_t* p = line + size_t(t.start[size_t(x)]) * C;
    const TDivider& d = t.div[size_t(x)];
    if constexpr (C == 3) {
      int32_t s0 = 0, s1 = 0, s2 = 0;
      int k = 0;
#if defined(__SSE2__)
      if (t.fits16) {
        // Two taps per step: bytes of pixel k and k+1 interleaved as 16-bit
        // lanes (b0 b1 g0 g1 r0 r1 . .) times (w0 w1 w0 w1 w0 w1 0 0).
        const int16_t* w16 = t.weights16.data() + t.offset[size_t(x)];
        const __m128i zero = _mm_setzero_si128();
        __m128i acc = _mm_setzero_si128();
        for (; k + 1 < n; k += 2) {
          int32_t a, b;
          // Four bytes are read for a three-byte pixel, so the read at the last pixel runs one
          // byte past the data. The padding after the line makes that valid.
          std::memcpy(&a, p + size_t(k) * 3, 4);
          std::memcpy(&b, p + size_t(k) * 3 + 3, 4);
          const __m128i px = _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)), zero);
          // The first weight goes in the low half and the second in the high half, matching the
          // interleaved bytes: weights 192 and 64 become 64 * 65536 + 192.
          const int32_t pair = int32_t(uint16_t(w16[k])) | int32_t(uint32_t(uint16_t(w16[k + 1])) << 16);
          // The top lane is 0, so the surplus fourth byte of each read has no part in the sums.
          const __m128i wv = _mm_set_epi32(0, pair, pair, pair);
          acc = _mm_add_epi32(acc, _mm_madd_epi16(px, wv));
        }
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
        s0 = lanes[0];
        s1 = lanes[1];
        s2 = lanes[2];
      }
#endif
      // Takes the odd tap left by the pairs, or the whole run when the SIMD loop did not apply.
      // Both use equal integer weights, so the split does not change the result.
      for (; k < n; ++k) {
        const int32_t wk = w[k];
        s0 += wk * p[size_t(k) * 3];
        s1 += wk * p[size_t(k) * 3 + 1];
        s2 += wk * p[size_t(k) * 3 + 2];
      }
      out[size_t(x) * 3] = Finish(s0, d, zeroSigned);
      out[size_t(x) * 3 + 1] = Finish(s1, d, zeroSigned);
      out[size_t(x) * 3 + 2] = Finish(s2, d, zeroSigned);
    } else {
      int32_t s = 0;
      int k = 0;
#if defined(__SSE2__)
      if (t.fits16) {
        const int16_t* w16 = t.weights16.data() + t.offset[size_t(x)];
        const __m128i zero = _mm_setzero_si128();
        __m128i acc = _mm_setzero_si128();
        // Eight taps per step. The multiply-add already joins neighbours in pairs, and the four
        // partial sums are added after the loop.
        for (; k + 8 <= n; k += 8) {
          const __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)), zero);
          const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w16 + k));
          acc = _mm_add_epi32(acc, _mm_madd_epi16(px, wv));
        }
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
        s = lanes[0] + lanes[1] + lanes[2] + lanes[3];
      }
#endif
      for (; k < n; ++k) s += w[k] * p[k];
      out[x] = Finish(s, d, zeroSigned);
    }
  }
}

// acc[i] += w * row[i] for i < n.
void AccumulateRow(int32_t* acc, const uint8_t* row, int32_t w, size_t n) {
  for (size_t i = 0; i < n; ++i) acc[i] += w * int32_t(row[i]);
}

// acc[i] += wa * a[i] + wb * b[i] for i < n (weights fit 16 bits).
void AccumulateRows2(int32_t* acc, const uint8_t* a, const uint8_t* b, int32_t wa, int32_t wb, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Same packing as in the horizontal pass: wa in the low half, wb in the high half. The casts to
  // 16 bits are why callers must check fits16 first.
  const int32_t pair = int32_t(uint16_t(int16_t(wa))) | int32_t(uint32_t(uint16_t(int16_t(wb))) << 16);
  const __m128i wv = _mm_set1_epi32(pair);
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // Bytes of both rows are paired by position, so one multiply-add yields wa * a + wb * b for
    // each column. The low and high unpacking keeps the sixteen results in column order.
    const __m128i lo = _mm_unpacklo_epi8(va, vb), hi = _mm_unpackhi_epi8(va, vb);
    const __m128i p0 = _mm_unpacklo_epi8(lo, zero), p1 = _mm_unpackhi_epi8(lo, zero);
    const __m128i p2 = _mm_unpacklo_epi8(hi, zero), p3 = _mm_unpackhi_epi8(hi, zero);
    __m128i* d = reinterpret_cast<__m128i*>(acc + i);
    _mm_storeu_si128(d, _mm_add_epi32(_mm_loadu_si128(d), _mm_madd_epi16(p0, wv)));
    _mm_storeu_si128(d + 1, _mm_add_epi32(_mm_loadu_si128(d + 1), _mm_madd_epi16(p1, wv)));
    _mm_storeu_si128(d + 2, _mm_add_epi32(_mm_loadu_si128(d + 2), _mm_madd_epi16(p2, wv)));
    _mm_storeu_si128(d + 3, _mm_add_epi32(_mm_loadu_si128(d + 3), _mm_madd_epi16(p3, wv)));
  }
#endif
  // Columns left over after the blocks of sixteen, or the whole row without SSE2.
  for (; i < n; ++i) acc[i] += wa * int32_t(a[i]) + wb * int32_t(b[i]);
}


#if defined(__x86_64__) && defined(__GNUC__)
#define LUMORA_RESAMPLE_AVX2 1

bool HasAvx2() {
  // The processor is asked once; the test switch is read at each call, so changing it affects the
  // next lookup.
  static const bool has = __builtin_cpu_supports("avx2");
  return has && !resampleNarrowOnly.load(std::memory_order_relaxed);
}

// q = s div d for 0 <= s <= 256 d - 1 in four or eight 32-bit lanes, with the
// divider's multiply-and-shift (magic below 2^32).
__attribute__((target("avx2"))) inline __m256i DivideLanes(__m256i s, __m256i magic, __m128i shift) {
  // The 32-bit multiply uses even lanes only, so the odd lanes are shifted down and done in a
  // second step. Quotients are at most 255, so joining the halves with OR cannot mix them.
  const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(s, magic), shift);
  const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(s, 32), magic), shift);
  return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

// Horizontal pass of one three-channel row, four taps per step.
__attribute__((target("avx2"))) void HorizontalRow3Avx2(const uint8_t* line, uint8_t* out, const TDenseTaps& t,
                                                         int dstW, bool zeroSigned) {
  // Puts each channel of two neighbouring pixels side by side and widens it with zero bytes, in
  // the weight order built by BuildTapGroups. The upper half does the same for pixels 2 and 3 of
  // the block.
  const __m256i shuffle = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                                           6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  const int16_t* groups = t.groups.data();
  for (int x = 0; x < dstW; ++x) {
    const uint8_t* p = line + size_t(t.start[size_t(x)]) * 3;
    const int16_t* w = groups + t.groupOffset[size_t(x)] * 16;
    const int g = t.groupCount[size_t(x)];
    __m256i acc = _mm256_setzero_si256();
    for (int b = 0; b < g; ++b) {
      // Loads 16 bytes although 12 are used. Counting the pixels of an incomplete block, the read
      // can pass the row data by up to 13 bytes, which the line buffer's padding covers.
      const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size_t(b) * 12));
      const __m256i v = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(px), shuffle);
      const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + size_t(b) * 16));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v, wv));
    }
    // The two halves hold the sums of different taps for the same three channels.
    const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    const TDivider& d = t.div[size_t(x)];
    uint8_t* o = out + size_t(x) * 3;
    // Below 2^23 the limit 256 * total - 1 still fits a signed 32-bit lane. Other totals,
    // including zero and negative ones, go through Finish.
    if (d.total > 0 && d.total < (1 << 23)) {
      const __m128i clamped =
          _mm_min_epi32(_mm_max_epi32(sum, _mm_setzero_si128()), _mm_set1_epi32(256 * d.total - 1));
      const __m256i q = DivideLanes(_mm256_zextsi128_si256(clamped), _mm256_set1_epi64x(int64_t(d.magic)),
                                    _mm_cvtsi32_si128(d.shift));
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(_mm256_castsi256_si128(q), _mm_setzero_si128()),
                                             _mm_setzero_si128());
      const uint32_t packed = uint32_t(_mm_cvtsi128_si32(bytes));
      o[0] = uint8_t(packed);
      o[1] = uint8_t(packed >> 8);
      o[2] = uint8_t(packed >> 16);
    } else {
      o[0] = Finish(_mm_cvtsi128_si32(sum), d, zeroSigned);
      o[1] = Finish(_mm_extract_epi32(sum, 1), d, zeroSigned);
      o[2] = Finish(_mm_extract_epi32(sum, 2), d, zeroSigned);
    }
  }
}

// out[i] = a[i] + floor((b[i] - a[i]) * f / 2^17), sixteen bytes per step;
// returns how many leading elements were done.
__attribute__((target("avx2"))) size_t LerpRowAvx2(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n,
                                                    int32_t f) {
  const __m256i fv = _mm256_set1_epi32(f);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i r[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i va = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i + 8 * h)));
      const __m256i vb = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i + 8 * h)));
      // The arithmetic shift rounds down for negative differences as Lerp17 does, so vector and
      // scalar columns agree. The largest product, 255 * 131071, fits 32 bits.
      r[h] = _mm256_add_epi32(va, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(vb, va), fv), 17));
    }
    // Packing works within 128-bit halves and leaves the two results interleaved; this permutation
    // puts the sixteen values back in order. The next one gathers the two used quarters after the
    // byte pack.
    const __m256i w = _mm256_permute4x64_epi64(_mm256_packs_epi32(r[0], r[1]), 0xD8);  // 0..7 | 8..15
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, _mm256_setzero_si256()), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
  }
  return i;
}

// acc[i] += wa * a[i] + wb * b[i], sixteen bytes per step.
__attribute__((target("avx2"))) void AccumulateRows2Avx2(int32_t* acc, const uint8_t* a, const uint8_t* b,
                                                          int32_t wa, int32_t wb, size_t n) {
  const int32_t pair = int32_t(uint16_t(int16_t(wa))) | int32_t(uint32_t(uint16_t(int16_t(wb))) << 16);
  const __m256i wv = _mm256_set1_epi32(pair);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i va = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
    const __m256i vb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(va, vb), wv);  // 0..3 | 8..11
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(va, vb), wv);  // 4..7 | 12..15
    __m256i* d = reinterpret_cast<__m256i*>(acc + i);
    // The unpacking above works per 128-bit half, so the sums come out as 0..3 with 8..11 and 4..7
    // with 12..15. Recombining low halves, then high halves, restores column order.
    _mm256_storeu_si256(d, _mm256_add_epi32(_mm256_loadu_si256(d), _mm256_permute2x128_si256(lo, hi, 0x20)));
    _mm256_storeu_si256(d + 1,
                        _mm256_add_epi32(_mm256_loadu_si256(d + 1), _mm256_permute2x128_si256(lo, hi, 0x31)));
  }
  for (; i < n; ++i) acc[i] += wa * int32_t(a[i]) + wb * int32_t(b[i]);
}

// out[i] = acc[i] div total clamped to 0..255 for a positive total below 2^23;
// returns how many leading elements were done (a multiple of 32).
__attribute__((target("avx2"))) size_t FinishRowAvx2(const int32_t* acc, uint8_t* out, size_t n, const TDivider& d) {
  const __m256i magic = _mm256_set1_epi64x(int64_t(d.magic));
  const __m128i shift = _mm_cvtsi32_si128(d.shift);
  const __m256i zero = _mm256_setzero_si256();
  // Needs a total within 1 .. 2^23 - 1, which the caller checks; a larger one would overflow this
  // limit. Clamping to it keeps each quotient within 0..255.
  const __m256i limit = _mm256_set1_epi32(256 * d.total - 1);
  // The two packing steps leave groups of four bytes alternating between the halves; this order
  // sorts them back.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i q[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + i + 8 * k));
      q[k] = DivideLanes(_mm256_min_epi32(_mm256_max_epi32(s, zero), limit), magic, shift);
    }
    const __m256i w01 = _mm256_packs_epi32(q[0], q[1]);  // 0..3 8..11 | 4..7 12..15 (per input)
    const __m256i w23 = _mm256_packs_epi32(q[2], q[3]);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w01, w23), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
  }
  // The caller finishes the remaining columns with Finish, starting at this index.
  return i;
}
#endif

// Describes one run of KernelResample. Callers fill it by position, so a change in field order has
// to be carried through to each of them.
struct TKernelJob {
  TIEBitmap* src;
  TIEBitmap* dst;
  TResampleFilter filter;
  TSourceKind kind;
  int channels;     // 1 or 3 in the work raster
  // Goes with channels = 1, as the vertical pass then reads one sum per pixel.
  bool grayTo3;     // one-channel result written to the three channels of ie24RGB
  bool zeroSignedH; // zero weight total in the horizontal pass: signed div 256
  // Allows threads, but they are used only when the rows of source, work raster and destination
  // are all directly reachable.
  bool threaded;
};

// Filters along x into a work raster of dw x sh, then along y into the destination. The
// destination must already have its size and format. Each pass splits its output rows among
// threads, and the second starts after the first is complete because it reads work rows from other
// slices.
bool KernelResample(const TKernelJob& job, const TResampleProgress& progress) {
  TIEBitmap* src = job.src;
  TIEBitmap* dst = job.dst;
  const int sw = src->Width(), sh = src->Height();
  const int dw = dst->Width(), dh = dst->Height();
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return false;
  TDenseTaps hx, vy;
  if (!BuildDenseTaps(sw, dw, job.filter, hx) || !BuildDenseTaps(sh, dh, job.filter, vy)) return false;
  const int C = job.channels;
#ifdef LUMORA_RESAMPLE_AVX2
  const bool wide = HasAvx2();
  // Grouped weights are laid out only if the wide three-channel routine can use them, as the
  // horizontal pass tests this vector.
  if (wide && C == 3 && hx.fits16) BuildTapGroups(hx);
#else
  const bool wide = false;
#endif
  TIEBitmap work;
  // The work raster holds bytes, so the horizontal result is divided and clamped to 0..255 before
  // the vertical pass sees it.
  if (!work.Allocate(dw, sh, C == 3 ? ie24RGB : ie8g)) return false;

  TRowAccess srows(src), wrows(&work), drows(dst);
  const bool parallel = job.threaded && srows.Direct() && wrows.Direct() && drows.Direct();
  const int threads = ThreadsFor(parallel, int64_t(sh) * dw);
  const int vthreads = ThreadsFor(parallel, int64_t(dh) * dw);
  // Progress over both passes: source rows, then destination rows.
  TProgressMeter meter(progress, double(sh) + double(dh));

  ParallelRows(threads, sh, [&](int begin, int end, bool first) {
    // One buffer per slice, so threads do not share it. The 32 spare bytes serve the row routines
    // that read beyond the last pixel.
    std::vector<uint8_t> line(size_t(sw) * size_t(C) + 32, 0);
    for (int y = begin; y < end; ++y) {
      LoadRow(job.kind, srows.Get(y), line.data(), sw);
      uint8_t* out = wrows.Get(y);
#ifdef LUMORA_RESAMPLE_AVX2
      if (C == 3 && !hx.groups.empty()) HorizontalRow3Avx2(line.data(), out, hx, dw, job.zeroSignedH);
      else
#endif
      if (C == 3) HorizontalRow<3>(line.data(), out, hx, dw, job.zeroSignedH);
      else HorizontalRow<1>(line.data(), out, hx, dw, job.zeroSignedH);
      // Slice 0 stands for the others: its row count times the thread count estimates the rows
      // done overall.
      if (first) meter.Report(double(y - begin) * threads + 1);
    }
  });

  const size_t n = size_t(dw) * size_t(C);
  ParallelRows(vthreads, dh, [&](int begin, int end, bool first) {
    std::vector<int32_t> acc(n);
    std::vector<uint8_t> copy;
    // Needed when a second request for a work row could invalidate the first.
    if (!wrows.Direct()) copy.resize(n);
    for (int y = begin; y < end; ++y) {
      std::fill(acc.begin(), acc.end(), 0);
      const int32_t* w = vy.weights.data() + vy.offset[size_t(y)];
      const int start = vy.start[size_t(y)], count = vy.count[size_t(y)];
      int k = 0;
      if (vy.fits16) {
        for (; k + 1 < count; k += 2) {
          // Gaps in a run and cancelled weights cost no row access.
          if (w[k] == 0 && w[k + 1] == 0) continue;
          const uint8_t* a = wrows.Get(start + k);
          if (!wrows.Direct()) {
            // The first row of the pair is saved before the second is fetched, since without
            // direct access both may come from one buffer.
            std::memcpy(copy.data(), a, n);
            a = copy.data();
          }
          const uint8_t* b = wrows.Get(start + k + 1);
#ifdef LUMORA_RESAMPLE_AVX2
          if (wide) AccumulateRows2Avx2(acc.data(), a, b, w[k], w[k + 1], n);
          else
#endif
          AccumulateRows2(acc.data(), a, b, w[k], w[k + 1], n);
        }
      }
      // Handles the odd last row, or the whole run when the weights do not fit 16 bits.
      for (; k < count; ++k)
        if (w[k] != 0) AccumulateRow(acc.data(), wrows.Get(start + k), w[k], n);
      const TDivider& d = vy.div[size_t(y)];
      uint8_t* out = drows.Get(y);
      if (job.grayTo3) {
        for (int x = 0; x < dw; ++x) {
          // Here a zero weight total takes the unsigned rule of Finish; zeroSignedH concerns the
          // horizontal pass alone.
          const uint8_t v = Finish(acc[size_t(x)], d, false);
          out[size_t(x) * 3] = out[size_t(x) * 3 + 1] = out[size_t(x) * 3 + 2] = v;
        }
      } else {
        size_t i = 0;
#ifdef LUMORA_RESAMPLE_AVX2
        // Same range of totals as FinishRowAvx2 requires. The loop after it does the remaining
        // columns, or the full row when i stayed 0.
        if (wide && d.total > 0 && d.total < (1 << 23)) i = FinishRowAvx2(acc.data(), out, n, d);
#endif
        for (; i < n; ++i) out[i] = Finish(acc[i], d, false);
      }
      if (first) meter.Report(double(sh) + double(y - begin + 1) * vthreads);
    }
  });
  return true;
}

// ------------------------------------------------------------------ nearest

template <int B>
void NearestCopy(const uint8_t* s, uint8_t* d, const int* col, int dw) {
  for (int x = 0; x < dw; ++x) std::memcpy(d + size_t(x) * B, s + size_t(col[x]) * B, B);
}

bool NearestResample(TIEBitmap* src, TIEBitmap* dst, const TResampleProgress& progress) {
  const int sw = src->Width(), sh = src->Height();
  const int dw = dst->Width(), dh = dst->Height();
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return false;
  const int bits = src->BitCount();
  // Pixels are moved as raw bits, so both images need the same depth.
  if (dst->BitCount() != bits) return false;
  const double rx = double(sw) / double(dw), ry = double(sh) / double(dh);
  std::vector<int> col(static_cast<size_t>(dw));
  // The column table is worked out once for the whole image. Positions round down: from 4 to 10
  // columns, x = 7 gives 2.8 and reads column 2. The clamp guards against rounding at the right
  // end.
  for (int x = 0; x < dw; ++x) col[size_t(x)] = std::clamp(int(double(x) * rx), 0, sw - 1);
  const size_t dstLen = size_t(dst->RowLen());
  TRowAccess srows(src), drows(dst);
  const int threads = ThreadsFor(srows.Direct() && drows.Direct(), int64_t(dh) * dw);
  TProgressMeter meter(progress, double(dh));
  ParallelRows(threads, dh, [&](int begin, int end, bool first) {
    // Starts as zeros, and whole rows are copied from it, so the padding of destination rows is
    // defined too.
    std::vector<uint8_t> out(dstLen, 0);
    int made = -1;
    for (int y = begin; y < end; ++y) {
      const int sy = std::clamp(int(double(y) * ry), 0, sh - 1);
      // When enlarging, neighbouring rows often come from the same source row, and the finished
      // line is reused. From 2 to 6 rows a slice builds at most two lines.
      if (sy != made) {
        const uint8_t* line = srows.Get(sy);
        const int* c = col.data();
        switch (bits) {
          case 1:
            // The bit loop only sets bits, so white pixels of the previous line must be cleared
            // first.
            std::fill(out.begin(), out.end(), 0);
            for (int x = 0; x < dw; ++x)
              if ((line[size_t(c[x] >> 3)] >> (7 - (c[x] & 7))) & 1) out[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
            break;
          case 8: NearestCopy<1>(line, out.data(), c, dw); break;
          case 16: NearestCopy<2>(line, out.data(), c, dw); break;
          case 24: NearestCopy<3>(line, out.data(), c, dw); break;
          case 32: NearestCopy<4>(line, out.data(), c, dw); break;
          case 48: NearestCopy<6>(line, out.data(), c, dw); break;
          default: {
            // Other depths are copied as whole bytes per pixel.
            const size_t bpp = size_t(bits / 8);
            for (int x = 0; x < dw; ++x) std::memcpy(&out[size_t(x) * bpp], line + size_t(c[x]) * bpp, bpp);
          }
        }
        made = sy;
      }
      std::memcpy(drows.Get(y), out.data(), dstLen);
      if (first) meter.Report(double(y - begin + 1) * threads);
    }
  });
  return true;
}

// ------------------------------------------------------------------ fast linear

constexpr int kFracBits = 17;
// Has to stay 2 to the power kFracBits: the tables multiply by it and Lerp17 shifts it away.
constexpr double kFracOne = 131072.0;

struct TFastAxis {
  // Decides how q2 and f are read: as the second pixel and its share when true, else q2 is the
  // last pixel of a mean and f stays 0.
  bool interpolate;            // scale > 1
  std::vector<int> q, q2, e;   // first pixel; second pixel (interpolation) or last (mean)
  std::vector<int32_t> f;      // 17-bit fraction
};

// Column or row tables of the fast linear path; epsilon is the 1e-10 added to
// the end of a mean on the horizontal axis.
void BuildFastAxis(int n, int m, double epsilon, TFastAxis& a) {
  // Enlarging 2 to 4 pixels gives scale 2. Destination 1 lies at 0.5, so q = 0, q2 = 1 and f =
  // 65536, an even mix of both pixels.
  const double scale = double(m) / double(n);
  a.interpolate = scale > 1.0;
  a.q.resize(static_cast<size_t>(m));
  a.q2.resize(static_cast<size_t>(m));
  a.f.assign(size_t(m), 0);
  for (int i = 0; i < m; ++i) {
    const double pos = double(i) / scale;
    const int q = std::clamp(int(pos), 0, n - 1);
    a.q[size_t(i)] = q;
    if (a.interpolate) {
      a.f[size_t(i)] = int32_t((pos - double(q)) * kFracOne);
      // At the last source pixel the second one is the same pixel, so the edge is repeated.
      a.q2[size_t(i)] = std::min(q + 1, n - 1);
    } else {
      const int e = int(double(std::min(i + 1, m - 1)) / scale + epsilon);
      // The end is not allowed before the start, so a mean covers at least one pixel and its
      // divisor is at least 1.
      a.q2[size_t(i)] = std::clamp(e, q, n - 1);
    }
  }
}

// The shift rounds down, also for falling values: 100 to 50 at f = 65536 gives 100 - 25 = 75, and
// 255 to 0 gives 255 - 128 = 127.
inline int Lerp17(int a, int b, int32_t f) { return a + (((b - a) * f) >> kFracBits); }

// Integer mean: sum div count, with the divider's multiply-and-shift when
// the sum stays below 2^31.
inline uint8_t MeanOf(uint64_t sum, const TDivider& d, bool magic) {
  // The flag must come from the divisor table's own check, because the shortcut is exact only for
  // sums below 2^31.
  if (magic) return uint8_t((sum * d.magic) >> d.shift);
  return uint8_t(sum / uint64_t(d.total));
}

// Fast linear for ie24RGB (C = 3) and one-channel (C = 1) rows.
template <int C>
bool FastLinearResample(TIEBitmap* src, TIEBitmap* dst, const TResampleProgress& progress) {
  const int sw = src->Width(), sh = src->Height();
  const int dw = dst->Width(), dh = dst->Height();
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return false;
  const size_t srcBytes = size_t(sw) * size_t(C), n = size_t(dw) * size_t(C);
  // With both scales 1 there is nothing to filter, so rows are copied. The line buffer starts as
  // zeros, so a source row that cannot be read becomes black.
  if (double(dw) / double(sw) == 1.0 && double(dh) / double(sh) == 1.0) {
    for (int y = 0; y < dh; ++y) {
      std::vector<uint8_t> line(srcBytes);
      const uint8_t* s = src->Row(y);
      if (s) std::memcpy(line.data(), s, srcBytes);
      uint8_t* d = dst->Row(y);
      if (d) std::memcpy(d, line.data(), srcBytes);
    }
    return true;
  }
  TFastAxis ax, ay;
  BuildFastAxis(sw, dw, 1e-10, ax);
  BuildFastAxis(sh, dh, 0.0, ay);
  // Divisors of the means (counts of pixels or rows).
  auto divisors = [](const TFastAxis& a, std::vector<TDivider>& div, bool& magic) {
    // One divider per destination, plus one answer for the whole axis: the shortcut may be used if
    // the longest mean of 255s stays below 2^31. That holds up to 8421504 pixels.
    div.assign(a.q.size(), TDivider());
    int64_t most = 1;
    for (size_t i = 0; i < a.q.size(); ++i) {
      const int count = a.q2[i] - a.q[i] + 1;
      div[i].Set(count);
      most = std::max<int64_t>(most, count);
    }
    magic = most * 255 < (int64_t(1) << 31);
  };
  std::vector<TDivider> hdiv, vdiv;
  bool hmagic = false, vmagic = false;
  // Tables are made only for axes that shrink. An interpolating axis does not touch them.
  if (!ax.interpolate) divisors(ax, hdiv, hmagic);
  if (!ay.interpolate) divisors(ay, vdiv, vmagic);

  TIEBitmap work;
  // The first pass rounds down to bytes before the second one runs, the same two-step scheme as in
  // the kernel path.
  if (!work.Allocate(dw, sh, C == 3 ? ie24RGB : ie8g)) return false;
  TRowAccess srows(src), wrows(&work), drows(dst);
  const bool parallel = srows.Direct() && wrows.Direct() && drows.Direct();
  TProgressMeter meter(progress, double(sh) + double(dh));

  const int th = ThreadsFor(parallel, int64_t(sh) * dw);
  ParallelRows(th, sh, [&](int begin, int end, bool first) {
    for (int y = begin; y < end; ++y) {
      const uint8_t* line = srows.Get(y);
      uint8_t* out = wrows.Get(y);
      for (int x = 0; x < dw; ++x) {
        // Pixel numbers become sample offsets, so channel c is simply added.
        const size_t q = size_t(ax.q[size_t(x)]) * C, q2 = size_t(ax.q2[size_t(x)]) * C;
        uint8_t* o = out + size_t(x) * C;
        if (ax.interpolate) {
          const int32_t f = ax.f[size_t(x)];
          for (int c = 0; c < C; ++c) o[c] = uint8_t(Lerp17(line[q + c], line[q2 + c], f));
        } else {
          const TDivider& d = hdiv[size_t(x)];
          uint64_t sum[C] = {};
          // The last pixel is included, matching a divisor of q2 - q + 1.
          for (size_t k = q; k <= q2; k += size_t(C))
            for (int c = 0; c < C; ++c) sum[c] += line[k + c];
          if (hmagic) {
            for (int c = 0; c < C; ++c) o[c] = uint8_t((sum[c] * d.magic) >> d.shift);
          } else {
            for (int c = 0; c < C; ++c) o[c] = uint8_t(sum[c] / uint64_t(d.total));
          }
        }
      }
      if (first) meter.Report(double(y - begin + 1) * th);
    }
  });

  const int tv = ThreadsFor(parallel, int64_t(dh) * dw);
  ParallelRows(tv, dh, [&](int begin, int end, bool first) {
    std::vector<uint8_t> rowA;
    std::vector<uint32_t> acc;
    std::vector<uint64_t> acc64;
    // Only the buffer for the chosen mode is allocated. The 32-bit sums are enough under vmagic,
    // because that flag bounds them below 2^31.
    if (ay.interpolate) rowA.resize(n);
    else if (vmagic) acc.resize(n);
    else acc64.resize(n);
    for (int y = begin; y < end; ++y) {
      const int r = ay.q[size_t(y)], r2 = ay.q2[size_t(y)];
      if (ay.interpolate) {
        const uint8_t* a = wrows.Get(r);
        if (!wrows.Direct()) {
          // Without direct access the second row may replace the first, so the first is copied.
          std::memcpy(rowA.data(), a, n);
          a = rowA.data();
        }
        const uint8_t* b = wrows.Get(r2);
        const int32_t f = ay.f[size_t(y)];
        uint8_t* out = drows.Get(y);
        size_t i = 0;
#ifdef LUMORA_RESAMPLE_AVX2
        // The vector routine covers a multiple of sixteen samples and the scalar loop below
        // continues from there with the same rounding.
        if (HasAvx2()) i = LerpRowAvx2(a, b, out, n, f);
#endif
        for (; i < n; ++i) out[i] = uint8_t(Lerp17(a[i], b[i], f));
      } else if (vmagic) {
        std::fill(acc.begin(), acc.end(), 0u);
        for (int k = r; k <= r2; ++k) {
          const uint8_t* p = wrows.Get(k);
          for (size_t i = 0; i < n; ++i) acc[i] += p[i];
        }
        const TDivider& d = vdiv[size_t(y)];
        uint8_t* out = drows.Get(y);
        for (size_t i = 0; i < n; ++i) out[i] = MeanOf(acc[i], d, true);
      } else {
        std::fill(acc64.begin(), acc64.end(), uint64_t(0));
        for (int k = r; k <= r2; ++k) {
          const uint8_t* p = wrows.Get(k);
          for (size_t i = 0; i < n; ++i) acc64[i] += p[i];
        }
        const TDivider& d = vdiv[size_t(y)];
        uint8_t* out = drows.Get(y);
        for (size_t i = 0; i < n; ++i) out[i] = MeanOf(acc64[i], d, false);
      }
      if (first) meter.Report(double(sh) + double(y - begin + 1) * tv);
    }
  });
  return true;
}

// Fast linear from a one-bit source into an ie24RGB gray destination.
bool FastLinearOneBit(TIEBitmap* src, TIEBitmap* dst, const TResampleProgress& progress) {
  const int sw = src->Width(), sh = src->Height();
  const int dw = dst->Width(), dh = dst->Height();
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return false;
  const double scaleX = double(dw) / double(sw), scaleY = double(dh) / double(sh);
  TProgressMeter meter(progress, double(dh));
  std::vector<uint8_t> out(size_t(dw) * 3);
  std::vector<uint8_t> line(size_t(sw) + 16);
  // A source row that cannot be read counts as black.
  auto load = [&](int y, uint8_t* into) {
    const uint8_t* s = src->Row(y);
    if (s) LoadRow(TSourceKind::k1, s, into, sw);
    else std::fill(into, into + sw, 0);
  };
  auto store = [&](int y) {
    uint8_t* d = dst->Row(y);
    if (d) std::memcpy(d, out.data(), out.size());
  };

  if (scaleX < 1.0 && scaleY < 1.0) {
    // Block means.
    const double px = double(sw) / double(dw), py = double(sh) / double(dh);
    std::vector<int> x0(static_cast<size_t>(dw)), x1(static_cast<size_t>(dw));
    for (int i = 0; i < dw; ++i) {
      // Blocks are centred on px * i and include both ends. For px = 4, destination 1 covers
      // columns 2 to 6, and destination 0 is cut at the edge to 0 to 2.
      x0[size_t(i)] = std::clamp(int(px * i - px / 2), 0, sw - 1);
      x1[size_t(i)] = std::clamp(int(px * i + px / 2), x0[size_t(i)], sw - 1);
    }
    std::vector<uint32_t> whites(static_cast<size_t>(sw));
    std::vector<uint64_t> prefix(size_t(sw) + 1);
    for (int j = 0; j < dh; ++j) {
      const int y0 = std::clamp(int(py * j - py / 2), 0, sh - 1);
      const int y1 = std::clamp(int(py * j + py / 2), y0, sh - 1);
      std::fill(whites.begin(), whites.end(), 0);
      for (int y = y0; y <= y1; ++y) {
        load(y, line.data());
        // Samples are 0 or 255, so the lowest bit is 1 for white and the columns add up to pixel
        // counts.
        for (int x = 0; x < sw; ++x) whites[size_t(x)] += line[size_t(x)] & 1;
      }
      prefix[0] = 0;
      // Running totals turn the count for a block into one subtraction, however wide the block is,
      // even though neighbouring blocks overlap.
      for (int x = 0; x < sw; ++x) prefix[size_t(x) + 1] = prefix[size_t(x)] + whites[size_t(x)];
      const uint64_t rows = uint64_t(y1 - y0 + 1);
      for (int i = 0; i < dw; ++i) {
        const uint64_t w = prefix[size_t(x1[size_t(i)]) + 1] - prefix[size_t(x0[size_t(i)])];
        const uint64_t count = rows * uint64_t(x1[size_t(i)] - x0[size_t(i)] + 1);
        // Share of white in the block, rounded down: 3 white pixels of 12 give 3 * 255 div 12 =
        // 63. The count is at least 1 because both ranges hold one row and one column or more.
        const uint8_t v = uint8_t(w * 255 / count);
        out[size_t(i) * 3] = out[size_t(i) * 3 + 1] = out[size_t(i) * 3 + 2] = v;
      }
      store(j);
      meter.Report(j + 1);
    }
    return true;
  }

  // Interpolation on both axes from 0/255 samples.
  TFastAxis ax, ay;
  // Unlike BuildFastAxis this interpolates at any scale, as one axis may still be shrinking when
  // the other is not.
  auto interpolationAxis = [](int n, int m, TFastAxis& a) {
    const double scale = double(m) / double(n);
    a.q.resize(static_cast<size_t>(m));
    a.q2.resize(static_cast<size_t>(m));
    a.f.resize(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
      const double pos = double(i) / scale;
      const int q = std::clamp(int(pos), 0, n - 1);
      a.q[size_t(i)] = q;
      a.q2[size_t(i)] = std::min(q + 1, n - 1);
      a.f[size_t(i)] = int32_t((pos - double(q)) * kFracOne);
    }
  };
  interpolationAxis(sw, dw, ax);
  interpolationAxis(sh, dh, ay);
  std::vector<uint8_t> lineB(size_t(sw) + 16);
  // Numbers of the source rows now expanded in line and lineB, with -1 for none.
  int loadedA = -1, loadedB = -1;
  for (int j = 0; j < dh; ++j) {
    const int r = ay.q[size_t(j)], r2 = ay.q2[size_t(j)];
    if (loadedA != r) {
      // Moving down one source row makes the old lower line the new upper one, so swapping saves
      // expanding it again. The row numbers must be swapped along with the buffers.
      if (loadedB == r) std::swap(line, lineB), std::swap(loadedA, loadedB);
      else load(r, line.data()), loadedA = r;
    }
    if (loadedB != r2) load(r2, lineB.data()), loadedB = r2;
    const int32_t fy = ay.f[size_t(j)];
    for (int i = 0; i < dw; ++i) {
      const int q = ax.q[size_t(i)], q2 = ax.q2[size_t(i)];
      const int32_t fx = ax.f[size_t(i)];
      // Mixes along x in both rows, then along y between the two results. Each step rounds down to
      // a whole number.
      const int top = Lerp17(line[size_t(q)], line[size_t(q2)], fx);
      const int bottom = Lerp17(lineB[size_t(q)], lineB[size_t(q2)], fx);
      const uint8_t v = uint8_t(Lerp17(top, bottom, fy));
      out[size_t(i) * 3] = out[size_t(i) * 3 + 1] = out[size_t(i) * 3 + 2] = v;
    }
    store(j);
    meter.Report(j + 1);
  }
  return true;
}

// ------------------------------------------------------------------ area segments

struct TSegment {
  double width;   // may be slightly negative right after a near tie
  double frac;    // sampling fraction inside the source pixel
  int src;        // source pixel
  int dst;        // destination pixel
  bool endsDst;   // the segment ends at a destination edge
};

// Cuts 0 .. n into segments at source edges (integers) and destination edges
// (multiples of g); a near tie (source edge + 0.0001 >= destination edge)
// ends at the destination edge.
void BuildSegments(int n, int m, double g, std::vector<TSegment>& out) {
  // Walks both sets of edges together. For 3 source and 2 destination pixels g is 1.5, and the
  // widths are 1 and 0.5 for the first destination, then 0.5 and 1 for the second.
  out.clear();
  out.reserve(size_t(n) + size_t(m) + 1);
  int s = 0, d = 0;
  double pos = 0.0;
  while (d < m) {
    const double nextSrc = double(s) + 1.0;
    const double nextDst = double(d + 1) * g;
    // The second condition keeps s on the last source pixel, so the remaining destinations are
    // closed even if rounding puts their edge a little beyond n.
    if (nextSrc + 0.0001 >= nextDst || s >= n - 1) {
      // The sampling fraction is where the destination edge falls inside source pixel s. A segment
      // ending at a source edge gets 1 below.
      out.push_back({nextDst - pos, nextDst - double(s), s, d, true});
      pos = nextDst;
      ++d;
    } else {
      out.push_back({nextSrc - pos, 1.0, s, d, false});
      pos = nextSrc;
      ++s;
    }
  }
}

// Cubic convolution weights for distance t.
inline double CubicWeight(double t) {
  // The value is 1 at distance 0 and 0 at 1 and 2, so a sample exactly on a pixel is reproduced.
  if (t < 1.0) return (t - 2.0) * t * t + 1.0;             // t^3 - 2t^2 + 1
  if (t < 2.0) return ((-t + 5.0) * t - 8.0) * t + 4.0;    // -t^3 + 5t^2 - 8t + 4
  return 0.0;
}
struct TCubic {
  double w[4] = {0, 0, 0, 0};
  // Weights for the pixels before, at, after and next but one after the position. For f = 0.5 they
  // are -0.125, 0.625, 0.625 and -0.125, which add up to 1; the negative ones are why results are
  // clamped.
  void Set(double f) {
    w[0] = CubicWeight(std::fabs(f + 1.0));
    w[1] = CubicWeight(std::fabs(f));
    w[2] = CubicWeight(std::fabs(f - 1.0));
    w[3] = CubicWeight(std::fabs(f - 2.0));
  }
  double Apply(double a, double b, double c, double d) const { return w[0] * a + w[1] * b + w[2] * c + w[3] * d; }
};

inline double ClampD(double v, double hi) { return v < 0.0 ? 0.0 : v > hi ? hi : v; }

// Round half to even of 0 <= v < 2^51: adding and taking away 1.5 * 2^52
// leaves no fraction bits, and the addition rounds to nearest even.
inline double RoundHalfEven(double v) {
  constexpr double k = 6755399441055744.0;
  // Depends on the two operations being carried out in this order. A compiler setting that lets
  // floating-point terms cancel, such as fast-math, would remove the rounding. 2.5 gives 2 and 3.5
  // gives 4.
  return (v + k) - k;
}

// Area-segment resample (bilinear or bicubic sampling) of rows with C
// channels of 8-bit (T = uint8_t) or 16-bit (T = uint16_t) samples. Each
// destination row depends only on its own segments, so bands of rows run on
// separate threads when the rows are in memory.
template <typename T, int C>
bool AreaResample(TIEBitmap* src, TIEBitmap* dst, bool cubic, const TResampleProgress& progress) {
  const int sw = src->Width(), sh = src->Height();
  const int dw = dst->Width(), dh = dst->Height();
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return false;
  const double maxV = double(std::numeric_limits<T>::max());
  const double gx = double(sw) / double(dw), gy = double(sh) / double(dh);
  // True when the axis is enlarged; sampling between pixels happens only on such an axis, while a
  // shrinking one takes the source pixel itself.
  const bool ix = gx < 1.0, iy = gy < 1.0;
  std::vector<TSegment> hs, vs;
  BuildSegments(sw, dw, gx, hs);
  BuildSegments(sh, dh, gy, vs);
  // A segment of no width adds nothing: leave it out on x (on y it may still
  // end a destination row).
  hs.erase(std::remove_if(hs.begin(), hs.end(), [](const TSegment& g) { return g.width == 0.0; }), hs.end());
  const size_t nh = hs.size();
  std::vector<TCubic> hc;
  if (cubic && ix) {
    // The horizontal weights depend on the segment and not on the row, so they are prepared once.
    hc.resize(nh);
    for (size_t k = 0; k < nh; ++k) hc[k].Set(hs[k].frac);
  }
  // First vertical segment of every destination row.
  std::vector<size_t> firstSeg(static_cast<size_t>(dh) + 1, vs.size());
  // Going backwards lets the lowest index of each destination row be the one that stays. The extra
  // last entry marks the end of the final band.
  for (size_t i = vs.size(); i-- > 0;) firstSeg[size_t(vs[i].dst)] = i;
  // A row without a segment of its own would take over the start of the next one, so band limits
  // are still in order.
  for (int d = dh; d-- > 0;) firstSeg[size_t(d)] = std::min(firstSeg[size_t(d)], firstSeg[size_t(d) + 1]);

  TRowAccess srows(src), drows(dst);
  const int threads = ThreadsFor(srows.Direct() && drows.Direct(), int64_t(dh) * dw);
  const double area = gx * gy;
  TProgressMeter meter(progress, double(dh));
  const size_t srcSamples = size_t(sw) * C, outSamples = size_t(dw) * C;

  ParallelRows(threads, dh, [&](int begin, int end, bool first) {
    // The segments of this band. The last one before i1 ends the band's final row, so no sum
    // crosses into another band.
    const size_t i0 = firstSeg[size_t(begin)], i1 = firstSeg[size_t(end)];
    if (i0 >= i1) return;
    // Four source rows (previous, current, next, next but one), each reduced
    // along x: per horizontal segment and channel the sample of that row
    // (interpolated on x when enlarging x; with both axes cubic, clamped and
    // rounded as the first step of the two-dimensional cubic).
    std::vector<double> slots[4];
    for (auto& sl : slots) sl.resize(nh * C);
    std::vector<T> line(srcSamples);
    auto reduceRow = [&](int y, std::vector<double>& into) {
      // Row numbers outside the image repeat the edge row. Copying first gives properly typed
      // samples and frees the code from holding on to the source row.
      std::memcpy(line.data(), srows.Get(std::clamp(y, 0, sh - 1)), srcSamples * sizeof(T));
      double* o = into.data();
      if (!ix) {
        for (size_t k = 0; k < nh; ++k)
          for (int c = 0; c < C; ++c) o[k * C + c] = line[size_t(hs[k].src) * C + c];
      } else if (!cubic) {
        for (size_t k = 0; k < nh; ++k) {
          const int x = hs[k].src, xp = std::min(x + 1, sw - 1);
          const double fx = hs[k].frac;
          for (int c = 0; c < C; ++c)
            o[k * C + c] = (1.0 - fx) * double(line[size_t(x) * C + c]) + fx * double(line[size_t(xp) * C + c]);
        }
      } else {
        for (size_t k = 0; k < nh; ++k) {
          const int x = hs[k].src;
          const int xm = std::max(x - 1, 0), xp = std::min(x + 1, sw - 1), xpp = std::min(x + 2, sw - 1);
          for (int c = 0; c < C; ++c) {
            // The cubic can overshoot near hard edges, so the value is brought back into the
            // sample range.
            double v = ClampD(hc[k].Apply(line[size_t(xm) * C + c], line[size_t(x) * C + c],
                                          line[size_t(xp) * C + c], line[size_t(xpp) * C + c]),
                              maxV);
            if (iy) v = RoundHalfEven(v);
            o[k * C + c] = v;
          }
        }
      }
    };
    int cur = vs[i0].src;  // source row held in slot 1
    // A band can begin in the middle of the image, so the four rows around its first segment are
    // loaded here instead of relying on an earlier band.
    for (int k = 0; k < 4; ++k) reduceRow(cur - 1 + k, slots[k]);

    std::vector<double> acc(outSamples, 0.0);
    std::vector<T> out(outSamples);
    for (size_t i = i0; i < i1; ++i) {
      const TSegment& v = vs[i];
      while (cur < v.src) {
        // Rotate one row down and load the row after next.
        std::swap(slots[0], slots[1]);
        std::swap(slots[1], slots[2]);
        std::swap(slots[2], slots[3]);
        ++cur;
        reduceRow(cur + 2, slots[3]);
      }
      const double hgt = v.width;
      // A segment of no height adds nothing, but the row-end test below must still see it.
      if (hgt != 0.0) {
        const double fy = v.frac;
        const double* r0 = slots[0].data();
        const double* r1 = slots[1].data();
        const double* r2 = slots[2].data();
        const double* r3 = slots[3].data();
        if (!iy) {
          for (size_t k = 0; k < nh; ++k) {
            // The area this segment covers is its weight.
            const double a = hs[k].width * hgt;
            double* accp = &acc[size_t(hs[k].dst) * C];
            for (int c = 0; c < C; ++c) accp[c] += r1[k * C + c] * a;
          }
        } else if (!cubic) {
          for (size_t k = 0; k < nh; ++k) {
            const double a = hs[k].width * hgt;
            double* accp = &acc[size_t(hs[k].dst) * C];
            for (int c = 0; c < C; ++c) {
              const size_t j = k * C + c;
              accp[c] += ((1.0 - fy) * r1[j] + fy * r2[j]) * a;
            }
          }
        } else {
          TCubic vc;
          vc.Set(fy);
          for (size_t k = 0; k < nh; ++k) {
            const double a = hs[k].width * hgt;
            double* accp = &acc[size_t(hs[k].dst) * C];
            for (int c = 0; c < C; ++c) {
              const size_t j = k * C + c;
              accp[c] += ClampD(vc.Apply(r0[j], r1[j], r2[j], r3[j]), maxV) * a;
            }
          }
        }
      }
      if (v.endsDst) {
        for (size_t j = 0; j < outSamples; ++j) {
          // Clamped before rounding, as RoundHalfEven is meant for values that are not negative
          // and have a bounded size.
          out[j] = T(ClampD(RoundHalfEven(ClampD(acc[j] / area, maxV)), maxV));
          // The next destination row starts from zero sums; clearing here saves a second loop.
          acc[j] = 0.0;
        }
        std::memcpy(drows.Get(v.dst), out.data(), outSamples * sizeof(T));
        if (first) meter.Report(double(v.dst - begin + 1) * threads);
      }
    }
  });
  return true;
}

// ------------------------------------------------------------------ projection

// Block projection to an ie1g destination from an ie1g or ie24RGB source.
bool ProjectResample(TIEBitmap* src, TIEBitmap* dst, bool blackWins, const TResampleProgress& progress) {
  const int sw = src->Width(), sh = src->Height();
  const int dw = dst->Width(), dh = dst->Height();
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return false;
  const bool oneBit = src->PixelFormat() == ie1g;
  // The product is taken in 64 bits because k * s can exceed 32 bits for large images.
  auto bound = [](int64_t k, int s, int d) { return int(std::clamp<int64_t>(k * s / d, 0, s - 1)); };
  std::vector<int> c0(static_cast<size_t>(dw)), c1(static_cast<size_t>(dw));
  for (int k = 0; k < dw; ++k) {
    c1[size_t(k)] = bound(k, sw, dw);
    // A block runs from the previous pixel's column to its own, both included, so neighbours share
    // a column. For 8 to 4 columns, pixel 1 covers 0 to 2.
    c0[size_t(k)] = k == 0 ? 0 : std::min(bound(k - 1, sw, dw), c1[size_t(k)]);
  }
  // hit[x]: a source pixel of column x in the covered rows wins.
  std::vector<uint8_t> hit(static_cast<size_t>(sw));
  std::vector<uint8_t> out(size_t(dst->RowLen()));
  TProgressMeter meter(progress, double(dh));
  for (int j = 0; j < dh; ++j) {
    const int r1 = bound(j, sh, dh);
    const int r0 = j == 0 ? 0 : std::min(bound(j - 1, sh, dh), r1);
    std::fill(hit.begin(), hit.end(), 0);
    for (int y = r0; y <= r1; ++y) {
      const uint8_t* s = src->Row(y);
      if (!s) continue;
      if (oneBit) {
        for (int x = 0; x < sw; ++x) {
          const bool white = (s[x >> 3] >> (7 - (x & 7))) & 1;
          // With blackWins a black pixel makes this true, without it a white one does.
          if (white != blackWins) hit[size_t(x)] = 1;
        }
      } else {
        const TRGB* p = reinterpret_cast<const TRGB*>(s);
        for (int x = 0; x < sw; ++x) {
          const TRGB c = p[x];
          // All three channels must be on the same side. A value of 128 counts for neither colour,
          // so such pixels do not win.
          if (blackWins ? (c.r <= 127 && c.g <= 127 && c.b <= 127) : (c.r >= 129 && c.g >= 129 && c.b >= 129))
            hit[size_t(x)] = 1;
        }
      }
    }
    // Black wins: white row with black hits; white wins: black row with white hits.
    std::fill(out.begin(), out.end(), blackWins ? 0xFF : 0x00);
    for (int k = 0; k < dw; ++k) {
      bool any = false;
      // Stops at the first hit, since one is enough.
      for (int x = c0[size_t(k)]; x <= c1[size_t(k)] && !any; ++x) any = hit[size_t(x)] != 0;
      if (!any) continue;
      if (blackWins) out[size_t(k >> 3)] &= uint8_t(~(0x80 >> (k & 7)));
      else out[size_t(k >> 3)] |= uint8_t(0x80 >> (k & 7));
    }
    uint8_t* d = dst->Row(j);
    if (d) std::memcpy(d, out.data(), out.size());
    meter.Report(j + 1);
  }
  return true;
}

// ------------------------------------------------------------------ dispatch

bool EnsureFormat(TIEBitmap* b, TIEPixelFormat format) {
  // Reallocation keeps the width and height the caller gave the destination and changes the format
  // only. An empty image of the right format is refused.
  if (b->PixelFormat() == format) return !b->IsEmpty();
  const int w = b->Width(), h = b->Height();
  return b->Allocate(w, h, format);
}

// Copies the rows of a same-sized image of the same format.
void CopyRows(TIEBitmap* src, TIEBitmap* dst) {
  const int h = std::min(src->Height(), dst->Height());
  // The shorter row length is used, because the two bitmaps may pad their rows differently.
  const size_t len = size_t(std::min(src->RowLen(), dst->RowLen()));
  std::vector<uint8_t> line(len);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src->Row(y);
    if (!s) continue;
    std::memcpy(line.data(), s, len);
    uint8_t* d = dst->Row(y);
    if (d) std::memcpy(d, line.data(), len);
  }
}

// Resamples one-channel data (ie8g rows: gray images and alpha channels).
bool ResampleOneChannel(TIEBitmap* src, TIEBitmap* dst, TResampleFilter filter, const TResampleProgress& progress) {
  if (src->Width() == dst->Width() && src->Height() == dst->Height()) {
    CopyRows(src, dst);
    return true;
  }
  // Filters that are neither nearest nor a kernel, including bilinear, bicubic and the
  // projections, fall through to fast linear for one-channel data.
  if (filter == rfNone) return NearestResample(src, dst, progress);
  if (IsKernelFilter(filter))
    return KernelResample({src, dst, filter, TSourceKind::k8, 1, false, false, true}, progress);
  return FastLinearResample<1>(src, dst, progress);
}

// One axis of a 16-bit kernel resample: per destination pixel its source
// pixels and their normalised weights, placed as the 8-bit tap lists place
// them (the same centres, support and mirrored edges) but kept unrounded.
struct TWideAxis {
  // index and weights run in parallel. The same source pixel may appear twice after mirroring,
  // which does no harm in a plain weighted sum.
  std::vector<std::vector<int32_t>> index;
  std::vector<std::vector<double>> weights;
};

void BuildWideAxis(int n, int m, TResampleFilter filter, TWideAxis& a) {
  const double scale = (n == 1 || m == 1) ? double(m) / double(n) : double(m - 1) / double(n - 1);
  const bool enlarge = scale >= 1.0;
  const double b = 1.0 / scale;
  const double support = enlarge ? ResampleSupport(filter) : ResampleSupport(filter) / scale;
  auto sourceIndex = [n](int64_t j) {
    if (j < 0) j = -j;
    if (j >= n) j = 2 * int64_t(n) - 1 - j;
    return int32_t(std::clamp<int64_t>(j, 0, n - 1));
  };
  a.index.assign(size_t(m), {});
  a.weights.assign(size_t(m), {});
  for (int i = 0; i < m; ++i) {
    const double c = double(i) / scale;
    const int64_t lo = int64_t(std::floor(c - support)), hi = int64_t(std::ceil(c + support));
    std::vector<int32_t>& idx = a.index[size_t(i)];
    std::vector<double>& w = a.weights[size_t(i)];
    double sum = 0;
    for (int64_t j = lo; j <= hi; ++j) {
      const double x = c - double(j);
      const double v = enlarge ? ResampleKernel(filter, x) : ResampleKernel(filter, x / b) / b;
      // Zero weights are left out, so the test for an empty list below shows that no source pixel
      // was reached.
      if (v == 0.0) continue;
      idx.push_back(sourceIndex(j));
      w.push_back(v);
      sum += v;
    }
    if (w.empty() || std::fabs(sum) < 1e-12) {
      // No weight reaches the pixel: the nearest source pixel is taken.
      idx.assign(1, sourceIndex(RoundEven(c)));
      w.assign(1, 1.0);
      continue;
    }
    // Dividing by the sum makes the weights add up to 1, so no divider is needed later. The sum
    // cannot be near zero here because that case has already been replaced by a single pixel.
    for (double& v : w) v /= sum;
  }
}

// Kernel resampling of ie16g and ieRGB48 images at full precision: a
// horizontal pass into a work raster of doubles, then a vertical pass,
// rounding half to even into 0..65535.
bool WideKernelResample(TIEBitmap* src, TIEBitmap* dst, TResampleFilter filter, int channels,
                        const TResampleProgress& progress) {
  const int sw = src->Width(), sh = src->Height(), dw = dst->Width(), dh = dst->Height();
  TWideAxis ax, ay;
  BuildWideAxis(sw, dw, filter, ax);
  BuildWideAxis(sh, dh, filter, ay);
  const size_t rowValues = size_t(dw) * size_t(channels);
  // Holds the whole dw x sh raster in memory as unrounded floats. Nothing is clamped between the
  // passes, so overshoot from the first one can still cancel in the second.
  std::vector<float> work(rowValues * size_t(sh));
  std::vector<uint16_t> line(size_t(sw) * size_t(channels));
  int reported = -1;
  auto report = [&](int64_t done, int64_t total) {
    // Scaled to 99 so that the reported value stays below 100, over source rows and destination
    // rows together.
    const int p = int(done * 99 / std::max<int64_t>(total, 1));
    if (progress && p != reported) progress(p);
    reported = p;
  };
  for (int y = 0; y < sh; ++y) {
    const uint8_t* row = src->Row(y);
    // Unlike the 8-bit paths this one gives up on a row it cannot read.
    if (!row) return false;
    std::memcpy(line.data(), row, line.size() * 2);
    float* out = work.data() + rowValues * size_t(y);
    for (int x = 0; x < dw; ++x) {
      const std::vector<double>& w = ax.weights[size_t(x)];
      const std::vector<int32_t>& from = ax.index[size_t(x)];
      for (int c = 0; c < channels; ++c) {
        double acc = 0;
        for (size_t k = 0; k < w.size(); ++k) acc += w[k] * line[size_t(from[k]) * size_t(channels) + size_t(c)];
        out[size_t(x) * size_t(channels) + size_t(c)] = float(acc);
      }
    }
    report(y, int64_t(sh) + dh);
  }
  std::vector<uint16_t> result(rowValues);
  for (int y = 0; y < dh; ++y) {
    const std::vector<double>& w = ay.weights[size_t(y)];
    const std::vector<int32_t>& from = ay.index[size_t(y)];
    for (size_t v = 0; v < rowValues; ++v) {
      double acc = 0;
      for (size_t k = 0; k < w.size(); ++k) acc += w[k] * work[rowValues * size_t(from[k]) + v];
      // Rounded first, then limited: negative weights can push the sum outside the 16-bit range,
      // and converting such a value directly would be undefined.
      result[v] = uint16_t(std::clamp<double>(std::nearbyint(acc), 0.0, 65535.0));
    }
    uint8_t* d = dst->Row(y);
    if (!d) return false;
    std::memcpy(d, result.data(), rowValues * 2);
    report(int64_t(sh) + y, int64_t(sh) + dh);
  }
  return true;
}

// Picks a path by source format and filter, and puts the destination into the format of that path
// before running it. The order matters: one-bit, area, 16-bit and gray sources are handled first,
// and what remains is brought to ie24RGB.
bool ResampleMain(TIEBitmap* src, TIEBitmap* dst, TResampleFilter filter, const TResampleProgress& progress) {
  const TIEPixelFormat format = src->PixelFormat();
  if (filter == rfNone) {
    if (!EnsureFormat(dst, format)) return false;
    // Nearest sampling copies palette indexes unchanged, so the destination needs the same palette
    // to show the same colours.
    if (format == ie8p) src->CopyPaletteTo(dst);
    return NearestResample(src, dst, progress);
  }
  if (format == ie1g) {
    const bool project = filter == rfProjectBW || filter == rfProjectWB;
    if (!EnsureFormat(dst, project ? ie1g : ie24RGB)) return false;
    if (project) return ProjectResample(src, dst, filter == rfProjectBW, progress);
    // One-bit sources have no separate area path, so bilinear and bicubic use the interpolation or
    // block means of FastLinearOneBit.
    if (filter == rfFastLinear || filter == rfBilinear || filter == rfBicubic)
      return FastLinearOneBit(src, dst, progress);
    return KernelResample({src, dst, filter, TSourceKind::k1, 1, true, false, true}, progress);
  }
  if (filter == rfBilinear || filter == rfBicubic) {
    const bool cubic = filter == rfBicubic;
    switch (format) {
      case ie24RGB:
      case ie8g:
        if (!EnsureFormat(dst, format)) return false;
        return format == ie24RGB ? AreaResample<uint8_t, 3>(src, dst, cubic, progress)
                                 : AreaResample<uint8_t, 1>(src, dst, cubic, progress);
      case ie16g:
      case ieRGB48:
        if (!EnsureFormat(dst, format)) return false;
        return format == ieRGB48 ? AreaResample<uint16_t, 3>(src, dst, cubic, progress)
                                 : AreaResample<uint16_t, 1>(src, dst, cubic, progress);
      // Formats without an area path continue below with the triangle filter, which works on their
      // ie24RGB conversion.
      default: filter = rfTriangle; break;
    }
  }
  // Has to come before the conversion below, which would cut the samples to 8 bits. Fast linear
  // uses the triangle kernel here. The projections pass by and do get converted.
  if ((format == ie16g || format == ieRGB48) && (IsKernelFilter(filter) || filter == rfFastLinear)) {
    if (!EnsureFormat(dst, format)) return false;
    return WideKernelResample(src, dst, IsKernelFilter(filter) ? filter : rfTriangle, format == ieRGB48 ? 3 : 1,
                              progress);
  }
  if (format == ie8g) {
    if (!EnsureFormat(dst, ie8g)) return false;
    return ResampleOneChannel(src, dst, filter, progress);
  }
  std::unique_ptr<TIEBitmap> converted;
  TIEBitmap* s24 = src;
  if (format != ie24RGB) {
    // The conversion runs on a copy because the source belongs to the caller and must keep its
    // format.
    converted = std::make_unique<TIEBitmap>();
    converted->AssignPixels(src);
    converted->ConvertTo(ie24RGB);
    if (converted->IsEmpty() || converted->PixelFormat() != ie24RGB) return false;
    s24 = converted.get();
  }
  if (filter == rfFastLinear) {
    if (!EnsureFormat(dst, ie24RGB)) return false;
    return FastLinearResample<3>(s24, dst, progress);
  }
  if (filter == rfProjectBW || filter == rfProjectWB) {
    if (!EnsureFormat(dst, ie1g)) return false;
    return ProjectResample(s24, dst, filter == rfProjectBW, progress);
  }
  if (!EnsureFormat(dst, ie24RGB)) return false;
  // Only kernel filters get this far, either requested or put in place of bilinear and bicubic, so
  // BuildSparseTaps accepts the filter.
  return KernelResample({s24, dst, filter, TSourceKind::k24, 3, false, true, true}, progress);
}

}  // namespace

// ------------------------------------------------------------------ public

void SetResampleWideSimd(bool enabled) { resampleNarrowOnly.store(!enabled, std::memory_order_relaxed); }

double ResampleKernel(TResampleFilter filter, double x) {
  return IsKernelFilter(filter) ? kKernels[filter].kernel(x) : 0.0;
}

double ResampleSupport(TResampleFilter filter) { return IsKernelFilter(filter) ? kKernels[filter].support : 0.0; }

// Returns the sparse lists as built, before equal indexes are merged, and nothing for a filter
// without a kernel or a count below 1.
std::vector<std::vector<TResampleTap>> ResampleTapLists(int sourceCount, int destCount, TResampleFilter filter) {
  std::vector<std::vector<TResampleTap>> lists;
  TSparseTaps s;
  if (!BuildSparseTaps(sourceCount, destCount, filter, s)) return lists;
  lists.resize(static_cast<size_t>(destCount));
  for (int i = 0; i < destCount; ++i)
    lists[size_t(i)].assign(s.taps.begin() + std::ptrdiff_t(s.offset[size_t(i)]),
                            s.taps.begin() + std::ptrdiff_t(s.offset[size_t(i) + 1]));
  return lists;
}

// -1 keeps the proportions, 0 keeps the old size and other negative values count by magnitude, but
// two negative values are refused. For 400 x 300, a request of -1 by 150 gives 150 * 400 / 300 =
// 200, so 200 x 150. On false the old size is returned in the outputs.
bool ResampleTargetSize(int width, int height, int newWidth, int newHeight, int& outWidth, int& outHeight) {
  outWidth = width;
  outHeight = height;
  if (width < 1 || height < 1) return false;
  if (newWidth < 0 && newHeight < 0) return false;
  // Keeps a proportional side from vanishing: 1000 x 2 scaled to width 100 would give height 0 and
  // becomes 1.
  auto clampInt = [](int64_t v) { return int(std::clamp<int64_t>(v, 1, INT_MAX)); };
  int64_t w;
  if (newWidth == -1) {
    // Proportional to the requested height (0 there keeps the height).
    const int64_t h = newHeight == 0 ? height : newHeight;
    w = h * width / height;
  } else if (newWidth == 0) {
    w = width;
  } else {
    w = newWidth < 0 ? -int64_t(newWidth) : newWidth;
  }
  const int fw = clampInt(w);
  int64_t h;
  // Uses the width after limiting, so the proportions follow the size really returned.
  if (newHeight == -1) h = int64_t(fw) * height / width;
  else if (newHeight == 0) h = height;
  else h = newHeight < 0 ? -int64_t(newHeight) : newHeight;
  outWidth = fw;
  outHeight = clampInt(h);
  return true;
}

bool ResampleBitmap(TIEBitmap* source, TIEBitmap* destination, TResampleFilter filter,
                    const TResampleProgress& progress) {
  if (!source || !destination || source == destination) return false;
  // The unsigned comparison also refuses negative values.
  if (unsigned(filter) >= unsigned(kResampleFilterCount)) return false;
  if (source->IsEmpty() || destination->IsEmpty()) return false;
  try {
    // Equal sizes need no filter, so the image is assigned as it is and keeps the source format
    // whatever filter was asked for.
    if (source->Width() == destination->Width() && source->Height() == destination->Height()) {
      destination->Assign(source);
      return !destination->IsEmpty();
    }
    if (!ResampleMain(source, destination, filter, progress)) return false;
    if (source->HasAlphaChannel()) {
      TIEBitmap* sa = source->AlphaChannel();
      TIEBitmap* da = destination->AlphaChannel();
      // The destination's alpha must already have its own size, as ResampleOneChannel scales to
      // the size it finds there.
      if (sa && da && !sa->IsEmpty() && !da->IsEmpty()) {
        std::unique_ptr<TIEBitmap> gray;
        // An alpha in another format is converted on a copy, so the source image is not altered.
        if (sa->PixelFormat() != ie8g) {
          gray = std::make_unique<TIEBitmap>();
          gray->AssignPixels(sa);
          gray->ConvertTo(ie8g);
          sa = gray.get();
        }
        // No progress is passed, so the percentage does not start over after the main image.
        if (sa->PixelFormat() == ie8g) ResampleOneChannel(sa, da, filter, nullptr);
        da->SetFull(source->AlphaChannel()->Full());
      }
    } else {
      // Without a source alpha, one left on the destination would no longer match the new pixels.
      destination->RemoveAlphaChannel(false);
    }
    return true;
  } catch (const std::exception&) {
    // Out of memory for the tap lists, work rasters or row buffers.
    return false;
  }
}

}  // namespace lumora
