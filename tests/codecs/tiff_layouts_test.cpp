// The TIFF reader on the layouts other programs write: floating-point and
// wide integer samples, BigTIFF, ZSTD / LZMA / WebP strips, associated alpha,
// old-style JPEG rebuilt from its tables, YCbCr in separate planes; the fax
// option tags of the writer; and the refusals of what stays unsupported.
// Files come from ImageMagick, tiffcp and cjpeg and are compared with
// ImageMagick's or libjpeg's decoding; those tests skip without the tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "codecs/tiff/tiff.h"
#include "image/colorspace.h"
#include "image/ioparams.h"
#include "tests/codecs/tiff_test_util.h"

namespace lumora {
namespace {

using namespace tifftest;

bool HaveMagick() { return HaveTool("convert") && HaveTool("identify"); }

// Runs a command that must succeed.
void Tool(const std::string& cmd) { ASSERT_EQ(RunCommand(cmd), 0) << cmd; }

// The codec's pages of a file against ImageMagick's, as 8-bit RGB.
void ExpectLikeMagick(const std::string& file, int page, int tolerance) {
  // The page number goes unchanged to both readers, so they must count pages from the same base.
  // The sizes are asserted before the pixels, so the two byte arrays compared describe the same
  // grid.
  SCOPED_TRACE(file + " page " + std::to_string(page));
  int w = 0, h = 0;
  Bytes magick;
  ASSERT_TRUE(MagickRgb(file, page, w, h, magick));
  Loaded r = ReadTiff(iotest::ReadFile(file), [&](TIOParamsVals& p) { p.TiffPageIndex = page; });
  ASSERT_FALSE(r.aborted) << r.reason;
  ASSERT_EQ(r.bitmap->Width(), w);
  ASSERT_EQ(r.bitmap->Height(), h);
  EXPECT_LE(MaxDiff(BitmapRgb(*r.bitmap), magick), tolerance);
}

// Two pictures made by ImageMagick: RGB and gray, 37 x 23.
struct Sources {
  iotest::TempDir dir;
  std::string rgb, gray;
  Sources() {
    rgb = dir.File("rgb.tif");
    gray = dir.File("gray.tif");
    // The fixed seed gives the same plasma picture for the same ImageMagick, so the tolerances in
    // the tests meet the same data on repeated runs.
    RunCommand("/usr/bin/convert -seed 7 -size 37x23 plasma:fractal -depth 8 -compress none '" + rgb + "'");
    // Made from the file above, so this command has to run second.
    RunCommand("/usr/bin/convert '" + rgb + "' -colorspace Gray -depth 8 -compress none '" + gray + "'");
  }
  std::string File(const std::string& name) { return dir.File(name); }
};

// ---------------------------------------------------------------- samples

// ImageMagick's samples of a file as 32-bit values (integers, or float bits),
// little-endian, and the size.
bool MagickSamples32(const std::string& file, bool isFloat, bool gray, std::vector<uint32_t>& out) {
  std::string raw;
  // The samples go to standard output without a header. A 37 x 23 gray file gives 851 samples in
  // 3404 bytes, an RGB one 2553 samples in R, G, B order.
  const std::string cmd = "/usr/bin/convert '" + file + "' -depth 32 " +
                          (isFloat ? "-define quantum:format=floating-point " : "") + "-endian LSB " +
                          (gray ? "gray:-" : "rgb:-");
  // A length that is no multiple of 4 cannot be whole 32-bit samples, so it counts as a failure
  // too.
  if (RunCommand(cmd, &raw) != 0 || raw.size() % 4) return false;
  out.resize(raw.size() / 4);
  // The bytes are taken over as they are, which matches the LSB order asked for above on a
  // little-endian host.
  std::memcpy(out.data(), raw.data(), raw.size());
  return true;
}

// A single-strip, uncompressed page of 37 x 23 pixels of the given samples,
// each `bytes` bytes (little-endian in `samples`), in the file's byte order.
Bytes RawPage(bool le, bool gray, int bits, int format, const Bytes& samples) {
  TiffFile f(le);
  const uint32_t spp = gray ? 1 : 3;
  // Photometric interpretation 1 is gray with zero as black, 2 is RGB.
  f.Basic(37, 23, uint32_t(bits), spp, gray ? 1 : 2);
  // SampleFormat holds one value per sample of a pixel, so RGB needs three: 1 for unsigned
  // integers, 2 for signed ones, 3 for floating point.
  f.Short(339, std::vector<uint32_t>(spp, uint32_t(format)));
  Bytes data = samples;
  const size_t n = size_t(bits / 8);
  // Turns the bytes of each sample round in place; the order of samples stays. With 24 bits n is
  // 3, and 01 02 03 becomes 03 02 01.
  if (!le)
    for (size_t i = 0; i + n <= data.size(); i += n) std::reverse(data.begin() + long(i), data.begin() + long(i + n));
  f.Strips({data});
  f.EndDir();
  return f.data;
}

// The 24-bit floating-point form (sign, 7-bit exponent biased by 64, 16 bits
// of fraction) of an IEEE single, rounded.
uint32_t ToFloat24(uint32_t f) {
  const uint32_t sign = f >> 31;
  int e = int((f >> 23) & 0xFF);
  uint32_t m = f & 0x7FFFFF;
  // Zero and the subnormal singles lie far below the smallest 24-bit value, so they become a zero
  // that keeps its sign.
  if (e == 0) return sign << 23;
  e = e - 127 + 64;
  // 0x40 is half of the lowest bit that is kept, so halves round up.
  uint32_t m16 = (m + 0x40) >> 7;
  // Rounding can carry out of the fraction: 0x7FFFFF gives 0x10000, which is the next power of
  // two, so the fraction restarts at 0 and the exponent goes up by one.
  if (m16 == 0x10000) m16 = 0, ++e;
  // Tested after the carry, since a value just below the smallest normal number may have been
  // rounded up into range. What is still too small becomes a signed zero, not a subnormal.
  if (e <= 0) return sign << 23;
  // Exponent 127, all ones in 7 bits, is kept for infinity; the largest finite exponent is 126.
  if (e >= 127) return (sign << 23) | (127u << 16);
  return (sign << 23) | (uint32_t(e) << 16) | m16;
}

TEST(TiffLayouts, FloatingPointSamplesReadAsMagickSees) {
  if (!HaveMagick() || !HaveTool("tiffcp")) GTEST_SKIP() << "ImageMagick or tiffcp not installed";
  Sources src;
  for (const std::string& kind : {std::string("rgb"), std::string("gray")}) {
    SCOPED_TRACE(kind);
    const std::string& in = kind == "rgb" ? src.rgb : src.gray;
    for (int bits : {16, 32, 64}) {
      // ImageMagick writes deflate with the floating-point predictor, in
      // either plane layout; tiffcp makes the other layouts from it.
      const std::string base = src.File(kind + std::to_string(bits) + ".tif");
      // The command stops before the output name, so the contiguous and the separate-plane file
      // are written with the same settings.
      const std::string write = "/usr/bin/convert '" + in + "' -depth " + std::to_string(bits) +
                                " -define quantum:format=floating-point -compress zip ";
      Tool(write + "'" + base + "'");
      ExpectLikeMagick(base, 0, 1);
      const std::string planes = src.File(kind + std::to_string(bits) + "p.tif");
      Tool(write + "-interlace plane '" + planes + "'");
      ExpectLikeMagick(planes, 0, 1);
      // In tiffcp's options -B writes big-endian, -t with -w and -l writes tiles, and the 3 after
      // a compression chooses the floating-point predictor. The 16 x 16 tiles do not divide 37 x
      // 23, so the right and bottom tiles are partly padding.
      for (const char* options : {"-c none", "-B -c none", "-B -c lzw:3", "-c zstd:3", "-t -w 16 -l 16 -c lzma:3"}) {
        const std::string out = src.File(kind + std::to_string(bits) + "x.tif");
        Tool(std::string("tiffcp ") + options + " '" + base + "' '" + out + "'");
        SCOPED_TRACE(options);
        ExpectLikeMagick(out, 0, 1);
      }
      // With the native format asked for, 16, 32 and 64-bit floats are all expected to arrive as
      // 16 bits per channel.
      Loaded r = ReadTiff(iotest::ReadFile(base), [](TIOParamsVals& p) { p.NativePixelFormat = true; });
      ASSERT_FALSE(r.aborted) << r.reason;
      EXPECT_EQ(r.bitmap->PixelFormat(), kind == "rgb" ? ieRGB48 : ie16g);
    }
    // No tool here writes 24-bit floats: the 32-bit samples ImageMagick
    // reads, rounded to that form, read as it reads the 32-bit file.
    const std::string f32 = src.File(kind + "32.tif");
    int w = 0, h = 0;
    Bytes magick;
    ASSERT_TRUE(MagickRgb(f32, 0, w, h, magick));
    std::vector<uint32_t> v;
    ASSERT_TRUE(MagickSamples32(f32, true, kind == "gray", v));
    Bytes samples;
    for (uint32_t x : v) {
      const uint32_t f24 = ToFloat24(x);
      // Lowest byte first, the order RawPage expects: 1.0 as 0x400000 is stored as 00 00 40.
      // RawPage reverses the three bytes for the big-endian file.
      samples.insert(samples.end(), {uint8_t(f24), uint8_t(f24 >> 8), uint8_t(f24 >> 16)});
    }
    for (bool le : {true, false}) {
      Loaded r = ReadTiff(RawPage(le, kind == "gray", 24, 3, samples));
      ASSERT_FALSE(r.aborted) << r.reason;
      EXPECT_LE(MaxDiff(BitmapRgb(*r.bitmap), magick), 1) << "24-bit floats, little-endian " << le;
    }
  }
}

TEST(TiffLayouts, WideIntegerSamplesReadAsMagickSees) {
  if (!HaveMagick() || !HaveTool("tiffcp")) GTEST_SKIP() << "ImageMagick or tiffcp not installed";
  Sources src;
  for (const std::string& kind : {std::string("rgb"), std::string("gray")}) {
    SCOPED_TRACE(kind);
    const std::string& in = kind == "rgb" ? src.rgb : src.gray;
    const std::string base = src.File(kind + "32.tif");
    Tool("/usr/bin/convert '" + in + "' -depth 32 -compress none '" + base + "'");
    ExpectLikeMagick(base, 0, 1);
    // The 2 after a compression chooses horizontal differencing, which the reader has to undo on
    // whole 32-bit samples in the byte order of the file.
    for (const char* options : {"-B -c none", "-c lzw:2", "-B -c zip:2", "-t -w 16 -l 16 -c zstd:2"}) {
      const std::string out = src.File(kind + "32x.tif");
      Tool(std::string("tiffcp ") + options + " '" + base + "' '" + out + "'");
      SCOPED_TRACE(options);
      ExpectLikeMagick(out, 0, 1);
    }
    Loaded r = ReadTiff(iotest::ReadFile(base), [](TIOParamsVals& p) { p.NativePixelFormat = true; });
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(r.bitmap->PixelFormat(), kind == "rgb" ? ieRGB48 : ie16g);
    // ImageMagick writes no readable 24- and 64-bit integers: the same
    // samples cut to 24 bits and widened to 64 read as the 32-bit file.
    int w = 0, h = 0;
    Bytes magick;
    ASSERT_TRUE(MagickRgb(base, 0, w, h, magick));
    std::vector<uint32_t> v;
    ASSERT_TRUE(MagickSamples32(base, false, kind == "gray", v));
    Bytes s24, s64;
    for (uint32_t x : v) {
      // Keeps the upper three bytes, so full scale stays full scale: 0x11223344 becomes 0x112233,
      // stored as 33 22 11.
      s24.insert(s24.end(), {uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
      // Since k & 3 starts again at 0 for the upper half, the 32 bits are repeated: 0x11223344
      // becomes 0x1122334411223344. Zero and the maximum thus map to zero and the maximum of 64
      // bits, which padding with zeros would not do.
      for (int k = 0; k < 8; ++k) s64.push_back(uint8_t(x >> (8 * (k & 3))));
    }
    for (bool le : {true, false})
      for (int bits : {24, 64}) {
        Loaded wide = ReadTiff(RawPage(le, kind == "gray", bits, 1, bits == 24 ? s24 : s64));
        ASSERT_FALSE(wide.aborted) << wide.reason;
        EXPECT_LE(MaxDiff(BitmapRgb(*wide.bitmap), magick), 1) << bits << " bits, little-endian " << le;
      }
  }
}

// A 4 x 1 gray page of the given samples (bytes in file order).
Bytes GrayPage(bool le, uint32_t bps, uint32_t format, const Bytes& samples,
               std::function<void(TiffFile&)> more = {}) {
  TiffFile f(le);
  f.Basic(4, 1, bps, 1, 1);
  f.Short(339, {format});
  // Extra tags are added while the directory is still open, before EndDir. The test is needed
  // because calling an empty std::function throws.
  if (more) more(f);
  f.Strips({samples});
  f.EndDir();
  return f.data;
}

// Lays out the values byte by byte in the file's order. The bit patterns are copied, not
// converted, so NaN and infinity survive; the index assumes a little-endian host. The 16-bit value
// 0x3C00 gives 00 3C, or 3C 00 for a big-endian file.
template <class T>
Bytes SampleBytes(const std::vector<T>& v, bool le) {
  Bytes b;
  for (T x : v) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &x, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) b.push_back(raw[le ? i : sizeof(T) - 1 - i]);
  }
  return b;
}

TEST(TiffLayouts, SignedAndOutOfRangeSamples) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Bytes file;
    std::vector<uint8_t> gray;  // the four pixels read
  };
  std::vector<Case> cases;
  for (bool le : {true, false}) {
    // Signed: the most negative value is black, zero the middle.
    cases.push_back({"signed 32", GrayPage(le, 32, 2, SampleBytes<int32_t>({INT32_MIN, -1, 0, INT32_MAX}, le)),
                     {0, 127, 128, 255}});
    cases.push_back({"signed 64", GrayPage(le, 64, 2, SampleBytes<int64_t>({INT64_MIN, -1, 0, INT64_MAX}, le)),
                     {0, 127, 128, 255}});
    // Moved up by 32768, -1 becomes 0x7FFF and 0 becomes 0x8000, whose upper bytes are the 127 and
    // 128 expected. The 32 and 64-bit cases follow the same reckoning.
    cases.push_back({"signed 16", GrayPage(le, 16, 2, SampleBytes<int16_t>({-32768, -1, 0, 32767}, le)),
                     {0, 127, 128, 255}});
    // NaN and infinities clamp into 0..1.
    cases.push_back({"float NaN inf",
                     GrayPage(le, 32, 3, SampleBytes<float>({float(nan), float(inf), float(-inf), 0.5f}, le)),
                     {0, 255, 0, 128}});
    // As half floats these are 1.0, 0.5, NaN and minus infinity. 0.5 * 255 is 127.5, which is
    // expected to round up to 128.
    cases.push_back({"half", GrayPage(le, 16, 3, SampleBytes<uint16_t>({0x3C00, 0x3800, 0x7E00, 0xFC00}, le)),
                     {255, 128, 0, 0}});
    // SMinSampleValue / SMaxSampleValue give the range.
    cases.push_back({"double -1..1", GrayPage(le, 64, 3, SampleBytes<double>({-1, 0, 1, 3}, le),
                                              [&](TiffFile& f) {
                                                // Field type 12 is DOUBLE. The bytes are passed
                                                // ready made, so they have to be in the file's order
                                                // like the samples. With the range -1..1 the sample
                                                // 0 lies at (0 + 1) / 2 and reads as 128, while 3
                                                // lies above the range and clamps to 255.
                                                f.Entry(340, 12, 1, SampleBytes<double>({-1}, le));
                                                f.Entry(341, 12, 1, SampleBytes<double>({1}, le));
                                              }),
                     {0, 128, 255, 255}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded r = ReadTiff(c.file);
    ASSERT_FALSE(r.aborted) << r.reason;
    ASSERT_EQ(r.bitmap->Width(), 4);
    // A gray pixel has equal channels as 24-bit colour, so looking at green is enough.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(r.bitmap->GetPixelAs24(x, 0).g, c.gray[size_t(x)]) << x;
  }
}

// ---------------------------------------------------------------- BigTIFF

TEST(TiffLayouts, BigTiffInBothByteOrders) {
  if (!HaveMagick() || !HaveTool("tiffcp")) GTEST_SKIP() << "ImageMagick or tiffcp not installed";
  Sources src;
  const std::string f32 = src.File("f32.tif");
  Tool("/usr/bin/convert '" + src.gray + "' -depth 32 -define quantum:format=floating-point -compress zip '" + f32 +
      "'");
  // The option -8 makes tiffcp write BigTIFF, with 8-byte offsets and counts; the variants add
  // byte order, tiles and compression.
  for (const char* options : {"-8", "-8 -B", "-8 -B -t -w 16 -l 16 -c lzw", "-8 -c zstd"}) {
    SCOPED_TRACE(options);
    const std::string out = src.File("big.tif");
    // Joins three unlike pages, 8-bit RGB, 32-bit float gray and 8-bit gray, so a reader that kept
    // the layout of one page for the next would fail.
    Tool(std::string("tiffcp ") + options + " '" + src.rgb + "' '" + f32 + "' '" + src.gray + "' '" + out + "'");
    const Bytes file = iotest::ReadFile(out);
    // The stream borrows the bytes, so the array must outlive it. Both calls below use the same
    // stream, so the count is taken from wherever the signature check leaves it.
    TBorrowedMemoryStream s(file.data(), file.size());
    EXPECT_TRUE(IsTiffStream(s));
    EXPECT_EQ(CountTiffPages(s), 3);
    for (int page = 0; page < 3; ++page) ExpectLikeMagick(out, page, 1);
  }
}

// ---------------------------------------------------------------- strips

TEST(TiffLayouts, ZstdLzmaAndWebpStripsReadAsMagickSees) {
  if (!HaveMagick() || !HaveTool("tiffcp")) GTEST_SKIP() << "ImageMagick or tiffcp not installed";
  Sources src;
  const std::string rgba = src.File("rgba.tif");
  // The gradient becomes the alpha channel, which gives the WebP case below a source with four
  // samples per pixel.
  Tool("/usr/bin/convert '" + src.rgb + "' \\( -size 37x23 gradient: \\) -alpha off -compose CopyOpacity -composite "
      "-depth 8 -compress none '" + rgba + "'");
  struct Case {
    std::string source, options;
  };
  // The option -r sets the rows per strip. With 23 rows, -r 5 leaves a last strip of 3 rows, -r 8
  // one of 7 and -r 7 one of 2, so short last strips are covered. The p19 is a compression level,
  // not a predictor.
  const std::vector<Case> cases = {
      {src.rgb, "-c zstd"},          {src.rgb, "-c zstd:2"},     {src.gray, "-c zstd:p19"},
      {src.rgb, "-c lzma"},          {src.rgb, "-c lzma:2"},     {src.gray, "-r 5 -c lzma"},
      {src.rgb, "-c webp"},          {src.rgb, "-r 8 -c webp"},  {rgba, "-c webp"},
      {src.rgb, "-t -w 16 -l 16 -c webp"}, {src.rgb, "-B -r 7 -c zstd:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = src.File("out.tif");
    Tool("tiffcp " + c.options + " '" + c.source + "' '" + out + "'");
    // No difference is allowed even for lossy WebP: the loss happened when tiffcp wrote the file,
    // and both readers decode the same stored data.
    ExpectLikeMagick(out, 0, 0);
  }
}

TEST(TiffLayouts, AssociatedAlphaIsDividedOut) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick not installed";
  Sources src;
  // ImageMagick stores premultiplied colours when asked for associated alpha.
  const std::string file = src.File("assoc.tif");
  // The gradient is turned to run across the picture and forced back to 37 x 23, so alpha varies
  // along the rows.
  Tool("/usr/bin/convert '" + src.rgb + "' \\( -size 37x23 gradient: -rotate 90 -resize 37x23! \\) -alpha off "
      "-compose CopyOpacity -composite -define tiff:alpha=associated -depth 8 -compress lzw '" + file + "'");
  std::string log;
  RunCommand("tiffinfo '" + file + "'", &log);
  // Makes sure the file really holds associated alpha. Were it written as unassociated, the
  // colours would match without any division and the test would prove nothing.
  ASSERT_NE(log.find("Extra Samples: 1<assoc-alpha>"), std::string::npos) << log;
  std::string raw;
  ASSERT_EQ(RunCommand("/usr/bin/convert '" + file + "' -depth 8 rgba:-", &raw), 0);
  ASSERT_EQ(raw.size(), size_t(37 * 23 * 4));
  Loaded r = ReadTiff(iotest::ReadFile(file));
  ASSERT_FALSE(r.aborted) << r.reason;
  ASSERT_FALSE(r.mask.IsEmpty());
  int checked = 0;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      const uint8_t* m = reinterpret_cast<const uint8_t*>(raw.data()) + size_t(y * 37 + x) * 4;
      const int a = m[3];
      // Alpha is stored as it is and needs no division, so it must match exactly.
      ASSERT_EQ(r.mask.ScanLine(y)[x], a);
      if (a < 16) continue;  // too few levels left to compare colours
      // Dividing 8-bit premultiplied values leaves an error of up to 255 / a.
      const int tolerance = 255 / a + 1;
      const TRGB c = r.bitmap->GetPixelAs24(x, y);
      EXPECT_NEAR(c.r, m[0], tolerance);
      EXPECT_NEAR(c.g, m[1], tolerance);
      EXPECT_NEAR(c.b, m[2], tolerance);
      ++checked;
    }
  // Guards against a picture so transparent that nearly all pixels are skipped: more than 425 of
  // the 851 must have been compared.
  EXPECT_GT(checked, 37 * 23 / 2);
}

// ---------------------------------------------------------------- old-style JPEG

// The pieces of a baseline JPEG stream written by cjpeg.
struct JpegParts {
  std::vector<Bytes> qTables;           // 64 bytes each, by table id
  std::vector<Bytes> dcTables, acTables;  // 16 counts and the values, by id
  Bytes entropy;                       // the scan's data up to the end marker
  int components = 0;
};

// Walks the marker segments up to the start of the scan, collecting tables on the way, and returns
// false when a marker is not where the last length pointed or no scan is found. Segments of other
// kinds are stepped over by their length.
bool SplitJpeg(const Bytes& j, JpegParts& out) {
  out = JpegParts();
  // Four slots for each kind match the ids, which are masked with 3 below, so indexing stays in
  // range. A table that the stream lacks stays empty.
  out.qTables.resize(4);
  out.dcTables.resize(4);
  out.acTables.resize(4);
  // Skips the two bytes of the start-of-image marker, which has no length field.
  size_t i = 2;
  while (i + 4 <= j.size()) {
    if (j[i] != 0xFF) return false;
    const uint8_t m = j[i + 1];
    const size_t len = (size_t(j[i + 2]) << 8) | j[i + 3];
    const uint8_t* p = &j[i + 4];
    // The length in a segment counts its own two bytes, so the payload is that much shorter.
    const size_t n = len - 2;
    if (m == 0xDB) {
      // One segment may hold several quantization tables, each an id byte and 64 one-byte entries.
      // That fits the 8-bit tables of the baseline streams made here.
      for (size_t k = 0; k + 65 <= n; k += 65) out.qTables[p[k] & 3].assign(p + k + 1, p + k + 65);
    } else if (m == 0xC4) {
      // Huffman tables may share a segment as well. Each has a byte with class and id, 16 counts
      // and as many values as the counts add up to: with 12 values the table takes 1 + 16 + 12 =
      // 29 bytes, and k moves on by that much.
      for (size_t k = 0; k + 17 <= n;) {
        const int cls = p[k] >> 4, id = p[k] & 3;
        size_t total = 0;
        for (int c = 0; c < 16; ++c) total += p[k + 1 + size_t(c)];
        (cls ? out.acTables : out.dcTables)[size_t(id)].assign(p + k + 1, p + k + 17 + total);
        k += 17 + total;
      }
    } else if (m == 0xC0) {
      // The frame header starts with one byte of precision and two each for height and width, so
      // the component count is at index 5.
      out.components = p[5];
    } else if (m == 0xDA) {
      const size_t start = i + 2 + len;
      // Leaves out the end-of-image marker FF D9 when the stream closes with it, so the strip
      // holds nothing but the coded scan.
      const size_t end = j.size() >= 2 && j[j.size() - 2] == 0xFF && j[j.size() - 1] == 0xD9 ? j.size() - 2 : j.size();
      out.entropy.assign(j.begin() + long(start), j.begin() + long(end));
      return true;
    }
    i += 2 + len;
  }
  return false;
}

// A page of old-style JPEG in the tables-and-strips form, each strip coded
// by cjpeg on its own; `expected` receives djpeg's decoding of the strips.
struct OldJpeg {
  Bytes file;
  Bytes expected;  // R, G, B
  // Holds what EndDir returned, not the position of an entry; the test passes it to FindEntry to
  // look up the quantization table tag.
  uint32_t qOffsetEntry = 0;
};

// When a tool fails, the result goes back with an empty file, which the callers check for. The
// tables stored are those of the first strip, so all strips must be coded with the same settings.
OldJpeg MakeOldJpeg(iotest::TempDir& dir, int w, int h, int rowsPerStrip, bool gray) {
  OldJpeg r;
  auto pic = TestPicture(w, h);
  std::vector<JpegParts> strips;
  // Each strip is a JPEG of its own, so its DC prediction starts afresh, as a strip of the TIFF
  // needs. The last one may be shorter: 40 rows in strips of 16 give 16, 16 and 8.
  for (int y0 = 0; y0 < h; y0 += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, h - y0);
    std::string ppm = std::string(gray ? "P5\n" : "P6\n") + std::to_string(w) + " " + std::to_string(rows) + "\n255\n";
    for (int y = y0; y < y0 + rows; ++y)
      for (int x = 0; x < w; ++x) {
        const TRGB c = pic->GetPixel24(x, y);
        if (gray) {
          ppm += char(c.g);
        } else {
          ppm += char(c.r), ppm += char(c.g), ppm += char(c.b);
        }
      }
    const std::string in = dir.File("strip.pnm"), jpg = dir.File("strip.jpg");
    iotest::WriteFile(in, Bytes(ppm.begin(), ppm.end()));
    // The 2x2 sampling has to agree with the subsampling tag written below, and -baseline keeps
    // the quantization entries to one byte, as SplitJpeg reads them.
    if (RunCommand("cjpeg -quality 85 -sample 2x2 -baseline -outfile '" + jpg + "' '" + in + "'") != 0) return r;
    JpegParts parts;
    if (!SplitJpeg(iotest::ReadFile(jpg), parts)) return r;
    strips.push_back(parts);
    std::string decoded;
    // The tail drops the PNM header and keeps the pixels, 48 * 16 * 3 = 2304 bytes for a full
    // strip of the first case. With -rgb gray strips come out as three channels too, like
    // BitmapRgb's result.
    if (RunCommand("djpeg -pnm -rgb '" + jpg + "' | tail -c " + std::to_string(w * rows * 3), &decoded) != 0) return r;
    r.expected.insert(r.expected.end(), decoded.begin(), decoded.end());
  }
  const int comps = gray ? 1 : 3;
  TiffFile f;
  // Photometric interpretation 6 is YCbCr and compression 6 is old-style JPEG.
  f.Basic(uint32_t(w), uint32_t(h), 8, uint32_t(comps), gray ? 1 : 6, 6);
  f.Short(278, {uint32_t(rowsPerStrip)});
  f.Short(512, {1});
  if (!gray) f.Short(530, {2, 2});
  // Luma uses tables 0, chroma tables 1 (as cjpeg writes them).
  std::vector<uint32_t> q, dc, ac;
  for (int c = 0; c < comps; ++c) {
    const size_t id = c == 0 ? 0 : 1;
    // Cb and Cr each get their own copy of table 1, so the three tags below list one offset per
    // component, in component order.
    q.push_back(f.Blob(strips[0].qTables[id]));
    dc.push_back(f.Blob(strips[0].dcTables[id]));
    ac.push_back(f.Blob(strips[0].acTables[id]));
  }
  f.Long(519, q);
  f.Long(520, dc);
  f.Long(521, ac);
  std::vector<Bytes> data;
  // Just the scan data goes into the strips, so the reader has to put the headers together from
  // the tags.
  for (const JpegParts& s : strips) data.push_back(s.entropy);
  f.Strips(data);
  const uint32_t ifd = f.EndDir();
  r.file = f.data;
  r.qOffsetEntry = ifd;
  return r;
}

TEST(TiffLayouts, OldStyleJpegFromItsTables) {
  if (!HaveTool("cjpeg") || !HaveTool("djpeg")) GTEST_SKIP() << "cjpeg or djpeg not installed";
  iotest::TempDir dir;
  struct Case {
    int w, h, rowsPerStrip;
    bool gray;
  };
  // The first case has three strips, the last of 8 rows; the second is a single strip whose sides
  // do not fill whole 16 x 16 blocks; the third is gray with three strips and a width that is no
  // multiple of 8.
  for (const Case& c : {Case{48, 40, 16, false}, Case{45, 37, 37, false}, Case{30, 24, 8, true}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " rows " + std::to_string(c.rowsPerStrip));
    OldJpeg o = MakeOldJpeg(dir, c.w, c.h, c.rowsPerStrip, c.gray);
    ASSERT_FALSE(o.file.empty());
    Loaded r = ReadTiff(o.file);
    ASSERT_FALSE(r.aborted) << r.reason;
    ASSERT_EQ(r.bitmap->Width(), c.w);
    ASSERT_EQ(r.bitmap->Height(), c.h);
    EXPECT_LE(MaxDiff(BitmapRgb(*r.bitmap), o.expected), 2);
    EXPECT_EQ(r.params->TiffCompression, TIFF_OLDJPEG);
  }
  // A quantization table offset past the end of the file.
  OldJpeg o = MakeOldJpeg(dir, 32, 16, 16, false);
  ASSERT_FALSE(o.file.empty());
  TiffFile patch;
  patch.data = o.file;
  const EntryInfo q = FindEntry(o.file, 519, o.qOffsetEntry);
  // Three 4-byte offsets do not fit into the entry itself, so its value is the position of the
  // array, which the next line relies on.
  ASSERT_EQ(q.count, 3u);
  // Four bytes on is the second offset, index 1, hence table 1 in the reason expected. The new
  // offset points 1000 bytes past the end.
  patch.Put32(q.value + 4, uint32_t(o.file.size() + 1000));
  Loaded bad = ReadTiff(patch.data);
  EXPECT_TRUE(bad.aborted);
  EXPECT_NE(bad.reason.find("quantization table 1 lies outside the file"), std::string::npos) << bad.reason;
}

TEST(TiffLayouts, OldStyleJpegWholeStream) {
  if (!HaveTool("cjpeg") || !HaveTool("djpeg")) GTEST_SKIP() << "cjpeg or djpeg not installed";
  iotest::TempDir dir;
  auto pic = TestPicture(40, 30);
  std::string ppm = "P6\n40 30\n255\n";
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const TRGB c = pic->GetPixel24(x, y);
      ppm += char(c.r), ppm += char(c.g), ppm += char(c.b);
    }
  iotest::WriteFile(dir.File("in.ppm"), Bytes(ppm.begin(), ppm.end()));
  Tool("cjpeg -quality 90 -outfile '" + dir.File("in.jpg") + "' '" + dir.File("in.ppm") + "'");
  const Bytes jpg = iotest::ReadFile(dir.File("in.jpg"));
  std::string expected;
  // 3600 is 40 * 30 * 3, the pixels without the PNM header.
  ASSERT_EQ(RunCommand("djpeg -pnm '" + dir.File("in.jpg") + "' | tail -c 3600", &expected), 0);
  TiffFile f;
  f.Basic(40, 30, 8, 3, 6, 6);
  f.Short(512, {1});
  const uint32_t at = f.Blob(jpg);
  f.Long(513, {at});
  f.Long(514, {uint32_t(jpg.size())});
  // The strip tags are written by hand to point at the stream that tags 513 and 514 already name,
  // so the file holds it once.
  f.Long(273, {at});
  f.Long(279, {uint32_t(jpg.size())});
  // Tables tags that agree with the stream do not change the reading.
  f.EndDir();
  Loaded r = ReadTiff(f.data);
  ASSERT_FALSE(r.aborted) << r.reason;
  EXPECT_LE(MaxDiff(BitmapRgb(*r.bitmap), Bytes(expected.begin(), expected.end())), 2);
}

// ---------------------------------------------------------------- SGILog

TEST(TiffLayouts, LogLuvPixelsAreThePictureTheyWereMadeFrom) {
  // tests/data/tiff/make_logluv.c wrote these with libtiff's encoder from a
  // known sRGB picture; decoding gives that picture back, within the steps
  // of the encoding (about 0.3 % of luminance, 1/410 of u' and v'). (Neither
  // ImageMagick nor libtiff's RGBA reading gives sRGB for these pages.)
  auto expected = [](int x, int y, bool gray) {
    // Red runs from 0 to 1 across the 24 columns, green down the 16 rows, and blue changes between
    // 0.2 and 0.8 every five columns.
    double c[3] = {x / 23.0, y / 15.0, (x / 5) % 2 ? 0.8 : 0.2};
    // Three black columns cover zero luminance, which has no logarithm and needs a code of its
    // own.
    if (x < 3) c[0] = c[1] = c[2] = 0;
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    auto enc = [](double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
    // The gray file holds luminance alone, so the weights are applied to linear light and the sum
    // is encoded again; weighting the sRGB values directly would give other grays.
    if (gray) {
      const double Y = 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
      c[0] = c[1] = c[2] = enc(Y);
    }
    // The fields of TRGB start with blue, hence the reversed order.
    return TRGB{uint8_t(std::lround(c[2] * 255)), uint8_t(std::lround(c[1] * 255)), uint8_t(std::lround(c[0] * 255))};
  };
  for (const char* name : {"logluv.tif", "logl.tif"}) {
    SCOPED_TRACE(name);
    const bool gray = std::string(name) == "logl.tif";
    for (bool native : {false, true}) {
      Loaded r = ReadTiff(iotest::ReadFile(std::string(LUMORA_TEST_DATA) + "/tiff/" + name),
                          [&](TIOParamsVals& p) { p.NativePixelFormat = native; });
      ASSERT_FALSE(r.aborted) << r.reason;
      ASSERT_EQ(r.bitmap->Width(), 24);
      ASSERT_EQ(r.bitmap->Height(), 16);
      EXPECT_EQ(r.bitmap->PixelFormat(), native ? (gray ? ie16g : ieRGB48) : ie24RGB);
      // Saturated colours carry the u', v' steps into their weak channels.
      int worst = 0;
      double sum = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
          const TRGB a = r.bitmap->GetPixelAs24(x, y), b = expected(x, y, gray);
          for (int d : {std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}) {
            worst = std::max(worst, d);
            sum += d;
          }
        }
      // The largest difference catches single bad pixels, while the mean below, over 24 * 16 * 3 =
      // 1152 channel values, catches a small shift of the whole picture that stays under this
      // limit.
      EXPECT_LE(worst, gray ? 2 : 10);
      EXPECT_LE(sum / (24 * 16 * 3), gray ? 0.6 : 1.5);
    }
  }
}

// ---------------------------------------------------------------- planar YCbCr

TEST(TiffLayouts, JpegInSeparatePlanes) {
  if (!HaveMagick() || !HaveTool("cjpeg")) GTEST_SKIP() << "ImageMagick or cjpeg not installed";
  Sources src;
  // RGB planes, each a JPEG stream, as ImageMagick writes them.
  const std::string rgbPlanes = src.File("planes.tif");
  Tool("/usr/bin/convert '" + src.rgb + "' -compress jpeg -quality 95 -interlace plane '" + rgbPlanes + "'");
  ExpectLikeMagick(rgbPlanes, 0, 1);

  // YCbCr planes with the Cb and Cr planes halved both ways: ImageMagick
  // splits the picture, cjpeg codes each plane as a gray JPEG. No tool here
  // reads such pages; ImageMagick's own putting together of the decoded
  // planes (Cb and Cr repeated over their 2 x 2 pixels) is the reference.
  std::vector<Bytes> planes;
  std::string jpgs[3];
  for (int c = 0; c < 3; ++c) {
    const std::string pgm = src.File("plane.pgm");
    jpgs[c] = src.File("plane" + std::to_string(c) + ".jpg");
    // After the conversion ImageMagick's channels R, G and B hold Y, Cb and Cr, so the letter
    // picks the plane. Halving 37 x 23 and rounding up gives 19 x 12 for the chroma planes.
    Tool("/usr/bin/convert '" + src.rgb + "' -colorspace YCbCr -channel " + "RGB"[c] + " -separate " +
         (c ? "-filter box -resize 19x12! " : "") + "-depth 8 '" + pgm + "'");
    Tool("cjpeg -quality 95 -grayscale -outfile '" + jpgs[c] + "' '" + pgm + "'");
    planes.push_back(iotest::ReadFile(jpgs[c]));
  }
  std::string reference;
  // Doubling 19 x 12 gives 38 x 24, so the extra column and row are cropped before the planes are
  // combined. The decoded JPEGs serve as input, so their coding loss is on both sides of the
  // comparison.
  ASSERT_EQ(RunCommand("/usr/bin/convert '" + jpgs[0] + "' \\( '" + jpgs[1] + "' -sample 200% -crop 37x23+0+0 \\) "
                       "\\( '" + jpgs[2] + "' -sample 200% -crop 37x23+0+0 \\) +repage -set colorspace YCbCr "
                       "-combine -colorspace sRGB -depth 8 rgb:-",
                       &reference),
            0);
  TiffFile f;
  f.Basic(37, 23, 8, 3, 6, 7);
  // Planar configuration 2 stores the samples in separate planes, so the three strips below are Y,
  // Cb and Cr.
  f.Short(284, {2});
  f.Short(530, {2, 2});
  f.Strips(planes);
  f.EndDir();
  Loaded r = ReadTiff(f.data);
  ASSERT_FALSE(r.aborted) << r.reason;
  EXPECT_LE(MaxDiff(BitmapRgb(*r.bitmap), Bytes(reference.begin(), reference.end())), 2);
}

TEST(TiffLayouts, SubsampledYCbCrPlanesReadAsTheContiguousLayout) {
  // The same samples stored as blocks (contiguous) and as planes whose Cb
  // and Cr planes are subsampled give the same picture.
  for (auto [sh, sv] : {std::pair<int, int>{2, 2}, {2, 1}, {4, 2}, {1, 2}}) {
    SCOPED_TRACE(std::to_string(sh) + "x" + std::to_string(sv));
    // Neither side is a multiple of every block size used, so blocks at the right and bottom edges
    // reach beyond the picture.
    const int w = 11, h = 7;
    // Blocks are counted rounding up: for 2 x 2 there are 6 across and 4 down.
    const int bw = (w + sh - 1) / sh, bh = (h + sv - 1) / sv;
    // Luma is filled for whole blocks, 12 x 8 samples for 2 x 2, because the contiguous layout
    // stores the ones outside the picture too.
    std::vector<uint8_t> Y(size_t(bw * sh) * size_t(bh * sv)), Cb(size_t(bw * bh)), Cr(size_t(bw * bh));
    for (size_t i = 0; i < Y.size(); ++i) Y[i] = uint8_t(16 + (i * 37) % 219);
    for (size_t i = 0; i < Cb.size(); ++i) Cb[i] = uint8_t(60 + (i * 23) % 140), Cr[i] = uint8_t(200 - (i * 31) % 150);
    const int ystride = bw * sh;
    Bytes blocks;
    // A block is its luma samples row by row, then one Cb and one Cr: six bytes for 2 x 2, 144 for
    // the whole picture.
    for (int by = 0; by < bh; ++by)
      for (int bx = 0; bx < bw; ++bx) {
        for (int r = 0; r < sv; ++r)
          for (int c = 0; c < sh; ++c) blocks.push_back(Y[size_t((by * sv + r) * ystride + bx * sh + c)]);
        blocks.push_back(Cb[size_t(by * bw + bx)]);
        blocks.push_back(Cr[size_t(by * bw + bx)]);
      }
    Bytes yPlane, cbPlane(Cb.begin(), Cb.end()), crPlane(Cr.begin(), Cr.end());
    // The luma plane has just the 11 x 7 visible samples, without the padding of the blocks, while
    // the chroma planes keep their rounded-up size.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) yPlane.push_back(Y[size_t(y * ystride + x)]);
    auto page = [&](bool planar) {
      TiffFile f;
      f.Basic(w, h, 8, 3, 6);
      f.Short(530, {uint32_t(sh), uint32_t(sv)});
      if (planar) {
        f.Short(284, {2});
        f.Strips({yPlane, cbPlane, crPlane});
      } else {
        f.Strips({blocks});
      }
      f.EndDir();
      return f.data;
    };
    Loaded a = ReadTiff(page(false)), b = ReadTiff(page(true));
    ASSERT_FALSE(a.aborted) << a.reason;
    ASSERT_FALSE(b.aborted) << b.reason;
    // Both pages hold the same visible samples, so no rounding difference can excuse a mismatch.
    EXPECT_EQ(MaxDiff(BitmapRgb(*a.bitmap), BitmapRgb(*b.bitmap)), 0);
  }
}

// ---------------------------------------------------------------- writer

TEST(TiffLayouts, FaxPagesCarryBothOptionTags) {
  TIEBitmap bw(40, 9, ie1g);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 40; ++x) bw.SetPixel1(x, y, (x + y) % 5 != 0);
  struct Case {
    int compression;
    uint32_t tag, t4;
  };
  for (const Case& c : {Case{TIFF_CCITT1D, 2, 0}, Case{TIFF_G3FAX1D, 3, 0}, Case{TIFF_G3FAX2D, 3, 1},
                        Case{TIFF_G4FAX, 4, 0}}) {
    SCOPED_TRACE(c.compression);
    const Bytes f = WriteTiff(bw, [&](TIOParamsVals& p) {
      p.TiffCompression = uint8_t(c.compression);
      p.BitsPerSample = p.SamplesPerPixel = 1;
    });
    ASSERT_FALSE(f.empty());
    // Compression is a 16-bit value in a four-byte field, so just the low half is compared.
    EXPECT_EQ(FindEntry(f, 259).value & 0xFFFF, c.tag);
    // Both option tags are expected on all four kinds of fax page, also where the compression does
    // not use them. Bit 0 of tag 292 marks two-dimensional Group 3 coding, hence the single 1 in
    // the cases.
    const EntryInfo t4 = FindEntry(f, 292), t6 = FindEntry(f, 293);
    EXPECT_EQ(t4.type, 4);
    EXPECT_EQ(t4.value, c.t4);
    EXPECT_EQ(t6.type, 4);
    EXPECT_EQ(t6.value, 0u);
    Loaded back = ReadTiff(f);
    ASSERT_FALSE(back.aborted) << back.reason;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(back.bitmap->GetPixel1(x, y), bw.GetPixel1(x, y));
  }
}

// ---------------------------------------------------------------- refusals

TEST(TiffLayouts, BadOrUnsupportedDataFailsWithAReason) {
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  std::vector<Case> cases;
  auto page = [](uint32_t compression, uint32_t bps, uint32_t spp, uint32_t pi, const Bytes& strip,
                 std::function<void(TiffFile&)> more = {}) {
    TiffFile f;
    f.Basic(8, 2, bps, spp, pi, compression);
    if (more) more(f);
    f.Strips({strip});
    f.EndDir();
    return f.data;
  };
  cases.push_back({"zstd garbage", page(50000, 8, 1, 1, Bytes(40, 0x5A)), "bad ZSTD data"});
  cases.push_back({"lzma garbage", page(34925, 8, 1, 1, Bytes(40, 0x5A)), "LZMA"});
  cases.push_back({"webp garbage", page(50001, 8, 3, 2, Bytes(40, 0x5A)), "bad WebP data"});
  cases.push_back({"webp of gray", page(50001, 8, 1, 1, Bytes(40, 0x5A)), "WebP data of 1 samples"});
  // In this run-length coding a first byte of 128 or more repeats the next byte that value minus
  // 126 times: 0xFF asks for 129 bytes where the row has 8 pixels.
  cases.push_back({"sgilog run past the row", page(34676, 16, 1, 32844, {0xFF, 0x10}), "overflows its row"});
  cases.push_back({"thunderscan", page(32809, 4, 1, 1, Bytes(8, 0)), "ThunderScan"});
  cases.push_back({"sgilog24", page(34677, 8, 3, 32845, Bytes(48, 0)), "SGILog24"});
  // The strip has its full size, 8 * 2 pixels of three 3-byte samples, so the refusal comes from
  // the layout and not from missing data. The same holds for the float and 48-bit cases below.
  cases.push_back({"float24 planes of YCbCr", page(1, 24, 3, 6, Bytes(144, 0), [](TiffFile& f) { f.Short(339, {3}); }),
                   "unsupported sample layout"});
  cases.push_back({"8-bit float", page(1, 8, 1, 1, Bytes(16, 0), [](TiffFile& f) { f.Short(339, {3}); }),
                   "floating-point samples of 8 bits"});
  cases.push_back({"48-bit", page(1, 48, 1, 1, Bytes(96, 0)), "bits per sample 48"});
  {
    // BigTIFF with 4-byte offsets.
    Bytes b = {'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    cases.push_back({"bigtiff offsets of 4", b, "BigTIFF"});
  }
  {
    // A BigTIFF directory claiming 2^40 entries.
    Bytes b = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    // Padding makes the eight-byte count at offset 16 readable in full and leaves 40 bytes after
    // it, room for two 20-byte entries, so the claimed count is far beyond what the file can hold.
    b.resize(64, 0);
    cases.push_back({"bigtiff entry count", b, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded r = ReadTiff(c.file);
    EXPECT_TRUE(r.aborted);
    // The reason has to contain the given text, not equal it, so the wording around it may change.
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
  }
}

}  // namespace
}  // namespace lumora
