// Icon and cursor codec: directory, every depth with AND masks and alpha
// bytes, PNG entries, cursors, headerless resources, bad input, the writer's
// size list and depth rules, and ImageMagick as the independent decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/job/job.h"
#include "image/ioparams.h"
#include "codecs/bmp/bmp.h"
#include "io/codecs.h"
#include "io/formats.h"
#include "codecs/ico/ico.h"
#include "io/imageio.h"
#include "proc/imageproc.h"
#include "tests/codecs/bmp_test_util.h"
#include "tests/io/io_test_util.h"

namespace lumora {
namespace {

using bmptest::Bytes;
using bmptest::Put16;
using bmptest::Put32;

// ---------------------------------------------------------------- fixtures

// One device-independent bitmap as icons hold it. pixel(x, y) gives the
// palette index (bits <= 8) or the colour (0xAARRGGBB for 32 bits, 0xRRGGBB
// for 24); transparent(x, y) the AND bit. Rows go bottom-up.
struct Dib {
  // The defaults make a valid 2 x 2 image of 24 bits with index or colour 0 everywhere and no
  // transparent pixel, so a test sets just the fields it is about.
  int w = 2, h = 2, bits = 24;
  std::vector<TRGB> palette;
  std::function<uint32_t(int, int)> pixel = [](int, int) { return 0u; };
  std::function<bool(int, int)> transparent = [](int, int) { return false; };
  bool withAnd = true;
  int headerBits = -1;  // -1: bits
  // With -1 the header tells the real size; another value goes into the header alone, while the
  // rows are still built from w and h. headerHeight2 is the doubled height as stored, so 120000
  // claims an image 60000 high.
  int headerWidth = -1, headerHeight2 = -1;
  int32_t ppm = 0;
  // Goes into the header as it is and does not change how many palette entries Build writes. Zero
  // stands for a full table in this format, so a test with a short palette has to set the count
  // too.
  uint32_t colorsUsed = 0;

  // Lays out the 40-byte info header, the palette, the colour rows and, with withAnd, the mask
  // rows. Nothing is checked against the header, so a test can describe one image there and
  // deliver another.
  Bytes Build() const {
    Bytes b;
    Put32(b, 40);
    Put32(b, uint32_t(headerWidth >= 0 ? headerWidth : w));
    // Icons store twice the image height, for the colour rows and the AND mask together. It stays
    // doubled when withAnd is false, so the mask's absence shows only in the length of the data.
    Put32(b, uint32_t(headerHeight2 >= 0 ? headerHeight2 : h * 2));
    Put16(b, 1);
    Put16(b, uint32_t(headerBits >= 0 ? headerBits : bits));
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, uint32_t(ppm));
    Put32(b, uint32_t(ppm));
    Put32(b, colorsUsed);
    Put32(b, 0);
    for (const TRGB& c : palette) {
      // Table entries are stored blue, green, red and a zero byte, which makes 1024 bytes for 256
      // colours.
      b.push_back(c.b);
      b.push_back(c.g);
      b.push_back(c.r);
      b.push_back(0);
    }
    // Rows are padded to whole groups of 32 bits. Five pixels of 4 bits are 20 bits, so (20 + 31)
    // / 32 = 1 group or 4 bytes; five pixels of 24 bits are 120 bits and take 16 bytes.
    const size_t rowLen = ((size_t(w) * size_t(bits) + 31) / 32) * 4;
    for (int y = h - 1; y >= 0; --y) {
      Bytes row(rowLen, 0);
      for (int x = 0; x < w; ++x) {
        const uint32_t v = pixel(x, y);
        if (bits <= 8) {
          const size_t bit = size_t(x) * size_t(bits);
          // Pixels fill a byte from its high end: at 4 bits, x = 0 is shifted by 4 and x = 1 by 0.
          // The index is not masked, so one too large for the depth would spill into the
          // neighbouring pixel.
          row[bit / 8] |= uint8_t(v << (8 - bits - bit % 8));
        } else if (bits == 16) {
          row[2 * size_t(x)] = uint8_t(v);
          row[2 * size_t(x) + 1] = uint8_t(v >> 8);
        } else if (bits == 24) {
          row[3 * size_t(x)] = uint8_t(v);
          row[3 * size_t(x) + 1] = uint8_t(v >> 8);
          row[3 * size_t(x) + 2] = uint8_t(v >> 16);
        } else {
          // Low byte first, so 0xAARRGGBB lands as blue, green, red, alpha.
          for (int k = 0; k < 4; ++k) row[4 * size_t(x) + size_t(k)] = uint8_t(v >> (8 * k));
        }
      }
      bmptest::Append(b, row);
    }
    if (withAnd) {
      // The mask has one bit per pixel whatever the colour depth, with its own padding: a width of
      // 32 needs 4 bytes, a width of 33 needs 8.
      const size_t andLen = ((size_t(w) + 31) / 32) * 4;
      for (int y = h - 1; y >= 0; --y) {
        Bytes row(andLen, 0);
        for (int x = 0; x < w; ++x)
          if (transparent(x, y)) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
        bmptest::Append(b, row);
      }
    }
    return b;
  }
};

// One directory entry together with the image bytes it points to. The directory fields are kept
// apart from the data so that a test can make the two disagree.
struct Entry {
  Bytes data;
  int width = -1, height = -1;  // directory bytes (-1: from the image)
  int colorCount = 0;
  // The same two 16-bit fields have another meaning in cursor files: planes holds the hot spot's x
  // and bitCount its y.
  int planes = 1, bitCount = 0;  // cursors: hot spot
  // From 0 up, the two overrides replace the offset and the byte count written to the directory;
  // the data itself stays where it is and as long as it is.
  int64_t offsetOverride = -1;
  int64_t bytesOverride = -1;
};

// Writes the 6-byte header, 16 bytes for each entry and then the images back to back in the same
// order. With two entries the first image starts at 6 + 2 * 16 = 38. Type 1 is an icon, type 2 a
// cursor.
Bytes IconFile(const std::vector<Entry>& entries, int type = 1) {
  Bytes b;
  Put16(b, 0);
  Put16(b, uint32_t(type));
  Put16(b, uint32_t(entries.size()));
  uint32_t offset = uint32_t(6 + 16 * entries.size());
  for (const Entry& e : entries) {
    // Narrowed to one byte, so a width of 256 would be written as 0, which is how the format
    // spells 256.
    b.push_back(uint8_t(e.width));
    b.push_back(uint8_t(e.height));
    b.push_back(uint8_t(e.colorCount));
    b.push_back(0);
    Put16(b, uint32_t(e.planes));
    Put16(b, uint32_t(e.bitCount));
    Put32(b, e.bytesOverride >= 0 ? uint32_t(e.bytesOverride) : uint32_t(e.data.size()));
    Put32(b, e.offsetOverride >= 0 ? uint32_t(e.offsetOverride) : offset);
    // Advances by the real length even when an entry carries overrides, so that the entries after
    // it still point at their own data.
    offset += uint32_t(e.data.size());
  }
  for (const Entry& e : entries) bmptest::Append(b, e.data);
  return b;
}

// Makes an entry whose directory fields agree with the image; tests then change single fields of
// the result.
Entry IconEntry(const Dib& d) {
  Entry e;
  e.data = d.Build();
  e.width = d.w;
  e.height = d.h;
  e.bitCount = d.bits;
  // The count has one byte, and 256 would wrap to 0, so 8-bit images get 255; 4 bits give 16.
  // Depths above 8 have no palette and get 0.
  e.colorCount = d.bits <= 8 ? std::min(1 << d.bits, 255) : 0;
  return e;
}

// Everything one read produces. The progress record points into this same object, so a copied or
// moved Loaded would still report aborts to the old one.
struct Loaded {
  TIEBitmap bitmap;
  TIEMask mask;
  TIOParamsVals params;
  bool aborted = false;
  std::string reason;
  TProgressRec progress;
  Loaded() {
    progress.abortFlag = &aborted;
    progress.abortReason = &reason;
  }
  // The reader leaves the mask empty when nothing is transparent, so an empty mask counts as
  // opaque here. Tests that care about the difference look at mask.IsEmpty() themselves.
  uint8_t Alpha(int x, int y) { return mask.IsEmpty() ? 255 : mask.GetPixel(x, y); }
};

// Runs one read on a memory copy of a file and returns all its results, aborted or not; the caller
// checks the abort flag. The setup function changes the parameters before the reader sees them,
// and cursor chooses the cursor reader.
std::unique_ptr<Loaded> Read(const Bytes& file, const std::function<void(TIOParamsVals&)>& setup = {},
                             bool cursor = false, bool parametersOnly = false) {
  // Kept on the heap so that the addresses held by the progress record stay valid after the
  // return.
  auto r = std::make_unique<Loaded>();
  if (setup) setup(r->params);
  TMemoryStream s(file.data(), file.size());
  if (cursor)
    ReadCUR(s, &r->bitmap, r->params, false, &r->mask, r->progress, parametersOnly);
  else
    ReadICO(s, &r->bitmap, r->params, false, &r->mask, r->progress, parametersOnly);
  return r;
}

const TRGB kBlack{0, 0, 0}, kWhite{255, 255, 255};
const TRGB kRed = MakeRGB(255, 0, 0), kGreen = MakeRGB(0, 255, 0), kBlue = MakeRGB(0, 0, 255);

// ---------------------------------------------------------------- reading by depth

// 1 bit: AND-set pixels become transparent; their colour bit depends on the
// background (plain transparent shows the background, screen-inverting the
// opposite).
TEST(IcoRead, OneBitTransparencyFollowsTheBackground) {
  Dib d;
  d.w = 4;
  d.h = 1;
  d.bits = 1;
  d.palette = {kBlack, kWhite};
  // x: 0 black, 1 white, 2 transparent (xor 0), 3 inverting (xor 1)
  d.pixel = [](int x, int) { return uint32_t(x == 1 || x == 3); };
  // The AND bit is set for x = 2 and 3, where the colour bits are 0 and 1. That covers both kinds
  // of masked pixel, beside the two plain ones.
  d.transparent = [](int x, int) { return x >= 2; };
  const Bytes file = IconFile({IconEntry(d)});
  struct Case {
    TRGB background;
    // The expected bits of the two masked pixels. On white, x = 2 becomes white and x = 3 black;
    // on black it is the other way round, and red gives the same bits as black.
    bool t2White, t3White;
  } cases[] = {{kWhite, true, false}, {kBlack, false, true}, {kRed, false, true}};
  for (const Case& c : cases) {
    auto r = Read(file, [&](TIOParamsVals& p) { p.IcoBackground = c.background; });
    ASSERT_FALSE(r->aborted) << r->reason;
    ASSERT_EQ(r->bitmap.PixelFormat(), ie1g);
    EXPECT_FALSE(r->bitmap.GetPixel1(0, 0));
    EXPECT_TRUE(r->bitmap.GetPixel1(1, 0));
    EXPECT_EQ(r->bitmap.GetPixel1(2, 0), c.t2White);
    EXPECT_EQ(r->bitmap.GetPixel1(3, 0), c.t3White);
    EXPECT_EQ(r->Alpha(0, 0), 255);
    EXPECT_EQ(r->Alpha(1, 0), 255);
    EXPECT_EQ(r->Alpha(2, 0), 0);
    EXPECT_EQ(r->Alpha(3, 0), 0);
    EXPECT_EQ(r->params.BitsPerSample, 1);
    EXPECT_EQ(r->params.SamplesPerPixel, 1);
  }
}

TEST(IcoRead, PaletteDepthsTakeTheBackgroundWhereTransparent) {
  for (int bits : {4, 8}) {
    Dib d;
    d.w = 3;
    d.h = 2;
    d.bits = bits;
    // The header's colour count is left at 0, so the table must be complete for the depth: 16
    // entries at 4 bits, 256 at 8.
    d.palette.assign(size_t(1) << bits, kBlack);
    d.palette[1] = kRed;
    d.palette[2] = kGreen;
    d.pixel = [](int x, int y) { return uint32_t(y == 0 ? 1 : 2); };
    d.transparent = [](int x, int y) { return x == 2 && y == 1; };
    const Bytes file = IconFile({IconEntry(d)});
    auto r = Read(file, [](TIOParamsVals& p) { p.IcoBackground = MakeRGB(10, 20, 30); });
    ASSERT_FALSE(r->aborted) << r->reason;
    ASSERT_EQ(r->bitmap.PixelFormat(), ie24RGB);
    EXPECT_EQ(r->bitmap.GetPixel24(0, 0), kRed) << bits;
    EXPECT_EQ(r->bitmap.GetPixel24(1, 1), kGreen) << bits;
    EXPECT_EQ(r->bitmap.GetPixel24(2, 1), MakeRGB(10, 20, 30)) << bits;
    EXPECT_EQ(r->Alpha(2, 1), 0);
    EXPECT_EQ(r->Alpha(1, 1), 255);
    // The parameters tell the depth of the entry in the file, not that of the bitmap, which has
    // been widened to 24-bit colour.
    EXPECT_EQ(r->params.BitsPerSample, bits);
    EXPECT_EQ(r->params.ColorMapCount(), 1 << bits);

    // Native: the indexes stay, with the palette.
    auto n = Read(file, [](TIOParamsVals& p) { p.NativePixelFormat = true; });
    ASSERT_FALSE(n->aborted) << n->reason;
    ASSERT_EQ(n->bitmap.PixelFormat(), ie8p);
    EXPECT_EQ(n->bitmap.GetPixel8(0, 0), 1);
    // The masked pixel keeps its index 2 here: the background colour is not put in, and the mask
    // alone tells that the pixel is transparent.
    EXPECT_EQ(n->bitmap.GetPixel8(2, 1), 2);
    EXPECT_EQ(n->bitmap.PaletteEntry(2), kGreen);
    EXPECT_EQ(n->bitmap.QuantizeColors(), 1 << bits);
    EXPECT_EQ(n->Alpha(2, 1), 0);
  }
}

TEST(IcoRead, TrueColourMasks) {
  // 24 bits with and without an AND mask after the rows.
  Dib d;
  d.w = 2;
  d.h = 2;
  d.bits = 24;
  d.pixel = [](int x, int y) { return x == 0 ? 0xFF0000u : 0x0000FFu; };
  d.transparent = [](int x, int y) { return x == 1 && y == 0; };
  auto r = Read(IconFile({IconEntry(d)}));
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_EQ(r->bitmap.GetPixel24(0, 0), kRed);
  EXPECT_EQ(r->bitmap.GetPixel24(1, 1), kBlue);
  EXPECT_EQ(r->Alpha(1, 0), 0);
  EXPECT_EQ(r->Alpha(1, 1), 255);
  EXPECT_EQ(r->params.SamplesPerPixel, 3);
  // The header still claims the doubled height, so the reader has to accept data that ends after
  // the colour rows and leave the mask empty.
  d.withAnd = false;
  auto n = Read(IconFile({IconEntry(d)}));
  ASSERT_FALSE(n->aborted) << n->reason;
  EXPECT_TRUE(n->mask.IsEmpty());

  // 32 bits: the fourth bytes are the alpha; all zero means the AND mask.
  Dib e;
  e.w = 2;
  e.h = 1;
  e.bits = 32;
  e.pixel = [](int x, int) { return x == 0 ? 0x80FF0000u : 0xFF00FF00u; };
  e.transparent = [](int x, int) { return x == 1; };  // ignored: alpha bytes win
  auto a = Read(IconFile({IconEntry(e)}));
  ASSERT_FALSE(a->aborted) << a->reason;
  EXPECT_EQ(a->bitmap.GetPixel24(0, 0), kRed);
  EXPECT_EQ(a->Alpha(0, 0), 0x80);
  EXPECT_EQ(a->Alpha(1, 0), 255);
  EXPECT_EQ(a->params.SamplesPerPixel, 4);
  // The same colours with zero in both alpha bytes. Taken literally they would hide the whole
  // image, so the AND mask decides and hides just x = 1.
  e.pixel = [](int x, int) { return x == 0 ? 0x00FF0000u : 0x0000FF00u; };
  auto z = Read(IconFile({IconEntry(e)}));
  ASSERT_FALSE(z->aborted) << z->reason;
  EXPECT_EQ(z->Alpha(0, 0), 255);
  EXPECT_EQ(z->Alpha(1, 0), 0);
  // No alpha bytes and no AND mask: opaque, not invisible.
  e.withAnd = false;
  auto o = Read(IconFile({IconEntry(e)}));
  ASSERT_FALSE(o->aborted) << o->reason;
  EXPECT_TRUE(o->mask.IsEmpty());
}

// Some writers give an entry a byte count larger than what follows it in
// the file: the image is read up to the end of the file when it fits there,
// for icons and cursors, bitmap and PNG entries; one that does not fit still
// fails.
TEST(IcoRead, ByteCountPastTheEndOfTheFile) {
  for (const int bits : {4, 24, 32}) {
    SCOPED_TRACE(bits);
    Dib d;
    d.w = 5;
    d.h = 3;
    d.bits = bits;
    if (bits <= 8) {
      d.palette = {kBlack, kRed, kGreen, kBlue};
      // The table is filled up to the 16 entries that a 4-bit image with a zero colour count must
      // have; the pixels use the first four.
      d.palette.resize(16, kWhite);
    }
    // At 4 bits the index runs with x + y; the deeper images have a red first column and blue
    // elsewhere, with 0xFF on top as the alpha byte for 32 bits.
    d.pixel = [bits](int x, int y) { return bits <= 8 ? uint32_t((x + y) % 4) : (x == 0 ? 0xFFFF0000u : 0xFF0000FFu); };
    d.transparent = [](int x, int y) { return x == 4 && y == 2; };
    for (const bool cursor : {false, true}) {
      Entry e = IconEntry(d);
      // The image is the last thing in the file, so this claims 4000 bytes more than there are.
      e.bytesOverride = int64_t(e.data.size()) + 4000;
      // In a cursor these fields are the hot spot, so the depth has to come from the bitmap
      // header.
      if (cursor) e.planes = 2, e.bitCount = 3;
      auto r = Read(IconFile({e}, cursor ? 2 : 1), {}, cursor);
      ASSERT_FALSE(r->aborted) << r->reason;
      EXPECT_EQ(r->bitmap.Width(), 5);
      EXPECT_EQ(r->bitmap.GetPixelAs24(0, 0), bits <= 8 ? kBlack : kRed);
      // Pixel (4, 2) is set in the AND mask, but at 32 bits the alpha bytes are 0xFF and win, so
      // it stays opaque there.
      EXPECT_EQ(r->Alpha(4, 2), bits == 32 ? 255 : 0);
      // Cut inside the colour rows: a failure that names the data.
      Bytes cut = IconFile({e}, cursor ? 2 : 1);
      // Half of the image goes. At 24 bits it has 40 + 3 * 16 + 3 * 4 = 100 bytes, so 50 are left,
      // the header and 10 bytes of pixels. At 4 bits 64 of 128 bytes are left, which ends in the
      // colour table.
      cut.resize(cut.size() - e.data.size() / 2);
      auto c = Read(cut, {}, cursor);
      EXPECT_TRUE(c->aborted);
      EXPECT_FALSE(c->reason.empty());
    }
  }
}

// The AND mask is present in this file but has no bit set; the reader must then hand back an empty
// mask rather than a fully opaque one.
TEST(IcoRead, NoTransparentPixelsNoMask) {
  Dib d;
  d.bits = 8;
  d.palette.assign(256, kBlue);
  auto r = Read(IconFile({IconEntry(d)}));
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_TRUE(r->mask.IsEmpty());
  EXPECT_EQ(r->bitmap.GetPixel24(1, 1), kBlue);
}

TEST(IcoRead, ResolutionFromTheHeader) {
  Dib d;
  // The header counts pixels per metre: 3780 * 0.0254 = 96.012, which is reported as 96.
  d.ppm = 3780;  // 96.012 dpi
  auto r = Read(IconFile({IconEntry(d)}));
  EXPECT_EQ(r->params.DpiX(), 96);
  EXPECT_EQ(r->params.DpiY(), 96);
  d.ppm = 0;
  auto z = Read(IconFile({IconEntry(d)}));
  // A zero resolution in the header is not taken over as zero: the parameters report 300 dpi.
  EXPECT_EQ(z->params.DpiX(), 300);
}

TEST(IcoRead, ShortColourTableByItsCount) {
  Dib d;
  d.bits = 8;
  d.palette = {kRed, kGreen};
  // The pixels start 8 bytes after the header. A reader that assumed 256 entries would take the
  // rows as colours and look for pixels past the end.
  d.colorsUsed = 2;
  d.pixel = [](int x, int) { return uint32_t(x); };
  auto r = Read(IconFile({IconEntry(d)}));
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_EQ(r->bitmap.GetPixel24(0, 0), kRed);
  EXPECT_EQ(r->bitmap.GetPixel24(1, 0), kGreen);
}

// ---------------------------------------------------------------- directory

TEST(IcoRead, DirectoryFillsTheSizeListAndSkips256) {
  Dib small;
  small.w = small.h = 16;
  small.bits = 32;
  Dib mid;
  mid.w = mid.h = 32;
  mid.bits = 4;
  mid.palette.assign(16, kGreen);
  Dib big;
  big.w = big.h = 4;  // stands for the 256 image; the directory says 0
  big.bits = 24;
  big.headerWidth = 4;
  Entry e0 = IconEntry(small), e1 = IconEntry(big), e2 = IconEntry(mid);
  // Zero size bytes mean 256 in the directory. The data stays a 4 x 4 bitmap, which keeps the file
  // small.
  e1.width = e1.height = 0;
  e2.bitCount = 0;  // from the colour count: 16 -> 4
  e2.colorCount = 16;
  const Bytes file = IconFile({e0, e1, e2});
  auto p = Read(file, {}, false, true);
  ASSERT_FALSE(p->aborted) << p->reason;
  EXPECT_EQ(p->params.IcoSizes[0], (TIEIconSize{16, 16}));
  // The 256 entry leaves a zero slot in the size list, while the entry after it still gets its own
  // slot. Code that stops at the first zero slot therefore does not see the third image.
  EXPECT_EQ(p->params.IcoSizes[1], (TIEIconSize{0, 0}));
  EXPECT_EQ(p->params.IcoSizes[2], (TIEIconSize{32, 32}));
  EXPECT_EQ(p->params.IcoBitCounts[0], 32);
  EXPECT_EQ(p->params.IcoBitCounts[2], 4);
  EXPECT_EQ(p->params.IcoImageCount, 3);
  // The count comes from the directory and includes the 256 entry, although the size list shows
  // that one as empty.
  EXPECT_EQ(p->params.ImageCount(), 3);
  // The driver's choice stops at the 256 slot.
  EXPECT_EQ(PickIconIndex(p->params), 0);

  // Index 1 names the 256 entry: the next sized one is read.
  auto r = Read(file, [](TIOParamsVals& q) { q.SetImageIndex(1); });
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_EQ(r->bitmap.Width(), 32);
  EXPECT_EQ(r->bitmap.GetPixel24(3, 3), kGreen);
  // The 4 here, like the width of 32, shows that the third entry was read and not the 24-bit one
  // asked for.
  EXPECT_EQ(r->params.BitsPerSample, 4);
}

TEST(IcoRead, BitCountFromTheColourCount) {
  struct Case {
    // The depth is the smallest that holds the count: 3 colours need 2 bits, and 255 need 8. A
    // count of 0 means no palette and gives 24.
    int colours, bits;
  } cases[] = {{2, 1}, {16, 4}, {3, 2}, {255, 8}, {0, 24}};
  for (const Case& c : cases) {
    Dib d;
    d.bits = 24;
    Entry e = IconEntry(d);
    // Cleared because the colour count is used only when the directory has no bit count of its
    // own.
    e.bitCount = 0;
    e.colorCount = c.colours;
    auto p = Read(IconFile({e}), {}, false, true);
    EXPECT_EQ(p->params.IcoBitCounts[0], c.bits) << c.colours;
  }
}

TEST(IcoRead, HeaderSizeWinsOverADisagreeingEntry) {
  Dib d;
  d.w = 8;
  d.h = 4;
  d.bits = 24;
  d.pixel = [](int, int) { return 0x00FF00u; };
  Entry e = IconEntry(d);
  // The rows are built for 8 x 4. Going by the directory's 5 x 5 would give the wrong row length,
  // so the bitmap header has to decide.
  e.width = 5;
  e.height = 5;
  auto r = Read(IconFile({e}));
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_EQ(r->bitmap.Width(), 8);
  EXPECT_EQ(r->bitmap.Height(), 4);
}

TEST(IcoRead, OutOfRangeIndex) {
  Dib d;
  const Bytes file = IconFile({IconEntry(d)});
  // A parameter read still reports the directory, without failing.
  auto p = Read(file, [](TIOParamsVals& q) { q.SetImageIndex(3); }, false, true);
  // Index 3 does not exist in this one-image file, yet a parameter read must succeed, since
  // callers use it to find out which indexes there are.
  EXPECT_FALSE(p->aborted);
  EXPECT_EQ(p->params.IcoSizes[0], (TIEIconSize{2, 2}));
  // A load leaves no image (not even the previous one) and says why.
  auto r = std::make_unique<Loaded>();
  // The bitmap is filled beforehand, which the Read helper cannot do, to prove that a failed load
  // clears what was there.
  r->bitmap.Allocate(5, 5, ie24RGB);
  // Indexes start at 0, so 1 is the first one past the end of a single-entry file.
  r->params.SetImageIndex(1);
  TMemoryStream s(file.data(), file.size());
  ReadICO(s, &r->bitmap, r->params, false, &r->mask, r->progress, false);
  EXPECT_TRUE(r->aborted);
  EXPECT_NE(r->reason.find("out of range"), std::string::npos) << r->reason;
  EXPECT_TRUE(r->bitmap.IsEmpty());
}

TEST(IcoRead, BmpUnderAnIconName) {
  bmptest::BmpInfoHeaderFields info;
  info.width = 2;
  info.height = 1;
  // One row of two pixels stored blue, green, red: first red, then green, and two zero bytes that
  // pad the row to 8.
  const Bytes px = {0, 0, 255, 0, 255, 0, 0, 0};
  const Bytes bmp = bmptest::BmpFile(bmptest::InfoHeader(info), {}, {}, px);
  auto r = Read(bmp);
  ASSERT_FALSE(r->aborted) << r->reason;
  ASSERT_EQ(r->bitmap.Width(), 2);
  EXPECT_EQ(r->bitmap.GetPixel24(0, 0), kRed);
  EXPECT_EQ(r->bitmap.GetPixel24(1, 0), kGreen);
}

TEST(IcoRead, HeaderlessIconAndCursor) {
  Dib d;
  d.w = 3;
  d.h = 2;
  d.bits = 24;
  d.pixel = [](int, int) { return 0xFF0000u; };
  d.transparent = [](int x, int y) { return x == 0 && y == 0; };
  const Bytes dib = d.Build();
  auto r = Read(dib, [](TIOParamsVals& p) {
    p.BmpNoFileHeader = true;
    // A bare resource holds a single image, so the index 4 is ignored and reported back as 0
    // instead of failing as out of range.
    p.SetImageIndex(4);
  });
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_EQ(r->bitmap.Width(), 3);
  EXPECT_EQ(r->bitmap.Height(), 2);
  EXPECT_EQ(r->params.IcoImageIndex, 0);
  EXPECT_EQ(r->Alpha(0, 0), 0);

  Bytes cur;
  // A cursor resource has its hot spot, x and then y as 16-bit values, directly before the bitmap
  // header.
  Put16(cur, 7);
  Put16(cur, 9);
  bmptest::Append(cur, dib);
  auto c = Read(cur, [](TIOParamsVals& p) { p.BmpNoFileHeader = true; }, true);
  ASSERT_FALSE(c->aborted) << c->reason;
  EXPECT_EQ(c->params.CurHotSpotX, 7);
  EXPECT_EQ(c->params.CurHotSpotY, 9);
  EXPECT_EQ(c->bitmap.GetPixel24(2, 1), kRed);
}

TEST(CurRead, HotSpotBackgroundAndPalette) {
  Dib d;
  d.w = 2;
  d.h = 1;
  d.bits = 4;
  d.palette.assign(16, kBlack);
  d.palette[3] = kBlue;
  d.pixel = [](int, int) { return 3u; };
  d.transparent = [](int x, int) { return x == 1; };
  Entry e = IconEntry(d);
  e.planes = 11;  // hot spot x
  // This overwrites the depth that IconEntry stored. The 4 bits checked below can therefore come
  // only from the bitmap header, and a reader that trusted this field would see 12.
  e.bitCount = 12;
  const Bytes file = IconFile({e}, 2);
  auto r = Read(file, [](TIOParamsVals& p) { p.CurBackground = kGreen; }, true);
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_EQ(r->params.CurHotSpotX, 11);
  EXPECT_EQ(r->params.CurHotSpotY, 12);
  EXPECT_EQ(r->params.BitsPerSample, 4);
  EXPECT_EQ(r->params.SamplesPerPixel, 1);
  EXPECT_EQ(r->bitmap.PixelFormat(), ie24RGB);
  EXPECT_EQ(r->bitmap.GetPixel24(0, 0), kBlue);
  EXPECT_EQ(r->bitmap.GetPixel24(1, 0), kGreen);
  EXPECT_EQ(r->Alpha(1, 0), 0);

  // Two-colour cursors are one bit; a 0 size byte means 256.
  Dib m;
  m.bits = 1;
  m.palette = {kBlack, kWhite};
  Entry me = IconEntry(m);
  auto p = Read(IconFile({me}, 2), {}, true);
  ASSERT_FALSE(p->aborted) << p->reason;
  EXPECT_EQ(p->bitmap.PixelFormat(), ie1g);
  me.width = 0;
  me.height = 0;
  auto big = Read(IconFile({me}, 2), {}, true, true);
  // The parameter read reports the directory's size: the bitmap header in this file still says 2 x
  // 2.
  EXPECT_EQ(big->params.Width, 256);
}

// ---------------------------------------------------------------- bad input

TEST(IcoRead, BadInputAbortsWithAReason) {
  // The base image is 2 x 2 at 8 bits: 40 + 1024 + 2 * 4 + 2 * 4 = 1080 bytes, and 1102 with the
  // 22 bytes of directory before it.
  Dib d8;
  d8.bits = 8;
  d8.palette.assign(256, kRed);
  const Bytes good = IconFile({IconEntry(d8)});
  struct Case {
    const char* name;
    Bytes file;
    // A part of the expected message, searched for within the reason, so the wording around it may
    // change.
    const char* reason;
  };
  std::vector<Case> cases;
  {
    Entry e = IconEntry(d8);
    e.offsetOverride = 100000;
    cases.push_back({"offset beyond the file", IconFile({e}), "outside the file"});
  }
  {
    Entry e = IconEntry(d8);
    e.offsetOverride = 2;
    cases.push_back({"offset into the directory", IconFile({e}), "outside the file"});
  }
  {
    Bytes b = good;
    // The low byte of the entry count. A directory of 200 entries would need 6 + 200 * 16 = 3206
    // bytes, more than the whole file has.
    b[4] = 200;  // 200 entries claimed
    cases.push_back({"directory past the end", b, "directory"});
  }
  {
    Bytes b = good;
    b.resize(b.size() - 4);  // the AND mask loses its last row
    cases.push_back({"mask shorter than the image", b, "mask is shorter"});
  }
  {
    Dib d = d8;
    Bytes img = d.Build();
    // Each row is two pixels padded to 4 bytes, so 1068 of the 1080 bytes stay. The shortened data
    // is stored in the entry, so the directory's byte count agrees with it and the missing pixels
    // are the only fault.
    img.resize(40 + 1024 + 4);  // palette and one row of pixels only
    Entry e = IconEntry(d);
    e.data = img;
    cases.push_back({"pixels cut off", IconFile({e}), "truncated"});
  }
  {
    Dib d;
    // With the directory's bit count and colour count also zero, no field is left from which a
    // depth could be taken.
    d.headerBits = 0;
    Entry e = IconEntry(d);
    e.bitCount = 0;
    e.colorCount = 0;
    cases.push_back({"no bit count", IconFile({e}), "no bit count"});
  }
  {
    Dib d;
    d.w = 2;
    // At 24 bits an image of 60000 x 60000 needs 180000 * 60000 = 10.8 billion bytes, which does
    // not fit in 32 bits. The size calculation must not wrap to something that seems to fit this
    // tiny file.
    d.headerWidth = 60000;
    d.headerHeight2 = 120000;
    Entry e = IconEntry(d);
    e.width = 0;
    e.height = 0;
    e.bitCount = 32;
    cases.push_back({"enormous header size", IconFile({e}), "too short"});
  }
  {
    Dib d;
    // The directory still says 24 here, so the refusal shows that the bitmap header's depth is the
    // one being checked.
    d.headerBits = 7;
    cases.push_back({"odd depth", IconFile({IconEntry(d)}), "unsupported bit count"});
  }
  cases.push_back({"empty", Bytes{}, "truncated"});
  for (const Case& c : cases) {
    auto r = Read(c.file);
    EXPECT_TRUE(r->aborted) << c.name;
    EXPECT_NE(r->reason.find(c.reason), std::string::npos) << c.name << ": " << r->reason;
  }
  // Native mode cannot hold 16-bit pixels.
  Dib d16;
  d16.bits = 16;
  auto n = Read(IconFile({IconEntry(d16)}), [](TIOParamsVals& p) { p.NativePixelFormat = true; });
  EXPECT_TRUE(n->aborted);
  EXPECT_EQ(n->reason, "Unsupported pixel format");
}

TEST(IcoDetect, ContentTests) {
  Dib d;
  const Bytes ico = IconFile({IconEntry(d)});
  const Bytes cur = IconFile({IconEntry(d)}, 2);
  // Each check gets a new stream at position 0, so one detector's reading cannot influence the
  // next.
  auto test = [](bool (*fn)(TStream&), const Bytes& b) {
    TMemoryStream s(b.data(), b.size());
    return fn(s);
  };
  EXPECT_TRUE(test(IsIcoStream, ico));
  EXPECT_FALSE(test(IsCurStream, ico));
  EXPECT_TRUE(test(IsCurStream, cur));
  EXPECT_FALSE(test(IsIcoStream, cur));
  Bytes b = ico;
  b[9] = 1;  // reserved byte of the entry
  EXPECT_FALSE(test(IsIcoStream, b));
  b = ico;
  iotest::Put32LE(b, 14, 0);  // no bytes in resource
  EXPECT_FALSE(test(IsIcoStream, b));
  b = ico;
  iotest::Put32LE(b, 18, 10);  // image offset inside the entry
  EXPECT_FALSE(test(IsIcoStream, b));
  // The first 22 bytes are the header and the one entry, so the directory is intact but no image
  // follows.
  EXPECT_FALSE(test(IsIcoStream, Bytes(ico.begin(), ico.begin() + 22)));
  b = ico;
  // A directory that claims no images is not accepted as an icon.
  b[4] = b[5] = 0;
  EXPECT_FALSE(test(IsIcoStream, b));
  // Through the detector.
  TMemoryStream s(ico.data(), ico.size());
  EXPECT_EQ(DetectStreamFormat(s), ioICO);
  TMemoryStream c(cur.data(), cur.size());
  EXPECT_EQ(DetectStreamFormat(c), ioCUR);
}

// ---------------------------------------------------------------- writing

std::vector<uint8_t> WriteIcon(TIEBitmap& bmp, TIOParamsVals& p, bool* aborted = nullptr) {
  // Writes an icon to memory and returns the bytes. Without the aborted pointer an abort fails the
  // calling test; with it the abort is handed back for the caller to judge. The parameters are
  // passed on by reference, so changes the writer makes to them reach the caller.
  TMemoryStream s;
  bool ab = false;
  std::string why;
  TProgressRec prog;
  prog.abortFlag = &ab;
  prog.abortReason = &why;
  WriteICO(s, &bmp, p, prog);
  if (aborted) *aborted = ab;
  EXPECT_TRUE(aborted || !ab) << why;
  return s.Data();
}

// The directory of a written icon as raw numbers, so that the writer is checked without the
// reader. Zeros stay zeros, as for a width of 256.
struct Parsed {
  int count = 0;
  struct E {
    // bits is the directory's field and headerBits the one in the bitmap header; the writer fills
    // them differently for palette images.
    int w, h, colours, planes, bits, headerBits;
    uint32_t bytes, offset;
  };
  std::vector<E> e;
};

// Expects a complete file, such as the writer has just made.
Parsed ParseIcon(const Bytes& b) {
  Parsed p;
  p.count = int(bmptest::Get16(b, 4));
  for (int i = 0; i < p.count; ++i) {
    const size_t at = 6 + 16 * size_t(i);
    Parsed::E e;
    e.w = b[at];
    e.h = b[at + 1];
    e.colours = b[at + 2];
    e.planes = int(bmptest::Get16(b, at + 4));
    e.bits = int(bmptest::Get16(b, at + 6));
    e.bytes = bmptest::Get32(b, at + 8);
    e.offset = bmptest::Get32(b, at + 12);
    // The depth lies 14 bytes into the bitmap header. In a PNG entry that place holds something
    // else, so headerBits has a meaning for bitmap entries only.
    e.headerBits = int(bmptest::Get16(b, e.offset + 14));
    p.e.push_back(e);
  }
  return p;
}

// Fills the bitmap with a ramp of red across and green down at constant blue, which gives many
// colours to reduce, and returns the same bitmap. No alpha is set.
TIEBitmap* Picture(TIEBitmap& b, int w, int h) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel24(x, y, MakeRGB(uint8_t(x * 255 / w), uint8_t(y * 255 / h), 128));
  return &b;
}

TEST(IcoWrite, SizeListAndColourCounts) {
  TIEBitmap b;
  Picture(b, 40, 40);
  TIOParamsVals p;
  // Clears the slots first, so that the two sizes set below are the whole list the writer works
  // through.
  p.IcoSizes = {};
  p.IcoSizes[0] = {32, 32};
  p.IcoSizes[1] = {16, 16};
  p.IcoBitCounts = {};
  p.IcoBitCounts[0] = 8;
  p.IcoBitCounts[1] = 4;
  const Bytes file = WriteIcon(b, p);
  const Parsed ico = ParseIcon(file);
  ASSERT_EQ(ico.count, 2);
  EXPECT_EQ(ico.e[0].w, 32);
  EXPECT_EQ(ico.e[0].colours, 255);
  // For palette depths the writer leaves both directory fields at zero; the colour count and the
  // bitmap header tell the depth instead.
  EXPECT_EQ(ico.e[0].planes, 0);
  EXPECT_EQ(ico.e[0].bits, 0);
  EXPECT_EQ(ico.e[0].headerBits, 8);
  EXPECT_EQ(ico.e[1].w, 16);
  EXPECT_EQ(ico.e[1].colours, 16);
  EXPECT_EQ(ico.e[1].headerBits, 4);
  EXPECT_EQ(ico.e[0].offset, 6u + 32u);
  EXPECT_EQ(ico.e[1].offset, ico.e[0].offset + ico.e[0].bytes);
  // Together with the two checks before it this proves that the images follow the directory
  // without gaps and that nothing trails the last one.
  EXPECT_EQ(size_t(ico.e[1].offset + ico.e[1].bytes), file.size());
  // 8 bits at 32 x 32: header, 256 colours, rows, mask.
  EXPECT_EQ(ico.e[0].bytes, 40u + 1024u + 32u * 32u + 4u * 32u);
  // The image size field in the header covers the colour rows and the mask, 1024 + 128 = 1152
  // bytes, but not the palette.
  EXPECT_EQ(bmptest::Get32(file, ico.e[0].offset + 20), 32u * 32u + 4u * 32u);
}

TEST(IcoWrite, DepthRules) {
  struct Case {
    // What is asked for, the source's sample depth and count, and what must be written. A request
    // of 7 becomes 24. A request of 0 follows the source: 8 x 3 gives 24, 8 x 4 gives 32 and 4 x 1
    // gives 4, while 16 x 3 falls back to 8.
    int requested, bps, spp, written;
  } cases[] = {{1, 8, 3, 1},  {4, 8, 3, 4},  {8, 8, 3, 8},  {32, 8, 3, 32}, {24, 8, 3, 24}, {7, 8, 3, 24},
               {0, 8, 3, 24}, {0, 8, 4, 32}, {0, 1, 1, 1},  {0, 4, 1, 4},   {0, 8, 1, 8},   {0, 16, 3, 8}};
  for (const Case& c : cases) {
    TIEBitmap b;
    Picture(b, 4, 4);
    TIOParamsVals p;
    p.IcoSizes = {};
    p.IcoSizes[0] = {4, 4};
    p.IcoBitCounts[0] = c.requested;
    p.BitsPerSample = c.bps;
    p.SamplesPerPixel = c.spp;
    const Parsed ico = ParseIcon(WriteIcon(b, p));
    ASSERT_EQ(ico.count, 1);
    EXPECT_EQ(ico.e[0].headerBits, c.written) << c.requested << " " << c.bps << "/" << c.spp;
    // The directory's bit count is filled in for 24 and 32 bits and stays 0 for the palette
    // depths.
    EXPECT_EQ(ico.e[0].bits, c.written > 8 ? c.written : 0);
  }
  // A source that is not 24-bit sets the depth fields to one bit.
  TIEBitmap g(4, 4, ie1g);
  TIOParamsVals p;
  p.IcoSizes[0] = {4, 4};
  p.IcoBitCounts[0] = 0;
  const Parsed ico = ParseIcon(WriteIcon(g, p));
  // The writer changes the caller's parameters here, so code that reuses them after saving a
  // one-bit image finds the new depth.
  EXPECT_EQ(p.BitsPerSample, 1);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_EQ(ico.e[0].headerBits, 1);
}

TEST(IcoWrite, AlphaBecomesEntryZeroAndTheAndMask) {
  TIEBitmap b;
  Picture(b, 8, 2);
  // Three pixels of the top row are partly transparent. The value 100 lies well above 0, so the
  // test shows that anything below 255 is treated as transparent and not just full transparency.
  for (int x = 0; x < 8; ++x) b.SetAlpha(x, 0, x < 3 ? 100 : 255);
  b.SetAlpha(7, 1, 0);
  TIOParamsVals p;
  p.IcoSizes = {};
  p.IcoSizes[0] = {8, 2};
  p.IcoBitCounts[0] = 8;
  const Bytes file = WriteIcon(b, p);
  const Parsed ico = ParseIcon(file);
  // Past the bitmap header and the 256 palette entries of 4 bytes.
  const size_t pixels = ico.e[0].offset + 40 + 1024;
  // Two rows of 8 pixels at one byte each; 8 is already a multiple of 4, so the rows have no
  // padding.
  const size_t andAt = pixels + 8 * 2;
  // Palette entry 0 is black.
  EXPECT_EQ(bmptest::Get32(file, ico.e[0].offset + 40), 0u);
  // File rows are bottom-up: row 0 of the image is the second file row.
  for (int x = 0; x < 8; ++x) {
    // The check runs both ways: transparent pixels have index 0, and opaque ones must not use it,
    // or they would share the entry reserved for transparency.
    EXPECT_EQ(file[pixels + 8 + size_t(x)] == 0, x < 3) << x;
    // Mask rows are 4 bytes long, so the image's top row starts at andAt + 4. The leftmost pixel
    // is the highest bit: x = 0 is bit 7 and x = 7 is bit 0.
    EXPECT_EQ(((file[andAt + 4] >> (7 - x)) & 1) != 0, x < 3) << x;
  }
  // The bottom row comes first in the file, so this and the mask bit below belong to pixel (7, 1).
  EXPECT_EQ(file[pixels + 7], 0);
  EXPECT_EQ(file[andAt] & 1, 1);

  // Read back: transparent where the alpha was below 255.
  auto r = Read(file);
  ASSERT_FALSE(r->aborted) << r->reason;
  // The alpha of 100 comes back as 0: the mask has one bit per pixel, so partial transparency is
  // lost at this depth.
  EXPECT_EQ(r->Alpha(0, 0), 0);
  EXPECT_EQ(r->Alpha(3, 0), 255);
  EXPECT_EQ(r->Alpha(7, 1), 0);
}

TEST(IcoWrite, EveryDepthReadsBack) {
  // A four-colour picture with a transparent corner.
  TIEBitmap b(8, 8, ie24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) b.SetPixel24(x, y, (x < 4) == (y < 4) ? kRed : kBlue);
  b.SetAlpha(0, 0, 0);
  for (int bits : {1, 4, 8, 24, 32}) {
    TIOParamsVals p;
    p.IcoSizes = {};
    p.IcoSizes[0] = {8, 8};
    p.IcoBitCounts[0] = bits;
    const Bytes file = WriteIcon(b, p);
    auto r = Read(file);
    ASSERT_FALSE(r->aborted) << bits << ": " << r->reason;
    EXPECT_EQ(r->Alpha(0, 0), 0) << bits;
    EXPECT_EQ(r->Alpha(1, 0), 255) << bits;
    if (bits == 1) {
      // Blue is the darker colour: black.
      EXPECT_TRUE(r->bitmap.GetPixel1(1, 0)) << bits;
      // Pixel (5, 1) lies in the upper right quarter, which is blue, whereas (1, 0) is in the red
      // upper left one.
      EXPECT_FALSE(r->bitmap.GetPixel1(5, 1)) << bits;
    } else {
      EXPECT_EQ(r->bitmap.GetPixel24(1, 0), kRed) << bits;
      EXPECT_EQ(r->bitmap.GetPixel24(5, 1), kBlue) << bits;
    }
  }
}

TEST(IcoWrite, EmptyListOrImageAborts) {
  TIEBitmap b;
  Picture(b, 4, 4);
  TIOParamsVals p;
  // An all-zero list asks for no image at all, and the writer must refuse that instead of writing
  // an empty directory.
  p.IcoSizes = {};
  bool aborted = false;
  WriteIcon(b, p, &aborted);
  EXPECT_TRUE(aborted);
  TIEBitmap empty;
  TIOParamsVals q;
  // The flag is still true from the first half, but WriteIcon overwrites it with the result of
  // this call, so the check that follows is a real one.
  WriteIcon(empty, q, &aborted);
  EXPECT_TRUE(aborted);
}

// ---------------------------------------------------------------- through the I/O object

TEST(IcoDispatch, LoadAndSaveByExtension) {
  bmptest::TempDir dir;
  TIEBitmap b;
  Picture(b, 20, 10);
  TImageIO io(&b);
  io.Params().IcoSizes = {};
  io.Params().IcoSizes[0] = {16, 16};
  io.Params().IcoSizes[1] = {8, 8};
  io.Params().IcoBitCounts = {};
  io.Params().IcoBitCounts[0] = 24;
  io.Params().IcoBitCounts[1] = 24;
  const std::string file = dir.File("a.ico");
  io.SaveToFile(file);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  TIEBitmap back;
  TImageIO in(&back);
  // The header is read first because PickIconIndex works on the size list that this fills.
  in.ReadParams(file);
  ASSERT_EQ(in.Params().FileType, ioICO) << in.AbortReason;
  EXPECT_EQ(PickIconIndex(in.Params()), 0);
  // Asks for the other image than the one the pick names, so the width of 8 below proves that the
  // index is obeyed.
  in.Params().SetImageIndex(1);
  in.LoadFromFile(file);
  ASSERT_FALSE(in.AbortFlag) << in.AbortReason;
  EXPECT_EQ(back.Width(), 8);
  EXPECT_FALSE(back.HasAlphaChannel());
}

// ---------------------------------------------------------------- PNG entries

TEST(IcoRead, PngEntry) {
  const TIECodec* png = IEFindCodec(ioPNG);
  // The entry is produced by the program's own PNG codec, so the test is skipped in a build that
  // lacks its reader or writer.
  if (!png || !png->Write || !png->Read) GTEST_SKIP() << "no PNG codec";
  TIEBitmap b(3, 2, ie24RGB);
  b.Fill(0);
  b.SetPixel24(1, 1, kGreen);
  b.SetAlpha(0, 0, 0);
  TMemoryStream ps;
  TIOParamsVals pp;
  bool ab = false;
  std::string why;
  TProgressRec prog;
  prog.abortFlag = &ab;
  prog.abortReason = &why;
  TIEWriteContext wc{ps, &b, pp, prog, nullptr};
  png->Write(wc);
  ASSERT_FALSE(ab) << why;
  Entry e;
  // The PNG stream goes in unchanged, with no bitmap header and no AND mask; the reader has to
  // recognise it by its content.
  e.data = ps.Data();
  e.width = 3;
  e.height = 2;
  e.bitCount = 32;
  Dib other;
  // A plain bitmap entry comes first, so the PNG entry is found only if the index and its offset
  // are respected.
  const Bytes file = IconFile({IconEntry(other), e});
  auto r = Read(file, [](TIOParamsVals& p) { p.SetImageIndex(1); });
  ASSERT_FALSE(r->aborted) << r->reason;
  ASSERT_EQ(r->bitmap.Width(), 3);
  EXPECT_EQ(r->bitmap.GetPixel24(1, 1), kGreen);
  // The transparency of a PNG entry arrives in the bitmap's own alpha channel, whereas the bitmap
  // entries tested above deliver it in the separate mask.
  ASSERT_TRUE(r->bitmap.HasAlphaChannel());
  EXPECT_EQ(r->bitmap.GetAlpha(0, 0), 0);
  EXPECT_EQ(r->bitmap.GetAlpha(1, 0), 255);
  EXPECT_EQ(r->params.IcoImageCount, 2);
  auto p = Read(file, {}, false, true);
  EXPECT_EQ(p->params.IcoBitCounts[1], 32);
}

// ---------------------------------------------------------------- ImageMagick

bool RunOk(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Returns what the command prints. Its error output and exit status are dropped and a failed start
// gives an empty string, so a failure shows up as text that differs from the expected.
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

// Loads an icon the way the batch driver does: header, pick, load.
bool DriverLoad(const std::string& file, TIEBitmap& bmp, int& picked) {
  // The order matters: ReadParams fills the size list, the pick is made from it, and the index
  // must be set before the load. When the file is not recognised as an icon, picked keeps its old
  // value.
  TImageIO io(&bmp);
  io.ReadParams(file);
  if (io.Params().FileType != ioICO) return false;
  picked = PickIconIndex(io.Params());
  io.Params().SetImageIndex(picked);
  io.LoadFromFile(file);
  return !io.AbortFlag;
}

// Compares a loaded image with ImageMagick's decoding of the same entry:
// colours where opaque, and the transparency.
void ExpectSameAsMagick(const std::string& file, int index, TIEBitmap& bmp, int tolerance) {
  // A failed ASSERT leaves this function only, and the calling test goes on. That form of check is
  // also why the function returns nothing.
  bmptest::Rgba ref;
  ASSERT_TRUE(bmptest::DecodeWithImageMagick(file + "[" + std::to_string(index) + "]", ref));
  ASSERT_EQ(ref.width, bmp.Width());
  ASSERT_EQ(ref.height, bmp.Height());
  // Differences are counted and reported once, not pixel by pixel. A pixel that is wrong in both
  // alpha and colour counts twice.
  int bad = 0;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const uint8_t* q = ref.At(x, y);
      const uint8_t a = bmp.HasAlphaChannel() ? bmp.GetAlpha(x, y) : 255;
      if (std::abs(int(a) - q[3]) > 1) ++bad;
      // Colours under fully transparent pixels are not compared, as the reader puts its background
      // colour there.
      if (q[3] == 0) continue;
      const TRGB c = bmp.GetPixelAs24(x, y);
      if (std::abs(c.r - q[0]) > tolerance || std::abs(c.g - q[1]) > tolerance || std::abs(c.b - q[2]) > tolerance)
        ++bad;
    }
  EXPECT_EQ(bad, 0) << file << "[" << index << "]";
}

TEST(IcoMagick, IconsMadeByImageMagickLoadThePickedImage) {
  if (!bmptest::HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  bmptest::TempDir dir;
  const std::string a = dir.File("a.png"), b = dir.File("b.png"), g = dir.File("g.gif"), c = dir.File("c.png"),
                    c32 = dir.File("c32.png"), big = dir.File("big.png");
  // Two colours at 16 x 16 and three at 32 x 32 (4 bits), a 40-step gray
  // ramp at 40 x 40 (8 bits), a half-transparent true-colour picture at
  // 48 x 48 and 32 x 32 (32 bits), a 256 x 256 picture (a PNG entry).
  ASSERT_TRUE(RunOk("convert -size 16x16 xc:red -fill blue -draw 'rectangle 0,0 7,7' -colors 2 '" + a + "'"));
  ASSERT_TRUE(RunOk("convert -size 32x32 xc:yellow -fill navy -draw 'circle 16,16 16,4' -fill green -draw "
                    "'rectangle 0,0 5,31' -type palette '" + b + "'"));
  ASSERT_TRUE(RunOk("convert -size 40x40 gradient:white-black -colors 40 '" + g + "'"));
  ASSERT_TRUE(RunOk("convert -size 48x48 gradient:red-blue -alpha set -channel A -fx 'i<24?1:0' +channel '" + c +
                    "'"));
  ASSERT_TRUE(RunOk("convert '" + c + "' -resize 32x32 '" + c32 + "'"));
  ASSERT_TRUE(RunOk("convert -size 256x256 gradient:green-yellow '" + big + "'"));
  auto q = [](const std::string& f) { return "'" + f + "' "; };
  struct Case {
    std::string name, inputs;
    std::vector<int> depths;  // of the entries ImageMagick wrote (0 = PNG)
    // picked is the index the driver chooses, read the entry whose image really arrives, and width
    // the width of that image. The first two differ when the chosen entry has size 256.
    int width, picked, read;
  } cases[] = {
      {"five.ico", q(a) + q(b) + q(g) + q(c) + q(big), {4, 4, 8, 32, 0}, 48, 3, 3},
      {"palettes.ico", q(b) + q(g) + q(a), {4, 8, 4}, 40, 1, 1},
      // Equal widths: the larger bit count wins.
      {"tie.ico", q(b) + q(c32) + q(a), {4, 32, 4}, 32, 1, 1},
      // The size list ends at the 256 entry, so entry 0 is picked; the reader
      // passes over it to the next sized entry.
      {"mixed.ico", q(big) + q(a) + q(c), {0, 4, 32}, 16, 0, 1},
  };
  for (const Case& k : cases) {
    const std::string file = dir.File(k.name);
    ASSERT_TRUE(RunOk("convert " + k.inputs + " '" + file + "'")) << k.name;
    const Bytes data = iotest::ReadFile(file);
    // Checks what ImageMagick wrote before testing the reader, so a version that chooses other
    // depths fails here with a clear cause.
    ASSERT_EQ(bmptest::Get16(data, 4), k.depths.size()) << k.name;
    for (size_t i = 0; i < k.depths.size(); ++i) {
      const uint32_t at = bmptest::Get32(data, 6 + 16 * i + 12);
      // 0x89 is the first byte of the PNG signature; a bitmap entry starts with its header size,
      // 40.
      const int bits = data[at] == 0x89 ? 0 : int(bmptest::Get16(data, at + 14));
      ASSERT_EQ(bits, k.depths[i]) << k.name << " entry " << i;
    }
    TIEBitmap bmp;
    int picked = -1;
    ASSERT_TRUE(DriverLoad(file, bmp, picked)) << k.name;
    EXPECT_EQ(picked, k.picked) << k.name;
    EXPECT_EQ(bmp.Width(), k.width) << k.name;
    ExpectSameAsMagick(file, k.read, bmp, 0);
  }
  // The 256 entry itself, a PNG stream, when asked for by index.
  if (IEFindCodec(ioPNG)) {
    // Uses the file the loop above left in the temporary directory.
    const std::string file = dir.File("five.ico");
    TIEBitmap bmp;
    TImageIO io(&bmp);
    // Set without reading the header first. The full load has to find entry 4 by itself, and
    // unlike index 1 in the mixed directory test, this 256 entry is really delivered.
    io.Params().SetImageIndex(4);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    EXPECT_EQ(bmp.Width(), 256);
    ExpectSameAsMagick(file, 4, bmp, 1);
  }
}

// The ICO output steps of a conversion: the corner colour (with a range)
// made transparent, the size list from the target size, then the writer.
TEST(IcoMagick, ConversionStepsWriteWhatIdentifyLists) {
  if (!bmptest::HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  bmptest::TempDir dir;
  struct Case {
    int w, h, bits;
    // The sizes expected from the shorter side: 300 x 200 is limited to 200 and ends at 128, 20 x
    // 90 gets just 16, and 256 x 300 reaches 256.
    std::vector<int> sizes;
  } cases[] = {{300, 200, 32, {16, 32, 48, 64, 128}}, {40, 40, 8, {16, 32}}, {20, 90, 4, {16}},
               {256, 300, 24, {16, 32, 48, 64, 128, 256}}, {64, 64, 1, {16, 32, 48, 64}}};
  for (const Case& c : cases) {
    TIEBitmap bmp(c.w, c.h, ie24RGB);
    // Background (the corner colour, with a little noise) and a dark square.
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const bool inside = x > c.w / 4 && x < c.w * 3 / 4 && y > c.h / 4 && y < c.h * 3 / 4;
        // The red value varies from 200 to 204, so every background pixel is at most 4 away from
        // any other and falls within the range of 5 used below.
        bmp.SetPixel24(x, y, inside ? MakeRGB(20, 30, 90) : MakeRGB(uint8_t(200 + (x + y) % 5), 220, 240));
      }
    TImageProc proc(&bmp);
    // The bottom left pixel is the reference, and being background it carries some of the noise
    // itself.
    const TRGB ref = bmp.GetPixel24(0, c.h - 1);
    const int range = 5;
    // Clamped before the narrowing to 8 bits; without that, a value near 0 or 255 would wrap and
    // turn the range inside out.
    auto lo = [&](uint8_t v) { return uint8_t(std::max(0, v - range)); };
    auto hi = [&](uint8_t v) { return uint8_t(std::min(255, v + range)); };
    proc.SetTransparentColors(PackRGB(MakeRGB(lo(ref.r), lo(ref.g), lo(ref.b))),
                              PackRGB(MakeRGB(hi(ref.r), hi(ref.g), hi(ref.b))), 0);
    ASSERT_TRUE(bmp.HasAlphaChannel());
    // Both sides are checked before writing, so a failure later on points to the icon and not to
    // this step.
    ASSERT_EQ(bmp.GetAlpha(c.w / 2, c.h / 2), 255);
    ASSERT_EQ(bmp.GetAlpha(1, 1), 0);

    TImageIO io(&bmp);
    TIOParamsVals& p = io.Params();
    int limit = std::min(c.w, c.h);
    const int steps[] = {256, 128, 64, 48, 32, 16};
    int rounded = 16;
    // The steps go down, so the first that fits is the largest. A side below 16 fits none and
    // keeps the starting value of 16.
    for (int s : steps)
      if (limit >= s) {
        rounded = s;
        break;
      }
    p.IcoSizes = {};
    p.IcoBitCounts = {};
    int n = 0;
    for (int s : {16, 32, 48, 64, 128, 256})
      if (s <= rounded) {
        // The slots are filled from 0 without gaps, because a zero slot ends the list. The same
        // depth is set for each size.
        p.IcoSizes[size_t(n)] = {s, s};
        p.IcoBitCounts[size_t(n)] = c.bits;
        ++n;
      }
    // The widths of the cases all differ, so each one gets a file of its own.
    const std::string file = dir.File("out" + std::to_string(c.w) + ".ico");
    io.SaveToFile(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;

    // The depth is listed per channel, so 24 and 32 bits are expected as 8, while 1, 4 and 8 stay
    // as they are.
    const std::string listed = Capture("identify -format '%w %h %z\\n' '" + file + "'");
    std::string expected;
    for (int s : c.sizes) expected += std::to_string(s) + " " + std::to_string(s) + " " +
                                      std::to_string(std::min(c.bits, 8)) + "\n";
    EXPECT_EQ(listed, expected) << c.w << "x" << c.h;
    const Parsed ico = ParseIcon(iotest::ReadFile(file));
    // The listing cannot tell 8, 24 and 32 bits apart, so the real depth is checked in the bitmap
    // headers.
    for (const Parsed::E& e : ico.e) EXPECT_EQ(e.headerBits, c.bits);

    // ImageMagick sees the corners transparent and the square opaque.
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      bmptest::Rgba ref2;
      ASSERT_TRUE(bmptest::DecodeWithImageMagick(file + "[" + std::to_string(i) + "]", ref2));
      const int s = c.sizes[i];
      EXPECT_EQ(ref2.At(0, 0)[3], 0) << s;
      EXPECT_EQ(ref2.At(s - 1, s - 1)[3], 0) << s;
      // The middle of every size lies in the dark square, which spans the central half of the
      // picture in both directions.
      EXPECT_EQ(ref2.At(s / 2, s / 2)[3], 255) << s;
      // A one-bit image holds just black and white, so the blue value says nothing about the
      // colour there.
      if (c.bits > 1) {
        // The square has a blue of 90 and the background 240. The limit of 140 leaves room for
        // scaling and palette reduction and still tells the two apart.
        EXPECT_LT(ref2.At(s / 2, s / 2)[2], 140) << s;
      }
    }
  }
}

}  // namespace
}  // namespace lumora
