/*
 * Checks the conversions that reduce an image's colours: gray, black and white by ordered dither
 * or threshold, palettes of n colours, error diffusion, and the way back to 24 bits. A test paints
 * a small image from a formula, runs a TImageProc method or the matching IE function, and compares
 * the pixels with values computed independently here. The later groups check what surrounds the
 * pixel work: undo entries, progress events, refused conversions and an attached TBitmap. Paint
 * allocates the image, so a storage threshold has to be set before it is called.
 */
#include "proc/reduce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "proc/imageproc.h"

namespace lumora {
namespace {

// The value is cut to 8 bits, so callers must keep v within 0..255.
TRGB Gray(int v) { return MakeRGB(uint8_t(v), uint8_t(v), uint8_t(v)); }

// Fills an ie24RGB image with f(x, y).
template <class F>
void Paint(TIEBitmap& b, int w, int h, F f) {
  // A failed allocation leaves only this helper, and the calling test goes on.
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel24(x, y, f(x, y));
}

// Packing each pixel into one integer makes it sortable for the set, whose size is then the number
// of distinct colours in the image.
std::set<uint32_t> Colours(TIEBitmap& b) {
  std::set<uint32_t> s;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) s.insert(PackRGB(b.GetPixel24(x, y)));
  return s;
}

// The dither matrix rows as listed for x mod 8 = 0..7.
const int kM[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26},
                      {12, 44, 4, 36, 14, 46, 6, 38},   {60, 28, 52, 20, 62, 30, 54, 22},
                      {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
                      {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21}};

// ---------------------------------------------------------------- gray

TEST(ReduceGray, LuminanceOnEveryChannel) {
  // The division drops the remainder: (99, 1, 250) gives 2079 + 71 + 2000 = 4150, hence 41, and
  // pure red gives 5355, hence 53.
  struct Case {
    TRGB in;
    int l;
  };
  // (R*21 + G*71 + B*8) div 100
  const Case cases[] = {{MakeRGB(255, 0, 0), 53},   {MakeRGB(0, 255, 0), 181}, {MakeRGB(0, 0, 255), 20},
                        {MakeRGB(10, 20, 30), 18},  {MakeRGB(255, 255, 255), 255},
                        {MakeRGB(0, 0, 0), 0},      {MakeRGB(99, 1, 250), 41}};
  TIEBitmap b;
  const int n = int(std::size(cases));
  Paint(b, n, 1, [&](int x, int) { return cases[x].in; });
  TImageProc proc(&b);
  proc.ConvertToGray();
  ASSERT_EQ(b.PixelFormat(), ie24RGB);
  for (int x = 0; x < n; ++x) EXPECT_EQ(b.GetPixel24(x, 0), Gray(cases[x].l)) << x;
}

TEST(ReduceGray, PaletteImageIsConvertedFirstAndEmptyImagesAreLeftAlone) {
  TIEBitmap p(2, 1, ie8p);
  // The entries are red and blue, so the expected grays 53 and 20 can only come from looking up
  // the palette, not from the stored indexes 0 and 1.
  p.SetPaletteEntry(0, MakeRGB(255, 0, 0));
  p.SetPaletteEntry(1, MakeRGB(0, 0, 255));
  p.SetPixel8(0, 0, 0);
  p.SetPixel8(1, 0, 1);
  TImageProc proc(&p);
  proc.ConvertToGray();
  ASSERT_EQ(p.PixelFormat(), ie24RGB);
  EXPECT_EQ(p.GetPixel24(0, 0), Gray(53));
  EXPECT_EQ(p.GetPixel24(1, 0), Gray(20));

  // A bitmap without pixels must pass through each conversion unchanged. The plain functions
  // report this case, and a null pointer, by returning false.
  TIEBitmap empty;
  TImageProc e(&empty);
  e.ConvertToGray();
  e.ConvertToBWOrdered();
  e.ConvertTo(16);
  e.ConvertTo24Bit();
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(IEConvertToGray(&empty));
  EXPECT_FALSE(IEConvertToGray(nullptr));
}

// ---------------------------------------------------------------- black and white

TEST(ReduceBW, OrderedDitherLevelsAgainstTheMatrix) {
  struct Case {
    int gray;
    int level;  // 0..64
  };
  // 251 and above on every channel is level 64 (always white); 250 is 62;
  // 128 is 32; 0 is 0 (always black); 3 is 0.
  const Case cases[] = {{251, 64}, {255, 64}, {250, 62}, {128, 32}, {100, 25}, {3, 0}, {0, 0}};
  for (const Case& c : cases) {
    TIEBitmap b;
    // 16 x 9 is larger than the 8 x 8 matrix in both directions, so the pattern has to repeat
    // correctly.
    Paint(b, 16, 9, [&](int, int) { return Gray(c.gray); });
    TImageProc proc(&b);
    proc.ConvertToBWOrdered();
    ASSERT_EQ(b.PixelFormat(), ie1g) << c.gray;
    ASSERT_EQ(b.Width(), 16);
    ASSERT_EQ(b.Height(), 9);
    int whites = 0;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 16; ++x) {
        // The level is the gray value divided by 4, so 100 gives 25 and 3 gives 0. Values from 251
        // up are raised to 64; without that, 255 would give 63 and leave black dots in a white
        // area.
        EXPECT_EQ(b.GetPixel1(x, y), kM[x % 8][y % 8] < c.level) << c.gray << " at " << x << "," << y;
        whites += b.GetPixel1(x, y);
      }
    // M = 62 at (3, 4) and 63 at (7, 0): black at x = 3, 11 on row 4 and at
    // x = 7, 15 on rows 0 and 8.
    if (c.gray == 250) {
      // Two black pixels on row 4 and two each on rows 0 and 8 make the 6 that are subtracted.
      EXPECT_EQ(whites, 16 * 9 - 6);
    }
  }
}

TEST(ReduceBW, NearWhiteNeedsAllThreeChannels) {
  TIEBitmap b;
  // (251, 251, 250): not all >= 251, so level = L shr 2 = 250 shr 2 = 62.
  Paint(b, 8, 8, [](int, int) { return MakeRGB(251, 251, 250); });
  // The luminance is (5271 + 17821 + 2000) div 100 = 250, so the level is 62 and the matrix
  // entries 62 and 63 stay black.
  ASSERT_TRUE(IEConvertToBWOrdered(&b));
  EXPECT_FALSE(b.GetPixel1(7, 0));  // M = 63
  EXPECT_FALSE(b.GetPixel1(3, 4));  // M = 62
  EXPECT_TRUE(b.GetPixel1(3, 3));   // M = 20
}

TEST(ReduceBW, AlphaIsKeptAndFileBackedImagesWork) {
  TIEBitmap b;
  // Must come before Paint, because the storage is chosen when the image is allocated.
  b.SetFileStorageThreshold(0);
  Paint(b, 9, 3, [](int x, int) { return Gray(x * 30); });
  ASSERT_EQ(b.Location(), ieFile);
  // One alpha value is changed and its neighbour is read later as 255, which shows that the
  // channel is carried over pixel by pixel.
  b.AlphaChannel()->SetPixel8(4, 1, 77);
  ASSERT_TRUE(IEConvertToBWOrdered(&b));
  ASSERT_EQ(b.PixelFormat(), ie1g);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->GetPixel8(4, 1), 77);
  EXPECT_EQ(b.AlphaChannel()->GetPixel8(3, 1), 255);
  // The brightest column is 8 * 30 = 240, level 60, so the special rule for near-white does not
  // interfere with the plain division by 4.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(b.GetPixel1(x, y), kM[x % 8][y] < (x * 30) / 4) << x << "," << y;
}

TEST(ReduceBW, ConvertToTwoColoursDitherOrThreshold) {
  // Grays 0, 100, 200, 255: channel means (555 div 4 = 138), threshold 138.
  auto make = [](TIEBitmap& b) {
    const int v[4] = {0, 100, 200, 255};
    Paint(b, 4, 1, [&](int x, int) { return Gray(v[x]); });
  };
  TIEBitmap t;
  make(t);
  TImageProc pt(&t);
  // True selects the threshold at the image's mean: 100 lies below 138 and turns black, 200 lies
  // above it and turns white.
  pt.ConvertTo(2, true);
  ASSERT_EQ(t.PixelFormat(), ie1g);
  EXPECT_FALSE(t.GetPixel1(0, 0));
  EXPECT_FALSE(t.GetPixel1(1, 0));
  EXPECT_TRUE(t.GetPixel1(2, 0));
  EXPECT_TRUE(t.GetPixel1(3, 0));

  // Dither: levels 0, 25, 50, 64 against M[x][0] = 0, 48, 12, 60.
  TIEBitmap d;
  make(d);
  TImageProc pd(&d);
  // False selects the ordered dither. At x = 1 level 25 is not above the entry 48, so the pixel is
  // black; at x = 2 level 50 is above 12, so it is white.
  pd.ConvertTo(2, false);
  ASSERT_EQ(d.PixelFormat(), ie1g);
  EXPECT_FALSE(d.GetPixel1(0, 0));
  EXPECT_FALSE(d.GetPixel1(1, 0));
  EXPECT_TRUE(d.GetPixel1(2, 0));
  EXPECT_TRUE(d.GetPixel1(3, 0));

  // n below 2 (and negative) is still the one-bit conversion.
  for (int n : {1, 0, -5}) {
    TIEBitmap b;
    make(b);
    TImageProc p(&b);
    p.ConvertTo(n);
    EXPECT_EQ(b.PixelFormat(), ie1g) << n;
  }
}

// ---------------------------------------------------------------- n colours

TEST(ReduceColours, GrayImageTo16UsesLevelsOfSixteen) {
  // The same reduction runs on memory and on file storage and has to give equal results.
  for (bool file : {false, true}) {
    TIEBitmap b;
    if (file) b.SetFileStorageThreshold(0);
    // Each gray v from 0 to 255 occurs once, at column v mod 16 and row v div 16, which is how the
    // checks below find it.
    Paint(b, 16, 16, [](int x, int y) { return Gray(y * 16 + x); });
    ASSERT_EQ(b.Location(), file ? ieFile : ieMemory);
    TImageProc proc(&b);
    proc.ConvertTo(16, false);
    ASSERT_EQ(b.PixelFormat(), ie24RGB);
    // index trunc(v * 16 / 256), level index * 16.
    for (int v : {0, 15, 16, 100, 239, 240, 255})
      EXPECT_EQ(b.GetPixel24(v % 16, v / 16), Gray((v / 16) * 16)) << v << " file " << file;
    // The sixteen levels are 0, 16, up to 240. White is not among them: 255 becomes 240.
    EXPECT_EQ(Colours(b).size(), 16u);
  }
}

TEST(ReduceColours, GrayImageTo256IsUnchanged) {
  TIEBitmap b;
  Paint(b, 16, 16, [](int x, int y) { return Gray(y * 16 + x); });
  TImageProc proc(&b);
  proc.ConvertTo(256, false);
  // With 256 levels the index is v * 256 / 256 = v, so no gray may move.
  for (int v = 0; v < 256; ++v) ASSERT_EQ(b.GetPixel24(v % 16, v / 16), Gray(v));
}

TEST(ReduceColours, FewColoursAreKeptAndThePaletteListsThemInOrder) {
  const TRGB c[10] = {MakeRGB(200, 10, 10), MakeRGB(10, 200, 10), MakeRGB(10, 10, 200), MakeRGB(1, 2, 3),
                      MakeRGB(250, 250, 0),  MakeRGB(0, 250, 250), MakeRGB(128, 0, 64), MakeRGB(64, 0, 128),
                      MakeRGB(7, 77, 177),   MakeRGB(99, 98, 97)};
  // Pixel i (row-major) has colour (7 i) mod 10: all ten appear, out of order.
  auto paint = [&](TIEBitmap& b) { Paint(b, 5, 4, [&](int x, int y) { return c[(y * 5 + x) * 7 % 10]; }); };
  TIEBitmap b, ref;
  paint(b);
  paint(ref);
  // Rebuilds the expected palette by walking the pixels row by row and noting each colour at its
  // first appearance. The colour indexes start 0, 7, 4, 1, so a palette in the order of c would
  // fail.
  std::vector<TRGB> first;
  for (int i = 0; i < 20; ++i) {
    const TRGB p = c[i * 7 % 10];
    if (std::find(first.begin(), first.end(), p) == first.end()) first.push_back(p);
  }
  TImageProc proc(&b);
  std::vector<TRGB> pal;
  proc.ConvertToPalette(16, pal, false);
  EXPECT_EQ(pal, first);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b.GetPixel24(x, y), ref.GetPixel24(x, y));

  TIEBitmap b2;
  paint(b2);
  TImageProc p2(&b2);
  p2.ConvertTo(16, false);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b2.GetPixel24(x, y), ref.GetPixel24(x, y));
}

TEST(ReduceColours, ManyColoursAreReducedToAtMostN) {
  auto paint = [](TIEBitmap& b) {
    Paint(b, 64, 48, [](int x, int y) { return MakeRGB(uint8_t(x * 4), uint8_t(y * 5), uint8_t((x * y) & 255)); });
  };
  for (int n : {3, 16, 256, 1024}) {
    TIEBitmap b;
    paint(b);
    // The source must have more colours than the largest n in the loop, or that round would test
    // no reduction.
    ASSERT_GT(Colours(b).size(), 1024u);
    TImageProc proc(&b);
    std::vector<TRGB> pal;
    proc.ConvertToPalette(n, pal, false);
    ASSERT_EQ(b.PixelFormat(), ie24RGB) << n;
    const std::set<uint32_t> used = Colours(b);
    EXPECT_LE(used.size(), size_t(n)) << n;
    EXPECT_LE(pal.size(), size_t(n));
    std::set<uint32_t> inPalette;
    for (TRGB p : pal) inPalette.insert(PackRGB(p));
    // Each colour left in the image has to be listed in the returned palette; the palette may also
    // hold entries that no pixel uses.
    for (uint32_t u : used) EXPECT_TRUE(inPalette.count(u)) << n;
  }
  // ConvertTo(3) keeps ie24RGB with at most 3 colours.
  TIEBitmap b;
  paint(b);
  TImageProc proc(&b);
  proc.ConvertTo(3, false);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_LE(Colours(b).size(), 3u);
}

TEST(ReduceColours, AboveTenTwentyFourNothingChangesButUndoIsSaved) {
  // Built with true, the processor supplies its own bitmap and saves undo entries, as the counts
  // below show.
  TImageProc proc(true);
  TIEBitmap& b = *proc.Bitmap();
  Paint(b, 4, 4, [](int x, int y) { return MakeRGB(uint8_t(x * 60), uint8_t(y * 60), 7); });
  const auto before = Colours(b);
  proc.ConvertTo(1025, false);
  EXPECT_EQ(Colours(b), before);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  // The undo entry is saved even though n is too large to change a pixel, and its caption carries
  // the requested number.
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoCaptions(0), "ConvertTo 1025");
  proc.ConvertTo(2147483647, false);
  EXPECT_EQ(proc.UndoCaptions(0), "ConvertTo 2147483647");
}

TEST(ReduceColours, ConvertToPaletteSmallCountsAndZero) {
  TImageProc proc(true);
  TIEBitmap& b = *proc.Bitmap();
  Paint(b, 4, 4, [](int x, int) { return Gray(x * 80); });
  // The list starts with a dummy entry, so the check after a count of 0 proves that it is emptied.
  // That call neither converts the image nor saves an undo entry.
  std::vector<TRGB> pal{MakeRGB(1, 1, 1)};
  proc.ConvertToPalette(0, pal, false);
  EXPECT_TRUE(pal.empty());
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(proc.UndoCount(), 0);

  // A count of 2 takes the one-bit path, and the palette is then black followed by white, matching
  // the bit values 0 and 1.
  proc.ConvertToPalette(2, pal, true);
  EXPECT_EQ(b.PixelFormat(), ie1g);
  ASSERT_EQ(pal.size(), 2u);
  EXPECT_EQ(pal[0], MakeRGB(0, 0, 0));
  EXPECT_EQ(pal[1], MakeRGB(255, 255, 255));
  EXPECT_EQ(proc.UndoCaptions(0), "ConvertToPalette");
}

// ---------------------------------------------------------------- true colour

TEST(ReduceTrueColour, OneBitBecomesBlackAndWhite24) {
  TImageProc proc(true);
  TIEBitmap& b = *proc.Bitmap();
  // The width 11 is not a multiple of 8, so each row ends in a partly used byte, and the pattern
  // shifts from row to row to expose a mix-up of rows.
  ASSERT_TRUE(b.Allocate(11, 2, ie1g));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 11; ++x) b.SetPixel1(x, y, (x + y) % 3 == 0);
  proc.ConvertTo24Bit();
  ASSERT_EQ(b.PixelFormat(), ie24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 11; ++x) EXPECT_EQ(b.GetPixel24(x, y), Gray((x + y) % 3 == 0 ? 255 : 0));
  EXPECT_EQ(proc.UndoCaptions(0), "ConvertTo24Bit");
}

TEST(ReduceTrueColour, OtherFormatsAreLeftAlone) {
  TImageProc proc(true);
  TIEBitmap& b = *proc.Bitmap();
  ASSERT_TRUE(b.Allocate(3, 3, ie8g));
  b.Fill(9);
  // An 8-bit gray image is not widened by this call, and since nothing happens no undo entry may
  // appear.
  proc.ConvertTo24Bit();
  EXPECT_EQ(b.PixelFormat(), ie8g);
  EXPECT_EQ(b.GetPixel8(1, 1), 9);
  EXPECT_EQ(proc.UndoCount(), 0);
}

// ---------------------------------------------------------------- protocol

TEST(ReduceProtocol, UndoCaptionsAndRestore) {
  TImageProc proc(true);
  TIEBitmap& b = *proc.Bitmap();
  Paint(b, 3, 2, [](int x, int y) { return MakeRGB(uint8_t(x * 90), uint8_t(y * 90), 30); });
  // Taken before the first conversion to have a value to compare with after Undo; the source
  // colour is not gray, so a missing restore would be seen.
  const TRGB original = b.GetPixel24(2, 1);

  proc.ConvertToGray();
  EXPECT_EQ(proc.UndoCaptions(0), "ConvertToGray");
  proc.Undo();
  EXPECT_EQ(b.GetPixel24(2, 1), original);

  proc.ConvertTo(16);
  EXPECT_EQ(proc.UndoCaptions(0), "ConvertTo 16");
  proc.ConvertTo(256);
  EXPECT_EQ(proc.UndoCaptions(0), "ConvertTo 256");
  proc.ConvertToBWOrdered();
  EXPECT_EQ(proc.UndoCaptions(0), "ConvertToBWOrdered");
  EXPECT_EQ(b.PixelFormat(), ie1g);
  // Three conversions ran since the last Undo, yet one entry is left: the newest replaces the one
  // before. Undo therefore returns to the 24-bit result of ConvertTo(256), not to the painted
  // image.
  EXPECT_EQ(proc.UndoCount(), 1);
  proc.Undo();
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
}

TEST(ReduceProtocol, ProgressEndsAtHundredAndFinishIsSignalled) {
  TImageProc proc(false);
  TIEBitmap& b = *proc.Bitmap();
  Paint(b, 2, 50, [](int, int y) { return Gray(y); });
  std::vector<int> seen;
  int finished = 0;
  // Both callbacks write to local variables by reference, so they may only be called while this
  // test is running.
  proc.OnProgress = [&](TImageProc&, int p) { seen.push_back(p); };
  proc.OnFinishWork = [&](TImageProc&) { ++finished; };
  proc.ConvertToGray();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST(ReduceProtocol, NoConversionAllowedMeansNoChange) {
  TImageProc proc(true);
  proc.AutoConvertFormat = false;
  TIEBitmap& b = *proc.Bitmap();
  ASSERT_TRUE(b.Allocate(4, 4, ie8g));
  b.Fill(200);
  // These two check whether the format can be converted before they save an undo entry, so a
  // refusal leaves the undo list empty.
  proc.ConvertTo(16);
  proc.ConvertToBWOrdered();
  EXPECT_EQ(b.PixelFormat(), ie8g);
  EXPECT_EQ(proc.UndoCount(), 0);
  // ConvertToGray saves its entry before preparing.
  proc.ConvertToGray();
  EXPECT_EQ(b.PixelFormat(), ie8g);
  EXPECT_EQ(proc.UndoCaptions(0), "ConvertToGray");
}

TEST(ReduceProtocol, OnePixelImagesAndEveryFormat) {
  // Starts at 1, which skips the format numbered 0. After ConvertTo(2) the image is one-bit, so
  // the last call has something to widen and ends in 24 bits whatever the starting format was.
  for (int f = 1; f < kPixelFormatCount; ++f) {
    TIEBitmap b(1, 1, TIEPixelFormat(f));
    b.Fill(0xFFFFFF);
    TImageProc proc(&b);
    proc.ConvertToGray();
    proc.ConvertTo(16);
    proc.ConvertTo(2);
    proc.ConvertTo24Bit();
    EXPECT_EQ(b.PixelFormat(), ie24RGB) << f;
    EXPECT_EQ(b.Width(), 1);
  }
}

TEST(ReduceProtocol, LegacyStoreIsReducedInPlace) {
  // Declared before the processor and so destroyed after it, which keeps the attached bitmap alive
  // for as long as the processor refers to it.
  TBitmap vcl;
  vcl.SetPixelFormat(pf24bit);
  vcl.SetSize(4, 2);
  TImageProc proc(false);
  proc.SetAttachedTBitmap(&vcl);
  // Pixels are written through the processor's bitmap, while format and size are read from the
  // attached TBitmap, so both must stay in step through each conversion.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) proc.Bitmap()->SetPixel24(x, y, Gray(x == 0 ? 255 : 0));
  proc.ConvertToBWOrdered();
  EXPECT_EQ(vcl.PixelFormat(), pf1bit);
  EXPECT_EQ(vcl.Width(), 4);
  EXPECT_EQ(vcl.Height(), 2);
  EXPECT_TRUE(proc.Bitmap()->GetPixel1(0, 1));
  EXPECT_FALSE(proc.Bitmap()->GetPixel1(1, 1));
  proc.ConvertTo24Bit();
  EXPECT_EQ(vcl.PixelFormat(), pf24bit);
  EXPECT_EQ(proc.Bitmap()->GetPixel24(0, 0), Gray(255));
  EXPECT_EQ(proc.Bitmap()->GetPixel24(1, 0), Gray(0));
  // The threshold conversion: mean 63, so 255 is white and 0 black.
  proc.ConvertTo(2, true);
  EXPECT_EQ(vcl.PixelFormat(), pf1bit);
  EXPECT_TRUE(proc.Bitmap()->GetPixel1(0, 0));
  EXPECT_FALSE(proc.Bitmap()->GetPixel1(3, 0));
}

// ---------------------------------------------------------------- error diffusion

TEST(ReduceDither, AreasKeepTheirMeanInPaletteColours) {
  // Flat grays into black and white, and into a ramp of four grays: every
  // pixel takes a palette colour and the mean of the area stays.
  struct Case {
    int level;
    std::vector<TRGB> palette;
  };
  // Levels between two palette entries need a mix: 10 in black and white takes about 4 percent
  // white pixels, and 127 takes nearly equal shares of 85 and 170.
  const Case cases[] = {
      {100, {Gray(0), Gray(255)}},
      {10, {Gray(0), Gray(255)}},
      {200, {Gray(0), Gray(85), Gray(170), Gray(255)}},
      {127, {Gray(0), Gray(85), Gray(170), Gray(255)}},
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    Paint(b, 64, 64, [&](int, int) { return Gray(c.level); });
    ASSERT_TRUE(IEDitherToPalette(&b, c.palette));
    std::set<uint32_t> allowed;
    for (TRGB e : c.palette) allowed.insert(PackRGB(e));
    double sum = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const TRGB p = b.GetPixel24(x, y);
        EXPECT_EQ(allowed.count(PackRGB(p)), 1u);
        // Palette entries are gray, so one channel is enough for the mean.
        sum += p.g;
      }
    // What the right and left ends of the rows pass on is lost.
    EXPECT_NEAR(sum / (64 * 64), c.level, 2.0) << c.level;
  }
}

TEST(ReduceDither, ReductionWithDitherOnlyTouchesPicturesThatDoNotFit) {
  // Ten colours into 16: the exact palette, nothing moves.
  TIEBitmap few;
  Paint(few, 20, 10, [](int x, int) { return MakeRGB(uint8_t(20 * (x % 10)), 5, 9); });
  TIEBitmap copy;
  // The copy has to be made before the reduction, which changes the image in place.
  copy.Assign(&few);
  ASSERT_TRUE(IEReduceColors(&few, 16, nullptr, {}, true));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(few.GetPixel24(x, y), copy.GetPixel24(x, y));
  // A gradient of 4096 colours into 16: at most 16 colours, and the mean of
  // every 8 x 8 block closer to the source than without diffusion (inside
  // the palette's range: the outer blocks hold colours beyond it).
  auto ramp = [](int x, int y) { return MakeRGB(uint8_t(x * 4), uint8_t(y * 4), uint8_t(128)); };
  TIEBitmap plain, dithered;
  Paint(plain, 64, 64, ramp);
  Paint(dithered, 64, 64, ramp);
  ASSERT_TRUE(IEReduceColors(&plain, 16));
  std::vector<TRGB> palette;
  // The last argument turns error diffusion on; the plain image above leaves it out, so the two
  // results differ only by that.
  ASSERT_TRUE(IEReduceColors(&dithered, 16, &palette, {}, true));
  EXPECT_LE(Colours(dithered).size(), 16u);
  EXPECT_LE(palette.size(), 16u);
  // Averages the signed red and green differences over each 8 x 8 block, then adds up the squares.
  // Errors of opposite sign cancel within a block, which is what diffusion aims for. Blue is
  // constant in the source and is left out.
  auto blockError = [&](TIEBitmap& b) {
    double e = 0;
    // Running from 8 to below 56 skips the outer ring and leaves 6 x 6 blocks.
    for (int by = 8; by < 56; by += 8)
      for (int bx = 8; bx < 56; bx += 8) {
        double dr = 0, dg = 0;
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 8; ++x) {
            dr += b.GetPixel24(x, y).r - ramp(x, y).r;
            dg += b.GetPixel24(x, y).g - ramp(x, y).g;
          }
        e += (dr / 64) * (dr / 64) + (dg / 64) * (dg / 64);
      }
    return e;
  };
  EXPECT_LT(blockError(dithered), blockError(plain) / 4);
  // The reduced image has at most 16 colours, well under the limit of 100, so the count is exact.
  EXPECT_EQ(IECountColoursUpTo(&plain, 100), int(Colours(plain).size()));
  TIEBitmap many;
  Paint(many, 64, 64, ramp);
  // Beyond the limit the result is limit + 1, which means more than 256. With a limit of 5000 the
  // count is exact: 64 red values times 64 green values are 4096.
  EXPECT_EQ(IECountColoursUpTo(&many, 256), 257);
  EXPECT_EQ(IECountColoursUpTo(&many, 5000), 4096);
}

}  // namespace
}  // namespace lumora
