/*
 * Checks how TIEQuantizer reduces an image to a palette of at most n colours and maps colours back
 * to palette indexes, and how ExtractTwoColors turns a two-colour image into a 1-bit one. Each
 * quantizer test builds a synthetic bitmap, constructs a quantizer that fills the caller's palette
 * array, then compares that array, StrategyKind and ColorIndex with expected values. StrategyKind
 * is -1 for gray, palette and exact results, 0 for the neural network and 1 for box splitting. The
 * method and quality settings are process-wide variables, so a test that changes them first
 * creates a SettingsGuard. Expected numbers are either worked by hand or bounds on the distance
 * between colours.
 */
#include "image/quantizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

namespace lumora {
namespace {

// Restores the process-wide quantizer settings when a test ends.
struct SettingsGuard {
  // The initializers copy the globals at construction, so the guard must be declared before a test
  // assigns to them. The destructor also runs when a failed ASSERT returns from the test early.
  int method = DefaultQuantizerMethod, quality = DefaultQuantizerQuality;
  ~SettingsGuard() {
    DefaultQuantizerMethod = method;
    DefaultQuantizerQuality = quality;
  }
};

// Pixels are given row by row, and the vector must hold at least w * h of them. A storage
// threshold of 0, set before Allocate, is how a test asks for a bitmap kept in a file.
std::unique_ptr<TIEBitmap> MakeRGB24(int w, int h, const std::vector<TRGB>& pixels, bool fileBacked = false) {
  auto bmp = std::make_unique<TIEBitmap>();
  if (fileBacked) bmp->SetFileStorageThreshold(0);
  bmp->Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bmp->SetPixel24(x, y, pixels[size_t(y) * w + x]);
  return bmp;
}

// Sum of the channel differences, from 0 to 765. The searches below can therefore start from 1000
// as a value larger than any real distance.
int Distance(TRGB a, TRGB b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// A deterministic generator for synthetic images.
struct Lcg {
  uint32_t state;
  // The multiplication is meant to overflow: unsigned arithmetic wraps modulo 2^32, which is well
  // defined.
  uint32_t Next() { return state = state * 1664525u + 1013904223u; }
  // Takes the upper 16 bits and folds them into -amplitude..amplitude. With amplitude 6 the
  // remainder by 13 is 0..12, giving -6..6.
  int Noise(int amplitude) { return int((Next() >> 16) % uint32_t(2 * amplitude + 1)) - amplitude; }
};

// Noise can push a channel out of range, and a bare cast would wrap it: 230 + 40 = 270 would
// become 14 instead of 255.
uint8_t Clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Four colour clusters in quadrants, each pixel a few levels off its centre.
const TRGB kCentres[4] = {MakeRGB(200, 30, 30), MakeRGB(30, 180, 40), MakeRGB(40, 50, 210), MakeRGB(230, 220, 60)};

std::vector<TRGB> ClusterPixels(int w, int h, int noise) {
  // The seed is fixed, so calls with the same size and noise give the same pixels and a failure
  // can be repeated.
  Lcg rng{12345};
  std::vector<TRGB> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The lower half adds 2 and the right half adds 1, so the quadrants use centres 0 and 1 on
      // top, 2 and 3 below. The neural network test repeats this formula to find a pixel's centre;
      // keep the two in step.
      const TRGB c = kCentres[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
      px[size_t(y) * w + x] = MakeRGB(Clamp8(c.r + rng.Noise(noise)), Clamp8(c.g + rng.Noise(noise)),
                                      Clamp8(c.b + rng.Noise(noise)));
    }
  return px;
}

// ---------------------------------------------------------------- gray

TEST(QuantizerGray, RampLevelsAndWhiteMapsToTopLevel) {
  std::vector<TRGB> px;
  for (int v = 0; v < 256; ++v) px.push_back(MakeRGB(uint8_t(v), uint8_t(v), uint8_t(v)));
  auto bmp = MakeRGB24(16, 16, px);
  struct Case {
    int n;
    std::vector<int> firstLevels;
    int whiteIndex;
  };
  // Entry i of an n-level ramp is i * 256 / n rounded down: for n = 3 that is 0, 85, 170. White
  // lands on 255 * n / 256, also rounded down, so for n = 5 it is 4.
  const Case cases[] = {{16, {0, 16, 32, 48}, 15}, {256, {0, 1, 2, 3}, 255}, {3, {0, 85, 170}, 2}, {5, {0, 51, 102}, 4}};
  for (const Case& c : cases) {
    // The filler is not a gray, so a checked entry that the quantizer failed to write cannot pass
    // by chance.
    std::vector<TRGB> pal(size_t(c.n), TRGB{1, 2, 3});
    TIEQuantizer q(bmp.get(), c.n, pal.data());
    EXPECT_TRUE(q.GrayScale()) << c.n;
    EXPECT_EQ(q.UsedColors(), c.n);
    EXPECT_EQ(q.StrategyKind(), -1);
    for (size_t i = 0; i < c.firstLevels.size(); ++i) {
      EXPECT_EQ(pal[i], MakeRGB(uint8_t(c.firstLevels[i]), uint8_t(c.firstLevels[i]), uint8_t(c.firstLevels[i])))
          << "n=" << c.n << " entry " << i;
    }
    EXPECT_EQ(q.ColorIndex(0xFFFFFFu), c.whiteIndex) << c.n;
    EXPECT_EQ(q.ColorIndex(0u), 0);
  }
  std::vector<TRGB> pal(16);
  TIEQuantizer q(bmp.get(), 16, pal.data());
  // The ramp never reaches full white: its last entry is 15 * 256 / 16 = 240, so white comes back
  // slightly darker.
  EXPECT_EQ(pal[15], MakeRGB(240, 240, 240));
  EXPECT_EQ(pal[q.ColorIndex(MakeRGB(255, 255, 255))], MakeRGB(240, 240, 240));
  // Only the red channel is looked at: 0x80 red -> 128 * 16 / 256.
  EXPECT_EQ(q.ColorIndex(0x800000u), 8);
}

TEST(QuantizerGray, OtherFormatsCountAsGray) {
  TIEBitmap g8(4, 4, ie8g);
  // The single level 77 does not shape the palette. The result is still the even ramp, whose entry
  // 1 is 256 / 16 = 16.
  g8.Fill(77);
  std::vector<TRGB> pal(16);
  TIEQuantizer q(&g8, 16, pal.data());
  EXPECT_TRUE(q.GrayScale());
  EXPECT_EQ(pal[1], MakeRGB(16, 16, 16));

  TIEBitmap rgba(3, 1, ie32RGB);
  // Gray means equal red, green and blue. The alpha of 9 differs from the colour channels and must
  // not count.
  for (int x = 0; x < 3; ++x) rgba.SetPixel32(x, 0, TRGBA{uint8_t(x * 50), uint8_t(x * 50), uint8_t(x * 50), 9});
  TIEQuantizer q2(&rgba, 4, pal.data());
  EXPECT_TRUE(q2.GrayScale());
  // One pixel with unequal channels is enough to lose the gray status. A new quantizer is built
  // because q2 examined the image before this change.
  rgba.SetPixel32(1, 0, TRGBA{1, 2, 3, 0});
  TIEQuantizer q3(&rgba, 4, pal.data());
  EXPECT_FALSE(q3.GrayScale());
}

TEST(QuantizerGray, EmptyImageGivesGrayRamp) {
  TIEBitmap empty;
  std::vector<TRGB> pal(4);
  TIEQuantizer q(&empty, 4, pal.data());
  EXPECT_TRUE(q.GrayScale());
  EXPECT_EQ(q.UsedColors(), 4);
  EXPECT_EQ(pal[3], MakeRGB(192, 192, 192));
  EXPECT_EQ(q.ColorIndex(0xFFFFFFu), 3);

  // An empty image in a palette format must also get the ramp, not entries from its own palette:
  // entry 1 is 256 / 4 = 64.
  TIEBitmap emptyPal;
  emptyPal.Allocate(0, 0, ie8p);
  TIEQuantizer q2(&emptyPal, 4, pal.data());
  EXPECT_TRUE(q2.GrayScale());
  EXPECT_EQ(pal[1], MakeRGB(64, 64, 64));
}

TEST(QuantizerGray, PaletteImageKeepsItsOwnPalette) {
  TIEBitmap gray(4, 1, ie8p);
  // Entry i is gray level i, so index and level agree and 0xC8 must come back as 200.
  for (int i = 0; i < 256; ++i) gray.SetPaletteEntry(i, MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i)));
  std::vector<TRGB> pal(256, TRGB{9, 9, 9});
  {
    TIEQuantizer q(&gray, 256, pal.data());
    EXPECT_TRUE(q.GrayScale());
    EXPECT_EQ(q.UsedColors(), 256);
    EXPECT_EQ(pal[200], MakeRGB(200, 200, 200));
    EXPECT_EQ(q.ColorIndex(0xC8C8C8u), 200);
  }

  TIEBitmap colour(4, 1, ie8p);
  // Red rises as blue falls, so the 256 entries are all different. With room for only 16, the
  // first 16 are taken as they stand and no reduction runs, hence the StrategyKind of -1.
  for (int i = 0; i < 256; ++i) colour.SetPaletteEntry(i, MakeRGB(uint8_t(i), 0, uint8_t(255 - i)));
  std::vector<TRGB> pal16(16);
  TIEQuantizer q(&colour, 16, pal16.data());
  EXPECT_FALSE(q.GrayScale());
  EXPECT_EQ(q.UsedColors(), 16);
  EXPECT_EQ(q.StrategyKind(), -1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(pal16[size_t(i)], MakeRGB(uint8_t(i), 0, uint8_t(255 - i)));
  EXPECT_EQ(q.ColorIndex(MakeRGB(7, 0, 248)), 7);
  // A colour beyond the entries handed out maps to the nearest of them.
  EXPECT_EQ(q.ColorIndex(MakeRGB(200, 0, 55)), 15);
}

// ---------------------------------------------------------------- exact

TEST(QuantizerExact, KeepsColoursInOrderOfFirstAppearance) {
  const TRGB colours[10] = {MakeRGB(10, 20, 30),  MakeRGB(250, 0, 0),  MakeRGB(0, 250, 0),   MakeRGB(0, 0, 250),
                            MakeRGB(1, 2, 3),     MakeRGB(99, 98, 97), MakeRGB(255, 255, 0), MakeRGB(0, 255, 255),
                            MakeRGB(128, 64, 32), MakeRGB(7, 7, 8)};
  // Appearance order 3, 1, 3, 7, ... with repeats.
  const int order[] = {3, 1, 3, 7, 7, 0, 9, 2, 1, 5, 8, 4, 6, 0, 3, 9};
  // Sixteen pixels hold ten distinct colours, which fit in 16 entries. The list is kept unreduced,
  // and UsedColors reports 10, not the size asked for.
  std::vector<TRGB> px;
  for (int i : order) px.push_back(colours[i]);
  auto bmp = MakeRGB24(4, 4, px);
  std::vector<TRGB> pal(16);
  TIEQuantizer q(bmp.get(), 16, pal.data());
  EXPECT_FALSE(q.GrayScale());
  EXPECT_EQ(q.StrategyKind(), -1);
  ASSERT_EQ(q.UsedColors(), 10);
  // This is the order array with repeats dropped: 3, 1, (3), 7, (7), 0, 9, 2, (1), 5, 8, 4, 6.
  const int firstSeen[10] = {3, 1, 7, 0, 9, 2, 5, 8, 4, 6};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(pal[size_t(i)], colours[firstSeen[i]]) << i;
    EXPECT_EQ(q.ColorIndex(colours[firstSeen[i]]), i);
  }
  // A colour not in the list gets its nearest entry, never an invalid index.
  EXPECT_EQ(q.ColorIndex(MakeRGB(248, 3, 1)), 1);
}

TEST(QuantizerExact, ExactlyNColoursStayExactOneMoreDoesNot) {
  std::vector<TRGB> px;
  for (int i = 0; i < 11; ++i) px.push_back(MakeRGB(uint8_t(i * 20), uint8_t(255 - i * 20), uint8_t(i * 7)));
  auto eleven = MakeRGB24(11, 1, px);
  // The first bitmap already has its own copy of the eleven pixels, so removing one here only
  // affects the second.
  px.pop_back();
  auto ten = MakeRGB24(10, 1, px);
  std::vector<TRGB> pal(10);
  TIEQuantizer exact(ten.get(), 10, pal.data());
  EXPECT_EQ(exact.StrategyKind(), -1);
  EXPECT_EQ(exact.UsedColors(), 10);
  // Eleven colours for ten entries is the smallest excess, and it must switch from the exact list
  // to box splitting.
  TIEQuantizer reduced(eleven.get(), 10, pal.data());
  EXPECT_EQ(reduced.StrategyKind(), 1);
  EXPECT_LE(reduced.UsedColors(), 10);
}

// ---------------------------------------------------------------- box splitting

// Two reds (bins 31 and 30 of red) and two blues, two pixels each. Worked by
// hand: the first split (red and blue tie, red wins) parts the blues (first
// half) from the reds; a third box parts the two blues. Means of 30.5 bins
// round to 30 (half to even), giving 240.
std::unique_ptr<TIEBitmap> TwoClusterImage() {
  const TRGB r1 = MakeRGB(248, 0, 0), r2 = MakeRGB(240, 0, 0), b1 = MakeRGB(0, 0, 248), b2 = MakeRGB(0, 0, 240);
  // Each of the four colours appears exactly twice, so the red and blue boxes hold equal counts
  // and the tie rules decide the result.
  return MakeRGB24(4, 2, {r1, b1, r2, b2, b2, r2, b1, r1});
}

TEST(QuantizerBoxSplit, TwoClustersWorkedByHand) {
  auto bmp = TwoClusterImage();
  std::vector<TRGB> pal(2);
  TIEQuantizer q(bmp.get(), 2, pal.data());
  EXPECT_EQ(q.StrategyKind(), 1);
  ASSERT_EQ(q.UsedColors(), 2);
  // The blues lie in bins 31 and 30. Their mean of 30.5 rounds to 30, and 30 * 8 = 240.
  EXPECT_EQ(pal[0], MakeRGB(0, 0, 240));
  EXPECT_EQ(pal[1], MakeRGB(240, 0, 0));
  EXPECT_EQ(q.ColorIndex(MakeRGB(248, 0, 0)), 1);
  EXPECT_EQ(q.ColorIndex(MakeRGB(240, 0, 0)), 1);
  EXPECT_EQ(q.ColorIndex(MakeRGB(0, 0, 248)), 0);
  EXPECT_EQ(q.ColorIndex(MakeRGB(0, 0, 245)), 0);  // same cell as 240
  // Cells outside every box map to 0.
  EXPECT_EQ(q.ColorIndex(MakeRGB(0, 255, 0)), 0);
}

TEST(QuantizerBoxSplit, ThirdBoxSplitsTheFirstOfTiedBoxes) {
  auto bmp = TwoClusterImage();
  std::vector<TRGB> pal(3);
  TIEQuantizer q(bmp.get(), 3, pal.data());
  ASSERT_EQ(q.UsedColors(), 3);
  // The two boxes tie, so the first one, the blues, is split. Its lower half keeps index 0 and the
  // upper half is appended as index 2, which leaves the reds at index 1.
  EXPECT_EQ(pal[0], MakeRGB(0, 0, 240));
  EXPECT_EQ(pal[1], MakeRGB(240, 0, 0));
  EXPECT_EQ(pal[2], MakeRGB(0, 0, 248));
  EXPECT_EQ(q.ColorIndex(MakeRGB(0, 0, 240)), 0);
  EXPECT_EQ(q.ColorIndex(MakeRGB(0, 0, 248)), 2);
  EXPECT_EQ(q.ColorIndex(MakeRGB(248, 0, 0)), 1);
}

TEST(QuantizerBoxSplit, StopsWhenNoBoxCanBeSplit) {
  // 20 colours all inside one histogram cell: one box, nothing to split.
  std::vector<TRGB> px;
  // Red runs over 64..71, green over 128..130 and blue stays 32, so with 8-level cells they share
  // cell (8, 16, 4). Twenty distinct colours still exceed the 16 entries, so the exact list is not
  // used.
  for (int i = 0; i < 20; ++i) px.push_back(MakeRGB(uint8_t(64 + i % 8), uint8_t(128 + i / 8), 32));
  auto bmp = MakeRGB24(20, 1, px);
  std::vector<TRGB> pal(16);
  TIEQuantizer q(bmp.get(), 16, pal.data());
  EXPECT_EQ(q.StrategyKind(), 1);
  EXPECT_EQ(q.UsedColors(), 1);
  // The entry is the lower edge of the cell, 8 * 8, 16 * 8 and 4 * 8, not the mean of the pixels.
  EXPECT_EQ(pal[0], MakeRGB(64, 128, 32));
  EXPECT_EQ(q.ColorIndex(px[7]), 0);
}

TEST(QuantizerBoxSplit, ClustersGetTheirOwnEntries) {
  auto px = ClusterPixels(64, 64, 6);
  auto bmp = MakeRGB24(64, 64, px);
  std::vector<TRGB> pal(16);
  TIEQuantizer q(bmp.get(), 16, pal.data());
  ASSERT_EQ(q.StrategyKind(), 1);
  ASSERT_EQ(q.UsedColors(), 16);
  // The limit below comes to 42, while the closest two centres are 250 apart, so a pixel given
  // another cluster's entry would fail.
  for (const TRGB& c : px) {
    const int i = q.ColorIndex(c);
    ASSERT_GE(i, 0);
    ASSERT_LT(i, 16);
    // Entries sit at the lower edge of 8-level cells.
    EXPECT_LE(Distance(pal[size_t(i)], c), 3 * 8 + 3 * 6);
  }
}

// ---------------------------------------------------------------- neural network

TEST(QuantizerNeuralNet, DeterministicAndCloseToClusters) {
  SettingsGuard guard;
  // Left automatic, 16 colours would go to box splitting, so the network has to be forced.
  DefaultQuantizerMethod = 0;
  auto px = ClusterPixels(80, 60, 4);
  auto bmp = MakeRGB24(80, 60, px);
  std::vector<TRGB> pal(16), again(16), fromFile(16);
  TIEQuantizer q(bmp.get(), 16, pal.data());
  ASSERT_EQ(q.StrategyKind(), 0);
  ASSERT_EQ(q.UsedColors(), 16);
  {
    // The inner scope ends this quantizer before the comparison, so the palette it wrote must
    // outlive it in the caller's array.
    TIEQuantizer q2(bmp.get(), 16, again.data());
  }
  EXPECT_EQ(pal, again);
  // A file-backed copy learns from the same samples.
  auto fileBmp = MakeRGB24(80, 60, px, true);
  // Without this check the comparison could pass on two in-memory bitmaps and prove nothing about
  // file storage.
  ASSERT_EQ(fileBmp->Location(), ieFile);
  TIEQuantizer q3(fileBmp.get(), 16, fromFile.data());
  EXPECT_EQ(pal, fromFile);

  std::set<int> clusterEntries;
  for (const TRGB& centre : kCentres) {
    const int i = q.ColorIndex(centre);
    ASSERT_GE(i, 0);
    ASSERT_LT(i, 16);
    EXPECT_LE(Distance(pal[size_t(i)], centre), 24) << int(centre.r) << "," << int(centre.g) << "," << int(centre.b);
    clusterEntries.insert(i);
  }
  // Four different indexes show that no two clusters were merged into one entry.
  EXPECT_EQ(clusterEntries.size(), 4u);
  // Every pixel maps to the entry nearest its cluster's centre or one as close.
  for (int y = 0; y < 60; y += 7)
    for (int x = 0; x < 80; x += 5) {
      const TRGB c = px[size_t(y) * 80 + x];
      // Uses the same quadrant rule as ClusterPixels, with halves at 40 and 30. The limit of 36
      // equals the 24 allowed for a centre plus 3 * 4 levels of noise.
      const TRGB centre = kCentres[(y >= 30 ? 2 : 0) + (x >= 40 ? 1 : 0)];
      const int i = q.ColorIndex(c);
      EXPECT_LE(Distance(pal[size_t(i)], centre), 36);
    }
}

TEST(QuantizerNeuralNet, ImageSmallerThanTheSamplingStep) {
  // 20 x 20 = 400 pixels, all distinct: fewer pixels than the prime step.
  std::vector<TRGB> px;
  // Red and green encode the column and row, at most 19 * 12 = 228, so they do not wrap and each
  // pixel is unique.
  for (int i = 0; i < 400; ++i) px.push_back(MakeRGB(uint8_t(i % 20 * 12), uint8_t(i / 20 * 12), uint8_t(i % 7 * 30)));
  auto bmp = MakeRGB24(20, 20, px);
  std::vector<TRGB> pal(256);
  // No guard is needed because no setting changes: automatic choice picks the network at 256
  // colours.
  TIEQuantizer q(bmp.get(), 256, pal.data());
  EXPECT_EQ(q.StrategyKind(), 0);
  EXPECT_EQ(q.UsedColors(), 256);
  // The network search finds an entry at the least distance.
  for (const TRGB& c : px) {
    const int i = q.ColorIndex(c);
    ASSERT_GE(i, 0);
    ASSERT_LT(i, 256);
    int least = 1000;
    for (const TRGB& e : pal) least = std::min(least, Distance(e, c));
    // Distances are compared, not indexes, because two entries can be equally near and either is a
    // correct answer.
    EXPECT_EQ(Distance(pal[size_t(i)], c), least);
  }
}

TEST(QuantizerNeuralNet, EveryColourMapsToAnEntryAtLeastDistance) {
  SettingsGuard guard;
  DefaultQuantizerMethod = 0;
  auto px = ClusterPixels(64, 48, 40);
  auto bmp = MakeRGB24(64, 48, px);
  std::vector<TRGB> pal(40);
  TIEQuantizer q(bmp.get(), 40, pal.data());
  ASSERT_EQ(q.StrategyKind(), 0);
  // Enough look-ups to pass the point where answers are remembered; the
  // second round reads them back.
  std::vector<int> first;
  for (int round = 0; round < 2; ++round) {
    for (uint32_t k = 0; k < 90000; ++k) {
      // The multiplier is odd, so the low 24 bits differ for each k below 2^24. The first round
      // thus asks for 90000 different colours, and only the second round repeats them.
      const uint32_t colour = (k * 2654435761u) & 0xFFFFFF;
      const int i = q.ColorIndex(colour);
      ASSERT_GE(i, 0);
      ASSERT_LT(i, 40);
      if (round == 0) {
        first.push_back(i);
        // The full search over the palette runs for one colour in 97, about 930 in all, to keep
        // the test quick.
        if (k % 97 == 0) {
          const TRGB c = UnpackRGB(colour);
          int least = 1000;
          for (const TRGB& e : pal) least = std::min(least, Distance(e, c));
          ASSERT_EQ(Distance(pal[size_t(i)], c), least) << std::hex << colour;
        }
      } else {
        // The first round stored one answer per k in order, so first[k] belongs to the same
        // colour. A remembered answer must equal the one first given.
        ASSERT_EQ(i, first[k]) << k;
      }
    }
  }
}

TEST(QuantizerNeuralNet, QualitySettingIsDeterministic) {
  SettingsGuard guard;
  DefaultQuantizerMethod = 0;
  auto px = ClusterPixels(100, 100, 10);
  auto bmp = MakeRGB24(100, 100, px);
  for (int quality : {0, 50, 100}) {
    // Set before both quantizers are built, so that they work under the same quality.
    DefaultQuantizerQuality = quality;
    std::vector<TRGB> a(32), b(32);
    TIEQuantizer q1(bmp.get(), 32, a.data());
    TIEQuantizer q2(bmp.get(), 32, b.data());
    EXPECT_EQ(a, b) << quality;
    for (const TRGB& centre : kCentres)
      EXPECT_LE(Distance(a[size_t(q1.ColorIndex(centre))], centre), 30) << quality;
  }
}

// ---------------------------------------------------------------- choice

TEST(QuantizerChoice, AutomaticAndForcedMethods) {
  SettingsGuard guard;
  std::vector<TRGB> px;
  // Red and green give 300 distinct pairs, more than the largest palette of 256. The exact list
  // can therefore never apply, and each case has to reach one of the two reduction methods. Blue
  // wraps past 255, which does no harm.
  for (int i = 0; i < 300; ++i) px.push_back(MakeRGB(uint8_t(i % 20 * 13), uint8_t(i / 20 * 17), uint8_t(i * 7)));
  auto bmp = MakeRGB24(30, 10, px);
  std::vector<TRGB> pal(256);
  struct Case {
    int method, n, kind;
  };
  // With method -1 the choice changes between 127 and 128 colours. Methods 0 and 1 override it
  // whatever the count, as {0, 16, 0} and {1, 256, 1} show.
  const Case cases[] = {{-1, 127, 1}, {-1, 128, 0}, {-1, 16, 1}, {-1, 256, 0},
                        {0, 16, 0},   {1, 256, 1},  {0, 200, 0}, {1, 3, 1}};
  for (const Case& c : cases) {
    DefaultQuantizerMethod = c.method;
    TIEQuantizer q(bmp.get(), c.n, pal.data());
    EXPECT_EQ(q.StrategyKind(), c.kind) << c.method << " " << c.n;
    EXPECT_LE(q.UsedColors(), c.n);
    EXPECT_GT(q.UsedColors(), 0);
    for (const TRGB& p : px) {
      const int i = q.ColorIndex(p);
      ASSERT_GE(i, 0);
      // The bound is UsedColors, not n: a reduction may fill fewer entries than asked for, and an
      // index past them would name an unset colour.
      ASSERT_LT(i, q.UsedColors());
    }
  }
}

// Reads the live globals, so it also fails if an earlier test in the same process leaves a setting
// changed.
TEST(QuantizerChoice, DefaultsAreAutomatic) {
  EXPECT_EQ(DefaultQuantizerMethod, -1);
  EXPECT_EQ(DefaultQuantizerQuality, -1);
}

// ---------------------------------------------------------------- two colours

TEST(ExtractTwoColors, DarkerColourGetsBitZero) {
  const TRGB black = MakeRGB(0, 0, 0), white = MakeRGB(255, 255, 255);
  // Both orders are tried because the outcome must depend on brightness, not on which colour is
  // met first.
  for (bool whiteFirst : {true, false}) {
    const TRGB a = whiteFirst ? white : black, b = whiteFirst ? black : white;
    // 10 x 2 so the last byte of a row is partly used.
    std::vector<TRGB> px;
    for (int i = 0; i < 20; ++i) px.push_back(i % 3 == 0 ? a : b);
    auto bmp = MakeRGB24(10, 2, px);
    // The starting value is neither black nor white, so the checks below prove that both outputs
    // were written.
    TRGB c1{1, 1, 1}, c2{1, 1, 1};
    auto mono = ExtractTwoColors(bmp.get(), c1, c2);
    ASSERT_TRUE(mono) << whiteFirst;
    EXPECT_EQ(mono->PixelFormat(), ie1g);
    EXPECT_EQ(mono->Width(), 10);
    EXPECT_EQ(mono->Height(), 2);
    EXPECT_EQ(c1, black);
    EXPECT_EQ(c2, white);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(mono->GetPixel1(i % 10, i / 10), px[size_t(i)] == white) << i;
    // Ten pixels fill one byte and the top two bits of the next; the mask 0x3F covers the six bits
    // left over.
    EXPECT_EQ(mono->Row(0)[1] & 0x3F, 0) << "padding bits stay clear";
  }
}

TEST(ExtractTwoColors, OtherColourCounts) {
  TRGB c1, c2;
  const TRGB red = MakeRGB(255, 0, 0), blue = MakeRGB(0, 0, 255), green = MakeRGB(0, 128, 0);
  // One colour, three colours and an empty image all give a null result; exactly two are required.
  auto one = MakeRGB24(3, 2, {red, red, red, red, red, red});
  EXPECT_FALSE(ExtractTwoColors(one.get(), c1, c2));
  auto three = MakeRGB24(3, 2, {red, blue, red, red, green, red});
  EXPECT_FALSE(ExtractTwoColors(three.get(), c1, c2));
  TIEBitmap empty;
  EXPECT_FALSE(ExtractTwoColors(&empty, c1, c2));
  // Red (luminance 54) is darker than green (90): red is colour1.
  auto two = MakeRGB24(2, 1, {green, red});
  auto mono = ExtractTwoColors(two.get(), c1, c2);
  ASSERT_TRUE(mono);
  EXPECT_EQ(c1, red);
  EXPECT_EQ(c2, green);
  // Green comes first in the image yet gets the set bit, since it is the lighter of the two.
  EXPECT_TRUE(mono->GetPixel1(0, 0));
  EXPECT_FALSE(mono->GetPixel1(1, 0));
}

TEST(ExtractTwoColors, ReadsAnyFormat) {
  TIEBitmap pal(9, 3, ie8p);
  pal.SetPaletteEntry(0, MakeRGB(250, 250, 250));
  pal.SetPaletteEntry(1, MakeRGB(20, 30, 40));
  pal.SetPaletteEntry(2, MakeRGB(250, 250, 250));  // same colour, other index
  // The sum modulo 3 puts all three indexes in each row. Indexes 0 and 2 hold the same colour, so
  // colours must be counted by value; counting indexes would find three and refuse the image.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) pal.SetPixel8(x, y, uint8_t((x + y) % 3));
  TRGB c1, c2;
  auto mono = ExtractTwoColors(&pal, c1, c2);
  ASSERT_TRUE(mono);
  EXPECT_EQ(c1, MakeRGB(20, 30, 40));
  EXPECT_EQ(c2, MakeRGB(250, 250, 250));
  // Only index 1, the dark entry, gives a clear bit; the two light indexes both give a set one.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(mono->GetPixel1(x, y), (x + y) % 3 != 1);
}

}  // namespace
}  // namespace lumora
