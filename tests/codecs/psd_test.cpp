// PSD codec: the composite in every colour mode and depth, raw and
// run-length data, resources, layers both ways, bad input, and ImageMagick
// as the independent reader and writer.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/psd/psd.h"
#include "codecs/psd/psd_common.h"
#include "image/ioparams.h"
#include "io/codecs.h"
#include "io/detect.h"
#include "io/formats.h"
#include "io/imageio.h"
#include "proc/viewer.h"
#include "tests/codecs/bmp_test_util.h"
#include "tests/io/io_test_util.h"

namespace lumora {
namespace {

using Bytes = std::vector<uint8_t>;

// Only the low 16 bits are kept, as the casts drop the rest, so callers may pass a wider value:
// Be32 hands over v >> 16 first and then the low half.
void Be16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Be32(Bytes& b, uint32_t v) {
  Be16(b, v >> 16);
  Be16(b, v & 0xFFFF);
}
void Append(Bytes& b, const Bytes& m) { b.insert(b.end(), m.begin(), m.end()); }

// Two separate paddings keep the block even. The name's length byte and text together take an even
// number of bytes, so an empty name becomes two zeros while "named" (1 + 5) needs no filler. Odd
// data also gets a zero, which the size field does not count. With an empty name the size field is
// therefore at bytes 8 to 11 and the data starts at 12.
Bytes ResourceBlock(int id, const Bytes& data, const std::string& name = "") {
  Bytes b = {'8', 'B', 'I', 'M'};
  Be16(b, uint32_t(id));
  b.push_back(uint8_t(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  if ((name.size() + 1) & 1) b.push_back(0);
  Be32(b, uint32_t(data.size()));
  Append(b, data);
  if (data.size() & 1) b.push_back(0);
  return b;
}

// A document built in code: planes are the channels' rows (each
// height x rowBytes bytes).
struct Doc {
  // The defaults describe a 2 x 1 picture of three 8-bit channels. Build() writes these numbers
  // without comparing them with planes, so a test that changes the channel count, size or depth
  // must supply matching planes, or leave the mismatch in on purpose.
  int channels = 3, width = 2, height = 1, depth = 8, mode = 3;
  Bytes colourMode;
  Bytes resources;
  Bytes layers;
  int compression = 0;
  std::vector<Bytes> planes;

  // The sections go out in file order, each after its own length, and an empty one is just four
  // zero bytes. Tests that patch single bytes rely on this order and on the 26-byte header.
  Bytes Build() const {
    Bytes b = {'8', 'B', 'P', 'S'};
    Be16(b, 1);
    b.insert(b.end(), 6, 0);
    Be16(b, uint32_t(channels));
    Be32(b, uint32_t(height));
    Be32(b, uint32_t(width));
    Be16(b, uint32_t(depth));
    Be16(b, uint32_t(mode));
    Be32(b, uint32_t(colourMode.size()));
    Append(b, colourMode);
    Be32(b, uint32_t(resources.size()));
    Append(b, resources);
    Be32(b, uint32_t(layers.size()));
    Append(b, layers);
    Be16(b, uint32_t(compression));
    // Bytes per row of one channel, rounded up to whole bytes: 10 pixels at 1 bit give (10 + 7) /
    // 8 = 2, and 2 pixels at 16 bits give 4.
    const size_t rb = size_t((width * depth + 7) / 8);
    if (compression == 1) {
      // Run-length data starts with the packed lengths of all rows, channel after channel, two
      // bytes each, and the packed rows follow in the same order. Both are collected side by side
      // because a length is known only once its row is packed.
      Bytes table, data;
      for (const Bytes& p : planes)
        for (int y = 0; y < height; ++y) {
          Bytes row;
          // Reads rb bytes at row y of the plane, so with compression 1 each plane must hold at
          // least height * rb bytes. An empty planes list is fine: nothing is packed and the table
          // stays empty.
          psd::PackBitsRow(p.data() + size_t(y) * rb, rb, row);
          Be16(table, uint32_t(row.size()));
          Append(data, row);
        }
      Append(b, table);
      Append(b, data);
    } else {
      for (const Bytes& p : planes) Append(b, p);
    }
    return b;
  }
};

// progress points at aborted and reason inside the same object, so a copied or moved Loaded would
// still point into the old one. Read() therefore makes it on the heap and hands out the pointer.
struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params;
  bool aborted = false;
  std::string reason;
  TProgressRec progress;
  Loaded() {
    progress.abortFlag = &aborted;
    progress.abortReason = &reason;
  }
};

// Passing a view is also what asks for the layers, since the flag handed to ReadPsdStream is
// simply view != nullptr. setup runs after native has been stored, so it can override that as well
// as set other parameters. An abort is not checked here; each test looks at aborted and reason
// itself.
std::unique_ptr<Loaded> Read(const Bytes& file, bool native = false, TImageView* view = nullptr,
                             const std::function<void(TIOParamsVals&)>& setup = {}) {
  auto r = std::make_unique<Loaded>();
  r->params.NativePixelFormat = native;
  if (setup) setup(r->params);
  TMemoryStream s(file.data(), file.size());
  ReadPsdStream(s, &r->bitmap, r->params, view, view != nullptr, r->progress);
  return r;
}

// Without the aborted pointer an abort counts as a test failure; with it the flag is passed back
// for the caller to judge. Either way the bytes written so far are returned, which lets a test
// check that a refused write left nothing behind.
Bytes Write(TIEBitmap& b, TIOParamsVals& p, TImageView* view = nullptr, bool* aborted = nullptr) {
  TMemoryStream s;
  bool ab = false;
  std::string why;
  TProgressRec prog;
  prog.abortFlag = &ab;
  prog.abortReason = &why;
  WritePsdStream(s, p, prog, view, &b);
  if (aborted)
    *aborted = ab;
  else
    EXPECT_FALSE(ab) << why;
  return s.Data();
}

const TRGB kRed = MakeRGB(255, 0, 0), kGreen = MakeRGB(0, 255, 0), kBlue = MakeRGB(0, 0, 255);

// ---------------------------------------------------------------- PackBits

TEST(PsdPackBits, CodingRules) {
  // In the expected bytes, 3 announces 3 + 1 = 4 literal bytes (1, 2, 2, 2), -4 repeats the next
  // byte 1 + 4 = 5 times, and 0 announces the single literal 4.
  const Bytes row = {1, 2, 2, 2, 3, 3, 3, 3, 3, 4};
  Bytes out;
  psd::PackBitsRow(row.data(), row.size(), out);
  // Three equal bytes stay literal; five become a repeat packet.
  EXPECT_EQ(out, (Bytes{3, 1, 2, 2, 2, uint8_t(-4), 3, 0, 4}));
  Bytes back(row.size());
  EXPECT_TRUE(psd::UnpackBitsRow(out.data(), out.size(), back.data(), back.size()));
  EXPECT_EQ(back, row);
  // Long rows: runs of at most 128, literals of at most 128.
  Bytes longRow(300, 7);
  // After 300 equal bytes come 150 that differ from their neighbours. At 128 a packet, the run
  // needs at least three packets (128 + 128 + 44) and the literals at least two, so both limits
  // are crossed in one row.
  for (int i = 0; i < 150; ++i) longRow.push_back(uint8_t(i));
  out.clear();
  psd::PackBitsRow(longRow.data(), longRow.size(), out);
  back.assign(longRow.size(), 0);
  EXPECT_TRUE(psd::UnpackBitsRow(out.data(), out.size(), back.data(), back.size()));
  EXPECT_EQ(back, longRow);
  // -128 is skipped; input that ends early fills with zeros.
  const Bytes odd = {0x80, 0xFE, 9, 0x02, 1};
  // The 0xAA filling shows which bytes the decoder really writes. 0x80 does nothing, 0xFE (-2)
  // writes 9 three times, and 0x02 promises three literals but only the 1 is there, so the last
  // two bytes must turn from 0xAA to 0 and the result must be false.
  Bytes d(6, 0xAA);
  EXPECT_FALSE(psd::UnpackBitsRow(odd.data(), odd.size(), d.data(), d.size()));
  EXPECT_EQ(d, (Bytes{9, 9, 9, 1, 0, 0}));
}

// ---------------------------------------------------------------- composite

TEST(PsdRead, RgbWithAFourthChannelHasAlpha) {
  // The same planes go through raw and run-length storage and must give the same picture, so a
  // failure in one pass only points at that decoder.
  for (int compression : {0, 1}) {
    Doc d;
    d.channels = 4;
    d.compression = compression;
    d.planes = {{255, 0}, {0, 255}, {0, 0}, {255, 60}};
    auto r = Read(d.Build());
    ASSERT_FALSE(r->aborted) << r->reason;
    ASSERT_EQ(r->bitmap.PixelFormat(), ie24RGB);
    EXPECT_EQ(r->bitmap.GetPixel24(0, 0), kRed);
    EXPECT_EQ(r->bitmap.GetPixel24(1, 0), kGreen);
    ASSERT_TRUE(r->bitmap.HasAlphaChannel());
    // Alpha is kept beside the 24-bit pixels, so the format stays ie24RGB although the file has
    // four channels; SamplesPerPixel still reports the 4 of the file.
    EXPECT_EQ(r->bitmap.GetAlpha(1, 0), 60);
    EXPECT_EQ(r->params.SamplesPerPixel, 4);
    EXPECT_EQ(r->params.BitsPerSample, 8);
    EXPECT_EQ(r->params.DpiX(), 96);  // no resolution resource
  }
}

TEST(PsdRead, ResolutionResourceWithNamedBlockBefore) {
  Doc d;
  d.planes = {{1, 2}, {3, 4}, {5, 6}};
  Bytes res;
  // Resolutions are 16.16 fixed point. This one is 150.5 and is expected as 150, so the half is
  // not rounded up. The two 16-bit values after each resolution are its units. The axes differ so
  // that a swap would show.
  Be32(res, 150 * 65536 + 32768);
  Be16(res, 1);
  Be16(res, 1);
  Be32(res, 72 * 65536);
  Be16(res, 1);
  Be16(res, 1);
  // Three data bytes are an odd number, so a padding byte follows them. The reader reaches the
  // resolution block behind only if it steps over both the name and that padding.
  d.resources = ResourceBlock(4000, {1, 2, 3}, "named");
  Append(d.resources, ResourceBlock(1005, res));
  auto r = Read(d.Build());
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_EQ(r->params.DpiX(), 150);
  EXPECT_EQ(r->params.DpiY(), 72);
  EXPECT_EQ(r->bitmap.GetPixel24(1, 0), MakeRGB(2, 4, 6));
}

// Each case is read twice: once in the native format, where check looks at exact samples, and once
// with the default conversion to 24 bits, which must agree with converting the native result.
TEST(PsdRead, ModesAndDepths) {
  struct Case {
    const char* name;
    int mode, depth, channels;
    std::vector<Bytes> planes;  // 2 x 1
    TIEPixelFormat native;
    std::function<void(TIEBitmap&)> check;
  };
  const std::vector<Case> cases = {
      {"gray 8", 1, 8, 2, {{10, 200}, {255, 0}}, ie8g,
       [](TIEBitmap& b) {
         // The channel after the colour channels becomes alpha, so the second of the two gray
         // planes (255, 0) makes the right pixel transparent.
         EXPECT_EQ(b.GetPixel8(1, 0), 200);
         EXPECT_EQ(b.GetAlpha(1, 0), 0);
       }},
      {"multichannel", 7, 8, 3, {{10, 20}, {30, 40}, {50, 60}}, ie8g,
       [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel8(1, 0), 20); }},
      {"duotone", 8, 8, 1, {{77, 88}}, ie8g, [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel8(0, 0), 77); }},
      {"cmyk 8", 4, 8, 5, {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {255, 9}}, ieCMYK,
       [](TIEBitmap& b) {
         // CMYK samples are taken from the file as they are, without inversion, and the fifth
         // plane becomes alpha.
         EXPECT_EQ(b.GetPixelCMYK(1, 0), (TCMYK{2, 4, 6, 8}));
         EXPECT_EQ(b.GetAlpha(1, 0), 9);
       }},
      {"lab 8", 9, 8, 3, {{100, 50}, {128, 200}, {0, 128}}, ieCIELab,
       [](TIEBitmap& b) {
         // L is copied, while a and b are stored with 128 added: byte 128 gives 0, byte 0 gives
         // -128 and byte 200 gives 72.
         EXPECT_EQ(b.GetPixelLab(0, 0), (TCIELab{100, 0, -128}));
         EXPECT_EQ(b.GetPixelLab(1, 0), (TCIELab{50, 72, 0}));
       }},
      {"gray 16", 1, 16, 2, {{0x12, 0x34, 0xFF, 0xFF}, {0x80, 0x00, 0xFF, 0x00}}, ie16g,
       [](TIEBitmap& b) {
         // Gray keeps all 16 bits, high byte first in the file, but alpha keeps only the high
         // byte: 0x8000 becomes 0x80.
         EXPECT_EQ(b.GetPixel16(0, 0), 0x1234);
         EXPECT_EQ(b.GetAlpha(0, 0), 0x80);
       }},
      {"rgb 16", 3, 16, 3, {{0x12, 0x34, 0, 1}, {0x56, 0x78, 0, 2}, {0x9A, 0xBC, 0, 3}}, ieRGB48,
       [](TIEBitmap& b) { EXPECT_EQ(b.GetPixel48(0, 0), (TRGB48{0x1234, 0x5678, 0x9ABC})); }},
      {"cmyk 16", 4, 16, 4, {{1, 0, 2, 0}, {3, 0, 4, 0}, {5, 0, 6, 0}, {7, 0, 8, 0}}, ieCMYK,
       [](TIEBitmap& b) { EXPECT_EQ(b.GetPixelCMYK(1, 0), (TCMYK{2, 4, 6, 8})); }},
      // a and b centred on 128 in the file.
      {"lab 16", 9, 16, 3, {{200, 0, 10, 0}, {128, 0, 228, 255}, {28, 0, 128, 9}}, ieCIELab,
       [](TIEBitmap& b) {
         // Only the high byte of each 16-bit Lab sample counts. The b sample 28, 0 gives 28 - 128
         // = -100. On the next pixel the a sample 228, 255 gives 228 - 128 = 100, so the low byte
         // is dropped and not rounded up.
         EXPECT_EQ(b.GetPixelLab(0, 0), (TCIELab{200, 0, -100}));
         EXPECT_EQ(b.GetPixelLab(1, 0), (TCIELab{10, 100, 0}));
       }},
  };
  for (const Case& c : cases) {
    Doc d;
    d.mode = c.mode;
    d.depth = c.depth;
    d.channels = c.channels;
    d.planes = c.planes;
    // Run-length storage for all cases means that the packed rows are also tried at both sample
    // widths, 2 bytes a row at 8 bits and 4 bytes at 16.
    d.compression = 1;
    auto n = Read(d.Build(), true);
    ASSERT_FALSE(n->aborted) << c.name << ": " << n->reason;
    ASSERT_EQ(n->bitmap.PixelFormat(), c.native) << c.name;
    c.check(n->bitmap);
    EXPECT_EQ(n->params.BitsPerSample, c.depth) << c.name;
    auto r = Read(d.Build(), false);
    ASSERT_FALSE(r->aborted) << c.name << ": " << r->reason;
    EXPECT_EQ(r->bitmap.PixelFormat(), ie24RGB) << c.name;
    // The expected colour comes from the library's own ConvertTo, so this compares two routes to
    // 24 bits and does not pin down the colour itself.
    TIEBitmap expected;
    expected.Assign(&n->bitmap);
    expected.ConvertTo(ie24RGB);
    EXPECT_EQ(r->bitmap.GetPixel24(1, 0), expected.GetPixel24(1, 0)) << c.name;
  }
}

TEST(PsdRead, BitmapAndIndexed) {
  Doc d;
  d.mode = 0;
  d.depth = 1;
  d.channels = 1;
  d.width = 10;
  // A set bit in the file is black, but a set pixel in ie1g is white, so the reader has to invert.
  // 0x80 blackens pixel 0. In the second byte 0x40 is its second bit, pixel 8 + 1 = 9, which also
  // proves that the row runs on past its first byte.
  d.planes = {{0x80, 0x40}};  // 1 = black
  auto r = Read(d.Build());
  ASSERT_FALSE(r->aborted) << r->reason;
  ASSERT_EQ(r->bitmap.PixelFormat(), ie1g);
  EXPECT_FALSE(r->bitmap.GetPixel1(0, 0));
  EXPECT_TRUE(r->bitmap.GetPixel1(1, 0));
  EXPECT_FALSE(r->bitmap.GetPixel1(9, 0));

  Doc x;
  x.mode = 2;
  x.channels = 1;
  // The palette is stored by component, 256 reds, then 256 greens, then 256 blues. The green of
  // entry 6 is therefore at 256 + 6, not at 6 * 3 + 1.
  x.colourMode.assign(768, 0);
  x.colourMode[5] = 200;        // red of 5
  x.colourMode[256 + 6] = 100;  // green of 6
  x.planes = {{5, 6}};
  Bytes idx;
  Be16(idx, 6);
  // Resource 1047 names the transparent palette index. With index 6 named, the pixel holding 6
  // must get alpha 0 and the one holding 5 must stay at 255.
  x.resources = ResourceBlock(1047, idx);
  auto n = Read(x.Build(), true);
  ASSERT_FALSE(n->aborted) << n->reason;
  ASSERT_EQ(n->bitmap.PixelFormat(), ie8p);
  EXPECT_EQ(n->bitmap.PaletteEntry(5), MakeRGB(200, 0, 0));
  EXPECT_EQ(n->bitmap.GetPixel8(1, 0), 6);
  EXPECT_EQ(n->bitmap.GetAlpha(0, 0), 255);
  EXPECT_EQ(n->bitmap.GetAlpha(1, 0), 0);
  EXPECT_EQ(n->params.ColorMapCount(), 256);
}

// ---------------------------------------------------------------- writing

TEST(PsdWrite, EveryFormatReadsBack) {
  // ie32RGB is the one format here that does not come back as itself: it is expected as ie24RGB,
  // hence the separate value in want and the separate pixel comparison.
  const TIEPixelFormat formats[] = {ie1g, ie8g, ie16g, ie24RGB, ieCMYK, ieRGB48, ieCIELab, ie8p, ie32RGB};
  for (TIEPixelFormat f : formats) {
    TIEBitmap b(5, 3, f);
    b.Fill(0);
    for (int y = 0; y < 3; ++y) {
      uint8_t* row = b.Row(y);
      // Neighbouring bytes and neighbouring rows get different values, so swapped channels,
      // shifted columns or repeated rows show up. The sum wraps at 256, which does no harm here.
      for (int i = 0; i < b.RowLen(); ++i) row[i] = uint8_t(i * 37 + y * 11 + 1);
    }
    if (f == ie1g) {
      // Padding bits beyond the width are not part of the picture.
      for (int y = 0; y < 3; ++y) b.Row(y)[0] &= 0xF8;
    }
    if (f == ie8p)
      for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)));
    // Alpha is set for one pixel only. The checks further down expect 77 there and 255 at a
    // neighbour that was never touched, so a channel made by SetAlpha must begin opaque.
    if (f == ie24RGB || f == ieRGB48 || f == ieCMYK) b.SetAlpha(2, 1, 77);
    TIOParamsVals p;
    // The two axes get different values so that exchanging them would be noticed.
    p.SetDpiX(200);
    p.SetDpiY(100);
    const Bytes file = Write(b, p);
    auto r = Read(file, true);
    ASSERT_FALSE(r->aborted) << int(f) << ": " << r->reason;
    const TIEPixelFormat want = f == ie32RGB ? ie24RGB : f;
    ASSERT_EQ(r->bitmap.PixelFormat(), want) << int(f);
    EXPECT_EQ(r->params.DpiX(), 200);
    EXPECT_EQ(r->params.DpiY(), 100);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        if (f == ie32RGB) {
          // The braces list blue first, the member order of TRGB, unlike MakeRGB, which takes red
          // first. The fourth component of the 32-bit pixel is not compared.
          const TRGBA s = b.GetPixel32(x, y);
          EXPECT_EQ(r->bitmap.GetPixel24(x, y), (TRGB{s.b, s.g, s.r})) << x << "," << y;
        } else if (f == ie1g) {
          EXPECT_EQ(r->bitmap.GetPixel1(x, y), b.GetPixel1(x, y)) << x << "," << y;
        } else {
          // Whole pixels are compared as raw bytes, which covers 8-bit, 16-bit and multi-channel
          // formats alike. Going by pixel also leaves out whatever a row holds after its last
          // pixel, since the pattern above fills RowLen() bytes.
          const int bytes = IEBitsPerPixel[f] / 8;
          EXPECT_EQ(0, std::memcmp(r->bitmap.Row(y) + x * bytes, b.Row(y) + x * bytes, size_t(bytes)))
              << int(f) << " " << x << "," << y;
        }
      }
    if (f == ie24RGB || f == ieRGB48 || f == ieCMYK) {
      ASSERT_TRUE(r->bitmap.HasAlphaChannel()) << int(f);
      EXPECT_EQ(r->bitmap.GetAlpha(2, 1), 77) << int(f);
      EXPECT_EQ(r->bitmap.GetAlpha(1, 1), 255) << int(f);
    }
    if (f == ie8p) {
      for (int i = 0; i < 256; ++i) EXPECT_EQ(r->bitmap.PaletteEntry(i), b.PaletteEntry(i)) << i;
    }
  }
  // Float bitmaps are refused by the writer. The output must stay empty, so the format has to be
  // turned down before the first header byte is written.
  for (TIEPixelFormat f : {ie32f}) {
    TIEBitmap b(2, 2, f);
    TIOParamsVals p;
    bool aborted = false;
    const Bytes out = Write(b, p, nullptr, &aborted);
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(out.empty());
  }
}

TEST(PsdWrite, IndexedTransparency) {
  TIEBitmap b(3, 1, ie8p);
  for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, MakeRGB(uint8_t(i), 0, 0));
  // Both transparent pixels use index 255 and the opaque one uses 4, so a single transparent index
  // can carry the whole alpha channel.
  b.SetPixel8(0, 0, 255);
  b.SetPixel8(1, 0, 4);
  b.SetPixel8(2, 0, 255);
  b.SetAlpha(0, 0, 0);
  b.SetAlpha(2, 0, 0);
  TIOParamsVals p;
  auto r = Read(Write(b, p), true);
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_EQ(r->bitmap.PaletteEntry(255), MakeRGB(255, 0, 0));
  EXPECT_EQ(r->bitmap.GetAlpha(0, 0), 0);
  EXPECT_EQ(r->bitmap.GetAlpha(1, 0), 255);
  EXPECT_EQ(r->bitmap.GetAlpha(2, 0), 0);
  // An opaque pixel of index 255 keeps its colour: no transparent index.
  b.SetAlpha(2, 0, 255);
  auto o = Read(Write(b, p), true);
  ASSERT_FALSE(o->aborted) << o->reason;
  // Pixel 0 is still transparent with index 255, yet pixel 2 is now opaque with the same index.
  // Naming 255 transparent would make pixel 2 vanish, so either no alpha at all or alpha 255 at
  // that pixel is accepted.
  EXPECT_FALSE(o->bitmap.HasAlphaChannel() && o->bitmap.GetAlpha(2, 0) != 255);
}

TEST(PsdWrite, MetadataResourcesRoundTrip) {
  TIEBitmap b(2, 2, ie24RGB);
  b.Fill(0);
  TIOParamsVals p;
  p.IptcRecords.AddItem(2, 120, "a caption");
  p.XmpPacket = "<x:xmpmeta>test</x:xmpmeta>";
  Bytes icc(200, 0);
  // A plain ramp of bytes, not a real profile: only Raw is compared afterwards, so the profile
  // must travel through the file unchanged, byte for byte.
  for (size_t i = 0; i < icc.size(); ++i) icc[i] = uint8_t(i);
  p.EmbeddedIccProfile().LoadFromBuffer(icc.data(), icc.size());
  // The thumbnail part depends on the JPEG codec being registered. Without it no thumbnail is set
  // and the test ends after the other resources.
  const bool jpeg = IEFindCodec(ioJPEG) != nullptr;
  if (jpeg) {
    TIEBitmap* t = p.ExifThumbnail.Create();
    t->Allocate(8, 8, ie24RGB);
    t->Fill(double(RGBColor(0, 0, 255)));
  }
  const Bytes file = Write(b, p);
  auto r = Read(file);
  ASSERT_FALSE(r->aborted) << r->reason;
  const int caption = r->params.IptcRecords.IndexOf(2, 120);
  ASSERT_GE(caption, 0);
  EXPECT_EQ(r->params.IptcRecords.StringValue(caption), "a caption");
  EXPECT_EQ(r->params.XmpPacket, p.XmpPacket);
  EXPECT_EQ(r->params.EmbeddedIccProfile().Raw, icc);
  if (!jpeg) return;
  ASSERT_FALSE(r->params.ExifThumbnail.IsEmpty());
  EXPECT_EQ(r->params.ExifThumbnail->Width(), 8);
  const TRGB c = r->params.ExifThumbnail->GetPixel24(4, 4);
  // JPEG is lossy, so the blue is only required to be strong and not exactly 255. The pixel is
  // taken from the middle of the 8 x 8 thumbnail.
  EXPECT_GT(c.b, 200);
  // With the thumbnail flag the thumbnail is the image.
  auto t = Read(file, false, nullptr, [](TIOParamsVals& q) { q.SetLoadThumbnail(true); });
  ASSERT_FALSE(t->aborted) << t->reason;
  // The picture itself is 2 x 2, so a width of 8 shows that the thumbnail was loaded in its place.
  EXPECT_EQ(t->bitmap.Width(), 8);
}

// ---------------------------------------------------------------- layers

// A view of three layers and a mask: layer 0 green, layer 1 a half
// transparent red square at (2, 1), layer 2 hidden blue, layer 3 a mask of
// layer 2.
void MakeView(TImageView& v) {
  // A new view already has layer 0, so only the other three are added. Sizes, offsets, opacity and
  // flags set here are repeated as plain numbers in the tests below and must be changed together
  // with them.
  TIEBitmap* l0 = v.Layers(0).Bitmap();
  l0->Allocate(10, 6, ie24RGB);
  l0->Fill(double(RGBColor(0, 255, 0)));
  int i = v.AddLayer();
  TIELayer& l1 = v.Layers(i);
  l1.Bitmap()->Allocate(4, 3, ie24RGB);
  l1.Bitmap()->Fill(double(RGBColor(255, 0, 0)));
  // The alpha channel is filled with 255 and then just the top left pixel gets 128, so the square
  // is solid apart from one corner; the 200 set as Opacity applies on top of that.
  l1.Bitmap()->AlphaChannel()->Fill(255);
  l1.Bitmap()->SetAlpha(0, 0, 128);
  l1.OffsetX = 2;
  l1.OffsetY = 1;
  l1.Opacity = 200;
  // The reference to layer 1 is not used again after this point. Each layer is finished before the
  // next AddLayer, so the code does not depend on layers staying at the same address.
  i = v.AddLayer();
  TIELayer& l2 = v.Layers(i);
  l2.Bitmap()->Allocate(3, 3, ie24RGB);
  l2.Bitmap()->Fill(double(RGBColor(0, 0, 255)));
  l2.OffsetX = 7;
  l2.OffsetY = 3;
  l2.Visible = false;
  i = v.AddLayer();
  TIELayer& m = v.Layers(i);
  m.Bitmap()->Allocate(2, 2, ie8g);
  m.Bitmap()->Fill(128);
  m.OffsetX = 7;
  m.OffsetY = 3;
  m.MaskLayer = true;
  v.SetLayersCurrent(0);
}

TEST(PsdLayers, WrittenAndReadBack) {
  TImageView v;
  MakeView(v);
  TIOParamsVals p;
  // Layer 0's bitmap is passed along with the view, but the composite in the file must come from
  // flattening the view, as the next checks show.
  const Bytes file = Write(*v.Layers(0).Bitmap(), p, &v);

  // The composite is the visible layers flattened.
  auto c = Read(file);
  ASSERT_FALSE(c->aborted) << c->reason;
  EXPECT_EQ(c->bitmap.Width(), 10);
  EXPECT_EQ(c->bitmap.GetPixel24(0, 0), kGreen);
  const TRGB mixed = c->bitmap.GetPixel24(3, 2);  // red at 200 / 255 over green
  // Canvas pixel (3, 2) is (1, 1) of layer 1, clear of the corner with alpha 128, so only the
  // opacity mixes: red 255 * 200 / 255 = 200 and green 255 * 55 / 255 = 55.
  EXPECT_NEAR(mixed.r, 200, 1);
  EXPECT_NEAR(mixed.g, 55, 1);
  EXPECT_EQ(c->bitmap.GetPixel24(8, 4), kGreen);  // the hidden layer does not show

  // The layers come back with their places and fields.
  TImageView back;
  auto r = Read(file, true, &back);
  ASSERT_FALSE(r->aborted) << r->reason;
  // The mask counts as a layer of its own in the view, so three picture layers and one mask make
  // four, with the mask again right after the layer it belongs to.
  ASSERT_EQ(back.LayersCount(), 4);
  EXPECT_EQ(back.Layers(0).Bitmap()->Width(), 10);
  EXPECT_EQ(back.Layers(0).Bitmap()->GetPixel24(5, 5), kGreen);
  TIELayer& l1 = back.Layers(1);
  EXPECT_EQ(l1.OffsetX, 2);
  EXPECT_EQ(l1.OffsetY, 1);
  EXPECT_EQ(l1.Opacity, 200);
  EXPECT_TRUE(l1.Visible);
  EXPECT_EQ(l1.Bitmap()->Width(), 4);
  EXPECT_EQ(l1.Bitmap()->GetPixel24(3, 2), kRed);
  EXPECT_EQ(l1.Bitmap()->GetAlpha(0, 0), 128);
  TIELayer& l2 = back.Layers(2);
  EXPECT_FALSE(l2.Visible);
  EXPECT_EQ(l2.OffsetX, 7);
  EXPECT_EQ(l2.Bitmap()->GetPixel24(0, 0), kBlue);
  TIELayer& m = back.Layers(3);
  EXPECT_TRUE(m.MaskLayer);
  EXPECT_EQ(m.Bitmap()->Width(), 2);
  EXPECT_EQ(m.Bitmap()->GetPixel8(1, 1), 128);
  // The bitmap handed in is layer 0's copy.
  EXPECT_EQ(r->bitmap.Width(), 10);
  EXPECT_EQ(r->bitmap.GetPixel24(0, 0), kGreen);
}

TEST(PsdLayers, ThroughTheIOObjectWithAnAttachedView) {
  bmptest::TempDir dir;
  TImageView v;
  MakeView(v);
  TImageIO io(v.Layers(0).Bitmap());
  // The scope ties the view to the IO object and has to be alive while the file is saved. Being
  // declared after io, it is also destroyed before it.
  TPsdLayerViewScope scope(&io, &v);
  const std::string file = dir.File("layers.psd");
  io.SaveToFile(file);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;

  TImageView back;
  TImageIO in(back.Layers(0).Bitmap());
  TPsdLayerViewScope scope2(&in, &back);
  // Attaching a view is one half of the request and this parameter is the other; the test sets
  // both before loading.
  in.Params().PsdLoadLayers = true;
  in.LoadFromFile(file);
  ASSERT_FALSE(in.AbortFlag) << in.AbortReason;
  EXPECT_EQ(back.LayersCount(), 4);
  EXPECT_EQ(back.Layers(1).OffsetX, 2);
  // Without the flag the composite is read.
  in.Params().PsdLoadLayers = false;
  TImageView other;
  TIEBitmap plain;
  TImageIO flat(&plain);
  flat.LoadFromFile(file);
  ASSERT_FALSE(flat.AbortFlag) << flat.AbortReason;
  EXPECT_EQ(plain.Width(), 10);
  EXPECT_EQ(plain.GetPixel24(9, 0), kGreen);
}

// ---------------------------------------------------------------- bad input

TEST(PsdRead, BadInputAbortsWithAReason) {
  Doc good;
  good.planes = {{1, 2}, {3, 4}, {5, 6}};
  // With all three variable sections empty the offsets are known: version at 4, channels at 12,
  // height at 14, width at 18, depth at 22, mode at 24, section lengths at 26, 30 and 34,
  // compression at 38 and six pixel bytes from 40. The edits below patch these places, mostly the
  // low byte of a field.
  const Bytes base = good.Build();
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    // Only a part of the message, searched for as a substring, so the wording around it may
    // change. A short word such as "depth" also matches longer messages that contain it.
    const char* reason;
  };
  // The enormous size sets height to 0x10001 = 65537 and width to 0x10002 = 65538. Three such
  // planes need about 12.9 billion bytes, more than 32 bits can count, while the file holds six;
  // the expected reason is the short file and not a failed read later on.
  const std::vector<Case> cases = {
      {"signature", [](Bytes& b) { b[0] = 'X'; }, "signature"},
      {"version 3", [](Bytes& b) { b[5] = 3; }, "version"},
      {"no channels", [](Bytes& b) { b[13] = 0; }, "channel count"},
      {"57 channels", [](Bytes& b) { b[13] = 57; }, "channel count"},
      {"depth 0", [](Bytes& b) { b[23] = 0; }, "depth"},
      {"depth 24", [](Bytes& b) { b[23] = 24; }, "depth"},
      {"mode 10", [](Bytes& b) { b[25] = 10; }, "colour mode"},
      {"depth 4", [](Bytes& b) { b[23] = 4; }, "unsupported depth"},
      {"colour mode data too long", [](Bytes& b) { b[26] = 0x7F; }, "colour mode data"},
      {"resources too long", [](Bytes& b) { b[30] = 0x10; }, "image resource"},
      {"layer section too long", [](Bytes& b) { b[34] = 0x10; }, "layer and mask"},
      {"enormous size", [](Bytes& b) { b[15] = 0x01; b[19] = 0x01; }, "too short"},
      {"compression 3", [](Bytes& b) { b[39] = 3; }, "compression"},
      {"pixels cut off", [](Bytes& b) { b.resize(b.size() - 3); }, "truncated"},
      {"header cut off", [](Bytes& b) { b.resize(20); }, "truncated header"},
  };
  for (const Case& c : cases) {
    Bytes b = base;
    c.edit(b);
    auto r = Read(b);
    EXPECT_TRUE(r->aborted) << c.name;
    EXPECT_NE(r->reason.find(c.reason), std::string::npos) << c.name << ": " << r->reason;
  }
  // A run-length table that claims more than the file holds.
  Doc rle = good;
  rle.compression = 1;
  // Three channels of 40000 rows need a table of 3 * 40000 * 2 = 240000 bytes, and the file ends
  // right after the compression field. The planes are cleared because Build() would otherwise pack
  // 40000 rows out of two-byte planes.
  rle.height = 40000;
  rle.planes.clear();
  auto r = Read(rle.Build());
  EXPECT_TRUE(r->aborted);
  EXPECT_NE(r->reason.find("table"), std::string::npos) << r->reason;
  // A resource block whose size lies ends the walk without error.
  Doc lie = good;
  lie.resources = ResourceBlock(1005, Bytes(16, 0));
  // Byte 10 is the third of the four size bytes, so the size goes from 16 to 0x7F10 = 32528, far
  // beyond the section. The section's own length is still right, so the pixels are found, and the
  // resolution falls back to 96.
  lie.resources[10] = 0x7F;  // data size
  auto l = Read(lie.Build());
  EXPECT_FALSE(l->aborted) << l->reason;
  EXPECT_EQ(l->bitmap.GetPixel24(1, 0), MakeRGB(2, 4, 6));
  EXPECT_EQ(l->params.DpiX(), 96);
}

TEST(PsdRead, BadLayerSectionsAbort) {
  TImageView v;
  MakeView(v);
  TIOParamsVals p;
  const Bytes file = Write(*v.Layers(0).Bitmap(), p, &v);
  // Find the layer section: header 26, colour mode 4, resources.
  const size_t resLen = bmptest::Get32(Bytes{file[33], file[32], file[31], file[30]}, 0);
  // The terms are the header, the empty colour mode section's length, the resource length and the
  // resources. The resource length is big-endian in the file, so its bytes are handed to Get32 in
  // reverse order.
  const size_t layerAt = 26 + 4 + 4 + resLen;
  // The layer section begins with its own length and the layer info length, four bytes each, and
  // the layer count follows.
  const size_t countAt = layerAt + 8;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
  };
  // A layer record is a 16-byte rectangle, a 2-byte channel count and then 6 bytes per channel: a
  // 2-byte id and a 4-byte length. So + 2 + 18 + 2 is the first channel's length, and + 3 * 6
  // reaches the blend signature only because layer 0 has no alpha and thus three channels. Giving
  // layer 0 an alpha channel in MakeView would shift that place.
  const std::vector<Case> cases = {
      {"layer count too large", [&](Bytes& b) { b[countAt] = 0x7F; }},
      {"layer info too long", [&](Bytes& b) { b[layerAt + 4] = 0x7F; }},
      {"channel length too long", [&](Bytes& b) { b[countAt + 2 + 18 + 2] = 0x7F; }},
      {"blend signature", [&](Bytes& b) { b[countAt + 2 + 18 + 3 * 6] = 'x'; }},
      {"layer rectangle", [&](Bytes& b) { b[countAt + 2] = 0x7F; }},
  };
  for (const Case& c : cases) {
    Bytes b = file;
    c.edit(b);
    TImageView back;
    // The view is what makes Read() ask for layers. Only an abort with some reason is demanded, as
    // the damage may be noticed at different points.
    auto r = Read(b, false, &back);
    EXPECT_TRUE(r->aborted) << c.name;
    EXPECT_FALSE(r->reason.empty()) << c.name;
  }
}

TEST(PsdDetect, ContentTest) {
  Doc d;
  d.planes = {{1, 2}, {3, 4}, {5, 6}};
  const Bytes b = d.Build();
  TMemoryStream s(b.data(), b.size());
  EXPECT_TRUE(IsPsdStream(s));
  // The test must put the stream back where it was, since the detection and any later read start
  // from the current position.
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(DetectStreamFormat(s), ioPSD);
  Bytes bad = b;
  // 25 channels are already too many for the content test, although the signature and version
  // still match.
  bad[13] = 25;
  TMemoryStream t(bad.data(), bad.size());
  EXPECT_FALSE(IsPsdStream(t));
}

// ---------------------------------------------------------------- ImageMagick

bool RunOk(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Returns whatever the command prints, and an empty string if it cannot be started. Error output
// is thrown away and the exit status is not looked at, so callers compare the text itself.
std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// Colours of the pixels ImageMagick shows opaque (it takes the colours of
// partly transparent composite pixels as matted with white).
int CountDifferent(TIEBitmap& ours, const bmptest::Rgba& ref, int tolerance) {
  // The loops follow the size of ref, so ours must be at least as large; callers compare the
  // widths first. A pixel counts once however many of its channels differ.
  int bad = 0;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const TRGB o = ours.GetPixelAs24(x, y);
      const uint8_t* q = ref.At(x, y);
      if (q[3] != 255) continue;
      if (std::abs(o.r - q[0]) > tolerance || std::abs(o.g - q[1]) > tolerance || std::abs(o.b - q[2]) > tolerance)
        ++bad;
    }
  return bad;
}

TEST(PsdMagick, FilesWrittenByImageMagickLoad) {
  if (!bmptest::HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  bmptest::TempDir dir;
  struct Case {
    const char* name;
    std::string command;  // writes %s
    int depth, mode;
  } cases[] = {
      {"rgb8.psd", "convert -size 30x20 gradient:red-blue -depth 8", 8, 3},
      {"rgb16.psd", "convert -size 30x20 gradient:red-blue -depth 16", 16, 3},
      {"gray8.psd", "convert -size 30x20 gradient: -colorspace gray -depth 8", 8, 1},
      {"rgba8.psd", "convert -size 30x20 gradient:red-blue -alpha set -channel A -fx 'i/w' +channel -depth 8", 8, 3},
      {"rle.psd", "convert -size 30x20 xc:navy -fill yellow -draw 'circle 15,10 15,3' -depth 8 -compress rle", 8, 3},
  };
  for (const Case& c : cases) {
    const std::string file = dir.File(c.name);
    ASSERT_TRUE(RunOk(c.command + " '" + file + "'")) << c.name;
    TIEBitmap ours;
    TImageIO io(&ours);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.AbortFlag) << c.name << ": " << io.AbortReason;
    EXPECT_EQ(io.Params().BitsPerSample, c.depth) << c.name;
    bmptest::Rgba ref;
    // "[0]" selects the first image of the file, which is the composite; any layers come after it.
    ASSERT_TRUE(bmptest::DecodeWithImageMagick(file + "[0]", ref)) << c.name;
    ASSERT_EQ(ref.width, ours.Width()) << c.name;
    EXPECT_EQ(CountDifferent(ours, ref, 1), 0) << c.name;
    if (std::string(c.name) == "rgba8.psd") {
      ASSERT_TRUE(ours.HasAlphaChannel());
      int bad = 0;
      for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x)
          if (std::abs(int(ours.GetAlpha(x, y)) - ref.At(x, y)[3]) > 1) ++bad;
      EXPECT_EQ(bad, 0);
    }
  }

  // CMYK: the stored samples are 255 - ink, ImageMagick's are ink.
  const std::string cmyk = dir.File("cmyk.psd");
  ASSERT_TRUE(RunOk("convert -size 30x20 gradient:red-blue -colorspace cmyk -depth 8 '" + cmyk + "'"));
  TIEBitmap c;
  TImageIO io(&c);
  // Without the native format the reader would deliver 24-bit colours, and the stored CMYK samples
  // could not be compared.
  io.SetNativePixelFormat(true);
  io.LoadFromFile(cmyk);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  ASSERT_EQ(c.PixelFormat(), ieCMYK);
  bmptest::TempDir raw;
  const std::string inkFile = raw.File("ink.cmyk");
  ASSERT_TRUE(RunOk("convert '" + cmyk + "[0]' -depth 8 'cmyk:" + inkFile + "'"));
  const Bytes ink = iotest::ReadFile(inkFile);
  // The raw file has no header, just four bytes per pixel, which is why the size can be checked
  // exactly and the pixel at (x, y) starts at (y * 30 + x) * 4.
  ASSERT_EQ(ink.size(), size_t(30 * 20 * 4));
  int bad = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      const TCMYK v = c.GetPixelCMYK(x, y);
      const uint8_t* k = &ink[(size_t(y) * 30 + size_t(x)) * 4];
      if (std::abs(255 - v.c - k[0]) > 1 || std::abs(255 - v.m - k[1]) > 1 || std::abs(255 - v.y - k[2]) > 1 ||
          std::abs(255 - v.k - k[3]) > 1)
        ++bad;
    }
  EXPECT_EQ(bad, 0);

  // Layers: ImageMagick writes the first image as the composite and the
  // others as layers.
  const std::string layered = dir.File("layered.psd");
  // The pink image becomes the composite and is no layer, so green, red and blue make up the three
  // layers expected in the view, while identify lists four images. Parentheses are escaped for the
  // shell.
  ASSERT_TRUE(RunOk("convert -size 40x30 xc:pink \\( -size 40x30 xc:green \\) "
                    "\\( -size 10x8 xc:red -alpha set -channel A -evaluate set 50% +channel -repage +5+7 \\) "
                    "\\( -size 12x6 xc:blue -repage +20+15 \\) -depth 8 '" + layered + "'"));
  TImageView view;
  TImageIO lio(view.Layers(0).Bitmap());
  TPsdLayerViewScope scope(&lio, &view);
  lio.Params().PsdLoadLayers = true;
  lio.LoadFromFile(layered);
  ASSERT_FALSE(lio.AbortFlag) << lio.AbortReason;
  ASSERT_EQ(view.LayersCount(), 3);
  const std::string geometry = Capture("identify -format '%w %h %X %Y\\n' '" + layered + "'");
  EXPECT_EQ(geometry, "40 30 +0 +0\n40 30 +0 +0\n10 8 +5 +7\n12 6 +20 +15\n");
  EXPECT_EQ(view.Layers(1).OffsetX, 5);
  EXPECT_EQ(view.Layers(1).OffsetY, 7);
  EXPECT_EQ(view.Layers(1).Bitmap()->Width(), 10);
  EXPECT_EQ(view.Layers(2).OffsetX, 20);
  EXPECT_EQ(view.Layers(2).Bitmap()->GetPixel24(0, 0), kBlue);
  EXPECT_EQ(view.Layers(0).Bitmap()->GetPixel24(0, 0), MakeRGB(0, 128, 0));  // X11 green
  ASSERT_TRUE(view.Layers(1).Bitmap()->HasAlphaChannel());
  // Half of 255 is 127.5, so 127 and 128 are both acceptable.
  EXPECT_NEAR(view.Layers(1).Bitmap()->GetAlpha(3, 3), 128, 1);
}

// Large documents (PSB) written by ImageMagick, raw and run-length, and
// with layers.
TEST(PsdMagick, LargeDocumentFormat) {
  if (!bmptest::HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  bmptest::TempDir dir;
  const std::string cases[] = {"convert -size 30x20 gradient:red-blue -depth 8 -compress none",
                               "convert -size 30x20 gradient:red-blue -depth 16 -compress rle",
                               "convert -size 40x30 xc:pink \\( -size 10x8 xc:red -repage +5+7 \\) -depth 8"};
  for (const std::string& command : cases) {
    SCOPED_TRACE(command);
    // The same name is used in each round and the file is written anew. The .psb ending is what
    // makes ImageMagick choose the large format, which the version byte then confirms.
    const std::string file = dir.File("big.psb");
    ASSERT_TRUE(RunOk(command + " '" + file + "'"));
    const Bytes head = iotest::ReadFile(file);
    ASSERT_GT(head.size(), 26u);
    ASSERT_EQ(head[5], 2);  // version 2
    TIEBitmap ours;
    TImageIO io(&ours);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    bmptest::Rgba ref;
    ASSERT_TRUE(bmptest::DecodeWithImageMagick(file + "[0]", ref));
    ASSERT_EQ(ref.width, ours.Width());
    EXPECT_EQ(CountDifferent(ours, ref, 1), 0);
    if (command.find("repage") != std::string::npos) {
      TImageView view;
      TImageIO lio(view.Layers(0).Bitmap());
      TPsdLayerViewScope scope(&lio, &view);
      lio.Params().PsdLoadLayers = true;
      lio.LoadFromFile(file);
      ASSERT_FALSE(lio.AbortFlag) << lio.AbortReason;
      // ImageMagick stores just the red image as a layer here, and it is expected at index 1
      // because it does not cover the canvas. In the layered file above, the canvas-sized green
      // image took index 0 itself.
      ASSERT_EQ(view.LayersCount(), 2);
      EXPECT_EQ(view.Layers(1).OffsetX, 5);
      EXPECT_EQ(view.Layers(1).Bitmap()->GetPixel24(0, 0), MakeRGB(255, 0, 0));
    }
  }
}

// 32-bit documents hold IEEE floats, 0..1 in range: read as 16 bits (or 8),
// values outside clamped, NaN as 0; ImageMagick reads the colours alike.
TEST(PsdMagick, FloatChannels) {
  const int w = 5, h = 3;
  // Turns a function of x and y into one channel's raw data, row by row. The float's bits are
  // copied into an integer and sent out high byte first, so the result does not depend on the byte
  // order of the machine.
  auto plane = [&](const std::function<float(int, int)>& f) {
    Bytes b;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float v = f(x, y);
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int k = 3; k >= 0; --k) b.push_back(uint8_t(bits >> (8 * k)));
      }
    return b;
  };
  const Bytes red = plane([](int x, int) { return float(x) / 4; });
  const Bytes green = plane([](int, int y) { return float(y) * 0.35f; });
  // The table has exactly five entries, one per column, so w must not grow without it. It puts one
  // in-range fraction, one value above 1, one below 0 and a NaN next to each other.
  const Bytes blue = plane([](int x, int) { return std::array<float, 5>{0.f, 0.25f, 1.5f, -0.2f, NAN}[size_t(x)]; });
  const Bytes alpha = plane([](int x, int) { return 1.0f - float(x) * 0.2f; });
  // Builds the header by hand because Doc writes version 1 only. Version 2 widens the layer
  // section's length from four bytes to eight, so the empty sections take 16 zero bytes instead of
  // 12. Width and height are single bytes here and must stay below 256.
  auto document = [&](int version, int channels, int mode, const std::vector<Bytes>& planes) {
    Bytes b = {'8', 'B', 'P', 'S', 0, uint8_t(version), 0, 0, 0, 0, 0, 0, 0, uint8_t(channels), 0, 0, 0, uint8_t(h),
               0, 0, 0, uint8_t(w), 0, 32, 0, uint8_t(mode)};
    b.insert(b.end(), 8 + (version == 2 ? 8 : 4), 0);  // colour data, resources, layers
    b.insert(b.end(), {0, 0});                           // raw
    for (const Bytes& p : planes) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {{"rgba.psd", document(1, 4, 3, {red, green, blue, alpha})},
                        {"gray.psd", document(1, 1, 1, {red})},
                        {"rgb.psb", document(2, 3, 3, {red, green, blue})}};
  bmptest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(c.name);
    iotest::WriteFile(file, c.file);
    TIEBitmap ours;
    TImageIO io(&ours);
    io.SetNativePixelFormat(true);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    // The parameter reports the depth of the file, not that of the bitmap, which holds 16-bit
    // samples.
    EXPECT_EQ(io.Params().BitsPerSample, 32);
    const bool gray = std::string(c.name) == "gray.psd";
    ASSERT_EQ(ours.PixelFormat(), gray ? ie16g : ieRGB48);
    const uint16_t* row = reinterpret_cast<const uint16_t*>(ours.Row(0));
    if (gray) {
      EXPECT_EQ(row[4], 65535);
      // 0.5 * 65535 = 32767.5 is rounded up, not cut off.
      EXPECT_EQ(row[2], 32768);
    } else {
      // Index 3 * x + 2 is the blue sample of pixel x. 0.25 * 65535 = 16383.75 rounds to 16384.
      EXPECT_EQ(row[3 * 1 + 2], 16384);  // 0.25
      EXPECT_EQ(row[3 * 2 + 2], 65535);  // 1.5 clamped
      EXPECT_EQ(row[3 * 3 + 2], 0);      // -0.2 clamped
      EXPECT_EQ(row[3 * 4 + 2], 0);      // NaN
    }
    if (std::string(c.name) == "rgba.psd") {
      ASSERT_TRUE(ours.HasAlphaChannel());
      EXPECT_EQ(ours.GetAlpha(0, 0), 255);
      // The alpha at x = 4 is 1 - 4 * 0.2 = 0.2, and 0.2 * 255 = 51.
      EXPECT_EQ(ours.GetAlpha(4, 0), 51);
    }
    // The exact values above are checked on any machine; only the comparison with the independent
    // reader needs the program.
    if (!bmptest::HaveImageMagick()) continue;
    TIEBitmap eight;
    TImageIO io8(&eight);
    io8.LoadFromFile(file);
    ASSERT_FALSE(io8.AbortFlag) << io8.AbortReason;
    bmptest::Rgba ref;
    ASSERT_TRUE(bmptest::DecodeWithImageMagick(file, ref));
    ASSERT_EQ(ref.width, w);
    // Unlike CountDifferent this looks at all pixels, opaque or not, and keeps the largest
    // difference of any channel.
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TRGB o = eight.GetPixelAs24(x, y);
        const uint8_t* q = ref.At(x, y);
        worst = std::max({worst, std::abs(o.r - q[0]), std::abs(o.g - q[1]), std::abs(o.b - q[2])});
      }
    EXPECT_LE(worst, 1);
  }
}

TEST(PsdMagick, OurOutputOpensWithTheSameLayers) {
  if (!bmptest::HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  bmptest::TempDir dir;
  TImageView v;
  MakeView(v);
  // ImageMagick has no hidden layers or masks; keep the visible pair.
  v.RemoveLayer(3);
  // The mask at index 3 goes first so that layer 2 keeps its index. The other way round, the mask
  // would slide down to 2 and index 3 would no longer exist.
  v.RemoveLayer(2);
  TImageIO io(v.Layers(0).Bitmap());
  TPsdLayerViewScope scope(&io, &v);
  const std::string file = dir.File("ours.psd");
  io.SaveToFile(file);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  const std::string geometry = Capture("identify -format '%w %h %X %Y\\n' '" + file + "'");
  EXPECT_EQ(geometry, "10 6 +0 +0\n10 6 +0 +0\n4 3 +2 +1\n");
  // The composite and each layer decode to our pixels.
  bmptest::Rgba ref;
  ASSERT_TRUE(bmptest::DecodeWithImageMagick(file + "[0]", ref));
  TIEBitmap flat;
  TImageIO in(&flat);
  in.LoadFromFile(file);
  ASSERT_FALSE(in.AbortFlag) << in.AbortReason;
  EXPECT_EQ(CountDifferent(flat, ref, 1), 0);
  for (int i = 0; i < 2; ++i) {
    bmptest::Rgba layer;
    // Image 0 is the composite, so layer i is image i + 1.
    ASSERT_TRUE(bmptest::DecodeWithImageMagick(file + "[" + std::to_string(i + 1) + "]", layer));
    TIEBitmap* ours = v.Layers(i).Bitmap();
    ASSERT_EQ(layer.width, ours->Width()) << i;
    EXPECT_EQ(CountDifferent(*ours, layer, 0), 0) << i;
    // ImageMagick folds the layer's opacity into its alpha.
    const int alpha = (ours->HasAlphaChannel() ? ours->GetAlpha(0, 0) : 255) * v.Layers(i).Opacity / 255;
    // For layer 1 the corner pixel has alpha 128 and the layer opacity 200, which gives 128 * 200
    // / 255 = 100 in whole numbers.
    EXPECT_NEAR(layer.At(0, 0)[3], alpha, 1) << i;
  }
  // Gray, CMYK and 16-bit documents open too.
  for (TIEPixelFormat f : {ie8g, ieCMYK, ieRGB48, ie1g}) {
    TIEBitmap b;
    b.Allocate(9, 4, ie24RGB);
    // The factors keep the ramp inside a byte: 8 * 28 = 224 across and 3 * 60 = 180 down.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 9; ++x) b.SetPixel24(x, y, MakeRGB(uint8_t(x * 28), uint8_t(y * 60), 90));
    b.ConvertTo(f);
    TImageIO o(&b);
    const std::string name = dir.File("f" + std::to_string(int(f)) + ".psd");
    o.SaveToFile(name);
    ASSERT_FALSE(o.AbortFlag) << o.AbortReason;
    bmptest::Rgba r;
    ASSERT_TRUE(bmptest::DecodeWithImageMagick(name, r)) << int(f);
    EXPECT_EQ(r.width, 9) << int(f);
    // For CMYK only opening and width are checked. The other formats are read back by our own
    // reader and compared with ImageMagick's colours, so what both see is the stored file and not
    // the bitmap before saving.
    if (f != ieCMYK) {
      TIEBitmap back;
      TImageIO bi(&back);
      bi.LoadFromFile(name);
      EXPECT_EQ(CountDifferent(back, r, 1), 0) << int(f);
    }
  }
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

TEST(PsdMagick, CompositeTransparencyWithLayers) {
  if (!bmptest::HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  bmptest::TempDir dir;
  TImageView v;
  TIEBitmap* l0 = v.Layers(0).Bitmap();
  l0->Allocate(6, 4, ie24RGB);
  l0->Fill(double(RGBColor(0, 0, 255)));
  l0->AlphaChannel()->Fill(255);
  l0->SetAlpha(0, 0, 0);
  l0->SetAlpha(1, 0, 90);
  TIOParamsVals p;
  // The view has just its one layer, so the composite is that layer flattened alone. Its
  // transparency must survive and not be laid over an opaque ground.
  const Bytes file = Write(*l0, p, &v);
  const std::string name = dir.File("t.psd");
  iotest::WriteFile(name, file);
  bmptest::Rgba ref;
  ASSERT_TRUE(bmptest::DecodeWithImageMagick(name + "[0]", ref));
  EXPECT_EQ(ref.At(0, 0)[3], 0);
  EXPECT_EQ(ref.At(1, 0)[3], 90);
  EXPECT_EQ(ref.At(2, 0)[3], 255);
  auto r = Read(file);
  ASSERT_FALSE(r->aborted) << r->reason;
  // Our own reader must find the same alpha in the composite as ImageMagick did, here without
  // asking for layers.
  EXPECT_EQ(r->bitmap.GetAlpha(1, 0), 90);
}

}  // namespace
}  // namespace lumora
