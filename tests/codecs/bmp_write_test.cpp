// BMP writer: header fields, depth choice, colour tables, RLE encoding, the
// alpha byte, failures, and ImageMagick as an independent reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/bmp/bmp_rle.h"
#include "tests/codecs/bmp_test_util.h"

namespace lumora {
namespace {

using namespace bmptest;

// A 24-bit picture with many colours.
void Picture(TIEBitmap& b, int w, int h) {
  // A fatal assertion in a helper leaves only the helper; the calling test runs on with the
  // failure recorded.
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  // Red rises from 0 to 255 across the width and green down the height. The max(1, ...) avoids a
  // division by zero when a side is one pixel, as in the 2 x 1 picture of the alpha test.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel24(x, y, MakeRGB(uint8_t(x * 255 / std::max(1, w - 1)), uint8_t(y * 255 / std::max(1, h - 1)),
                                 uint8_t((x * y * 7) & 255)));
}

TEST(BmpWriteTest, HeaderFieldsOf24BitFile) {
  TIEBitmap b;
  Picture(b, 3, 2);
  TIOParamsVals p;
  p.SetDpiX(300);
  p.SetDpiY(72);
  Bytes f = WriteBytes(b, p, false);
  // 54 header bytes plus two rows of 12: three pixels take 9 bytes, padded to a multiple of 4.
  ASSERT_EQ(f.size(), 78u);
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  EXPECT_EQ(Get32(f, 2), 78u);   // file size
  EXPECT_EQ(Get32(f, 6), 0u);    // reserved
  EXPECT_EQ(Get32(f, 10), 54u);  // pixel data offset
  EXPECT_EQ(Get32(f, 14), 40u);
  EXPECT_EQ(Get32(f, 18), 3u);
  EXPECT_EQ(Get32(f, 22), 2u);
  EXPECT_EQ(Get16(f, 26), 1u);   // planes
  EXPECT_EQ(Get16(f, 28), 24u);  // bit count
  EXPECT_EQ(Get32(f, 30), 0u);   // compression
  EXPECT_EQ(Get32(f, 34), 24u);  // image size
  // Resolution is stored in pixels per metre, rounded: 300 / 0.0254 = 11811.02 and 72 / 0.0254 =
  // 2834.6.
  EXPECT_EQ(Get32(f, 38), 11811u);
  EXPECT_EQ(Get32(f, 42), 2835u);
  EXPECT_EQ(Get32(f, 46), 0u);
  // With 24 bits the used count is 0, while the important count is written as 2 to the power 24.
  EXPECT_EQ(Get32(f, 50), 16777216u);
  // bottom row first, padded to 12 bytes
  for (int x = 0; x < 3; ++x) {
    // Comparing raw bytes works because TRGB has the file's order of blue, green, red.
    TRGB want = b.GetPixel24(x, 1);
    EXPECT_EQ(0, std::memcmp(&f[54 + 3 * size_t(x)], &want, 3));
  }
  // Offset 63 is 54 + 9, the first padding byte of the bottom row; the top row starts at 54 + 12 =
  // 66.
  EXPECT_EQ(f[63], 0);
  TRGB top = b.GetPixel24(0, 0);
  EXPECT_EQ(0, std::memcmp(&f[66], &top, 3));
}

// The first four fields set up the source picture and the parameters; the last three are the
// header values expected from the writer.
struct DepthChoice {
  int bitsPerSample, samplesPerPixel;
  bool alpha;
  TIEPixelFormat format;
  int bits;
  uint32_t colorsUsed, important;
};

TEST(BmpWriteTest, ChoosesTheDepth) {
  // The parameters decide the depth, not the source format: 8/3 from ie8g still gives 24 bits. An
  // alpha channel turns 24 into 32, but 4 bits stay a palette file even with 3 samples and alpha,
  // and 5 bits fall back to 24.
  const DepthChoice cases[] = {
      {1, 1, false, ie24RGB, 1, 2, 2},          {4, 1, false, ie24RGB, 4, 16, 16},
      {8, 1, false, ie24RGB, 8, 256, 256},      {8, 3, false, ie24RGB, 24, 0, 16777216},
      {8, 3, true, ie24RGB, 32, 0, 1},          {8, 4, false, ie24RGB, 24, 0, 16777216},
      {8, 4, true, ie8p, 32, 0, 1},             {4, 3, true, ie24RGB, 4, 16, 16},
      {1, 1, false, ie1g, 1, 2, 2},             {8, 3, false, ie8g, 24, 0, 16777216},
      {16, 3, false, ieRGB48, 24, 0, 16777216}, {5, 3, false, ie24RGB, 24, 0, 16777216},
  };
  for (const DepthChoice& c : cases) {
    TIEBitmap b;
    Picture(b, 6, 4);
    // Alpha is filled before the conversion, so the ie8p case also checks that it is still there
    // when the depth is chosen.
    if (c.alpha) b.AlphaChannel()->Fill(128);
    b.ConvertTo(c.format);
    TIOParamsVals p;
    p.BitsPerSample = c.bitsPerSample;
    p.SamplesPerPixel = c.samplesPerPixel;
    bool aborted = true;
    // writeAlpha is false throughout, yet the alpha cases expect 32 bits: the flag affects what
    // the fourth byte holds, not the depth.
    Bytes f = WriteBytes(b, p, false, &aborted);
    ASSERT_FALSE(aborted);
    SCOPED_TRACE(std::to_string(c.bitsPerSample) + "/" + std::to_string(c.samplesPerPixel));
    EXPECT_EQ(int(Get16(f, 28)), c.bits);
    EXPECT_EQ(Get32(f, 46), c.colorsUsed);
    EXPECT_EQ(Get32(f, 50), c.important);
    // Rounds up to whole 32-bit words. At 24 bits, 6 pixels are 144 bits, (144 + 31) / 32 = 5
    // words or 20 bytes; at 1 bit the row is 4 bytes.
    const uint32_t rowLen = uint32_t((6 * c.bits + 31) / 32 * 4);
    // Four bytes for each of the 2^bits entries: 8 at 1 bit, 64 at 4 bits and 1024 at 8 bits.
    const uint32_t palette = c.bits <= 8 ? 4u << c.bits : 0;
    EXPECT_EQ(Get32(f, 10), 54 + palette);
    EXPECT_EQ(Get32(f, 34), rowLen * 4);
    EXPECT_EQ(Get32(f, 2), f.size());
    EXPECT_EQ(f.size(), 54 + palette + rowLen * 4);
    if (c.bits <= 8) {
      // The writer leaves the table it used in the parameters, at full size even though the
      // picture has only 24 pixels.
      EXPECT_EQ(p.ColorMapCount(), 1 << c.bits);
    }
    auto r = ReadBytes(f);
    EXPECT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(r->bitmap.Width(), 6);
  }
}

TEST(BmpWriteTest, FourthByteIsAlphaOnlyWhenAsked) {
  TIEBitmap b;
  Picture(b, 2, 1);
  b.SetAlpha(0, 0, 10);
  b.SetAlpha(1, 0, 200);
  TIOParamsVals p;
  Bytes opaque = WriteBytes(b, p, false);
  ASSERT_EQ(Get16(opaque, 28), 32u);
  // Pixels are 4 bytes wide, so offsets 54 + 3 and 54 + 7 hold the fourth bytes of the two pixels.
  EXPECT_EQ(opaque[54 + 3], 255);
  EXPECT_EQ(opaque[54 + 7], 255);
  TRGB px = b.GetPixel24(1, 0);
  EXPECT_EQ(0, std::memcmp(&opaque[58], &px, 3));
  Bytes alpha = WriteBytes(b, p, true);
  EXPECT_EQ(alpha[54 + 3], 10);
  EXPECT_EQ(alpha[54 + 7], 200);
  // and back: the mask holds the alpha values
  ReadOptions o;
  o.ignoreAlpha = false;
  auto r = ReadBytes(alpha, o);
  ASSERT_FALSE(r->mask.IsEmpty());
  EXPECT_EQ(r->mask.GetPixel(1, 0), 200);
  // When each fourth byte is 255 the mask stays empty, even though the reader was asked to honour
  // alpha.
  EXPECT_TRUE(ReadBytes(opaque, o)->mask.IsEmpty());
}

// One row of palette indexes, one per byte even for RLE4, with its expected code including the
// closing 0, 0 end-of-line pair.
struct RleRow {
  const char* name;
  bool rle4;
  std::vector<uint8_t> indexes;
  Bytes encoded;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) Append(b, p);
  return b;
}

// A run is a count and a value. Absolute mode is 0, count, data and a pad byte if the data length
// is odd; it needs three or more literals because 0, 1 and 0, 2 are escape codes. One or two
// literals therefore go out as short runs. In RLE4 a run alternates two nibbles, so indexes 1, 2
// fit in the single pair 2, 0x12.
std::vector<RleRow> RleRows() {
  std::vector<RleRow> v = {
      {"rle8_run_and_two_literals", false, {7, 7, 7, 1, 2}, {3, 7, 1, 1, 1, 2, 0, 0}},
      {"rle8_one_literal_then_run", false, {5, 6, 6}, {1, 5, 2, 6, 0, 0}},
      {"rle8_absolute_odd", false, {1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}},
      {"rle8_absolute_even", false, {1, 2, 3, 4, 9, 9}, {0, 4, 1, 2, 3, 4, 2, 9, 0, 0}},
      {"rle4_two_literals", true, {1, 2}, {2, 0x12, 0, 0}},
      {"rle4_one_literal", true, {3}, {1, 0x30, 0, 0}},
      {"rle4_run", true, {4, 4, 4}, {3, 0x44, 0, 0}},
      // three literals: two bytes (even, no pad), the last nibble high
      {"rle4_odd_literal", true, {1, 2, 3, 8, 8}, {0, 3, 0x12, 0x30, 2, 0x88, 0, 0}},
      // five literals: three bytes and a pad byte
      {"rle4_five_literals", true, {1, 2, 3, 4, 5}, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
  };
  {  // a run longer than 255 is split
    // Run counts are one byte, so 300 equal pixels become 255 + 45.
    std::vector<uint8_t> idx(300, 9);
    v.push_back({"rle8_long_run", false, idx, {255, 9, 45, 9, 0, 0}});
  }
  {  // more than 255 literals: absolute runs of 255 and 45
    std::vector<uint8_t> idx;
    // Alternating 0 and 1 leaves no equal neighbours, so no run can start and all 300 values are
    // literals.
    for (int i = 0; i < 300; ++i) idx.push_back(uint8_t(i & 1));
    // Both 255 and 45 are odd, so each part is followed by one pad byte in the expected code.
    Bytes first(idx.begin(), idx.begin() + 255), rest(idx.begin() + 255, idx.end());
    v.push_back({"rle8_long_literal", false, idx, Concat({{0, 255}, first, {0}, {0, 45}, rest, {0}, {0, 0}})});
  }
  return v;
}

TEST(BmpWriteTest, RleRowEncoding) {
  for (const RleRow& c : RleRows()) {
    Bytes out;
    EncodeBmpRleRow(c.indexes.data(), int(c.indexes.size()), c.rle4, out);
    EXPECT_EQ(out, c.encoded) << c.name;
  }
}

// An 8-bit gray image of the given width whose indexes follow idx.
void GrayRow(TIEBitmap& b, const std::vector<uint8_t>& values) {
  ASSERT_TRUE(b.Allocate(int(values.size()), 1, ie8g));
  for (size_t x = 0; x < values.size(); ++x) b.SetPixel8(int(x), 0, values[x]);
}

TEST(BmpWriteTest, RleFileEndsWithEndOfImage) {
  TIEBitmap b;
  GrayRow(b, {0, 0, 0, 0x10, 0x20, 0x30});  // 16 gray levels: indexes 0 0 0 1 2 3
  TIOParamsVals p;
  p.BitsPerSample = 4;
  p.SamplesPerPixel = 1;
  // This only asks for compression. The code stored in the header depends on the depth: 2 for 4
  // bits here, and 1 for 8 bits in OS2Headers.
  p.BmpCompression = 1;
  Bytes f = WriteBytes(b, p, false);
  EXPECT_EQ(Get32(f, 30), 2u);  // RLE4
  const size_t off = Get32(f, 10);
  // The table has 16 entries of 4 bytes, so the pixels begin at 118.
  EXPECT_EQ(off, 14u + 40 + 64);
  // 3, 0x00 is the run of three zeros; 0, 3, 0x12, 0x30 holds the literals 1, 2, 3; 0, 0 ends the
  // row and 0, 1 ends the image.
  EXPECT_EQ(Bytes(f.begin() + long(off), f.end()), (Bytes{3, 0x00, 0, 3, 0x12, 0x30, 0, 0, 0, 1}));
  // The image size field holds the encoded length, not the size of the unpacked rows.
  EXPECT_EQ(Get32(f, 34), 10u);
  // the gray ramp of 16 levels
  EXPECT_EQ(f[54 + 4 * 3], 48);
  auto r = ReadBytes(f);
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_EQ(r->params.BmpCompression, 1);
  EXPECT_TRUE(r->bitmap.GetPixel24(5, 0) == MakeRGB(48, 48, 48));
}

TEST(BmpWriteTest, OneBitTwoColoursDarkerFirst) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(10, 2, ie24RGB));
  // The light colour fills the picture first and so covers pixel (0, 0); the dark one must still
  // get entry 0.
  const TRGB light = MakeRGB(250, 240, 100), dark = MakeRGB(20, 0, 90);
  b.Fill(double(TRGBToColor(light)));
  b.SetPixel24(1, 0, dark);
  b.SetPixel24(9, 1, dark);
  TIOParamsVals p;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  Bytes f = WriteBytes(b, p, false);
  ASSERT_EQ(Get16(f, 28), 1u);
  // The two 4-byte entries sit at 54 and 58, so the pixel rows start at 62.
  EXPECT_EQ(0, std::memcmp(&f[54], &dark, 3));
  EXPECT_EQ(0, std::memcmp(&f[58], &light, 3));
  // bottom row: bit 0 at x=9; top row: bit 0 at x=1
  EXPECT_EQ((Bytes{f[62], f[63], f[64], f[65]}), (Bytes{0xFF, 0x80, 0, 0}));
  // The top row starts 4 bytes later. Only column 1 is clear: 10111111 11 gives 0xBF 0xC0.
  EXPECT_EQ((Bytes{f[66], f[67]}), (Bytes{0xBF, 0xC0}));
  ASSERT_EQ(p.ColorMapCount(), 2);
  EXPECT_TRUE(p.ColorMap[0] == dark);
  auto r = ReadBytes(f);
  EXPECT_TRUE(r->bitmap.GetPixelAs24(1, 0) == dark);
  EXPECT_TRUE(r->bitmap.GetPixelAs24(0, 0) == light);
}

TEST(BmpWriteTest, OneBitFromBlackAndWhiteAndOtherImages) {
  TIOParamsVals p;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  {  // ie1g: palette black, white and the bits as they are
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(8, 1, ie1g));
    // Writes eight packed pixels at once, 00111100, which must reach the file unchanged.
    b.Row(0)[0] = 0x3C;
    Bytes f = WriteBytes(b, p, false);
    EXPECT_EQ((Bytes(f.begin() + 54, f.end())), (Bytes{0, 0, 0, 0, 255, 255, 255, 0, 0x3C, 0, 0, 0}));
  }
  {  // many colours: black and white by the mean luminance
    TIEBitmap b;
    Picture(b, 8, 8);
    Bytes f = WriteBytes(b, p, false);
    EXPECT_EQ((Bytes(f.begin() + 54, f.begin() + 62)), (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));
    TIEBitmap mono;
    // Works on a copy, because b must keep its colours for comparison with the file. The library's
    // own ie1g conversion serves as the reference.
    mono.Assign(&b);
    mono.ConvertTo(ie1g);
    auto r = ReadBytes(f);
    ASSERT_EQ(r->bitmap.PixelFormat(), ie1g);
    // At 8 pixels wide, the first byte of each row holds the whole row.
    for (int y = 0; y < 8; ++y) EXPECT_EQ(r->bitmap.Row(y)[0], mono.Row(y)[0]);
  }
  for (TRGB c : {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255), MakeRGB(10, 200, 30)}) {  // a single colour stays
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(3, 2, ie24RGB));
    // One colour fits in a two-entry table, so it must come back exactly; (10, 200, 30) would show
    // it if the writer reduced it to black or white.
    b.Fill(double(TRGBToColor(c)));
    auto r = ReadBytes(WriteBytes(b, p, false));
    ASSERT_FALSE(r->aborted);
    EXPECT_TRUE(r->bitmap.GetPixelAs24(2, 1) == c) << int(c.r);
  }
}

TEST(BmpWriteTest, PaletteImagesKeepTheirIndexes) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(3, 1, ie8p));
  // Red equals the index, so the colour of a pixel read back reveals which entry it came from.
  for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, MakeRGB(uint8_t(i), 7, uint8_t(255 - i)));
  b.Row(0)[0] = 2;
  b.Row(0)[1] = 15;
  b.Row(0)[2] = 4;
  TIOParamsVals p;
  p.BitsPerSample = 4;
  p.SamplesPerPixel = 1;
  Bytes f = WriteBytes(b, p, false);
  EXPECT_EQ(f[54 + 4 * 15 + 2], 15);  // palette entry 15, red
  // Pixels start at 54 + 64 = 118, and the indexes 2, 15, 4 pack into 0x2F 0x40 with the first
  // pixel in the high nibble.
  EXPECT_EQ((Bytes{f[118], f[119]}), (Bytes{0x2F, 0x40}));
  // an index that does not fit 4 bits: the colours go through the quantizer
  b.Row(0)[1] = 200;
  // Only three colours are in use, fewer than the 16 entries, so they are expected back exactly
  // although their indexes may change.
  auto r = ReadBytes(WriteBytes(b, p, false));
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_TRUE(r->bitmap.GetPixelAs24(1, 0) == MakeRGB(200, 7, 55));
  EXPECT_TRUE(r->bitmap.GetPixelAs24(2, 0) == MakeRGB(4, 7, 251));
  // 8 bits keep every index
  p.BitsPerSample = 8;
  Bytes g = WriteBytes(b, p, false);
  EXPECT_EQ(g[54 + 1024 + 1], 200);
}

TEST(BmpWriteTest, OS2Headers) {
  TIEBitmap b;
  GrayRow(b, {0, 255, 128});
  TIOParamsVals p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  // Version 2 selects the 12-byte header and version 3, further down, the 64-byte one.
  p.BmpVersion = 2;
  p.BmpCompression = 1;  // never with the 12-byte header
  Bytes f = WriteBytes(b, p, false);
  EXPECT_EQ(Get32(f, 14), 12u);
  EXPECT_EQ(Get16(f, 18), 3u);
  EXPECT_EQ(Get16(f, 20), 1u);
  EXPECT_EQ(Get16(f, 24), 8u);
  // This header goes with 3-byte colour entries: 256 * 3 = 768.
  EXPECT_EQ(Get32(f, 10), 14u + 12 + 768);
  EXPECT_EQ(f[26 + 3 * 200], 200);  // 3-byte entries
  // Three raw indexes and one pad byte show that the compression request was ignored.
  EXPECT_EQ((Bytes(f.end() - 4, f.end())), (Bytes{0, 255, 128, 0}));
  auto r = ReadBytes(f);
  ASSERT_FALSE(r->aborted);
  EXPECT_EQ(r->params.BmpVersion, 2);
  EXPECT_TRUE(r->bitmap.GetPixelAs24(2, 0) == MakeRGB(128, 128, 128));

  // The compression request is still set in p and takes effect with this header.
  p.BmpVersion = 3;
  Bytes g = WriteBytes(b, p, false);
  EXPECT_EQ(Get32(g, 14), 64u);
  EXPECT_EQ(Get32(g, 30), 1u);  // RLE8
  // The 64-byte header spans offsets 14 to 77; its last 24 bytes, after the first 40, must be
  // zero.
  EXPECT_EQ(Bytes(g.begin() + 54, g.begin() + 78), Bytes(24, 0));
  EXPECT_EQ(Get32(g, 10), 14u + 64 + 1024);
  auto q = ReadBytes(g);
  ASSERT_FALSE(q->aborted) << q->reason;
  EXPECT_EQ(q->params.BmpVersion, 3);
  EXPECT_TRUE(q->bitmap.GetPixelAs24(1, 0) == MakeRGB(255, 255, 255));

  TIEBitmap wide;
  // The 12-byte header has 16-bit sizes, at most 65535. Cut to 16 bits, 70000 would read as 4464,
  // so the writer must abort instead.
  ASSERT_TRUE(wide.Allocate(70000, 1, ie1g));
  p.BmpVersion = 2;
  bool aborted = false;
  WriteBytes(wide, p, false, &aborted);
  EXPECT_TRUE(aborted);
}

// A stream that accepts only the first `limit` bytes.
class ShortStream : public TMemoryStream {
 public:
  explicit ShortStream(int64_t limit) : limit_(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    // Room is measured from the current position, so writing again inside the first limit_ bytes
    // still works after the end was reached. The max keeps the count from going negative.
    int64_t room = std::max<int64_t>(0, limit_ - Position());
    // A short write shows only in the returned count; the caller must compare it with what it
    // asked for.
    return TMemoryStream::Write(buffer, std::min(count, room));
  }

 private:
  int64_t limit_;
};

TEST(BmpWriteTest, ShortWriteAborts) {
  TIEBitmap b;
  Picture(b, 20, 20);
  TIOParamsVals p;
  // 200 bytes hold the 54 header bytes and two full rows of 60; the third row is cut after 26.
  ShortStream s(200);
  bool aborted = false;
  std::string reason;
  TProgressRec pr;
  pr.abortFlag = &aborted;
  pr.abortReason = &reason;
  WriteBMP(s, &b, p, false, pr);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(reason, "BMP: write failed");
  // The file size field is still zero, since its real value is written only once the rows have
  // succeeded.
  EXPECT_EQ(Get32(s.Data(), 2), 0u);  // headers left incomplete
}

TEST(BmpWriteTest, CallerAbortStopsTheRows) {
  TIEBitmap b;
  Picture(b, 4, 10);
  TIOParamsVals p;
  TMemoryStream s;
  bool aborted = false;
  TProgressRec pr;
  pr.abortFlag = &aborted;
  pr.callback = [&](int percent) {
    // Half of ten rows is reported after the fifth, so the writer must see the flag before
    // starting the sixth.
    if (percent >= 50) aborted = true;
  };
  WriteBMP(s, &b, p, false, pr);
  // The headers and five rows of 12 bytes are in the stream, and the pixel offset was never filled
  // in.
  EXPECT_EQ(s.Size(), 54 + 5 * 12);
  EXPECT_EQ(Get32(s.Data(), 10), 0u);
}

TEST(BmpWriteTest, EmptyImageAborts) {
  TIEBitmap b;
  TIOParamsVals p;
  bool aborted = false;
  WriteBytes(b, p, false, &aborted);
  EXPECT_TRUE(aborted);
}

// The writer's settings and the source format for one file; name also serves as the file name.
struct WriteCase {
  const char* name;
  int bitsPerSample, samplesPerPixel;
  uint8_t version, compression;
  bool alpha;
  TIEPixelFormat format;
};

TEST(BmpWriteTest, ImageMagickReadsWhatWeWrite) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick convert not installed";
  TempDir dir;
  const WriteCase cases[] = {
      {"rgb24", 8, 3, 1, 0, false, ie24RGB},     {"rgba32", 8, 3, 1, 0, true, ie24RGB},
      {"pal8", 8, 1, 1, 0, false, ie24RGB},      {"pal8_rle", 8, 1, 1, 1, false, ie24RGB},
      {"pal8_own_rle", 8, 1, 1, 1, false, ie8p}, {"pal4", 4, 1, 1, 0, false, ie24RGB},
      {"pal4_rle", 4, 1, 1, 1, false, ie24RGB},  {"gray4_rle", 4, 1, 1, 1, false, ie8g},
      {"mono", 1, 1, 1, 0, false, ie24RGB},      {"os2v1_pal8", 8, 1, 2, 0, false, ie24RGB},
      {"os2v1_rgb24", 8, 3, 2, 0, false, ie24RGB}, {"os2v2_rgb24", 8, 3, 3, 0, false, ie24RGB},
  };
  // (ImageMagick takes the colour table of a 64-byte header as 3-byte
  // entries, so that header is checked with 24 bits only.)
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    // At 37 pixels, rows need padding at each of the palette depths and at 24 bits: 5, 19, 37 and
    // 111 bytes become 8, 20, 40 and 112.
    Picture(b, 37, 23);
    // Alpha grows by 7 per column up to 36 * 7 = 252, which still fits in a byte.
    if (c.alpha)
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) b.SetAlpha(x, y, uint8_t(x * 7));
    // The colour limit is set before ConvertTo so that it applies to the palette made there.
    if (c.format == ie8p) b.SetQuantizeColors(40);
    b.ConvertTo(c.format);
    TIOParamsVals p;
    p.BitsPerSample = c.bitsPerSample;
    p.SamplesPerPixel = c.samplesPerPixel;
    p.BmpVersion = c.version;
    p.BmpCompression = c.compression;
    bool aborted = true;
    Bytes f = WriteBytes(b, p, c.alpha, &aborted);
    ASSERT_FALSE(aborted);
    const std::string file = dir.File(std::string(c.name) + ".bmp");
    ASSERT_TRUE(SaveBytes(file, f));
    Rgba im;
    ASSERT_TRUE(DecodeWithImageMagick(file, im));
    ASSERT_EQ(im.width, 37);
    ASSERT_EQ(im.height, 23);
    ReadOptions o;
    o.ignoreAlpha = false;
    auto r = ReadBytes(f, o);
    ASSERT_FALSE(r->aborted) << r->reason;
    // bad counts differences between our reader and ImageMagick, plus wrong alpha values.
    // badSource compares our reader with the source picture.
    int bad = 0, badSource = 0;
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        TRGB ours = r->bitmap.GetPixelAs24(x, y);
        const uint8_t* q = im.At(x, y);
        if (ours.r != q[0] || ours.g != q[1] || ours.b != q[2]) ++bad;
        if (c.alpha && q[3] != uint8_t(x * 7)) ++bad;
        // Only the 3-sample cases must match the source exactly; the palette cases may have lost
        // colours when the file was written.
        if (c.samplesPerPixel == 3 && !(ours == b.GetPixelAs24(x, y))) ++badSource;
      }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(badSource, 0);
  }
}

}  // namespace
}  // namespace lumora
