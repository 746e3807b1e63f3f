// Colour quantizer: gray ramps, exact colour lists, box splitting over a
// 5-bit-per-channel histogram and a self-organising neural network; plus
// the two-colour detection used by the one-bit writers.
#include "image/quantizer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace lumora {

// Read only when an ie24RGB image has more distinct colours than requested. -1 picks box splitting
// below 128 colours and the neural network from 128 up; 1 forces box splitting and other values
// select the network.
int DefaultQuantizerMethod = -1;
// -1 derives the network's sampling from the image size. Other values are clamped to 0..100, where
// 100 samples every pixel and 0 about one in thirty.
int DefaultQuantizerQuality = -1;

namespace {

// Marks a free hash slot. Packed colours use only the low 24 bits, so no real colour can equal it.
constexpr uint32_t kEmptyKey = 0xFFFFFFFFu;

// Round half to even (the default floating-point rounding mode).
inline int64_t RoundEven(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

// Bytes are read in blue, green, red order and red lands in bits 16..23, giving 0x00RRGGBB.
inline uint32_t PackBGR(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

// Sum of the absolute channel differences, from 0 for equal colours to 765 for black against
// white.
inline int ColourDistance(uint32_t a, uint32_t b) {
  return std::abs(int(a & 255) - int(b & 255)) + std::abs(int((a >> 8) & 255) - int((b >> 8) & 255)) +
         std::abs(int((a >> 16) & 255) - int((b >> 16) & 255));
}

// Widened before multiplying, since width times height can exceed 32 bits.
int64_t PixelCount(TIEBitmap* bitmap) {
  const int w = bitmap->Width(), h = bitmap->Height();
  if (w <= 0 || h <= 0) return 0;
  return int64_t(w) * int64_t(h);
}

}  // namespace

// ---------------------------------------------------------------- strategies

class TIEQuantizerStrategy {
 public:
  virtual ~TIEQuantizerStrategy() = default;
  virtual int ColorIndex(uint32_t colour) = 0;
};

namespace {

// ---- box splitting over a 32 x 32 x 32 histogram

class BoxSplitQuantizer final : public TIEQuantizerStrategy {
 public:
  // Builds at most n boxes for the ie24RGB bitmap and fills palette[0 ..
  // count-1]; returns the count.
  int Build(TIEBitmap* bitmap, int n, TRGB* palette);
  // The top five bits of each channel select the cell: 0xFF8040 gives 31, 16 and 8, so cell 31 *
  // 1024 + 16 * 32 + 8 = 32264. Cells outside the final boxes keep the initial 0 and map to
  // palette entry 0.
  int ColorIndex(uint32_t colour) override {
    return inverse_[((colour >> 19) & 31) << 10 | ((colour >> 11) & 31) << 5 | ((colour >> 3) & 31)];
  }

 private:
  // A block of histogram cells, half-open on each channel. hist holds the pixel count per bin of
  // each channel within the box, and mean is in bin units (0..31), not 8-bit levels. Copying a box
  // copies its histograms too, which is what SplitChannel relies on before rebuilding them.
  struct Box {
    double error = 0;
    double mean[3] = {0, 0, 0};
    uint64_t count = 0;
    uint64_t hist[3][32] = {};
    int lo[3] = {0, 0, 0};  // first bin
    int hi[3] = {32, 32, 32};  // bin after the last
  };

  // Channel 0 red, 1 green, 2 blue: the histogram cell is
  // r << 10 | g << 5 | b. cum_ holds the 3-D prefix sums with a zero border
  // so per-channel histograms of any box come from a few lookups.
  uint64_t Cum(int r, int g, int b) const { return cum_[(r * 33 + g) * 33 + b]; }
  void RebuildHistograms(Box& box) const;
  void Statistics(Box& box) const;
  // Splits box along channel c into first/second; false when impossible.
  bool SplitChannel(const Box& box, int c, Box& first, Box& second) const;

  // Exists only during Build; 33 entries per axis because index 0 is the zero border.
  std::vector<uint64_t> cum_;
  double pixelDivisor_ = 1;
  // Box number, and thus palette index, of each 5-bit cell; all that ColorIndex needs after Build.
  uint16_t inverse_[32768] = {};
};

// Recounts a box from the prefix sums after its bounds changed, then tightens the bounds. For each
// channel it takes the pixel count below successive bin edges and subtracts neighbours to get
// single bins, so the cost depends on the side lengths and not on the number of cells.
void BoxSplitQuantizer::RebuildHistograms(Box& box) const {
  const int r0 = box.lo[0], r1 = box.hi[0], g0 = box.lo[1], g1 = box.hi[1], b0 = box.lo[2], b1 = box.hi[2];
  uint64_t prev, cur;
  // Red: slices r of the (g, b) rectangle.
  prev = 0;
  for (int r = r0; r <= r1; ++r) {
    // Inclusion and exclusion over the green and blue edges: this is the number of box pixels
    // whose red bin is below r. The first pass at r0 only supplies prev.
    cur = Cum(r, g1, b1) - Cum(r, g0, b1) - Cum(r, g1, b0) + Cum(r, g0, b0);
    if (r > r0) box.hist[0][r - 1] = cur - prev;
    prev = cur;
  }
  prev = 0;
  for (int g = g0; g <= g1; ++g) {
    cur = Cum(r1, g, b1) - Cum(r0, g, b1) - Cum(r1, g, b0) + Cum(r0, g, b0);
    if (g > g0) box.hist[1][g - 1] = cur - prev;
    prev = cur;
  }
  prev = 0;
  for (int b = b0; b <= b1; ++b) {
    cur = Cum(r1, g1, b) - Cum(r0, g1, b) - Cum(r1, g0, b) + Cum(r0, g0, b);
    if (b > b0) box.hist[2][b - 1] = cur - prev;
    prev = cur;
  }
  // The box was copied from its parent, so bins outside the new range still hold the parent's
  // counts and have to be cleared.
  for (int c = 0; c < 3; ++c) {
    for (int j = 0; j < box.lo[c]; ++j) box.hist[c][j] = 0;
    for (int j = box.hi[c]; j < 32; ++j) box.hist[c][j] = 0;
  }
  // Each channel's histogram counts the same pixels, so summing red alone gives the total.
  uint64_t n = 0;
  for (int j = box.lo[0]; j < box.hi[0]; ++j) n += box.hist[0][j];
  box.count = n;
  // Shrink every channel to its non-empty bins.
  if (n > 0) {
    // Only empty bins are dropped, so the count and sums stay the same, but later cut positions
    // are chosen from the occupied range.
    for (int c = 0; c < 3; ++c) {
      while (box.lo[c] < box.hi[c] && box.hist[c][box.lo[c]] == 0) ++box.lo[c];
      while (box.hi[c] > box.lo[c] && box.hist[c][box.hi[c] - 1] == 0) --box.hi[c];
    }
  }
}

// Gets mean and error from the histograms, using sum(j * j) - n * mean * mean for the squared
// deviation of each channel. One pixel each in bins 2 and 4 gives sums 6 and 20, mean 3 and error
// 20 - 2 * 9 = 2.
void BoxSplitQuantizer::Statistics(Box& box) const {
  const double n = double(box.count);
  double error = 0;
  for (int c = 0; c < 3; ++c) {
    uint64_t s1 = 0, s2 = 0;
    for (int j = box.lo[c]; j < box.hi[c]; ++j) {
      s1 += uint64_t(j) * box.hist[c][j];
      s2 += uint64_t(j) * uint64_t(j) * box.hist[c][j];
    }
    const double mean = box.count ? double(s1) / n : 0.0;
    box.mean[c] = mean;
    error += double(s2) - n * (mean * mean);
  }
  // Divided by the pixel count of the whole image, not of the box, so errors of different boxes
  // can be compared and a crowded box weighs more.
  box.error = error / pixelDivisor_;
}

bool BoxSplitQuantizer::SplitChannel(const Box& box, int c, Box& first, Box& second) const {
  const int lo = box.lo[c], hi = box.hi[c];
  // A single bin cannot be cut.
  if (hi - lo <= 1) return false;
  const uint64_t n = box.count;
  const double m = box.mean[c];
  const uint64_t* h = box.hist[c];
  // Cuts are tried only between the midpoint of lo and the mean and the midpoint of the mean and
  // hi. With lo 0, hi 32 and mean 10 that is bins 5 to 21.
  const int64_t s = RoundEven((lo + m) * 0.5);
  const int64_t e = RoundEven((hi + m) * 0.5);
  uint64_t S = 0;
  // Pixels below the first candidate also belong to the lower half, so they are counted before the
  // loop.
  for (int64_t k = lo; k < s; ++k) S += h[k];
  double T = 0;
  double best = -1;
  int bestK = -1;
  uint64_t bestS = 0;
  for (int64_t k = s; k <= e && k < hi; ++k) {
    S += h[k];
    // All pixels are already at or below k: the upper half would be empty and n - S below would be
    // a zero divisor.
    if (S == n) break;
    T += double(h[k] * uint64_t(k)) / double(n);
    const double d = m - T;
    const double score = double(S) / double(n - S) * (d * d);
    if (score > best) {
      best = score;
      bestK = int(k);
      bestS = S;
    }
  }
  if (bestK < 0 || bestS == 0 || bestS >= n) return false;
  first = box;
  // Bin bestK stays in the first half; hi is exclusive, hence the + 1.
  first.hi[c] = bestK + 1;
  second = box;
  second.lo[c] = bestK + 1;
  // The histograms have to be rebuilt before Statistics, which reads count, the tightened bounds
  // and the bins.
  RebuildHistograms(first);
  RebuildHistograms(second);
  if (first.count == 0 || second.count == 0) return false;
  Statistics(first);
  Statistics(second);
  return true;
}

// Counts pixels into 5-bit cells, turns the counts into prefix sums, then keeps splitting the box
// with the largest error until n boxes exist or none can be split. Finally box i becomes palette
// entry i and its cells point to i in inverse_.
int BoxSplitQuantizer::Build(TIEBitmap* bitmap, int n, TRGB* palette) {
  const int w = bitmap->Width(), h = bitmap->Height();
  std::vector<uint32_t> hist(32768, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = bitmap->Row(y);
    if (!p) continue;
    // Dropping the low three bits puts eight neighbouring levels of a channel into one bin.
    for (int x = 0; x < w; ++x, p += 3) ++hist[(p[2] >> 3) << 10 | (p[1] >> 3) << 5 | (p[0] >> 3)];
  }
  cum_.assign(33 * 33 * 33, 0);
  // Each entry adds its own cell to the three neighbouring sums, removes the parts counted twice
  // and restores the corner removed too often. Ascending loops ensure that the entries read here
  // are already final.
  for (int r = 0; r < 32; ++r)
    for (int g = 0; g < 32; ++g)
      for (int b = 0; b < 32; ++b)
        cum_[((r + 1) * 33 + g + 1) * 33 + b + 1] = hist[r << 10 | g << 5 | b] + Cum(r, g + 1, b + 1) +
                                                     Cum(r + 1, g, b + 1) + Cum(r + 1, g + 1, b) -
                                                     Cum(r, g, b + 1) - Cum(r, g + 1, b) - Cum(r + 1, g, b) +
                                                     Cum(r, g, b);
  pixelDivisor_ = double(PixelCount(bitmap));
  if (pixelDivisor_ <= 0) pixelDivisor_ = 1;

  std::vector<Box> boxes;
  // There can be no more boxes than cells, so a huge n does not reserve more than 32768.
  boxes.reserve(size_t(std::min(n, 32768)));
  {
    // The first box spans every bin of every channel.
    Box first;
    for (int c = 0; c < 3; ++c) first.lo[c] = 0, first.hi[c] = 32;
    // Sums the cell counts directly. Unlike the halves made later, this box does not go through
    // RebuildHistograms and so keeps its full 0..32 bounds.
    for (int i = 0; i < 32768; ++i) {
      first.hist[0][i >> 10] += hist[i];
      first.hist[1][(i >> 5) & 31] += hist[i];
      first.hist[2][i & 31] += hist[i];
    }
    for (int j = 0; j < 32; ++j) first.count += first.hist[0][j];
    Statistics(first);
    boxes.push_back(first);
  }

  // Starting score to beat. Errors are squared bin distances per image pixel, at most 3 * 31 * 31
  // = 2883, so a split that succeeds scores below it.
  constexpr double kNoSplit = 17523.6;
  Box halves[3][2];
  // Each round either adds a box or sets one error to zero, so the loop ends.
  while (int(boxes.size()) < n) {
    int pick = 0;
    for (int i = 1; i < int(boxes.size()); ++i)
      if (boxes[i].error > boxes[pick].error) pick = i;
    // No box with any spread is left, so the result may have fewer than n colours.
    if (!(boxes[pick].error > 0)) break;
    double bestScore = kNoSplit;
    int bestChannel = -1;
    // Tries a cut on each channel and keeps the one whose halves have the smallest combined error;
    // on a tie the earlier channel stays.
    for (int c = 0; c < 3; ++c) {
      if (!SplitChannel(boxes[pick], c, halves[c][0], halves[c][1])) continue;
      const double score = halves[c][0].error + halves[c][1].error;
      if (score < bestScore) {
        bestScore = score;
        bestChannel = c;
      }
    }
    if (bestChannel < 0) {
      // No channel could be cut. Without clearing the error, the same box would be picked again
      // forever.
      boxes[pick].error = 0;
      continue;
    }
    // The first half takes the parent's slot and the second goes to the end, so the numbers of the
    // other boxes do not change.
    boxes[pick] = halves[bestChannel][0];
    boxes.push_back(halves[bestChannel][1]);
  }

  const int count = int(boxes.size());
  for (int i = 0; i < count; ++i) {
    const Box& b = boxes[i];
    // A rounded mean bin is scaled by 8 back to a level, so bin 31 becomes 248 and pure white is
    // stored as 248.
    if (palette)
      palette[i] = MakeRGB(uint8_t(RoundEven(b.mean[0]) * 8), uint8_t(RoundEven(b.mean[1]) * 8),
                           uint8_t(RoundEven(b.mean[2]) * 8));
    for (int r = b.lo[0]; r < b.hi[0]; ++r)
      for (int g = b.lo[1]; g < b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl < b.hi[2]; ++bl) inverse_[r << 10 | g << 5 | bl] = uint16_t(i);
  }
  // The prefix sums served only the splitting; lookups use inverse_ alone.
  cum_.clear();
  cum_.shrink_to_fit();
  return count;
}

// ---- self-organising neural network

class NeuralNetQuantizer final : public TIEQuantizerStrategy {
 public:
  // cache_ comes from calloc, so it is released with free.
  ~NeuralNetQuantizer() override { std::free(cache_); }
  // Learns n colours from the ie24RGB bitmap and fills palette[0 .. n-1].
  void Build(TIEBitmap* bitmap, int n, TRGB* palette);
  int ColorIndex(uint32_t colour) override;

 private:
  // The vector loops in Contest read whole groups of neurons; padding to a multiple of eight suits
  // both the 8-wide and the 4-wide version.
  static constexpr int kPad = 8;
  // Channel value of the padding neurons, far beyond a sample's maximum of 4080, so they lose each
  // contest. Three such distances sum to about 805 million, which still fits in 32 bits.
  static constexpr int32_t kFarAway = 1 << 28;

  int SamplingFactor(int64_t pixels) const;
  // Reads the colour of every sample, in learning order, as packed values.
  void GatherSamples(TIEBitmap* bitmap, int64_t pixels, int64_t step, int64_t samples,
                     std::vector<uint32_t>& out) const;
  int Contest(int b, int g, int r);
  void Learn(const uint32_t* samplesData, const uint8_t* const* rows, int width, int64_t pixels,
             int64_t step, int64_t samples);
  void BuildIndex();
  int Search(int b, int g, int r) const;
  // The same answer as Search from a short list of candidate neurons kept
  // per 8 x 8 x 8 colour cell.
  int CellSearch(int b, int g, int r);
  void BuildCell(int cell);

  int n_ = 0;
  int padded_ = 0;
  int samplingFactor_ = 1;
  // Learning state, one entry per neuron (padded to a multiple of kPad).
  std::vector<int32_t> blue_, green_, red_, freq_, bias_;
  // Neighbour weights by distance from the winner, scaled by 262144; refilled whenever alpha or
  // the radius changes.
  std::vector<int32_t> radPower_;
  // After learning: neurons sorted by green, four integers each (blue,
  // green, red, palette index).
  std::vector<int32_t> net_;
  // For each green level, the position in net_ where a search starts.
  int netIndex_[256] = {};
  // Lazily allocated table from packed colour to index + 1 for fast
  // mapping of whole images.
  uint16_t* cache_ = nullptr;
  // Counts lookups made without the cache, to delay its allocation until it is likely to pay off.
  uint32_t lookups_ = 0;
  // Per cell (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3): start of its
  // candidate list in candidates_ (-1 = not built yet) and its length.
  std::vector<int32_t> cellStart_;
  std::vector<uint16_t> cellCount_;
  std::vector<uint16_t> candidates_;  // sorted positions
  bool useCells_ = false;
};

// Returns how many pixels there are per learning sample: 1 uses as many samples as pixels, 30 a
// thirtieth.
int NeuralNetQuantizer::SamplingFactor(int64_t pixels) const {
  int q = DefaultQuantizerQuality;
  if (q == -1) {
    if (pixels < 2000) return 1;
    // Grows with the image: 150000 pixels give 13 + 2 = 15. The clamp caps it at 30 for images of
    // roughly 320000 pixels and more.
    const double v = double((pixels - 2000) * 13) / 148000.0 + 2.0;
    const int64_t f = RoundEven(v);
    return int(std::clamp<int64_t>(f, 1, 30));
  }
  q = std::clamp(q, 0, 100);
  // Quality 50 gives trunc(14.5) + 1 = 15, 100 gives 1 and 0 gives 30.
  return int(std::trunc(double(100 - q) / 100.0 * 29.0)) + 1;
}

// Records where each sample lies, groups the sample numbers by row with a counting sort, then
// fills out by sample number. Learning depends on the order of samples, so out keeps the order of
// the walk although the rows are read from top to bottom.
void NeuralNetQuantizer::GatherSamples(TIEBitmap* bitmap, int64_t pixels, int64_t step, int64_t samples,
                                       std::vector<uint32_t>& out) const {
  // Rows of a file-backed image are read one at a time: bucket the samples
  // by row, then read every row once.
  const int w = bitmap->Width(), h = bitmap->Height();
  std::vector<int64_t> position(static_cast<size_t>(samples));
  std::vector<uint32_t> rowStart(size_t(h) + 1, 0);
  // This walk has to match the one in Learn, so that both ways of reading give the same samples.
  int64_t p = 0;
  for (int64_t i = 0; i < samples; ++i) {
    position[size_t(i)] = p;
    ++rowStart[size_t(p / w) + 1];
    p += step;
    if (p >= pixels) p %= pixels;
  }
  // Turns the per-row counts into start offsets; the samples of row y then occupy rowStart[y] up
  // to rowStart[y + 1].
  for (int y = 0; y < h; ++y) rowStart[y + 1] += rowStart[y];
  std::vector<uint32_t> order(static_cast<size_t>(samples));
  {
    // A separate copy serves as the write cursors, because rowStart is still needed for the
    // reading loop.
    std::vector<uint32_t> fill(rowStart.begin(), rowStart.end() - 1);
    for (int64_t i = 0; i < samples; ++i) order[fill[size_t(position[size_t(i)] / w)]++] = uint32_t(i);
  }
  out.assign(size_t(samples), 0);
  for (int y = 0; y < h; ++y) {
    if (rowStart[y] == rowStart[y + 1]) continue;
    const uint8_t* row = bitmap->Row(y);
    // Samples on an unreadable row stay 0, so they are learned as black.
    if (!row) continue;
    for (uint32_t k = rowStart[y]; k < rowStart[y + 1]; ++k) {
      const uint32_t i = order[k];
      out[i] = PackBGR(row + 3 * (position[i] % w));
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LUMORA_QUANTIZER_AVX2 1
// The contest of NeuralNetQuantizer::Contest over eight neurons at a time;
// padded must be a multiple of 8. Writes the closest and the winning
// position.
__attribute__((target("avx2"))) void ContestAvx2(int32_t* fb, int32_t* fg, int32_t* fr, int32_t* fq, int32_t* bi,
                                                 int padded, int b, int g, int r, int& closest, int& winner) {
  const __m256i vb = _mm256_set1_epi32(b), vg = _mm256_set1_epi32(g), vr = _mm256_set1_epi32(r);
  // Each of the eight lanes tracks its own best distance and index; the lanes are merged after the
  // loop.
  __m256i bestD = _mm256_set1_epi32(INT_MAX), bestDi = _mm256_set1_epi32(-1);
  __m256i bestB = _mm256_set1_epi32(INT_MAX), bestBi = _mm256_set1_epi32(-1);
  __m256i idx = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i eight = _mm256_set1_epi32(8);
  for (int i = 0; i < padded; i += 8) {
    const __m256i d = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(_mm256_loadu_si256((const __m256i*)(fb + i)), vb)),
                         _mm256_abs_epi32(_mm256_sub_epi32(_mm256_loadu_si256((const __m256i*)(fg + i)), vg))),
        _mm256_abs_epi32(_mm256_sub_epi32(_mm256_loadu_si256((const __m256i*)(fr + i)), vr)));
    // Strictly smaller, so within a lane the lower index is kept on a tie, as in the scalar loop.
    __m256i lt = _mm256_cmpgt_epi32(bestD, d);
    bestD = _mm256_blendv_epi8(bestD, d, lt);
    bestDi = _mm256_blendv_epi8(bestDi, idx, lt);
    const __m256i bias = _mm256_loadu_si256((const __m256i*)(bi + i));
    const __m256i bd = _mm256_sub_epi32(d, _mm256_srli_epi32(bias, 12));
    lt = _mm256_cmpgt_epi32(bestB, bd);
    bestB = _mm256_blendv_epi8(bestB, bd, lt);
    bestBi = _mm256_blendv_epi8(bestBi, idx, lt);
    const __m256i f = _mm256_loadu_si256((const __m256i*)(fq + i));
    // A neuron loses 1/1024 of its frequency, and its bias gains that loss times 1024: a frequency
    // of 4096 drops by 4 and the bias rises by 4096.
    const __m256i bf = _mm256_srli_epi32(f, 10);
    _mm256_storeu_si256((__m256i*)(fq + i), _mm256_sub_epi32(f, bf));
    _mm256_storeu_si256((__m256i*)(bi + i), _mm256_add_epi32(bias, _mm256_slli_epi32(bf, 10)));
    idx = _mm256_add_epi32(idx, eight);
  }
  alignas(32) int32_t dv[8], di[8], bv[8], bix[8];
  _mm256_store_si256((__m256i*)dv, bestD);
  _mm256_store_si256((__m256i*)di, bestDi);
  _mm256_store_si256((__m256i*)bv, bestB);
  _mm256_store_si256((__m256i*)bix, bestBi);
  // Merges the lanes. Equal values go to the lower index, so the result does not depend on the
  // vector width.
  int32_t md = INT_MAX, mb = INT_MAX;
  closest = winner = -1;
  for (int l = 0; l < 8; ++l) {
    if (di[l] >= 0 && (dv[l] < md || (dv[l] == md && di[l] < closest))) md = dv[l], closest = di[l];
    if (bix[l] >= 0 && (bv[l] < mb || (bv[l] == mb && bix[l] < winner))) mb = bv[l], winner = bix[l];
  }
}

bool HasAvx2() {
  // The processor is queried once; later calls return the stored answer.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// Finds the neuron closest to the sample (whose frequency and bias are
// updated) and returns the winner: the smallest distance minus the bias
// term. Every neuron's frequency decays and its bias gains what was lost.
int NeuralNetQuantizer::Contest(int b, int g, int r) {
  int32_t* fb = blue_.data();
  int32_t* fg = green_.data();
  int32_t* fr = red_.data();
  int32_t* fq = freq_.data();
  int32_t* bi = bias_.data();
  int bestPos = -1, bestBiasPos = -1;
#if defined(LUMORA_QUANTIZER_AVX2)
  if (HasAvx2()) {
    // The vector routine has already applied the decay to all neurons, so only the closest one's
    // own update is left to do here.
    ContestAvx2(fb, fg, fr, fq, bi, padded_, b, g, r, bestPos, bestBiasPos);
    fq[bestPos] = int32_t(uint32_t(fq[bestPos]) + 64u);
    bi[bestPos] = int32_t(uint32_t(bi[bestPos]) - 65536u);
    return bestBiasPos;
  }
#endif
#if defined(__SSE2__)
  const __m128i vb = _mm_set1_epi32(b), vg = _mm_set1_epi32(g), vr = _mm_set1_epi32(r);
  __m128i bestD = _mm_set1_epi32(INT_MAX), bestDi = _mm_set1_epi32(-1);
  __m128i bestB = _mm_set1_epi32(INT_MAX), bestBi = _mm_set1_epi32(-1);
  __m128i idx = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i four = _mm_set1_epi32(4);
  // SSE2 has no packed 32-bit absolute value, so the sign mask is used: for d = -5, s = -1, d ^ s
  // = 4 and 4 - (-1) = 5.
  auto absdiff = [](__m128i a, __m128i v) {
    const __m128i d = _mm_sub_epi32(a, v);
    const __m128i s = _mm_srai_epi32(d, 31);
    return _mm_sub_epi32(_mm_xor_si128(d, s), s);
  };
  // Takes a where the mask is set and b elsewhere, in place of the blend instruction that SSE2
  // lacks.
  auto select = [](__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
  };
  for (int i = 0; i < padded_; i += 4) {
    const __m128i d = _mm_add_epi32(
        _mm_add_epi32(absdiff(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fb + i)), vb),
                      absdiff(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fg + i)), vg)),
        absdiff(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fr + i)), vr));
    __m128i lt = _mm_cmpgt_epi32(bestD, d);
    bestD = select(lt, d, bestD);
    bestDi = select(lt, idx, bestDi);
    const __m128i bias = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bi + i));
    const __m128i bd = _mm_sub_epi32(d, _mm_srli_epi32(bias, 12));
    lt = _mm_cmpgt_epi32(bestB, bd);
    bestB = select(lt, bd, bestB);
    bestBi = select(lt, idx, bestBi);
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fq + i));
    const __m128i bf = _mm_srli_epi32(f, 10);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(fq + i), _mm_sub_epi32(f, bf));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bi + i), _mm_add_epi32(bias, _mm_slli_epi32(bf, 10)));
    idx = _mm_add_epi32(idx, four);
  }
  alignas(16) int32_t dv[4], di[4], bv[4], bix[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(dv), bestD);
  _mm_store_si128(reinterpret_cast<__m128i*>(di), bestDi);
  _mm_store_si128(reinterpret_cast<__m128i*>(bv), bestB);
  _mm_store_si128(reinterpret_cast<__m128i*>(bix), bestBi);
  int32_t md = INT_MAX, mb = INT_MAX;
  for (int l = 0; l < 4; ++l) {
    if (di[l] >= 0 && (dv[l] < md || (dv[l] == md && di[l] < bestPos))) md = dv[l], bestPos = di[l];
    if (bix[l] >= 0 && (bv[l] < mb || (bv[l] == mb && bix[l] < bestBiasPos))) mb = bv[l], bestBiasPos = bix[l];
  }
#else
  int32_t bestD = INT_MAX, bestB = INT_MAX;
  for (int i = 0; i < padded_; ++i) {
    const int32_t d = std::abs(fb[i] - b) + std::abs(fg[i] - g) + std::abs(fr[i] - r);
    if (d < bestD) bestD = d, bestPos = i;
    const int32_t bd = d - int32_t(uint32_t(bi[i]) >> 12);
    if (bd < bestB) bestB = bd, bestBiasPos = i;
    const uint32_t bf = uint32_t(fq[i]) >> 10;
    fq[i] = int32_t(uint32_t(fq[i]) - bf);
    bi[i] = int32_t(uint32_t(bi[i]) + (bf << 10));
  }
#endif
  // The closest neuron gains 64 in frequency and loses 64 * 1024 = 65536 in bias, the same ratio
  // as in the decay. The unsigned casts make wraparound well defined.
  fq[bestPos] = int32_t(uint32_t(fq[bestPos]) + 64u);
  bi[bestPos] = int32_t(uint32_t(bi[bestPos]) - 65536u);
  return bestBiasPos;
}

// Pulls the winning neuron and its neighbours towards each sample, while step size and
// neighbourhood shrink over the run. Samples come ready-made from samplesData or, when that is
// null, are picked from rows by the stepping walk; Build passes one or the other.
void NeuralNetQuantizer::Learn(const uint32_t* samplesData, const uint8_t* const* rows, int width,
                               int64_t pixels, int64_t step, int64_t samples) {
  // Sparser sampling makes alpha fall more slowly: factor 1 gives 30, 15 gives 34 and 30 gives 39.
  const int alphaDec = 30 + (samplingFactor_ - 1) / 3;
  // The rates are lowered after each hundredth of the samples. The minimum of 1 avoids a zero
  // divisor in i % delta when there are fewer than 100.
  int64_t delta = samples / 100;
  if (delta < 1) delta = 1;
  int alpha = 1024;
  // The radius carries six fraction bits: 256 neurons start with 2048, a reach of 32. Once the
  // reach would drop below 2, rad becomes 0 and only the winner moves.
  int radius = (n_ / 8) * 64;
  int rad = radius > 127 ? radius >> 6 : 0;
  // The weight falls off with the square of the distance. With rad 32 and alpha 1024, distance 16
  // gives 1024 * 192 = 196608, or 0.75 of the 262144 used as divisor. With rad 0 the loop does not
  // run, so there is no division by zero.
  auto radPowers = [&] {
    const int64_t rad2 = int64_t(rad) * rad;
    for (int i = 0; i < rad; ++i) radPower_[i] = int32_t(alpha * (((rad2 - int64_t(i) * i) * 256) / rad2));
  };
  radPowers();
  int64_t p = 0;
  for (int64_t i = 0; i < samples;) {
    uint32_t c;
    if (samplesData) {
      c = samplesData[i];
    } else {
      c = PackBGR(rows[p / width] + 3 * (p % width));
      p += step;
      if (p >= pixels) p %= pixels;
    }
    // Channels are learned with four fraction bits, so 255 becomes 4080.
    const int b = int(c & 255) << 4, g = int((c >> 8) & 255) << 4, r = int((c >> 16) & 255) << 4;
    const int j = Contest(b, g, r);
    // Move the winner, then its neighbours on both sides.
    blue_[j] -= (blue_[j] - b) * alpha / 1024;
    green_[j] -= (green_[j] - g) * alpha / 1024;
    red_[j] -= (red_[j] - r) * alpha / 1024;
    if (rad) {
      // Both limits are exclusive and stop at the ends of the real neurons, so the padding entries
      // are not moved.
      const int lo = std::max(j - rad, -1), hi = std::min(j + rad, n_);
      int up = j + 1, down = j - 1, k = 1;
      while (up < hi || down > lo) {
        // k is the distance from the winner and stays below rad, so only filled weights are read.
        // Neurons and samples stay within 0..4095, so a difference times a weight of at most
        // 262144 fits in an int.
        const int a = radPower_[k++];
        if (up < hi) {
          blue_[up] -= (blue_[up] - b) * a / 262144;
          green_[up] -= (green_[up] - g) * a / 262144;
          red_[up] -= (red_[up] - r) * a / 262144;
          ++up;
        }
        if (down > lo) {
          blue_[down] -= (blue_[down] - b) * a / 262144;
          green_[down] -= (green_[down] - g) * a / 262144;
          red_[down] -= (red_[down] - r) * a / 262144;
          --down;
        }
      }
    }
    ++i;
    if (i % delta == 0) {
      // For example, alpha 1024 with alphaDec 30 drops to 990, and radius 2048 drops to 1980, a
      // reach of 30. The weights depend on both and have to be recomputed.
      alpha -= alpha / alphaDec;
      radius -= radius / 30;
      rad = radius > 127 ? radius >> 6 : 0;
      radPowers();
    }
  }
}

// Sorts net_ by green and notes for each green level where Search should start. A level that
// occurs gets the middle of its run; a level in a gap gets the first neuron above it. Greens 10,
// 10, 10, 40 give start 1 for level 10 and 3 for levels 11 to 39.
void NeuralNetQuantizer::BuildIndex() {
  // Selection sort on green, each neuron swapped into place.
  int32_t* net = net_.data();
  int previous = 0, start = 0;
  const int maxPos = n_ - 1;
  for (int i = 0; i < n_; ++i) {
    int small = i;
    int smallVal = net[4 * i + 1];
    for (int j = i + 1; j < n_; ++j)
      if (net[4 * j + 1] < smallVal) small = j, smallVal = net[4 * j + 1];
    // All four integers move together, so the palette index stays with its colour.
    if (small != i)
      for (int k = 0; k < 4; ++k) std::swap(net[4 * i + k], net[4 * small + k]);
    if (smallVal != previous) {
      netIndex_[previous] = (start + i) >> 1;
      for (int j = previous + 1; j < smallVal; ++j) netIndex_[j] = i;
      previous = smallVal;
      start = i;
    }
  }
  netIndex_[previous] = (start + maxPos) >> 1;
  // Levels above the largest green start at the last neuron.
  for (int j = previous + 1; j < 256; ++j) netIndex_[j] = maxPos;
}

// Walks from the start position outwards in both directions. As net_ is sorted by green, the green
// difference alone is a lower bound for the neurons further out, so a side ends once that
// difference reaches the best distance found.
int NeuralNetQuantizer::Search(int b, int g, int r) const {
  const int32_t* net = net_.data();
  // Above the largest possible distance of 765, so the first neuron examined is accepted.
  int bestD = 1000, best = 0;
  int i = netIndex_[g], j = i - 1;
  while (i < n_ || j >= 0) {
    if (i < n_) {
      const int32_t* p = net + 4 * i;
      int dist = p[1] - g;
      // The difference is still signed here: a neuron on the near side of g gives a negative value
      // and must not end the walk.
      if (dist >= bestD) {
        i = n_;
      } else {
        ++i;
        if (dist < 0) dist = -dist;
        dist += std::abs(p[0] - b);
        // Skips the red channel when green and blue alone are already too far.
        if (dist < bestD) {
          dist += std::abs(p[2] - r);
          if (dist < bestD) bestD = dist, best = p[3];
        }
      }
    }
    if (j >= 0) {
      const int32_t* p = net + 4 * j;
      int dist = g - p[1];
      if (dist >= bestD) {
        j = -1;
      } else {
        --j;
        if (dist < 0) dist = -dist;
        dist += std::abs(p[0] - b);
        if (dist < bestD) {
          dist += std::abs(p[2] - r);
          if (dist < bestD) bestD = dist, best = p[3];
        }
      }
    }
  }
  return best;
}

// Appends the list of neurons that can be nearest to some colour of the cell.
void NeuralNetQuantizer::BuildCell(int cell) {
  // Colours of the cell span [lo, lo + 7] on every channel. A neuron can be
  // nearest to one of them only when its least distance to the cell is at
  // most the smallest greatest distance of any neuron.
  const int lo[3] = {(cell & 31) << 3, ((cell >> 5) & 31) << 3, (cell >> 10) << 3};  // blue, green, red
  const int32_t* net = net_.data();
  int bound = INT_MAX;
  std::vector<int> least(static_cast<size_t>(n_));
  for (int p = 0; p < n_; ++p) {
    int lessD = 0, moreD = 0;
    for (int c = 0; c < 3; ++c) {
      const int v = net[4 * p + c], a = lo[c], z = lo[c] + 7;
      // The least distance is zero on a channel where the neuron lies inside the cell's span; the
      // greatest is reached at one of its two ends. For span 8..15 and value 20 they are 5 and 12.
      lessD += v < a ? a - v : v > z ? v - z : 0;
      moreD += std::max(std::abs(v - a), std::abs(v - z));
    }
    least[size_t(p)] = lessD;
    bound = std::min(bound, moreD);
  }
  // Stored as an offset, because candidates_ grows with later cells and its buffer may move.
  cellStart_[size_t(cell)] = int32_t(candidates_.size());
  int count = 0;
  // Neurons exactly at the bound are kept, since ties are decided by visiting rank in CellSearch.
  for (int p = 0; p < n_; ++p)
    if (least[size_t(p)] <= bound) candidates_.push_back(uint16_t(p)), ++count;
  cellCount_[size_t(cell)] = uint16_t(count);
}

int NeuralNetQuantizer::CellSearch(int b, int g, int r) {
  const int cell = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
  if (cellStart_[size_t(cell)] < 0) BuildCell(cell);
  // Taken only after BuildCell, which may have reallocated candidates_.
  const uint16_t* cand = candidates_.data() + cellStart_[size_t(cell)];
  const int count = cellCount_[size_t(cell)];
  const int32_t* net = net_.data();
  // The walk of Search visits position start, start - 1, start + 1, start -
  // 2, ... and keeps the first of equally near neurons: order by distance,
  // then by that visiting rank.
  const int start = netIndex_[g];
  int bestKey = INT_MAX, best = 0;
  for (int k = 0; k < count; ++k) {
    const int p = cand[k];
    const int32_t* q = net + 4 * p;
    const int dist = std::abs(q[0] - b) + std::abs(q[1] - g) + std::abs(q[2] - r);
    const int d = p - start;
    // Maps offsets 0, -1, 1, -2 to ranks 0, 1, 2, 3.
    const int rank = (2 * d) ^ (d >> 31);
    // Distance sits above the 11 rank bits, so one comparison orders by both; the largest key, 765
    // * 2048 + 2047, fits easily in an int.
    const int key = (dist << 11) | rank;
    if (key < bestKey) bestKey = key, best = q[3];
  }
  return best;
}

// Answers from the cache when it holds the colour; otherwise it searches and stores the result.
// The cache is created only after 65536 lookups, so short jobs avoid its cost.
int NeuralNetQuantizer::ColorIndex(uint32_t colour) {
  colour &= 0xFFFFFF;
  if (cache_) {
    const uint16_t v = cache_[colour];
    // Entries hold index + 1, so 0 means not looked up yet. This is also why the cache is used
    // only with fewer than 65535 neurons.
    if (v) return v - 1;
  } else if (++lookups_ > (1u << 16) && n_ < 65535) {
    // One 16-bit entry for each 24-bit colour, 32 MiB in total; calloc leaves them all marked as
    // unknown.
    cache_ = static_cast<uint16_t*>(std::calloc(size_t(1) << 24, sizeof(uint16_t)));
    // After a failed allocation the count restarts, so the next attempt comes after another 65536
    // lookups and not on each call.
    if (!cache_) lookups_ = 0;
  }
  const int b = int(colour & 255), g = int((colour >> 8) & 255), r = int((colour >> 16) & 255);
  const int index = useCells_ ? CellSearch(b, g, r) : Search(b, g, r);
  if (cache_) cache_[colour] = uint16_t(index + 1);
  return index;
}

// Sets up the neurons, learns from the sampled pixels, converts the result to 8-bit colours and
// sorts it for searching. The palette is written before the sort, so its order is that of the
// neurons.
void NeuralNetQuantizer::Build(TIEBitmap* bitmap, int n, TRGB* palette) {
  n_ = n;
  // Rounds up to a multiple of eight: 250 neurons take 256 entries.
  padded_ = (n + kPad - 1) / kPad * kPad;
  blue_.assign(size_t(padded_), kFarAway);
  green_.assign(size_t(padded_), kFarAway);
  red_.assign(size_t(padded_), kFarAway);
  freq_.assign(size_t(padded_), 0);
  bias_.assign(size_t(padded_), 0);
  radPower_.assign(size_t(n / 8) + 1, 0);
  // The neurons start evenly spaced along the gray diagonal with equal shares of frequency. With n
  // = 256, neuron i starts at 16 * i, which is level i, with frequency 256.
  for (int i = 0; i < n; ++i) {
    const int v = int(int64_t(i) * 4096 / n);
    blue_[i] = green_[i] = red_[i] = v;
    freq_[i] = 65536 / n;
  }

  const int64_t pixels = PixelCount(bitmap);
  samplingFactor_ = SamplingFactor(pixels);
  const int64_t lengthCount = 3 * pixels;
  const int64_t samples = lengthCount / (3 * int64_t(samplingFactor_));
  int64_t step;
  // Each step is a prime, and one that does not divide the length visits all pixels before
  // repeating any. With 1000 pixels and step 499 the walk goes 0, 499, 998, 497.
  if (lengthCount % 499 != 0)
    step = 499;
  else if (lengthCount % 491 != 0)
    step = 491;
  else if (lengthCount % 487 != 0)
    step = 487;
  else
    step = 503;

  // An image with fewer pixels than the sampling factor gives no samples, and the initial gray
  // ramp becomes the palette.
  if (samples > 0) {
    // Learn's direct path holds pointers to all rows at once, which does not suit a file-backed
    // bitmap, so its samples are collected row by row first.
    if (bitmap->Location() == ieFile) {
      std::vector<uint32_t> gathered;
      GatherSamples(bitmap, pixels, step, samples, gathered);
      Learn(gathered.data(), nullptr, bitmap->Width(), pixels, step, samples);
    } else {
      const int h = bitmap->Height();
      std::vector<const uint8_t*> rows(static_cast<size_t>(h));
      bool ok = true;
      // Once a row is null, ok short-circuits the remaining Row calls and the gathering path below
      // takes over, since Learn does not check its row pointers.
      for (int y = 0; y < h; ++y) ok = ok && (rows[size_t(y)] = bitmap->Row(y)) != nullptr;
      if (ok) {
        Learn(nullptr, rows.data(), bitmap->Width(), pixels, step, samples);
      } else {
        std::vector<uint32_t> gathered;
        GatherSamples(bitmap, pixels, step, samples, gathered);
        Learn(gathered.data(), nullptr, bitmap->Width(), pixels, step, samples);
      }
    }
  }

  // Back to 8-bit channels; neuron i is palette entry i.
  net_.assign(size_t(4) * size_t(n), 0);
  // Drops the four fraction bits, rounding to nearest: 4087 gives 255, while 4088 would round to
  // 256 and is capped.
  auto unbias = [](int32_t v) {
    if (v >= 4088) return 255;
    if (v < 0) return 0;
    return int((v + 8) >> 4);
  };
  for (int i = 0; i < n; ++i) {
    net_[4 * i] = unbias(blue_[i]);
    net_[4 * i + 1] = unbias(green_[i]);
    net_[4 * i + 2] = unbias(red_[i]);
    net_[4 * i + 3] = i;
    if (palette) palette[i] = TRGB{uint8_t(net_[4 * i]), uint8_t(net_[4 * i + 1]), uint8_t(net_[4 * i + 2])};
  }
  blue_.clear(), green_.clear(), red_.clear(), freq_.clear(), bias_.clear(), radPower_.clear();
  // Needs the complete net_, which it reorders in place; the fourth integer still leads back to
  // the palette entry.
  BuildIndex();
  // Ranks fit in 11 bits up to 1024 neurons.
  useCells_ = n <= 1024;
  if (useCells_) {
    // -1 marks all cells as not built; CellSearch fills a cell the first time a colour falls into
    // it.
    cellStart_.assign(32768, -1);
    cellCount_.assign(32768, 0);
  }
}

}  // namespace

// ---------------------------------------------------------------- exact colours

void TIEQuantizer::ColourTable::Reset(int bits) {
  keys.assign(size_t(1) << bits, kEmptyKey);
  positions.assign(size_t(1) << bits, 0);
  // The hash keeps the top bits of a 32-bit product: 10 bits give shift 22 and slots 0..1023.
  shift = 32 - bits;
  count = 0;
}

// Probes from the hashed slot to the next ones, wrapping at the end. Insert keeps the table at
// most half full, so a free slot ends the search for an absent colour.
int TIEQuantizer::ColourTable::Find(uint32_t colour) const {
  if (keys.empty()) return -1;
  const uint32_t mask = uint32_t(keys.size() - 1);
  for (uint32_t i = (colour * 2654435761u) >> shift;; i = (i + 1) & mask) {
    if (keys[i] == colour) return positions[i];
    if (keys[i] == kEmptyKey) return -1;
  }
}

// Returns the position of the colour in order of first insertion. A new colour gets the old count,
// which is how CollectExactColours recognises it.
int TIEQuantizer::ColourTable::Insert(uint32_t colour) {
  if (keys.empty()) Reset(10);
  // Grows before the table would pass half full: with 1024 slots this happens once 512 colours are
  // held.
  if (size_t(count + 1) * 2 > keys.size()) {
    std::vector<uint32_t> oldKeys = std::move(keys);
    std::vector<int32_t> oldPos = std::move(positions);
    const int oldCount = count;
    // 32 - shift is the current bit count, so one more doubles the table. Reset zeroes count,
    // hence the saved copy.
    Reset(32 - shift + 1);
    const uint32_t mask = uint32_t(keys.size() - 1);
    for (size_t k = 0; k < oldKeys.size(); ++k) {
      if (oldKeys[k] == kEmptyKey) continue;
      uint32_t i = (oldKeys[k] * 2654435761u) >> shift;
      while (keys[i] != kEmptyKey) i = (i + 1) & mask;
      // Slots change with the new size, but positions are carried over because they index exact_.
      keys[i] = oldKeys[k];
      positions[i] = oldPos[k];
    }
    count = oldCount;
  }
  const uint32_t mask = uint32_t(keys.size() - 1);
  uint32_t i = (colour * 2654435761u) >> shift;
  while (true) {
    if (keys[i] == colour) return positions[i];
    if (keys[i] == kEmptyKey) break;
    i = (i + 1) & mask;
  }
  keys[i] = colour;
  positions[i] = count;
  return count++;
}

// Lists the distinct colours in order of first appearance. It gives up at colour n_ + 1, leaving
// partial data that the constructor discards.
bool TIEQuantizer::CollectExactColours() {
  const int w = bitmap_->Width(), h = bitmap_->Height();
  exactTable_.Reset(10);
  exact_.clear();
  // Skips the hash lookup for runs of equal pixels; the start value matches no colour.
  uint32_t last = kEmptyKey;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = bitmap_->Row(y);
    if (!p) continue;
    for (int x = 0; x < w; ++x, p += 3) {
      const uint32_t c = PackBGR(p);
      if (c == last) continue;
      last = c;
      if (exactTable_.Insert(c) == int(exact_.size())) {
        exact_.push_back(c);
        if (int64_t(exact_.size()) > int64_t(n_)) return false;
      }
    }
  }
  return true;
}

// Reports whether red, green and blue agree throughout. Only the three colour formats and palettes
// are examined; an empty bitmap and the remaining formats count as gray.
bool TIEQuantizer::DetectGray() {
  const int w = bitmap_->Width(), h = bitmap_->Height();
  if (w <= 0 || h <= 0) return true;
  switch (bitmap_->PixelFormat()) {
    case ie24RGB:
      for (int y = 0; y < h; ++y) {
        const uint8_t* p = bitmap_->Row(y);
        if (!p) continue;
        for (int x = 0; x < w; ++x, p += 3)
          if (p[0] != p[1] || p[1] != p[2]) return false;
      }
      return true;
    case ie32RGB:
      for (int y = 0; y < h; ++y) {
        const uint8_t* p = bitmap_->Row(y);
        if (!p) continue;
        // The fourth byte of each pixel plays no part in the test.
        for (int x = 0; x < w; ++x, p += 4)
          if (p[0] != p[1] || p[1] != p[2]) return false;
      }
      return true;
    case ieRGB48:
      for (int y = 0; y < h; ++y) {
        const uint8_t* p = bitmap_->Row(y);
        if (!p) continue;
        for (int x = 0; x < w; ++x, p += 6) {
          uint16_t v[3];
          // Copied out because a byte pointer gives no guarantee of 16-bit alignment.
          std::memcpy(v, p, 6);
          if (v[0] != v[1] || v[1] != v[2]) return false;
        }
      }
      return true;
    case ie8p: {
      // Tests the palette and not the pixels, so a coloured entry makes the image non-gray even if
      // no pixel uses it.
      const int len = bitmap_->PaletteLength();
      const TRGB* pal = bitmap_->Palette();
      if (!pal) return true;
      for (int i = 0; i < len; ++i)
        if (pal[i].b != pal[i].g || pal[i].g != pal[i].r) return false;
      return true;
    }
    default:
      return true;
  }
}

// ---------------------------------------------------------------- TIEQuantizer

TIEQuantizer::TIEQuantizer(TIEBitmap* bitmap, int n, TRGB* palette) : bitmap_(bitmap), n_(n) {
  if (!bitmap_ || n_ <= 0) {
    // With n_ <= 0 ColorIndex takes the gray branch and returns 0 there.
    gray_ = true;
    return;
  }
  const bool empty = PixelCount(bitmap_) == 0;
  gray_ = DetectGray();
  const TIEPixelFormat format = bitmap_->PixelFormat();

  if (gray_ || format != ie24RGB) {
    const int paletteLength = bitmap_->PaletteLength();
    const TRGB* own = bitmap_->Palette();
    if (format == ie8p && !empty && own && paletteLength > 0) {
      // The image's own palette is reused, cut to its first n_ entries when it is longer.
      used_ = std::min(n_, paletteLength);
      ownPalette_.resize(size_t(used_));
      for (int i = 0; i < used_; ++i) {
        ownPalette_[size_t(i)] = PackRGB(own[i]);
        if (palette) palette[i] = own[i];
      }
    } else if (gray_) {
      used_ = n_;
      if (palette)
        for (int i = 0; i < n_; ++i) {
          // Even steps from black: 4 colours give 0, 64, 128 and 192, so the last entry stays
          // below 255 for small counts.
          const uint8_t v = uint8_t(std::min(255.0, std::trunc(256.0 / n_ * i)));
          palette[i] = TRGB{v, v, v};
        }
    }
    return;
  }

  // With at most n_ distinct colours the palette reproduces the image exactly and no strategy is
  // built.
  if (CollectExactColours()) {
    hasExact_ = true;
    used_ = int(exact_.size());
    if (palette)
      for (int i = 0; i < used_; ++i) palette[i] = UnpackRGB(exact_[size_t(i)]);
    return;
  }
  // The partial list and table are dropped before the strategy allocates its own storage.
  exact_.clear();
  exact_.shrink_to_fit();
  exactTable_ = ColourTable();

  int method = DefaultQuantizerMethod;
  if (method == -1) method = n_ < 128 ? 1 : 0;
  if (method == 1) {
    auto box = std::make_unique<BoxSplitQuantizer>();
    // Box splitting may return fewer colours than requested, whereas the network fills all n_
    // entries.
    used_ = box->Build(bitmap_, n_, palette);
    strategy_ = std::move(box);
    kind_ = 1;
  } else {
    auto net = std::make_unique<NeuralNetQuantizer>();
    net->Build(bitmap_, n_, palette);
    used_ = n_;
    strategy_ = std::move(net);
    kind_ = 0;
  }
}

TIEQuantizer::~TIEQuantizer() = default;

// Fallback for colours that do not occur in the image; a linear scan where the first of equally
// near entries wins.
int TIEQuantizer::NearestExact(uint32_t colour) const {
  int best = 0, bestD = INT_MAX;
  for (size_t i = 0; i < exact_.size(); ++i) {
    const int d = ColourDistance(colour, exact_[i]);
    if (d < bestD) bestD = d, best = int(i);
  }
  return best;
}

// Returns at once on an exact match, otherwise the first nearest entry.
int TIEQuantizer::PaletteIndex(uint32_t colour) const {
  int best = 0, bestD = INT_MAX;
  for (size_t i = 0; i < ownPalette_.size(); ++i) {
    if (ownPalette_[i] == colour) return int(i);
    const int d = ColourDistance(colour, ownPalette_[i]);
    if (d < bestD) bestD = d, best = int(i);
  }
  return best;
}

int TIEQuantizer::ColorIndex(uint32_t colour) {
  // Clears the top byte, because the stored colours have it zero and would not match otherwise.
  colour &= 0xFFFFFF;
  if (hasExact_) {
    const int pos = exactTable_.Find(colour);
    return pos >= 0 ? pos : NearestExact(colour);
  }
  if (gray_) {
    if (n_ <= 0) return 0;
    // Red stands for the gray level. With 16 colours, level 200 gives 200 * 16 / 256 = 12, whose
    // ramp entry is 192.
    const int index = int(int64_t((colour >> 16) & 255) * n_ / 256);
    // An ie8p image hands out at most its 256 palette entries.
    return used_ > 0 && index >= used_ ? used_ - 1 : index;
  }
  if (strategy_) return strategy_->ColorIndex(colour);
  if (!ownPalette_.empty()) return PaletteIndex(colour);
  return 0;
}

// ---------------------------------------------------------------- two colours

std::unique_ptr<TIEBitmap> ExtractTwoColors(TIEBitmap* bitmap, TRGB& colour1, TRGB& colour2) {
  if (!bitmap) return nullptr;
  const int w = bitmap->Width(), h = bitmap->Height();
  if (w <= 0 || h <= 0) return nullptr;
  const TIEPixelFormat format = bitmap->PixelFormat();
  auto out = std::make_unique<TIEBitmap>(w, h, ie1g);
  // Confirms that the bitmap really got the requested size and format before rows are written to
  // it.
  if (out->Width() != w || out->Height() != h || out->PixelFormat() != ie1g) return nullptr;
  const int bytes = (w + 7) / 8;
  std::vector<uint32_t> colours(static_cast<size_t>(w));
  std::vector<uint8_t> bits(static_cast<size_t>(bytes));
  int found = 0;
  uint32_t c1 = 0, c2 = 0;
  // A third colour sets found to 3, which ends the scan after the current row.
  for (int y = 0; y < h && found <= 2; ++y) {
    // One source row as packed colours.
    if (format == ie24RGB || format == ie32RGB) {
      const uint8_t* p = bitmap->Row(y);
      if (!p) return nullptr;
      const int step = format == ie24RGB ? 3 : 4;
      for (int x = 0; x < w; ++x, p += step) colours[size_t(x)] = PackBGR(p);
    } else {
      for (int x = 0; x < w; ++x) colours[size_t(x)] = PackRGB(bitmap->GetPixelAs24(x, y));
    }
    std::fill(bits.begin(), bits.end(), 0);
    for (int x = 0; x < w; ++x) {
      const uint32_t c = colours[size_t(x)];
      // The first pixel defines c1 and the first different one c2. A set bit means the pixel is
      // not c1.
      if (found == 0) {
        c1 = c;
        found = 1;
      }
      if (c == c1) continue;
      if (found == 1) {
        c2 = c;
        found = 2;
      } else if (c != c2) {
        found = 3;
      }
      bits[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
    }
    uint8_t* dst = out->Row(y);
    if (!dst) return nullptr;
    std::memcpy(dst, bits.data(), size_t(bytes));
    // Clears the bytes beyond the pixels, so the row padding has a defined value.
    if (out->RowLen() > bytes) std::memset(dst + bytes, 0, size_t(out->RowLen() - bytes));
  }
  // Set before the count is checked, so they are written even when null is returned for a third
  // colour or a single one; in the latter case colour2 is black.
  colour1 = UnpackRGB(c1);
  colour2 = UnpackRGB(c2);
  if (found != 2) return nullptr;

  auto luminance = [](uint32_t c) {
    const double v = (double((c >> 16) & 255) * IELuminanceWeights.red +
                      double((c >> 8) & 255) * IELuminanceWeights.green + double(c & 255) * IELuminanceWeights.blue) /
                     100.0;
    return RoundEven(v);
  };
  // Makes colour1, the clear bits, the darker colour. If the rounded luminances are equal, the
  // colour seen first stays colour1.
  if (luminance(c2) < luminance(c1)) {
    std::swap(colour1, colour2);
    // Covers the pixels used in the last byte: width 10 leaves two, giving 0xC0, and a multiple of
    // 8 gives 0xFF.
    const uint8_t lastMask = uint8_t(0xFF << ((8 - (w & 7)) & 7));
    for (int y = 0; y < h; ++y) {
      uint8_t* dst = out->Row(y);
      if (!dst) return nullptr;
      for (int i = 0; i < bytes; ++i) dst[i] = uint8_t(~dst[i]);
      // Inverting also set the unused bits after the last pixel, so they are cleared again.
      dst[bytes - 1] &= lastMask;
    }
  }
  return out;
}

}  // namespace lumora
