// TGA codec: every image type and origin read, the footer and extension
// area, the writer's depths, bad input, and files exchanged with ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/tga/tga.h"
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

// Stores the low byte first, as TGA numbers are kept: 495 becomes 0xEF, 0x01. Bits above the
// sixteenth are dropped, and the vector grows if the two bytes lie past its end.
void Put16(Bytes& b, size_t at, int v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v & 0xFF);
  b[at + 1] = uint8_t((v >> 8) & 0xFF);
}

// An 18-byte header, the ID, the colour map bytes and the data.
Bytes Tga(int type, int depth, int w, int h, int descriptor, const Bytes& data, const Bytes& map = {},
          int mapEntrySize = 0, int mapFirst = 0, const std::string& id = "") {
  Bytes b(18, 0);
  // The ID length is a single byte, so an ID of more than 255 characters would wrap.
  b[0] = uint8_t(id.size());
  // Rounds up to whole bytes: a 16-bit entry takes 2, a 24-bit one 3. Without a map this is 0, so
  // the division below must stay behind the map.empty() test, and a caller passing a map must also
  // pass its entry size.
  const int entryBytes = (mapEntrySize + 7) / 8;
  b[1] = map.empty() ? 0 : 1;
  b[2] = uint8_t(type);
  Put16(b, 3, mapFirst);
  // The header counts entries, not bytes: 6 map bytes of 24-bit entries give 2.
  Put16(b, 5, map.empty() ? 0 : int(map.size()) / entryBytes);
  b[7] = uint8_t(mapEntrySize);
  // Every file built here has the origin 3, 4. The two values differ so that the Origins test
  // would notice them being swapped.
  Put16(b, 8, 3);
  Put16(b, 10, 4);
  Put16(b, 12, w);
  Put16(b, 14, h);
  b[16] = uint8_t(depth);
  b[17] = uint8_t(descriptor);
  // The order is fixed by the format: ID, then map, then pixels. A reader finds each part only by
  // adding up the lengths of those before it.
  b.insert(b.end(), id.begin(), id.end());
  b.insert(b.end(), map.begin(), map.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Appends an extension area and the version 2 footer.
void AppendExtension(Bytes& b, const std::function<void(Bytes&)>& fill) {
  // The area starts where the file ends so far, so its offset has to be taken before anything is
  // appended.
  const uint32_t at = uint32_t(b.size());
  Bytes e(495, 0);
  // The area opens with its own length. Fields that the callback leaves alone stay zero, which
  // means unset for the texts, the date and the ratios.
  Put16(e, 0, 495);
  fill(e);
  b.insert(b.end(), e.begin(), e.end());
  // The first four bytes receive the offset of the extension area, lowest byte first. The other
  // four stay zero: no developer directory.
  Bytes foot(8, 0);
  for (int k = 0; k < 4; ++k) foot[size_t(k)] = uint8_t(at >> (8 * k));
  const char sig[] = "TRUEVISION-XFILE.";
  // Copies 17 characters and the terminating zero, which belongs to the signature. With the 8
  // bytes before it the footer is 26 bytes long.
  foot.insert(foot.end(), sig, sig + 18);
  b.insert(b.end(), foot.begin(), foot.end());
}

// What one read leaves behind. Tests use a fresh one per file, and may set params beforehand to
// see what the reader overwrites.
struct ReadResult {
  TIEBitmap bitmap;
  TIEMask mask;
  TIOParamsVals params;
  Progress progress;
};

// Runs the reader over bytes in memory. An abort is not checked here but stays in r.progress, so
// that tests of bad input can look at it.
void ReadTga(const Bytes& data, ReadResult& r, bool parametersOnly = false) {
  TBorrowedMemoryStream s(data.data(), data.size());
  ReadTgaStream(s, &r.bitmap, r.params, false, &r.mask, parametersOnly, r.progress.rec);
}

// Allocates the bitmap as ie24RGB, which the cast of each row to TRGB relies on, and asks the
// callback for each pixel by column and row.
void MakeImage(TIEBitmap& b, int w, int h, const std::function<TRGB(int, int)>& colour) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(b.Row(y));
    for (int x = 0; x < w; ++x) p[x] = colour(x, y);
  }
}

// Lists the pixels row by row from the top, left to right. GetPixelAs24 is used so that ie1g
// bitmaps can be compared with the same 24-bit lists.
std::vector<TRGB> PixelsOf(TIEBitmap& b) {
  std::vector<TRGB> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out.push_back(b.GetPixelAs24(x, y));
  return out;
}

// At most twelve different colours, so a map of 16 or 256 entries holds them without loss. At x =
// 4, y = 3 the index is 1 + 5 + 12 % 7 = 11, the light gray at the end.
TRGB Colours12(int x, int y) {
  static const TRGB k[12] = {MakeRGB(255, 0, 0),   MakeRGB(0, 160, 0),   MakeRGB(0, 0, 255),  MakeRGB(255, 255, 0),
                             MakeRGB(0, 0, 0),     MakeRGB(255, 255, 255), MakeRGB(128, 0, 128), MakeRGB(0, 200, 200),
                             MakeRGB(90, 60, 30),  MakeRGB(250, 128, 114), MakeRGB(30, 30, 100), MakeRGB(192, 192, 192)};
  return k[size_t((x / 4 + y / 3 * 5 + (x * y) % 7) % 12)];
}

// Red depends on x alone and green on y alone, so no two pixels are equal as long as x * 7 and y *
// 9 stay below 256, which holds for the sizes used here.
TRGB Smooth(int x, int y) { return MakeRGB(uint8_t(x * 7), uint8_t(y * 9), uint8_t((x + y) * 3)); }

// The B, G, R bytes of a 3 x 2 image, rows in display order.
const Bytes kRows[2] = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {11, 12, 13, 14, 15, 16, 17, 18, 19}};
// The braces of TRGB list blue first, just like the file bytes, while MakeRGB takes red first.
// Expected values below use whichever form is closer to the case.
const std::vector<TRGB> kPixels = {TRGB{1, 2, 3},    TRGB{4, 5, 6},    TRGB{7, 8, 9},
                                   TRGB{11, 12, 13}, TRGB{14, 15, 16}, TRGB{17, 18, 19}};

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}
// Reverses the order of the pixels but not the three bytes within each: 1 to 9 becomes 7 8 9, 4 5
// 6, 1 2 3. The index is unsigned, so the loop has to stop at i >= 3 before subtracting.
Bytes Reversed3(const Bytes& row) {
  Bytes out;
  for (size_t i = row.size(); i >= 3; i -= 3) out.insert(out.end(), row.begin() + ptrdiff_t(i - 3), row.begin() + ptrdiff_t(i));
  return out;
}

// ---------------------------------------------------------------- reading

TEST(TgaRead, Origins) {
  struct Case {
    const char* name;
    int descriptor;
    Bytes data;
  };
  // Bit 0x20 of the descriptor says that the first stored row is the top one, bit 0x10 that rows
  // run from right to left. The data is rearranged to suit, so all four files show the same
  // picture and share one expected result.
  const Case cases[] = {
      {"bottom-left", 0x00, Concat(kRows[1], kRows[0])},
      {"top-left", 0x20, Concat(kRows[0], kRows[1])},
      {"bottom-right", 0x10, Concat(Reversed3(kRows[1]), Reversed3(kRows[0]))},
      {"top-right", 0x30, Concat(Reversed3(kRows[0]), Reversed3(kRows[1]))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r;
    ReadTga(Tga(2, 24, 3, 2, c.descriptor, c.data), r);
    ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
    EXPECT_EQ(r.bitmap.PixelFormat(), ie24RGB);
    EXPECT_EQ(PixelsOf(r.bitmap), kPixels);
    EXPECT_EQ(r.params.TgaXOrigin, 3);
    EXPECT_EQ(r.params.TgaYOrigin, 4);
    EXPECT_EQ(r.params.BitsPerSample, 8);
    EXPECT_EQ(r.params.SamplesPerPixel, 3);
    EXPECT_FALSE(r.params.TgaCompressed);
  }
}

// The high bit of a packet's first byte marks a repeat, and the low seven bits hold the count less
// one: 0x83 is a repeat of 3 + 1 = 4 pixels. With rows of 3 pixels the reader has to carry the
// packet over into the next row.
TEST(TgaRead, RunLengthPacketsCrossRows) {
  // Top-down: a repeat packet of 4 (row 0 and the first pixel of row 1),
  // then a literal packet of 2.
  const Bytes data = {0x83, 9, 8, 7, 0x01, 1, 1, 1, 2, 2, 2};
  ReadResult r;
  ReadTga(Tga(10, 24, 3, 2, 0x20, data), r);
  ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
  EXPECT_TRUE(r.params.TgaCompressed);
  EXPECT_EQ(PixelsOf(r.bitmap), (std::vector<TRGB>{TRGB{9, 8, 7}, TRGB{9, 8, 7}, TRGB{9, 8, 7}, TRGB{9, 8, 7},
                                                   TRGB{1, 1, 1}, TRGB{2, 2, 2}}));
}

// One 2 x 1 file per storage variant. The low four bits of the descriptor give the number of alpha
// bits, so 0x28 is a top-left origin with 8 bits of alpha and 0x20 the same without.
TEST(TgaRead, DepthsAndMaps) {
  struct Case {
    const char* name;
    Bytes file;
    TIEPixelFormat format;
    int bits, samples;
    std::vector<TRGB> pixels;  // 2 x 1
    bool mask;
    bool gray;
  };
  std::vector<Case> cases;
  // 5-bit channels scale 31 -> 255 (and 16 -> 132) as the BMP reader's do.
  cases.push_back({"16-bit 0x7FFF", Tga(2, 16, 2, 1, 0x20, {0xFF, 0x7F, 0x10, 0x00}), ie24RGB, 5, 3,
                   {MakeRGB(255, 255, 255), MakeRGB(0, 0, 132)}, false, false});
  // Black-and-white images of 16 bits hold gray and alpha bytes.
  cases.push_back({"16-bit gray with alpha", Tga(3, 16, 2, 1, 0x28, {0x40, 0x80, 0xC8, 0xFF}), ie24RGB, 8, 2,
                   {MakeRGB(0x40, 0x40, 0x40), MakeRGB(200, 200, 200)}, true, false});
  // A run-length packet repeats whole pixels, here the gray and alpha pair 0x40, 0x80, not single
  // bytes.
  cases.push_back({"16-bit gray with alpha, run-length", Tga(11, 16, 2, 1, 0x28, {0x81, 0x40, 0x80}), ie24RGB, 8,
                   2, {MakeRGB(0x40, 0x40, 0x40), MakeRGB(0x40, 0x40, 0x40)}, true, false});
  cases.push_back({"gray", Tga(3, 8, 2, 1, 0x20, {7, 200}), ie24RGB, 8, 1,
                   {MakeRGB(7, 7, 7), MakeRGB(200, 200, 200)}, false, true});
  cases.push_back({"gray run-length", Tga(11, 8, 2, 1, 0x20, {0x81, 99}), ie24RGB, 8, 1,
                   {MakeRGB(99, 99, 99), MakeRGB(99, 99, 99)}, false, true});
  // Bits are taken from the highest down: 0x40 is 01 and then zeros, so the first pixel is black
  // and the second white.
  cases.push_back({"black and white", Tga(3, 1, 2, 1, 0x20, {0x40}), ie1g, 1, 1,
                   {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)}, false, false});
  // A colour map of 24-bit entries starting at index 5.
  cases.push_back({"mapped 24-bit entries", Tga(1, 8, 2, 1, 0x20, {6, 5}, {1, 2, 3, 4, 5, 6}, 24, 5), ie24RGB, 8, 1,
                   {TRGB{4, 5, 6}, TRGB{1, 2, 3}}, false, false});
  // The bytes 0x00, 0x7C form 0x7C00, whose five red bits are all set: 31 becomes 255. The packet
  // 0x81, 0 repeats index 0 twice.
  cases.push_back({"mapped 16-bit entries", Tga(9, 8, 2, 1, 0x20, {0x81, 0}, {0x00, 0x7C}, 16), ie24RGB, 8, 1,
                   {MakeRGB(255, 0, 0), MakeRGB(255, 0, 0)}, false, false});
  // The alpha comes from the map entries here: 255 for the first pixel and 0 for the second.
  cases.push_back({"mapped 32-bit entries", Tga(1, 8, 2, 1, 0x28, {0, 1}, {10, 20, 30, 255, 40, 50, 60, 0}, 32),
                   ie24RGB, 8, 1, {TRGB{10, 20, 30}, TRGB{40, 50, 60}}, true, false});
  cases.push_back({"32-bit", Tga(2, 32, 2, 1, 0x28, {1, 2, 3, 128, 4, 5, 6, 255}), ie24RGB, 8, 4,
                   {TRGB{1, 2, 3}, TRGB{4, 5, 6}}, true, false});
  // Declared alpha that is 255 throughout leaves the mask empty, so an opaque picture does not
  // gain one.
  cases.push_back({"32-bit all opaque", Tga(2, 32, 2, 1, 0x28, {1, 2, 3, 255, 4, 5, 6, 255}), ie24RGB, 8, 4,
                   {TRGB{1, 2, 3}, TRGB{4, 5, 6}}, false, false});
  // The descriptor declares no alpha bits, so the fourth byte is ignored. Taken as alpha, its
  // zeros would make the whole picture transparent. The sample count still reports the four stored
  // bytes.
  cases.push_back({"32-bit padding byte", Tga(2, 32, 2, 1, 0x20, {1, 2, 3, 0, 4, 5, 6, 0}), ie24RGB, 8, 4,
                   {TRGB{1, 2, 3}, TRGB{4, 5, 6}}, false, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r;
    ReadTga(c.file, r);
    ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
    ASSERT_EQ(r.bitmap.PixelFormat(), c.format);
    EXPECT_EQ(r.params.BitsPerSample, c.bits);
    EXPECT_EQ(r.params.SamplesPerPixel, c.samples);
    EXPECT_EQ(PixelsOf(r.bitmap), c.pixels);
    EXPECT_EQ(!r.mask.IsEmpty(), c.mask);
    EXPECT_EQ(r.params.TgaGrayLevel, c.gray);
    if (c.mask) {
      const std::string name = c.name;
      // The first pixel has alpha 128 (0x80) in the 32-bit and both 16-bit gray files, and 255 in
      // the mapped one. Comparing rfind(..., 0) with 0 is a prefix test, which covers the plain
      // and the run-length gray name.
      EXPECT_EQ(r.mask.GetPixel(0, 0), name == "32-bit" || name.rfind("16-bit gray", 0) == 0 ? 128 : 255);
    }
  }
}

TEST(TgaRead, ExtensionArea) {
  Bytes f = Tga(2, 24, 1, 1, 0x20, {1, 2, 3}, {}, 0, 0, "picture id");
  AppendExtension(f, [](Bytes& e) {
    const std::string author = "A. Painter", job = "Job 7";
    std::copy(author.begin(), author.end(), e.begin() + 2);
    std::copy(job.begin(), job.end(), e.begin() + 379);
    // The file keeps month, day, year and then hour, minute, second, whereas TIEDateTime starts
    // with the year.
    Put16(e, 367, 6), Put16(e, 369, 15), Put16(e, 371, 2011);
    Put16(e, 373, 13), Put16(e, 375, 45), Put16(e, 377, 30);
    // The background is stored red first, unlike the pixels, which start with blue.
    e[471] = 200, e[472] = 100, e[473] = 50;
    // Ratios are pairs of numerator and denominator: 3 / 2 gives the aspect 1.5, and 18 / 10 below
    // gives the gamma 1.8.
    Put16(e, 474, 3), Put16(e, 476, 2);
    Put16(e, 478, 18), Put16(e, 480, 10);
  });
  ReadResult r;
  ReadTga(f, r);
  ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
  EXPECT_EQ(r.params.TgaDescriptor, "picture id");
  EXPECT_EQ(r.params.TgaAuthor, "A. Painter");
  EXPECT_EQ(r.params.TgaImageName, "Job 7");
  EXPECT_EQ(r.params.TgaDate, (TIEDateTime{2011, 6, 15, 13, 45, 30}));
  EXPECT_EQ(r.params.TgaBackground, MakeRGB(200, 100, 50));
  EXPECT_DOUBLE_EQ(r.params.TgaAspectRatio, 1.5);
  EXPECT_DOUBLE_EQ(r.params.TgaGamma, 1.8);
  EXPECT_EQ(r.bitmap.GetPixel24(0, 0), (TRGB{1, 2, 3}));

  // 31 February is no date: today's stays; zero ratios leave the defaults.
  Bytes g = Tga(2, 24, 1, 1, 0x20, {1, 2, 3});
  AppendExtension(g, [](Bytes& e) { Put16(e, 367, 2), Put16(e, 369, 31), Put16(e, 371, 2020); });
  ReadResult q;
  // An empty author field must clear what an earlier image left in the same parameters.
  q.params.TgaAuthor = "stale";
  // Taken before the read, so the comparison of years also holds if the year changes in between.
  const TIEDateTime before = TIEDateTime::Now();
  ReadTga(g, q);
  EXPECT_FALSE(q.progress.aborted);
  EXPECT_EQ(q.params.TgaAuthor, "");
  EXPECT_GE(q.params.TgaDate.Year, before.Year);
  // Month * 100 + day is 231 for 31 February, the date that must not get through.
  EXPECT_NE(q.params.TgaDate.Month * 100 + q.params.TgaDate.Day, 231);
  EXPECT_DOUBLE_EQ(q.params.TgaAspectRatio, 1.0);
  EXPECT_DOUBLE_EQ(q.params.TgaGamma, 2.2);
}

// Each case names a piece of the expected abort reason and the number of leading rows that must
// survive. An abort and a kept image do not exclude each other: data that ends early keeps its
// complete rows.
TEST(TgaRead, BadInput) {
  struct Case {
    const char* name;
    Bytes data;
    const char* reason;  // nullptr: no abort
    int keptRows;        // -1: no image
  };
  Bytes rows;
  for (int i = 0; i < 4 * 3 * 3; ++i) rows.push_back(77);
  const Bytes good = Tga(2, 24, 4, 3, 0x20, rows);
  std::vector<Case> cases;
  cases.push_back({"image type 4", Tga(4, 24, 4, 3, 0x20, rows), "unsupported image type", -1});
  cases.push_back({"depth 15", Tga(2, 15, 4, 3, 0x20, rows), "unsupported image type", -1});
  cases.push_back({"zero width", Tga(2, 24, 0, 3, 0x20, rows), "unsupported", -1});
  {
    Bytes b = good;
    // Set by hand, because Tga() writes only 0 or 1 here.
    b[1] = 2;
    cases.push_back({"colour map type 2", b, "unsupported", -1});
  }
  cases.push_back({"empty", Bytes{}, "no data", -1});
  cases.push_back({"short header", Bytes(good.begin(), good.begin() + 10), "truncated header", -1});
  // 32 of the 36 pixel bytes remain: two full rows of 12 and 8 bytes of the third.
  cases.push_back({"truncated rows", Bytes(good.begin(), good.end() - 4), "ends early", 2});
  // 0x87 repeats one pixel 8 times and fills two rows of 4. The packet 0x81 after it has lost its
  // pixel.
  cases.push_back({"truncated run-length data", Tga(10, 24, 4, 3, 0x20, {0x87, 77, 77, 77, 0x81}), "ends early", 2});
  // Each 0xFF packet stands for 128 pixels, but the image has 12. The surplus is dropped without
  // an abort.
  cases.push_back({"run past the image", Tga(10, 24, 4, 3, 0x20, {0xFF, 77, 77, 77, 0xFF, 77, 77, 77}), nullptr, 3});
  cases.push_back({"map entry size 8", Tga(1, 8, 4, 3, 0x20, Bytes(12, 0), Bytes(4, 1), 8), "entry size", -1});
  {
    // The map declares 300 / 3 = 100 entries, and removing 200 bytes leaves 100 bytes of it.
    const Bytes mapped = Tga(1, 8, 4, 3, 0x20, {}, Bytes(300, 1), 24);
    cases.push_back({"truncated colour map", Bytes(mapped.begin(), mapped.end() - 200), "colour map", -1});
  }
  // The header asks for 65535 * 65535 pixels, over four billion, while the one packet present
  // yields 128. The reader has to refuse and leave the bitmap empty.
  cases.push_back({"huge image, tiny file", Tga(10, 24, 65535, 65535, 0x20, {0xFF, 1, 2, 3}), "not backed", -1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r;
    ReadTga(c.data, r);
    if (c.reason) {
      EXPECT_TRUE(r.progress.aborted);
      EXPECT_NE(r.progress.reason.find(c.reason), std::string::npos) << r.progress.reason;
    } else {
      EXPECT_FALSE(r.progress.aborted) << r.progress.reason;
    }
    if (c.keptRows < 0) {
      EXPECT_TRUE(r.bitmap.IsEmpty());
      continue;
    }
    ASSERT_FALSE(r.bitmap.IsEmpty());
    // Column 3 is the last of the four, so a row passes only if it was filled to its end.
    for (int y = 0; y < c.keptRows; ++y) EXPECT_EQ(r.bitmap.GetPixel24(3, y), MakeRGB(77, 77, 77)) << y;
  }
}

TEST(TgaRead, DetectionAndParametersOnly) {
  // 0x93 repeats one pixel 19 + 1 = 20 times, the whole 5 x 4 picture.
  const Bytes f = Tga(10, 24, 5, 4, 0, {0x93, 1, 2, 3});
  TBorrowedMemoryStream s(f.data(), f.size());
  EXPECT_TRUE(IsTgaStream(s));
  // Detection has to put the stream back, or the reader that follows would start in the middle of
  // the header.
  EXPECT_EQ(s.Position(), 0);
  ReadResult r;
  ReadTga(f, r, true);
  EXPECT_FALSE(r.progress.aborted);
  EXPECT_TRUE(r.bitmap.IsEmpty());
  EXPECT_EQ(r.params.Width, 5);
  EXPECT_EQ(r.params.Height, 4);
  EXPECT_EQ(r.params.ImageCount(), 1);
  EXPECT_TRUE(r.params.TgaCompressed);
  // A plausible header of a 1 x 1 image with 24 bits, except for image type 5 in the third byte.
  // That type alone has to be enough for a refusal.
  const Bytes no = {0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0};
  TBorrowedMemoryStream t(no.data(), no.size());
  EXPECT_FALSE(IsTgaStream(t));
}

// ---------------------------------------------------------------- writing

Bytes WriteTga(TIEBitmap& b, TIOParamsVals& p, TIEBitmap* alpha = nullptr) {
  TMemoryStream s;
  Progress prog;
  WriteTgaStream(s, &b, p, alpha, prog.rec);
  // EXPECT and not ASSERT, because ASSERT leaves with a plain return, which does not compile in a
  // function that returns a value.
  EXPECT_FALSE(prog.aborted) << prog.reason;
  return s.Data();
}

TEST(TgaWrite, Depths) {
  struct Case {
    const char* name;
    int bits, samples;
    bool compressed, grayLevel;
    int type, depth, mapType;
  };
  // The last two cases ask for run-length coding but expect the uncompressed types 1 and 3: the
  // option has no effect below 8 bits per pixel.
  const Case cases[] = {
      {"24-bit", 8, 3, false, false, 2, 24, 0},
      {"24-bit run-length", 8, 3, true, false, 10, 24, 0},
      {"8-bit mapped", 8, 1, false, false, 1, 8, 1},
      {"8-bit mapped run-length", 8, 1, true, false, 9, 8, 1},
      {"8-bit gray", 8, 1, true, true, 11, 8, 0},
      {"4-bit mapped", 4, 1, true, false, 1, 4, 1},
      {"1-bit", 1, 1, true, false, 3, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    if (c.bits == 1)
      MakeImage(b, 13, 7, [](int x, int y) { return (x + y) % 3 ? MakeRGB(255, 0, 0) : MakeRGB(0, 0, 90); });
    else if (c.grayLevel)
      MakeImage(b, 13, 7, [](int x, int y) {
        // At most 12 * 19 + 6 = 234, so the gray value does not wrap.
        const uint8_t v = uint8_t(x * 19 + y);
        return MakeRGB(v, v, v);
      });
    else
      MakeImage(b, 13, 7, c.bits == 4 || c.bits == 8 ? Colours12 : Smooth);
    TIOParamsVals p;
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = c.samples;
    p.TgaCompressed = c.compressed;
    p.TgaGrayLevel = c.grayLevel;
    p.TgaDescriptor = "abc";
    const Bytes f = WriteTga(b, p);
    ASSERT_GT(f.size(), 18u + 26);
    EXPECT_EQ(f[0], 4);  // "abc" and its zero
    EXPECT_EQ(f[1], c.mapType);
    EXPECT_EQ(f[2], c.type);
    EXPECT_EQ(f[16], c.depth);
    EXPECT_EQ(f[17], 0x20);
    // The map is written at full size, 256 or 16 entries, although the picture uses no more than
    // twelve colours.
    EXPECT_EQ(f[5] | (f[6] << 8), c.mapType ? 1 << c.depth : 0);
    EXPECT_EQ(f[7], c.mapType ? 24 : 0);
    // The signature is the last 18 bytes; the range stops one short to leave out its zero.
    EXPECT_EQ(std::string(f.end() - 18, f.end() - 1), "TRUEVISION-XFILE.");
    ReadResult r;
    ReadTga(f, r);
    ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
    EXPECT_EQ(r.params.TgaDescriptor, "abc");
    if (c.bits == 1) {
      // Black and white, the darker colour black.
      ASSERT_EQ(r.bitmap.PixelFormat(), ie1g);
      // The pixel at 0, 0 is dark blue and becomes black. Its neighbour is red, the lighter of the
      // two, and becomes white.
      EXPECT_EQ(r.bitmap.GetPixelAs24(0, 0), MakeRGB(0, 0, 0));
      EXPECT_EQ(r.bitmap.GetPixelAs24(1, 0), MakeRGB(255, 255, 255));
    } else {
      // An exact match is possible even for the mapped depths, as the colours fit into the map.
      EXPECT_EQ(PixelsOf(r.bitmap), PixelsOf(b));
    }
    if (c.mapType) {
      // The writer hands the map it built back through the parameters, so p is changed by the
      // call.
      EXPECT_EQ(p.ColorMap.size(), size_t(1) << c.depth);
    }
  }
}

TEST(TgaWrite, AlphaGivesUncompressed32Bits) {
  TIEBitmap b;
  MakeImage(b, 6, 3, Smooth);
  TIEBitmap alpha(6, 3, ie8g);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) alpha.Row(y)[x] = uint8_t(x * 50);
  TIOParamsVals p;
  p.TgaCompressed = true;
  const Bytes f = WriteTga(b, p, &alpha);
  // Type 2 is uncompressed: with an alpha bitmap the writer passes over TgaCompressed, although it
  // is set.
  EXPECT_EQ(f[2], 2);
  EXPECT_EQ(f[16], 32);
  // Top-left origin (0x20) plus 8 alpha bits.
  EXPECT_EQ(f[17], 0x28);
  EXPECT_TRUE(p.TgaCompressed);  // the option stays for the next image
  ReadResult r;
  ReadTga(f, r);
  ASSERT_FALSE(r.progress.aborted);
  EXPECT_EQ(PixelsOf(r.bitmap), PixelsOf(b));
  ASSERT_FALSE(r.mask.IsEmpty());
  EXPECT_EQ(r.mask.GetPixel(3, 1), 150);
}

TEST(TgaWrite, RunLengthPackets) {
  // 130 equal pixels then 3 different: a repeat packet of 128, one of 2,
  // then a literal packet of 3.
  TIEBitmap b;
  MakeImage(b, 133, 1, [](int x, int) { return x < 130 ? MakeRGB(5, 6, 7) : MakeRGB(uint8_t(x), 0, 0); });
  // No option is set: run-length coding is what the default parameters give.
  TIOParamsVals p;
  const Bytes f = WriteTga(b, p);
  // The header and a one-byte ID, since an empty descriptor still writes its terminating zero.
  const size_t at = 18 + 1;
  EXPECT_EQ(f[at], 0xFF);
  // A repeat packet takes 4 bytes, its count and one pixel, so the second starts at 4 and the
  // literal one at 8. Its first pixel follows at 9 with blue first, which puts the red value 130
  // at 9 + 2.
  EXPECT_EQ(f[at + 4], 0x81);
  EXPECT_EQ(f[at + 8], 0x02);
  EXPECT_EQ(f[at + 9 + 2], 130);
}

TEST(TgaWrite, ExtensionArea) {
  TIEBitmap b;
  MakeImage(b, 2, 2, Smooth);
  TIOParamsVals p;
  // Ten characters too many: the field keeps 40 and a terminating zero, which the comparison below
  // needs in order to stop.
  p.TgaAuthor = std::string(50, 'a');
  p.TgaImageName = "name";
  p.TgaDate = TIEDateTime{1999, 12, 31, 23, 59, 58};
  p.TgaBackground = MakeRGB(1, 2, 3);
  p.TgaAspectRatio = 1.25;
  p.TgaGamma = 2.2;
  Bytes f = WriteTga(b, p);
  // The footer is the last 26 bytes and begins with the offset of the extension area. This file is
  // far below 64 KB, so the lower two of the four bytes are enough.
  const size_t ext = f[f.size() - 26] | (f[f.size() - 25] << 8);
  ASSERT_EQ(ext + 495 + 26, f.size());
  const uint8_t* e = f.data() + ext;
  EXPECT_EQ(e[0] | (e[1] << 8), 495);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 2)), std::string(40, 'a'));
  EXPECT_EQ(e[470], 0);
  EXPECT_EQ(e[471], 1);
  EXPECT_EQ(e[473], 3);
  // Ratios are written over 10000 where the numerator fits 16 bits: 2.2 is 22000 / 10000.
  EXPECT_EQ(e[478] | (e[479] << 8), 22000);
  EXPECT_EQ(e[480] | (e[481] << 8), 10000);
  EXPECT_EQ(e[474] | (e[475] << 8), 12500);
  ReadResult r;
  ReadTga(f, r);
  EXPECT_EQ(r.params.TgaAuthor, std::string(40, 'a'));
  EXPECT_EQ(r.params.TgaImageName, "name");
  EXPECT_EQ(r.params.TgaDate, p.TgaDate);
  EXPECT_EQ(r.params.TgaBackground, MakeRGB(1, 2, 3));
  EXPECT_DOUBLE_EQ(r.params.TgaGamma, 2.2);
  EXPECT_DOUBLE_EQ(r.params.TgaAspectRatio, 1.25);
  // Ratios above 6.5535 keep fewer decimals.
  p.TgaGamma = 12.345678;
  f = WriteTga(b, p);
  // Located afresh, because assigning to f may have released the buffer that e points into.
  const uint8_t* e2 = f.data() + (f[f.size() - 26] | (f[f.size() - 25] << 8));
  // Over 10000 the numerator would be 123456, too large for 16 bits. Over 1000 it is 12345.678,
  // which is cut and not rounded.
  EXPECT_EQ(e2[478] | (e2[479] << 8), 12345);
  EXPECT_EQ(e2[480] | (e2[481] << 8), 1000);
}

// ---------------------------------------------------------------- ImageMagick

bool HaveMagick() { return codectest::HaveTool("convert") && codectest::HaveTool("identify"); }

// ImageMagick keeps a TGA's origin as an orientation tag; -auto-orient
// applies it, which gives the picture the file describes.
bool MagickRgba(const std::string& file, Bytes& out) {
  out.clear();
  return RunTool("convert " + Quote(file) + " -auto-orient -depth 8 rgba:-", &out) == 0;
}

// Gives the bytes in the layout of MagickRgba: red first, and alpha 255 where the bitmap has no
// alpha channel, so the two can be compared directly.
Bytes OurRgba(TIEBitmap& b) {
  Bytes out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB c = b.GetPixelAs24(x, y);
      out.insert(out.end(), {c.r, c.g, c.b, b.HasAlphaChannel() ? b.AlphaChannel()->Row(y)[x] : uint8_t(255)});
    }
  return out;
}

TEST(TgaImageMagick, FilesWrittenByImageMagick) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  Bytes rgba;
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 31; ++x) {
      const TRGB c = Colours12(x, y);
      // Alpha runs from 0 to 240 across each row, so the files that keep it cannot pass for
      // opaque.
      rgba.insert(rgba.end(), {c.r, c.g, c.b, uint8_t(x * 8)});
    }
  WriteFile(dir.File("src.pam"), codectest::PamRgba(31, 19, rgba));
  struct Case {
    const char* name;
    const char* options;
    int type, depth;
  };
  const Case cases[] = {
      {"true colour", "-alpha off", 2, 24},
      {"true colour run-length", "-alpha off -compress RLE", 10, 24},
      {"colour map", "-alpha off -type palette", 1, 8},
      {"colour map run-length", "-alpha off -type palette -compress RLE", 9, 8},
      {"gray", "-alpha off -colorspace gray -type grayscale", 3, 8},
      {"gray run-length", "-alpha off -colorspace gray -type grayscale -compress RLE", 11, 8},
      {"alpha", "", 2, 32},
      {"alpha run-length", "-compress RLE", 10, 32},
      {"top-left origin", "-alpha off -orient top-left", 2, 24},
      {"5-bit channels", "-alpha off -depth 5", 2, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File("im.tga");
    ASSERT_EQ(RunTool("convert " + Quote(dir.File("src.pam")) + " " + c.options + " " + Quote(file)), 0);
    const Bytes data = ReadFile(file);
    ASSERT_GT(data.size(), 18u);
    // Makes sure that the options really produced the variant the case is named after. Otherwise a
    // different file could pass in its place.
    EXPECT_EQ(data[2], c.type);
    EXPECT_EQ(data[16], c.depth);
    TIEBitmap b;
    // Loads through TImageIO and not ReadTga, so format detection takes part as well and the alpha
    // is found in the bitmap's own channel.
    TImageIO io(&b);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    Bytes magick;
    ASSERT_TRUE(MagickRgba(file, magick));
    if (c.depth == 16) {
      // ImageMagick truncates 5-bit channels to 8 bits; they are rounded
      // here, as the BMP reader rounds them.
      EXPECT_LE(codectest::Compare(OurRgba(b), magick).max, 1);
    } else {
      EXPECT_EQ(OurRgba(b), magick);
    }
  }
}

// ImageMagick writes gray with alpha as 32-bit colour and reads 16-bit
// black-and-white files as 5-5-5 colour; Pillow writes and reads them as 8
// bits of gray and 8 of alpha.
bool HavePillow() { return RunTool("/usr/bin/python3 -c 'import PIL'") == 0; }

TEST(TgaPillow, GrayWithAlphaAsPillowWritesAndReadsIt) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
  TempDir dir;
  // The text is pasted into the Python source, so None stays a bare keyword and the other value
  // brings its own quotes.
  for (const char* compression : {"None", "'tga_rle'"}) {
    SCOPED_TRACE(compression);
    const std::string file = dir.File("la.tga"), script = dir.File("la.py");
    // One run does both jobs: it saves the file, then opens it again and prints the RGBA bytes
    // Pillow sees. Gray reaches 184 and alpha goes down to 63, so all values fit a byte.
    const std::string code =
        "import sys\nfrom PIL import Image\n"
        "im = Image.new('LA', (7, 5))\n"
        "im.putdata([(x * 30 + y, 255 - x * 36 - y * 3 if x < 6 else 255) for y in range(5) for x in range(7)])\n"
        "im.save(sys.argv[1], compression=" + std::string(compression) + ")\n"
        "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\n";
    WriteFile(script, Bytes(code.begin(), code.end()));
    Bytes pillow;
    ASSERT_EQ(RunTool("/usr/bin/python3 " + Quote(script) + " " + Quote(file), &pillow), 0);
    const Bytes data = ReadFile(file);
    ASSERT_GT(data.size(), 18u);
    // 16 bits per pixel shows that Pillow stored gray with alpha and did not expand it to colour.
    EXPECT_EQ(data[16], 16);
    TIEBitmap b;
    TImageIO io(&b);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(io.Params().SamplesPerPixel, 2);
    EXPECT_EQ(OurRgba(b), pillow);
  }
}

TEST(TgaImageMagick, FilesWrittenHereReadByImageMagick) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  struct Case {
    const char* name;
    int bits, samples;
    bool compressed, gray, alpha;
  };
  // ImageMagick (like netpbm) does not read the 1- and 4-bit files this
  // writer can make; those are checked by the round trips above.
  const Case cases[] = {
      {"24-bit", 8, 3, false, false, false},      {"24-bit run-length", 8, 3, true, false, false},
      {"8-bit mapped", 8, 1, false, false, false}, {"8-bit mapped run-length", 8, 1, true, false, false},
      {"8-bit gray", 8, 1, true, true, false},     {"32-bit", 8, 3, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    if (c.gray)
      MakeImage(b, 29, 11, [](int x, int y) {
        const uint8_t v = uint8_t(x * 8 + y);
        return MakeRGB(v, v, v);
      });
    else
      MakeImage(b, 29, 11, c.samples == 1 ? Colours12 : Smooth);
    // Alpha falls from 255 in the first column to 115 in the last. SamplesPerPixel stays 3 in this
    // case; the alpha has to reach the file from the bitmap itself.
    if (c.alpha)
      for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 29; ++x) b.AlphaChannel()->Row(y)[x] = uint8_t(255 - x * 5);
    TImageIO io(&b);
    // The parameters belong to this TImageIO and must be set before SaveToFile, which picks the
    // image type and depth from them.
    io.Params().BitsPerSample = c.bits;
    io.Params().SamplesPerPixel = c.samples;
    io.Params().TgaCompressed = c.compressed;
    io.Params().TgaGrayLevel = c.gray;
    const std::string file = dir.File("w.tga");
    io.SaveToFile(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    Bytes magick;
    ASSERT_TRUE(MagickRgba(file, magick));
    // Both sides are RGBA, so this also checks the alpha: the stored one in the 32-bit case and
    // 255 everywhere else.
    EXPECT_EQ(magick, OurRgba(b));
  }
}

}  // namespace
}  // namespace lumora
