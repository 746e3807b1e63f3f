// BMP reader: hand-made files of every header version, depth and
// compression, the alpha and palette rules, and malformed input.
#include <gtest/gtest.h>

#include "io/imageio.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/codecs/bmp_test_util.h"

namespace lumora {
namespace {

using namespace bmptest;

// The odd width makes rows of 1 to 24 bits end in padding: at 24 bits, 15 bytes of pixels fill 16.
// With only fifteen pixels each can have its own 4-bit index.
constexpr int kW = 5, kH = 3;

// The braces of TRGB take the bytes in file order, blue first, while MakeRGB takes red first. The
// steps keep all sixteen entries distinct.
TRGB Pal4(int i) { return TRGB{uint8_t(i * 16), uint8_t(255 - i * 10), uint8_t(i * 7 + 3)}; }
// The first channel equals the index, so no two entries are alike.
TRGB Pal8(int i) { return TRGB{uint8_t(i), uint8_t(255 - i), uint8_t((i * 7) & 255)}; }
int Index4(int x, int y) { return y * kW + x; }
// The largest index is 14 * 17 = 238, so the indexes spread over the table without wrapping.
int Index8(int x, int y) { return (Index4(x, y) * 17) & 255; }
bool Bit1(int x, int y) { return ((x + y) & 1) != 0; }
// Within the picture the channels reach 200, 201 and 111, so none of them wraps.
TRGB Colour24(int x, int y) { return TRGB{uint8_t(x * 50), uint8_t(y * 100 + 1), uint8_t((x * y * 13 + 7) & 255)}; }
// Widens a channel to 8 bits, rounding to the nearest value: 16 of 31 gives (4080 + 15) / 31 =
// 132.
uint8_t Scale(uint32_t v, uint32_t max) { return uint8_t((uint64_t(v) * 255 + max / 2) / max); }
// The channel functions for 16 and 32 bits weigh x and y differently, so swapped channels give
// wrong colours. Within the picture they stay inside their fields without wrapping; R10, for
// example, reaches 814 of 1023.
int R5(int x, int y) { return (x * 7 + y) & 31; }
int G5(int x, int y) { return (y * 11 + x) & 31; }
int B5(int x, int y) { return (x + y * 5 + 3) & 31; }
int G6(int x, int y) { return (x * 9 + y * 13) & 63; }
int R10(int x, int y) { return (x * 200 + y * 7) & 1023; }
int G10(int x, int y) { return (y * 300 + x * 3) & 1023; }
int B10(int x, int y) { return (x * y * 77 + 5) & 1023; }

// Plain files carry no channel masks. The other two layouts make BuildDepthCase write them, and
// PixelRows and Expected must pack and scale by the same widths.
enum class Layout { Plain, BitFields565, BitFields1010 };

// One way to store the test picture. headerSize also decides where the masks go and how wide the
// colour table entries are; native asks the reader to keep palette indexes instead of turning them
// into colours.
struct DepthCase {
  const char* name;
  uint32_t headerSize;
  int bits;
  Layout layout;
  bool topDown;
  bool native;
};

// Pixel rows of the test picture in file order, padded to 4 bytes.
Bytes PixelRows(const DepthCase& c) {
  Bytes out;
  // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32
  // = 4 words make 16 bytes.
  const size_t rowLen = size_t((kW * c.bits + 31) / 32 * 4);
  for (int i = 0; i < kH; ++i) {
    // Bottom-up files store the last picture row first, so their file row 0 holds y = 2.
    const int y = c.topDown ? i : kH - 1 - i;
    Bytes row(rowLen, 0);
    for (int x = 0; x < kW; ++x) {
      switch (c.bits) {
        case 1:
          // The leftmost pixel sits in the highest bit: x = 1 sets 0x40.
          if (Bit1(x, y)) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
          break;
        case 4:
          // Even pixels take the high nibble, so the first two pixels of picture row 1, with
          // indexes 5 and 6, make 0x56.
          row[size_t(x / 2)] |= uint8_t(x % 2 ? Index4(x, y) : Index4(x, y) << 4);
          break;
        case 8:
          row[size_t(x)] = uint8_t(Index8(x, y));
          break;
        case 16: {
          // With 6 green bits red starts at bit 11. In the plain layout each channel has 5 bits,
          // red starts at bit 10 and the top bit stays 0.
          uint32_t v = c.layout == Layout::BitFields565 ? (R5(x, y) << 11) | (G6(x, y) << 5) | B5(x, y)
                                                        : (R5(x, y) << 10) | (G5(x, y) << 5) | B5(x, y);
          row[size_t(x) * 2] = uint8_t(v);
          row[size_t(x) * 2 + 1] = uint8_t(v >> 8);
          break;
        }
        case 24: {
          TRGB p = Colour24(x, y);
          // Copies the struct as it lies in memory, which works only while TRGB is three bytes in
          // file order: blue, green, red.
          std::memcpy(&row[size_t(x) * 3], &p, 3);
          break;
        }
        case 32: {
          uint32_t v;
          if (c.layout == Layout::BitFields1010) {
            // These shifts must agree with the masks that BuildDepthCase writes for this layout.
            // The top two bits stay 0.
            v = (uint32_t(R10(x, y)) << 20) | (uint32_t(G10(x, y)) << 10) | uint32_t(B10(x, y));
          } else {
            TRGB p = Colour24(x, y);
            v = PackRGB(p);  // fourth byte 0
          }
          // Values are stored low byte first, whatever the byte order of the host.
          for (int k = 0; k < 4; ++k) row[size_t(x) * 4 + k] = uint8_t(v >> (8 * k));
          break;
        }
      }
    }
    Append(out, row);
  }
  return out;
}

// The colour a correct reader gives at a picture position, whatever the row order in the file. It
// uses the same picture functions as PixelRows, so a change to one of them reaches both the file
// and the expectation.
TRGB Expected(const DepthCase& c, int x, int y) {
  switch (c.bits) {
    case 1: return Bit1(x, y) ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
    case 4: return Pal4(Index4(x, y));
    case 8: return Pal8(Index8(x, y));
    case 16:
      if (c.layout == Layout::BitFields565) return MakeRGB(Scale(R5(x, y), 31), Scale(G6(x, y), 63), Scale(B5(x, y), 31));
      return MakeRGB(Scale(R5(x, y), 31), Scale(G5(x, y), 31), Scale(B5(x, y), 31));
    case 32:
      if (c.layout == Layout::BitFields1010)
        return MakeRGB(Scale(R10(x, y), 1023), Scale(G10(x, y), 1023), Scale(B10(x, y), 1023));
      return Colour24(x, y);
    default: return Colour24(x, y);
  }
}

Bytes BuildDepthCase(const DepthCase& c) {
  BmpInfoHeaderFields s;
  s.size = c.headerSize;
  s.width = kW;
  // A negative height is how the format marks rows stored top first. PixelRows makes the matching
  // choice from the same flag, and the two must not drift apart.
  s.height = c.topDown ? -kH : kH;
  s.bits = c.bits;
  Bytes extra;
  if (c.layout != Layout::Plain) {
    s.compression = 3;
    uint32_t m[3] = {0xF800, 0x07E0, 0x001F};
    if (c.layout == Layout::BitFields1010) {
      m[0] = 0x3FF00000;
      m[1] = 0x000FFC00;
      m[2] = 0x000003FF;
    }
    // Headers of 52 bytes or more have fields for the masks. A 40-byte header has none, so there
    // the masks follow it as three 32-bit values ahead of the colour table.
    if (c.headerSize >= 52) {
      for (int i = 0; i < 3; ++i) s.masks[i] = m[i];
    } else {
      for (uint32_t v : m) Put32(extra, v);
    }
  }
  std::vector<TRGB> pal;
  if (c.bits == 1) pal = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  if (c.bits == 4)
    for (int i = 0; i < 16; ++i) pal.push_back(Pal4(i));
  if (c.bits == 8)
    for (int i = 0; i < 256; ++i) pal.push_back(Pal8(i));
  // Colour tables of OS/2 1.x files have three bytes per entry instead of four, hence the flag for
  // 12-byte headers.
  return BmpFile(InfoHeader(s), extra, Palette(pal, c.headerSize == 12), PixelRows(c));
}

class BmpDepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(BmpDepthTest, DecodesThePicture) {
  const DepthCase& c = GetParam();
  ReadOptions o;
  o.native = c.native;
  auto r = ReadBytes(BuildDepthCase(c), o);
  ASSERT_FALSE(r->aborted) << r->reason;
  // The reported version doesn't grow with the header: 40 bytes give 1, 12 give 2, 64 give 3, and
  // headers of 16, 108 and 124 bytes give 0.
  const uint8_t version = c.headerSize == 12 ? 2 : c.headerSize == 40 ? 1 : c.headerSize == 64 ? 3 : 0;
  EXPECT_EQ(r->params.BmpVersion, version);
  EXPECT_EQ(r->params.Width, kW);
  EXPECT_EQ(r->params.Height, kH);
  EXPECT_EQ(r->params.StoredWidth, kW);
  EXPECT_EQ(r->params.StoredHeight, kH);
  EXPECT_EQ(r->params.ImageCount(), 1);
  // Channel masks don't count as compression here, although such files have 3 in the header field.
  EXPECT_EQ(r->params.BmpCompression, 0);
  // Files with 6 green bits also report 5 bits per sample. 32-bit files report 4 samples of 8
  // bits, even when the channels have 10 bits and no alpha is delivered.
  const int bps = c.bits == 16 ? 5 : c.bits >= 24 ? 8 : c.bits;
  const int spp = c.bits == 32 ? 4 : c.bits >= 16 ? 3 : 1;
  EXPECT_EQ(r->params.BitsPerSample, bps);
  EXPECT_EQ(r->params.SamplesPerPixel, spp);
  EXPECT_EQ(r->params.ColorMapCount(), c.bits <= 8 ? 1 << c.bits : 0);
  // The 1-bit cases have a black and white table and stay 1-bit images. Native mode keeps 4 and 8
  // bit files as indexes in an 8-bit image; everything else becomes 24 bits.
  const TIEPixelFormat format = c.bits == 1 ? ie1g : (c.native && c.bits <= 8) ? ie8p : ie24RGB;
  ASSERT_EQ(r->bitmap.PixelFormat(), format);
  ASSERT_EQ(r->bitmap.Width(), kW);
  ASSERT_EQ(r->bitmap.Height(), kH);
  if (format == ie8p) {
    EXPECT_EQ(r->bitmap.QuantizeColors(), 1 << c.bits);
  }
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const TRGB want = Expected(c, x, y);
      const TRGB got = r->bitmap.GetPixelAs24(x, y);
      EXPECT_TRUE(got == want) << c.name << " at " << x << "," << y << ": got " << int(got.r) << " " << int(got.g)
                               << " " << int(got.b) << " want " << int(want.r) << " " << int(want.g) << " "
                               << int(want.b);
      // A reader that reordered the palette and the indexes together would still show the right
      // colours, so the indexes are checked as well.
      if (format == ie8p) {
        EXPECT_EQ(r->bitmap.GetPixel8(x, y), c.bits == 4 ? Index4(x, y) : Index8(x, y));
      }
    }
  // The default options ignore alpha, so not even the 32-bit cases give a mask.
  EXPECT_TRUE(r->mask.IsEmpty());
}

// GoogleTest makes the case name part of the test name, so the names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    BmpHeaders, BmpDepthTest,
    ::testing::Values(DepthCase{"os2v1_1", 12, 1, Layout::Plain, false, false},
                      DepthCase{"os2v1_4", 12, 4, Layout::Plain, false, false},
                      DepthCase{"os2v1_8", 12, 8, Layout::Plain, false, true},
                      DepthCase{"os2v1_24", 12, 24, Layout::Plain, false, false},
                      DepthCase{"win3_1", 40, 1, Layout::Plain, false, false},
                      DepthCase{"win3_4", 40, 4, Layout::Plain, false, false},
                      DepthCase{"win3_4_native", 40, 4, Layout::Plain, false, true},
                      DepthCase{"win3_8", 40, 8, Layout::Plain, false, false},
                      DepthCase{"win3_8_native", 40, 8, Layout::Plain, false, true},
                      DepthCase{"win3_16", 40, 16, Layout::Plain, false, false},
                      DepthCase{"win3_16_565", 40, 16, Layout::BitFields565, false, false},
                      DepthCase{"win3_24", 40, 24, Layout::Plain, false, false},
                      DepthCase{"win3_32", 40, 32, Layout::Plain, false, false},
                      DepthCase{"win3_32_1010", 40, 32, Layout::BitFields1010, false, false},
                      DepthCase{"os2v2_8", 64, 8, Layout::Plain, false, false},
                      DepthCase{"os2v2_24", 64, 24, Layout::Plain, false, false},
                      DepthCase{"os2v2_16byte_8", 16, 8, Layout::Plain, false, false},
                      DepthCase{"v4_32_1010", 108, 32, Layout::BitFields1010, false, false},
                      DepthCase{"v5_16_565", 124, 16, Layout::BitFields565, false, false},
                      DepthCase{"v5_24", 124, 24, Layout::Plain, false, false},
                      DepthCase{"topdown_1", 40, 1, Layout::Plain, true, false},
                      DepthCase{"topdown_4", 40, 4, Layout::Plain, true, false},
                      DepthCase{"topdown_24", 40, 24, Layout::Plain, true, false},
                      DepthCase{"topdown_v5_32_1010", 124, 32, Layout::BitFields1010, true, false}),
    [](const ::testing::TestParamInfo<DepthCase>& i) { return std::string(i.param.name); });

// The two files differ only in the sign of the height and the order of their rows, so any
// difference in the result comes from how the reader places rows.
TEST(BmpReadTest, NegativeHeightLoadsLikeItsBottomUpTwin) {
  for (int bits : {1, 4, 8, 24, 32}) {
    auto a = ReadBytes(BuildDepthCase({"b", 40, bits, Layout::Plain, false, false}));
    auto b = ReadBytes(BuildDepthCase({"t", 40, bits, Layout::Plain, true, false}));
    ASSERT_FALSE(a->aborted || b->aborted);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) EXPECT_TRUE(a->bitmap.GetPixelAs24(x, y) == b->bitmap.GetPixelAs24(x, y));
  }
}

// A 1-bit 8 x 1 file with the given colour table and the bit pattern 0xA5.
Bytes OneBit(const std::vector<TRGB>& pal) {
  BmpInfoHeaderFields s;
  s.width = 8;
  s.bits = 1;
  s.colorsUsed = uint32_t(pal.size());
  // One row of 8 pixels fills one byte, and three zeros pad it to four. 0xA5 sets pixels 0, 2, 5
  // and 7.
  return BmpFile(InfoHeader(s), {}, Palette(pal), {0xA5, 0, 0, 0});
}

TEST(BmpReadTest, OneBitColourTables) {
  const TRGB black{0, 0, 0}, white{255, 255, 255}, blue = MakeRGB(64, 64, 255), green = MakeRGB(64, 255, 64);
  {  // black, white: bits unchanged
    auto r = ReadBytes(OneBit({black, white}));
    ASSERT_FALSE(r->aborted);
    ASSERT_EQ(r->bitmap.PixelFormat(), ie1g);
    EXPECT_EQ(r->bitmap.Row(0)[0], 0xA5);
  }
  {  // white, black: inverted so that set bits are white
    auto r = ReadBytes(OneBit({white, black}));
    ASSERT_FALSE(r->aborted);
    ASSERT_EQ(r->bitmap.PixelFormat(), ie1g);
    // This is the complement of 0xA5. Pixel 0 is stored as 1, which is black in this table, so it
    // must come out clear.
    EXPECT_EQ(r->bitmap.Row(0)[0], 0x5A);
    EXPECT_TRUE(r->bitmap.GetPixel1(1, 0));
    EXPECT_FALSE(r->bitmap.GetPixel1(0, 0));
  }
  {  // a colour table keeps its colours (24 bits, or palette in native mode)
    auto r = ReadBytes(OneBit({blue, green}));
    ASSERT_FALSE(r->aborted);
    ASSERT_EQ(r->bitmap.PixelFormat(), ie24RGB);
    // Pixel 0 is a set bit and takes entry 1 of the table, green.
    EXPECT_TRUE(r->bitmap.GetPixel24(0, 0) == green);
    EXPECT_TRUE(r->bitmap.GetPixel24(1, 0) == blue);
    ReadOptions o;
    o.native = true;
    auto n = ReadBytes(OneBit({blue, green}), o);
    ASSERT_EQ(n->bitmap.PixelFormat(), ie8p);
    EXPECT_EQ(n->bitmap.GetPixel8(0, 0), 1);
    EXPECT_TRUE(n->bitmap.PaletteEntry(1) == green);
    // The image has 8-bit indexes, but the count of colours still comes from the two-entry table.
    EXPECT_EQ(n->bitmap.QuantizeColors(), 2);
  }
}

// 32-bit 2 x 2 file whose fourth bytes are the given values.
Bytes ThirtyTwo(const uint8_t fourth[4], uint32_t headerSize = 40) {
  BmpInfoHeaderFields s;
  s.size = headerSize;
  s.width = 2;
  s.height = 2;
  s.bits = 32;
  // Pixel i has the bytes 10 + i, 20 + i and 30 + i ahead of its fourth value, so a decoded colour
  // tells which file pixel it came from.
  Bytes px;
  for (int i = 0; i < 4; ++i) {
    Put8(px, 10 + i);
    Put8(px, 20 + i);
    Put8(px, 30 + i);
    Put8(px, fourth[i]);
  }
  return BmpFile(InfoHeader(s), {}, {}, px);
}

TEST(BmpReadTest, AlphaFromTheFourthByte) {
  ReadOptions alpha;
  alpha.ignoreAlpha = false;
  {
    const uint8_t f[4] = {0, 128, 255, 7};
    auto r = ReadBytes(ThirtyTwo(f), alpha);
    ASSERT_FALSE(r->aborted);
    ASSERT_FALSE(r->mask.IsEmpty());
    EXPECT_EQ(r->mask.BitsPerPixel(), 8);
    // file pixels 0, 1 are the bottom row
    EXPECT_EQ(r->mask.GetPixel(0, 1), 0);
    EXPECT_EQ(r->mask.GetPixel(1, 1), 128);
    EXPECT_EQ(r->mask.GetPixel(0, 0), 255);
    EXPECT_EQ(r->mask.GetPixel(1, 0), 7);
    EXPECT_TRUE(r->bitmap.GetPixel24(1, 1) == (TRGB{11, 21, 31}));
    // The default options drop the fourth byte, so the same file gives no mask.
    auto ignored = ReadBytes(ThirtyTwo(f));
    EXPECT_TRUE(ignored->mask.IsEmpty());
  }
  for (uint8_t v : {uint8_t(0), uint8_t(255)}) {  // all 0 or all 255: no alpha
    const uint8_t f[4] = {v, v, v, v};
    auto r = ReadBytes(ThirtyTwo(f), alpha);
    ASSERT_FALSE(r->aborted);
    EXPECT_TRUE(r->mask.IsEmpty()) << int(v);
    // The colours must come through unchanged even when every fourth byte is 0, which as alpha
    // would mean a wholly transparent picture.
    EXPECT_TRUE(r->bitmap.GetPixel24(0, 1) == (TRGB{10, 20, 30}));
  }
}

TEST(BmpReadTest, AlphaMaskOfVersion5Header) {
  // 16-bit 4444 with an alpha mask in the header.
  BmpInfoHeaderFields s;
  s.size = 124;
  // Two 16-bit pixels fill the four bytes of a row, so no padding is needed.
  s.width = 2;
  s.bits = 16;
  s.compression = 3;
  s.masks[0] = 0x0F00;
  s.masks[1] = 0x00F0;
  s.masks[2] = 0x000F;
  s.masks[3] = 0xF000;
  Bytes px;
  Put16(px, 0x0F84);  // alpha 0, red 15, green 8, blue 4
  Put16(px, 0xF000);  // opaque black
  ReadOptions o;
  o.ignoreAlpha = false;
  auto r = ReadBytes(BmpFile(InfoHeader(s), {}, {}, px), o);
  ASSERT_FALSE(r->aborted) << r->reason;
  // Four-bit channels widen by a factor of 17: 15 gives 255, 8 gives 136 and 4 gives 68. The
  // colour is kept although its alpha is 0.
  EXPECT_TRUE(r->bitmap.GetPixel24(0, 0) == MakeRGB(255, 136, 68));
  ASSERT_FALSE(r->mask.IsEmpty());
  EXPECT_EQ(r->mask.GetPixel(0, 0), 0);
  EXPECT_EQ(r->mask.GetPixel(1, 0), 255);
}

TEST(BmpReadTest, ResolutionAndColourCount) {
  BmpInfoHeaderFields s;
  s.width = 1;
  s.bits = 8;
  // 2835 pixels per metre times 0.0254 is 72.009, reported as 72. The zero for the other direction
  // names no resolution, and 300 is reported in its place.
  s.ppmX = 2835;
  s.ppmY = 0;
  s.colorsUsed = 300;  // 257 or more counts as 0, i.e. 256
  Bytes f = BmpFile(InfoHeader(s), {}, Bytes(256 * 4, 0), {0, 0, 0, 0});
  auto r = ReadBytes(f);
  ASSERT_FALSE(r->aborted);
  EXPECT_EQ(r->params.DpiX(), 72);
  EXPECT_EQ(r->params.DpiY(), 300);
  EXPECT_EQ(r->params.ColorMapCount(), 256);
  // 11811 pixels per metre is 300 DPI; OS/2 1.x headers have none.
  s.ppmX = s.ppmY = 11811;
  // A count that fits the depth is taken as it stands. The only pixel has index 0, so it stays
  // inside the two-entry table.
  s.colorsUsed = 2;
  auto q = ReadBytes(BmpFile(InfoHeader(s), {}, Bytes(2 * 4, 0), {0, 0, 0, 0}));
  // 11811 * 0.0254 is 299.9994, so the reader has to round; cutting off the fraction would give
  // 299.
  EXPECT_EQ(q->params.DpiX(), 300);
  EXPECT_EQ(q->params.ColorMapCount(), 2);
}

TEST(BmpReadTest, ParametersOnlyLeavesTheImageAlone) {
  ReadOptions o;
  o.parametersOnly = true;
  auto r = ReadBytes(BuildDepthCase({"p", 40, 8, Layout::Plain, false, false}), o);
  ASSERT_FALSE(r->aborted);
  EXPECT_TRUE(r->bitmap.IsEmpty());
  EXPECT_EQ(r->params.Width, kW);
  EXPECT_EQ(r->params.Height, kH);
  EXPECT_EQ(r->params.BitsPerSample, 8);
  EXPECT_EQ(r->params.SamplesPerPixel, 1);
  EXPECT_EQ(r->params.ColorMapCount(), 256);
  // The colour table is part of the parameters and is read even though the pixels are not.
  EXPECT_TRUE(r->params.ColorMap[3] == Pal8(3));
  // The header alone is enough in this mode.
  Bytes f = BuildDepthCase({"p", 40, 24, Layout::Plain, false, false});
  // No colour table follows at 24 bits, so these 54 bytes are the two headers and nothing else.
  f.resize(14 + 40);
  auto h = ReadBytes(f, o);
  EXPECT_FALSE(h->aborted) << h->reason;
  EXPECT_EQ(h->params.Width, kW);
}

TEST(BmpReadTest, HeaderlessDataAndTheNoFileHeaderField) {
  Bytes whole = BuildDepthCase({"h", 40, 4, Layout::Plain, false, false});
  // The file header takes 14 bytes and holds the offset of the pixel data. Without it the reader
  // has to work out where the pixels start: 40 bytes of header and 16 * 4 of colour table put them
  // at byte 104.
  Bytes dib(whole.begin() + 14, whole.end());
  ReadOptions o;
  o.headerless = true;
  o.dataSize = int64_t(dib.size());
  auto r = ReadBytes(dib, o);
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_TRUE(r->bitmap.GetPixelAs24(4, 2) == Pal4(Index4(4, 2)));

  auto f = std::make_unique<Loaded>();
  // The second way to announce missing file headers: the field is set in the parameters before
  // ReadBMP is called.
  f->params.BmpNoFileHeader = true;
  TMemoryStream s(dib.data(), dib.size());
  ReadBMP(s, &f->bitmap, 0, true, &f->mask, false, false, f->progress, f->params);
  ASSERT_FALSE(f->aborted) << f->reason;
  EXPECT_TRUE(f->bitmap.GetPixelAs24(0, 0) == Pal4(0));
}

TEST(BmpReadTest, StartsAtTheStreamPosition) {
  // The pixel data offset counts from the file header, not from the start of the stream, so the
  // reader has to add these 7 bytes when it seeks.
  Bytes f(7, 0xEE);
  Append(f, BuildDepthCase({"o", 40, 24, Layout::Plain, false, false}));
  auto r = std::make_unique<Loaded>();
  TMemoryStream s(f.data(), f.size());
  s.SetPosition(7);
  ReadBMP(s, &r->bitmap, 0, true, &r->mask, false, false, r->progress, r->params);
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_TRUE(r->bitmap.GetPixel24(2, 1) == Colour24(2, 1));
}

TEST(BmpReadTest, ReportsProgressPerRow) {
  auto r = ReadBytes(BuildDepthCase({"p", 40, 24, Layout::Plain, false, false}));
  // One report for each row, 100 * row / 3 cut to a whole number: 0, 33 and 66. The reader doesn't
  // report 100 at the end.
  EXPECT_EQ(r->percents, (std::vector<int>{0, 33, 66}));
}

TEST(BmpReadTest, StopsWhenTheCallerAborts) {
  auto r = std::make_unique<Loaded>();
  // The report of 33 comes ahead of the second row, so setting the flag there stops the reader
  // with one row decoded. The callback refers to the local r, which has to live until ReadBMP
  // returns.
  r->progress.callback = [&](int p) {
    if (p >= 33) r->aborted = true;
  };
  Bytes f = BuildDepthCase({"a", 40, 24, Layout::Plain, false, false});
  TMemoryStream s(f.data(), f.size());
  ReadBMP(s, &r->bitmap, 0, true, &r->mask, false, false, r->progress, r->params);
  EXPECT_TRUE(r->aborted);
  // the bottom row (file row 0) was read, the others not
  EXPECT_TRUE(r->bitmap.GetPixel24(1, 2) == Colour24(1, 2));
}

// ---------------------------------------------------------------- RLE

struct RleCase {
  const char* name;
  int bits;
  int width, height;
  Bytes data;
  std::vector<std::vector<int>> rows;  // expected indexes, top row first
};

class BmpRleTest : public ::testing::TestWithParam<RleCase> {};

TEST_P(BmpRleTest, Decodes) {
  const RleCase& c = GetParam();
  BmpInfoHeaderFields s;
  s.width = c.width;
  s.height = c.height;
  s.bits = c.bits;
  // The header field is 1 for RLE8 and 2 for RLE4, while the reader reports 1 for both.
  s.compression = c.bits == 8 ? 1 : 2;
  std::vector<TRGB> pal;
  // A full table makes every index valid. Entry 0 is not black in either palette, so skipped
  // pixels must show the colour of entry 0 and not merely zero bytes.
  for (int i = 0; i < (1 << c.bits); ++i) pal.push_back(c.bits == 8 ? Pal8(i) : Pal4(i));
  Bytes f = BmpFile(InfoHeader(s), {}, Palette(pal), c.data);
  for (bool native : {false, true}) {
    ReadOptions o;
    o.native = native;
    auto r = ReadBytes(f, o);
    ASSERT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(r->params.BmpCompression, 1);
    ASSERT_EQ(r->bitmap.PixelFormat(), native ? ie8p : ie24RGB);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int want = c.rows[size_t(y)][size_t(x)];
        if (native)
          EXPECT_EQ(r->bitmap.GetPixel8(x, y), want) << c.name << " " << x << "," << y;
        else
          EXPECT_TRUE(r->bitmap.GetPixel24(x, y) == pal[size_t(want)]) << c.name << " " << x << "," << y;
      }
  }
}

// In rle8 the pair 3, 1 gives 1 1 1; of the literal 2 3 4 only the 2 still fits the row, and the
// other two are dropped along with the pad byte. In rle8_delta_down the position is x = 1 after
// the 9, and the move by 1, 1 leads to x = 2 in the next stored row, one higher in the picture,
// where the 8 goes. In rle4 the pair 5, 0x12 gives 1 2 1 2 1.
INSTANTIATE_TEST_SUITE_P(
    BmpRleFiles, BmpRleTest,
    ::testing::Values(
        // bottom row: run, then a literal of 3 that runs past the row end;
        // middle row: delta right by 1, run of 2 (skipped pixels show index
        // 0); top row: literal of 4 (no padding), then end of image.
        RleCase{"rle8", 8, 4, 3,
                {3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 1, 0, 2, 5, 0, 0, 0, 4, 6, 7, 8, 9, 0, 1},
                {{6, 7, 8, 9}, {0, 5, 5, 0}, {1, 1, 1, 2}}},
        // delta moving down a row, then an early end of image
        RleCase{"rle8_delta_down", 8, 3, 3, {1, 9, 0, 2, 1, 1, 1, 8, 0, 1}, {{0, 0, 0}, {0, 0, 8}, {9, 0, 0}}},
        // RLE4: a run alternates the nibbles; a literal of 3 nibbles takes 2
        // bytes (no pad), a literal of 5 takes 3 bytes and a pad byte.
        RleCase{"rle4", 4, 5, 2,
                {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 2, 0x66, 0, 0, 0, 1},
                {{3, 4, 5, 6, 6}, {1, 2, 1, 2, 1}}},
        RleCase{"rle4_literal5", 4, 5, 1, {0, 5, 0x9A, 0xBC, 0xD0, 0, 0, 1}, {{9, 10, 11, 12, 13}}},
        // no end-of-image escape after the last row's end
        RleCase{"rle8_no_eoi", 8, 2, 1, {2, 7, 0, 0}, {{7, 7}}}),
    [](const ::testing::TestParamInfo<RleCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- bad input

struct BadCase {
  const char* name;
  Bytes data;
  bool allocated;  // the image was allocated (rows decoded so far kept)
};

// Sets only the size. The other fields keep their defaults, and the callers supply 24-bit pixels
// to go with it.
Bytes Info24(int w, int h) {
  BmpInfoHeaderFields s;
  s.width = w;
  s.height = h;
  return InfoHeader(s);
}

std::vector<BadCase> BadCases() {
  std::vector<BadCase> v;
  // Cases that damage this file work on copies, so each has its one defect and doesn't affect the
  // next.
  Bytes good = BuildDepthCase({"g", 40, 24, Layout::Plain, false, false});
  {
    Bytes f = good;
    f[0] = 'X';
    v.push_back({"signature", f, false});
  }
  v.push_back({"short_file_header", Bytes(good.begin(), good.begin() + 10), false});
  // Ends 16 bytes into the 40-byte info header.
  v.push_back({"short_info_header", Bytes(good.begin(), good.begin() + 30), false});
  {
    Bytes f = good;
    f[14] = 5;  // header size 5
    v.push_back({"header_size", f, false});
  }
  {
    BmpInfoHeaderFields s;
    s.bits = 2;
    v.push_back({"bit_count_2", BmpFile(InfoHeader(s), {}, Bytes(16, 0), Bytes(4, 0)), false});
  }
  {
    BmpInfoHeaderFields s;
    s.compression = 4;  // JPEG
    v.push_back({"jpeg_compression", BmpFile(InfoHeader(s), {}, {}, Bytes(4, 0)), false});
  }
  {
    BmpInfoHeaderFields s;
    s.compression = 1;  // RLE8 needs 8 bits
    v.push_back({"rle8_with_24_bits", BmpFile(InfoHeader(s), {}, {}, Bytes(4, 0)), false});
  }
  v.push_back({"negative_width", BmpFile(Info24(-5, 3), {}, {}, Bytes(64, 0)), false});
  // At 24 bits this picture would take 30 GB while the file has 64 bytes of pixels, so it has to
  // be refused before memory is requested.
  v.push_back({"absurd_size", BmpFile(Info24(100000, 100000), {}, {}, Bytes(64, 0)), false});
  {
    BmpInfoHeaderFields s;
    s.width = 60000;
    s.height = 60000;
    s.bits = 8;
    s.compression = 1;
    // Compressed data may rightly be much shorter than the picture, so a short file alone proves
    // nothing. The 3.6 billion pixels must still be refused without an allocation.
    v.push_back({"absurd_rle_size", BmpFile(InfoHeader(s), {}, Bytes(1024, 0), {0, 1}), false});
  }
  {
    Bytes f = good;
    f[10] = 0xFF;
    f[11] = 0xFF;  // pixel data offset far beyond the end
    v.push_back({"offset_beyond_end", f, false});
  }
  {
    Bytes f = good;
    f[10] = 20;  // pixel data offset inside the info header
    v.push_back({"offset_into_header", f, false});
  }
  {
    BmpInfoHeaderFields s;
    s.bits = 8;
    Bytes f = BmpFile(InfoHeader(s), {}, Bytes(256 * 4, 0), Bytes(4, 0));
    // Leaves 40 of the 1024 bytes of the colour table, which is ten entries.
    f.resize(14 + 40 + 40);
    v.push_back({"short_colour_table", f, false});
  }
  {
    Bytes f = BmpFile(Info24(4, 4), {}, {}, Bytes(16 * 4, 0x40));
    // A row takes 12 bytes, and 64 - 37 = 27 bytes of pixels remain: two whole rows and 3 bytes of
    // the third.
    f.resize(f.size() - 16 * 2 - 5);  // half the rows and a bit
    v.push_back({"short_pixel_data", f, true});
  }
  {
    BmpInfoHeaderFields s;
    s.width = 2;
    s.bits = 8;
    s.compression = 1;
    // The pair 0, 0 ends the only row, so the second run falls into a row the image doesn't have.
    v.push_back({"rle_past_image", BmpFile(InfoHeader(s), {}, Bytes(256 * 4, 0), {2, 1, 0, 0, 2, 1, 0, 1}), true});
  }
  {
    BmpInfoHeaderFields s;
    s.width = 4;
    s.height = 2;
    s.bits = 4;
    s.compression = 2;
    // The stream ends right where it has announced four literal pixels.
    v.push_back({"rle_truncated", BmpFile(InfoHeader(s), {}, Bytes(16 * 4, 0), {4, 0x11, 0, 0, 0, 4}), true});
  }
  {
    BmpInfoHeaderFields s;
    s.width = 1;
    s.bits = 8;
    s.colorsUsed = 2;
    // The bad index 5 turns up only among the pixels, when the image already exists.
    v.push_back({"index_beyond_table", BmpFile(InfoHeader(s), {}, Bytes(2 * 4, 0x80), {5, 0, 0, 0}), true});
  }
  {
    Bytes f = good;
    // Bytes 18 to 25 are the width and the height, four bytes each.
    for (int i = 18; i < 26; ++i) f[size_t(i)] = 0;  // 0 x 0
    v.push_back({"no_pixels", f, false});
  }
  v.push_back({"empty", {}, false});
  return v;
}

TEST(BmpReadTest, MalformedFilesAbortWithAReason) {
  for (const BadCase& c : BadCases()) {
    for (bool native : {false, true}) {
      ReadOptions o;
      o.native = native;
      o.ignoreAlpha = false;
      auto r = ReadBytes(c.data, o);
      EXPECT_TRUE(r->aborted) << c.name;
      EXPECT_FALSE(r->reason.empty()) << c.name;
      // A refused file must leave the bitmap empty, and a file that fails later must leave its
      // image in place, in both modes.
      EXPECT_EQ(!r->bitmap.IsEmpty(), c.allocated) << c.name << ": " << r->reason;
    }
  }
}

TEST(BmpReadTest, TruncatedDataKeepsTheRowsRead) {
  Bytes px;
  for (int i = 0; i < 4 * 4; ++i) {
    // The first channel numbers the pixels from 1, so a decoded pixel shows its place in the file.
    Put8(px, 1 + i);
    Put8(px, 2);
    Put8(px, 3);
  }
  Bytes f = BmpFile(Info24(4, 4), {}, {}, px);
  // 48 - 17 = 31 bytes of pixels stay: two rows of 12 and 7 bytes of the third.
  f.resize(f.size() - 12 - 5);  // rows 0 and 1 whole, row 2 partly
  auto r = ReadBytes(f);
  ASSERT_TRUE(r->aborted);
  EXPECT_EQ(r->reason, "BMP: truncated pixel data");
  EXPECT_TRUE(r->bitmap.GetPixel24(0, 3) == (TRGB{1, 2, 3}));  // first file row is the bottom
  // This is the last pixel of the second file row, number 7 counted from 0, so its first channel
  // is 8.
  EXPECT_TRUE(r->bitmap.GetPixel24(3, 2) == (TRGB{8, 2, 3}));
  EXPECT_TRUE(r->bitmap.GetPixel24(0, 0) == (TRGB{0, 0, 0}));  // never read
}

TEST(BmpReadTest, OutOfRangeIndexesShowBlack) {
  BmpInfoHeaderFields s;
  s.width = 2;
  s.bits = 8;
  s.colorsUsed = 1;
  // Index 0 is the only entry in the table. The 200 makes the read abort, yet the row is still
  // delivered, with black in place of the bad pixel.
  auto r = ReadBytes(BmpFile(InfoHeader(s), {}, Palette({MakeRGB(9, 9, 9)}), {0, 200, 0, 0}));
  EXPECT_TRUE(r->aborted);
  EXPECT_TRUE(r->bitmap.GetPixel24(0, 0) == MakeRGB(9, 9, 9));
  EXPECT_TRUE(r->bitmap.GetPixel24(1, 0) == MakeRGB(0, 0, 0));
}

TEST(BmpReadTest, ColourTableStopsAtThePixelData) {
  // Colours used says 0 (256 for 8 bits) but the pixel data starts after 4
  // entries.
  BmpInfoHeaderFields s;
  s.width = 2;
  s.bits = 8;
  // The pixel data starts at 14 + 40 + 16 = 70, which leaves room for (70 - 54) / 4 = 4 entries.
  // Reading all 256 would take pixels for colours and run past the end of the file.
  Bytes f = BmpFile(InfoHeader(s), {}, Palette({MakeRGB(1, 1, 1), MakeRGB(2, 2, 2), MakeRGB(3, 3, 3), MakeRGB(4, 4, 4)}),
                    {3, 1, 0, 0});
  auto r = ReadBytes(f);
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_EQ(r->params.ColorMapCount(), 4);
  EXPECT_TRUE(r->bitmap.GetPixel24(0, 0) == MakeRGB(4, 4, 4));
  EXPECT_TRUE(r->bitmap.GetPixel24(1, 0) == MakeRGB(2, 2, 2));
}

// BuildDepthCase and Expected share their helpers, so a mistake in those could pass the other
// tests unseen. A separate decoder shows that the files really hold the intended picture.
TEST(BmpReadTest, ImageMagickAgreesOnTheFixtures) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick convert not installed";
  TempDir dir;
  const DepthCase cases[] = {{"a", 40, 1, Layout::Plain, false, false},  {"b", 40, 4, Layout::Plain, false, false},
                             {"c", 40, 8, Layout::Plain, false, false},  {"d", 40, 16, Layout::Plain, false, false},
                             {"e", 40, 24, Layout::Plain, true, false},  {"f", 12, 8, Layout::Plain, false, false},
                             {"g", 124, 16, Layout::BitFields565, false, false}};
  for (const DepthCase& c : cases) {
    Bytes f = BuildDepthCase(c);
    const std::string file = dir.File(std::string(c.name) + ".bmp");
    ASSERT_TRUE(SaveBytes(file, f));
    Rgba ref;
    ASSERT_TRUE(DecodeWithImageMagick(file, ref)) << c.name;
    auto r = ReadBytes(f);
    ASSERT_FALSE(r->aborted);
    ASSERT_EQ(ref.width, kW);
    ASSERT_EQ(ref.height, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        TRGB p = r->bitmap.GetPixelAs24(x, y);
        const uint8_t* q = ref.At(x, y);
        // The two decoders may round widened 5 and 6 bit channels one step apart.
        const int tol = c.bits == 16 ? 1 : 0;
        EXPECT_NEAR(p.r, q[0], tol) << c.name << " " << x << "," << y;
        EXPECT_NEAR(p.g, q[1], tol) << c.name << " " << x << "," << y;
        EXPECT_NEAR(p.b, q[2], tol) << c.name << " " << x << "," << y;
      }
  }
}

// A ".dib" file is often the bitmap without its 14-byte file header: it
// loads by its name as the same bitmap with the header does.
TEST(BmpReadTest, DibFileWithoutTheFileHeader) {
  // The start of the pixels must follow from the header and the colour table alone. For dib_os2
  // that is 12 + 256 * 3 = 780 bytes, as its entries have three bytes. The case names become the
  // file names.
  const DepthCase cases[] = {{"dib8", 40, 8, Layout::Plain, false, false},
                             {"dib24", 40, 24, Layout::Plain, false, false},
                             {"dib16", 124, 16, Layout::BitFields565, false, false},
                             {"dib_os2", 12, 8, Layout::Plain, false, false}};
  TempDir dir;
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes whole = BuildDepthCase(c);
    const std::string file = dir.File(std::string(c.name) + ".dib");
    ASSERT_TRUE(SaveBytes(file, Bytes(whole.begin() + 14, whole.end())));
    TIEBitmap b;
    // io is given a pointer to b, so b is declared first and outlives it.
    TImageIO io(&b);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    ASSERT_EQ(b.Width(), kW);
    ASSERT_EQ(b.Height(), kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) EXPECT_TRUE(b.GetPixelAs24(x, y) == Expected(c, x, y)) << x << "," << y;
  }
  // With the file header the ".dib" name changes nothing.
  const Bytes whole = BuildDepthCase(cases[0]);
  ASSERT_TRUE(SaveBytes(dir.File("full.dib"), whole));
  TIEBitmap b;
  TImageIO io(&b);
  io.LoadFromFile(dir.File("full.dib"));
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_TRUE(b.GetPixelAs24(1, 1) == Expected(cases[0], 1, 1));
}

TEST(BmpReadTest, FileBackedImages) {
  // Rows of a file-backed image are reached one ScanLine at a time.
  const DepthCase cases[] = {{"f8", 40, 8, Layout::Plain, false, false}, {"f32", 40, 32, Layout::Plain, true, false},
                             {"f1", 40, 1, Layout::Plain, false, false}};
  for (const DepthCase& c : cases) {
    auto r = std::make_unique<Loaded>();
    // Set ahead of the read, so that it applies when the reader allocates the image. The limit of
    // 1 is low enough to put even this tiny picture into file storage.
    r->bitmap.SetFileStorageThreshold(1);
    Bytes f = BuildDepthCase(c);
    TMemoryStream s(f.data(), f.size());
    ReadBMP(s, &r->bitmap, 0, true, &r->mask, false, false, r->progress, r->params);
    ASSERT_FALSE(r->aborted) << r->reason;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) EXPECT_TRUE(r->bitmap.GetPixelAs24(x, y) == Expected(c, x, y)) << c.name;
  }
  // The same stream as the rle8 case, because run-length data reaches pixels differently: moves
  // leave gaps in a row, and literals may run past its end.
  BmpInfoHeaderFields s;
  s.width = 4;
  s.height = 3;
  s.bits = 8;
  s.compression = 1;
  std::vector<TRGB> pal;
  for (int i = 0; i < 256; ++i) pal.push_back(Pal8(i));
  Bytes f = BmpFile(InfoHeader(s), {}, Palette(pal),
                    {3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 1, 0, 2, 5, 0, 0, 0, 4, 6, 7, 8, 9, 0, 1});
  auto r = std::make_unique<Loaded>();
  r->bitmap.SetFileStorageThreshold(1);
  TMemoryStream st(f.data(), f.size());
  ReadBMP(st, &r->bitmap, 0, true, &r->mask, false, false, r->progress, r->params);
  ASSERT_FALSE(r->aborted) << r->reason;
  // One pixel from each row: the literal at the top, the run after the move in the middle, and the
  // last pixel that still fits at the bottom.
  EXPECT_TRUE(r->bitmap.GetPixel24(0, 0) == Pal8(6));
  EXPECT_TRUE(r->bitmap.GetPixel24(2, 1) == Pal8(5));
  EXPECT_TRUE(r->bitmap.GetPixel24(3, 2) == Pal8(2));
}

TEST(BmpReadTest, FuzzSeedsDecode) {
  const std::filesystem::path dir = std::filesystem::path(LUMORA_SOURCE_DIR) / "fuzz/corpus/bmp";
  if (!std::filesystem::exists(dir)) GTEST_SKIP();
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    ReadOptions o;
    // Seeds named .bin have no file header, so the reader has to be told.
    o.headerless = e.path().extension() == ".bin";
    auto r = ReadBytes(LoadBytes(e.path().string()), o);
    EXPECT_FALSE(r->aborted) << e.path() << ": " << r->reason;
    EXPECT_FALSE(r->bitmap.IsEmpty()) << e.path();
    ++n;
  }
  // A folder without seeds counts as a failure, while a folder that doesn't exist only skips the
  // test.
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace lumora
