// The TIFF codec against independent tools: files that tiffcp writes with
// every compression read to the pixels ImageMagick sees; files the codec
// writes are accepted by tiffinfo without warnings and decode in ImageMagick
// to the same pixels; multi-page files keep their pages and order. Each test
// is skipped when its tools are not installed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "codecs/tiff/tiff.h"
#include "image/ioparams.h"
#include "tests/codecs/tiff_test_util.h"

namespace lumora {
namespace {

using namespace tifftest;

// Synthetic pictures are written to a temporary directory, decoded once by the codec and once by a
// command-line tool, and the two results are compared byte by byte. Lumora24 gives the codec's
// pixels, MagickRgb gives ImageMagick's, and ExpectSameAsMagick compares them within a tolerance
// that depends on how lossy the format is. The case tables drive the loops, with SCOPED_TRACE
// naming the failing row. An ASSERT inside a void helper leaves only that helper, so the calling
// test carries on with its next step.
bool HaveMagick() { return HaveTool("convert") && HaveTool("identify"); }

// Decodes one page, counted from 0, to R, G, B bytes. The reason is stored before the abort check,
// so a caller that gets an empty array back can still print why.
Bytes Lumora24(const std::string& file, int page, std::string* why) {
  Loaded r = ReadTiff(iotest::ReadFile(file), [&](TIOParamsVals& p) { p.TiffPageIndex = page; });
  if (why) *why = r.reason;
  if (r.aborted) return Bytes();
  return BitmapRgb(*r.bitmap);
}

// Compares the codec's reading of a file with ImageMagick's.
void ExpectSameAsMagick(const std::string& file, int page, int tolerance) {
  int w = 0, h = 0;
  Bytes magick;
  ASSERT_TRUE(MagickRgb(file, page, w, h, magick)) << file;
  std::string why;
  const Bytes ours = Lumora24(file, page, &why);
  ASSERT_FALSE(ours.empty()) << why;
  // MaxDiff returns -1 when the lengths differ. That would satisfy the upper bound, so the lower
  // bound is needed to catch it.
  const int d = MaxDiff(ours, magick);
  EXPECT_GE(d, 0) << "size differs";
  EXPECT_LE(d, tolerance) << file;
}

// Writes a bitmap with the codec as an uncompressed file.
void WriteUncompressed(TIEBitmap& b, const std::string& name, int spp, int bps) {
  const Bytes f = WriteTiff(b, [&](TIOParamsVals& p) {
    p.SamplesPerPixel = spp;
    p.BitsPerSample = bps;
    // In TIFF, photometric 1 means that 0 is black and 2 means RGB, so one-sample files are grey
    // or bilevel and the others are colour.
    p.TiffPhotometric = spp == 1 ? 1 : 2;
  });
  ASSERT_FALSE(f.empty());
  iotest::WriteFile(name, f);
}

TEST(TiffTools, TiffcpCompressionsReadAsMagickSees) {
  if (!HaveTool("tiffcp") || !HaveMagick()) GTEST_SKIP() << "tiffcp or ImageMagick not installed";
  iotest::TempDir dir;
  // The size leaves partial strips and tiles at the edges: with 16x16 tiles, 67 columns need 5
  // tiles with 3 pixels used in the last, and 45 rows need 3 tiles with 13 rows used. With -r 7
  // the seventh strip holds only 3 rows.
  auto pic = TestPicture(67, 45);
  WriteUncompressed(*pic, dir.File("rgb.tif"), 3, 8);
  TIEBitmap gray(67, 45, ie8g);
  // The largest value is 66 * 3 + 44 = 242, so the ramp never wraps and stays smooth for the JPEG
  // case.
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 67; ++x) gray.SetPixel8(x, y, uint8_t(x * 3 + y));
  WriteUncompressed(gray, dir.File("gray.tif"), 1, 8);
  // A row of 203 one-bit pixels takes 26 bytes, with only 3 bits used in the last, so the fax and
  // LZW cases also cover row padding.
  TIEBitmap bw(203, 37, ie1g);
  for (int y = 0; y < 37; ++y)
    for (int x = 0; x < 203; ++x) bw.SetPixel1(x, y, ((x / 9) + (y / 5)) % 3 != 0 || x == y);
  WriteUncompressed(bw, dir.File("bw.tif"), 1, 1);

  struct Case {
    // Stem of one of the three files written above; ".tif" is added when the command is built.
    const char* source;
    const char* options;
    // Largest difference allowed in any single byte.
    int tolerance;
  };
  // Lossless schemes must match exactly, whatever the strip, tile, plane, byte order (-B) or bit
  // order (-f) layout; ":2" selects horizontal differencing. JPEG rows get a margin because
  // decoders may round and upsample chroma differently. Their strips are 16 rows high because a
  // JPEG strip must hold whole blocks, which are 16 rows high when chroma is halved vertically.
  const std::vector<Case> cases = {
      {"rgb", "-c none", 0},           {"rgb", "-c lzw", 0},         {"rgb", "-c lzw:2", 0},
      {"rgb", "-c zip", 0},            {"rgb", "-c zip:2", 0},       {"rgb", "-c packbits", 0},
      {"rgb", "-r 16 -c jpeg:90", 12}, {"rgb", "-r 16 -c jpeg:r:90", 12},  {"rgb", "-B -c lzw:2", 0},
      {"rgb", "-p separate -c lzw", 0}, {"rgb", "-t -w 16 -l 16 -c zip", 0},
      {"rgb", "-p separate -t -w 32 -l 16 -c packbits", 0}, {"rgb", "-B -t -w 16 -l 32 -c lzw:2", 0},
      {"rgb", "-f lsb2msb -c lzw", 0},  {"rgb", "-f lsb2msb -c zip", 0}, {"rgb", "-f lsb2msb -c none", 0},
      {"rgb", "-t -w 16 -l 16 -c jpeg", 12}, {"rgb", "-r 7 -c packbits", 0},
      {"gray", "-c lzw:2", 0},         {"gray", "-B -c zip", 0},     {"gray", "-r 16 -c jpeg", 8},
      {"bw", "-c g3", 0},              {"bw", "-c g3:2d", 0},        {"bw", "-c g4", 0},
      {"bw", "-c g3:2d:fill", 0},      {"bw", "-B -c g4", 0},        {"bw", "-c lzw", 0},
      {"bw", "-r 10 -c g4", 0},        {"bw", "-f lsb2msb -c g4", 0}, {"bw", "-c packbits", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.options);
    const std::string out = dir.File("cp" + std::to_string(n++) + ".tif");
    std::string log;
    // This ASSERT is in the test body, so a tiffcp failure ends the whole test, while a pixel
    // mismatch in the helper below lets the remaining cases run.
    ASSERT_EQ(RunCommand(std::string("tiffcp ") + c.options + " '" + dir.File(std::string(c.source) + ".tif") + "' '" +
                      out + "'",
                  &log, true),
              0)
        << log;
    ExpectSameAsMagick(out, 0, c.tolerance);
  }
}

TEST(TiffTools, WrittenFilesPassTiffinfoAndDecodeInMagick) {
  if (!HaveTool("tiffinfo") || !HaveMagick()) GTEST_SKIP() << "tiffinfo or ImageMagick not installed";
  iotest::TempDir dir;
  struct Case {
    const char* name;
    TIEPixelFormat source;
    int spp, bps, photometric, compression;
    // A value of 255 accepts any byte difference, so those rows check only that the read succeeds
    // and the size matches; their colours are reduced or converted on the way.
    int tolerance;  // against the source (mean difference for JPEG)
    // A value of -1 selects the comparison of raw CMYK ink instead of RGB. The 16-bit rows allow 1
    // because both sides are reduced to 8 bits and may round differently.
    int magick;     // against ImageMagick's decoding
  };
  const std::vector<Case> cases = {
      {"rgb none", ie24RGB, 3, 8, 2, TIFF_UNCOMPRESSED, 0, 0},
      {"rgb lzw", ie24RGB, 3, 8, 2, TIFF_LZW, 0, 0},
      {"rgb packbits", ie24RGB, 3, 8, 2, TIFF_PACKBITS, 0, 0},
      {"rgb zip", ie24RGB, 3, 8, 2, TIFF_ZIP, 0, 0},
      {"rgb deflate", ie24RGB, 3, 8, 2, TIFF_DEFLATE, 0, 0},
      {"rgb jpeg", ie24RGB, 3, 8, 2, TIFF_JPEG, 8, 4},
      {"gray jpeg", ie8g, 3, 8, 2, TIFF_JPEG, 8, 4},
      {"gray lzw", ie8g, 1, 8, 1, TIFF_LZW, 0, 0},
      {"gray16 zip", ie16g, 1, 16, 1, TIFF_ZIP, 0, 1},
      {"rgb48 lzw", ieRGB48, 3, 16, 2, TIFF_LZW, 0, 1},
      {"palette4", ie24RGB, 1, 4, 3, TIFF_LZW, 255, 0},
      {"palette8 packbits", ie24RGB, 1, 8, 3, TIFF_PACKBITS, 255, 0},
      {"cmyk", ieCMYK, 4, 8, 5, TIFF_LZW, 255, -1},
      {"cmyk from rgb", ie24RGB, 4, 8, 5, TIFF_PACKBITS, 255, -1},
      {"lab", ie24RGB, 3, 8, 7, TIFF_UNCOMPRESSED, 255, 16},
      {"bilevel none", ie1g, 1, 1, 1, TIFF_UNCOMPRESSED, 0, 0},
      {"bilevel huffman", ie1g, 1, 1, 1, TIFF_CCITT1D, 0, 0},
      {"bilevel g3", ie1g, 1, 1, 1, TIFF_G3FAX1D, 0, 0},
      {"bilevel g3 2d", ie1g, 1, 1, 1, TIFF_G3FAX2D, 0, 0},
      {"bilevel g4", ie1g, 1, 1, 1, TIFF_G4FAX, 0, 0},
      {"bilevel lzw", ie1g, 1, 1, 1, TIFF_LZW, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At 75 pixels a row ends inside a byte for the small depths: 10 bytes at 1 bit with 3 bits
    // used in the last, 38 bytes at 4 bits with half of the last used.
    auto pic = TestPicture(75, 41);
    if (c.source == ie1g) {
      pic = std::make_unique<TIEBitmap>(75, 41, ie1g);
      // Squares modulo 7 give short, uneven runs for the fax coders: row 0 repeats clear, clear,
      // set, clear, clear, set, clear.
      for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 75; ++x) pic->SetPixel1(x, y, (x * x + y * 3) % 7 > 2);
    } else if (c.source != ie24RGB) {
      // Converts in place, so the final comparison is against the converted pixels and any loss
      // from this step is not counted against the codec.
      pic->ConvertTo(c.source);
    }
    std::string why;
    const Bytes file = WriteTiff(
        *pic,
        [&](TIOParamsVals& p) {
          p.SamplesPerPixel = c.spp;
          p.BitsPerSample = c.bps;
          p.TiffPhotometric = uint8_t(c.photometric);
          p.TiffCompression = uint8_t(c.compression);
          p.TiffPageName = "Page";
          p.TiffImageDescription = "A test page";
        },
        &why);
    ASSERT_FALSE(file.empty()) << why;
    const std::string name = dir.File("w" + std::to_string(n++) + ".tif");
    iotest::WriteFile(name, file);
    std::string log;
    EXPECT_EQ(RunCommand("tiffinfo -D '" + name + "' 2>&1 >/dev/null", &log), 0);
    EXPECT_EQ(log, "") << "tiffinfo complains";
    // ImageMagick sees what the codec reads back (CMYK: the same ink values).
    if (c.magick >= 0) {
      ExpectSameAsMagick(name, 0, c.magick);
    } else {
      std::string raw;
      ASSERT_EQ(RunCommand("convert '" + name + "' -depth 8 cmyk:-", &raw), 0);
      // Without the native format there would be no ink values to compare; the next line makes
      // sure the bitmap really has four bytes per pixel before its rows are read that way.
      Loaded n = ReadTiff(file, [](TIOParamsVals& p) { p.NativePixelFormat = true; });
      ASSERT_EQ(n.bitmap->PixelFormat(), ieCMYK);
      Bytes ink;
      for (int y = 0; y < n.bitmap->Height(); ++y)
        for (int x = 0; x < n.bitmap->Width() * 4; ++x) ink.push_back(uint8_t(255 - n.bitmap->Row(y)[x]));
      // The bitmap holds the complement of ImageMagick's ink values, so a stored 255 stands for
      // ink 0.
      EXPECT_EQ(MaxDiff(ink, Bytes(raw.begin(), raw.end())), 0);
    }
    Loaded r = ReadTiff(file);
    ASSERT_FALSE(r.aborted) << r.reason;
    if (c.compression == TIFF_JPEG) {
      // JPEG is judged by the mean, since single pixels beside the hard blue stripes of the test
      // picture can be far off while the picture as a whole is close.
      const double d = MeanDiff(BitmapRgb(*r.bitmap), BitmapRgb(*pic));
      EXPECT_GE(d, 0);
      EXPECT_LE(d, c.tolerance);
    } else {
      const int d = MaxDiff(BitmapRgb(*r.bitmap), BitmapRgb(*pic));
      EXPECT_GE(d, 0);
      EXPECT_LE(d, c.tolerance);
    }
  }
}

TEST(TiffTools, OldStyleJpegPagesDecodeInLibtiff) {
  // Old-style JPEG is read by libtiff's RGBA interface (ImageMagick has its
  // own handling of these pages and is not used here).
  if (!HaveTool("tiffinfo") || !HaveTool("tiff2rgba")) GTEST_SKIP() << "libtiff tools not installed";
  iotest::TempDir dir;
  auto pic = TestPicture(64, 48);
  for (int space : {1, 2}) {
    SCOPED_TRACE(space);
    const Bytes file = WriteTiff(*pic, [&](TIOParamsVals& p) {
      p.TiffCompression = TIFF_OLDJPEG;
      p.TiffJpegColorSpace = uint8_t(space);
    });
    ASSERT_FALSE(file.empty());
    const std::string name = dir.File("old" + std::to_string(space) + ".tif");
    iotest::WriteFile(name, file);
    std::string log;
    RunCommand("tiffinfo -D '" + name + "' 2>&1 >/dev/null", &log);
    // libtiff always warns that old-style JPEG is deprecated; nothing else.
    std::string rest;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      if (line.find("Deprecated and troublesome old-style JPEG") == std::string::npos) rest += line + "\n";
    EXPECT_EQ(rest, "");
    const std::string rgba = dir.File("rgba" + std::to_string(space) + ".tif");
    // The -n option drops alpha, leaving libtiff's decoding as a plain RGB file. The codec reads
    // that file too, so the comparison relies on its handling of ordinary RGB pages.
    ASSERT_EQ(RunCommand("tiff2rgba -n '" + name + "' '" + rgba + "'"), 0);
    Loaded theirs = ReadTiff(iotest::ReadFile(rgba));
    Loaded ours = ReadTiff(file);
    ASSERT_FALSE(theirs.aborted) << theirs.reason;
    ASSERT_FALSE(ours.aborted) << ours.reason;
    const double d = MeanDiff(BitmapRgb(*ours.bitmap), BitmapRgb(*theirs.bitmap));
    EXPECT_GE(d, 0);
    EXPECT_LE(d, 5);  // chroma upsampled differently
  }
}

TEST(TiffTools, AlphaAndMultiPageFiles) {
  if (!HaveTool("tiffinfo") || !HaveMagick()) GTEST_SKIP() << "tiffinfo or ImageMagick not installed";
  iotest::TempDir dir;
  // RGBA: ImageMagick sees the same colours and alpha.
  auto pic = TestPicture(20, 10);
  // Only row 3 gets the ramp, and 19 * 12 = 228 still fits in a byte, so each column has its own
  // alpha.
  for (int x = 0; x < 20; ++x) pic->AlphaChannel()->SetPixel8(x, 3, uint8_t(x * 12));
  const Bytes rgba = WriteTiff(*pic, [](TIOParamsVals& p) { p.TiffCompression = TIFF_LZW; });
  ASSERT_FALSE(rgba.empty());
  const std::string a = dir.File("rgba.tif");
  iotest::WriteFile(a, rgba);
  std::string log;
  RunCommand("tiffinfo -D '" + a + "' 2>&1 >/dev/null", &log);
  EXPECT_EQ(log, "");
  std::string raw;
  ASSERT_EQ(RunCommand("convert '" + a + "' -depth 8 rgba:-", &raw), 0);
  // Guards the indexing below, which would otherwise run past a short output.
  ASSERT_EQ(raw.size(), size_t(20 * 10 * 4));
  for (int x = 0; x < 20; ++x) {
    const size_t at = size_t(3 * 20 + x) * 4;
    EXPECT_EQ(uint8_t(raw[at + 3]), uint8_t(x * 12));
    // Equality holds only if colours are stored without being multiplied by alpha: at x = 5 red is
    // 67 although alpha is 60.
    EXPECT_EQ(uint8_t(raw[at]), pic->GetPixel24(x, 3).r);
  }

  // Pages appended one by one keep their count and order.
  const std::string m = dir.File("multi.tif");
  const int count = 4;
  for (int i = 0; i < count; ++i) {
    // Each page has its own width, 16 to 19, and its own red top row, so a swapped or lost page
    // shows up in both checks below.
    auto page = TestPicture(16 + i, 8);
    for (int x = 0; x < 16 + i; ++x) page->SetPixel24(x, 0, MakeRGB(uint8_t(i * 60), 0, 0));
    TIOParamsVals p;
    p.TiffCompression = i % 2 ? TIFF_LZW : TIFF_PACKBITS;
    // The index equals the number of pages already in the file, so the new page goes at the end.
    // These settings are used only from the second page on.
    p.TiffPageIndex = i;
    bool aborted = false;
    std::string why;
    TProgressRec pr;
    pr.abortFlag = &aborted;
    pr.abortReason = &why;
    if (i == 0) {
      iotest::WriteFile(m, WriteTiff(*page, [](TIOParamsVals&) {}));
    } else {
      // The call returns the page count after the insertion, so adding page index 1 must give 2.
      ASSERT_EQ(InsertTiffPageIntoFile(m, page.get(), pr, p), i + 1) << why;
    }
  }
  std::string pages;
  // The doubled backslash leaves the newline escape for ImageMagick to expand, which prints one
  // width per line in page order.
  ASSERT_EQ(RunCommand("identify -format '%w\\n' '" + m + "'", &pages), 0);
  EXPECT_EQ(pages, "16\n17\n18\n19\n");
  RunCommand("tiffinfo '" + m + "' 2>&1 >/dev/null", &log);
  EXPECT_EQ(log, "");
  // Both readers are asked for the same index, so this also checks that they number the pages
  // alike.
  for (int i = 0; i < count; ++i) ExpectSameAsMagick(m, i, 0);
}

}  // namespace
}  // namespace lumora
