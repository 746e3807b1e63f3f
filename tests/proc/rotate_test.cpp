/*
 * Tests rotation, flipping, turning, channel offsets and contrast by painting bitmaps whose pixel
 * values follow a formula of their position and then reading the result back. The painting helpers
 * Paint, PaintBits and PaintRed give known inputs. For quarter turns, Source maps each new pixel
 * to the old position it must have come from, so the same formula that painted the image also
 * supplies the expected value. Some tests call the free functions directly; others go through
 * TImageProc, which adds undo captions, a default background and format conversion. Sizes are
 * mostly asserted before pixels are read, because the loops run over the resulting dimensions.
 */
#include "proc/rotate.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <limits>
#include <vector>

#include "proc/imageproc.h"

namespace lumora {
namespace {

// The cast keeps the low eight bits, so v has to stay within 0..255 for the grey to be the one
// asked for.
TRGB Gray(int v) { return MakeRGB(uint8_t(v), uint8_t(v), uint8_t(v)); }

// A distinct colour per position.
TRGB At(int x, int y) { return MakeRGB(uint8_t(10 + x), uint8_t(100 + y), uint8_t(x * 16 + y)); }

// Returns void because ASSERT_TRUE needs that; a failed allocation leaves this helper but not the
// calling test. Red and green alone identify a position while x stays below 246 and y below 156,
// so the wrapping of blue on the 100 x 100 image (x * 16 + y) does no harm.
void Paint(TIEBitmap& b, int w, int h, bool fileBacked = false) {
  // The threshold has to be lowered before Allocate, which is where the storage gets chosen.
  // FileBackedMatchesMemory asserts that the result really is ieFile.
  if (fileBacked) b.SetFileStorageThreshold(0);
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel24(x, y, At(x, y));
}

// Row 0 reads 1, 0, 0, 1, 0 and then repeats. A period of five does not divide eight, so a row
// that is shifted by a whole byte or has its bits reversed inside each byte does not match by
// accident.
bool Bit(int x, int y) { return (x * 7 + y * 3) % 5 < 2; }

void PaintBits(TIEBitmap& b, int w, int h) {
  ASSERT_TRUE(b.Allocate(w, h, ie1g));
  for (int y = 0; y < h; ++y) {
    std::memset(b.Row(y), 0xA5, size_t(b.RowLen()));  // padding bits set on purpose
    for (int x = 0; x < w; ++x) b.SetPixel1(x, y, Bit(x, y));
  }
}

// Bits of a one-bit row past the width.
bool PaddingClear(TIEBitmap& b) {
  // Covers every bit from the width to the end of the stored row, as RowLen counts bytes. A row
  // whose width fills its bytes exactly passes without a single read.
  for (int y = 0; y < b.Height(); ++y)
    for (int x = b.Width(); x < b.RowLen() * 8; ++x)
      if (b.GetPixel1(x, y)) return false;
  return true;
}

// ---------------------------------------------------------------- quarter turns

// Expected source position of new pixel (x, y) for W x H and a quarter count.
struct Quarter {
  // Degrees, positive for counter-clockwise, and free to be negative or beyond a full turn.
  double angle;
  int turns;  // counter-clockwise
};
// Turns are the angle reduced modulo 360 and divided by 90: 810 - 720 = 90 gives 1, and -450 + 720
// = 270 gives 3.
const Quarter kQuarters[] = {{90, 1},   {-270, 1}, {450, 1},  {-90, 3},   {270, 3},
                             {-450, 3}, {180, 2},  {-180, 2}, {540, 2},   {810, 1}};

// Works backwards from new to old: w and h are the size before the turn, x and y a position after
// it. With 4 x 2 and one counter-clockwise turn, new (0, 0) gives sx = 4 - 1 - 0 = 3 and sy = 0,
// the old top-right pixel.
void Source(int turns, int w, int h, int x, int y, int& sx, int& sy) {
  switch (turns) {
    case 1: sx = w - 1 - y, sy = x; break;          // counter-clockwise
    case 3: sx = y, sy = h - 1 - x; break;          // clockwise
    case 2: sx = w - 1 - x, sy = h - 1 - y; break;  // half turn
    default: sx = x, sy = y; break;
  }
}

TEST(RotateQuarter, TwentyFourBitOnNonSquareImages) {
  for (bool file : {false, true}) {
    for (const Quarter& q : kQuarters) {
      TIEBitmap b;
      Paint(b, 4, 2, file);
      TImageProc proc(&b);
      proc.Rotate(q.angle);
      const int w = 4, h = 2;
      // One and three quarter turns have the low bit set and swap width and height; a half turn
      // keeps them.
      const bool odd = q.turns & 1;
      // Fatal on purpose: the loops below use the resulting size, and with a wrong one Source
      // would return positions that were never painted.
      ASSERT_EQ(b.Width(), odd ? h : w) << q.angle;
      ASSERT_EQ(b.Height(), odd ? w : h) << q.angle;
      ASSERT_EQ(b.PixelFormat(), ie24RGB);
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
          int sx, sy;
          Source(q.turns, w, h, x, y, sx, sy);
          EXPECT_EQ(b.GetPixel24(x, y), At(sx, sy)) << q.angle << " at " << x << "," << y << " file " << file;
        }
    }
  }
}

// Spells out the expected corners as literals instead of asking Source, so an error in that helper
// cannot hide a wrong turning direction.
TEST(RotateQuarter, CornersOfTheExamples) {
  TIEBitmap b;
  Paint(b, 4, 2);
  TImageProc proc(&b);
  proc.Rotate(90);
  EXPECT_EQ(b.GetPixel24(0, 0), At(3, 0));  // old top-right
  TIEBitmap c;
  Paint(c, 4, 2);
  TImageProc pc(&c);
  pc.Rotate(-90);
  EXPECT_EQ(c.GetPixel24(0, 0), At(0, 1));  // old bottom-left
}

TEST(RotateQuarter, OneBitOnNonSquareImages) {
  for (const Quarter& q : kQuarters) {
    // The widths cover a partly used last byte (11 and 17), an exactly full byte (8) and a single
    // column (1). After an odd turn the new width is 3, so the padding check then has bits to look
    // at for each of them.
    for (int w : {11, 8, 1, 17}) {
      const int h = 3;
      TIEBitmap b;
      PaintBits(b, w, h);
      TImageProc proc(&b);
      proc.Rotate(q.angle);
      const bool odd = q.turns & 1;
      ASSERT_EQ(b.PixelFormat(), ie1g);
      ASSERT_EQ(b.Width(), odd ? h : w);
      ASSERT_EQ(b.Height(), odd ? w : h);
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
          int sx, sy;
          Source(q.turns, w, h, x, y, sx, sy);
          EXPECT_EQ(b.GetPixel1(x, y), Bit(sx, sy)) << q.angle << " w " << w << " at " << x << "," << y;
        }
      EXPECT_TRUE(PaddingClear(b)) << q.angle << " w " << w;
    }
  }
}

TEST(RotateQuarter, EveryPixelFormatMovesWholePixels) {
  // Starts at 1, so the format with value 0 is left out.
  for (int f = 1; f < kPixelFormatCount; ++f) {
    const TIEPixelFormat format = TIEPixelFormat(f);
    TIEBitmap b(3, 2, format);
    // Comes out as 0 for a format with fewer than eight bits per pixel, which the byte comparison
    // further down uses as its signal to skip.
    const int bytes = b.BitCount() / 8;
    for (int y = 0; y < 2; ++y) {
      // Filling raw bytes instead of colours gives each byte of a wide pixel its own value, so
      // swapped bytes inside a pixel would show up as well as misplaced pixels.
      uint8_t* r = b.Row(y);
      for (int i = 0; i < b.RowLen(); ++i) r[i] = uint8_t(y * 64 + i);
    }
    // The reversed ramp differs from the plain index order, so finding Gray(252) at entry 3
    // afterwards shows that the palette was carried over and not rebuilt as a simple grey ramp.
    if (format == ie8p)
      for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, Gray(255 - i));
    std::vector<std::vector<uint8_t>> before(2);
    // Saved before the call, since IERotate replaces the contents of the same bitmap.
    for (int y = 0; y < 2; ++y) before[size_t(y)].assign(b.Row(y), b.Row(y) + b.RowLen());
    ASSERT_TRUE(IERotate(&b, 90));
    ASSERT_EQ(b.PixelFormat(), format);
    ASSERT_EQ(b.Width(), 2);
    ASSERT_EQ(b.Height(), 3);
    if (format == ie8p) {
      EXPECT_EQ(b.PaletteEntry(3), Gray(252));
    }
    if (bytes == 0) continue;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 2; ++x) {
        // Source position for one counter-clockwise turn of a 3 x 2 image: new (1, 2) reads old
        // (0, 1).
        const int sx = 3 - 1 - y, sy = x;
        for (int k = 0; k < bytes; ++k)
          EXPECT_EQ(b.Row(y)[x * bytes + k], before[size_t(sy)][size_t(sx * bytes + k)]) << f;
      }
  }
}

TEST(RotateQuarter, WholeTurnsLeaveTheImageButSaveUndo) {
  TImageProc proc(true);
  Paint(*proc.Bitmap(), 4, 2);
  // A full turn changes no pixel but still records an undo step, unlike an angle of exactly 0,
  // which EdgeAnglesAndImages expects to record none.
  proc.Rotate(360);
  EXPECT_EQ(proc.Bitmap()->Width(), 4);
  EXPECT_EQ(proc.Bitmap()->GetPixel24(3, 1), At(3, 1));
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoCaptions(0), "Rotate 360.000000");
  proc.Rotate(-720);
  // Index 0 is the newest entry, so the caption of the second call has taken the place of the
  // first.
  EXPECT_EQ(proc.UndoCaptions(0), "Rotate -720.000000");
  EXPECT_EQ(proc.Bitmap()->GetPixel24(0, 1), At(0, 1));
}

TEST(RotateQuarter, AlphaTurnsWithTheImage) {
  TIEBitmap b;
  Paint(b, 4, 2);
  b.AlphaChannel()->SetPixel8(3, 0, 10);
  b.AlphaChannel()->SetPixel8(0, 1, 20);
  TImageProc proc(&b);
  proc.Rotate(90);
  ASSERT_TRUE(b.HasAlphaChannel());
  TIEBitmap* a = b.AlphaChannel();
  ASSERT_EQ(a->Width(), 2);
  ASSERT_EQ(a->Height(), 4);
  EXPECT_EQ(a->GetPixel8(0, 0), 10);  // old (3, 0)
  EXPECT_EQ(a->GetPixel8(1, 3), 20);  // old (0, 1)
  // New (1, 0) comes from old (3, 1), which the test left alone, so it still has the opaque
  // default of 255.
  EXPECT_EQ(a->GetPixel8(1, 0), 255);
}

// ---------------------------------------------------------------- free rotation

TEST(RotateFree, OutputSizes) {
  struct Case {
    double angle;
    // Old size, then expected new size. A 1 x 1 image at 45 degrees computes to 1.414 and rounds
    // down to 1, so the smallest image neither grows nor vanishes.
    int w, h, nw, nh;
  };
  // W' = Round(|cos|W + |sin|H), H' = Round(|sin|W + |cos|H).
  const Case cases[] = {
      {30, 10, 4, 11, 8},      // 10.660, 8.464
      {30, 100, 50, 112, 93},  // 111.603, 93.301
      {45, 100, 100, 141, 141},
      {-45, 100, 100, 141, 141},
      {1e6, 4, 2, 3, 4},  // 1e6 mod 360 = 280: 2.664, 4.287
      {280, 4, 2, 3, 4},
      {45, 1, 1, 1, 1},
      {0.5, 7, 3, 7, 3},
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    Paint(b, c.w, c.h);
    ASSERT_TRUE(IERotate(&b, c.angle)) << c.angle;
    EXPECT_EQ(b.Width(), c.nw) << c.angle;
    EXPECT_EQ(b.Height(), c.nh) << c.angle;
  }
}

TEST(RotateFree, NearestPixelMappingOfThreeByThree) {
  // 45 degrees on 3 x 3: 4 x 4, c = (1, 1), c' = (1.5, 1.5).
  // Column parts Round((x - 1.5) * 0.7071 + 1) = 0, 1, 1, 2 (both axes);
  // row parts Round((y - 1.5) * 0.7071) = -1, 0, 0, 1.
  // sx = col - row, sy = col + row; -1 = background.
  const int expect[4][4][2] = {
      {{-1, -1}, {2, 0}, {2, 0}, {-1, -1}},
      {{0, 0}, {1, 1}, {1, 1}, {2, 2}},
      {{0, 0}, {1, 1}, {1, 1}, {2, 2}},
      {{-1, -1}, {0, 2}, {0, 2}, {-1, -1}},
  };
  TIEBitmap b;
  Paint(b, 3, 3);
  // Cannot be mistaken for a painted pixel, because the red of At starts at 10.
  const TColor bg = RGBColor(1, 2, 3);
  ASSERT_TRUE(IERotate(&b, 45, false, 0, bg));
  ASSERT_EQ(b.Width(), 4);
  ASSERT_EQ(b.Height(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // For new (1, 0) the column part is 1 and the row part -1, giving sx = 2 and sy = 0. For new
      // (0, 0) they are 0 and -1, giving (1, -1); that lies outside the source, so the table marks
      // it with -1.
      const int* e = expect[y][x];
      EXPECT_EQ(b.GetPixel24(x, y), e[0] < 0 ? MakeRGB(1, 2, 3) : At(e[0], e[1])) << x << "," << y;
    }
}

TEST(RotateFree, BackgroundCornersAndTransparentAlpha) {
  TImageProc proc(true);
  // Held by reference across Rotate and Undo, so the checks below also depend on the processor
  // keeping the same bitmap object and changing its contents.
  TIEBitmap& b = *proc.Bitmap();
  Paint(b, 100, 100);
  b.AlphaChannel()->Fill(255);
  // Takes effect in the next call because that Rotate is given no background argument.
  proc.SetBackground(RGBColor(255, 0, 0));
  proc.Rotate(45);
  ASSERT_EQ(b.Width(), 141);
  ASSERT_EQ(b.Height(), 141);
  const TRGB red = MakeRGB(255, 0, 0);
  for (auto [x, y] : {std::pair{0, 0}, {140, 0}, {0, 140}, {140, 140}}) {
    EXPECT_EQ(b.GetPixel24(x, y), red) << x << "," << y;
    // Uncovered corners get alpha 0 even though the channel was filled with 255, so they are
    // transparent as well as red.
    EXPECT_EQ(b.AlphaChannel()->GetPixel8(x, y), 0) << x << "," << y;
  }
  // Centre: c' = 70, c = 49.5 -> Round(49.5) = 50.
  EXPECT_EQ(b.GetPixel24(70, 70), At(50, 50));
  EXPECT_EQ(b.AlphaChannel()->GetPixel8(70, 70), 255);
  EXPECT_EQ(proc.UndoCaptions(0), "Rotate 45.000000");
  // An explicit background wins over the component's.
  proc.Rotate(30, false, 0, RGBColor(0, 0, 255));
  EXPECT_EQ(b.GetPixel24(0, 0), MakeRGB(0, 0, 255));
  EXPECT_EQ(proc.UndoCaptions(0), "Rotate 30.000000");
  proc.Undo();
  // One Undo takes back the 30 degree step alone and returns to the 141 wide result of the first
  // rotation.
  EXPECT_EQ(b.Width(), 141);
}

TEST(RotateFree, OneBitBackgroundIsBlack) {
  TIEBitmap b(10, 10, ie1g);
  b.Fill(1);
  // White is requested so that the black corner checked below cannot have come from the argument.
  // TurnBitmap follows a different rule, covered by OneBitBackgroundRule.
  ASSERT_TRUE(IERotate(&b, 45, false, 0, clWhite));
  ASSERT_EQ(b.PixelFormat(), ie1g);
  EXPECT_FALSE(b.GetPixel1(0, 0));
  EXPECT_TRUE(b.GetPixel1(b.Width() / 2, b.Height() / 2));
  EXPECT_TRUE(PaddingClear(b));
}

TEST(RotateFree, FileBackedMatchesMemory) {
  // The first two angles go through free rotation and the last two through exact turns, so both
  // paths are compared between the storage kinds.
  for (double angle : {33.0, -100.5, 90.0, 180.0}) {
    TIEBitmap m, f;
    Paint(m, 13, 7);
    Paint(f, 13, 7, true);
    // Without this check the test could compare two in-memory bitmaps and still pass.
    ASSERT_EQ(f.Location(), ieFile);
    ASSERT_TRUE(IERotate(&m, angle, false, 0, RGBColor(9, 9, 9)));
    ASSERT_TRUE(IERotate(&f, angle, false, 0, RGBColor(9, 9, 9)));
    ASSERT_EQ(m.Width(), f.Width());
    ASSERT_EQ(m.Height(), f.Height());
    for (int y = 0; y < m.Height(); ++y)
      for (int x = 0; x < m.Width(); ++x) ASSERT_EQ(m.GetPixel24(x, y), f.GetPixel24(x, y)) << angle;
  }
}

TEST(RotateFree, AntialiasedTwoByTwo) {
  // 45 degrees: 3 x 3, c = (0.5, 0.5), c' = (1, 1); bilinear samples at
  // fx = (x-1)cos - (y-1)sin + 0.5, fy = (x-1)sin + (y-1)cos + 0.5, samples
  // outside count as the black background. E.g. the centre is the mean 110;
  // (1, 0) reads (1.2071, -0.2071): 0.7929 * 0.7929 * 80 = 50.29 -> 50.
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(2, 2, ie24RGB));
  b.SetPixel24(0, 0, Gray(40));
  b.SetPixel24(1, 0, Gray(80));
  b.SetPixel24(0, 1, Gray(120));
  b.SetPixel24(1, 1, Gray(200));
  ASSERT_TRUE(IERotate(&b, 45, true, 0, clBlack));
  ASSERT_EQ(b.Width(), 3);
  ASSERT_EQ(b.Height(), 3);
  // Top-left: fx = 0.5 and fy = -0.914, so the upper row of the source has weight 0.086 and the
  // rest is background. The mean of 40 and 80 is 60, and 60 * 0.086 = 5.15 gives 5.
  const int expect[3][3] = {{5, 50, 12}, {25, 110, 126}, {7, 75, 14}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b.GetPixel24(x, y), Gray(expect[y][x])) << x << "," << y;
}

TEST(RotateFree, AntialiasedUniformInteriorAndExactQuarters) {
  for (uint8_t mode : {uint8_t(0), uint8_t(1)}) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(20, 20, ie24RGB));
    b.Fill(RGBColor(200, 100, 50));
    TImageProc proc(&b);
    proc.Rotate(30, true, mode, clBlack);
    // Away from the edges the samples all have the same colour, so interpolation in either mode
    // must return it without rounding drift.
    EXPECT_EQ(b.GetPixel24(b.Width() / 2, b.Height() / 2), MakeRGB(200, 100, 50)) << int(mode);
    EXPECT_EQ(b.GetPixel24(0, 0), MakeRGB(0, 0, 0));
  }
  TIEBitmap q;
  Paint(q, 4, 2);
  // Antialiasing is requested, yet a quarter turn must still copy pixels exactly and not blend
  // them.
  ASSERT_TRUE(IERotate(&q, 90, true, 1, clBlack));
  EXPECT_EQ(q.GetPixel24(0, 0), At(3, 0));
  // One bit: interpolated coverage decides, the format stays.
  TIEBitmap m(8, 8, ie1g);
  m.Fill(1);
  ASSERT_TRUE(IERotate(&m, 20, true, 0, clBlack));
  EXPECT_EQ(m.PixelFormat(), ie1g);
  EXPECT_TRUE(m.GetPixel1(m.Width() / 2, m.Height() / 2));
  EXPECT_FALSE(m.GetPixel1(0, 0));
}

TEST(RotateFree, EdgeAnglesAndImages) {
  TImageProc proc(true);
  TIEBitmap& b = *proc.Bitmap();
  Paint(b, 5, 3);
  proc.Rotate(0);
  proc.Rotate(-0.0);
  proc.Rotate(std::numeric_limits<double>::quiet_NaN());
  proc.Rotate(std::numeric_limits<double>::infinity());
  proc.Rotate(-std::numeric_limits<double>::infinity());
  // Zero of either sign, NaN and the infinities have to be turned away before the undo step is
  // saved.
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_EQ(b.Width(), 5);
  EXPECT_EQ(b.GetPixel24(4, 2), At(4, 2));

  for (double a : {1e300, -1e300, 1e-300, 89.9999999, std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::denorm_min()}) {
    TIEBitmap c;
    Paint(c, 5, 3);
    // The return value is left unchecked here; what matters is that extreme or tiny angles do not
    // leave an empty bitmap.
    IERotate(&c, a);
    EXPECT_FALSE(c.IsEmpty()) << a;
  }
  // 1e6 acts as its remainder 280.
  TIEBitmap x, y;
  Paint(x, 6, 4);
  Paint(y, 6, 4);
  ASSERT_TRUE(IERotate(&x, 1e6));
  ASSERT_TRUE(IERotate(&y, 280));
  ASSERT_EQ(x.Width(), y.Width());
  for (int j = 0; j < x.Height(); ++j)
    for (int i = 0; i < x.Width(); ++i) EXPECT_EQ(x.GetPixel24(i, j), y.GetPixel24(i, j));

  TIEBitmap empty;
  EXPECT_FALSE(IERotate(&empty, 45));
  EXPECT_FALSE(IERotate(nullptr, 45));
  TImageProc e(&empty);
  e.Rotate(90);
  EXPECT_TRUE(empty.IsEmpty());

  for (int f = 1; f < kPixelFormatCount; ++f) {
    // At 37 degrees the size is 0.80 + 0.60 = 1.40, rounded to 1, so every format goes through
    // antialiased rotation at the smallest size and must keep its format.
    TIEBitmap one(1, 1, TIEPixelFormat(f));
    one.Fill(0);
    EXPECT_TRUE(IERotate(&one, 37, true, 1, clWhite)) << f;
    EXPECT_EQ(one.PixelFormat(), TIEPixelFormat(f));
  }
}

TEST(RotateFree, LegacyStoreIsRotatedInPlace) {
  TBitmap vcl;
  vcl.SetPixelFormat(pf24bit);
  vcl.SetSize(4, 2);
  TImageProc proc(false);
  // The size is set before attaching. Afterwards pixels are written through the processor while
  // the new dimensions are read from vcl, which proves that both use one store.
  proc.SetAttachedTBitmap(&vcl);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) proc.Bitmap()->SetPixel24(x, y, At(x, y));
  proc.Rotate(90);
  ASSERT_EQ(vcl.Width(), 2);
  ASSERT_EQ(vcl.Height(), 4);
  EXPECT_EQ(proc.Bitmap()->GetPixel24(0, 0), At(3, 0));
}

// ---------------------------------------------------------------- flipping

TEST(RotateFlip, TwentyFourBitBothDirections) {
  TIEBitmap b;
  Paint(b, 3, 2);
  b.AlphaChannel()->SetPixel8(0, 0, 5);
  // Direction 0 mirrors left to right and direction 1 top to bottom.
  FlipBitmap(&b, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b.GetPixel24(x, y), At(2 - x, y));
  EXPECT_EQ(b.AlphaChannel()->GetPixel8(2, 0), 5);
  FlipBitmap(&b, 1);
  // The second flip works on the already mirrored image, so both coordinates are reversed compared
  // with what was painted.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b.GetPixel24(x, y), At(2 - x, 1 - y));
  EXPECT_EQ(b.AlphaChannel()->GetPixel8(2, 1), 5);
  FlipBitmap(&b, 2);  // unknown direction: nothing
  EXPECT_EQ(b.GetPixel24(0, 0), At(2, 1));
}

TEST(RotateFlip, OneBitRowsStartAtTheirFirstBit) {
  // With 11 pixels the new first bit comes from old bit 10, in the middle of the second byte.
  // Reversing whole bytes alone would put padding at the start of the row. 33 does the same just
  // past a 32-bit boundary.
  for (int w : {1, 5, 8, 11, 33}) {
    TIEBitmap b;
    PaintBits(b, w, 3);
    FlipBitmap(&b, 0);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < w; ++x) EXPECT_EQ(b.GetPixel1(x, y), Bit(w - 1 - x, y)) << w;
    EXPECT_TRUE(PaddingClear(b)) << w;
    FlipBitmap(&b, 1);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < w; ++x) EXPECT_EQ(b.GetPixel1(x, y), Bit(w - 1 - x, 2 - y)) << w;
  }
}

TEST(RotateFlip, ByteAndWideFormats) {
  // Pixels swap places but the bytes inside each keep their order: with four bytes per pixel, byte
  // 1 of new pixel 0 must be old byte 2 * 4 + 1 = 9.
  for (TIEPixelFormat f : {ie8g, ie8p, ie16g, ieRGB48, ie32RGB, ieCMYK}) {
    TIEBitmap b(3, 3, f);
    const int bytes = b.BitCount() / 8;
    for (int y = 0; y < 3; ++y)
      for (int i = 0; i < 3 * bytes; ++i) b.Row(y)[i] = uint8_t(y * 50 + i);
    FlipBitmap(&b, 0);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x)
        for (int k = 0; k < bytes; ++k) EXPECT_EQ(b.Row(y)[x * bytes + k], uint8_t(y * 50 + (2 - x) * bytes + k)) << f;
  }
  TIEBitmap empty;
  // No expectation follows; the test passes if an empty bitmap and a null pointer are both
  // tolerated.
  FlipBitmap(&empty, 0);
  FlipBitmap(nullptr, 1);
}

// ---------------------------------------------------------------- TurnBitmap

TEST(RotateTurn, QuarterTurnsOfTwentyFourAndOneBit) {
  for (const Quarter& q : kQuarters) {
    TIEBitmap b;
    Paint(b, 4, 2);
    TurnBitmap(&b, false, 0, q.angle);
    ASSERT_EQ(b.Width(), (q.turns & 1) ? 2 : 4) << q.angle;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        int sx, sy;
        Source(q.turns, 4, 2, x, y, sx, sy);
        EXPECT_EQ(b.GetPixel24(x, y), At(sx, sy)) << q.angle;
      }
    TIEBitmap m;
    PaintBits(m, 11, 3);
    TurnBitmap(&m, false, 0, q.angle);
    ASSERT_EQ(m.PixelFormat(), ie1g);
    for (int y = 0; y < m.Height(); ++y)
      for (int x = 0; x < m.Width(); ++x) {
        int sx, sy;
        Source(q.turns, 11, 3, x, y, sx, sy);
        EXPECT_EQ(m.GetPixel1(x, y), Bit(sx, sy)) << q.angle;
      }
  }
}

TEST(RotateTurn, ThousandthsAndRemainders) {
  // 90.0004 is 90000 thousandths: an exact quarter turn.
  TIEBitmap b;
  Paint(b, 4, 2);
  // Here the angle comes last, after the antialias flag and the packed background colour.
  TurnBitmap(&b, false, 0, 90.0004);
  ASSERT_EQ(b.Width(), 2);
  EXPECT_EQ(b.GetPixel24(0, 0), At(3, 0));
  // 0 and 0.0004 (0 thousandths) do nothing.
  TIEBitmap c;
  Paint(c, 4, 2);
  TurnBitmap(&c, false, 0, 0);
  TurnBitmap(&c, false, 0, 0.0004);
  // NaN and the largest double must leave the image alone too; the two checks below cover all four
  // calls at once.
  TurnBitmap(&c, false, 0, std::nan(""));
  TurnBitmap(&c, false, 0, std::numeric_limits<double>::max());
  EXPECT_EQ(c.Width(), 4);
  EXPECT_EQ(c.GetPixel24(1, 1), At(1, 1));
  // 30 degrees: free rotation with the packed background (red in 16..23).
  TIEBitmap d;
  Paint(d, 10, 4);
  TurnBitmap(&d, false, 0xFF0000u, 30);
  EXPECT_EQ(d.Width(), 11);
  EXPECT_EQ(d.Height(), 8);
  EXPECT_EQ(d.GetPixel24(0, 0), MakeRGB(255, 0, 0));
  // 120 degrees: one quarter turn and 30 more; same size as a 120 rotation.
  TIEBitmap e;
  Paint(e, 10, 4);
  // The quarter turn gives 4 x 10, and the remaining 30 degrees give 3.46 + 5 = 8.46 by 2 + 8.66 =
  // 10.66, hence 8 x 11.
  TurnBitmap(&e, true, 0, 120);
  EXPECT_EQ(e.Width(), 8);
  EXPECT_EQ(e.Height(), 11);
}

TEST(RotateTurn, OneBitBackgroundRule) {
  struct Case {
    uint32_t bg;
    bool white;
  };
  // The corner turns white when all three channels are non-zero. It is not a matter of brightness:
  // the nearly black 0x010101 counts as white, while the bright 0xFFFF00 does not because its blue
  // is 0.
  const Case cases[] = {{0xFFFFFFu, true}, {0x010101u, true}, {0x00FF00u, false}, {0xFFFF00u, false}, {0, false}};
  for (const Case& c : cases) {
    TIEBitmap b(10, 10, ie1g);
    // A black image ensures that a white corner can come from the background alone.
    b.Fill(0);
    b.SetPixel1(5, 5, true);
    TurnBitmap(&b, false, c.bg, 45);
    ASSERT_EQ(b.PixelFormat(), ie1g);
    EXPECT_EQ(b.GetPixel1(0, 0), c.white) << std::hex << c.bg;
  }
}

TEST(RotateTurn, AlphaFollowsAndOtherFormatsKeepTheirFormat) {
  TIEBitmap b;
  Paint(b, 4, 2);
  b.AlphaChannel()->SetPixel8(3, 0, 9);
  TurnBitmap(&b, false, 0, 90);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->Width(), 2);
  EXPECT_EQ(b.AlphaChannel()->GetPixel8(0, 0), 9);

  TIEBitmap g(3, 2, ie8g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) g.SetPixel8(x, y, uint8_t(x * 10 + y));
  TurnBitmap(&g, false, 0, -90);
  ASSERT_EQ(g.PixelFormat(), ie8g);
  ASSERT_EQ(g.Width(), 2);
  // new(x, y) = old(y, H - 1 - x)
  EXPECT_EQ(g.GetPixel8(0, 0), 1);
  // With H = 2, new (1, 2) reads old (2, 0), painted as 2 * 10 + 0 = 20.
  EXPECT_EQ(g.GetPixel8(1, 2), 20);
}

// ---------------------------------------------------------------- tonal adjustments

TEST(RotateIntensity, ValueTable) {
  struct Case {
    int r, g, b;
    TRGB in, out;
  };
  // Each offset is added to its own channel and the sum is clamped to 0..255: 250 + 10 gives 255,
  // 15 - 20 gives 0. The INT_MAX and INT_MIN row checks that huge offsets saturate and do not
  // wrap.
  const Case cases[] = {
      {50, 50, 50, MakeRGB(220, 100, 0), MakeRGB(255, 150, 50)},
      {-50, -50, -50, MakeRGB(220, 100, 0), MakeRGB(170, 50, 0)},
      {0, 0, 0, MakeRGB(1, 2, 3), MakeRGB(1, 2, 3)},
      {10, -20, 300, MakeRGB(250, 15, 0), MakeRGB(255, 0, 255)},
      {INT_MAX, INT_MIN, INT_MIN, MakeRGB(0, 255, 255), MakeRGB(255, 0, 0)},
  };
  for (const Case& c : cases) {
    TImageProc proc(true);
    TIEBitmap& b = *proc.Bitmap();
    ASSERT_TRUE(b.Allocate(2, 2, ie24RGB));
    b.Fill(TRGBToColor(c.in));
    proc.IntensityRGBall(c.r, c.g, c.b);
    EXPECT_EQ(b.GetPixel24(1, 1), c.out) << c.r;
    char caption[96];
    std::snprintf(caption, sizeof caption, "IntensityRGBall %d, %d, %d", c.r, c.g, c.b);
    EXPECT_EQ(proc.UndoCaptions(0), caption);
  }
}

TEST(RotateIntensity, GrayInputIsConvertedAndUndoSavedFirst) {
  TImageProc proc(true);
  TIEBitmap& b = *proc.Bitmap();
  ASSERT_TRUE(b.Allocate(2, 2, ie8g));
  b.Fill(100);
  proc.IntensityRGBall(1, 2, 3);
  ASSERT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.GetPixel24(0, 0), MakeRGB(101, 102, 103));
  // With conversion off, the grey image must stay as it is, yet the caption is still recorded,
  // because undo is saved before the format is examined.
  proc.AutoConvertFormat = false;
  ASSERT_TRUE(b.Allocate(2, 2, ie8g));
  b.Fill(100);
  proc.IntensityRGBall(5, 5, 5);
  EXPECT_EQ(b.GetPixel8(0, 0), 100);
  EXPECT_EQ(proc.UndoCaptions(0), "IntensityRGBall 5, 5, 5");
}

// Red channel values on two rows; green and blue fixed.
void PaintRed(TIEBitmap& b, std::vector<std::vector<int>> rows) {
  // The width is taken from the first row, so rows must not be empty and all rows need the same
  // length.
  const int h = int(rows.size()), w = int(rows[0].size());
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel24(x, y, MakeRGB(uint8_t(rows[size_t(y)][size_t(x)]), 60, 200));
}

TEST(RotateContrast, ValueTable) {
  struct Case {
    // Each value becomes mean + (value - mean) * f, clamped to 0..255. The factors listed fit f =
    // 1 + amount / 10 for positive amounts and f = 1 - sqrt(-amount) / 10 for negative ones: -25
    // gives 1 - 5 / 10 = 0.5, which takes 150 to 125. A negative f mirrors values around the mean.
    double amount;
    std::vector<int> out;  // red of the four pixels
  };
  // Red 150, 50 / 30, 170: row means 100, 100, mean 100.
  const Case cases[] = {
      {0, {150, 50, 30, 170}},
      {10, {200, 0, 0, 240}},  // f = 2
      {-100, {100, 100, 100, 100}},  // f = 0
      {-400, {50, 150, 170, 30}},    // f = -1
      {-25, {125, 75, 65, 135}},     // f = 0.5
      {1e300, {255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    PaintRed(b, {{150, 50}, {30, 170}});
    TImageProc proc(&b);
    proc.Contrast(c.amount);
    for (int i = 0; i < 4; ++i) {
      const TRGB p = b.GetPixel24(i % 2, i / 2);
      EXPECT_EQ(p.r, c.out[size_t(i)]) << c.amount << " pixel " << i;
      EXPECT_EQ(p.g, 60);  // every pixel is at the green mean
      EXPECT_EQ(p.b, 200);
    }
  }
}

TEST(RotateContrast, RoundsHalfToEven) {
  // f = 1.5 (amount 5), mean 100: 101 -> 101.5 -> 102, 103 -> 104.5 -> 104,
  // 99 -> 98.5 -> 98, 97 -> 95.5 -> 96.
  TIEBitmap b;
  PaintRed(b, {{101, 99}, {103, 97}});
  ASSERT_TRUE(IEContrast(&b, 5));
  EXPECT_EQ(b.GetPixel24(0, 0).r, 102);
  EXPECT_EQ(b.GetPixel24(1, 0).r, 98);
  // Rounding halves upwards would give 105 here and 99 for the pixel before; the other two values
  // are the same under both rules.
  EXPECT_EQ(b.GetPixel24(0, 1).r, 104);
  EXPECT_EQ(b.GetPixel24(1, 1).r, 96);
}

TEST(RotateContrast, MeanTruncatesPerRow) {
  // Rows (1, 2) and (2, 3): row means 1 and 2, mean (1 + 2) div 2 = 1 (the
  // mean of all pixels would be 2). f = 2: 3 -> 5, 1 -> 1, 2 -> 3.
  TIEBitmap b;
  PaintRed(b, {{1, 2}, {2, 3}});
  EXPECT_EQ(IEContrastMean(&b), MakeRGB(1, 60, 200));
  TImageProc proc(true);
  proc.Bitmap()->Assign(static_cast<TIEBaseBitmap*>(&b));
  proc.Contrast(10);
  TIEBitmap& r = *proc.Bitmap();
  EXPECT_EQ(r.GetPixel24(0, 0).r, 1);
  EXPECT_EQ(r.GetPixel24(1, 0).r, 3);
  EXPECT_EQ(r.GetPixel24(1, 1).r, 5);
  EXPECT_EQ(proc.UndoCaptions(0), "Contrast 10.000000");
  proc.Contrast(-2.5);
  EXPECT_EQ(proc.UndoCaptions(0), "Contrast -2.500000");
  proc.Undo();
  // Undo returns to the result of the first contrast call, where this pixel is 5, not to the
  // original 3.
  EXPECT_EQ(r.GetPixel24(1, 1).r, 5);
}

TEST(RotateContrast, NonFiniteAndEmpty) {
  TIEBitmap b;
  PaintRed(b, {{10, 20}});
  TImageProc proc(&b);
  // Non-finite amounts are ignored, whereas the huge but finite 1e300 in the value table saturates
  // the pixels.
  proc.Contrast(std::nan(""));
  proc.Contrast(std::numeric_limits<double>::infinity());
  EXPECT_EQ(b.GetPixel24(0, 0).r, 10);
  TIEBitmap empty;
  TImageProc e(&empty);
  e.Contrast(10);
  e.IntensityRGBall(1, 1, 1);
  EXPECT_TRUE(empty.IsEmpty());
  // With no rows to average, the mean falls back to a fixed middle grey.
  EXPECT_EQ(IEContrastMean(&empty), MakeRGB(128, 128, 128));
}

}  // namespace
}  // namespace lumora
