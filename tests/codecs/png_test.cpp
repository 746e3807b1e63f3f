// PNG codec: decoding of every colour type and depth against ImageMagick and
// the PngSuite references, the buffer formats and parameters, the writer's
// choices checked with pngcheck and ImageMagick, and damaged input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <set>
#include <vector>

#include "codecs/png/png.h"
#include "image/ioparams.h"
#include "io/detect.h"
#include "io/imageio.h"
#include "tests/codecs/png_jpeg_test_util.h"

namespace lumora {
namespace {

using namespace codectest;

// ---------------------------------------------------------------- fixtures

void PutBE32(Bytes& b, uint32_t v) {
  // Most significant byte first, as PNG stores its integers: 300 goes out as 0, 0, 1, 44.
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// The length field counts the data alone, while the CRC covers type and data. An empty chunk
// therefore takes 12 bytes, which is what the damaged-file test cuts off to remove IEND.
Bytes Chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  PutBE32(out, uint32_t(data.size()));
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  PutBE32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
  return out;
}

// Gives the 13 data bytes of an IHDR; the two fixed zeros are the compression and filter methods.
// Nothing is checked, so tests can also ask for a zero width or a depth of 3. Wrapped by Chunk it
// fills 25 bytes.
Bytes Ihdr(uint32_t w, uint32_t h, int depth, int type, int interlace = 0) {
  Bytes d;
  PutBE32(d, w);
  PutBE32(d, h);
  d.push_back(uint8_t(depth));
  d.push_back(uint8_t(type));
  d.push_back(0);
  d.push_back(0);
  d.push_back(uint8_t(interlace));
  return d;
}

Bytes Deflate(const Bytes& raw) {
  // zlib uses n both ways: it goes in as the room in the buffer and comes back as the packed
  // length, to which the buffer is then cut.
  uLongf n = compressBound(uLong(raw.size()));
  Bytes out(n);
  compress2(out.data(), &n, raw.data(), uLong(raw.size()), 9);
  out.resize(n);
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

const Bytes kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A non-interlaced PNG from unfiltered rows; extra chunks go before IDAT.
Bytes MakePng(uint32_t w, uint32_t h, int depth, int type, const std::vector<Bytes>& rows,
              const std::vector<Bytes>& extra = {}) {
  // Rows are taken as given, each behind a filter byte 0, and neither their length nor their
  // number is compared with w and h. The caller has to pack the samples: ten 1-bit pixels are two
  // bytes, a 16-bit RGB pixel is six.
  Bytes raw;
  for (const Bytes& r : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), r.begin(), r.end());
  }
  Bytes out = kSignature;
  Bytes c = Chunk("IHDR", Ihdr(w, h, depth, type));
  out.insert(out.end(), c.begin(), c.end());
  for (const Bytes& e : extra) out.insert(out.end(), e.begin(), e.end());
  c = Chunk("IDAT", Deflate(raw));
  out.insert(out.end(), c.begin(), c.end());
  c = Chunk("IEND", {});
  out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Type and interlace start at -1 because 0 is a real value for both, so a file too short to parse
// cannot pass for a plain gray one.
struct Header {
  int w = 0, h = 0, depth = 0, type = -1, interlace = -1;
};
Header ParseIhdr(const Bytes& png) {
  Header h;
  // The signature (8 bytes) and a complete IHDR chunk (25 bytes) make 33. The fixed offsets below
  // rely on IHDR being the first chunk: its data begins at 8 + 4 + 4 = 16.
  if (png.size() < 33) return h;
  auto be = [&](size_t at) { return int((png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3]); };
  h.w = be(16);
  h.h = be(20);
  h.depth = png[24];
  h.type = png[25];
  h.interlace = png[28];
  return h;
}

// The chunks of a PNG in file order.
std::vector<std::pair<std::string, Bytes>> Chunks(const Bytes& png) {
  std::vector<std::pair<std::string, Bytes>> out;
  size_t at = 8;
  // Twelve bytes are the smallest chunk: length, type and CRC. The walk ends at the first chunk
  // that does not fit in the file, so a cut file yields the complete chunks before the cut. CRCs
  // are not checked here.
  while (at + 12 <= png.size()) {
    const uint32_t len = (uint32_t(png[at]) << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    if (at + 12 + len > png.size()) break;
    out.emplace_back(std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                     Bytes(png.begin() + long(at) + 8, png.begin() + long(at + 8 + len)));
    at += 12 + len;
  }
  return out;
}

// Returns the data of the first chunk of this type. An absent chunk and one without data both give
// an empty result, and later chunks of the same type are ignored, which is why RowFilters gathers
// the IDAT chunks itself.
Bytes ChunkData(const Bytes& png, const std::string& type) {
  for (auto& [t, d] : Chunks(png))
    if (t == type) return d;
  return {};
}

// ---------------------------------------------------------------- codec calls

struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params;
  // The record inside points at the flag and the reason of this very object, so a copied or moved
  // Loaded would report into the old one. Decode therefore creates it on the heap and hands out
  // the pointer.
  Progress progress;
};

std::unique_ptr<Loaded> Decode(const Bytes& png, bool native = false, bool parametersOnly = false) {
  auto l = std::make_unique<Loaded>();
  l->params.NativePixelFormat = native;
  TBorrowedMemoryStream s(png.data(), png.size());
  ReadPngStream(s, &l->bitmap, l->params, parametersOnly, l->progress.rec);
  return l;
}

Bytes Encode(TIEBitmap& b, TIOParamsVals& p, Progress& pr) {
  TMemoryStream s;
  // HasAlphaChannel is asked first because AddAlpha obtains a channel for a plain image simply by
  // calling AlphaChannel(); calling it here regardless could give the source an alpha it did not
  // have.
  WritePngStream(s, &b, p, b.HasAlphaChannel() ? b.AlphaChannel() : nullptr, pr.rec);
  return s.Data();
}

// RGBA (8 bits) of a decoded image as the reader delivered it.
Bytes OurRgba(TIEBitmap& b) {
  Bytes out;
  // An image without an alpha channel is reported with alpha 255, the value ImageMagick gives
  // opaque pixels, so both sides have four bytes per pixel and can be compared directly.
  const bool alpha = b.HasAlphaChannel();
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB c = b.GetPixelAs24(x, y);
      out.push_back(c.r);
      out.push_back(c.g);
      out.push_back(c.b);
      out.push_back(alpha ? b.GetAlpha(x, y) : 255);
    }
  return out;
}

// ImageMagick's RGBA of a file: 16-bit samples, high bytes kept (the reader
// keeps the high byte of 16-bit samples).
bool ImRgba(const std::string& file, Bytes& rgba8, Bytes* rgba16 = nullptr) {
  Bytes raw;
  // The output has eight bytes per pixel, two for each of R, G, B and A, high byte first. Taking
  // every second byte keeps the high ones: 0x12FF becomes 0x12, and an 8-bit 0x80, widened to
  // 0x8080, becomes 0x80 again.
  if (RunTool("convert " + Quote(file) + " -depth 16 -endian MSB rgba:-", &raw) != 0 || raw.empty()) return false;
  rgba8.clear();
  for (size_t i = 0; i + 1 < raw.size(); i += 2) rgba8.push_back(raw[i]);
  if (rgba16) *rgba16 = raw;
  return true;
}

bool AllOpaque(const Bytes& rgba) {
  for (size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i] != 255) return false;
  return true;
}

// ---------------------------------------------------------------- sources for ImageMagick

constexpr int kW = 19, kH = 13;

// Spreads the levels evenly from 0 to 255 so that they survive a reduction to fewer bits exactly:
// 4 levels give 0, 85, 170 and 255. At least 2 levels are needed, as the divisor is levels - 1.
Bytes GraySamples(int levels) {
  Bytes s;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) s.push_back(uint8_t(((x + 3 * y) % levels) * 255 / (levels - 1)));
  return s;
}
Bytes Gray16Samples() {
  Bytes s;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The largest value is 18 * 3001 + 12 * 777 = 63342, so the samples do not wrap, and their
      // low bytes vary too. The high byte goes first, as a PGM with a maximum of 65535 requires.
      const int v = (x * 3001 + y * 777) % 65536;
      s.push_back(uint8_t(v >> 8));
      s.push_back(uint8_t(v));
    }
  return s;
}
Bytes ColourSamples(int colours) {
  Bytes s;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The index reaches at most 18 + 2 * 12 = 42, so asking for 200 or 250 colours gives 43
      // different ones. That is still too many for a 4-bit palette, which holds 16.
      const int i = (x + 2 * y) % colours;
      s.push_back(uint8_t((i * 37) % 256));
      s.push_back(uint8_t((i * 91 + 13) % 256));
      s.push_back(uint8_t((i * 53 + 200) % 256));
    }
  return s;
}
Bytes RgbaSamples(int colours, bool binaryAlpha) {
  Bytes rgb = ColourSamples(colours), out;
  for (size_t p = 0; p < rgb.size() / 3; ++p) {
    out.insert(out.end(), rgb.begin() + long(3 * p), rgb.begin() + long(3 * p + 3));
    // Both kinds make the very first pixel fully transparent, so the fixtures are certain to have
    // alpha. Binary alpha then clears every fifth pixel; the other kind steps by 29: 0, 29, 58 and
    // so on.
    const uint8_t a = binaryAlpha ? ((p % 5) == 0 ? 0 : 255) : uint8_t((p * 29) % 256);
    out.push_back(a);
  }
  return out;
}

struct ImCase {
  const char* name;
  int source;  // 0 gray levels, 1 gray 16, 2 colours, 3 RGBA, 4 RGBA binary alpha
  // Number of gray levels for source 0 and of colours for sources 2 to 4; the 16-bit gray source
  // does not use it.
  int levels;
  const char* args;
  // The IHDR values the options should lead to. The reading test checks them first, so a tool that
  // chose another format is reported as a bad fixture and not as a reader error.
  int depth, type, interlace;
};

// The name also becomes the fixture's file name and the key by which the native-format test finds
// its case, so names must be unique and fit for a file name.
const ImCase kImCases[] = {
    {"gray1", 0, 2, "-define png:color-type=0 -define png:bit-depth=1", 1, 0, 0},
    {"gray2", 0, 4, "-define png:color-type=0 -define png:bit-depth=2", 2, 0, 0},
    {"gray4", 0, 16, "-define png:color-type=0 -define png:bit-depth=4", 4, 0, 0},
    {"gray8", 0, 256, "-define png:color-type=0 -define png:bit-depth=8", 8, 0, 0},
    {"gray16", 1, 0, "-define png:color-type=0 -define png:bit-depth=16", 16, 0, 0},
    {"rgb8", 2, 250, "-define png:color-type=2 -define png:bit-depth=8", 8, 2, 0},
    {"rgb16", 2, 250, "-depth 16 -define png:color-type=2 -define png:bit-depth=16", 16, 2, 0},
    {"palette4", 2, 4, "-define png:color-type=3", 4, 3, 0},
    {"palette8", 2, 200, "-define png:color-type=3 -define png:bit-depth=8", 8, 3, 0},
    {"palette_trns", 4, 6, "-define png:color-type=3", 4, 3, 0},
    {"gray_alpha8", 3, 1, "-colorspace gray -define png:color-type=4 -define png:bit-depth=8", 8, 4, 0},
    {"gray_alpha16", 3, 1, "-colorspace gray -depth 16 -define png:color-type=4 -define png:bit-depth=16", 16, 4,
     0},
    {"rgba8", 3, 250, "-define png:color-type=6 -define png:bit-depth=8", 8, 6, 0},
    {"rgba16", 3, 250, "-depth 16 -define png:color-type=6 -define png:bit-depth=16", 16, 6, 0},
    {"gray1_interlaced", 0, 2, "-interlace PNG -define png:color-type=0 -define png:bit-depth=1", 1, 0, 1},
    {"gray4_interlaced", 0, 16, "-interlace PNG -define png:color-type=0 -define png:bit-depth=4", 4, 0, 1},
    {"rgb8_interlaced", 2, 250, "-interlace PNG -define png:color-type=2 -define png:bit-depth=8", 8, 2, 1},
    {"palette8_interlaced", 2, 200, "-interlace PNG -define png:color-type=3 -define png:bit-depth=8", 8, 3, 1},
    {"rgba8_interlaced", 3, 250, "-interlace PNG -define png:color-type=6 -define png:bit-depth=8", 8, 6, 1},
    {"rgba16_interlaced", 3, 250, "-interlace PNG -depth 16 -define png:color-type=6 -define png:bit-depth=16", 16,
     6, 1},
};

// Makes the fixture of a case with ImageMagick; empty on failure.
Bytes MakeWithIm(const TempDir& dir, const ImCase& c) {
  // Writes the samples in the Netpbm format that suits the source and lets convert turn them into
  // a PNG. The result stays in dir as the case name plus .png, where the tests later have
  // ImageMagick read the same file back.
  std::string src;
  switch (c.source) {
    case 0:
      src = dir.File(std::string(c.name) + ".pgm");
      WriteFile(src, Pnm(kW, kH, 1, GraySamples(c.levels)));
      break;
    case 1:
      src = dir.File(std::string(c.name) + ".pgm");
      WriteFile(src, Pnm(kW, kH, 1, Gray16Samples(), 65535));
      break;
    case 2:
      src = dir.File(std::string(c.name) + ".ppm");
      WriteFile(src, Pnm(kW, kH, 3, ColourSamples(c.levels)));
      break;
    default:
      src = dir.File(std::string(c.name) + ".pam");
      WriteFile(src, PamRgba(kW, kH, RgbaSamples(c.levels, c.source == 4)));
      break;
  }
  const std::string out = dir.File(std::string(c.name) + ".png");
  if (RunTool("convert " + Quote(src) + " " + c.args + " " + Quote("PNG:" + out)) != 0) return {};
  return ReadFile(out);
}

// ---------------------------------------------------------------- reading

TEST(PngRead, EveryColourTypeAndDepthMatchesImageMagick) {
  LUMORA_NEED_TOOL("convert");
  TempDir dir;
  for (const ImCase& c : kImCases) {
    SCOPED_TRACE(c.name);
    const Bytes png = MakeWithIm(dir, c);
    ASSERT_FALSE(png.empty());
    const Header h = ParseIhdr(png);
    // Without these checks a tool that ignored an option would quietly leave a colour type or
    // depth untested.
    ASSERT_EQ(h.depth, c.depth) << "fixture not made as intended";
    ASSERT_EQ(h.type, c.type) << "fixture not made as intended";
    ASSERT_EQ(h.interlace, c.interlace) << "fixture not made as intended";

    auto l = Decode(png);
    ASSERT_FALSE(l->progress.aborted) << l->progress.reason;
    EXPECT_EQ(l->params.Width, kW);
    EXPECT_EQ(l->params.Height, kH);
    EXPECT_EQ(l->params.StoredWidth, kW);
    EXPECT_EQ(l->params.BitsPerSample, c.depth);
    // Samples per pixel indexed by PNG colour type: gray 1, RGB 3, palette 1, gray with alpha 2,
    // RGBA 4. Types 1 and 5 do not exist and hold 0.
    const int spp[] = {1, 0, 3, 1, 2, 0, 4};
    EXPECT_EQ(l->params.SamplesPerPixel, spp[c.type]);
    EXPECT_EQ(l->params.PngInterlaced, c.interlace != 0);
    // Without the native option 1-bit gray is the one kind that keeps its own format; the rest,
    // 16-bit samples included, arrive as 24-bit colour.
    EXPECT_EQ(l->bitmap.PixelFormat(), c.type == 0 && c.depth == 1 ? ie1g : ie24RGB);

    Bytes im;
    ASSERT_TRUE(ImRgba(dir.File(std::string(c.name) + ".png"), im));
    const Bytes ours = OurRgba(l->bitmap);
    // An alpha channel has to appear exactly when ImageMagick finds a pixel that is not opaque.
    EXPECT_EQ(l->bitmap.HasAlphaChannel(), !AllOpaque(im));
    // Compare reports 1000 for arrays of different length, so a wrong image size fails here as
    // well.
    EXPECT_EQ(Compare(ours, im).max, 0);
  }
}

TEST(PngRead, NativeFormatsKeepGrayPaletteAndSixteenBitColour) {
  LUMORA_NEED_TOOL("convert");
  TempDir dir;
  struct Case {
    const char* name;
    TIEPixelFormat format;
  };
  // The native option keeps 8-bit and 16-bit gray, 8-bit palettes and 16-bit RGB. The 4-bit gray
  // and the 4-bit palette fixture still become ie24RGB, so asking for native does not mean that
  // every file keeps its layout.
  const Case cases[] = {{"gray8", ie8g},      {"gray16", ie16g}, {"palette8", ie8p}, {"palette_trns", ie24RGB},
                        {"gray4", ie24RGB},   {"gray1", ie1g},   {"rgb16", ieRGB48}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const ImCase* c = nullptr;
    for (const ImCase& x : kImCases)
      if (std::string(x.name) == k.name) c = &x;
    ASSERT_NE(c, nullptr);
    const Bytes png = MakeWithIm(dir, *c);
    auto l = Decode(png, true);
    ASSERT_FALSE(l->progress.aborted) << l->progress.reason;
    EXPECT_EQ(l->bitmap.PixelFormat(), k.format);
    Bytes im8, im16;
    ASSERT_TRUE(ImRgba(dir.File(std::string(k.name) + ".png"), im8, &im16));
    if (k.format == ie16g) {
      // Every 16-bit sample as stored.
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          // Eight bytes per pixel in ImageMagick's 16-bit RGBA: pixel (2, 1) starts at (19 + 2) *
          // 8 = 168. For gray the red sample is enough.
          const size_t at = (size_t(y) * kW + x) * 8;
          ASSERT_EQ(l->bitmap.GetPixel16(x, y), (im16[at] << 8) | im16[at + 1]) << x << "," << y;
        }
    } else if (k.format == ieRGB48) {
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const size_t at = (size_t(y) * kW + x) * 8;
          const TRGB48 p = l->bitmap.GetPixel48(x, y);
          ASSERT_EQ(p.r, (im16[at] << 8) | im16[at + 1]) << x << "," << y;
          ASSERT_EQ(p.g, (im16[at + 2] << 8) | im16[at + 3]) << x << "," << y;
          ASSERT_EQ(p.b, (im16[at + 4] << 8) | im16[at + 5]) << x << "," << y;
        }
    } else if (k.format == ie8p) {
      // The bitmap's palette has 256 entries whatever the file stores, while the parameters keep
      // the file's own count, which is the PLTE length divided by 3.
      EXPECT_EQ(l->bitmap.PaletteLength(), 256);
      EXPECT_FALSE(l->bitmap.HasAlphaChannel());
      EXPECT_EQ(size_t(l->params.ColorMapCount()), ChunkData(png, "PLTE").size() / 3);
      EXPECT_EQ(Compare(OurRgba(l->bitmap), im8).max, 0);
    } else if (k.format == ie8g) {
      EXPECT_EQ(Compare(OurRgba(l->bitmap), im8).max, 0);
    }
  }
}

TEST(PngRead, SixteenBitSamplesKeepTheirHighByte) {
  // One pixel of three two-byte samples. The first, 0x12FF, tells cutting from rounding: scaled
  // and rounded to 8 bits it would be 0x13, but 0x12 is expected.
  Bytes row = {0x12, 0xFF, 0x34, 0x01, 0xAB, 0x80};
  auto l = Decode(MakePng(1, 1, 16, 2, {row}));
  ASSERT_FALSE(l->progress.aborted) << l->progress.reason;
  ASSERT_EQ(l->bitmap.PixelFormat(), ie24RGB);
  EXPECT_EQ(l->bitmap.GetPixel24(0, 0), MakeRGB(0x12, 0x34, 0xAB));
  EXPECT_EQ(l->params.BitsPerSample, 16);
}

TEST(PngRead, OneBitPaletteGivesItsTwoColours) {
  const Bytes plte = {255, 0, 0, 0, 0, 255};
  // The leftmost pixel is the highest bit: 0xA5 is 10100101 and gives the first eight pixels, 0x40
  // starts with 01 and gives the last two. Its other six bits are padding and must not show up as
  // pixels.
  auto l = Decode(MakePng(10, 1, 1, 3, {{0xA5, 0x40}}, {Chunk("PLTE", plte)}));
  ASSERT_FALSE(l->progress.aborted) << l->progress.reason;
  ASSERT_EQ(l->bitmap.PixelFormat(), ie24RGB);
  const bool bits[10] = {1, 0, 1, 0, 0, 1, 0, 1, 0, 1};
  for (int x = 0; x < 10; ++x)
    EXPECT_EQ(l->bitmap.GetPixel24(x, 0), bits[x] ? MakeRGB(0, 0, 255) : MakeRGB(255, 0, 0)) << x;
  ASSERT_EQ(l->params.ColorMapCount(), 2);
  EXPECT_EQ(l->params.ColorMap[1], MakeRGB(0, 0, 255));
}

TEST(PngRead, PaletteTransparencyBecomesAlphaUnlessNative) {
  const Bytes plte = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  // Shorter than the palette: entries 0 and 1 get alpha 0 and 128, and entry 2, which has no value
  // here, counts as opaque.
  const Bytes trns = {0, 128};
  const Bytes png = MakePng(3, 1, 8, 3, {{0, 1, 2}}, {Chunk("PLTE", plte), Chunk("tRNS", trns)});
  auto l = Decode(png);
  ASSERT_FALSE(l->progress.aborted) << l->progress.reason;
  ASSERT_EQ(l->bitmap.PixelFormat(), ie24RGB);
  ASSERT_TRUE(l->bitmap.HasAlphaChannel());
  EXPECT_FALSE(l->bitmap.AlphaChannel()->Full());
  EXPECT_EQ(l->bitmap.GetPixel24(1, 0), MakeRGB(40, 50, 60));
  EXPECT_EQ(l->bitmap.GetAlpha(0, 0), 0);
  EXPECT_EQ(l->bitmap.GetAlpha(1, 0), 128);
  EXPECT_EQ(l->bitmap.GetAlpha(2, 0), 255);

  // The native palette image keeps the indices and carries no alpha channel, so the tRNS values do
  // not appear in its pixels. Entries past the end of PLTE are black.
  auto n = Decode(png, true);
  ASSERT_FALSE(n->progress.aborted);
  ASSERT_EQ(n->bitmap.PixelFormat(), ie8p);
  EXPECT_FALSE(n->bitmap.HasAlphaChannel());
  EXPECT_EQ(n->bitmap.GetPixel8(2, 0), 2);
  EXPECT_EQ(n->bitmap.PaletteEntry(2), MakeRGB(70, 80, 90));
  EXPECT_EQ(n->bitmap.PaletteEntry(3), MakeRGB(0, 0, 0));
}

TEST(PngRead, ResolutionFromPhys) {
  auto phys = [](uint32_t x, uint32_t y, int unit) {
    Bytes d;
    PutBE32(d, x);
    PutBE32(d, y);
    d.push_back(uint8_t(unit));
    return Chunk("pHYs", d);
  };
  struct Case {
    std::vector<Bytes> extra;
    int dx, dy;
  };
  // Unit 1 means pixels per metre: 2835 * 0.0254 = 72.009 gives 72, and 11811 * 0.0254 = 299.9994
  // gives 300, so the reader has to round, not cut. Unit 0 states only a ratio, so the default of
  // 300 stays, as it does without the chunk.
  const Case cases[] = {{{}, 300, 300}, {{phys(2835, 2835, 1)}, 72, 72}, {{phys(11811, 3937, 1)}, 300, 100},
                        {{phys(2835, 2835, 0)}, 300, 300}};
  for (const Case& c : cases) {
    auto l = Decode(MakePng(1, 1, 8, 0, {{7}}, c.extra), false, true);
    ASSERT_FALSE(l->progress.aborted);
    EXPECT_EQ(l->params.DpiX(), c.dx);
    EXPECT_EQ(l->params.DpiY(), c.dy);
  }
}

TEST(PngRead, TextsBackgroundAndParametersOnly) {
  auto text = [](const std::string& k, const std::string& v) {
    Bytes d(k.begin(), k.end());
    d.push_back(0);
    d.insert(d.end(), v.begin(), v.end());
    return Chunk("tEXt", d);
  };
  // After the key come its terminating zero and the compression method 0, then the zlib stream.
  Bytes ztxt = {'N', 'o', 't', 'e', 0, 0};
  const Bytes z = Deflate(Bytes{'s', 'q', 'u', 'e', 'e', 'z', 'e', 'd'});
  ztxt.insert(ztxt.end(), z.begin(), z.end());
  const Bytes bkgd = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};  // 16-bit RGB
  Bytes itxt = Text("Comment");
  // In order: the end of the key, the flag for uncompressed text, the method, the language "de"
  // with its zero, an empty translated key with its zero, and the UTF-8 text.
  const Bytes itxtRest = {0, 0, 0, 'd', 'e', 0, 0, 'u', 't', 'f', ' ', 0xC3, 0xBC};
  itxt.insert(itxt.end(), itxtRest.begin(), itxtRest.end());
  const Bytes png = MakePng(2, 1, 16, 2, {Bytes(12, 0)},
                            {text("Title", "A test"), Chunk("zTXt", ztxt), Chunk("iTXt", itxt), Chunk("bKGD", bkgd)});
  TIEBitmap untouched;
  auto l = Decode(png, false, true);
  ASSERT_FALSE(l->progress.aborted) << l->progress.reason;
  EXPECT_TRUE(l->bitmap.IsEmpty());
  EXPECT_EQ(l->params.Width, 2);
  EXPECT_EQ(l->params.Height, 1);
  EXPECT_EQ(l->params.PngTextKeys, (std::vector<std::string>{"Title", "Note", "Comment"}));
  EXPECT_EQ(l->params.PngTextValues, (std::vector<std::string>{"A test", "squeezed", "utf \xC3\xBC"}));
  // A 16-bit background keeps the high byte of each channel, like the pixels do.
  EXPECT_EQ(l->params.PngBackground, MakeRGB(0x12, 0x56, 0x9A));

  // Background of 8-bit files: the values themselves; of palette files: the entry.
  auto g = Decode(MakePng(1, 1, 8, 0, {{1}}, {Chunk("bKGD", {0, 200})}), false, true);
  EXPECT_EQ(g->params.PngBackground, MakeRGB(200, 200, 200));
  // Gray backgrounds are two bytes on the scale of the file's depth, so 15 at 4 bits is white and
  // has to be stretched to 255, whereas 200 at 8 bits is used as it is.
  auto g4 = Decode(MakePng(1, 1, 4, 0, {{0x10}}, {Chunk("bKGD", {0, 15})}), false, true);
  EXPECT_EQ(g4->params.PngBackground, MakeRGB(255, 255, 255));
  auto p = Decode(MakePng(1, 1, 8, 3, {{0}}, {Chunk("PLTE", {1, 2, 3, 4, 5, 6}), Chunk("bKGD", {1})}), false, true);
  EXPECT_EQ(p->params.PngBackground, MakeRGB(4, 5, 6));
}

TEST(PngRead, IsPngStreamLooksAtTheFirstFourBytes) {
  Bytes png = MakePng(1, 1, 8, 0, {{0}});
  TBorrowedMemoryStream s(png.data(), png.size());
  EXPECT_TRUE(IsPngStream(s));
  // The check must leave the stream where it was, or a reader started afterwards would miss the
  // signature.
  EXPECT_EQ(s.Position(), 0);
  Bytes other = png;
  other[1] = 'Q';
  TBorrowedMemoryStream o(other.data(), other.size());
  EXPECT_FALSE(IsPngStream(o));
  // The first four bytes are right here and the answer is still no, so a stream this short is
  // turned down for its length.
  Bytes shortOne(png.begin(), png.begin() + 5);
  TBorrowedMemoryStream t(shortOne.data(), shortOne.size());
  EXPECT_FALSE(IsPngStream(t));
}

// ---------------------------------------------------------------- damaged input

// A 256 x 128 RGB image of random rows (so the compressed data is long
// enough to cut in the middle).
Bytes VariedPng(std::vector<Bytes>* rowsOut = nullptr) {
  std::vector<Bytes> rows;
  // A fixed seed gives the same picture on every run. The arithmetic wraps at 32 bits, and the top
  // byte is used because the low bits of such a generator repeat quickly.
  uint32_t seed = 12345;
  for (int y = 0; y < 128; ++y) {
    Bytes r;
    for (int x = 0; x < 256 * 3; ++x) {
      seed = seed * 1103515245u + 12345u;
      r.push_back(uint8_t(seed >> 24));
    }
    rows.push_back(r);
  }
  if (rowsOut) *rowsOut = rows;
  return MakePng(256, 128, 8, 2, rows);
}

TEST(PngRead, DamagedFilesAbortWithAReason) {
  std::vector<Bytes> rows;
  const Bytes good = VariedPng(&rows);
  // Offset 33 is where the IDAT length field starts; the type is at idat + 4 and the data at idat
  // + 8.
  const size_t idat = 8 + 25;  // after the signature and IHDR
  struct Case {
    std::string name;
    Bytes data;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"signature only", Bytes(good.begin(), good.begin() + 8)});
  // Twenty bytes end after the width, in the middle of the IHDR data.
  cases.push_back({"cut in IHDR", Bytes(good.begin(), good.begin() + 20)});
  cases.push_back({"cut in IDAT", Bytes(good.begin(), good.begin() + long(good.size() / 2))});
  cases.push_back({"no IEND", Bytes(good.begin(), good.end() - 12)});
  Bytes badIhdrCrc = good;
  // Offset 29 is the first CRC byte of IHDR: 8 for the signature, 4 for the length, 4 for the type
  // and 13 for the data.
  badIhdrCrc[8 + 21] ^= 0xFF;
  cases.push_back({"IHDR CRC", badIhdrCrc});
  Bytes badIdatCrc = good;
  // The last 12 bytes are IEND, so the byte before them is the end of the IDAT checksum. The pixel
  // data itself is intact in this case.
  badIdatCrc[good.size() - 12 - 1] ^= 0x01;
  cases.push_back({"IDAT CRC", badIdatCrc});
  Bytes badData = good;
  // The data starts at idat + 8 with the two-byte zlib header. Starting two bytes later leaves
  // that header valid, so the error has to be found inside the deflate stream.
  for (size_t i = idat + 10; i < idat + 30; ++i) badData[i] ^= 0x5A;
  // Fix the CRC so that only the deflate data is wrong.
  {
    const uint32_t len = (uint32_t(badData[idat]) << 24) | (badData[idat + 1] << 16) | (badData[idat + 2] << 8) |
                         badData[idat + 3];
    const uint32_t crc = uint32_t(crc32(0, badData.data() + idat + 4, uInt(len + 4)));
    for (int i = 0; i < 4; ++i) badData[idat + 8 + len + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
  }
  cases.push_back({"bad deflate data", badData});
  Bytes badSig = good;
  // The first four bytes still match, so this file passes as far as IsPngStream compares and has
  // to be caught by a look at the remaining signature bytes.
  badSig[4] = 0x0A;
  cases.push_back({"damaged signature", badSig});
  cases.push_back({"bad depth", MakePng(4, 4, 3, 2, std::vector<Bytes>(4, Bytes(12, 0)))});
  cases.push_back({"bad colour type", MakePng(4, 4, 8, 1, std::vector<Bytes>(4, Bytes(4, 0)))});
  cases.push_back({"zero width", MakePng(0, 4, 8, 0, std::vector<Bytes>(4, Bytes()))});
  // Declares 100000 x 100000 RGB with a few bytes of data: refused before
  // anything is allocated.
  {
    Bytes bomb = kSignature;
    Bytes c = Chunk("IHDR", Ihdr(100000, 100000, 8, 2));
    bomb.insert(bomb.end(), c.begin(), c.end());
    c = Chunk("IDAT", Deflate(Bytes(4096, 0)));
    bomb.insert(bomb.end(), c.begin(), c.end());
    c = Chunk("IEND", {});
    bomb.insert(bomb.end(), c.begin(), c.end());
    // Has to remain the last case: the checks after the loop fetch it again with cases.back().
    cases.push_back({"size bomb", bomb});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = Decode(c.data);
    EXPECT_TRUE(l->progress.aborted);
    EXPECT_FALSE(l->progress.reason.empty());
  }
  auto cut = Decode(Bytes(good.begin(), good.begin() + long(good.size() / 2)));
  EXPECT_EQ(cut->progress.reason, "truncated PNG data");
  // The rows decoded before the cut are kept.
  ASSERT_EQ(cut->bitmap.Width(), 256);
  // The random rows hardly compress, so half of the file holds about 64 of the 128 rows. Checking
  // 20 leaves a wide margin for data still held back in the decompressor at the cut.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 256; ++x)
      ASSERT_EQ(cut->bitmap.GetPixel24(x, y), MakeRGB(rows[size_t(y)][size_t(3 * x)], rows[size_t(y)][size_t(3 * x + 1)],
                                                       rows[size_t(y)][size_t(3 * x + 2)]));
  auto bomb = Decode(cases.back().data);
  EXPECT_NE(bomb->progress.reason.find("does not fit the file size"), std::string::npos) << bomb->progress.reason;
  EXPECT_TRUE(bomb->bitmap.IsEmpty());
  auto crc = Decode(badIhdrCrc);
  EXPECT_NE(crc->progress.reason.find("CRC"), std::string::npos) << crc->progress.reason;
}

// ---------------------------------------------------------------- PngSuite

std::string SuiteDir() { return std::string(LUMORA_CORPUS_DIR) + "/pngsuite"; }

// Collects every run of digits and skips everything else, so nested arrays come out flat: [[12,
// 0], [255]] gives 12, 0, 255. Signs, fractions and digits inside key names are not understood. A
// missing file gives an empty list.
std::vector<int> JsonInts(const std::string& file) {
  std::ifstream in(file);
  std::vector<int> v;
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // -1 means that no number is under way, which keeps a real 0 apart from a gap between numbers.
  int cur = -1;
  for (char ch : s) {
    if (ch >= '0' && ch <= '9') {
      cur = (cur < 0 ? 0 : cur * 10) + (ch - '0');
    } else if (cur >= 0) {
      v.push_back(cur);
      cur = -1;
    }
  }
  if (cur >= 0) v.push_back(cur);
  return v;
}

TEST(PngSuite, ValidFilesDecodeToTheirReferencesAndBrokenOnesAbort) {
  std::error_code ec;
  if (!std::filesystem::is_directory(SuiteDir(), ec)) GTEST_SKIP() << "no PngSuite at " << SuiteDir();
  // Reference of each input (INDEX.tsv: suite, file, role, expectation, description, input).
  std::map<std::string, std::string> ref;
  {
    std::ifstream index(std::string(LUMORA_CORPUS_DIR) + "/INDEX.tsv");
    std::string line;
    while (std::getline(index, line)) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      std::string cell;
      while (std::getline(ss, cell, '\t')) f.push_back(cell);
      if (f.size() < 6 || f[0] != "pngsuite" || f[2] != "ref") continue;
      const bool to8 = f[1].find("_to8") != std::string::npos;
      // An input can have several references. The first one found is taken, and one marked _to8
      // gives way to a later one without that mark, since the unmarked kind allows an exact
      // comparison.
      if (!ref.count(f[5]) || (!to8 && ref[f[5]].find("_to8") != std::string::npos)) ref[f[5]] = f[1];
    }
  }
  int valid = 0, broken = 0, compared = 0;
  for (const auto& e : std::filesystem::directory_iterator(SuiteDir())) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".png") continue;
    SCOPED_TRACE(name);
    const Bytes data = ReadFile(e.path().string());
    auto l = Decode(data);
    // Takes the part after the last underscore. Without one, rfind returns npos and adding 1 wraps
    // to 0, which leaves the whole name. In PngSuite a leading x marks the files that are meant to
    // be broken.
    const std::string base = name.substr(name.rfind('_') + 1);
    if (base[0] == 'x') {
      EXPECT_TRUE(l->progress.aborted);
      EXPECT_FALSE(l->progress.reason.empty());
      ++broken;
      continue;
    }
    ASSERT_FALSE(l->progress.aborted) << l->progress.reason;
    ++valid;
    auto it = ref.find(name);
    if (it == ref.end()) continue;
    const std::vector<int> want = JsonInts(SuiteDir() + "/" + it->second);
    // A value above 255 shows that the reference has 16-bit samples; these are cut to the high
    // byte as the reader does, so 40000 becomes 156.
    const bool sixteen = *std::max_element(want.begin(), want.end()) > 255;
    const bool rounded = it->second.find("_to8") != std::string::npos;
    const Bytes ours = OurRgba(l->bitmap);
    ASSERT_EQ(ours.size(), want.size());
    const bool oneBitWithTrns = l->params.BitsPerSample == 1;  // tRNS of 1-bit images is not read
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      if (oneBitWithTrns && i % 4 == 3) continue;
      const int w = sixteen ? want[i] >> 8 : want[i];
      worst = std::max(worst, std::abs(int(ours[i]) - w));
    }
    // References already reduced to 8 bits were rounded, while the reader cuts, so they may differ
    // by one. Others must match exactly.
    EXPECT_LE(worst, rounded ? 1 : 0) << it->second;
    ++compared;
  }
  // Lower bounds on the counts, so that a directory with few files, or an index that matches none
  // of them, cannot let the test pass without having compared anything.
  EXPECT_GT(valid, 100);
  EXPECT_GE(broken, 14);
  EXPECT_GT(compared, 80);
}

// ---------------------------------------------------------------- writing

struct WriteCase {
  std::string name;
  std::function<void(TIEBitmap&)> make;
  // The samples per pixel and bits per sample asked of the writer; what it makes of them is in the
  // expected IHDR fields below.
  int spp, bps;
  bool interlaced;
  int depth, type, interlace;  // expected IHDR
};

// Fills the alpha channel of b, which b keeps; the returned pointer is only a view of it. The
// partial pattern starts with 0 at the top-left corner, the other one is 255 throughout.
TIEBitmap* AddAlpha(TIEBitmap& b, bool partial) {
  TIEBitmap* a = b.AlphaChannel();
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) a->SetPixel8(x, y, partial ? uint8_t((x * 40 + y * 7) % 256) : 255);
  return a;
}

void FewColours(TIEBitmap& b, int n) {
  b.Allocate(23, 9, ie24RGB);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 23; ++x) {
      // The index ends at 22 + 8 = 30, so asking for 40 colours gives 31, all different. That is
      // more than the 16 a 4-bit palette can hold.
      const int i = (x + y) % n;
      b.SetPixel24(x, y, MakeRGB(uint8_t(i * 60 % 256), uint8_t(255 - i * 17), uint8_t(i * 101 % 256)));
    }
}

// What ImageMagick should decode from the file: the source colours, with the
// alpha the writer keeps.
Bytes ExpectedRgba(TIEBitmap& b, bool keepAlpha, bool binaryAlpha) {
  Bytes out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      TRGB c = b.GetPixelAs24(x, y);
      uint8_t a = 255;
      if (keepAlpha && b.HasAlphaChannel()) a = b.GetAlpha(x, y);
      if (binaryAlpha) a = a == 255 ? 255 : 0;
      out.push_back(c.r);
      out.push_back(c.g);
      out.push_back(c.b);
      out.push_back(a);
    }
  return out;
}

TEST(PngWrite, OutputPassesPngcheckAndImageMagickReadsWhatWasMeant) {
  LUMORA_NEED_TOOL("convert");
  LUMORA_NEED_TOOL("pngcheck");
  // The asked and the expected values differ in places: 3 bits per sample is not a PNG depth and
  // comes out as 8, and an alpha channel that is 255 everywhere is dropped, which turns the
  // expected type from 6 into 2.
  std::vector<WriteCase> cases = {
      {"rgb", [](TIEBitmap& b) { FillPattern(b, 31, 17); }, 3, 8, false, 8, 2, 0},
      {"rgb interlaced", [](TIEBitmap& b) { FillPattern(b, 31, 17); }, 3, 8, true, 8, 2, 1},
      {"rgba", [](TIEBitmap& b) { FillPattern(b, 31, 17); AddAlpha(b, true); }, 3, 8, false, 8, 6, 0},
      {"rgba interlaced", [](TIEBitmap& b) { FillPattern(b, 31, 17); AddAlpha(b, true); }, 3, 8, true, 8, 6, 1},
      {"opaque alpha", [](TIEBitmap& b) { FillPattern(b, 31, 17); AddAlpha(b, false); }, 3, 8, false, 8, 2, 0},
      {"palette 4 bits", [](TIEBitmap& b) { FewColours(b, 11); }, 1, 4, false, 4, 3, 0},
      {"palette 2 bits", [](TIEBitmap& b) { FewColours(b, 3); }, 1, 2, false, 2, 3, 0},
      {"palette 8 bits interlaced", [](TIEBitmap& b) { FewColours(b, 40); }, 1, 8, true, 8, 3, 1},
      {"palette, 3 bits asked", [](TIEBitmap& b) { FewColours(b, 40); }, 1, 3, false, 8, 3, 0},
      {"palette from ie8p",
       [](TIEBitmap& b) {
         b.Allocate(20, 6, ie8p);
         for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)));
         // The indices run up to 19 * 13 + 5 = 252 without a repeat, so 120 palette entries are in
         // use and 8 bits are needed.
         for (int y = 0; y < 6; ++y)
           for (int x = 0; x < 20; ++x) b.SetPixel8(x, y, uint8_t(x * 13 + y));
       },
       1, 8, false, 8, 3, 0},
      {"palette 4 bits from ie8p",
       [](TIEBitmap& b) {
         b.Allocate(20, 6, ie8p);
         for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, MakeRGB(uint8_t(i), uint8_t(i * 7), uint8_t(255 - i)));
         // Uses the ten indices 0, 25, 50 up to 225. Most of them do not fit in 4 bits, so the
         // writer must renumber the entries in use and cannot copy the source indices.
         for (int y = 0; y < 6; ++y)
           for (int x = 0; x < 20; ++x) b.SetPixel8(x, y, uint8_t(((x + y) % 10) * 25));
       },
       1, 4, false, 4, 3, 0},
      {"gray from 24 bits",
       [](TIEBitmap& b) {
         b.Allocate(16, 16, ie24RGB);
         // Each of the 256 gray values occurs once, with equal red, green and blue, which is what
         // lets a 24-bit source become a gray file.
         for (int y = 0; y < 16; ++y)
           for (int x = 0; x < 16; ++x) b.SetPixel24(x, y, MakeRGB(uint8_t(y * 16 + x), uint8_t(y * 16 + x), uint8_t(y * 16 + x)));
       },
       1, 8, false, 8, 0, 0},
      {"gray ie8g",
       [](TIEBitmap& b) {
         b.Allocate(16, 16, ie8g);
         for (int y = 0; y < 16; ++y)
           for (int x = 0; x < 16; ++x) b.SetPixel8(x, y, uint8_t(255 - (y * 16 + x)));
       },
       1, 8, false, 8, 0, 0},
      {"gray ie16g",
       [](TIEBitmap& b) {
         b.Allocate(16, 4, ie16g);
         for (int y = 0; y < 4; ++y)
           for (int x = 0; x < 16; ++x) b.SetPixel16(x, y, uint16_t(x * 4099 + y * 3));
       },
       1, 16, false, 16, 0, 0},
      {"one bit ie1g",
       [](TIEBitmap& b) {
         b.Allocate(21, 5, ie1g);
         // A width of 21 is not a multiple of 8, so each row ends with a partly used byte: two
         // full ones and 5 bits.
         for (int y = 0; y < 5; ++y)
           for (int x = 0; x < 21; ++x) b.SetPixel1(x, y, (x * y) % 3 == 0);
       },
       1, 1, false, 1, 0, 0},
      {"one bit interlaced",
       [](TIEBitmap& b) {
         b.Allocate(21, 5, ie1g);
         for (int y = 0; y < 5; ++y)
           for (int x = 0; x < 21; ++x) b.SetPixel1(x, y, (x + y) % 3 == 0);
       },
       1, 1, true, 1, 0, 1},
      {"cmyk source",
       [](TIEBitmap& b) {
         b.Allocate(8, 8, ieCMYK);
         for (int y = 0; y < 8; ++y)
           for (int x = 0; x < 8; ++x) b.SetPixelCMYK(x, y, TCMYK{uint8_t(x * 30), uint8_t(y * 30), 200, 255});
       },
       3, 8, false, 8, 2, 0},
  };
  TempDir dir;
  for (WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    c.make(b);
    TIOParamsVals p;
    p.SamplesPerPixel = c.spp;
    p.BitsPerSample = c.bps;
    p.PngInterlaced = c.interlaced;
    Progress pr;
    const Bytes png = Encode(b, p, pr);
    ASSERT_FALSE(pr.aborted) << pr.reason;
    const Header h = ParseIhdr(png);
    EXPECT_EQ(h.depth, c.depth);
    EXPECT_EQ(h.type, c.type);
    EXPECT_EQ(h.interlace, c.interlace);
    const std::string file = dir.File("out.png");
    WriteFile(file, png);
    std::string err;
    Bytes out;
    EXPECT_EQ(RunTool("pngcheck " + Quote(file), &out, &err), 0) << std::string(out.begin(), out.end()) << err;

    Bytes im;
    ASSERT_TRUE(ImRgba(file, im));
    if (c.type == 3) {
      const Bytes plte = ChunkData(png, "PLTE");
      // A palette may not have more entries than the depth can address, for instance 4 at 2 bits.
      EXPECT_LE(plte.size() / 3, size_t(1) << c.depth);
    }
    Bytes want = ExpectedRgba(b, true, false);
    if (b.PixelFormat() == ie16g)
      for (size_t i = 0; i < want.size(); i += 4) want[i] = want[i + 1] = want[i + 2] = want[i];
    // A CMYK source has no RGB values of its own, so the expected ones come from the library's
    // conversion of a copy. The source itself is left as it was.
    if (b.PixelFormat() == ieCMYK) {
      TIEBitmap copy;
      copy.Assign(&b);
      copy.ConvertTo(ie24RGB);
      want = ExpectedRgba(copy, false, false);
    }
    EXPECT_EQ(Compare(im, want).max, 0);

    // And the reader gets back what was written.
    auto l = Decode(png);
    ASSERT_FALSE(l->progress.aborted) << l->progress.reason;
    // The file was already found equal to the source through ImageMagick, so an error here lies in
    // the reader and not in the writer.
    EXPECT_EQ(Compare(OurRgba(l->bitmap), im).max, 0);
  }
}

TEST(PngWrite, SixteenBitGrayKeepsEverySample) {
  TIEBitmap b(5, 1, ie16g);
  // The ends of the range, two values that differ in the low byte alone, and 0x1234, which would
  // come back as 0x3412 if the bytes were swapped.
  const uint16_t v[5] = {0, 1, 0x1234, 0xFFFE, 0xFFFF};
  for (int x = 0; x < 5; ++x) b.SetPixel16(x, 0, v[x]);
  TIOParamsVals p;
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 16;
  Progress pr;
  const Bytes png = Encode(b, p, pr);
  auto l = Decode(png, true);
  ASSERT_EQ(l->bitmap.PixelFormat(), ie16g);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(l->bitmap.GetPixel16(x, 0), v[x]);
}

TEST(PngWrite, TwoColourImageAtOneBitPutsTheDarkerColourAtZero) {
  TIEBitmap b(9, 2, ie24RGB);
  for (int x = 0; x < 9; ++x) {
    // Blue (0, 0, 90) comes first in the image and is also the darker colour; it must become 0 and
    // red 1. The file is 1-bit gray, so the two colours themselves are not kept, just which of
    // them each pixel had.
    b.SetPixel24(x, 0, x % 2 ? MakeRGB(200, 0, 0) : MakeRGB(0, 0, 90));
    b.SetPixel24(x, 1, MakeRGB(0, 0, 90));
  }
  TIOParamsVals p;
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 1;
  Progress pr;
  const Bytes png = Encode(b, p, pr);
  EXPECT_EQ(ParseIhdr(png).type, 0);
  EXPECT_EQ(ParseIhdr(png).depth, 1);
  auto l = Decode(png);
  ASSERT_EQ(l->bitmap.PixelFormat(), ie1g);
  for (int x = 0; x < 9; ++x) EXPECT_EQ(l->bitmap.GetPixel1(x, 0), x % 2 == 1) << x;  // red is the lighter
  EXPECT_FALSE(l->bitmap.GetPixel1(0, 1));
}

TEST(PngWrite, PaletteWithPartialAlphaMakesEntryZeroTransparent) {
  for (TIEPixelFormat f : {ie24RGB, ie8p}) {
    SCOPED_TRACE(int(f));
    TIEBitmap b;
    FewColours(b, 7);
    if (f == ie8p) b.ConvertTo(ie8p);
    TIEBitmap* a = b.AlphaChannel();
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) a->SetPixel8(x, y, x < 5 ? uint8_t(x * 60) : 255);
    // The first five columns get alpha 0, 60, 120, 180 and 240. A single transparent entry cannot
    // express these steps, so everything below 255 is expected back as 0, even the nearly opaque
    // 240.
    TIOParamsVals p;
    p.SamplesPerPixel = 1;
    p.BitsPerSample = 8;
    p.PngBackground = MakeRGB(1, 2, 3);
    Progress pr;
    const Bytes png = Encode(b, p, pr);
    ASSERT_FALSE(pr.aborted);
    EXPECT_EQ(ParseIhdr(png).type, 3);
    // One tRNS byte is enough: it makes entry 0 transparent, and entries without a value are
    // opaque. The same entry holds the background colour, and bKGD refers to it by its index.
    EXPECT_EQ(ChunkData(png, "tRNS"), Bytes{0});
    const Bytes plte = ChunkData(png, "PLTE");
    ASSERT_GE(plte.size(), 3u);
    EXPECT_EQ(Bytes(plte.begin(), plte.begin() + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(ChunkData(png, "bKGD"), Bytes{0});
    auto l = Decode(png);
    ASSERT_TRUE(l->bitmap.HasAlphaChannel());
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        EXPECT_EQ(l->bitmap.GetAlpha(x, y), x < 5 ? 0 : 255);
        // Colours are compared for opaque pixels alone, because the transparent ones share entry 0
        // and no longer have their own.
        if (x >= 5) {
          EXPECT_EQ(l->bitmap.GetPixel24(x, y), b.GetPixelAs24(x, y));
        }
      }
  }
}

TEST(PngWrite, ResolutionBackgroundAndTexts) {
  TIEBitmap b;
  FillPattern(b, 4, 4);
  TIOParamsVals p;
  p.SetDpiX(72);
  p.SetDpiY(150);
  p.PngBackground = MakeRGB(10, 20, 30);
  // Two of these pairs survive. An empty key, a blank one and one of 80 characters, one more than
  // PNG allows, are left out, and so is "Orphan", which has no value at its position.
  p.PngTextKeys = {"Title", "", "   ", std::string(80, 'k'), "Author", "Orphan"};
  p.PngTextValues = {"Hello", "no key", "blank key", "long key", "Me"};
  Progress pr;
  const Bytes png = Encode(b, p, pr);
  ASSERT_FALSE(pr.aborted) << pr.reason;
  Bytes phys = ChunkData(png, "pHYs");
  ASSERT_EQ(phys.size(), 9u);
  // Stored as pixels per metre, rounded: 72 / 0.0254 = 2834.6 gives 2835 and 150 / 0.0254 = 5905.5
  // gives 5906. Reading turns these back into exactly 72 and 150.
  EXPECT_EQ((phys[0] << 24) | (phys[1] << 16) | (phys[2] << 8) | phys[3], 2835);
  EXPECT_EQ((phys[4] << 24) | (phys[5] << 16) | (phys[6] << 8) | phys[7], 5906);
  EXPECT_EQ(phys[8], 1);
  // In an RGB file the background takes two bytes per channel even at 8 bits, so each value has a
  // zero in front.
  EXPECT_EQ(ChunkData(png, "bKGD"), (Bytes{0, 10, 0, 20, 0, 30}));
  auto l = Decode(png);
  EXPECT_EQ(l->params.DpiX(), 72);
  EXPECT_EQ(l->params.DpiY(), 150);
  EXPECT_EQ(l->params.PngBackground, MakeRGB(10, 20, 30));
  EXPECT_EQ(l->params.PngTextKeys, (std::vector<std::string>{"Title", "Author"}));
  EXPECT_EQ(l->params.PngTextValues, (std::vector<std::string>{"Hello", "Me"}));
}

// The filter byte of every row of a non-interlaced PNG.
std::vector<int> RowFilters(const Bytes& png) {
  // The zlib stream may be spread over several IDAT chunks and can be unpacked only when these are
  // joined in file order.
  Bytes z;
  for (auto& [t, d] : Chunks(png))
    if (t == "IDAT") z.insert(z.end(), d.begin(), d.end());
  const Header h = ParseIhdr(png);
  // Holds for 8-bit RGB alone, three bytes per pixel plus the filter byte: 193 for the 64 pixels
  // used here. If unpacking fails, the result is empty, and the callers notice this by the number
  // of rows.
  const size_t rowBytes = size_t(h.w) * 3 + 1;
  Bytes raw(rowBytes * size_t(h.h));
  uLongf n = uLongf(raw.size());
  if (uncompress(raw.data(), &n, z.data(), uLong(z.size())) != Z_OK) return {};
  std::vector<int> f;
  for (int y = 0; y < h.h; ++y) f.push_back(raw[size_t(y) * rowBytes]);
  return f;
}

TEST(PngWrite, FilterChoiceAndCompressionLevel) {
  TIEBitmap b;
  FillPattern(b, 64, 32);
  // PngFilter 0 none, 1 Sub, 2 Paeth, 3 Up, 4 Average; the PNG filter type
  // bytes are 0 none, 1 Sub, 2 Up, 3 Average, 4 Paeth.
  const int expected[] = {0, 1, 4, 2, 3};
  for (int filter = 0; filter < 5; ++filter) {
    TIOParamsVals p;
    p.PngFilter = uint8_t(filter);
    Progress pr;
    const std::vector<int> f = RowFilters(Encode(b, p, pr));
    ASSERT_EQ(f.size(), 32u);
    for (int v : f) EXPECT_EQ(v, expected[filter]) << filter;
  }
  {
    // 5: the library picks a filter per row, among all five.
    TIOParamsVals p;
    p.PngFilter = 5;
    Progress pr;
    const std::vector<int> f = RowFilters(Encode(b, p, pr));
    ASSERT_EQ(f.size(), 32u);
    for (int v : f) EXPECT_TRUE(v >= 0 && v <= 4);
  }
  // The zlib strategies make different streams of the same rows.
  std::set<size_t> sizes;
  for (int strategy = 0; strategy <= 5; ++strategy) {
    TIOParamsVals p;
    p.PngFilter = 1;
    p.PngStrategy = uint8_t(strategy);
    Progress pr;
    const Bytes png = Encode(b, p, pr);
    EXPECT_FALSE(pr.aborted) << strategy;
    EXPECT_EQ(RowFilters(png).size(), 32u) << strategy;
    sizes.insert(png.size());
  }
  // Some strategies may well lead to the same size, so three different sizes among the six are
  // enough to show that the setting reaches zlib.
  EXPECT_GE(sizes.size(), 3u);
  TIOParamsVals fast, best;
  fast.PngCompression = 0;
  best.PngCompression = 9;
  Progress a, c;
  // Level 0 stores the rows without compressing them, so the file must be larger than its 193 * 32
  // = 6176 raw bytes.
  EXPECT_GT(Encode(b, fast, a).size(), size_t(64 * 3 + 1) * 32);  // stored
  EXPECT_LT(Encode(b, best, c).size(), Encode(b, fast, a).size());
}

// Accepts a fixed number of bytes, then refuses.
class ShortStream : public TMemoryStream {
 public:
  explicit ShortStream(int64_t limit) : limit_(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    // What still fits below the limit, and 0 once it is reached. With a limit of 40 and 33 bytes
    // already taken, a write of 25 stores 7 and returns 7; that short count is the sign of failure
    // the writer has to notice.
    const int64_t room = std::max<int64_t>(0, limit_ - Size());
    return TMemoryStream::Write(buffer, std::min(count, room));
  }

 private:
  int64_t limit_;
};

TEST(PngWrite, ShortWriteAborts) {
  TIEBitmap b;
  FillPattern(b, 200, 200);
  // The limits stop the writer at different points: at 0 nothing gets through, 40 has room for the
  // signature and IHDR (33 bytes) but not for another whole chunk, and 5000 runs out further on.
  for (int64_t limit : {0, 40, 5000}) {
    ShortStream s(limit);
    TIOParamsVals p;
    Progress pr;
    WritePngStream(s, &b, p, nullptr, pr.rec);
    EXPECT_TRUE(pr.aborted) << limit;
    EXPECT_EQ(pr.reason, "PNG: write failed");
  }
}

// ---------------------------------------------------------------- through the I/O object

TEST(PngImageIO, SaveAndLoadByExtensionKeepsAlphaAndParameters) {
  TempDir dir;
  // The upper-case extension checks that the format is found whatever the case of the name.
  const std::string file = dir.File("picture.PNG");
  TIEBitmap b;
  FillPattern(b, 30, 20);
  AddAlpha(b, true);
  TImageIO io(&b);
  io.Params().SetDpiX(96);
  io.Params().SetDpiY(96);
  io.SaveToFile(file);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(DetectFileFormat(file, true), ioPNG);

  TIEBitmap back;
  TImageIO in(&back);
  in.LoadFromFile(file);
  ASSERT_FALSE(in.AbortFlag) << in.AbortReason;
  EXPECT_EQ(in.Params().FileType, ioPNG);
  EXPECT_EQ(in.Params().DpiX(), 96);
  ASSERT_TRUE(back.HasAlphaChannel());
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      ASSERT_EQ(back.GetPixel24(x, y), b.GetPixel24(x, y));
      ASSERT_EQ(back.GetAlpha(x, y), b.GetAlpha(x, y));
    }

  // Has no bitmap attached, as reading the parameters needs none. The four samples per pixel show
  // that the partial alpha was saved as RGBA.
  TImageIO header;
  header.ReadParams(file);
  EXPECT_FALSE(header.AbortFlag);
  EXPECT_EQ(header.Params().Width, 30);
  EXPECT_EQ(header.Params().SamplesPerPixel, 4);

  // Overwrites the good file with bytes of which only the first fits the signature. The same
  // object loaded successfully before, so the abort has to be reported afresh.
  WriteFile(file, Bytes(50, 0x89));
  in.LoadFromFile(file);
  EXPECT_TRUE(in.AbortFlag);
  EXPECT_FALSE(in.AbortReason.empty());
}

}  // namespace
}  // namespace lumora
