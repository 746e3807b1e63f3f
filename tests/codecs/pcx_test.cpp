// PCX and DCX codec: every layout read, the writer's layouts with and without
// run-length coding, DCX pages, bad input, and files exchanged with
// ImageMagick (and netpbm for one-bit files).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/pcx/pcx.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/mask.h"
#include "image/stream.h"
#include "io/detect.h"
#include "io/imageio.h"
#include "tests/codecs/png_jpeg_test_util.h"

namespace lumora {
namespace {

using codectest::Bytes;
using codectest::Progress;
using codectest::Quote;
using codectest::ReadFile;
using codectest::RunTool;
using codectest::TempDir;
using codectest::WriteFile;

// Checks the PCX and DCX codec from both sides, with files laid out byte by byte and files
// exchanged with other programs. Pcx and Dcx build the input, ReadPcx or ReadDcxStream decodes it
// into a ReadResult, and the tests compare pixels, parameters and the abort reason with values
// worked out by hand. The writer tests turn a generated image into bytes, inspect the header and
// read the result back. The last group runs command-line tools in a temporary directory and is
// skipped where they are not installed. Images are small and mostly of odd width, so that the
// padding of lines to an even length is exercised.
void Put16(Bytes& b, size_t at, int v) {
  b[at] = uint8_t(v & 0xFF);
  b[at + 1] = uint8_t((v >> 8) & 0xFF);
}

// A PCX header followed by the given data.
Bytes Pcx(int w, int h, int bits, int planes, int bytesPerLine, bool rle, const Bytes& data,
          const std::vector<TRGB>& pal16 = {}) {
  // The 128 header bytes start at zero, which leaves the upper left corner at 0, 0. The rle flag
  // only marks the file: data has to be encoded already when it is set.
  Bytes b(128, 0);
  b[0] = 10;
  b[1] = 5;
  b[2] = rle ? 1 : 0;
  b[3] = uint8_t(bits);
  // The header stores the last column and row, not the size, so a width of 3 is written as 2.
  Put16(b, 8, w - 1);
  Put16(b, 10, h - 1);
  // The two resolutions differ so that a reader mixing up the axes is noticed.
  Put16(b, 12, 72);
  Put16(b, 14, 96);
  // Entries beyond 16 would run into the fields that follow the palette, so they are dropped. A
  // shorter list leaves the rest black.
  for (size_t i = 0; i < pal16.size() && i < 16; ++i) {
    b[16 + 3 * i] = pal16[i].r;
    b[17 + 3 * i] = pal16[i].g;
    b[18 + 3 * i] = pal16[i].b;
  }
  b[65] = uint8_t(planes);
  Put16(b, 66, bytesPerLine);
  Put16(b, 68, 1);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Adds 769 bytes, the marker and 256 colours. It has to come last, because a reader finds this
// palette by counting back from the end of the file.
void AppendPalette256(Bytes& b, const std::function<TRGB(int)>& colour) {
  b.push_back(0x0C);
  for (int i = 0; i < 256; ++i) {
    const TRGB c = colour(i);
    b.insert(b.end(), {c.r, c.g, c.b});
  }
}

struct ReadResult {
  TIEBitmap bitmap;
  TIEMask mask;
  TIOParamsVals params;
  Progress progress;
};

// Reads into the caller's result, so one call leaves pixels, mask, parameters and abort state
// together. The stream borrows data, which has to outlive the call.
void ReadPcx(const Bytes& data, ReadResult& r, bool parametersOnly = false) {
  TBorrowedMemoryStream s(data.data(), data.size());
  ReadPcxStream(s, &r.bitmap, r.params, parametersOnly, r.progress.rec, int64_t(data.size()), &r.mask);
}

void MakeImage(TIEBitmap& b, int w, int h, const std::function<TRGB(int, int)>& colour) {
  // The 24-bit format has to be set first, since the rows are then written as arrays of TRGB.
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(b.Row(y));
    for (int x = 0; x < w; ++x) p[x] = colour(x, y);
  }
}

// Uses twelve distinct colours, few enough for a 16-entry palette, so that 4-bit files can be
// compared exactly. At x = 5, y = 3 the index is 1 + 5 + 15 % 7 = 7.
TRGB Colours12(int x, int y) {
  static const TRGB k[12] = {MakeRGB(255, 0, 0),   MakeRGB(0, 160, 0),   MakeRGB(0, 0, 255),  MakeRGB(255, 255, 0),
                             MakeRGB(0, 0, 0),     MakeRGB(255, 255, 255), MakeRGB(128, 0, 128), MakeRGB(0, 200, 200),
                             MakeRGB(90, 60, 30),  MakeRGB(250, 128, 114), MakeRGB(30, 30, 100), MakeRGB(192, 192, 192)};
  return k[size_t((x / 4 + y / 3 * 5 + (x * y) % 7) % 12)];
}

// Gives a different colour for each pixel of the 37 x 13 image it is used for. Those 481 colours
// are more than a palette holds, so it suits 24-bit files only.
TRGB Smooth(int x, int y) { return MakeRGB(uint8_t(x * 7), uint8_t(y * 9), uint8_t((x + y) * 3)); }

std::vector<TRGB> PixelsOf(TIEBitmap& b) {
  std::vector<TRGB> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out.push_back(b.GetPixelAs24(x, y));
  return out;
}

// ---------------------------------------------------------------- reading

TEST(PcxRead, Layouts) {
  // The sixteen colours all differ, so a wrong index shows up as a wrong colour.
  const std::vector<TRGB> pal16 = {MakeRGB(0, 0, 0),     MakeRGB(170, 0, 0),   MakeRGB(0, 170, 0),
                                   MakeRGB(170, 170, 0), MakeRGB(0, 0, 170),   MakeRGB(170, 0, 170),
                                   MakeRGB(0, 170, 170), MakeRGB(170, 170, 170), MakeRGB(85, 85, 85),
                                   MakeRGB(255, 85, 85), MakeRGB(85, 255, 85),  MakeRGB(255, 255, 85),
                                   MakeRGB(85, 85, 255), MakeRGB(255, 85, 255), MakeRGB(85, 255, 255),
                                   MakeRGB(255, 255, 255)};
  struct Case {
    const char* name;
    Bytes file;
    TIEPixelFormat format;
    int bits, samples;
    std::vector<TRGB> pixels;  // 3 x 2
  };
  std::vector<Case> cases;
  // 24 bits, odd width 3: bytes per line 4 (even), planes red, green, blue.
  cases.push_back({"24-bit odd width",
                   Pcx(3, 2, 8, 3, 4, false,
                       {10, 20, 30, 0, 11, 21, 31, 0, 12, 22, 32, 0, 40, 50, 60, 0, 41, 51, 61, 0, 42, 52, 62, 0}),
                   ie24RGB, 8, 3,
                   {MakeRGB(10, 11, 12), MakeRGB(20, 21, 22), MakeRGB(30, 31, 32), MakeRGB(40, 41, 42),
                    MakeRGB(50, 51, 52), MakeRGB(60, 61, 62)}});
  {
    // 8 bits with the 256-entry palette at the end; a run crosses the line
    // end (0xC5 7: three pixels of row 0 plus the pad and one of row 1).
    Bytes data = {0xC5, 7, 0xC1, 0xC0, 3, 0};
    // After the run, 0xC1 0xC0 gives one pixel of 192, 3 is below 0xC0 and stands for itself, and
    // the last 0 is the pad. That makes 5 + 1 + 1 + 1 = 8 bytes, two lines of four.
    Bytes f = Pcx(3, 2, 8, 1, 4, true, data);
    AppendPalette256(f, [](int i) { return MakeRGB(uint8_t(i), uint8_t(255 - i), 9); });
    // Repeats the palette formula, so the expected pixels can be written as palette indices.
    auto c = [](int i) { return MakeRGB(uint8_t(i), uint8_t(255 - i), 9); };
    cases.push_back({"8-bit palette, runs across lines", f, ie24RGB, 8, 1, {c(7), c(7), c(7), c(7), c(192), c(3)}});
  }
  // 4 bits, one plane: two pixels per byte, high nibble first.
  cases.push_back({"4-bit", Pcx(3, 2, 4, 1, 2, false, {0x1F, 0x20, 0x93, 0xC0}, pal16), ie24RGB, 4, 1,
                   {pal16[1], pal16[15], pal16[2], pal16[9], pal16[3], pal16[12]}});
  // 2 bits, one plane: four pixels per byte.
  cases.push_back({"2-bit", Pcx(3, 2, 2, 1, 2, false, {0x1B, 0, 0xE4, 0}, pal16), ie24RGB, 2, 1,
                   {pal16[0], pal16[1], pal16[2], pal16[3], pal16[2], pal16[1]}});
  // 1 bit, four planes: plane k gives bit k of the index.
  cases.push_back({"1-bit four planes",
                   Pcx(3, 2, 1, 4, 2, false, {0xA0, 0, 0x60, 0, 0x20, 0, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0}, pal16),
                   ie24RGB, 4, 1, {pal16[9], pal16[10], pal16[15], pal16[8], pal16[8], pal16[8]}});
  // 1 bit, one plane: the row itself, 1 = white.
  cases.push_back({"1-bit", Pcx(3, 2, 1, 1, 2, false, {0xA0, 0, 0x40, 0}), ie1g, 1, 1,
                   {MakeRGB(255, 255, 255), MakeRGB(0, 0, 0), MakeRGB(255, 255, 255), MakeRGB(0, 0, 0),
                    MakeRGB(255, 255, 255), MakeRGB(0, 0, 0)}});
  // The second row is 0x40, whose top three bits are 010: black, white, black.
  cases.back().pixels[3] = MakeRGB(0, 0, 0);
  cases.back().pixels[4] = MakeRGB(255, 255, 255);
  cases.back().pixels[5] = MakeRGB(0, 0, 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r;
    ReadPcx(c.file, r);
    ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
    ASSERT_EQ(r.bitmap.PixelFormat(), c.format);
    // These describe the colour index, not the header fields: four planes of one bit count as one
    // sample of 4 bits.
    EXPECT_EQ(r.params.BitsPerSample, c.bits);
    EXPECT_EQ(r.params.SamplesPerPixel, c.samples);
    EXPECT_EQ(r.params.Width, 3);
    EXPECT_EQ(r.params.Height, 2);
    EXPECT_EQ(r.params.DpiX(), 72);
    EXPECT_EQ(r.params.DpiY(), 96);
    EXPECT_EQ(r.params.ImageCount(), 1);
    EXPECT_EQ(PixelsOf(r.bitmap), c.pixels);
  }
}

TEST(PcxRead, RunByteForAValueOf192) {
  // 0xC1 0xC0: one byte of value 192.
  Bytes f = Pcx(2, 1, 8, 1, 2, true, {0xC1, 0xC0, 0xC1, 0xC0});
  // Only red follows the index, so the expected 192 is the decoded byte itself. A bare 0xC0 could
  // not stand for it, since a byte with both top bits set is read as a run count.
  AppendPalette256(f, [](int i) { return MakeRGB(uint8_t(i), 0, 0); });
  ReadResult r;
  ReadPcx(f, r);
  ASSERT_FALSE(r.progress.aborted);
  EXPECT_EQ(r.bitmap.GetPixel24(0, 0), MakeRGB(192, 0, 0));
  EXPECT_EQ(r.bitmap.GetPixel24(1, 0), MakeRGB(192, 0, 0));
}

TEST(PcxRead, ParametersAndPalettes) {
  // 0xD8 is a run of 24, which fills all four lines of six bytes.
  Bytes f = Pcx(5, 4, 8, 1, 6, true, {0xD8, 1});
  AppendPalette256(f, [](int i) { return MakeRGB(uint8_t(i), 1, 2); });
  // The vertical value stays at 96 in the file, yet 300 is expected for both axes: a zero on one
  // side discards the pair.
  f[12] = f[13] = 0;  // no resolution: the default for both
  ReadResult r;
  ReadPcx(f, r, true);
  EXPECT_FALSE(r.progress.aborted);
  // With parametersOnly no pixels are decoded, but the palette at the end of the file is still
  // fetched, as the ColorMap checks show.
  EXPECT_TRUE(r.bitmap.IsEmpty());
  EXPECT_EQ(r.params.DpiX(), 300);
  EXPECT_EQ(r.params.DpiY(), 300);
  EXPECT_EQ(r.params.PcxVersion, 5);
  ASSERT_EQ(r.params.ColorMap.size(), 256u);
  EXPECT_EQ(r.params.ColorMap[200], MakeRGB(200, 1, 2));
  // An 8-bit image without the palette marker reads as gray levels.
  Bytes g = Pcx(2, 1, 8, 1, 2, false, {100, 200});
  ReadResult q;
  ReadPcx(g, q);
  EXPECT_FALSE(q.progress.aborted);
  EXPECT_EQ(q.bitmap.GetPixel24(1, 0), MakeRGB(200, 200, 200));
}

TEST(PcxRead, FourPlanesOfEightBitsGiveAMask) {
  Bytes data;
  // Plane p holds 10 + p and 20 + p, so the first pixel is 10, 11, 12 with alpha 13, and the
  // second has alpha 23.
  for (int p = 0; p < 4; ++p) data.insert(data.end(), {uint8_t(10 + p), uint8_t(20 + p)});
  ReadResult r;
  ReadPcx(Pcx(2, 1, 8, 4, 2, false, data), r);
  ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
  EXPECT_EQ(r.bitmap.GetPixel24(0, 0), MakeRGB(10, 11, 12));
  ASSERT_FALSE(r.mask.IsEmpty());
  EXPECT_EQ(r.mask.GetPixel(1, 0), 23);
}

TEST(PcxRead, BadInput) {
  struct Case {
    const char* name;
    Bytes data;
    const char* reason;
    int keptRows;  // -1: no image
  };
  std::vector<Case> cases;
  // Three lines of three planes and four bytes make the 36 data bytes. The cases below change one
  // property of this valid file or build a variant of it.
  Bytes good = Pcx(4, 3, 8, 3, 4, false, Bytes(36, 77));
  {
    Bytes b = good;
    b[0] = 11;
    cases.push_back({"manufacturer", b, "not a PCX", -1});
  }
  {
    Bytes b = good;
    b[3] = 16;
    cases.push_back({"bits above 8", b, "bits per pixel", -1});
  }
  {
    Bytes b = good;
    b[2] = 2;
    cases.push_back({"encoding", b, "encoding", -1});
  }
  cases.push_back({"short header", Bytes(good.begin(), good.begin() + 100), "truncated header", -1});
  cases.push_back({"empty", Bytes{}, "no data", -1});
  // Cut in the third row: two rows stay.
  cases.push_back({"truncated data", Bytes(good.begin(), good.end() - 5), "ends early", 2});
  // A run past the end of the image is ignored.
  cases.push_back({"run past the image", Pcx(4, 3, 8, 3, 4, true, {0xFF, 77, 0xFF, 77}), nullptr, 3});
  // Forty pixels of 8 bits need 40 bytes per line, and the header claims 4.
  cases.push_back({"bytes per line too small", Pcx(40, 3, 8, 3, 4, false, Bytes(36, 1)), "bytes per line", -1});
  // The 24 bytes are exactly enough for two planes, so the refusal comes from the layout and not
  // from missing data.
  cases.push_back({"two planes of eight bits", Pcx(4, 3, 8, 2, 4, false, Bytes(24, 1)), "unsupported layout", -1});
  // The header asks for about 12.9 GB of pixels with two bytes of data behind it, so it has to be
  // refused with the bitmap still empty.
  cases.push_back({"huge image, tiny file", Pcx(65534, 65535, 8, 3, 65534, true, {0xFF, 0}), "not backed", -1});
  {
    Bytes b = good;
    // The width becomes 0 - 5 + 1 = -4.
    Put16(b, 8, 0);
    Put16(b, 4, 5);  // Xmax below Xmin
    cases.push_back({"negative width", b, "bad image size", -1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r;
    ReadPcx(c.data, r);
    // A null reason marks input that has to be accepted in spite of its oddity.
    if (c.reason) {
      EXPECT_TRUE(r.progress.aborted);
      EXPECT_NE(r.progress.reason.find(c.reason), std::string::npos) << r.progress.reason;
    } else {
      EXPECT_FALSE(r.progress.aborted) << r.progress.reason;
    }
    // An abort does not always mean an empty bitmap: truncated data sets the flag and still keeps
    // the rows read so far.
    if (c.keptRows < 0) {
      EXPECT_TRUE(r.bitmap.IsEmpty());
      continue;
    }
    ASSERT_FALSE(r.bitmap.IsEmpty());
    // Looks at the last column, which is right only if the row was decoded to its end. The cut
    // file holds 31 data bytes: two full rows of 12 and 7 bytes of the third.
    for (int y = 0; y < c.keptRows; ++y) EXPECT_EQ(r.bitmap.GetPixel24(3, y), MakeRGB(77, 77, 77)) << y;
  }
}

// ---------------------------------------------------------------- writing

Bytes WritePcx(TIEBitmap& b, TIOParamsVals& p) {
  TMemoryStream s;
  Progress prog;
  WritePcxStream(s, &b, p, prog.rec);
  // EXPECT is used because a fatal assertion cannot stand in a function that returns a value.
  EXPECT_FALSE(prog.aborted) << prog.reason;
  return s.Data();
}

TEST(PcxWrite, LayoutsRoundTrip) {
  struct Case {
    int bits, samples;
    bool rle;
    int fileBits, planes, bytesPerLine;
  };
  // The last three columns are what the header should say. At width 11 a line takes 2 bytes with 1
  // bit, 6 with 4 bits, and 12 with 8 bits, where 11 is made even.
  const Case cases[] = {
      {1, 1, true, 1, 1, 2},  {1, 1, false, 1, 1, 2}, {4, 1, true, 4, 1, 6},   {4, 1, false, 4, 1, 6},
      {8, 1, true, 8, 1, 12}, {8, 1, false, 8, 1, 12}, {8, 3, true, 8, 3, 12}, {8, 3, false, 8, 3, 12},
      // Combinations without a layout take the nearest one.
      {1, 3, true, 1, 1, 2},  {16, 1, true, 8, 3, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + "x" + std::to_string(c.samples) + (c.rle ? " rle" : " raw"));
    TIEBitmap b;
    // One-bit files get an image of exactly two colours, neither of them black or white, so the
    // header palette can be told from the pixels read back.
    if (c.bits == 1)
      MakeImage(b, 11, 6, [](int x, int y) { return (x + 2 * y) % 3 ? MakeRGB(250, 240, 0) : MakeRGB(0, 0, 80); });
    else
      MakeImage(b, 11, 6, Colours12);
    TIOParamsVals p;
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = c.samples;
    p.PcxCompression = c.rle;
    p.SetDpiX(150);
    p.SetDpiY(75);
    const Bytes f = WritePcx(b, p);
    ASSERT_GE(f.size(), 128u);
    EXPECT_EQ(f[0], 10);
    EXPECT_EQ(f[2], c.rle ? 1 : 0);
    EXPECT_EQ(f[3], c.fileBits);
    EXPECT_EQ(f[65], c.planes);
    EXPECT_EQ(f[66] | (f[67] << 8), c.bytesPerLine);
    EXPECT_EQ(f[68], c.planes == 3 ? 0 : 1);
    EXPECT_EQ(f[12] | (f[13] << 8), 150);
    // Only an uncompressed file has a size that can be computed. The 8-bit palette layout gives
    // 128 + 12 * 6 + 769 = 969 bytes.
    if (!c.rle) {
      const size_t data = size_t(c.bytesPerLine) * c.planes * 6;
      EXPECT_EQ(f.size(), 128 + data + (c.fileBits == 8 && c.planes == 1 ? 769 : 0));
    }
    ReadResult r;
    ReadPcx(f, r);
    ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
    if (c.fileBits == 1) {
      // The header palette holds the two colours, darker first; the image
      // reads back as black and white.
      EXPECT_EQ(MakeRGB(f[16], f[17], f[18]), MakeRGB(0, 0, 80));
      EXPECT_EQ(MakeRGB(f[19], f[20], f[21]), MakeRGB(250, 240, 0));
      ASSERT_EQ(r.bitmap.PixelFormat(), ie1g);
      // At (1, 0) the pattern gives 1 % 3, the lighter colour, and at (0, 0) it gives 0, the
      // darker one.
      EXPECT_EQ(r.bitmap.GetPixelAs24(1, 0), MakeRGB(255, 255, 255));
      EXPECT_EQ(r.bitmap.GetPixelAs24(0, 0), MakeRGB(0, 0, 0));
    } else {
      // An exact match is possible in the palette layouts because the image has only twelve
      // colours.
      EXPECT_EQ(PixelsOf(r.bitmap), PixelsOf(b));
    }
  }
}

TEST(PcxWrite, EightBitsUncompressedLayout) {
  TIEBitmap b;
  MakeImage(b, 5, 2, Colours12);
  TIOParamsVals p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  p.PcxCompression = 0;
  const Bytes f = WritePcx(b, p);
  // Width 5 made even: 6 bytes per row, then 12 and the palette.
  ASSERT_EQ(f.size(), 128u + 12 + 769);
  // The sixth byte of the first row is the pad added to the five pixels.
  EXPECT_EQ(f[128 + 5], 0);
  EXPECT_EQ(f[128 + 12], 0x0C);
  // The writer may order its palette as it likes, so the test takes the index of the first pixel
  // and looks up its colour. The entries start at 128 + 12 + 1 = 141, just after the marker.
  const uint8_t i0 = f[128];
  EXPECT_EQ(MakeRGB(f[141 + 3 * i0], f[142 + 3 * i0], f[143 + 3 * i0]), Colours12(0, 0));
}

TEST(PcxWrite, RunLengthCoding) {
  // A row of 70 equal bytes and a lone 200: runs of at most 63, a single
  // byte of 192 or more as a run of one.
  TIEBitmap b;
  MakeImage(b, 71, 1, [](int x, int) { return x < 70 ? MakeRGB(7, 8, 9) : MakeRGB(200, 201, 202); });
  TIOParamsVals p;
  // The parameters are left at their defaults, so this also fixes run-length coding and three
  // planes as the default output.
  const Bytes f = WritePcx(b, p);
  const Bytes red(f.begin() + 128, f.begin() + 128 + 6);
  // The 70 equal bytes split into 63 (0xFF) and 7 (0xC7). The value 200 is 0xC8, which would read
  // as a count, so it needs its own run of one.
  EXPECT_EQ(red, (Bytes{0xFF, 7, 0xC7, 7, 0xC1, 200}));
  EXPECT_EQ(f[128 + 6], 0);  // the pad byte of the odd line
}

// ---------------------------------------------------------------- DCX

Bytes Dcx(const std::vector<Bytes>& pages) {
  // The table has one entry more than there are pages, and the one left at zero ends the list.
  // Three pages give 4 + 16 = 20 bytes before the first page.
  Bytes b(4 + 4 * (pages.size() + 1), 0);
  b[0] = 0xB1, b[1] = 0x68, b[2] = 0xDE, b[3] = 0x3A;
  for (size_t i = 0; i < pages.size(); ++i) {
    // The offset is taken before the page is appended, so it points at the page's first byte.
    const uint32_t at = uint32_t(b.size());
    for (int k = 0; k < 4; ++k) b[4 + 4 * i + size_t(k)] = uint8_t(at >> (8 * k));
    b.insert(b.end(), pages[i].begin(), pages[i].end());
  }
  return b;
}

Bytes OneColourPage(uint8_t v, int w = 3, int h = 2) {
  Bytes data;
  for (int y = 0; y < h; ++y)
    for (int p = 0; p < 3; ++p) {
      // The planes hold v, v + 1 and v + 2, so the pixel tells both which page was read and
      // whether the planes are in order. An odd width gets one more byte per line.
      Bytes line(size_t(w + (w & 1)), uint8_t(v + p));
      data.insert(data.end(), line.begin(), line.end());
    }
  return Pcx(w, h, 8, 3, w + (w & 1), false, data);
}

// Returns the terminating 0 as well, so a file of n pages gives n + 1 values. Reading also stops
// at the end of the data if no zero turns up.
std::vector<uint32_t> Offsets(const Bytes& d) {
  std::vector<uint32_t> o;
  for (size_t at = 4; at + 4 <= d.size(); at += 4) {
    // The top byte is widened before the shift so that it cannot run into the sign bit of an int.
    const uint32_t v = d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (uint32_t(d[at + 3]) << 24);
    o.push_back(v);
    if (v == 0) break;
  }
  return o;
}

TEST(Dcx, PageSelectionIsClamped) {
  // The middle page has another size, so the pages are not evenly spaced and the offsets really
  // have to be used.
  const Bytes dcx = Dcx({OneColourPage(10), OneColourPage(50, 5, 4), OneColourPage(90)});
  TBorrowedMemoryStream s(dcx.data(), dcx.size());
  EXPECT_TRUE(IsDcxStream(s));
  EXPECT_EQ(DcxPageCount(s), 3);
  // Probing has to leave the stream where it was, so that a reader can start from it straight
  // away.
  EXPECT_EQ(s.Position(), 0);
  for (auto [index, want, colour] : std::vector<std::tuple<int, int, int>>{{0, 0, 10}, {1, 1, 50}, {7, 2, 90}, {-4, 0, 10}}) {
    SCOPED_TRACE(index);
    ReadResult r;
    // The index is both input and output: the reader replaces 7 by 2 and -4 by 0, the page it
    // really read.
    r.params.DcxPageIndex = index;
    TBorrowedMemoryStream in(dcx.data(), dcx.size());
    ReadDcxStream(in, &r.bitmap, r.params, false, r.progress.rec);
    ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
    EXPECT_EQ(r.params.DcxPageIndex, want);
    EXPECT_EQ(r.params.DcxPageCount, 3);
    EXPECT_EQ(r.params.ImageCount(), 3);
    EXPECT_EQ(r.bitmap.GetPixel24(0, 0), MakeRGB(uint8_t(colour), uint8_t(colour + 1), uint8_t(colour + 2)));
  }
}

TEST(Dcx, InsertPages) {
  TMemoryStream s(Dcx({OneColourPage(10), OneColourPage(50)}));
  TIEBitmap b;
  MakeImage(b, 4, 4, [](int, int) { return MakeRGB(1, 2, 3); });
  TIOParamsVals p;
  p.DcxPageIndex = 0;
  Progress prog;
  s.SetPosition(0);
  InsertDcxPage(s, &b, p, prog.rec);
  ASSERT_FALSE(prog.aborted) << prog.reason;
  const std::vector<uint32_t> o = Offsets(s.Data());
  ASSERT_EQ(o.size(), 4u);  // three offsets and the 0
  // The table now has four entries, so the first page starts at 20 instead of 16. The offsets of
  // the old pages have to move with the longer table as well as with the new page.
  EXPECT_EQ(o[0], 4u + 16);
  EXPECT_EQ(o[3], 0u);
  // Red values in the expected order: the new page goes in front of the page at the given index.
  const int colours[3] = {1, 10, 50};
  for (int k = 0; k < 3; ++k) {
    ReadResult r;
    r.params.DcxPageIndex = k;
    s.SetPosition(0);
    ReadDcxStream(s, &r.bitmap, r.params, false, r.progress.rec);
    ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
    EXPECT_EQ(r.bitmap.GetPixel24(0, 0).r, colours[k]);
  }
  // At the count: after all pages; into nothing: a one-page file.
  p.DcxPageIndex = 3;
  s.SetPosition(0);
  InsertDcxPage(s, &b, p, prog.rec);
  EXPECT_EQ(Offsets(s.Data()).size(), 5u);
  TMemoryStream empty;
  // The index is still 3 here, far past the end of an empty stream, and is accepted. The single
  // page follows the identifier and two table entries, at 4 + 8 = 12.
  InsertDcxPage(empty, &b, p, prog.rec);
  EXPECT_FALSE(prog.aborted);
  EXPECT_EQ(Offsets(empty.Data()), (std::vector<uint32_t>{12, 0}));
  // Into something else: nothing changes.
  TMemoryStream other(Bytes{'G', 'I', 'F', '8', '9', 'a'});
  // A separate Progress keeps this expected failure apart from the earlier successful calls.
  Progress bad;
  InsertDcxPage(other, &b, p, bad.rec);
  EXPECT_TRUE(bad.aborted);
  EXPECT_EQ(other.Data(), (Bytes{'G', 'I', 'F', '8', '9', 'a'}));
}

TEST(Dcx, BadContainers) {
  struct Case {
    const char* name;
    Bytes data;
    const char* reason;
  };
  Bytes outside = Dcx({OneColourPage(10)});
  // Makes the offset 0x0001FFFF, or 131071, in a file of 164 bytes.
  outside[4] = 0xFF, outside[5] = 0xFF, outside[6] = 0x01;  // offset past the end
  // The table consists of its terminating zero alone, so the identifier is valid but there is
  // nothing to read.
  Bytes noPages = Dcx({});
  Bytes intoTable = Dcx({OneColourPage(10)});
  // Changes the offset from 12 to 2. It still lies within the file, so the expected reason speaks
  // of PCX and not of DCX.
  intoTable[4] = 2;  // a page starting inside the identifier
  const Case cases[] = {
      {"offset outside the file", outside, "not a DCX"},
      {"wrong identifier", Bytes{1, 2, 3, 4, 0, 0, 0, 0}, "not a DCX"},
      {"no page", noPages, "no page"},
      {"page inside the table", intoTable, "PCX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r;
    TBorrowedMemoryStream in(c.data.data(), c.data.size());
    ReadDcxStream(in, &r.bitmap, r.params, false, r.progress.rec);
    EXPECT_TRUE(r.progress.aborted);
    EXPECT_NE(r.progress.reason.find(c.reason), std::string::npos) << r.progress.reason;
  }
}

TEST(Dcx, ThroughImageIO) {
  TempDir dir;
  WriteFile(dir.File("a.dcx"), Dcx({OneColourPage(10), OneColourPage(50, 7, 3), OneColourPage(90)}));
  TIEBitmap b;
  TImageIO io(&b);
  io.ReadParams(dir.File("a.dcx"));
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(io.Params().FileType, ioDCX);
  EXPECT_EQ(io.Params().ImageCount(), 3);
  // The page is chosen between reading the parameters and loading, and the load has to respect the
  // index already set.
  io.Params().SetImageIndex(1);
  io.LoadFromFile(dir.File("a.dcx"));
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(b.Width(), 7);
  // Reads the last pixel of the 7 x 3 page, which shows that page 1 was decoded to its end.
  EXPECT_EQ(b.GetPixel24(6, 2), MakeRGB(50, 51, 52));
  // Saving to a new name gives a one-page file.
  io.SaveToFile(dir.File("b.dcx"));
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(DetectFileFormat(dir.File("b.dcx"), true), ioDCX);
  // One offset and the terminating zero: the saved file does not take over the page count of the
  // file loaded before.
  EXPECT_EQ(Offsets(ReadFile(dir.File("b.dcx"))).size(), 2u);
}

// ---------------------------------------------------------------- ImageMagick and netpbm

bool HaveMagick() { return codectest::HaveTool("convert") && codectest::HaveTool("identify"); }

// Has ImageMagick decode the file to bare RGB bytes on standard output, the same form that OurRgb
// produces. Returns false if the tool fails.
bool MagickRgb(const std::string& file, Bytes& out) {
  out.clear();
  return RunTool("convert " + Quote(file) + " -depth 8 rgb:-", &out) == 0;
}

Bytes OurRgb(TIEBitmap& b) {
  Bytes out;
  for (TRGB c : PixelsOf(b)) out.insert(out.end(), {c.r, c.g, c.b});
  return out;
}

TEST(PcxImageMagick, FilesWrittenByImageMagick) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  Bytes rgb;
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 33; ++x) {
      const TRGB c = Colours12(x, y);
      rgb.insert(rgb.end(), {c.r, c.g, c.b});
    }
  WriteFile(dir.File("src.ppm"), codectest::Pnm(33, 21, 3, rgb));
  struct Case {
    const char* name;
    const char* options;
    int bits, planes, encoding;
  };
  const Case cases[] = {
      {"24-bit run-length", "", 8, 3, 1},
      {"24-bit uncompressed", "-compress none", 8, 3, 0},
      {"8-bit palette", "-type palette", 8, 1, 1},
      {"gray", "-colorspace gray -type grayscale", 8, 3, 1},
      {"with alpha", "-alpha set -channel A -fx 'i/w' +channel", 8, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File("im.pcx");
    ASSERT_EQ(RunTool("convert " + Quote(dir.File("src.ppm")) + " " + c.options + " " + Quote(file)), 0);
    const Bytes data = ReadFile(file);
    ASSERT_GT(data.size(), 128u);
    // Confirms that ImageMagick really wrote the layout the case is meant to cover, because it
    // picks the layout itself from the options.
    EXPECT_EQ(data[3], c.bits);
    EXPECT_EQ(data[65], c.planes);
    EXPECT_EQ(data[2], c.encoding);
    TIEBitmap b;
    TImageIO io(&b);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    Bytes magick;
    ASSERT_TRUE(MagickRgb(file, magick));
    // The reference is ImageMagick's own decoding of the same file, not the source picture, so
    // changes made by the conversion do not matter.
    EXPECT_EQ(OurRgb(b), magick);
    if (c.planes == 4) {
      Bytes alpha;
      // The RGB comparison leaves alpha out, so it is extracted on its own as one gray byte per
      // pixel and compared with the alpha channel.
      ASSERT_EQ(RunTool("convert " + Quote(file) + " -alpha extract -depth 8 gray:-", &alpha), 0);
      ASSERT_TRUE(b.HasAlphaChannel());
      ASSERT_EQ(alpha.size(), size_t(33 * 21));
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 33; ++x) EXPECT_EQ(b.AlphaChannel()->Row(y)[x], alpha[size_t(y * 33 + x)]);
    }
  }
}

TEST(PcxImageMagick, FilesWrittenHereReadByImageMagick) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  struct Case {
    int bits, samples;
    bool rle;
  };
  const Case cases[] = {{4, 1, true}, {4, 1, false}, {8, 1, true}, {8, 1, false}, {8, 3, true}, {8, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + "x" + std::to_string(c.samples) + (c.rle ? " rle" : " raw"));
    TIEBitmap b;
    // Palette files get the twelve-colour image, which they can hold without loss. The 24-bit
    // files get one with more colours than a palette has.
    MakeImage(b, 37, 13, c.samples == 3 ? Smooth : Colours12);
    TImageIO io(&b);
    io.Params().BitsPerSample = c.bits;
    io.Params().SamplesPerPixel = c.samples;
    io.Params().PcxCompression = c.rle;
    const std::string file = dir.File("w.pcx");
    io.SaveToFile(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    Bytes magick;
    ASSERT_TRUE(MagickRgb(file, magick));
    // Compared with the bitmap in memory, so an error shared by this codec's writer and reader
    // would still be noticed.
    EXPECT_EQ(magick, OurRgb(b));
  }
}

// ImageMagick reads one-bit PCX files with the opposite sense of the bits
// (1 = black) whatever the header palette says; netpbm, like this codec,
// takes a set bit as white. One-bit files are checked against netpbm.
TEST(PcxNetpbm, OneBitFiles) {
  if (!codectest::HaveTool("pcxtoppm") || !codectest::HaveTool("ppmtopcx")) GTEST_SKIP() << "netpbm is not installed";
  TempDir dir;
  TIEBitmap b;
  MakeImage(b, 29, 9, [](int x, int y) { return (x * y + x) % 3 ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0); });
  // Converted before saving, so that the later comparison is with black and white pixels as the
  // file stores them.
  b.ConvertTo(ie1g);
  TImageIO io(&b);
  io.Params().BitsPerSample = 1;
  io.Params().SamplesPerPixel = 1;
  io.SaveToFile(dir.File("w.pcx"));
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  Bytes ppm;
  ASSERT_EQ(RunTool("pcxtoppm " + Quote(dir.File("w.pcx")), &ppm), 0);
  ASSERT_GE(ppm.size(), size_t(29 * 9 * 3));
  // The PPM header in front has no fixed length, so the 29 * 9 * 3 = 783 pixel bytes are taken
  // from the end.
  const Bytes theirs(ppm.end() - 29 * 9 * 3, ppm.end());
  EXPECT_EQ(theirs, OurRgb(b));
  // A one-bit file made by netpbm.
  Bytes pbm = {'P', '4', '\n', '2', '9', ' ', '9', '\n'};
  // A PBM row of 29 pixels takes four bytes, the last three bits being padding. The formula varies
  // the rows: y = 1, k = 2 gives 0x5A ^ 0x11 ^ 2 = 0x49.
  for (int y = 0; y < 9; ++y)
    for (int k = 0; k < 4; ++k) pbm.push_back(uint8_t(0x5A ^ (y * 17) ^ k));
  WriteFile(dir.File("n.pbm"), pbm);
  ASSERT_EQ(RunTool("ppmtopcx " + Quote(dir.File("n.pbm")) + " > " + Quote(dir.File("n.pcx"))), 0);
  TIEBitmap n;
  TImageIO nio(&n);
  nio.LoadFromFile(dir.File("n.pcx"));
  ASSERT_FALSE(nio.AbortFlag) << nio.AbortReason;
  ASSERT_EQ(n.PixelFormat(), ie1g);
  Bytes back;
  ASSERT_EQ(RunTool("pcxtoppm " + Quote(dir.File("n.pcx")), &back), 0);
  // Both programs decode the same file, so this shows that they agree on which bit value is white.
  EXPECT_EQ(Bytes(back.end() - 29 * 9 * 3, back.end()), OurRgb(n));
}

TEST(PcxImageMagick, MultiPageDcx) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  // Three pages written here, read by ImageMagick.
  TMemoryStream file;
  for (int k = 0; k < 3; ++k) {
    TIEBitmap b;
    MakeImage(b, 9 + k, 5, [&](int x, int y) { return MakeRGB(uint8_t(60 * k), uint8_t(x * 20), uint8_t(y * 40)); });
    TIOParamsVals p;
    // Equals the number of pages already present, so each page is appended. The first call starts
    // from an empty stream.
    p.DcxPageIndex = k;
    Progress prog;
    file.SetPosition(0);
    InsertDcxPage(file, &b, p, prog.rec);
    ASSERT_FALSE(prog.aborted) << prog.reason;
  }
  ASSERT_TRUE(file.SaveToFile(dir.File("w.dcx")));
  Bytes ident;
  ASSERT_EQ(RunTool("identify -format '%w ' " + Quote(dir.File("w.dcx")), &ident), 0);
  // The widths 9, 10 and 11 identify the pages, so this one string checks both their number and
  // their order.
  EXPECT_EQ(std::string(ident.begin(), ident.end()), "9 10 11 ");
  for (int k = 0; k < 3; ++k) {
    Bytes magick;
    // The bracketed number is ImageMagick's way to select one page of a file, counted from 0 like
    // the image index below.
    ASSERT_TRUE(MagickRgb(dir.File("w.dcx") + "[" + std::to_string(k) + "]", magick));
    TIEBitmap b;
    TImageIO io(&b);
    io.Params().SetImageIndex(k);
    io.LoadFromFile(dir.File("w.dcx"));
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    EXPECT_EQ(OurRgb(b), magick) << k;
  }
  // A DCX made by ImageMagick.
  ASSERT_EQ(RunTool("convert -size 8x4 xc:red -size 6x3 xc:blue " + Quote(dir.File("im.dcx"))), 0);
  TIEBitmap b;
  TImageIO io(&b);
  io.ReadParams(dir.File("im.dcx"));
  EXPECT_EQ(io.Params().ImageCount(), 2);
  io.Params().SetImageIndex(1);
  io.LoadFromFile(dir.File("im.dcx"));
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(b.Width(), 6);
  // The point lies in the last row of the 6 x 3 page, and blue tells it from the red first page.
  EXPECT_EQ(b.GetPixel24(2, 2), MakeRGB(0, 0, 255));
}

}  // namespace
}  // namespace lumora
