/*
 * Drives TIEBitmap through GoogleTest: where its rows are stored (one memory block, segments, a
 * temporary file, or a legacy TBitmap), how pixel formats convert, how editing and copying treat
 * edges and alpha, and what the raw stream accepts. The suites are aliases of one fixture, plus a
 * subclass parameterised by location, so the process-wide allocation limits and the CMYK switch
 * are put back after a test. A typical test sets limits or location first, then calls Allocate,
 * writes known pixels, performs one operation and reads the pixels back. Storage is chosen inside
 * Allocate, so settings made after it would come too late for that image. Expected numbers are
 * exact in nearly all cases, which pins down truncation as well as the formulas.
 */
#include "image/bitmap.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <string>

#include "image/colorspace.h"

namespace lumora {
namespace {

// Restores the process-wide allocation settings a test changed.
class BitmapEnv : public ::testing::Test {
 protected:
  // Gives the test its own empty temporary directory, so FilesInTempDir counts nothing left by
  // other tests. The CMYK profile is switched off because the CMYK expectations below are plain
  // integer arithmetic.
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/lumora-bitmap-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    TIEFileBuffer::TempDirectory = dir_;
    saveProfile_ = IEUseCMYKProfile;
    IEUseCMYKProfile = false;
  }
  // Runs even when SetUp stops at its ASSERT. Local bitmaps of the test body are already destroyed
  // by now, so no storage is in use when the limits change back.
  void TearDown() override {
    // With -1 here the threshold is computed from physical memory, which
    // ThresholdFromPhysicalMemory relies on when it runs after a test that changed the value.
    TIEBitmap::DefaultFileStorageThreshold = -1;
    TIEBitmap::MaxMemoryBlock = -1;
    TIEBitmap::MaxSegmentBlock = -1;
    TIEFileBuffer::TempDirectory.clear();
    IEUseCMYKProfile = saveProfile_;
    // rmdir removes only an empty directory, so a leftover file would keep the directory on disk.
    rmdir(dir_.c_str());
  }
  // Counts directory entries whose names do not start with a dot, which also leaves out "." and
  // "..". A directory that cannot be opened counts as 0.
  int FilesInTempDir() {
    int n = 0;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
      closedir(d);
    }
    return n;
  }
  std::string dir_;
  // This initial value is what TearDown writes back if SetUp ends before saving the real one.
  bool saveProfile_ = true;
};

using BitmapAllocate = BitmapEnv;

// A refused Allocate must also drop the image held before. That is why the loop starts from a
// valid 4x4 bitmap and then expects zero size and a null scan line.
TEST_F(BitmapAllocate, RejectsEmptyAndAbsurdSizes) {
  struct Case {
    int w, h;
    TIEPixelFormat f;
  } cases[] = {
      {0, 10, ie24RGB},
      {10, 0, ie8g},
      {-5, 10, ie8g},
      {10, -1, ie1g},
      {10, 10, ieNull},
      // RowLen above 2 GiB
      {std::numeric_limits<int>::max(), 1, ieRGB48},
      // More than memory and disk together
      {2000000000, 2000000000, ie24RGB},
  };
  // The last case has a row of 6,000,000,000 bytes and a total of 1.2e19, which does not fit a
  // signed 64-bit integer, so the refusal cannot depend on forming that product.
  for (const Case& c : cases) {
    TIEBitmap b(4, 4, ie24RGB);
    EXPECT_FALSE(b.Allocate(c.w, c.h, c.f)) << c.w << "x" << c.h;
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.ScanLine(0), nullptr);
  }
  // Refusals must not leave a half-created temporary file behind.
  EXPECT_EQ(FilesInTempDir(), 0);
}

// RowLen is width times bits per pixel, rounded up to a multiple of the alignment in bits, then
// given in bytes. Three 24-bit pixels are 72 bits: alignment 32 gives 96 bits or 12 bytes, 16
// gives 80 bits or 10 bytes, and 8 gives 9 bytes.
TEST_F(BitmapAllocate, RowLenFollowsAlignment) {
  struct Case {
    int w;
    TIEPixelFormat f;
    int align, rowLen;
  } cases[] = {
      {3, ie1g, 32, 4},     {3, ie24RGB, 32, 12}, {1, ieRGB48, 32, 8}, {33, ie1g, 32, 8},
      {5, ie8g, 32, 8},     {5, ie8g, 8, 5},      {3, ie24RGB, 8, 9},  {9, ie1g, 8, 2},
      {3, ie24RGB, 16, 10}, {1, ie32f, 32, 4},    {2, ieCMYK, 64, 8},  {3, ie16g, 32, 8},
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    // The alignment must be set before Allocate, which computes the row length from it.
    b.SetRowAlign(c.align);
    ASSERT_TRUE(b.Allocate(c.w, 1, c.f));
    EXPECT_EQ(b.RowLen(), c.rowLen) << c.w << " fmt " << int(c.f) << " align " << c.align;
    EXPECT_EQ(b.BitCount(), IEBitsPerPixel[c.f]);
    EXPECT_EQ(b.ChannelCount(), IEChannelsPerPixel[c.f]);
  }
}

// Allocating again with the same size and format is a no-op for the pixels. The equal row pointer
// shows the storage was kept, and the pixel shows it was not cleared.
TEST_F(BitmapAllocate, SameSizeAndFormatKeepsPixels) {
  TIEBitmap b(7, 5, ie24RGB);
  b.SetPixel24(3, 2, MakeRGB(10, 20, 30));
  uint8_t* row = b.Row(2);
  ASSERT_TRUE(b.Allocate(7, 5, ie24RGB));
  EXPECT_EQ(b.Row(2), row);
  EXPECT_EQ(b.GetPixel24(3, 2), MakeRGB(10, 20, 30));
}

// In a single memory block row 0 has the highest address and each following row lies RowLen bytes
// lower. Code that steps through rows by pointer has to subtract.
TEST_F(BitmapAllocate, MemoryRowsAreBottomUpAndAligned) {
  TIEBitmap b(10, 6, ie8g);
  ASSERT_EQ(b.Location(), ieMemory);
  EXPECT_FALSE(b.IsSegmented());
  uint8_t* r0 = b.Row(0);
  for (int r = 1; r < 6; ++r) EXPECT_EQ(b.Row(r), r0 - r * b.RowLen());
  // Row 5 is the last row and so the start of the block, which is the address that carries the
  // 64-byte alignment.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Row(5)) % 64, 0u);
}

TEST_F(BitmapAllocate, SegmentsWhenOneBlockCannotBeHad) {
  // A limit of 0 refuses any single block, which pushes Allocate on to segments.
  TIEBitmap::MaxMemoryBlock = 0;
  TIEBitmap b(16, 10, ie8g);
  ASSERT_FALSE(b.IsEmpty());
  EXPECT_EQ(b.Location(), ieMemory);
  ASSERT_TRUE(b.IsSegmented());
  // Ten rows at three per segment make 3 + 3 + 3 + 1, so the last segment is only partly used.
  EXPECT_EQ(b.SegmentCount(), 4);
  // Rows are top-down within a segment (3 rows per segment).
  EXPECT_EQ(b.Row(1), b.Row(0) + b.RowLen());
  // The values run from 0 to 9 * 16 + 15 = 159, so they fit a byte without wrapping and a row
  // taken from the wrong segment shows up.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 16; ++x) b.SetPixel8(x, y, uint8_t(y * 16 + x));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(b.GetPixel8(x, y), uint8_t(y * 16 + x));
  b.ConvertTo(ie24RGB);
  // Pixel (5, 9) held 9 * 16 + 5 = 149. Row 9 lies alone in the last segment, so the conversion
  // has to cross all segment borders to get it right.
  EXPECT_EQ(b.GetPixel24(5, 9), MakeRGB(149, 149, 149));
}

// With both memory limits at 0 the file is the last resort, and Allocate still succeeds.
TEST_F(BitmapAllocate, FileWhenMemoryAndSegmentsFail) {
  TIEBitmap::MaxMemoryBlock = 0;
  TIEBitmap::MaxSegmentBlock = 0;
  TIEBitmap b(20, 8, ie24RGB);
  ASSERT_FALSE(b.IsEmpty());
  EXPECT_EQ(b.Location(), ieFile);
  // The temporary file is unlinked as soon as it is open.
  EXPECT_EQ(FilesInTempDir(), 0);
  // Writing all eight rows before reading any makes the read-back depend on earlier rows having
  // reached the file.
  for (int y = 0; y < 8; ++y) b.SetPixel24(y, y, MakeRGB(uint8_t(y), 2, 3));
  for (int y = 0; y < 8; ++y) EXPECT_EQ(b.GetPixel24(y, y), MakeRGB(uint8_t(y), 2, 3));
}

TEST_F(BitmapAllocate, FileLocationBySizeThreshold) {
  TIEBitmap b;
  // The threshold belongs to the object and is compared with the image size in Allocate. The same
  // limit of 100 sends the first bitmap to a file and leaves the second in memory.
  b.SetFileStorageThreshold(100);
  ASSERT_TRUE(b.Allocate(10, 10, ie24RGB));  // 400 bytes > 100
  EXPECT_EQ(b.Location(), ieFile);
  TIEBitmap small;
  small.SetFileStorageThreshold(100);
  ASSERT_TRUE(small.Allocate(2, 2, ie8g));  // 16 bytes
  EXPECT_EQ(small.Location(), ieMemory);
}

// A temporary file that cannot be created is not an error for the caller: the image lands in
// memory and Allocate returns true.
TEST_F(BitmapAllocate, FileFallsBackToMemoryWhenTempFolderIsMissing) {
  TIEFileBuffer::TempDirectory = dir_ + "/missing";
  TIEBitmap b;
  // Threshold 0 asks for a file even for this small image, so ending in memory can only come from
  // the fallback.
  b.SetFileStorageThreshold(0);
  ASSERT_TRUE(b.Allocate(10, 10, ie8g));
  EXPECT_EQ(b.Location(), ieMemory);
}

TEST_F(BitmapAllocate, ThresholdFromPhysicalMemory) {
  TIEBitmap b;
  const int64_t mem = TIEBitmap::PhysicalMemory();
  ASSERT_GT(mem, 0);
  // The default threshold is physical memory divided by 1.3, with the fraction dropped by the
  // cast.
  EXPECT_EQ(b.FileStorageThreshold(), int64_t(double(mem) / 1.3));
  TIEBitmap::DefaultFileStorageThreshold = 12345;
  // A new bitmap is made after the static changed, so the check holds whether the static is read
  // at construction or on each call.
  TIEBitmap c;
  EXPECT_EQ(c.FileStorageThreshold(), 12345);
}

// The legacy store takes only some formats. Those in the list fail with a message and leave the
// bitmap empty, while 16-bit gray is accepted and silently reduced to 8-bit, so callers have to
// read PixelFormat back after Allocate.
TEST_F(BitmapAllocate, LegacyStoreFormats) {
  const TIEPixelFormat refused[] = {ie32f, ieCMYK, ieRGB48, ieCIELab};
  for (TIEPixelFormat f : refused) {
    TIEBitmap b;
    b.SetLocation(ieTBitmap);
    EXPECT_FALSE(b.Allocate(4, 4, f));
    EXPECT_NE(b.LastError().find("pixel format not allowed when Location=ieTBitmap"), std::string::npos);
    EXPECT_TRUE(b.IsEmpty());
  }
  TIEBitmap g;
  g.SetLocation(ieTBitmap);
  ASSERT_TRUE(g.Allocate(5, 3, ie16g));
  EXPECT_EQ(g.PixelFormat(), ie8g);  // 16-bit gray is held as 8-bit
  // Five 8-bit pixels are padded to 8 bytes, a multiple of 32 bits.
  EXPECT_EQ(g.RowLen(), 8);
  ASSERT_TRUE(g.Allocate(5, 3, ie8g));
  EXPECT_EQ(g.PixelFormat(), ie8g);
  ASSERT_NE(g.VclBitmap(), nullptr);
  // Gray in an 8-bit store is expressed by its palette: entry i is (i, i, i). Allocate has to fill
  // it in, since the format is derived from it.
  EXPECT_EQ(g.VclBitmap()->GetPaletteEntry(200), (TRGB{200, 200, 200}));

  TIEBitmap p;
  p.SetLocation(ieTBitmap);
  ASSERT_TRUE(p.Allocate(2, 2, ie8p));
  p.SetPaletteEntry(3, MakeRGB(1, 2, 3));
  EXPECT_EQ(p.PixelFormat(), ie8p);
  EXPECT_EQ(p.PaletteEntry(3), MakeRGB(1, 2, 3));
}

// While a TBitmap is wrapped, format and size are read from it on request and not cached, so
// changes made directly to the store are seen at once.
TEST_F(BitmapAllocate, LegacyFormatIsDerivedFromTheStore) {
  TBitmap vcl;
  vcl.SetPixelFormat(pf24bit);
  vcl.SetSize(3, 2);
  TIEBitmap b;
  b.WrapVclBitmap(&vcl, true);
  EXPECT_EQ(b.Location(), ieTBitmap);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.Width(), 3);
  // The owner changes the store behind the bitmap's back.
  vcl.SetPixelFormat(pf8bit);
  for (int i = 0; i < 256; ++i) vcl.SetPaletteEntry(i, TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
  vcl.SetSize(6, 4);
  // An 8-bit store reports ie8g as long as its palette is the identity gray ramp. Changing the
  // single entry 7 below is enough to turn it into ie8p.
  EXPECT_EQ(b.PixelFormat(), ie8g);
  EXPECT_EQ(b.Width(), 6);
  EXPECT_EQ(b.Height(), 4);
  // TRGB is initialised in the order blue, green, red, while MakeRGB takes red, green, blue.
  // TRGB{0, 0, 255} is therefore MakeRGB(255, 0, 0).
  vcl.SetPaletteEntry(7, TRGB{0, 0, 255});
  EXPECT_EQ(b.PixelFormat(), ie8p);
  EXPECT_EQ(b.PaletteEntry(7), MakeRGB(255, 0, 0));
  vcl.SetPixelFormat(pf1bit);
  EXPECT_EQ(b.PixelFormat(), ie1g);
  vcl.SetPixelFormat(pf32bit);
  EXPECT_EQ(b.PixelFormat(), ie32RGB);
  b.FreeImage();  // borrowed: the store survives
  EXPECT_EQ(vcl.Width(), 6);
}

TEST_F(BitmapAllocate, MovingBetweenLocationsKeepsPixels) {
  TIEBitmap b(9, 7, ie24RGB);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) b.SetPixel24(x, y, MakeRGB(uint8_t(x * 20), uint8_t(y * 30), uint8_t(x + y)));
  // Alpha is kept in a bitmap of its own, so a move has to carry it along separately from the
  // colour rows.
  b.AlphaChannel()->SetPixel8(2, 3, 77);
  // Starting in memory, this path passes through all six ordered pairs of the three locations
  // once. Removing or swapping an entry loses a direction.
  const TIELocation path[] = {ieFile, ieTBitmap, ieMemory, ieTBitmap, ieFile, ieMemory};
  for (TIELocation loc : path) {
    b.ChangeLocation(loc);
    ASSERT_EQ(b.Location(), loc);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x)
        ASSERT_EQ(b.GetPixel24(x, y), MakeRGB(uint8_t(x * 20), uint8_t(y * 30), uint8_t(x + y))) << int(loc);
    EXPECT_EQ(b.GetAlpha(2, 3), 77);
  }
  // A CMYK image cannot move into the legacy store and stays where it is.
  TIEBitmap c(2, 2, ieCMYK);
  c.ChangeLocation(ieTBitmap);
  EXPECT_EQ(c.Location(), ieMemory);
  EXPECT_EQ(c.PixelFormat(), ieCMYK);
}

// The third argument chooses the row order of the caller's block: false puts row 0 last in memory,
// true puts it first. The block is 4 pixels wide with 3 rows.
TEST_F(BitmapAllocate, WrapMemoryBlockRowOrder) {
  uint8_t block[3 * 4] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  TIEBitmap up;
  up.WrapMemoryBlock(block, 4, false, true, ie8g, 3);
  EXPECT_EQ(up.GetPixel8(0, 0), 3);  // bottom-up: row 0 is the last in memory
  TIEBitmap down;
  down.WrapMemoryBlock(block, 4, true, true, ie8g, 3);
  EXPECT_EQ(down.GetPixel8(0, 0), 1);
  // Top-down, row 2 starts two rows of 4 bytes into the block, and the pointer shows that the
  // block is used directly and not copied.
  EXPECT_EQ(down.Row(2), block + 8);
  down.FreeImage();
  EXPECT_EQ(block[0], 1);  // not freed, not touched
}

using BitmapConvert = BitmapEnv;

// The values fit weights of 0.21, 0.71 and 0.08 with the fraction dropped. For (100, 150, 200)
// that is 21 + 106.5 + 16 = 143.5, giving 143, and pure red is 53.55, giving 53. The weights add
// up to 1, so white stays 255.
TEST_F(BitmapConvert, RgbToGray) {
  struct Case {
    TRGB in;
    uint8_t gray;
  } cases[] = {{MakeRGB(255, 255, 255), 255}, {MakeRGB(255, 0, 0), 53}, {MakeRGB(0, 255, 0), 181},
               {MakeRGB(0, 0, 255), 20},      {MakeRGB(0, 0, 0), 0},     {MakeRGB(100, 150, 200), 143}};
  for (const Case& c : cases) {
    TIEBitmap b(1, 1, ie24RGB);
    b.SetPixel24(0, 0, c.in);
    b.ConvertTo(ie8g);
    ASSERT_EQ(b.PixelFormat(), ie8g);
    EXPECT_EQ(b.GetPixel8(0, 0), c.gray);
  }
}

TEST_F(BitmapConvert, GrayTo16AndBack) {
  TIEBitmap b(1, 1, ie8g);
  b.SetPixel8(0, 0, 200);
  b.ConvertTo(ie16g);
  // Widening multiplies by 257, so 200 becomes 51400 and 255 becomes 65535. The high byte of 51400
  // is 200 again, which makes the round trip exact.
  EXPECT_EQ(b.GetPixel16(0, 0), 51400);
  b.ConvertTo(ie8g);
  EXPECT_EQ(b.GetPixel8(0, 0), 200);
}

// The fourth byte has no place in ie24RGB. On the way back it is set to 255, whatever it was
// before, here 7 and 0.
TEST_F(BitmapConvert, Rgb32RoundTripSetsFourthByte) {
  TIEBitmap b(2, 1, ie32RGB);
  b.SetPixel32(0, 0, TRGBA{10, 20, 30, 7});
  b.SetPixel32(1, 0, TRGBA{1, 2, 3, 0});
  b.ConvertTo(ie24RGB);
  EXPECT_EQ(b.GetPixel24(0, 0), (TRGB{10, 20, 30}));
  b.ConvertTo(ie32RGB);
  EXPECT_EQ(b.GetPixel32(0, 0), (TRGBA{10, 20, 30, 255}));
  EXPECT_EQ(b.GetPixel32(1, 0), (TRGBA{1, 2, 3, 255}));
}

// One pixel through a conversion, on every row-store location.
struct ConvCase {
  // Printed through SCOPED_TRACE, since all cases share one loop and a failure would not otherwise
  // tell which one it was.
  const char* name;
  TIEPixelFormat from, to;
  // Plain function pointers are enough because the lambdas in the table capture nothing. set runs
  // between Allocate and ConvertTo, and check runs after the conversion.
  void (*set)(TIEBitmap&);
  void (*check)(TIEBitmap&);
};

// The images are 3x2, so coordinates must stay within x 0 to 2 and y 0 to 1. In 24->CMYK the
// fourth channel is the largest component, 200, and the others are scaled by it: 100 * 255 / 200 =
// 127, 50 gives 63, and 200 gives 255. The way back multiplies: 128 * 200 / 255 = 100. The 16-bit
// gray cases use weights 212, 713 and 75 per thousand, which differ from those of the 8-bit path.
const ConvCase kConvCases[] = {
    {"1g->8p", ie1g, ie8p, [](TIEBitmap& b) { b.Fill(0), b.SetPixel1(1, 0, true); },
     [](TIEBitmap& b) {
       EXPECT_EQ(b.GetPixel8(0, 0), 0);
       // The bit itself becomes the palette index, so entry 1 has to be white for the picture to
       // look the same.
       EXPECT_EQ(b.GetPixel8(1, 0), 1);
       EXPECT_EQ(b.PaletteEntry(1), MakeRGB(255, 255, 255));
     }},
    {"1g->16g", ie1g, ie16g, [](TIEBitmap& b) { b.Fill(0), b.SetPixel1(1, 0, true); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel16(1, 0), 0xFFFF); EXPECT_EQ(b.GetPixel16(0, 0), 0); }},
    {"1g->48", ie1g, ieRGB48, [](TIEBitmap& b) { b.Fill(0), b.SetPixel1(1, 0, true); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel48(1, 0), (TRGB48{0xFFFF, 0xFFFF, 0xFFFF})); }},
    {"1g->32f", ie1g, ie32f, [](TIEBitmap& b) { b.Fill(0), b.SetPixel1(1, 0, true); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixelFloat(1, 0), 1.0f); }},
    {"1g->32RGB", ie1g, ie32RGB, [](TIEBitmap& b) { b.Fill(0), b.SetPixel1(1, 0, true); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel32(1, 0), (TRGBA{255, 255, 255, 255})); }},
    {"8p->8g", ie8p, ie8g,
     [](TIEBitmap& b) { b.SetPaletteEntry(5, MakeRGB(0, 255, 0)), b.Fill(5); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel8(0, 0), 181); }},
    {"8p->16g", ie8p, ie16g,
     [](TIEBitmap& b) { b.SetPaletteEntry(5, MakeRGB(10, 20, 30)), b.Fill(5); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel16(0, 0), (10 * 54484 + 20 * 183241 + 30 * 19275) / 1000); }},
    {"8p->48", ie8p, ieRGB48, [](TIEBitmap& b) { b.SetPaletteEntry(5, MakeRGB(1, 2, 3)), b.Fill(5); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel48(0, 0), (TRGB48{257, 514, 771})); }},
    {"8g->8p", ie8g, ie8p, [](TIEBitmap& b) { b.Fill(99); },
     [](TIEBitmap& b) {
       EXPECT_EQ(b.GetPixel8(0, 0), 99);
       // The gray value is kept as the index, and this palette gives it back its meaning.
       EXPECT_TRUE(b.IsGrayPalette());
     }},
    {"8g->32f", ie8g, ie32f, [](TIEBitmap& b) { b.Fill(51); },
     [](TIEBitmap& b) { EXPECT_FLOAT_EQ(b.GetPixelFloat(0, 0), 0.2f); }},
    {"16g->8p", ie16g, ie8p, [](TIEBitmap& b) { b.Fill(0x1234); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel8(0, 0), 0x12); }},
    {"16g->24 shift", ie16g, ie24RGB, [](TIEBitmap& b) { b.Fill(0xABCD); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel24(0, 0), MakeRGB(0xAB, 0xAB, 0xAB)); }},
    {"16g->24 window", ie16g, ie24RGB,
     [](TIEBitmap& b) {
       // A display range maps 1000 to 2000 onto 0 to 255 and clamps what lies outside. Without
       // one, the case above applies and only the high byte is kept, which would turn 1500 into 5.
       b.SetDisplayRange(1000, 2000);
       b.Fill(1500);
       b.SetPixel16(1, 0, 5);
       b.SetPixel16(2, 0, 60000);
     },
     [](TIEBitmap& b) {
       EXPECT_EQ(b.GetPixel24(0, 0).r, 127);  // trunc(500 / 1000 * 255)
       EXPECT_EQ(b.GetPixel24(1, 0).r, 0);
       EXPECT_EQ(b.GetPixel24(2, 0).r, 255);
     }},
    {"16g->32RGB", ie16g, ie32RGB, [](TIEBitmap& b) { b.Fill(0x8000); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel32(0, 0), (TRGBA{0x80, 0x80, 0x80, 255})); }},
    {"16g->32f", ie16g, ie32f, [](TIEBitmap& b) { b.Fill(65535); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixelFloat(0, 0), 1.0f); }},
    {"16g->48", ie16g, ieRGB48, [](TIEBitmap& b) { b.Fill(777); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel48(0, 0), (TRGB48{777, 777, 777})); }},
    {"24->16g", ie24RGB, ie16g, [](TIEBitmap& b) { b.Fill(RGBColor(255, 255, 255)); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel16(0, 0), 65535); }},
    {"24->32f", ie24RGB, ie32f, [](TIEBitmap& b) { b.Fill(RGBColor(255, 0, 0)); },
     [](TIEBitmap& b) { EXPECT_FLOAT_EQ(b.GetPixelFloat(0, 0), 0.2126f); }},
    {"24->48", ie24RGB, ieRGB48, [](TIEBitmap& b) { b.Fill(RGBColor(1, 2, 3)); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel48(0, 0), (TRGB48{257, 514, 771})); }},
    {"24->CMYK", ie24RGB, ieCMYK, [](TIEBitmap& b) { b.Fill(RGBColor(100, 50, 200)); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixelCMYK(0, 0), (TCMYK{127, 63, 255, 200})); }},
    {"CMYK->24", ieCMYK, ie24RGB, [](TIEBitmap& b) { b.SetPixelCMYK(0, 0, TCMYK{255, 128, 0, 200}); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel24(0, 0), MakeRGB(200, 100, 0)); }},
    {"CMYK->8g via 24", ieCMYK, ie8g, [](TIEBitmap& b) { b.SetPixelCMYK(0, 0, TCMYK{255, 255, 255, 255}); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel8(0, 0), 255); }},
    {"32f->16g", ie32f, ie16g, [](TIEBitmap& b) { b.Fill(0.5); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel16(0, 0), 32767); }},
    {"32f->8p", ie32f, ie8p, [](TIEBitmap& b) { b.Fill(0.5); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel8(0, 0), 127); }},
    {"48->8g", ieRGB48, ie8g, [](TIEBitmap& b) { b.SetPixel48(0, 0, TRGB48{0xFF00, 0, 0}); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel8(0, 0), 53); }},
    {"48->16g", ieRGB48, ie16g, [](TIEBitmap& b) { b.SetPixel48(0, 0, TRGB48{1000, 2000, 3000}); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel16(0, 0), (1000 * 212 + 2000 * 713 + 3000 * 75) / 1000); }},
    {"48->24", ieRGB48, ie24RGB, [](TIEBitmap& b) { b.SetPixel48(0, 0, TRGB48{0x1234, 0x5678, 0x9ABC}); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel24(0, 0), MakeRGB(0x12, 0x56, 0x9A)); }},
    {"Lab->24", ieCIELab, ie24RGB, [](TIEBitmap& b) { b.SetPixelLab(0, 0, TCIELab{255, 0, 0}); },
     [](TIEBitmap& b) {
       const TRGB c = b.GetPixel24(0, 0);
       // The Lab conversion goes through floating-point curves, so white may come back one step
       // short.
       EXPECT_GE(c.r, 254);
       EXPECT_GE(c.g, 254);
       EXPECT_GE(c.b, 254);
     }},
    {"24->Lab", ie24RGB, ieCIELab, [](TIEBitmap& b) { b.Fill(RGBColor(0, 0, 0)); },
     [](TIEBitmap& b) { EXPECT_EQ(b.GetPixelLab(0, 0), (TCIELab{0, 0, 0})); }},
};

// Deriving from BitmapEnv keeps the same temporary directory and resets for the parameterised
// runs.
class BitmapConvertTable : public BitmapEnv, public ::testing::WithParamInterface<TIELocation> {};

// Runs the whole table in one storage location. The ASSERTs end the test at the first case that
// cannot be allocated or has the wrong format, so later cases do not run then.
TEST_P(BitmapConvertTable, EveryRuleOnEveryLocation) {
  for (const ConvCase& c : kConvCases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    b.SetLocation(GetParam());
    // Threshold 0 puts even a 3x2 image past the size at which a file is used.
    if (GetParam() == ieFile) b.SetFileStorageThreshold(0);
    ASSERT_TRUE(b.Allocate(3, 2, c.from));
    c.set(b);
    b.ConvertTo(c.to);
    ASSERT_EQ(b.PixelFormat(), c.to);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Height(), 2);
    c.check(b);
  }
}
INSTANTIATE_TEST_SUITE_P(Locations, BitmapConvertTable, ::testing::Values(ieMemory, ieFile));

TEST_F(BitmapConvert, ThresholdAtMeanLuminance) {
  TIEBitmap b(4, 1, ie8g);
  // The mean is 440 / 4 = 110, so the two dark pixels fall below it and the two bright ones above.
  // No SetMonoConversion call is made because thresholding is the default.
  const uint8_t v[4] = {10, 20, 200, 210};  // mean 110
  for (int x = 0; x < 4; ++x) b.SetPixel8(x, 0, v[x]);
  b.ConvertTo(ie1g);
  ASSERT_EQ(b.PixelFormat(), ie1g);
  // The leftmost pixel is the highest bit and a set bit is white, so black, black, white, white
  // reads 0011. The mask leaves out the bits beyond the fourth pixel.
  EXPECT_EQ(b.Row(0)[0] & 0xF0, 0x30);  // black black white white
}

// Pure black and white must not pick up any dither pattern, at any matrix position.
TEST_F(BitmapConvert, OrderedDitherKeepsWhiteWhiteAndBlackBlack) {
  for (uint8_t level : {uint8_t(0), uint8_t(255)}) {
    TIEBitmap b(16, 16, ie24RGB);
    // Mode 0 selects the ordered dither in place of the mean threshold.
    b.SetMonoConversion(0);
    b.Fill(RGBColor(level, level, level));
    b.ConvertTo(ie1g);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(b.GetPixel1(x, y), level == 255) << x << "," << y;
  }
}

TEST_F(BitmapConvert, OrderedDitherOfMidGrayFollowsTheMatrix) {
  TIEBitmap b(8, 8, ie8g);
  b.SetMonoConversion(0);
  b.Fill(128);  // level 32: white where the matrix value is below 32
  b.ConvertTo(ie1g);
  int white = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) white += b.GetPixel1(x, y);
  EXPECT_EQ(white, 32);
  EXPECT_TRUE(b.GetPixel1(0, 0));   // M = 0
  // The matrix value equals the level here, and the comparison is strict, so the pixel stays
  // black. Together with (1, 1) this also fixes the orientation of the matrix.
  EXPECT_FALSE(b.GetPixel1(0, 1));  // M = 32
  EXPECT_TRUE(b.GetPixel1(1, 1));   // M = 16
}

TEST_F(BitmapConvert, ConversionKeepsAlpha) {
  TIEBitmap b(2, 2, ie24RGB);
  b.SetAlpha(1, 1, 9);
  b.ConvertTo(ie8g);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlpha(1, 1), 9);
  // SetAlpha created the channel on first use with 255 everywhere else, so pixels that were not
  // set remain opaque.
  EXPECT_EQ(b.GetAlpha(0, 0), 255);
}

TEST_F(BitmapConvert, LegacyStoreConversion) {
  TIEBitmap b;
  b.SetLocation(ieTBitmap);
  ASSERT_TRUE(b.Allocate(4, 4, ie24RGB));
  b.Fill(RGBColor(255, 255, 255));
  b.SetPixel24(0, 0, MakeRGB(0, 0, 0));
  // Fifteen white pixels and one black have a mean of about 239, so white still lies above the
  // threshold.
  b.ConvertTo(ie1g);
  EXPECT_EQ(b.Location(), ieTBitmap);
  EXPECT_EQ(b.PixelFormat(), ie1g);
  EXPECT_FALSE(b.GetPixel1(0, 0));
  EXPECT_TRUE(b.GetPixel1(1, 0));
  b.ConvertTo(ie24RGB);
  EXPECT_EQ(b.GetPixel24(1, 0), MakeRGB(255, 255, 255));
  b.ConvertTo(ieCMYK);  // the store cannot hold CMYK: the image leaves it
  EXPECT_EQ(b.PixelFormat(), ieCMYK);
  EXPECT_EQ(b.Location(), ieMemory);
}

TEST_F(BitmapConvert, QuantizerPathKeepsFewColoursExactly) {
  TIEBitmap b(5, 2, ie24RGB);
  // The two rows hold ten different colours, far fewer than the 256 palette entries, so the
  // quantizer has no reason to merge any.
  for (int x = 0; x < 5; ++x) {
    b.SetPixel24(x, 0, MakeRGB(uint8_t(x * 50), 0, 0));
    b.SetPixel24(x, 1, MakeRGB(0, uint8_t(x * 50), 7));
  }
  b.ConvertTo(ie8p);
  ASSERT_EQ(b.PixelFormat(), ie8p);
  for (int x = 0; x < 5; ++x) {
    // The order of palette entries is up to the quantizer, so colours are compared through the
    // palette and never by index.
    EXPECT_EQ(b.PaletteEntry(b.GetPixel8(x, 0)), MakeRGB(uint8_t(x * 50), 0, 0));
    EXPECT_EQ(b.PaletteEntry(b.GetPixel8(x, 1)), MakeRGB(0, uint8_t(x * 50), 7));
  }
}

using BitmapEdit = BitmapEnv;

// Full reports that the samples are all at their maximum. Fill decides it from the value, and
// writing a lower pixel has to clear it, or code relying on the flag would treat the image as
// uniform.
TEST_F(BitmapEdit, FillSetsFullOnlyAtTheMaximum) {
  TIEBitmap b(3, 3, ie8g);
  b.Fill(255);
  EXPECT_TRUE(b.Full());
  b.Fill(254);
  EXPECT_FALSE(b.Full());
  b.Fill(255);
  b.SetPixel8(1, 1, 3);
  EXPECT_FALSE(b.Full());
  b.SetPixel8(1, 1, 255);
  // SyncFull brings the flag back in line with the pixels, which are all 255 again after the write
  // above.
  b.SyncFull();
  EXPECT_TRUE(b.Full());

  TIEBitmap c(3, 1, ie24RGB);
  c.Fill(clWhite);
  EXPECT_TRUE(c.Full());
  c.Fill(RGBColor(1, 2, 3));
  EXPECT_FALSE(c.Full());
  EXPECT_EQ(c.GetPixel24(2, 0), MakeRGB(1, 2, 3));
  c.Fill(clBtnFace);  // a system colour is resolved first
  // The system colour has no fixed value, so the expectation is resolved through the same
  // function.
  EXPECT_EQ(c.GetPixel24(0, 0), ColorToTRGB(clBtnFace));

  TIEBitmap d(9, 1, ie32RGB);
  for (int x = 0; x < 9; ++x) d.SetPixel32(x, 0, TRGBA{0, 0, 0, 42});
  d.Fill(RGBColor(10, 20, 30));
  EXPECT_EQ(d.GetPixel32(8, 0), (TRGBA{30, 20, 10, 42}));  // the fourth byte is kept
}

TEST_F(BitmapEdit, FillRectIsInclusiveAndClipped) {
  TIEBitmap b(10, 4, ie1g);
  b.Fill(0);
  // Both corners belong to the rectangle, so rows 1 and 2 are filled. The right edge 11 lies
  // beyond the last column 9 and is cut there.
  b.FillRect(3, 1, 11, 2, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(b.GetPixel1(x, y), x >= 3 && y >= 1 && y <= 2) << x << "," << y;
  TIEBitmap g(5, 5, ie16g);
  g.Fill(1);
  // Clipping leaves only pixel (0, 0), and it is filled only because the end corner is inclusive.
  g.FillRect(-3, -3, 0, 0, 500);
  EXPECT_EQ(g.GetPixel16(0, 0), 500);
  EXPECT_EQ(g.GetPixel16(1, 0), 1);
}

TEST_F(BitmapEdit, RemoveAlphaMergesOverBackground) {
  TIEBitmap b(1, 1, ie24RGB);
  b.SetPixel24(0, 0, MakeRGB(200, 100, 0));
  b.SetAlpha(0, 0, 128);
  b.RemoveAlphaChannel(true, clWhite);
  EXPECT_FALSE(b.HasAlphaChannel());
  // Each channel is (colour * alpha + background * (255 - alpha)) / 255, truncated. Red is (200 *
  // 128 + 255 * 127) / 255 = 227, green 177 and blue 127.
  EXPECT_EQ(b.GetPixel24(0, 0), MakeRGB(227, 177, 127));

  TIEBitmap c(1, 1, ie24RGB);
  c.SetPixel24(0, 0, MakeRGB(200, 100, 0));
  c.SetAlpha(0, 0, 0);
  // With false the channel is just dropped: even a fully transparent pixel keeps its stored
  // colour.
  c.RemoveAlphaChannel(false);
  EXPECT_EQ(c.GetPixel24(0, 0), MakeRGB(200, 100, 0));
}

// The alpha channel is a TIEBitmap too, created opaque in ie8g. Returning null for its own alpha
// ends what would otherwise nest without limit, so callers must be ready for null.
TEST_F(BitmapEdit, AlphaChannelOfAnAlphaChannelIsRefused) {
  TIEBitmap b(2, 2, ie24RGB);
  TIEBitmap* a = b.AlphaChannel();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->IsAlphaChannel());
  EXPECT_EQ(a->PixelFormat(), ie8g);
  EXPECT_TRUE(a->Full());
  EXPECT_EQ(a->AlphaChannel(), nullptr);
}

TEST_F(BitmapEdit, CanvasResizeAlignments) {
  // 4x2 picture with distinct values; grow to 8x4 centred, fill 9.
  TIEBitmap b(4, 2, ie8g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) b.SetPixel8(x, y, uint8_t(10 * y + x + 1));
  b.AlphaChannel()->Fill(100);
  // The arguments after the size are the pixel fill, the alpha fill and the horizontal and
  // vertical alignment, where 1 centres and 2 keeps the right or bottom edge. The offsets are (8 -
  // 4) / 2 = 2 and (4 - 2) / 2 = 1, so old (0, 0) lands on (2, 1) and old (3, 1), value 14, on (5,
  // 2).
  b.Resize(8, 4, 9, 0, 1, 1);
  ASSERT_EQ(b.Width(), 8);
  ASSERT_EQ(b.Height(), 4);
  EXPECT_EQ(b.GetPixel8(2, 1), 1);
  EXPECT_EQ(b.GetPixel8(5, 2), 14);
  EXPECT_EQ(b.GetPixel8(1, 1), 9);
  EXPECT_EQ(b.GetPixel8(2, 0), 9);
  EXPECT_EQ(b.GetAlpha(2, 1), 100);
  EXPECT_EQ(b.GetAlpha(0, 0), 0);

  // Shrink 8x4 to 3x3 keeping the bottom-right part.
  b.Resize(3, 3, 0, 0, 2, 2);
  ASSERT_EQ(b.Width(), 3);
  EXPECT_EQ(b.GetPixel8(0, 1), 14);  // old (5, 2)
  EXPECT_EQ(b.GetPixel8(2, 2), 9);   // old (7, 3)

  // Shrink by an odd amount, centred: offset truncated toward zero.
  TIEBitmap c(5, 1, ie24RGB);
  for (int x = 0; x < 5; ++x) c.SetPixel24(x, 0, MakeRGB(uint8_t(x), 0, 0));
  // Three columns go, and 3 / 2 truncates to 1, so old columns 1 and 2 remain.
  c.Resize(2, 1, 0, 0, 1, 0);
  EXPECT_EQ(c.GetPixel24(0, 0).r, 1);
  EXPECT_EQ(c.GetPixel24(1, 0).r, 2);

  // One-bit rows move by bits.
  TIEBitmap m(3, 1, ie1g);
  m.Fill(0);
  m.SetPixel1(0, 0, true);
  // Right alignment shifts by 7 - 3 = 4 pixels, which is not a whole byte.
  m.Resize(7, 1, 0, 0, 2, 0);
  EXPECT_TRUE(m.GetPixel1(4, 0));
  EXPECT_FALSE(m.GetPixel1(0, 0));
}

TEST_F(BitmapEdit, SetWidthKeepsTopLeft) {
  TIEBitmap b(3, 3, ie24RGB);
  b.SetPixel24(2, 2, MakeRGB(5, 6, 7));
  b.SetWidth(5);
  b.SetHeight(4);
  EXPECT_EQ(b.Width(), 5);
  EXPECT_EQ(b.Height(), 4);
  EXPECT_EQ(b.GetPixel24(2, 2), MakeRGB(5, 6, 7));
}

TEST_F(BitmapEdit, CopyRectangleClipsAndConverts) {
  TIEBitmap src(4, 4, ie24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.SetPixel24(x, y, MakeRGB(uint8_t(x), uint8_t(y), 0));
  TIEBitmap dst(3, 3, ie24RGB);
  dst.Fill(clWhite);
  // A negative target shifts the source start instead.
  src.CopyRectangle(&dst, 0, 0, 4, 4, -1, -2);
  EXPECT_EQ(dst.GetPixel24(0, 0), MakeRGB(1, 2, 0));
  EXPECT_EQ(dst.GetPixel24(2, 1), MakeRGB(3, 3, 0));
  EXPECT_EQ(dst.GetPixel24(0, 2), MakeRGB(255, 255, 255));

  TIEBitmap mono(10, 1, ie1g);
  mono.Fill(0);
  mono.SetPixel1(3, 0, true);
  TIEBitmap rgb(4, 1, ie24RGB);
  rgb.Fill(RGBColor(9, 9, 9));
  // A 1-bit source may be copied into a 24-bit target, with bits widened to black or white. Source
  // columns 2 and 3 go to columns 1 and 2, and column 3 is left alone.
  mono.CopyRectangle(&rgb, 2, 0, 2, 1, 1, 0);
  EXPECT_EQ(rgb.GetPixel24(1, 0), MakeRGB(0, 0, 0));
  EXPECT_EQ(rgb.GetPixel24(2, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(rgb.GetPixel24(3, 0), MakeRGB(9, 9, 9));

  TIEBitmap mono2(10, 1, ie1g);
  mono2.Fill(0);
  mono.CopyRectangle(&mono2, 3, 0, 1, 1, 7, 0);
  EXPECT_TRUE(mono2.GetPixel1(7, 0));
  EXPECT_FALSE(mono2.GetPixel1(3, 0));

  // Different formats copy nothing.
  TIEBitmap gray(4, 4, ie8g);
  gray.Fill(1);
  src.CopyRectangle(&gray, 0, 0, 4, 4, 0, 0);
  EXPECT_EQ(gray.GetPixel8(3, 3), 1);
}

TEST_F(BitmapEdit, CopyAlphaRectangleKeepsTheLarger) {
  TIEBitmap a(2, 1, ie24RGB), b(2, 1, ie24RGB);
  a.SetAlpha(0, 0, 50);
  a.SetAlpha(1, 0, 200);
  b.SetAlpha(0, 0, 100);
  b.SetAlpha(1, 0, 100);
  // The result is the larger alpha for each pixel: max(50, 100) = 100 and max(200, 100) = 200.
  a.CopyAlphaRectangle(&b, 0, 0, 2, 1, 0, 0);
  EXPECT_EQ(b.GetAlpha(0, 0), 100);
  EXPECT_EQ(b.GetAlpha(1, 0), 200);
}

TEST_F(BitmapEdit, AssignCopiesEverythingAcrossLocations) {
  TIEBitmap src(6, 3, ie8p);
  src.SetPaletteEntry(4, MakeRGB(1, 2, 3));
  src.Fill(4);
  src.SetQuantizeColors(16);
  src.SetMonoConversion(0);
  // Alpha is set at the last pixel, so a copy that stops a row or column early is noticed.
  src.SetAlpha(5, 2, 17);
  for (TIELocation loc : {ieMemory, ieFile, ieTBitmap}) {
    TIEBitmap dst;
    dst.SetLocation(loc);
    if (loc == ieFile) dst.SetFileStorageThreshold(0);
    dst.Assign(&src);
    EXPECT_EQ(dst.Width(), 6);
    EXPECT_EQ(dst.PixelFormat(), ie8p);
    EXPECT_EQ(dst.GetPixel8(5, 2), 4);
    EXPECT_EQ(dst.PaletteEntry(4), MakeRGB(1, 2, 3));
    EXPECT_EQ(dst.QuantizeColors(), 16);
    EXPECT_EQ(dst.MonoConversion(), 0);
    EXPECT_EQ(dst.GetAlpha(5, 2), 17);
  }
  TIEBitmap noAlpha(2, 2, ie8g);
  TIEBitmap dst(2, 2, ie8g);
  dst.SetAlpha(0, 0, 1);
  // Assigning an image without alpha must remove the channel of the target, or the old mask would
  // apply to the new picture.
  dst.Assign(&noAlpha);
  EXPECT_FALSE(dst.HasAlphaChannel());
}

TEST_F(BitmapEdit, AssignFromLegacyStoreDepths) {
  TBitmap v16;
  v16.SetPixelFormat(pf16bit);
  v16.SetSize(1, 1);
  v16.ScanLine(0)[0] = 0x1F;  // 0xF81F: red 31, green 0, blue 31 in 5-6-5
  v16.ScanLine(0)[1] = 0xF8;
  TIEBitmap b;
  b.Assign(&v16);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  // Five-bit components are widened by shifting left three bits, so the maximum 31 becomes 248 and
  // not 255.
  EXPECT_EQ(b.GetPixel24(0, 0), MakeRGB(248, 0, 248));

  TBitmap v15;
  v15.SetPixelFormat(pf15bit);
  v15.SetSize(1, 1);
  v15.ScanLine(0)[0] = 0xE0;  // 0x03E0: green 31
  v15.ScanLine(0)[1] = 0x03;
  b.Assign(&v15);
  EXPECT_EQ(b.GetPixel24(0, 0), MakeRGB(0, 248, 0));

  TBitmap v4;
  v4.SetPixelFormat(pf4bit);
  v4.SetSize(2, 1);
  v4.SetPaletteEntry(0xA, TRGB{1, 2, 3});
  // Two pixels share a byte with the left one in the high half: 0xA5 gives index 10, then 5. The
  // target is ie8p, which has room for the 4-bit indexes and the palette.
  v4.ScanLine(0)[0] = 0xA5;
  b.Assign(&v4);
  EXPECT_EQ(b.PixelFormat(), ie8p);
  EXPECT_EQ(b.GetPixel8(0, 0), 0xA);
  EXPECT_EQ(b.GetPixel8(1, 0), 0x5);
  EXPECT_EQ(b.PaletteEntry(0xA), (TRGB{1, 2, 3}));

  TBitmap v1;
  v1.SetPixelFormat(pf1bit);
  v1.SetSize(8, 1);
  v1.ScanLine(0)[0] = 0x81;
  b.Assign(&v1);
  EXPECT_EQ(b.PixelFormat(), ie1g);
  EXPECT_TRUE(b.GetPixel1(0, 0));
  EXPECT_FALSE(b.GetPixel1(1, 0));
}

// The target gives up its own 1x1 image and takes over pixels, size, format and alpha, while the
// source is left empty but usable.
TEST_F(BitmapEdit, MoveDataToHandsOverStorage) {
  TIEBitmap a(3, 3, ie24RGB);
  a.SetPixel24(1, 1, MakeRGB(4, 5, 6));
  a.SetAlpha(1, 1, 3);
  TIEBitmap b(1, 1, ie8g);
  a.MoveDataTo(&b);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_FALSE(a.HasAlphaChannel());
  EXPECT_EQ(b.GetPixel24(1, 1), MakeRGB(4, 5, 6));
  EXPECT_EQ(b.GetAlpha(1, 1), 3);
  // The emptied bitmap can be used again.
  ASSERT_TRUE(a.Allocate(2, 2, ie8g));
}

TEST_F(BitmapEdit, PixelAs24ReadsEveryFormat) {
  TIEBitmap b(1, 1, ie32f);
  b.SetPixelFloat(0, 0, 0.5f);
  // 0.5 * 255 is 127.5, truncated to 127. The 16-bit value below gives its high byte.
  EXPECT_EQ(b.GetPixelAs24(0, 0), MakeRGB(127, 127, 127));
  TIEBitmap c(1, 1, ie16g);
  c.SetPixel16(0, 0, 0x7FFF);
  EXPECT_EQ(c.GetPixelAs24(0, 0), MakeRGB(0x7F, 0x7F, 0x7F));
  TIEBitmap d(1, 1, ieCMYK);
  d.SetPixelCMYK(0, 0, TCMYK{255, 255, 0, 255});
  EXPECT_EQ(d.GetPixelAs24(0, 0), MakeRGB(255, 255, 0));
}

using BitmapRaw = BitmapEnv;

TEST_F(BitmapRaw, RoundTripWithPaletteAndAlpha) {
  TIEBitmap a;
  // Alignment 8 leaves the 5-byte rows without padding. A reader that ignored the stored alignment
  // would use 8-byte rows and misplace the pixels.
  a.SetRowAlign(8);
  ASSERT_TRUE(a.Allocate(5, 3, ie8p));
  for (int i = 0; i < 256; ++i) a.SetPaletteEntry(i, MakeRGB(uint8_t(i), uint8_t(255 - i), 7));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) a.SetPixel8(x, y, uint8_t(x * 3 + y));
  a.SetAlpha(4, 2, 99);
  a.SetQuantizeColors(64);
  a.SetDisplayRange(1.5, 2.5);
  TMemoryStream ms;
  ASSERT_TRUE(a.WriteRaw(true, ms));
  // The sum is 884 bytes. 768 is the palette, 256 entries of 3 bytes. Colour rows take 5 bytes
  // each, but alpha rows take 8, because the alpha bitmap keeps the 32-bit alignment.
  EXPECT_EQ(ms.Size(), 12 + 4 + 4 + 768 + 4 + 4 + 1 + 1 + 4 + 8 + 8 + 16 + 1 + 4 + 4 + 5 * 3 + 1 + 8 * 3 + 1);
  EXPECT_EQ(std::memcmp(ms.Memory(), "TIEBITMAPRAW", 12), 0);

  for (TIELocation loc : {ieMemory, ieFile}) {
    // The stream is read twice and stands at its end after writing or a previous pass, so it has
    // to be rewound.
    ms.SetPosition(0);
    TIEBitmap b;
    b.SetLocation(loc);
    if (loc == ieFile) b.SetFileStorageThreshold(0);
    ASSERT_TRUE(b.ReadRaw(ms));
    EXPECT_EQ(b.RowAlign(), 8);
    EXPECT_EQ(b.RowLen(), 5);
    EXPECT_EQ(b.PixelFormat(), ie8p);
    EXPECT_EQ(b.QuantizeColors(), 64);
    EXPECT_EQ(b.DisplayRangeMax(), 2.5);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(b.GetPixel8(x, y), x * 3 + y);
    EXPECT_EQ(b.PaletteEntry(200), MakeRGB(200, 55, 7));
    EXPECT_EQ(b.GetAlpha(4, 2), 99);
    // The reader must stop exactly behind the image, so that data following it in a stream can
    // still be read.
    EXPECT_EQ(ms.Position(), ms.Size());
  }
}

TEST_F(BitmapRaw, RejectsBadAndLyingStreams) {
  TIEBitmap a(4, 4, ie24RGB);
  TMemoryStream good;
  ASSERT_TRUE(a.WriteRaw(false, good));
  const std::vector<uint8_t> bytes = good.Data();

  // Takes the bytes by value because they are moved into the stream, which lets the caller reuse
  // the original for the next damaged copy.
  auto readBack = [](std::vector<uint8_t> data) {
    TMemoryStream s(std::move(data));
    TIEBitmap b;
    return b.ReadRaw(s);
  };
  // The undamaged bytes must load, or the refusals below would prove nothing.
  EXPECT_TRUE(readBack(bytes));
  std::vector<uint8_t> tag = bytes;
  tag[3] = 'X';
  EXPECT_FALSE(readBack(tag));
  std::vector<uint8_t> version = bytes;
  // The version is a little-endian 32-bit integer at offset 12, so byte 15 holds its sign bit.
  version[15] = 0x80;  // negative
  EXPECT_FALSE(readBack(version));
  std::vector<uint8_t> huge = bytes;
  // Both sides are valid positive integers, but one 24-bit row would already need about 3.2e9
  // bytes. The offsets 20 and 24 hold because a 24-bit image has no palette in front of the width.
  const int32_t big = 1 << 30;
  std::memcpy(&huge[20], &big, 4);  // width
  std::memcpy(&huge[24], &big, 4);  // height
  EXPECT_FALSE(readBack(huge));
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 60);
  EXPECT_FALSE(readBack(cut));
  std::vector<uint8_t> fmt = bytes;
  fmt[28] = 42;
  EXPECT_FALSE(readBack(fmt));
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

using BitmapLegacyWrap = BitmapEnv;

// Converting a wrapped bitmap changes the caller's TBitmap object itself, so pointers to it stay
// valid and its owner sees the new format.
TEST_F(BitmapLegacyWrap, ConversionIsWrittenIntoTheCallersStore) {
  TBitmap vcl;
  vcl.SetPixelFormat(pf1bit);
  vcl.SetSize(9, 2);
  vcl.ScanLine(0)[0] = 0x80;  // first pixel white
  TIEBitmap b;
  b.WrapVclBitmap(&vcl, true);
  b.SetAlpha(1, 1, 5);
  b.ConvertTo(ie24RGB);
  EXPECT_EQ(b.Location(), ieTBitmap);
  EXPECT_EQ(b.VclBitmap(), &vcl);
  EXPECT_EQ(vcl.PixelFormat(), pf24bit);
  EXPECT_EQ(vcl.ScanLine(0)[0], 255);
  // Byte 3 is the first byte of the second pixel, which was black.
  EXPECT_EQ(vcl.ScanLine(0)[3], 0);
  EXPECT_EQ(b.GetPixel24(0, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(b.GetAlpha(1, 1), 5);
}

// A file row is mapped with the access in force when it is fetched. Widening the access later must
// map the same row again, since writing through a read-only mapping would fault.
TEST_F(BitmapLegacyWrap, FileRowMappedReadOnlyIsRemappedForWriting) {
  TIEBitmap b;
  b.SetFileStorageThreshold(0);
  ASSERT_TRUE(b.Allocate(4, 2, ie8g));
  ASSERT_EQ(b.Location(), ieFile);
  b.Fill(1);
  b.SetAccess(iefRead);
  // Fetching row 1 here is what leaves it mapped read-only before the access changes.
  ASSERT_EQ(b.Row(1)[0], 1);
  b.SetAccess(iefRead | iefWrite);
  b.Row(1)[0] = 42;
  b.Row(0);  // the written row goes back to the file
  EXPECT_EQ(b.Row(1)[0], 42);
}

}  // namespace
}  // namespace lumora
