// The TIFF reader and writer: sample layouts of both byte orders, directory
// selection, tiles, the writer's layouts and tags, page insertion and
// malformed files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "codecs/tiff/tiff.h"
#include "codecs/tiffcoders/coders.h"
#include "image/colorspace.h"
#include "image/ioparams.h"
#include "io/imageio.h"
#include "tests/codecs/tiff_test_util.h"

namespace lumora {
namespace {

using namespace tifftest;

// ---------------------------------------------------------------- layouts

struct LayoutCase {
  const char* name;
  // Also fixes the expected TiffByteOrder: 1 for little-endian, 0 for big-endian.
  bool littleEndian;
  // Copied to NativePixelFormat before reading. Without it the gray, palette, Lab and CMYK cases
  // are expected as ie24RGB, while the bilevel cases come back as ie1g even though it is false.
  bool native;
  // Writes the whole page, including the closing EndDir, so the test loop only has to supply an
  // empty TiffFile of the right byte order.
  std::function<void(TiffFile&)> build;  // a 4 x 1 page
  TIEPixelFormat format;
  std::vector<TRGB> expected;  // the four pixels as read back as 24-bit colours
};

TRGB Gray(uint8_t v) { return TRGB{v, v, v}; }

std::vector<LayoutCase> LayoutCases() {
  std::vector<LayoutCase> c;
  // Returns a builder rather than building at once. The inner lambda captures by value because it
  // runs after LayoutCases has returned, when references to these parameters would dangle. The
  // optional extra step runs between the basic tags and the strip data.
  auto page = [](uint32_t bps, uint32_t spp, uint32_t pi, Bytes data, std::function<void(TiffFile&)> more = {}) {
    return [=](TiffFile& f) {
      f.Basic(4, 1, bps, spp, pi);
      if (more) more(f);
      f.Strips({data});
      f.EndDir();
    };
  };
  c.push_back({"gray8", true, false, page(8, 1, 1, {0, 100, 200, 255}), ie24RGB,
               {Gray(0), Gray(100), Gray(200), Gray(255)}});
  c.push_back({"gray8 native", true, true, page(8, 1, 1, {0, 100, 200, 255}), ie8g,
               {Gray(0), Gray(100), Gray(200), Gray(255)}});
  // With photometric 0 the samples are inverted even in native mode: 100 becomes 255 - 100 = 155
  // and 200 becomes 55.
  c.push_back({"gray8 white is zero", false, true, page(8, 1, 0, {0, 100, 200, 255}), ie8g,
               {Gray(255), Gray(155), Gray(55), Gray(0)}});
  // Two pixels share a byte, high nibble first, and a nibble is scaled by 17 so that 15 reaches
  // full white: 0x58 gives 5 * 17 = 85 and 8 * 17 = 136.
  c.push_back({"gray4", true, false, page(4, 1, 1, {0x0F, 0x58}), ie24RGB,
               {Gray(0), Gray(255), Gray(85), Gray(136)}});
  // 0x1B is 00 01 10 11 in binary, so the four pixels are 0, 1, 2 and 3, scaled by 85 to cover 0
  // to 255.
  c.push_back({"gray2", false, false, page(2, 1, 1, {0x1B}), ie24RGB, {Gray(0), Gray(85), Gray(170), Gray(255)}});
  // Twelve-bit samples straddle bytes, two in three bytes: the data reads as 0x000, 0xFFF, 0x800
  // and 0x001. The last one is too small to show in eight bits and comes back as 0.
  c.push_back({"gray12", true, false, page(12, 1, 1, {0x00, 0x0F, 0xFF, 0x80, 0x00, 0x01}), ie24RGB,
               {Gray(0), Gray(255), Gray(128), Gray(0)}});
  c.push_back({"palette8", true, true,
               [](TiffFile& f) {
                 f.Basic(4, 1, 8, 1, 3);
                 // A TIFF colour map stores the reds first, then the greens, then the blues, hence
                 // 3 * 256 values and the offsets 256 and 512 below. Entries are 16-bit, so 0x8000
                 // is expected as 128 and 0x4000 as 64.
                 std::vector<uint32_t> map(768, 0);
                 map[1] = 0xFF00;        // red of entry 1
                 map[256 + 2] = 0x8000;  // green of entry 2
                 map[512 + 3] = 0x4000;  // blue of entry 3
                 f.Short(320, map);
                 f.Strips({{0, 1, 2, 3}});
                 f.EndDir();
               },
               ie8p, {TRGB{0, 0, 0}, MakeRGB(255, 0, 0), MakeRGB(0, 128, 0), MakeRGB(0, 0, 64)}});
  c.push_back({"palette4", false, false,
               [](TiffFile& f) {
                 f.Basic(4, 1, 4, 1, 3);
                 std::vector<uint32_t> map(48, 0);
                 // No value here exceeds 255, and the expected colours show that such a map is
                 // taken as 8-bit: entry 1 has red 16, which scaling down from 16 bits would turn
                 // into 0. The blues start at 32, after 16 reds and 16 greens.
                 for (int i = 0; i < 16; ++i) map[size_t(i)] = uint32_t(i * 16), map[size_t(32 + i)] = 255;
                 f.Short(320, map);
                 // The nibbles select entries 0, 1, 15 and 0, so entry 15 gives red 15 * 16 = 240.
                 f.Strips({{0x01, 0xF0}});
                 f.EndDir();
               },
               ie24RGB, {MakeRGB(0, 0, 255), MakeRGB(16, 0, 255), MakeRGB(240, 0, 255), MakeRGB(0, 0, 255)}});
  c.push_back({"rgb8 big-endian", false, false, page(8, 3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), ie24RGB,
               {MakeRGB(1, 2, 3), MakeRGB(4, 5, 6), MakeRGB(7, 8, 9), MakeRGB(10, 11, 12)}});
  c.push_back({"rgb8 planar", true, false,
               [](TiffFile& f) {
                 f.Basic(4, 1, 8, 3, 2);
                 // PlanarConfiguration 2 stores the channels apart, so the page needs one strip
                 // per channel: the reds 1, 4, 7, 10 come first, then the greens, then the blues.
                 f.Short(284, {2});
                 f.Strips({{1, 4, 7, 10}, {2, 5, 8, 11}, {3, 6, 9, 12}});
                 f.EndDir();
               },
               ie24RGB, {MakeRGB(1, 2, 3), MakeRGB(4, 5, 6), MakeRGB(7, 8, 9), MakeRGB(10, 11, 12)}});
  c.push_back({"rgb4 planar", false, false,
               [](TiffFile& f) {
                 f.Basic(4, 1, 4, 3, 2);
                 f.Short(284, {2});
                 // A plane row of four 4-bit samples takes two bytes. Only the first red, second
                 // green and third blue nibble are set, so a plane that is swapped or shifted by
                 // one pixel changes a visible colour.
                 f.Strips({{0xF0, 0x00}, {0x0F, 0x00}, {0x00, 0xF0}});
                 f.EndDir();
               },
               ie24RGB, {MakeRGB(255, 0, 0), MakeRGB(0, 255, 0), MakeRGB(0, 0, 255), MakeRGB(0, 0, 0)}});
  // In this photometric the a and b samples are signed bytes, so 236 stands for -20 and 226 for
  // -30, as the expected values spell out.
  c.push_back({"lab8", true, false, page(8, 3, 8, {255, 0, 0, 128, 0, 0, 200, 20, 236, 60, 226, 30}), ie24RGB,
               {IELab2RGB({255, 0, 0}), IELab2RGB({128, 0, 0}), IELab2RGB({200, 20, -20}),
                IELab2RGB({60, -30, 30})}});
  // The file stores ink amounts, with 0 meaning no ink, while IECMYK2RGB is given 255 for no ink.
  // The expected arguments are therefore the complements: full cyan 255, 0, 0, 0 in the file is 0,
  // 255, 255, 255 here.
  c.push_back({"cmyk8", true, false, page(8, 4, 5, {0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255}),
               ie24RGB,
               {IECMYK2RGB({255, 255, 255, 255}), IECMYK2RGB({0, 255, 255, 255}), IECMYK2RGB({255, 0, 255, 255}),
                IECMYK2RGB({255, 255, 255, 0})}});
  c.push_back({"cmyk8 native", false, true, page(8, 4, 5, {0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255}),
               ieCMYK,
               {IECMYK2RGB({255, 255, 255, 255}), IECMYK2RGB({0, 255, 255, 255}), IECMYK2RGB({255, 0, 255, 255}),
                IECMYK2RGB({255, 255, 255, 0})}});
  c.push_back({"ycbcr 2x1", true, false,
               [](TiffFile& f) {
                 f.Basic(4, 1, 8, 3, 6);
                 // With 2 x 1 subsampling two neighbouring pixels share one Cb and one Cr. The
                 // data comes in units of Y, Y, Cb, Cr, so 81, 145, 90, 240 makes pixels 2 and 3.
                 f.Short(530, {2, 1});
                 f.Strips({{16, 235, 128, 128, 81, 145, 90, 240}});
                 f.EndDir();
               },
               ie24RGB,
               {IEYCbCr2RGB(16, 128, 128), IEYCbCr2RGB(235, 128, 128), IEYCbCr2RGB(81, 90, 240),
                IEYCbCr2RGB(145, 90, 240)}});
  // 0x50 starts with the bits 0, 1, 0, 1. The two bilevel cases use the same byte with opposite
  // photometric values and must give opposite pictures.
  c.push_back({"bilevel white is zero", true, false, page(1, 1, 0, {0x50}), ie1g,
               {Gray(255), Gray(0), Gray(255), Gray(0)}});
  c.push_back({"bilevel black is zero", false, false, page(1, 1, 1, {0x50}), ie1g,
               {Gray(0), Gray(255), Gray(0), Gray(255)}});
  return c;
}

TEST(TiffRead, SampleLayouts) {
  for (LayoutCase& lc : LayoutCases()) {
    if (lc.expected.empty()) continue;
    SCOPED_TRACE(lc.name);
    TiffFile f(lc.littleEndian);
    lc.build(f);
    Loaded r = ReadTiff(f.data, [&](TIOParamsVals& p) { p.NativePixelFormat = lc.native; });
    ASSERT_FALSE(r.aborted) << r.reason;
    ASSERT_EQ(r.bitmap->PixelFormat(), lc.format);
    ASSERT_EQ(r.bitmap->Width(), 4);
    // The channels are compared one by one as int, so that a failure names the pixel and prints
    // numbers rather than characters.
    for (int x = 0; x < 4; ++x) {
      const TRGB got = r.bitmap->GetPixelAs24(x, 0), want = lc.expected[size_t(x)];
      EXPECT_EQ(int(got.r), int(want.r)) << "pixel " << x;
      EXPECT_EQ(int(got.g), int(want.g)) << "pixel " << x;
      EXPECT_EQ(int(got.b), int(want.b)) << "pixel " << x;
    }
    EXPECT_EQ(r.params->TiffByteOrder, lc.littleEndian ? 1 : 0);
  }
}

TEST(TiffRead, SubsampledYCbCrAndPlanarTiles) {
  // 4 x 4 YCbCr with 2 x 2 subsampling, two strips of two rows.
  TiffFile f(false);
  f.Basic(4, 4, 8, 3, 6);
  f.Short(530, {2, 2});
  f.Short(278, {2});
  // A unit is four Y values, left to right and top to bottom, followed by Cb and Cr. Two units
  // cover the width of a two-row strip, so pixel (2, 1) is the third Y of the second unit, 70,
  // with chroma 200 and 90.
  f.Strips({{10, 20, 30, 40, 100, 150, 50, 60, 70, 80, 200, 90}, {110, 120, 130, 140, 128, 128, 1, 2, 3, 4, 60, 70}});
  f.EndDir();
  Loaded r = ReadTiff(f.data);
  ASSERT_FALSE(r.aborted) << r.reason;
  EXPECT_EQ(r.bitmap->GetPixel24(0, 0), IEYCbCr2RGB(10, 100, 150));
  EXPECT_EQ(r.bitmap->GetPixel24(1, 1), IEYCbCr2RGB(40, 100, 150));
  EXPECT_EQ(r.bitmap->GetPixel24(3, 0), IEYCbCr2RGB(60, 200, 90));
  EXPECT_EQ(r.bitmap->GetPixel24(2, 1), IEYCbCr2RGB(70, 200, 90));
  EXPECT_EQ(r.bitmap->GetPixel24(1, 3), IEYCbCr2RGB(140, 128, 128));
  EXPECT_EQ(r.bitmap->GetPixel24(3, 3), IEYCbCr2RGB(4, 60, 70));

  // 3 x 2 RGB in separate planes and 2 x 2 tiles: tiles of plane 0, 1, 2.
  TiffFile t;
  t.Basic(3, 2, 8, 3, 2);
  t.Short(284, {2});
  t.Long(322, {2});
  t.Long(323, {2});
  std::vector<Bytes> tiles;
  for (int plane = 0; plane < 3; ++plane)
    for (int tile = 0; tile < 2; ++tile) {
      Bytes b(4);
      // The value encodes where the byte is stored. Pixel (2, 1) lies in tile 1 at local position
      // (0, 1), which is byte 2, so its channels are 12, 112 and 212. The largest value, 213,
      // still fits a byte.
      for (int i = 0; i < 4; ++i) b[size_t(i)] = uint8_t(plane * 100 + tile * 10 + i);
      tiles.push_back(b);
    }
  t.Strips(tiles, 324, 325);
  t.EndDir();
  Loaded p = ReadTiff(t.data);
  ASSERT_FALSE(p.aborted) << p.reason;
  EXPECT_EQ(p.bitmap->GetPixel24(0, 0), MakeRGB(0, 100, 200));
  EXPECT_EQ(p.bitmap->GetPixel24(2, 1), MakeRGB(12, 112, 212));
}

TEST(TiffRead, BigEndianSixteenBitGray) {
  TiffFile f(false);
  f.Basic(3, 1, 16, 1, 1);
  // Words lays the values out in the byte order of the file, so the bytes on disk are swapped
  // relative to a little-endian file while the expected pixels stay the same.
  f.Strips({f.Words({0x1234, 0xFF00, 0x00FF})});
  f.EndDir();
  Loaded n = ReadTiff(f.data, [](TIOParamsVals& p) { p.NativePixelFormat = true; });
  ASSERT_FALSE(n.aborted) << n.reason;
  ASSERT_EQ(n.bitmap->PixelFormat(), ie16g);
  EXPECT_EQ(n.bitmap->GetPixel16(0, 0), 0x1234);
  EXPECT_EQ(n.bitmap->GetPixel16(1, 0), 0xFF00);
  EXPECT_EQ(n.bitmap->GetPixel16(2, 0), 0x00FF);
  // Without the native format the same page is reduced to its high bytes: 0x1234 gives 0x12 and
  // 0x00FF gives 0. BitsPerSample still reports the 16 bits of the file.
  Loaded p = ReadTiff(f.data);
  ASSERT_EQ(p.bitmap->PixelFormat(), ie24RGB);
  EXPECT_EQ(p.bitmap->GetPixel24(0, 0), Gray(0x12));
  EXPECT_EQ(p.bitmap->GetPixel24(1, 0), Gray(0xFF));
  EXPECT_EQ(p.bitmap->GetPixel24(2, 0), Gray(0x00));
  EXPECT_EQ(p.params->BitsPerSample, 16);
}

TEST(TiffRead, SixteenBitRgbWithAlphaAndPrediction) {
  // 2 x 1 RGBA, 16 bits, horizontal differencing, deflate.
  TiffFile f(false);
  f.Basic(2, 1, 16, 4, 2, 8);
  // ExtraSamples 2 marks the fourth sample as unassociated alpha, which the reader delivers in the
  // mask instead of the colours.
  f.Short(338, {2});
  f.Short(317, {2});
  const std::vector<uint16_t> px = {0x1000, 0x2000, 0x3000, 0xFFFF, 0x1100, 0x1F00, 0x3100, 0x8000};
  std::vector<uint16_t> diff = px;
  // A sample is predicted from the same channel of the previous pixel, four values back, and the
  // first pixel stays as it is. The cast keeps the wrap-around modulo 65536: 0x1F00 - 0x2000 is
  // stored as 0xFF00.
  for (size_t i = 4; i < 8; ++i) diff[i] = uint16_t(px[i] - px[i - 4]);
  // The differences are taken on 16-bit values and only then turned into bytes. Differencing the
  // bytes themselves would lose the borrow between the low and the high byte.
  const Bytes raw = f.Words(diff);
  f.Strips({DeflateCompressBuffer(raw.data(), raw.size())});
  f.EndDir();
  Loaded n = ReadTiff(f.data, [](TIOParamsVals& p) { p.NativePixelFormat = true; });
  ASSERT_FALSE(n.aborted) << n.reason;
  ASSERT_EQ(n.bitmap->PixelFormat(), ie24RGB);  // four samples: 24-bit with alpha
  EXPECT_EQ(n.bitmap->GetPixel24(1, 0), MakeRGB(0x11, 0x1F, 0x31));
  ASSERT_FALSE(n.mask.IsEmpty());
  EXPECT_EQ(n.mask.GetPixel(0, 0), 0xFF);
  EXPECT_EQ(n.mask.GetPixel(1, 0), 0x80);

  // The counterpart without alpha: three 16-bit samples keep their full depth in native mode and
  // arrive as ieRGB48.
  TiffFile g(true);
  g.Basic(2, 1, 16, 3, 2);
  g.Strips({g.Words({1, 2, 3, 0xFFFF, 0x8000, 0})});
  g.EndDir();
  Loaded w = ReadTiff(g.data, [](TIOParamsVals& p) { p.NativePixelFormat = true; });
  ASSERT_EQ(w.bitmap->PixelFormat(), ieRGB48);
  const TRGB48 v = w.bitmap->GetPixel48(1, 0);
  EXPECT_EQ(v.r, 0xFFFF);
  EXPECT_EQ(v.g, 0x8000);
  EXPECT_EQ(v.b, 0);
}

TEST(TiffRead, ParametersOfThePage) {
  TiffFile f(false);
  f.Basic(4, 2, 8, 1, 1);
  f.Ascii(269, "doc");
  f.Ascii(270, "a description");
  f.Ascii(285, "page one");
  f.Ascii(271, "Maker");
  f.Short(274, {6});
  f.Rational(282, {{200, 1}});
  f.Rational(283, {{1181, 10}});
  // ResolutionUnit 3 means centimetres, so the resolutions above need a factor of 2.54 to become
  // DPI: 118.1 * 2.54 = 299.97, which rounds to 300. The Exif resolution keeps the raw 200
  // together with its unit.
  f.Short(296, {3});
  f.Rational(286, {{1, 2}});
  f.Short(297, {2, 5});
  f.Bytes_(700, 1, {'<', 'x', '/', '>'});
  f.Strips({Bytes(8, 7)});
  f.EndDir();
  // The last argument asks for the parameters only: the bitmap must stay empty although the size
  // and tags are filled in.
  Loaded r = ReadTiff(f.data, [](TIOParamsVals&) {}, true);
  ASSERT_FALSE(r.aborted) << r.reason;
  EXPECT_TRUE(r.bitmap->IsEmpty());
  const TIOParamsVals& p = *r.params;
  EXPECT_EQ(p.Width, 4);
  EXPECT_EQ(p.Height, 2);
  EXPECT_EQ(p.TiffDocumentName, "doc");
  EXPECT_EQ(p.TiffImageDescription, "a description");
  EXPECT_EQ(p.ExifImageDescription, "a description");
  EXPECT_EQ(p.TiffPageName, "page one");
  EXPECT_EQ(p.ExifMake, "Maker");
  EXPECT_EQ(p.TiffOrientation, 6);
  EXPECT_EQ(p.ExifOrientation, 6);
  EXPECT_EQ(p.DpiX(), 508);  // 200 per cm
  EXPECT_EQ(p.DpiY(), 300);  // 118.1 per cm
  EXPECT_DOUBLE_EQ(p.ExifXResolution, 200);
  EXPECT_EQ(p.ExifResolutionUnit, 3);
  EXPECT_EQ(p.TiffXPosition, 100);  // half a centimetre at 200 per centimetre
  EXPECT_EQ(p.TiffPageNumber, 2);
  EXPECT_EQ(p.TiffPageCount, 5);
  EXPECT_EQ(p.XmpPacket, "<x/>");
  EXPECT_EQ(p.TiffByteOrder, 0);
  EXPECT_EQ(p.ImageCount(), 1);
  EXPECT_EQ(p.TiffCompression, TIFF_UNCOMPRESSED);
  EXPECT_EQ(p.TiffPhotometric, 1);
}

// ---------------------------------------------------------------- directories

Bytes ThreePages(bool le = true) {
  TiffFile f(le);
  // The gray value identifies the page, so later tests can tell from one pixel which directory was
  // read.
  for (uint8_t v : {10, 20, 30}) {
    f.Basic(2, 1, 8, 1, 1);
    f.Strips({{v, v}});
    f.EndDir();
  }
  return f.data;
}

TEST(TiffRead, PagesAndChains) {
  const Bytes three = ThreePages(false);
  for (int page = 0; page < 3; ++page) {
    Loaded r = ReadTiff(three, [&](TIOParamsVals& p) { p.TiffPageIndex = page; });
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(r.pages, 3);
    EXPECT_EQ(r.params->ImageCount(), 3);
    EXPECT_EQ(r.bitmap->GetPixel24(0, 0), Gray(uint8_t(10 * (page + 1))));
  }
  // Page indexes start at 0, so index 3 is the first one past the end. It has to fail with the
  // index in the message rather than fall back to the last page.
  Loaded missing = ReadTiff(three, [](TIOParamsVals& p) { p.TiffPageIndex = 3; });
  EXPECT_TRUE(missing.aborted);
  EXPECT_NE(missing.reason.find("page 3"), std::string::npos);
  TBorrowedMemoryStream s(three.data(), three.size());
  EXPECT_EQ(CountTiffPages(s), 3);
  // Counting walks the directory chain by seeking, and must put the stream back where the caller
  // had it.
  EXPECT_EQ(s.Position(), 0);
  EXPECT_TRUE(IsTiffStream(s));

  // The second directory points back at itself: two pages, and both load.
  TiffFile f;
  f.Basic(1, 1, 8, 1, 1);
  f.Strips({{5}});
  f.EndDir();
  f.Basic(1, 1, 8, 1, 1);
  f.Strips({{6}});
  const uint32_t second = f.EndDir();
  // Overwrites the zero that ends the chain with the offset of the second directory itself. A
  // reader that follows links without remembering visited offsets would never stop.
  f.Put32(f.LastLink(), second);
  Loaded self = ReadTiff(f.data, [](TIOParamsVals& p) { p.TiffPageIndex = 1; });
  ASSERT_FALSE(self.aborted) << self.reason;
  EXPECT_EQ(self.pages, 2);
  EXPECT_EQ(self.bitmap->GetPixel24(0, 0), Gray(6));

  // A loop of three directories back to the first ends at the first seen twice.
  Bytes loop = ThreePages();
  // The header holds the offset of the first directory at byte 4.
  const uint32_t first = Le32(loop, 4);
  uint32_t dir = first;
  // A directory is a 2-byte entry count, that many 12-byte entries and a 4-byte link, so the link
  // lies at dir + 2 + count * 12. Two steps lead from the first directory to the third.
  for (int i = 0; i < 2; ++i) dir = Le32(loop, dir + 2 + Le16(loop, dir) * 12);
  const size_t lastLink = dir + 2 + Le16(loop, dir) * 12;
  // Only the low two bytes of the offset are carried over and the upper two are cleared, which is
  // enough because this tiny file keeps its first directory below 65536.
  loop[lastLink] = uint8_t(first), loop[lastLink + 1] = uint8_t(first >> 8), loop[lastLink + 2] = 0,
  loop[lastLink + 3] = 0;
  TBorrowedMemoryStream ls(loop.data(), loop.size());
  EXPECT_EQ(CountTiffPages(ls), 3);
}

TEST(TiffRead, SubImagesAndTiles) {
  // Page 0 is 2 x 1 with one sub-image of 1 x 1.
  TiffFile f;
  f.Basic(1, 1, 8, 1, 1);
  f.Strips({{77}});
  // The sub-image is written first because the page's tag 330 needs its offset. Passing false
  // keeps it out of the main chain, so it can be reached through that tag only.
  const uint32_t sub = f.EndDir(false);
  f.Basic(2, 1, 8, 1, 1);
  f.Strips({{1, 2}});
  f.Long(330, {sub});
  f.EndDir();
  Loaded r = ReadTiff(f.data, [](TIOParamsVals& p) { p.TiffSubImageIndex = 0; });
  ASSERT_FALSE(r.aborted) << r.reason;
  EXPECT_EQ(r.bitmap->Width(), 1);
  EXPECT_EQ(r.bitmap->GetPixel24(0, 0), Gray(77));
  // There is a single sub-image, so index 1 must abort instead of returning the page itself.
  Loaded none = ReadTiff(f.data, [](TIOParamsVals& p) { p.TiffSubImageIndex = 1; });
  EXPECT_TRUE(none.aborted);

  // 5 x 3 gray page in 4 x 2 tiles (2 x 2 tiles, cut at the right and bottom).
  TiffFile t(false);
  t.Basic(5, 3, 8, 1, 1);
  t.Long(322, {4});
  t.Long(323, {2});
  std::vector<Bytes> tiles;
  for (int ty = 0; ty < 2; ++ty)
    for (int tx = 0; tx < 2; ++tx) {
      Bytes tile(8);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) tile[size_t(y * 4 + x)] = uint8_t(10 * (ty * 2 + y) + tx * 4 + x);
      tiles.push_back(tile);
    }
  t.Strips(tiles, 324, 325);
  t.EndDir();
  Loaded whole = ReadTiff(t.data);
  ASSERT_FALSE(whole.aborted) << whole.reason;
  ASSERT_EQ(whole.bitmap->Width(), 5);
  ASSERT_EQ(whole.bitmap->Height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(whole.bitmap->GetPixel24(x, y), Gray(uint8_t(10 * y + x)));
  // A single tile is returned at its full 4 x 2 size, without cutting it to the page. Tile 3
  // starts at row 2, column 4, which gives 24, and its last pixel is row 3, column 7, which gives
  // 37 although the page ends before it.
  Loaded one = ReadTiff(t.data, [](TIOParamsVals& p) { p.TiffTileIndex = 3; });
  ASSERT_FALSE(one.aborted) << one.reason;
  EXPECT_EQ(one.params->Width, 4);
  EXPECT_EQ(one.params->Height, 2);
  EXPECT_EQ(one.bitmap->GetPixel24(0, 0), Gray(24));
  EXPECT_EQ(one.bitmap->GetPixel24(3, 1), Gray(37));
}

TEST(TiffRead, BilevelFaxWithoutPhotometricIsWhiteIsZero) {
  // An all-white row in Group 4 is a single vertical-0 code.
  const Bytes white(2, 0);  // 16 pixels, 0 = white after the writer's inversion
  Bytes rows = white;
  rows.insert(rows.end(), white.begin(), white.end());
  const Bytes g4 = CcittEncodeBuffer(TCcittMode::G4, rows.data(), 2, 16, 2);
  TiffFile f;
  // The tags are written one by one instead of through Basic, so that photometric, bits per sample
  // and samples per pixel are absent and the reader has to choose them.
  f.Long(256, {16});
  f.Long(257, {2});
  f.Short(259, {4});
  f.Strips({g4});
  f.EndDir();
  Loaded r = ReadTiff(f.data);
  ASSERT_FALSE(r.aborted) << r.reason;
  ASSERT_EQ(r.bitmap->PixelFormat(), ie1g);
  EXPECT_EQ(r.params->TiffPhotometric, 0);
  // Row 1 is checked rather than row 0 because Group 4 codes a row against the one above, so it
  // also depends on the first row being right.
  for (int x = 0; x < 16; ++x) EXPECT_TRUE(r.bitmap->GetPixel1(x, 1));
}

TEST(TiffRead, AutoOrient) {
  TiffFile f;
  f.Basic(3, 2, 8, 1, 1);
  f.Short(274, {6});
  f.Strips({{1, 2, 3, 4, 5, 6}});
  f.EndDir();
  Loaded r = ReadTiff(f.data, [](TIOParamsVals& p) { p.TiffAutoOrient = true; });
  ASSERT_FALSE(r.aborted) << r.reason;
  ASSERT_EQ(r.bitmap->Width(), 2);
  ASSERT_EQ(r.bitmap->Height(), 3);
  // Orientation 6: the stored top row becomes the right column.
  EXPECT_EQ(r.bitmap->GetPixel24(1, 0), Gray(1));
  EXPECT_EQ(r.bitmap->GetPixel24(0, 0), Gray(4));
  // After turning the pixels the reader reports orientation 1 and the swapped size. Leaving 6 in
  // place would make a later viewer or writer turn the picture a second time.
  EXPECT_EQ(r.params->TiffOrientation, 1);
  EXPECT_EQ(r.params->Width, 2);
}

// ---------------------------------------------------------------- bad input

TEST(TiffRead, MalformedFilesFailWithAReason) {
  struct Bad {
    const char* name;
    std::function<Bytes()> make;
    // A part of the expected message, not the whole text, so the wording around it can change
    // freely.
    const char* reason;
  };
  auto page = [](std::function<void(TiffFile&)> body) {
    // The builder captures the body by value because it is called later, from the loop, after the
    // helper has returned. EndDir is added here, so the cases only write tags and data.
    return [=] {
      TiffFile f;
      body(f);
      f.EndDir();
      return f.data;
    };
  };
  // The size cases claim far more than they hold: the gigapixel page asks for 100000 * 100000 * 3
  // bytes, about 30 GB, from 64 bytes of data. They must be refused by comparing sizes, before
  // memory is allocated for the picture.
  const std::vector<Bad> cases = {
      {"byte order", [] { return Bytes{'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}; }, "byte order"},
      {"first directory outside", [] { return Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0, 0, 0}; }, "directory"},
      {"bits 0", page([](TiffFile& f) { f.Basic(2, 2, 0, 1, 1); f.Strips({{1, 2, 3, 4}}); }), "bits per sample"},
      {"bits 33", page([](TiffFile& f) { f.Basic(2, 2, 33, 1, 1); f.Strips({Bytes(20)}); }), "bits per sample"},
      {"unequal bits", page([](TiffFile& f) { f.Basic(1, 1, 8, 3, 2); f.Short(258, {8, 8, 4}); f.Strips({{1, 2, 3}}); }),
       "BitsPerSample"},
      {"no strips", page([](TiffFile& f) { f.Basic(2, 2, 8, 1, 1); }), "no strip offsets"},
      {"strip outside", page([](TiffFile& f) { f.Basic(2, 2, 8, 1, 1); f.Long(273, {100000}); f.Long(279, {4}); }),
       "outside the file"},
      {"gigapixel", page([](TiffFile& f) { f.Basic(100000, 100000, 8, 3, 2, 5); f.Strips({Bytes(64, 0x80)}); }),
       "more than the file's data"},
      {"zero size", page([](TiffFile& f) { f.Basic(0, 5, 8, 1, 1); f.Strips({{1}}); }), "no size"},
      {"bad LZW", page([](TiffFile& f) { f.Basic(4, 1, 8, 1, 1, 5); f.Strips({{0x80, 0x4B, 0x00, 0x00}}); }),
       "strip 0"},
      {"unknown compression", page([](TiffFile& f) { f.Basic(2, 1, 8, 1, 1, 34712); f.Strips({{1, 2}}); }),
       "compression"},
      {"planar strip missing", page([](TiffFile& f) { f.Basic(2, 1, 8, 3, 2); f.Short(284, {2}); f.Strips({{1, 2}}); }),
       "strip 1 missing"},
      {"ycbcr width overflow", page([](TiffFile& f) { f.Basic(0x7FFFFFFF, 1, 8, 3, 6); f.Strips({{1, 2}}); }),
       "more than the file's data"},
      {"tile size overflow",
       page([](TiffFile& f) { f.Basic(16, 16, 8, 1, 1); f.Long(322, {0x7FFFFFF0}); f.Long(323, {0x7FFFFFF0});
                              // Either tile side fits a signed 32-bit integer, but their product
                              // is close to 2 to the power 62, so a size computed in 32 bits would
                              // wrap to a small number.
                              f.Strips({{1}}, 324, 325); }),
       "tile size"},
      {"unknown photometric", page([](TiffFile& f) { f.Basic(2, 1, 8, 1, 32844); f.Strips({{1, 2}}); }),
       "unsupported"},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.name);
    Loaded r = ReadTiff(b.make());
    EXPECT_TRUE(r.aborted);
    EXPECT_NE(r.reason.find(b.reason), std::string::npos) << r.reason;
  }
}

TEST(TiffRead, RowsDecodedBeforeAFailureStay) {
  // Two strips; the second lies beyond the end of the file.
  TiffFile f;
  f.Basic(2, 2, 8, 1, 1);
  f.Short(278, {1});
  const uint32_t at = f.Blob({40, 50});
  // One row per strip: the first offset is valid and the second points past the end. The read
  // aborts, yet the bitmap keeps its full height and the row already decoded.
  f.Long(273, {at, 5000});
  f.Long(279, {2, 2});
  f.EndDir();
  Loaded r = ReadTiff(f.data);
  EXPECT_TRUE(r.aborted);
  ASSERT_EQ(r.bitmap->Height(), 2);
  EXPECT_EQ(r.bitmap->GetPixel24(1, 0), Gray(50));

  // A lying byte count at the end of the file: the data is cut.
  for (uint32_t compression : {1u, 32773u}) {
    TiffFile g;
    g.Basic(2, 2, 8, 1, 1, compression);
    // The offset is a placeholder. The data must be the last thing in the file for its count to
    // run off the end, so it is appended after the directory and the entry is patched with its
    // position.
    g.Long(273, {0});
    g.Long(279, {1u << 30});
    const uint32_t dir = g.EndDir();
    // Both variants yield the pixels 1 and 2 for the first row and then run short. In PackBits a
    // header byte of 1 means two literal bytes follow, so 1, 1, 2 decodes to 1, 2.
    const uint32_t at = g.Blob(compression == 1 ? Bytes{1, 2, 3} : Bytes{1, 1, 2});
    g.PatchValue(dir, 273, at);
    Loaded cut = ReadTiff(g.data);
    EXPECT_TRUE(cut.aborted) << compression;
    EXPECT_NE(cut.reason.find("beyond the end"), std::string::npos) << cut.reason;
    EXPECT_EQ(cut.bitmap->GetPixel24(1, 0), Gray(2));
  }

  // An uncompressed strip whose count is too small is read at its full size.
  TiffFile h;
  h.Basic(2, 1, 8, 1, 1);
  const uint32_t d = h.Blob({9, 8});
  h.Long(273, {d});
  // Two 8-bit pixels need two bytes, but the count says one. The second pixel reads as 8 only if
  // the size computed from the page overrides the count.
  h.Long(279, {1});
  h.EndDir();
  Loaded small = ReadTiff(h.data);
  ASSERT_FALSE(small.aborted) << small.reason;
  EXPECT_EQ(small.bitmap->GetPixel24(1, 0), Gray(8));
}

TEST(TiffRead, ThumbnailModeRefusesLargePages) {
  TiffFile f;
  f.Basic(500, 1, 8, 1, 1);
  f.Strips({Bytes(500, 1)});
  f.EndDir();
  bool aborted = false;
  std::string why;
  TProgressRec pr;
  // The reader is called directly here, and it reports failure through these pointers instead of a
  // return value or an exception, so both variables must outlive the call.
  pr.abortFlag = &aborted;
  pr.abortReason = &why;
  TIEBitmap b;
  TIOParamsVals p;
  TBorrowedMemoryStream s(f.data.data(), f.data.size());
  ReadTiffStream(&b, s, nullptr, true, false, false, nullptr, false, pr, &p);
  EXPECT_TRUE(aborted);
  EXPECT_NE(why.find("thumbnail"), std::string::npos);
}

// ---------------------------------------------------------------- writing

TEST(TiffWrite, GroupFourBilevelPage) {
  TIEBitmap b(20, 3, ie1g);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 20; ++x) b.SetPixel1(x, y, (x + y) % 3 != 0);
  const Bytes file = WriteTiff(b, [](TIOParamsVals& p) {
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    p.TiffCompression = TIFF_G4FAX;
  });
  ASSERT_FALSE(file.empty());
  // A SHORT value occupies the low half of the 4-byte value field in a little-endian file, hence
  // the mask used on SHORT tags in the writer tests.
  EXPECT_EQ(FindEntry(file, 259).value & 0xFFFF, 4u);
  EXPECT_EQ(FindEntry(file, 262).value & 0xFFFF, 0u);
  Loaded r = ReadTiff(file);
  ASSERT_FALSE(r.aborted) << r.reason;
  ASSERT_EQ(r.bitmap->PixelFormat(), ie1g);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(r.bitmap->GetPixel1(x, y), b.GetPixel1(x, y)) << x << "," << y;
  // The coded rows hold black as 1: decoding the strip and inverting gives the image.
  const EntryInfo off = FindEntry(file, 273), cnt = FindEntry(file, 279);
  // Twenty pixels take 3 bytes per row once padded to whole bytes, and there are three rows.
  std::vector<uint8_t> rows(9);
  CcittDecodeStrip(TCcittMode::G4, file.data() + off.value, cnt.value, 1, 20, 3, rows.data(), 3);
  EXPECT_EQ(rows[0] & 0x80, 0);  // pixel (0, 0) is black: decoder output 0
}

TEST(TiffWrite, PredictorOnlyForLzw) {
  auto pic = TestPicture(64, 16);
  const Bytes lzw = WriteTiff(*pic, [](TIOParamsVals& p) { p.TiffCompression = TIFF_LZW; });
  ASSERT_FALSE(lzw.empty());
  EXPECT_EQ(FindEntry(lzw, 317).value & 0xFFFF, 2u);
  EXPECT_EQ(FindEntry(lzw, 259).value & 0xFFFF, 5u);
  const Bytes pb = WriteTiff(*pic, [](TIOParamsVals& p) { p.TiffCompression = TIFF_PACKBITS; });
  // FindEntry reports a type of -1 when the directory has no such tag, so this asserts that no
  // predictor was written.
  EXPECT_EQ(FindEntry(pb, 317).type, -1);
  EXPECT_EQ(FindEntry(pb, 259).value & 0xFFFF, 32773u);
  for (const Bytes* f : {&lzw, &pb}) {
    Loaded r = ReadTiff(*f);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(MaxDiff(BitmapRgb(*r.bitmap), BitmapRgb(*pic)), 0);
  }
}

TEST(TiffWrite, FourBitPaletteInsteadOfJpeg) {
  auto pic = TestPicture(32, 8);
  const Bytes file = WriteTiff(*pic, [](TIOParamsVals& p) {
    p.SamplesPerPixel = 1;
    p.BitsPerSample = 4;
    p.TiffCompression = TIFF_JPEG;
  });
  ASSERT_FALSE(file.empty());
  // JPEG cannot code 4-bit palette indexes, so the writer is expected to drop the requested
  // compression and store the page uncompressed (1) with photometric 3.
  EXPECT_EQ(FindEntry(file, 259).value & 0xFFFF, 1u);
  EXPECT_EQ(FindEntry(file, 262).value & 0xFFFF, 3u);
  EXPECT_EQ(FindEntry(file, 258).value & 0xFFFF, 4u);
  const EntryInfo map = FindEntry(file, 320);
  EXPECT_EQ(map.type, 3);
  // Sixteen entries with three 16-bit values each.
  EXPECT_EQ(map.count, 48u);
  Loaded r = ReadTiff(file);
  ASSERT_FALSE(r.aborted) << r.reason;
  EXPECT_EQ(r.params->BitsPerSample, 4);
  EXPECT_EQ(r.params->ColorMapCount(), 16);
}

TEST(TiffWrite, LayoutsRoundTrip) {
  struct Case {
    const char* name;
    TIEPixelFormat source;
    int spp, bps, photometric, compression;
    // What the file must contain, which can differ from the request: photometric 7 is written as 8
    // for Lab, and RGB under either JPEG compression becomes 6, YCbCr.
    int wantPhotometric, wantSpp;
    // The largest difference accepted in a channel for the cases that are not JPEG. The 3-bit
    // palette accepts 255, because eight colours can be far from the source; that case checks the
    // tags and that the file reads back.
    int tolerance;
  };
  const std::vector<Case> cases = {
      {"rgb deflate", ie24RGB, 3, 8, 2, TIFF_DEFLATE, 2, 3, 0},
      {"rgb zip", ie24RGB, 3, 8, 2, TIFF_ZIP, 2, 3, 0},
      {"gray8 lzw", ie8g, 1, 8, 1, TIFF_LZW, 1, 1, 0},
      {"gray16", ie16g, 1, 16, 1, TIFF_UNCOMPRESSED, 1, 1, 0},
      {"palette8 packbits", ie8p, 1, 8, 3, TIFF_PACKBITS, 3, 1, 0},
      {"rgb48", ieRGB48, 3, 16, 2, TIFF_LZW, 2, 3, 0},
      {"cmyk source", ieCMYK, 4, 8, 5, TIFF_UNCOMPRESSED, 5, 4, 0},
      {"cmyk from rgb", ie24RGB, 4, 8, 5, TIFF_LZW, 5, 4, 0},
      {"lab", ie24RGB, 3, 8, 7, TIFF_UNCOMPRESSED, 8, 3, 0},
      {"jpeg ycbcr", ie24RGB, 3, 8, 2, TIFF_JPEG, 6, 3, 60},
      {"old jpeg", ie24RGB, 3, 8, 2, TIFF_OLDJPEG, 6, 3, 60},
      {"quantized 8", ie24RGB, 1, 8, 3, TIFF_LZW, 3, 1, 60},
      {"quantized 3", ie24RGB, 1, 3, 3, TIFF_UNCOMPRESSED, 3, 1, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pic = TestPicture(40, 24);
    if (c.source == ie8p) {
      pic->ConvertTo(ie8p);
    } else if (c.source != ie24RGB) {
      pic->ConvertTo(c.source);
    }
    ASSERT_EQ(pic->PixelFormat(), c.source);
    std::string why;
    const Bytes file = WriteTiff(
        *pic,
        [&](TIOParamsVals& p) {
          p.SamplesPerPixel = c.spp;
          p.BitsPerSample = c.bps;
          p.TiffPhotometric = uint8_t(c.photometric);
          p.TiffCompression = uint8_t(c.compression);
        },
        &why);
    ASSERT_FALSE(file.empty()) << why;
    EXPECT_EQ(FindEntry(file, 262).value & 0xFFFF, uint32_t(c.wantPhotometric));
    EXPECT_EQ(FindEntry(file, 277).value & 0xFFFF, uint32_t(c.wantSpp));
    // Native mode keeps 16-bit, palette and CMYK pages in their own format, so the comparison is
    // not blurred by an extra conversion in the reader.
    Loaded r = ReadTiff(file, [](TIOParamsVals& p) { p.NativePixelFormat = true; });
    ASSERT_FALSE(r.aborted) << r.reason;
    // Taken after the conversion to the source format, so losses made by that conversion do not
    // count against the writer.
    Bytes want = BitmapRgb(*pic);
    if (c.compression == TIFF_UNCOMPRESSED || c.compression == TIFF_LZW) {
      // Colour-space round trips: what the conversions give.
      const int n = pic->Width() * pic->Height();
      // The middle buffer has four bytes per pixel so that it can hold CMYK as well as Lab.
      std::vector<uint8_t> bgr(size_t(n) * 3), mid(size_t(n) * 4), back(size_t(n) * 3);
      for (int i = 0; i < n; ++i) {
        // BitmapRgb delivers red first while iecsBGR expects blue first, so the outer channels are
        // exchanged here and again after the way back.
        bgr[3 * size_t(i)] = want[3 * size_t(i) + 2];
        bgr[3 * size_t(i) + 1] = want[3 * size_t(i) + 1];
        bgr[3 * size_t(i) + 2] = want[3 * size_t(i)];
      }
      // The case name selects the conversion, so renaming either row of the table would silently
      // skip it. The std::string makes this a comparison of text; comparing two char pointers
      // would compare addresses.
      const int space = c.name == std::string("lab") ? iecsCIELab : c.name == std::string("cmyk from rgb") ? iecsCMYK : -1;
      if (space >= 0) {
        ConvertColors(bgr.data(), iecsBGR, mid.data(), space, n, nullptr);
        // Converting there and back reproduces the rounding that the file format forces on the
        // colours. With that built into the expected values, the tolerance of these cases can stay
        // at 0.
        ConvertColors(mid.data(), space, back.data(), iecsBGR, n, nullptr);
        for (int i = 0; i < n; ++i) {
          want[3 * size_t(i)] = back[3 * size_t(i) + 2];
          want[3 * size_t(i) + 1] = back[3 * size_t(i) + 1];
          want[3 * size_t(i) + 2] = back[3 * size_t(i)];
        }
      }
    }
    if (c.compression == TIFF_JPEG || c.compression == TIFF_OLDJPEG) {
      // JPEG can be far off in single pixels near sharp edges, so these cases are judged by the
      // mean difference instead of the largest.
      const double mean = MeanDiff(BitmapRgb(*r.bitmap), want);
      EXPECT_GE(mean, 0);
      EXPECT_LE(mean, 8);
    } else {
      const int d = MaxDiff(BitmapRgb(*r.bitmap), want);
      EXPECT_GE(d, 0);
      EXPECT_LE(d, c.tolerance);
    }
  }
}

TEST(TiffWrite, AlphaBecomesAFourthSample) {
  auto pic = TestPicture(8, 4);
  pic->AlphaChannel()->SetPixel8(3, 2, 17);
  pic->AlphaChannel()->SetPixel8(0, 0, 0);
  const Bytes file = WriteTiff(*pic, [](TIOParamsVals& p) { p.TiffCompression = TIFF_LZW; });
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(FindEntry(file, 277).value & 0xFFFF, 4u);
  EXPECT_EQ(FindEntry(file, 338).value & 0xFFFF, 2u);
  // The compression is LZW, which gets a predictor for plain RGB, but with the alpha sample
  // present the tag must be absent.
  EXPECT_EQ(FindEntry(file, 317).type, -1);
  Loaded r = ReadTiff(file);
  ASSERT_FALSE(r.aborted) << r.reason;
  ASSERT_FALSE(r.mask.IsEmpty());
  EXPECT_EQ(r.mask.GetPixel(3, 2), 17);
  EXPECT_EQ(r.mask.GetPixel(0, 0), 0);
  // A pixel whose alpha was not touched must come back fully opaque.
  EXPECT_EQ(r.mask.GetPixel(1, 0), 255);
  EXPECT_EQ(MaxDiff(BitmapRgb(*r.bitmap), BitmapRgb(*pic)), 0);
}

TEST(TiffWrite, TagsOfThePage) {
  auto pic = TestPicture(10, 10);
  const Bytes file = WriteTiff(*pic, [](TIOParamsVals& p) {
    p.TiffDocumentName = "Document";
    p.TiffImageDescription = "Described";
    p.TiffPageName = "P1";
    p.TiffPageNumber = 0;
    p.TiffPageCount = 3;
    // The two resolutions differ, so that an exchange of the axes would be noticed.
    p.SetDpiX(150);
    p.SetDpiY(75);
    p.XmpPacket = "<xmp/>";
    p.IptcRecords.AddItem(2, 5, "Title");
  });
  ASSERT_FALSE(file.empty());
  Loaded r = ReadTiff(file);
  ASSERT_FALSE(r.aborted) << r.reason;
  EXPECT_EQ(r.params->TiffDocumentName, "Document");
  EXPECT_EQ(r.params->TiffImageDescription, "Described");
  EXPECT_EQ(r.params->TiffPageName, "P1");
  EXPECT_EQ(r.params->TiffPageNumber, 0);
  EXPECT_EQ(r.params->TiffPageCount, 3);
  EXPECT_EQ(r.params->DpiX(), 150);
  EXPECT_EQ(r.params->DpiY(), 75);
  EXPECT_EQ(r.params->XmpPacket, "<xmp/>");
  const int title = r.params->IptcRecords.IndexOf(2, 5);
  ASSERT_GE(title, 0);
  EXPECT_EQ(r.params->IptcRecords.StringValue(title), "Title");
  EXPECT_EQ(FindEntry(file, 33723).type, 4);
  // Entries sorted by tag, directory after the data, little-endian header.
  EXPECT_EQ(file[0], 'I');
  EXPECT_EQ(Le16(file, 2), 42);
  const uint32_t dir = Le32(file, 4);
  EXPECT_GT(dir, FindEntry(file, 273).value);
  // TIFF requires a directory to begin on an even offset, so the writer has to pad after data of
  // odd length.
  EXPECT_EQ(dir % 2, 0u);
  uint16_t prev = 0;
  for (uint16_t i = 0; i < Le16(file, dir); ++i) {
    const uint16_t tag = Le16(file, dir + 2 + size_t(i) * 12);
    // A strict comparison demands ascending order and also rules out the same tag appearing twice.
    EXPECT_GT(tag, prev);
    prev = tag;
  }
}

TEST(TiffWrite, StripsOfAboutHalfAMegabyte) {
  auto pic = TestPicture(1000, 600);  // 1.8 MB of rows
  const Bytes file = WriteTiff(*pic, [](TIOParamsVals&) {});
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(FindEntry(file, 278).value, 200u);  // 600 rows / (1,800,000 div 524,288 = 3)
  EXPECT_EQ(FindEntry(file, 273).count, 3u);
  const Bytes zip = WriteTiff(*pic, [](TIOParamsVals& p) { p.TiffCompression = TIFF_DEFLATE; });
  // The same picture with deflate is written as a single strip, so the splitting must not be
  // applied to it.
  EXPECT_EQ(FindEntry(zip, 273).count, 1u);
}

TEST(TiffWrite, InsertPages) {
  TMemoryStream m;
  {
    const Bytes three = ThreePages();
    m.Write(three.data(), int64_t(three.size()));
  }
  TIEBitmap b(2, 1, ie8g);
  b.SetPixel8(0, 0, 99);
  b.SetPixel8(1, 0, 99);
  TIOParamsVals p;
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 8;
  // Index 0 inserts before the first page, so the header must be made to point at the new
  // directory. The call returns the new number of pages.
  p.TiffPageIndex = 0;
  bool aborted = false;
  std::string why;
  TProgressRec pr;
  pr.abortFlag = &aborted;
  pr.abortReason = &why;
  m.SetPosition(0);
  EXPECT_EQ(WriteTiffStream(m, true, &b, pr, p), 4);
  ASSERT_FALSE(aborted) << why;
  const std::vector<int> wantFirst = {99, 10, 20, 30};
  for (int page = 0; page < 4; ++page) {
    Loaded r = ReadTiff(m.Data(), [&](TIOParamsVals& q) { q.TiffPageIndex = page; });
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(r.pages, 4);
    EXPECT_EQ(r.bitmap->GetPixel24(0, 0), Gray(uint8_t(wantFirst[size_t(page)])));
  }
  // At the end, and in the middle.
  p.TiffPageIndex = 100;
  m.SetPosition(0);
  EXPECT_EQ(WriteTiffStream(m, true, &b, pr, p), 5);
  p.TiffPageIndex = 2;
  b.SetPixel8(0, 0, 55);
  m.SetPosition(0);
  EXPECT_EQ(WriteTiffStream(m, true, &b, pr, p), 6);
  // Before the last insertion the pages read 99, 10, 20, 30, 99. The page with 55 goes in at index
  // 2 and pushes 20 and the pages after it back by one.
  const std::vector<int> order = {99, 10, 55, 20, 30, 99};
  for (int page = 0; page < 6; ++page) {
    Loaded r = ReadTiff(m.Data(), [&](TIOParamsVals& q) { q.TiffPageIndex = page; });
    EXPECT_EQ(r.bitmap->GetPixel24(0, 0), Gray(uint8_t(order[size_t(page)]))) << page;
  }
  // Big-endian files are refused.
  TMemoryStream be;
  const Bytes mm = ThreePages(false);
  be.Write(mm.data(), int64_t(mm.size()));
  be.SetPosition(0);
  // The written directory would be little-endian, and a TIFF file has a single byte order, so the
  // insertion returns 0 and sets the abort flag.
  EXPECT_EQ(WriteTiffStream(be, true, &b, pr, p), 0);
  EXPECT_TRUE(aborted);
}

TEST(TiffWrite, InsertIntoFileKeepsTheOldFileOnFailure) {
  iotest::TempDir dir;
  const std::string name = dir.File("pages.tif");
  iotest::WriteFile(name, ThreePages());
  TIEBitmap b(2, 1, ie24RGB);
  TIOParamsVals p;
  p.TiffPageIndex = 1;
  bool aborted = false;
  std::string why;
  TProgressRec pr;
  pr.abortFlag = &aborted;
  pr.abortReason = &why;
  EXPECT_EQ(InsertTiffPageIntoFile(name, &b, pr, p), 4);
  EXPECT_FALSE(aborted) << why;
  TFileStream f(name, TFileMode::Read);
  EXPECT_EQ(CountTiffPages(f), 4);
  // The reading handle is released before the next insertion, which opens the same file by name.
  f.Close();
  // An empty image cannot be inserted: the file stays as it was.
  const Bytes before = iotest::ReadFile(name);
  TIEBitmap empty;
  EXPECT_EQ(InsertTiffPageIntoFile(name, &empty, pr, p), 0);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(iotest::ReadFile(name), before);
  // Only pages.tif may remain: neither the successful nor the failed insertion leaves a temporary
  // file in the directory.
  EXPECT_EQ(dir.Entries().size(), 1u);
}

TEST(TiffCodec, ThroughTheImageIO) {
  iotest::TempDir dir;
  auto pic = TestPicture(30, 20);
  TImageIO io(pic.get());
  io.Params().TiffCompression = TIFF_LZW;
  io.SaveToFile(dir.File("a.tif"));
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  TIEBitmap back;
  TImageIO in(&back);
  in.LoadFromFile(dir.File("a.tif"));
  ASSERT_FALSE(in.AbortFlag) << in.AbortReason;
  EXPECT_EQ(in.Params().FileType, 1);
  EXPECT_EQ(MaxDiff(BitmapRgb(back), BitmapRgb(*pic)), 0);
  EXPECT_EQ(in.Params().FormatDescription(), "TIFF Bitmap (TIF) LZW");
  in.ReadParams(dir.File("a.tif"));
  EXPECT_EQ(in.Params().FileType, 1);
  EXPECT_EQ(in.Params().Width, 30);
  EXPECT_EQ(DetectFileFormat(dir.File("a.tif"), true), 1);
  // Framed stream data: offsets are relative to the start of the TIFF data.
  TMemoryStream framed;
  // The TIFF data now follows a header in the stream and no longer starts at position 0. Offsets
  // counted from the start of the stream would miss the strips and the directory.
  io.StreamHeaders = true;
  io.SaveToStream(framed, 1);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  framed.SetPosition(0);
  TIEBitmap again;
  TImageIO in2(&again);
  in2.LoadFromStream(framed);
  ASSERT_FALSE(in2.AbortFlag) << in2.AbortReason;
  EXPECT_EQ(MaxDiff(BitmapRgb(again), BitmapRgb(*pic)), 0);
}

TEST(TiffCodec, CompressionNames) {
  EXPECT_STREQ(TiffCompressionName(TIFF_LZW), "TIFF_LZW");
  EXPECT_STREQ(TiffCompressionName(TIFF_G4FAX), "TIFF_G4FAX");
  EXPECT_STREQ(TiffCompressionName(42), "TIFF_UNKNOWN");
  // The second argument carries the fax options: with compression 3, the value 1 selects
  // two-dimensional coding.
  EXPECT_EQ(TiffCompressionFromTag(3, 1), TIFF_G3FAX2D);
  // Tags 32946 and 8 both denote deflate data but map to separate constants, so a file's original
  // code can be told apart after reading.
  EXPECT_EQ(TiffCompressionFromTag(32946, 0), TIFF_ZIP);
  EXPECT_EQ(TiffCompressionFromTag(8, 0), TIFF_DEFLATE);
  EXPECT_EQ(TiffCompressionFromTag(34712, 0), TIFF_UNKNOWN);
}

}  // namespace
}  // namespace lumora
