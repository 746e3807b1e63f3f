// WBMP (type 0) reader and writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/codecs/bmp_test_util.h"

namespace lumora {
namespace {

using namespace bmptest;

std::unique_ptr<Loaded> ReadWbmpBytes(const Bytes& data, bool parametersOnly = false) {
  auto r = std::make_unique<Loaded>();
  // A leftover colour map is planted here so that ReadsTypeZero can show that the reader clears
  // it.
  r->params.ColorMap = {TRGB{1, 2, 3}};
  TMemoryStream s(data.data(), data.size());
  ReadWBMP(s, &r->bitmap, r->params, parametersOnly, r->progress);
  return r;
}

// Only the abort flag is wired up; no reason string or callback is supplied. The bytes are
// returned whether or not the writer aborted.
Bytes WriteWbmpBytes(TIEBitmap& b, bool* aborted = nullptr) {
  TMemoryStream s;
  bool ab = false;
  TProgressRec p;
  p.abortFlag = &ab;
  WriteWBMP(s, &b, p);
  if (aborted) *aborted = ab;
  return s.Data();
}

TEST(BmpWbmpTest, ReadsTypeZero) {
  // 10 x 2: multi-byte width and height of one byte each, rows of 2 bytes
  auto r = ReadWbmpBytes({0, 0, 10, 2, 0xF0, 0x40, 0x0F, 0xC0});
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_EQ(r->params.Width, 10);
  EXPECT_EQ(r->params.Height, 2);
  EXPECT_EQ(r->params.StoredWidth, 10);
  EXPECT_EQ(r->params.StoredHeight, 2);
  EXPECT_EQ(r->params.BitsPerSample, 1);
  EXPECT_EQ(r->params.SamplesPerPixel, 1);
  // The eight input bytes carry no resolution, yet 300 by 300 is expected in the parameters.
  EXPECT_EQ(r->params.DpiX(), 300);
  EXPECT_EQ(r->params.DpiY(), 300);
  EXPECT_EQ(r->params.ColorMapCount(), 0);
  ASSERT_EQ(r->bitmap.PixelFormat(), ie1g);
  // 0xF0 0x40 is 11110000 01 followed by six padding bits, and 0x0F 0xC0 is 00001111 11 plus
  // padding.
  const char* rows[] = {"1111000001", "0000111111"};  // top row first, 1 = white
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(r->bitmap.GetPixel1(x, y), rows[y][x] == '1') << x << "," << y;
}

TEST(BmpWbmpTest, MultiByteSizes) {
  // width 200 = 0x81 0x48, height 1
  Bytes f = {0, 0, 0x81, 0x48, 1};
  // 200 pixels take 25 bytes. 0xAA is 10101010, so even columns are white and odd ones black,
  // which gives the values expected at 198 and 199.
  f.resize(f.size() + 25, 0xAA);
  auto r = ReadWbmpBytes(f);
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_EQ(r->bitmap.Width(), 200);
  EXPECT_TRUE(r->bitmap.GetPixel1(198, 0));
  EXPECT_FALSE(r->bitmap.GetPixel1(199, 0));
  // Each byte adds seven bits: 0x81 0x80 0x00 is 1 * 128 * 128 = 16384 and 0x83 0x7F is 3 * 128 +
  // 127 = 511. No rows follow, so a parameters-only read must succeed without them and leave the
  // bitmap empty.
  auto p = ReadWbmpBytes({0, 0, 0x81, 0x80, 0x00, 0x83, 0x7F}, true);  // 16384 x 511
  ASSERT_FALSE(p->aborted) << p->reason;
  EXPECT_EQ(p->params.Width, 16384);
  EXPECT_EQ(p->params.Height, 511);
  EXPECT_TRUE(p->bitmap.IsEmpty());
}

TEST(BmpWbmpTest, BadFilesAbort) {
  struct Case {
    const char* name;
    Bytes data;
    // Tells whether a bitmap remains after the abort. Only short_rows expects one: its header is
    // valid, but 16 x 4 needs 8 bytes and 3 are present. The absurd size, 268435455 each way, must
    // be refused before allocation.
    bool allocated;
  } cases[] = {
      {"type_1", {1, 0, 1, 1, 0}, false},
      {"fixed_header", {0, 1, 1, 1, 0}, false},
      {"zero_width", {0, 0, 0, 1, 0}, false},
      {"zero_height", {0, 0, 1, 0, 0}, false},
      {"five_byte_integer", {0, 0, 0x81, 0x81, 0x81, 0x81, 0x01, 1, 0}, false},
      {"short_header", {0, 0, 0x81}, false},
      {"empty", {}, false},
      {"short_rows", {0, 0, 16, 4, 1, 2, 3}, true},
      {"absurd_size", {0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0}, false},
  };
  for (const Case& c : cases) {
    auto r = ReadWbmpBytes(c.data);
    EXPECT_TRUE(r->aborted) << c.name;
    EXPECT_FALSE(r->reason.empty()) << c.name;
    EXPECT_EQ(!r->bitmap.IsEmpty(), c.allocated) << c.name;
  }
}

TEST(BmpWbmpTest, WritesTypeZero) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(10, 2, ie1g));
  b.Fill(0);
  b.SetPixel1(0, 0, true);
  b.SetPixel1(9, 1, true);
  // Starts as true so that the assertion below proves the helper stored a result.
  bool aborted = true;
  Bytes f = WriteWbmpBytes(b, &aborted);
  ASSERT_FALSE(aborted);
  // Column 0 is the high bit of a row's first byte, 0x80; column 9 is the second bit of the next
  // byte, 0x40.
  EXPECT_EQ(f, (Bytes{0, 0, 10, 2, 0x80, 0x00, 0x00, 0x40}));
  auto r = ReadWbmpBytes(f);
  EXPECT_TRUE(r->bitmap.GetPixel1(9, 1));
  EXPECT_FALSE(r->bitmap.GetPixel1(8, 1));
}

TEST(BmpWbmpTest, LargeImagesAreScaledTo255) {
  struct Case {
    int w, h, outW, outH;
    Bytes header;
  } cases[] = {
      {300, 150, 255, 127, {0, 0, 0x81, 0x7F, 0x7F}},
      {100, 400, 63, 255, {0, 0, 63, 0x81, 0x7F}},
      {1000, 2, 255, 1, {0, 0, 0x81, 0x7F, 1}},  // never below one pixel
      {255, 255, 255, 255, {0, 0, 0x81, 0x7F, 0x81, 0x7F}},
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(c.w, c.h, ie24RGB));
    b.Fill(double(clWhite));
    b.FillRect(0, 0, c.w / 2 - 1, c.h - 1, double(clBlack));  // left half black
    Bytes f = WriteWbmpBytes(b);
    // Must be fatal, because the next check builds a range of header.size() bytes from f.
    ASSERT_GE(f.size(), c.header.size());
    EXPECT_EQ(Bytes(f.begin(), f.begin() + long(c.header.size())), c.header) << c.w << "x" << c.h;
    // Rows are padded to whole bytes, with no wider alignment: 255 pixels take 32 bytes and 63
    // take 8.
    EXPECT_EQ(f.size(), c.header.size() + size_t((c.outW + 7) / 8) * c.outH);
    auto r = ReadWbmpBytes(f);
    ASSERT_FALSE(r->aborted);
    ASSERT_EQ(r->bitmap.Width(), c.outW);
    ASSERT_EQ(r->bitmap.Height(), c.outH);
    // The outer columns are sampled because they lie far from the black and white border, where
    // scaling could blend the halves.
    EXPECT_FALSE(r->bitmap.GetPixel1(0, c.outH - 1));
    EXPECT_TRUE(r->bitmap.GetPixel1(c.outW - 1, 0));
  }
}

TEST(BmpWbmpTest, EmptyImageAborts) {
  TIEBitmap b;
  bool aborted = false;
  WriteWbmpBytes(b, &aborted);
  EXPECT_TRUE(aborted);
}

TEST(BmpWbmpTest, ImageMagickReadsWhatWeWrite) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick convert not installed";
  TempDir dir;
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(45, 13, ie24RGB));
  // Levels 250 and 5 leave no doubt about which side of a threshold a pixel falls on. At 45 pixels
  // a row takes 6 bytes, with 3 padding bits in the last.
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 45; ++x) b.SetPixel24(x, y, ((x * 3 + y * 5) % 7) < 3 ? MakeRGB(250, 250, 250) : MakeRGB(5, 5, 5));
  Bytes f = WriteWbmpBytes(b);
  const std::string file = dir.File("a.wbmp");
  ASSERT_TRUE(SaveBytes(file, f));
  Rgba im;
  ASSERT_TRUE(DecodeWithImageMagick(file, im));
  ASSERT_EQ(im.width, 45);
  ASSERT_EQ(im.height, 13);
  // Mismatches are counted so that a broken file gives one failure instead of up to 585.
  int bad = 0;
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 45; ++x) {
      const bool white = ((x * 3 + y * 5) % 7) < 3;
      if ((im.At(x, y)[0] == 255) != white) ++bad;
    }
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace lumora
