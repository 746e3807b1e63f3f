// JPEG codec: decoding of every colour space, baseline and progressive, with
// and without restart markers, against ImageMagick; the writer's output read
// by djpeg and ImageMagick; scaling, resolution, the kept segments, IPTC,
// XMP, ICC, the EXIF rewriting copy; damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_lib.h"
#include "image/colorspace.h"
#include "image/ioparams.h"
#include "io/detect.h"
#include "io/imageio.h"
#include "tests/codecs/png_jpeg_test_util.h"

namespace lumora {
namespace {

using namespace codectest;

// ---------------------------------------------------------------- helpers

struct Loaded {
  // The bitmap is declared first and, with the parameters and the progress record, stays in one
  // heap object, so a test can compare the pixels and the reported values of two decodes side by
  // side. After an abort the bitmap may still hold the rows decoded before it.
  TIEBitmap bitmap;
  TIOParamsVals params;
  Progress progress;
  // The return value of ReadJpegStream: 67 for a complete image of 67 lines, 5 when maxLines stops
  // the decode after five.
  int rows = 0;
};

// Switches for one Decode call. The defaults ask for a complete decode to 24-bit RGB. The fields
// map onto arguments of ReadJpegStream, except setup, which edits the parameter block before the
// read.
struct ReadOptions {
  bool native = false;
  bool headerOnly = false;
  bool invertCMYK = false;
  bool keepYCbCr = false;
  // -1 sets no limit. A positive value ends the decode early, which the reader reports as a
  // shorter row count and not as an abort.
  int maxLines = -1;
  // Not owned: Decode builds a stream over these bytes, so the buffer has to outlive the call.
  // Null means that the image carries its own tables.
  const Bytes* tables = nullptr;
  std::function<void(TIOParamsVals&)> setup;
};

// Reads a JPEG held in memory and returns the result together with its parameters and progress. It
// asserts nothing, because many tests expect the abort; a caller that needs a good image must
// check progress.aborted itself.
std::unique_ptr<Loaded> Decode(const Bytes& jpeg, const ReadOptions& o = {}) {
  auto l = std::make_unique<Loaded>();
  // This has to come before the read, since Width, Height, JpegLoadScale and similar values are
  // inputs here and the reader overwrites some of them with results.
  if (o.setup) o.setup(l->params);
  TBorrowedMemoryStream s(jpeg.data(), jpeg.size());
  std::unique_ptr<TBorrowedMemoryStream> t;
  if (o.tables) t = std::make_unique<TBorrowedMemoryStream>(o.tables->data(), o.tables->size());
  l->rows = ReadJpegStream(s, t.get(), &l->bitmap, l->params, l->progress.rec, o.native, o.maxLines, true,
                           o.invertCMYK, true, o.keepYCbCr, o.headerOnly);
  return l;
}

// Returns whatever reached the stream, even after an abort, so the caller has to look at pr. It
// does not call PrepareJpegSaveSegments; tests that save metadata do that themselves beforehand.
Bytes Encode(TIEBitmap& b, TIOParamsVals& p, Progress& pr) {
  TMemoryStream s;
  WriteJpegStream(s, &b, p, pr.rec);
  return s.Data();
}

// The short way for tests that need a valid file. A failed encode is reported by EXPECT and not
// ASSERT, because a gtest ASSERT returns without a value and cannot stand in a function that
// returns bytes.
Bytes EncodeWith(TIEBitmap& b, const std::function<void(TIOParamsVals&)>& setup) {
  TIOParamsVals p;
  if (setup) setup(p);
  Progress pr;
  Bytes out = Encode(b, p, pr);
  EXPECT_FALSE(pr.aborted) << pr.reason;
  return out;
}

// One marker segment without its framing: code is the byte after 0xFF, and data is the payload
// without the two length bytes. The segment therefore takes data.size() + 4 bytes in the file, the
// sum the offset loops below rely on.
struct Segment {
  int code;
  Bytes data;
};

// The segments from SOI up to and including SOS.
std::vector<Segment> Segments(const Bytes& j) {
  std::vector<Segment> out;
  // Starts behind the two bytes of SOI without checking them. The walk ends quietly at a byte that
  // is not 0xFF or a length that runs past the data, so a damaged file gives the segments before
  // the damage.
  size_t at = 2;
  while (at + 4 <= j.size() && j[at] == 0xFF) {
    const int code = j[at + 1];
    const size_t len = (size_t(j[at + 2]) << 8) | j[at + 3];
    // The length counts its own two bytes, so anything below 2 is impossible. A JFIF APP0 with
    // length 16 at offset 2 has its payload at 6 to 19, and the next segment starts at 2 + 2 + 16
    // = 20.
    if (len < 2 || at + 2 + len > j.size()) break;
    out.push_back({code, Bytes(j.begin() + long(at) + 4, j.begin() + long(at + 2 + len))});
    at += 2 + len;
    // Entropy-coded data follows SOS and has no length field, so the walk cannot go on. In a
    // progressive file the later scans and the tables between them are therefore not listed.
    if (code == 0xDA) break;
  }
  return out;
}

// Gives the first match or null. The pointer leads into the vector passed in, so keep that vector
// in a variable if the result is used beyond the same expression.
const Segment* Find(const std::vector<Segment>& s, int code) {
  for (const Segment& x : s)
    if (x.code == code) return &x;
  return nullptr;
}

// Components and their sampling factors of the frame header.
struct Frame {
  // type stays -1 and sampling stays empty when no frame header comes before the first SOS.
  int type = -1, width = 0, height = 0, components = 0;
  std::vector<std::pair<int, int>> sampling;
};
Frame FrameOf(const Bytes& j) {
  Frame f;
  for (const Segment& s : Segments(j)) {
    // Frame headers use the codes 0xC0 to 0xCF except three in that range: 0xC4 defines Huffman
    // tables, 0xC8 is reserved and 0xCC sets arithmetic conditioning.
    if (s.code < 0xC0 || s.code > 0xCF || s.code == 0xC4 || s.code == 0xC8 || s.code == 0xCC) continue;
    f.type = s.code;
    // The payload is precision, two bytes of height, two of width and the component count, then
    // three bytes per component. Height comes before width.
    f.height = (s.data[1] << 8) | s.data[2];
    f.width = (s.data[3] << 8) | s.data[4];
    f.components = s.data[5];
    // The middle byte of a component's three holds the horizontal factor in the high half and the
    // vertical one in the low half: 0x21 becomes the pair {2, 1}.
    for (int i = 0; i < f.components; ++i) f.sampling.push_back({s.data[6 + 3 * i + 1] >> 4, s.data[6 + 3 * i + 1] & 15});
    break;
  }
  return f;
}

// Inserts whole segments (0xFF, code, length, payload) after SOI, or after
// the first segment when afterFirst.
Bytes Splice(const Bytes& jpeg, const std::vector<Segment>& add, bool afterFirst) {
  size_t at = 2;
  // Bytes 4 and 5 are the length of the first segment. With a JFIF APP0 of length 16 the insertion
  // point is 2 + 2 + 16 = 20, which keeps JFIF directly behind SOI.
  if (afterFirst) at += 2 + ((size_t(jpeg[4]) << 8) | jpeg[5]);
  Bytes out(jpeg.begin(), jpeg.begin() + long(at));
  for (const Segment& s : add) {
    // The payload plus the two length bytes. The field has 16 bits, so a payload may have at most
    // 65533 bytes; a longer one would get a truncated length.
    const size_t len = s.data.size() + 2;
    out.push_back(0xFF);
    out.push_back(uint8_t(s.code));
    out.push_back(uint8_t(len >> 8));
    out.push_back(uint8_t(len));
    out.insert(out.end(), s.data.begin(), s.data.end());
  }
  out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
  return out;
}

// A small EXIF block ("Exif\0\0" + little-endian TIFF) with orientation and
// resolution entries.
Bytes ExifBlock(int orientation, double xres, double yres, int unit) {
  // Little-endian byte order, the number 42, and the offset 8 of the directory that follows this
  // header. Offsets in the block count from here and not from the "Exif" prefix added at the end.
  Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](int v) {
    t.push_back(uint8_t(v));
    t.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) t.push_back(uint8_t(v >> (8 * i)));
  };
  // Where the two resolution fractions start: header 8, entry count 2, four entries of 12 and the
  // next-directory offset 4 make 62. The second fraction is 8 bytes on, at 70. Adding an entry
  // needs both the 4 here and the count below changed.
  const uint32_t data = 8 + 2 + 4 * 12 + 4;
  u16(4);
  // An entry is tag, type, count and a value field of four bytes. Orientation is a 16-bit number
  // (type 3), so a zero pads the field; the two resolutions are fractions (type 5) that do not
  // fit, so their fields hold offsets.
  u16(274), u16(3), u32(1), u16(orientation), u16(0);
  u16(282), u16(5), u32(1), u32(data);
  u16(283), u16(5), u32(1), u32(data + 8);
  u16(296), u16(3), u32(1), u16(unit), u16(0);
  u32(0);
  // The resolution is stored in hundredths: 28.35 becomes 2835 / 100. Digits after the second
  // decimal are cut off.
  u32(uint32_t(xres * 100)), u32(100);
  u32(uint32_t(yres * 100)), u32(100);
  // The buffer starts as zeros, so copying the four letters leaves the two zero bytes that end the
  // prefix. The block is 6 + 78 = 84 bytes long.
  Bytes b(6 + t.size(), 0);
  std::memcpy(b.data(), "Exif", 4);
  std::memcpy(b.data() + 6, t.data(), t.size());
  return b;
}

// A JPEG of the shared test pattern. The calls without setup in this suite rely on the writer's
// defaults giving a file that starts with a JFIF APP0.
Bytes PatternJpeg(int w, int h, const std::function<void(TIOParamsVals&)>& setup = nullptr) {
  TIEBitmap b;
  FillPattern(b, w, h);
  return EncodeWith(b, setup);
}

// ImageMagick's decode of a JPEG file as 8-bit R, G, B (or C, M, Y, K).
bool ImDecode(const std::string& file, const std::string& format, Bytes& out, std::string* err = nullptr) {
  // Emptied first, so that output of an earlier call cannot pass for the result. An exit code of 0
  // with no bytes also counts as failure; err, when given, lets the caller insist on a decode
  // without messages.
  out.clear();
  return RunTool("convert " + Quote(file) + " -depth 8 " + format + ":-", &out, err) == 0 && !out.empty();
}

// Puts the JPEG codec's own EXIF hooks in place for a test (the basic
// parser, no builder: the kept segment is written back) and restores the
// ones installed before (the TIFF codec installs its own). The codecs are
// registered first so that registration cannot change the hooks meanwhile.
class OwnExifHooks {
 public:
  OwnExifHooks() {
    IEFindCodec(ioJPEG);
    parser_ = JpegExifParser;
    builder_ = JpegExifBuilder;
    orient_ = JpegOrientProc;
    JpegExifParser = &JpegParseExifBasics;
    JpegExifBuilder = nullptr;
    JpegOrientProc = &JpegApplyOrientation;
  }
  // Runs as well when an ASSERT leaves the test early. Tests that put their own hooks in after
  // construction rely on this too, as the globals would otherwise carry over into the next test.
  ~OwnExifHooks() {
    JpegExifParser = parser_;
    JpegExifBuilder = builder_;
    JpegOrientProc = orient_;
  }
  // A copy would restore the saved hooks a second time, at a moment when other hooks may be in
  // place.
  OwnExifHooks(const OwnExifHooks&) = delete;
  OwnExifHooks& operator=(const OwnExifHooks&) = delete;

 private:
  TJpegExifParseProc parser_;
  TJpegExifBuildProc builder_;
  TJpegOrientProc orient_;
};

// ---------------------------------------------------------------- reading

TEST(JpegRead, EveryKindOfFileMatchesImageMagick) {
  LUMORA_NEED_TOOL("cjpeg");
  LUMORA_NEED_TOOL("convert");
  TempDir dir;
  TIEBitmap src;
  FillPattern(src, 101, 67);
  const std::string ppm = dir.File("src.ppm");
  WriteFile(ppm, Pnm(101, 67, 3, RgbOf(src)));
  struct Case {
    const char* name;
    const char* args;
    // The value expected in JpegColorSpace, by the numbers used throughout these tests: 0 is RGB,
    // 1 gray, 2 YCbCr, 3 CMYK and 4 YCCK.
    int colorSpace;
    bool progressive;
  };
  const Case cases[] = {
      {"baseline 420", "-quality 90 -sample 2x2", 2, false},
      {"baseline 422", "-quality 90 -sample 2x1", 2, false},
      {"baseline 444", "-quality 90 -sample 1x1", 2, false},
      {"baseline restarts", "-quality 85 -restart 1", 2, false},
      {"baseline restart blocks", "-quality 85 -restart 3B", 2, false},
      {"progressive", "-quality 90 -progressive", 2, true},
      {"progressive restarts", "-quality 90 -progressive -restart 2", 2, true},
      {"optimized", "-quality 75 -optimize", 2, false},
      {"arithmetic", "-quality 75 -arithmetic", 2, false},
      {"gray", "-quality 90 -grayscale", 1, false},
      {"gray progressive", "-quality 90 -grayscale -progressive", 1, true},
      {"rgb", "-quality 90 -rgb", 0, false},
      {"rgb progressive restarts", "-quality 90 -rgb -progressive -restart 1", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File("t.jpg");
    ASSERT_EQ(RunTool("cjpeg " + std::string(c.args) + " -outfile " + Quote(file) + " " + Quote(ppm)), 0);
    auto l = Decode(ReadFile(file));
    ASSERT_FALSE(l->progress.aborted) << l->progress.reason;
    EXPECT_EQ(l->rows, 67);
    EXPECT_EQ(l->params.JpegWarningCount, 0);
    EXPECT_EQ(l->params.JpegColorSpace, c.colorSpace);
    EXPECT_EQ(l->params.JpegProgressive, c.progressive);
    // The parameters describe the file and the bitmap describes the result: a gray file reports
    // one sample per pixel although it is decoded to ie24RGB here.
    EXPECT_EQ(l->params.SamplesPerPixel, c.colorSpace == 1 ? 1 : 3);
    ASSERT_EQ(l->bitmap.PixelFormat(), ie24RGB);
    Bytes im;
    ASSERT_TRUE(ImDecode(file, "rgb", im));
    const Diff d = Compare(RgbOf(l->bitmap), im);
    // Both decoders start from the same coefficients, so they may differ by rounding but not by
    // more. The mean catches a small shift of the whole picture that the maximum would let
    // through.
    EXPECT_LE(d.max, 2);
    EXPECT_LT(d.mean, 0.5);
    // Close to the source too (it is lossy).
    const Bytes want = c.colorSpace == 1 ? Bytes() : RgbOf(src);
    // Empty for gray files, whose colours are gone and cannot be compared with the coloured
    // source.
    if (!want.empty()) {
      EXPECT_LT(Compare(RgbOf(l->bitmap), want).mean, 6.0);
    }
  }
}

TEST(JpegRead, CmykAndYcckFollowTheInvertedConvention) {
  LUMORA_NEED_TOOL("convert");
  TempDir dir;
  TIEBitmap src;
  FillPattern(src, 40, 24);
  const std::string ppm = dir.File("src.ppm");
  WriteFile(ppm, Pnm(40, 24, 3, RgbOf(src)));
  // ImageMagick writes its CMYK JPEGs as YCCK; plain CMYK and YCCK also by
  // the writer.
  struct Fixture {
    std::string file;
    int space;
  };
  // The first file is written by ImageMagick and the other two by the loop below, which therefore
  // starts at 1. The number is the colour space the reader has to report.
  const std::vector<Fixture> fixtures = {{dir.File("im.jpg"), 4}, {dir.File("cmyk.jpg"), 3}, {dir.File("ycck.jpg"), 4}};
  ASSERT_EQ(RunTool("convert " + Quote(ppm) + " -colorspace CMYK -quality 95 " + Quote(fixtures[0].file)), 0);
  for (int i = 1; i < 3; ++i)
    WriteFile(fixtures[size_t(i)].file, PatternJpeg(40, 24, [&](TIOParamsVals& p) {
                p.JpegColorSpace = uint8_t(fixtures[size_t(i)].space);
                p.JpegQuality = 95;
              }));
  for (const Fixture& fx : fixtures) {
    const std::string& file = fx.file;
    SCOPED_TRACE(file);
    const Bytes data = ReadFile(file);
    ReadOptions native;
    native.native = true;
    auto n = Decode(data, native);
    ASSERT_FALSE(n->progress.aborted) << n->progress.reason;
    EXPECT_EQ(n->params.SamplesPerPixel, 4);
    EXPECT_EQ(n->params.JpegColorSpace, fx.space);
    ASSERT_EQ(n->bitmap.PixelFormat(), ieCMYK);
    Bytes im;
    std::string err;
    ASSERT_TRUE(ImDecode(file, "cmyk", im, &err));
    EXPECT_TRUE(err.empty()) << err;
    // ImageMagick gives ink amounts; the buffer holds 255 - ink.
    Bytes ours;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 40; ++x) {
        const TCMYK c = n->bitmap.GetPixelCMYK(x, y);
        // A stored 200 is 55 of ink. Turning our values round, and not ImageMagick's, lets the
        // comparison run on ink amounts.
        for (uint8_t v : {c.c, c.m, c.y, c.k}) ours.push_back(uint8_t(255 - v));
      }
    const Diff d = Compare(ours, im);
    EXPECT_LE(d.max, 2);
    // Without the native format: the CMYK rows through the colour conversion.
    auto rgb = Decode(data);
    ASSERT_FALSE(rgb->progress.aborted);
    ASSERT_EQ(rgb->bitmap.PixelFormat(), ie24RGB);
    // Rows 0, 5, 10, 15 and 20. The match must be exact, without the tolerance used against
    // ImageMagick, because the RGB decode has to use the same conversion as ConvertColors on the
    // native rows.
    for (int y = 0; y < 24; y += 5) {
      std::vector<uint8_t> bgr(40 * 3);
      ConvertColors(static_cast<const uint8_t*>(n->bitmap.ScanLine(y)), iecsCMYK, bgr.data(), iecsBGR, 40, nullptr);
      // Compares the 120 bytes of 40 pixels and leaves out whatever padding follows them in the
      // scan line.
      EXPECT_EQ(0, std::memcmp(bgr.data(), rgb->bitmap.ScanLine(y), bgr.size())) << y;
    }
    // Ink-amount files are inverted on request.
    ReadOptions inverted = native;
    inverted.invertCMYK = true;
    auto i = Decode(data, inverted);
    // A stored value v comes back as 255 - v, so inverting is the exact opposite of the plain
    // native read.
    EXPECT_EQ(i->bitmap.GetPixelCMYK(3, 3).c, uint8_t(255 - n->bitmap.GetPixelCMYK(3, 3).c));
  }
}

TEST(JpegRead, GrayIsThreeEqualBytesUnlessNative) {
  // One file decoded twice: by default the sample is repeated in three channels, while the native
  // read keeps one byte per pixel. The last check ties the two results together by the same pixel.
  const Bytes gray = PatternJpeg(16, 8, [](TIOParamsVals& p) { p.JpegColorSpace = 1; });
  auto l = Decode(gray);
  ASSERT_EQ(l->bitmap.PixelFormat(), ie24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const TRGB c = l->bitmap.GetPixel24(x, y);
      ASSERT_TRUE(c.r == c.g && c.g == c.b);
    }
  ReadOptions o;
  o.native = true;
  auto n = Decode(gray, o);
  ASSERT_EQ(n->bitmap.PixelFormat(), ie8g);
  EXPECT_EQ(n->bitmap.GetPixel8(5, 5), l->bitmap.GetPixel24(5, 5).r);
}

TEST(JpegRead, YCbCrKeptOnRequest) {
  // Setting 2 stores chroma at full resolution (1x1), so no chroma upsampling comes between the
  // two decodes that are compared.
  const Bytes j = PatternJpeg(16, 16, [](TIOParamsVals& p) { p.JpegChromaSubsampling = 2; });
  ReadOptions keep;
  keep.keepYCbCr = true;
  auto y = Decode(j, keep);
  auto rgb = Decode(j);
  ASSERT_FALSE(y->progress.aborted);
  for (int i = 0; i < 16; ++i) {
    // The pixel at (i, i): row i, three bytes per pixel. The bytes lie in the order Y, Cb, Cr, as
    // the call to IEYCbCr2RGB takes them.
    const uint8_t* p = static_cast<const uint8_t*>(y->bitmap.ScanLine(i)) + 3 * i;
    const TRGB back = IEYCbCr2RGB(p[0], p[1], p[2]);
    const TRGB direct = rgb->bitmap.GetPixel24(i, i);
    // The limit of 4 is for the three channel differences added together, which leaves room for
    // rounding in the second conversion.
    EXPECT_LE(std::abs(back.r - direct.r) + std::abs(back.g - direct.g) + std::abs(back.b - direct.b), 4);
  }
}

TEST(JpegRead, StartOfImageIsSearchedWithin150Bytes) {
  const Bytes j = PatternJpeg(8, 8);
  for (int garbage : {0, 100, 149, 150, 200}) {
    SCOPED_TRACE(garbage);
    // The filler 0x55 cannot be taken for the 0xFF that starts a marker, so the first possible
    // match is the real start of image.
    Bytes data(size_t(garbage), 0x55);
    data.insert(data.end(), j.begin(), j.end());
    auto l = Decode(data);
    EXPECT_EQ(l->progress.aborted, garbage >= 150);
    if (garbage >= 150) {
      EXPECT_EQ(l->progress.reason, "JPEG: no start of image marker found");
      EXPECT_TRUE(l->bitmap.IsEmpty());
    } else {
      EXPECT_EQ(l->bitmap.Width(), 8);
    }
    TBorrowedMemoryStream s(data.data(), data.size());
    // With true the search returns the offset of the image, 149 being the last one accepted. With
    // false just the current position is tested, so even 100 bytes of filler give -1. Both calls
    // leave the stream where it was.
    EXPECT_EQ(FindJpegStart(s, true), garbage < 150 ? garbage : -1);
    EXPECT_EQ(FindJpegStart(s, false), garbage == 0 ? 0 : -1);
    EXPECT_EQ(s.Position(), 0);
  }
}

TEST(JpegRead, LoadScaleUsesTheLibraryScaling) {
  const Bytes big = PatternJpeg(2400, 1600, [](TIOParamsVals& p) { p.JpegQuality = 30; });
  const Bytes other = PatternJpeg(2000, 1600, [](TIOParamsVals& p) { p.JpegQuality = 30; });
  struct Case {
    const Bytes* data;
    int scale, wantW, wantH;
    // The decoded size and the divisor that must be reported in JpegScaleUsed.
    int w, h, d;
  };
  // Scale 0 chooses the strongest reduction that still covers the wanted size. 2400x1600 at 1/8 is
  // exactly 300x200. 2000x1600 at 1/8 would be 250 wide, less than 300, so 1/4 gives 500x400. No
  // wanted size, or a width of 2401, means full size. Scales 1 to 4 fix the divisor at 1, 2, 4 and
  // 8.
  const Case cases[] = {
      {&big, 0, 300, 200, 300, 200, 8}, {&other, 0, 300, 200, 500, 400, 4}, {&big, 0, 0, 0, 2400, 1600, 1},
      {&big, 1, 300, 200, 2400, 1600, 1}, {&big, 2, 0, 0, 1200, 800, 2},    {&big, 3, 0, 0, 600, 400, 4},
      {&big, 4, 0, 0, 300, 200, 8},       {&big, 0, 2401, 100, 2400, 1600, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.scale) + " " + std::to_string(c.wantW));
    ReadOptions o;
    o.setup = [&](TIOParamsVals& p) {
      p.JpegLoadScale = uint8_t(c.scale);
      // Width and Height go in as the wanted size and come back as the decoded one; StoredWidth
      // and StoredHeight keep the size in the file.
      p.Width = c.wantW;
      p.Height = c.wantH;
    };
    auto l = Decode(*c.data, o);
    ASSERT_FALSE(l->progress.aborted) << l->progress.reason;
    EXPECT_EQ(l->bitmap.Width(), c.w);
    EXPECT_EQ(l->bitmap.Height(), c.h);
    EXPECT_EQ(l->params.Width, c.w);
    EXPECT_EQ(l->params.JpegScaleUsed, c.d);
    EXPECT_EQ(l->params.StoredWidth, c.data == &big ? 2400 : 2000);
    EXPECT_EQ(l->params.StoredHeight, 1600);
  }
}

TEST(JpegRead, ResolutionFromJfifAndExif) {
  OwnExifHooks hooks;
  // JFIF in dots per centimetre.
  Bytes j = PatternJpeg(8, 8);
  ASSERT_EQ(std::string(j.begin() + 6, j.begin() + 10), "JFIF");
  // Byte 13 is the JFIF density unit, and 2 means per centimetre. It follows SOI, marker and
  // length (6 bytes), "JFIF" with its zero (5) and the version (2). The two densities are
  // big-endian at 14 and 16.
  j[13] = 2;
  j[14] = 0, j[15] = 118, j[16] = 0, j[17] = 118;
  auto l = Decode(j);
  // 118 per centimetre times 2.54 is 299.72, and the fraction is cut off, not rounded.
  EXPECT_EQ(l->params.DpiX(), 299);
  EXPECT_EQ(l->params.DpiY(), 299);

  // No JFIF (an RGB file has the Adobe segment only): the EXIF resolution.
  const Bytes rgb = PatternJpeg(8, 8, [](TIOParamsVals& p) { p.JpegColorSpace = 0; });
  ASSERT_EQ(Find(Segments(rgb), 0xE0), nullptr);
  struct Case {
    double res;
    int unit, dpi;
  };
  // Unit 2 is inches and 3 centimetres: 28.35 x 2.54 = 72.009, hence 72 dpi. The raw EXIF fields
  // still keep 28.35 and unit 3, as the checks below show.
  for (const Case& c : {Case{72, 2, 72}, Case{28.35, 3, 72}, Case{200, 2, 200}}) {
    auto e = Decode(Splice(rgb, {{0xE1, ExifBlock(1, c.res, c.res, c.unit)}}, false));
    ASSERT_FALSE(e->progress.aborted);
    EXPECT_TRUE(e->params.ExifPresent);
    EXPECT_EQ(e->params.DpiX(), c.dpi);
    EXPECT_EQ(e->params.DpiY(), c.dpi);
    EXPECT_DOUBLE_EQ(e->params.ExifXResolution, c.res);
    EXPECT_EQ(e->params.ExifResolutionUnit, c.unit);
  }
  // JFIF values win over EXIF ones.
  auto both = Decode(Splice(PatternJpeg(8, 8, [](TIOParamsVals& p) { p.SetDpiX(96), p.SetDpiY(96); }),
                            {{0xE1, ExifBlock(1, 300, 300, 2)}}, true));
  EXPECT_EQ(both->params.DpiX(), 96);
}

TEST(JpegRead, HeaderOnlyFillsTheParameters) {
  const Bytes j = PatternJpeg(120, 80, [](TIOParamsVals& p) {
    p.JpegProgressive = true;
    p.SetDpiX(150);
    p.SetDpiY(150);
  });
  ReadOptions o;
  o.headerOnly = true;
  o.setup = [](TIOParamsVals& p) { p.JpegLoadScale = 3; };
  auto l = Decode(j, o);
  ASSERT_FALSE(l->progress.aborted);
  EXPECT_TRUE(l->bitmap.IsEmpty());
  // A header-only read gives the size as stored, although scale 3 was asked for and is reported as
  // divisor 4. After a full decode Width would hold the scaled value.
  EXPECT_EQ(l->params.Width, 120);
  EXPECT_EQ(l->params.Height, 80);
  EXPECT_EQ(l->params.JpegScaleUsed, 4);
  EXPECT_TRUE(l->params.JpegProgressive);
  EXPECT_EQ(l->params.DpiX(), 150);
  EXPECT_EQ(l->params.BitsPerSample, 8);
  EXPECT_EQ(l->params.SamplesPerPixel, 3);
}

TEST(JpegRead, TablesStreamAndLineLimit) {
  const Bytes full = PatternJpeg(64, 48);
  // Tables: SOI, every DQT and DHT, EOI. Image: the rest without them.
  Bytes tables = {0xFF, 0xD8}, image = {0xFF, 0xD8};
  // Tracks the file offset next to the segment list, because the segments are copied with their
  // framing. After the loop it points at the first scan byte, since the list ends with SOS.
  size_t at = 2;
  for (const Segment& s : Segments(full)) {
    const size_t len = s.data.size() + 2;
    // 0xDB marks quantization tables and 0xC4 Huffman tables. Both must go to the tables stream;
    // otherwise the image part would decode without help and the test would prove nothing.
    Bytes& to = (s.code == 0xDB || s.code == 0xC4) ? tables : image;
    to.insert(to.end(), full.begin() + long(at), full.begin() + long(at + 2 + len));
    at += 2 + len;
  }
  // The scan data and the closing end-of-image marker, taken over unchanged.
  image.insert(image.end(), full.begin() + long(at), full.end());
  tables.push_back(0xFF);
  tables.push_back(0xD9);
  auto ref = Decode(full);
  ReadOptions o;
  o.tables = &tables;
  auto split = Decode(image, o);
  ASSERT_FALSE(split->progress.aborted) << split->progress.reason;
  EXPECT_EQ(RgbOf(split->bitmap), RgbOf(ref->bitmap));
  auto missing = Decode(image);
  EXPECT_TRUE(missing->progress.aborted);
  // rfind with start position 0 can match just at the beginning, so a result of 0 means "starts
  // with". The same form is used for the other reasons in these tests.
  EXPECT_EQ(missing->progress.reason.rfind("JPEG: ", 0), 0u);

  ReadOptions few;
  few.maxLines = 5;
  auto part = Decode(full, few);
  EXPECT_FALSE(part->progress.aborted);
  EXPECT_EQ(part->rows, 5);
}

TEST(JpegRead, WarningsAreCountedWithoutAborting) {
  Bytes j = PatternJpeg(16, 16);
  // Two stray bytes between the APP0 segment and the next one.
  j.insert(j.begin() + 4 + ((j[4] << 8) | j[5]), {0x12, 0x34});
  auto l = Decode(j);
  EXPECT_FALSE(l->progress.aborted) << l->progress.reason;
  // Two stray bytes in one gap count as a single warning, because the library reports the gap once
  // when it reaches the next marker.
  EXPECT_EQ(l->params.JpegWarningCount, 1);
  EXPECT_EQ(l->params.JpegWarningCode, int(JWRN_EXTRANEOUS_DATA));
}

// ---------------------------------------------------------------- damaged input

TEST(JpegRead, DamagedFilesAbortWithAReasonAndKeepTheirRows) {
  TIEBitmap src;
  FillPattern(src, 160, 120);
  const Bytes good = EncodeWith(src, [](TIOParamsVals& p) { p.JpegQuality = 95; });
  const Bytes prog = EncodeWith(src, [](TIOParamsVals& p) { p.JpegProgressive = true; });
  // The offset of the first entropy-coded byte, behind the SOS segment: 2 for SOI plus the full
  // size of each listed segment. Cutting here leaves a complete header without any scan data.
  const size_t sos = [&] {
    size_t at = 2;
    for (const Segment& s : Segments(good)) at += s.data.size() + 4;
    return at;
  }();
  struct Case {
    std::string name;
    Bytes data;
    std::string reason;  // expected start of the reason, "" = any
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "JPEG: no start"});
  cases.push_back({"start only", {0xFF, 0xD8, 0xFF}, "JPEG: "});
  cases.push_back({"cut in the header", Bytes(good.begin(), good.begin() + 100), "JPEG: "});
  cases.push_back({"cut in the scan", Bytes(good.begin(), good.begin() + long(sos + (good.size() - sos) / 2)),
                   "JPEG: Premature end of JPEG file"});
  cases.push_back({"cut after the header", Bytes(good.begin(), good.begin() + long(sos)), "JPEG: "});
  cases.push_back({"progressive cut", Bytes(prog.begin(), prog.begin() + long(prog.size() * 2 / 3)),
                   "JPEG: Premature end of JPEG file"});
  Bytes bogus = good;
  // Turns the file's first marker into 0xFF 0x05, a code that stands for no usable segment.
  bogus[3] = 0x05;  // the first segment's marker
  cases.push_back({"bogus marker", bogus, "JPEG: "});
  Bytes noWidth = good;
  {
    size_t at = 2;
    for (const Segment& s : Segments(good)) {
      if (s.code == 0xC0) {
        // Within a frame header segment the marker takes offsets 0 and 1, the length 2 and 3, the
        // precision 4, the height 5 and 6, and the width 7 and 8.
        noWidth[at + 7] = 0;
        noWidth[at + 8] = 0;
      }
      at += s.data.size() + 4;
    }
  }
  cases.push_back({"zero width", noWidth, "JPEG: "});
  // Frames far larger than the data: refused before decoding.
  for (const Bytes* base : {&good, &prog}) {
    Bytes bomb = *base;
    size_t at = 2;
    for (const Segment& s : Segments(*base)) {
      if (s.code == 0xC0 || s.code == 0xC2) {
        // 0xEA60 is 60000. The expected reason names this size, so the refusal has to come from
        // the size check and not from running out of scan data later.
        bomb[at + 5] = 0xEA, bomb[at + 6] = 0x60;  // 60000 rows
        bomb[at + 7] = 0xEA, bomb[at + 8] = 0x60;  // 60000 columns
      }
      at += s.data.size() + 4;
    }
    cases.push_back({"size bomb", bomb, "JPEG: the declared image size (60000 x 60000)"});
  }
  // A progressive file whose last scan repeats 600 times.
  {
    // Ends as the offset of the last SOS. Inside scan data a 0xFF byte is followed by a stuffed
    // zero or a restart code, so 0xFF 0xDA does not occur there.
    size_t last = 0;
    for (size_t i = 0; i + 1 < prog.size(); ++i)
      if (prog[i] == 0xFF && prog[i + 1] == 0xDA) last = i;
    // Without the closing end-of-image marker, so that the copies of the last scan continue the
    // same image. The marker is added again after them.
    Bytes endless(prog.begin(), prog.end() - 2);
    const Bytes scan(prog.begin() + long(last), prog.end() - 2);
    // 600 more scans go past the limit of 500 named in the reason, whatever number the file had
    // before.
    for (int i = 0; i < 600; ++i) endless.insert(endless.end(), scan.begin(), scan.end());
    endless.push_back(0xFF);
    endless.push_back(0xD9);
    cases.push_back({"endless scans", endless, "JPEG: too many scans (more than 500)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = Decode(c.data);
    EXPECT_TRUE(l->progress.aborted);
    EXPECT_EQ(l->progress.reason.rfind(c.reason, 0), 0u) << l->progress.reason;
  }
  // A scan cut in the middle: the rows before the cut are those of the
  // complete file.
  auto full = Decode(good);
  // Index 3 is "cut in the scan". It depends on the order of the push_back calls above, so insert
  // new cases after it.
  auto cut = Decode(cases[3].data);
  // The bitmap keeps its full height although the data ended halfway. The first 16 of the 120 rows
  // lie well before the cut, so they must match the complete decode exactly.
  ASSERT_EQ(cut->bitmap.Height(), 120);
  for (int y = 0; y < 16; ++y)
    ASSERT_EQ(0, std::memcmp(cut->bitmap.ScanLine(y), full->bitmap.ScanLine(y), 160 * 3)) << y;
  // Flipped bytes everywhere never crash.
  for (size_t step = 7; step < 40; step += 11) {
    Bytes noisy = good;
    for (size_t i = 2; i < noisy.size(); i += step) noisy[i] ^= 0xA5;
    auto n = Decode(noisy);
    (void)n;
  }
}

// The frame marker at the start of a file's first frame header.
size_t FrameHeaderAt(const Bytes& j) {
  size_t at = 2;
  for (const Segment& s : Segments(j)) {
    if (s.code >= 0xC0 && s.code <= 0xCF && s.code != 0xC4 && s.code != 0xC8 && s.code != 0xCC) return at;
    at += s.data.size() + 4;
  }
  // No frame header lies at 0, because SOI occupies the first two bytes, so callers can test for
  // 0.
  return 0;
}

TEST(JpegRead, UnsupportedProcessesAndPrecisionsAreNamed) {
  TIEBitmap src;
  FillPattern(src, 40, 24);
  const Bytes good = EncodeWith(src, [](TIOParamsVals&) {});
  const size_t sof = FrameHeaderAt(good);
  ASSERT_NE(sof, 0u);
  struct Case {
    uint8_t marker, precision;
    const char* reason;
  };
  // The first three rows change the kind of frame and the last two the sample precision. The rest
  // of the file stays an ordinary 8-bit image, so the refusal has to come from the frame header
  // alone.
  const Case cases[] = {
      {0xC3, 8, "JPEG: lossless JPEG (SOF3) is not supported (frame marker 0xC3)"},
      {0xC7, 8, "JPEG: hierarchical lossless JPEG (SOF7) is not supported (frame marker 0xC7)"},
      {0xCB, 8, "JPEG: lossless arithmetic-coded JPEG (SOF11) is not supported (frame marker 0xCB)"},
      {0xC1, 12, "JPEG: 12-bit samples are not supported"},
      {0xC0, 16, "JPEG: 16-bit samples are not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Bytes j = good;
    j[sof + 1] = c.marker;
    // Offset 4 of the segment, behind the marker and the length, is the sample precision in bits.
    j[sof + 4] = c.precision;
    auto l = Decode(j);
    EXPECT_TRUE(l->progress.aborted);
    EXPECT_EQ(l->progress.reason.rfind(c.reason, 0), 0u) << l->progress.reason;
    EXPECT_EQ(l->progress.reason.find('?'), std::string::npos) << l->progress.reason;
  }
}

// A frame header of 0 lines with the height in a DNL segment after the
// first scan decodes to the pixels of the same file with the height given.
TEST(JpegRead, HeightFromTheDnlSegment) {
  TIEBitmap src;
  FillPattern(src, 48, 33);
  for (const bool trailing : {false, true}) {
    SCOPED_TRACE(trailing);
    const Bytes good = EncodeWith(src, [](TIOParamsVals&) {});
    Bytes dnl = good;
    const size_t sof = FrameHeaderAt(dnl);
    ASSERT_NE(sof, 0u);
    // Saved before the field is cleared, because the DNL segment has to carry the same height: 33
    // lines are the bytes 0x00 and 0x21.
    const uint8_t hi = dnl[sof + 5], lo = dnl[sof + 6];
    dnl[sof + 5] = dnl[sof + 6] = 0;
    // Makes sure that the file ends with the end-of-image marker, as the insertion below counts
    // two bytes back from the end.
    ASSERT_EQ(dnl[dnl.size() - 2], 0xFF);
    // Marker 0xFF 0xDC, length 4 (two length bytes and two of line count) and the height. It
    // stands between the scan data and the end of image, where a decoder meets it after the first
    // scan.
    dnl.insert(dnl.end() - 2, {0xFF, 0xDC, 0x00, 0x04, hi, lo});
    // With bytes after the end of image, the last two bytes of the stream are no longer the
    // marker, so the height must be found without relying on that position.
    if (trailing) dnl.insert(dnl.end(), {0x00, 0x00});  // bytes after the end of image
    auto full = Decode(good);
    auto l = Decode(dnl);
    ASSERT_FALSE(l->progress.aborted) << l->progress.reason;
    ASSERT_EQ(l->bitmap.Width(), 48);
    ASSERT_EQ(l->bitmap.Height(), 33);
    EXPECT_EQ(l->params.Height, 33);
    for (int y = 0; y < 33; ++y) ASSERT_EQ(0, std::memcmp(l->bitmap.ScanLine(y), full->bitmap.ScanLine(y), 48 * 3)) << y;
    ReadOptions header;
    header.headerOnly = true;
    auto h = Decode(dnl, header);
    EXPECT_FALSE(h->progress.aborted) << h->progress.reason;
    // A header-only read also has to give 33, although the frame header says 0 and the number
    // stands behind the scan.
    EXPECT_EQ(h->params.Height, 33);
  }
  // Without the DNL segment the file stays refused.
  Bytes noDnl = EncodeWith(src, [](TIOParamsVals&) {});
  const size_t sof = FrameHeaderAt(noDnl);
  noDnl[sof + 5] = noDnl[sof + 6] = 0;
  EXPECT_TRUE(Decode(noDnl)->progress.aborted);
}

// Multi-picture files (and gain maps) carry a second JPEG after the first
// one's end of image; other files have trailing bytes or lack the final
// end-of-image marker after complete data. The image decodes, as
// ImageMagick decodes it.
TEST(JpegRead, DataAfterACompleteImageIsNoFailure) {
  TIEBitmap src, small;
  FillPattern(src, 64, 40);
  FillPattern(small, 16, 8);
  const Bytes first = EncodeWith(src, [](TIOParamsVals& p) { p.JpegQuality = 92; });
  const Bytes second = EncodeWith(small, [](TIOParamsVals&) {});
  const Bytes prog = EncodeWith(src, [](TIOParamsVals& p) { p.JpegProgressive = true; });
  struct Case {
    const char* name;
    Bytes data;
    const Bytes* reference;
  };
  std::vector<Case> cases;
  Bytes mpo = first;
  mpo.insert(mpo.end(), second.begin(), second.end());
  cases.push_back({"second picture", mpo, &first});
  Bytes trailing = first;
  // 160 bytes that include the pair 0xFF 0x22, which looks like a marker but must not be treated
  // as part of the image.
  for (int i = 0; i < 40; ++i) trailing.insert(trailing.end(), {0x00, 0x11, 0xFF, 0x22});
  cases.push_back({"trailing bytes", trailing, &first});
  cases.push_back({"no end of image", Bytes(first.begin(), first.end() - 2), &first});
  Bytes progMpo = prog;
  progMpo.insert(progMpo.end(), second.begin(), second.end());
  cases.push_back({"progressive, second picture", progMpo, &prog});
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = Decode(c.data);
    ASSERT_FALSE(l->progress.aborted) << l->progress.reason;
    // The same image without the additions. The pixels must be identical, so data behind the image
    // can neither change rows nor cut the decode short.
    auto ref = Decode(*c.reference);
    ASSERT_EQ(l->bitmap.Height(), ref->bitmap.Height());
    for (int y = 0; y < ref->bitmap.Height(); ++y)
      ASSERT_EQ(0, std::memcmp(l->bitmap.ScanLine(y), ref->bitmap.ScanLine(y), size_t(ref->bitmap.Width()) * 3));
    // Without ImageMagick the comparison with our own reference still counts; just the second
    // opinion is left out.
    if (!HaveTool("convert")) continue;
    WriteFile(dir.File("t.jpg"), c.data);
    Bytes magick;
    // The suffix [0] selects the first picture of the file, so a second one cannot add its pixels
    // to the output.
    ASSERT_EQ(RunTool("convert " + Quote(dir.File("t.jpg") + "[0]") + " -depth 8 rgb:-", &magick), 0);
    EXPECT_EQ(RgbOf(l->bitmap), magick);
  }
}

// ---------------------------------------------------------------- writing

TEST(JpegWrite, EveryColourSpaceIsReadByDjpegAndImageMagick) {
  LUMORA_NEED_TOOL("djpeg");
  LUMORA_NEED_TOOL("convert");
  TempDir dir;
  TIEBitmap src;
  FillPattern(src, 77, 45);
  struct Case {
    const char* name;
    int space;
    bool progressive, optimize;
    int components;
    // Which application segments the writer must produce: JFIF (APP0) for YCbCr and gray, Adobe
    // (APP14) for RGB and YCCK, and both for CMYK.
    bool jfif, adobe;
  };
  const Case cases[] = {
      {"ycbcr", 2, false, false, 3, true, false},     {"ycbcr progressive", 2, true, false, 3, true, false},
      {"ycbcr optimized", 2, false, true, 3, true, false}, {"gray", 1, false, false, 1, true, false},
      {"gray progressive", 1, true, true, 1, true, false}, {"rgb", 0, false, false, 3, false, true},
      {"cmyk", 3, false, false, 4, true, true},        {"ycck", 4, false, false, 4, false, true},
      {"cmyk progressive", 3, true, false, 4, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes j = EncodeWith(src, [&](TIOParamsVals& p) {
      p.JpegColorSpace = uint8_t(c.space);
      p.JpegQuality = 92;
      p.JpegProgressive = c.progressive;
      p.JpegOptimizeHuffman = c.optimize;
    });
    const Frame f = FrameOf(j);
    EXPECT_EQ(f.components, c.components);
    // 0xC2 is a progressive frame and 0xC0 a baseline one. Optimized Huffman tables change the
    // coding but not the frame type.
    EXPECT_EQ(f.type, c.progressive ? 0xC2 : 0xC0);
    const auto segs = Segments(j);
    EXPECT_EQ(Find(segs, 0xE0) != nullptr, c.jfif);
    EXPECT_EQ(Find(segs, 0xEE) != nullptr, c.adobe);
    const std::string file = dir.File("w.jpg");
    WriteFile(file, j);
    std::string err;
    // Files with four components are checked by ImageMagick alone.
    if (c.components != 4) {
      Bytes out;
      EXPECT_EQ(RunTool("djpeg -pnm " + Quote(file), &out, &err), 0);
      EXPECT_TRUE(err.empty()) << err;
      // 77 x 45 is 3465. A gray image in PNM form has exactly that many pixel bytes plus a header,
      // so a complete picture is larger in either case.
      EXPECT_GT(out.size(), size_t(77 * 45));
    }
    Bytes im;
    ASSERT_TRUE(ImDecode(file, c.components == 4 ? "cmyk" : "rgb", im, &err));
    EXPECT_TRUE(err.empty()) << err;
    // Gray files match neither branch. For them the external tools need only read the file without
    // a message, and the decode at the end of the loop checks the parameters.
    if (c.components == 3) {
      EXPECT_LT(Compare(im, RgbOf(src)).mean, 4.0);
    } else if (c.components == 4) {
      // Ink amounts of the converted source rows.
      Bytes want;
      for (int y = 0; y < 45; ++y) {
        std::vector<uint8_t> cmyk(77 * 4);
        ConvertColors(static_cast<const uint8_t*>(src.ScanLine(y)), iecsBGR, cmyk.data(), iecsCMYK, 77, nullptr);
        // ConvertColors gives 255 - ink, the same convention as the bitmap, while ImageMagick's
        // output holds ink amounts.
        for (uint8_t v : cmyk) want.push_back(uint8_t(255 - v));
      }
      EXPECT_LT(Compare(im, want).mean, 4.0);
    }
    auto back = Decode(j);
    ASSERT_FALSE(back->progress.aborted) << back->progress.reason;
    EXPECT_EQ(back->params.JpegColorSpace, c.space);
    EXPECT_EQ(back->params.JpegProgressive, c.progressive);
  }
}

TEST(JpegWrite, QualitySubsamplingAndDensity) {
  TIEBitmap src;
  FillPattern(src, 128, 96);
  const Bytes q30 = EncodeWith(src, [](TIOParamsVals& p) { p.JpegQuality = 30; });
  const Bytes q95 = EncodeWith(src, [](TIOParamsVals& p) { p.JpegQuality = 95; });
  // The low quality must save more than half of the size, so a writer that ignored JpegQuality
  // would fail here.
  EXPECT_LT(q30.size() * 2, q95.size());
  const Bytes optimized = EncodeWith(src, [](TIOParamsVals& p) {
    p.JpegQuality = 95;
    p.JpegOptimizeHuffman = true;
  });
  EXPECT_LT(optimized.size(), q95.size());
  for (int dct = 0; dct < 3; ++dct) {
    const Bytes j = EncodeWith(src, [&](TIOParamsVals& p) { p.JpegDctMethod = uint8_t(dct); });
    ReadOptions o;
    // The reader gets the same DCT method as the writer. The limit is loose, because the test asks
    // for a usable picture from the three methods and not for equal pixels.
    o.setup = [&](TIOParamsVals& p) { p.JpegDctMethod = uint8_t(dct); };
    auto l = Decode(j, o);
    EXPECT_FALSE(l->progress.aborted);
    EXPECT_LT(Compare(RgbOf(l->bitmap), RgbOf(src)).mean, 6.0) << dct;
  }
  const Bytes smooth = EncodeWith(src, [](TIOParamsVals& p) { p.JpegSmoothing = 50; });
  EXPECT_FALSE(smooth.empty());
  // Indexed by JpegChromaSubsampling: 0 gives 2x1, 1 gives 2x2 and 2 gives 1x1. These are the
  // factors of the luma component; the two chroma components stay at 1x1, so a larger luma factor
  // means coarser chroma.
  const std::pair<int, int> sampling[] = {{2, 1}, {2, 2}, {1, 1}};
  for (int s = 0; s < 3; ++s) {
    const Frame f = FrameOf(EncodeWith(src, [&](TIOParamsVals& p) { p.JpegChromaSubsampling = uint8_t(s); }));
    ASSERT_EQ(f.sampling.size(), 3u);
    EXPECT_EQ(f.sampling[0], sampling[s]);
    EXPECT_EQ(f.sampling[1], std::make_pair(1, 1));
    EXPECT_EQ(f.sampling[2], std::make_pair(1, 1));
  }
  // Density: dots per inch; 0 is written as 300.
  const Bytes j = EncodeWith(src, [](TIOParamsVals& p) {
    p.SetDpiX(0);
    p.SetDpiY(72);
  });
  const auto segs = Segments(j);
  const Segment* jfif = Find(segs, 0xE0);
  ASSERT_NE(jfif, nullptr);
  // Payload byte 7 is the density unit, with 1 for inches, followed by the horizontal and vertical
  // density in two big-endian bytes each. 300 is stored as 1 and 44.
  EXPECT_EQ(jfif->data[7], 1);
  EXPECT_EQ((jfif->data[8] << 8) | jfif->data[9], 300);
  EXPECT_EQ((jfif->data[10] << 8) | jfif->data[11], 72);
}

TEST(JpegWrite, OtherFormatsAreConvertedAndEmptyImagesRefused) {
  for (TIEPixelFormat f : {ie1g, ie8g, ie8p, ie16g, ieCMYK, ieRGB48}) {
    SCOPED_TRACE(int(f));
    TIEBitmap src;
    FillPattern(src, 24, 16);
    src.ConvertTo(f);
    TIOParamsVals p;
    Progress pr;
    const Bytes j = Encode(src, p, pr);
    ASSERT_FALSE(pr.aborted) << pr.reason;
    EXPECT_EQ(src.PixelFormat(), f);  // the caller's image is left as it was
    auto l = Decode(j);
    EXPECT_EQ(l->bitmap.Width(), 24);
  }
  TIEBitmap empty;
  TIOParamsVals p;
  Progress pr;
  // An empty bitmap must be refused before the first byte is written, so the output is not left
  // with half a header.
  EXPECT_TRUE(Encode(empty, p, pr).empty());
  EXPECT_TRUE(pr.aborted);
}

// A memory stream that is full at limit bytes. A write that crosses the limit is cut short: with
// limit 1000 and 900 bytes stored, a request for 200 passes on 100. The size serves as the fill
// level, which fits a writer that appends.
class LimitedStream : public TMemoryStream {
 public:
  explicit LimitedStream(int64_t limit) : limit_(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t room = std::max<int64_t>(0, limit_ - Size());
    return TMemoryStream::Write(buffer, std::min(count, room));
  }

 private:
  int64_t limit_;
};

TEST(JpegWrite, ShortWriteAborts) {
  TIEBitmap src;
  FillPattern(src, 600, 400);
  // With 0 the first write already fails, while the larger limits let output through before the
  // failure. The 600x400 image at quality 100 has to need more than 70000 bytes, or the last case
  // would not fail.
  for (int64_t limit : {0, 1000, 70000}) {
    LimitedStream s(limit);
    TIOParamsVals p;
    p.JpegQuality = 100;
    Progress pr;
    WriteJpegStream(s, &src, p, pr.rec);
    EXPECT_TRUE(pr.aborted) << limit;
    EXPECT_EQ(pr.reason, "JPEG: write failed");
  }
}

// ---------------------------------------------------------------- segments

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An APP2 payload as ICC profiles use it: the name with its closing zero takes 12 bytes, then come
// the chunk number at offset 12, counted from 1, and the chunk count at 13. The profile data
// starts at 14.
Bytes IccChunk(int number, int count, const std::string& data) {
  Bytes b = Text("ICC_PROFILE");
  b.push_back(0);
  b.push_back(uint8_t(number));
  b.push_back(uint8_t(count));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(JpegMarkers, LoadAndSaveKeepTheSegmentsSortedWithoutTheFirstApp0AndApp14) {
  OwnExifHooks hooks;
  TempDir dir;
  const Bytes plain = PatternJpeg(32, 16);  // JFIF APP0 first
  const Bytes xmp = BuildXmpSegment("<x:xmpmeta>hello</x:xmpmeta>");
  // The order is mixed up on purpose: the ICC chunks stand as 2 then 1, and the XMP segment comes
  // before the EXIF one. Loading must keep this order, and saving must sort it.
  std::vector<Segment> extra = {
      {0xFE, Text("a comment")},
      {0xEF, Text("APP15 data")},
      {0xE2, IccChunk(2, 2, std::string(140, 'B'))},
      {0xE1, xmp},
      {0xE0, Text("second APP0")},
      {0xEE, Text("Adobe\0\0\0\0\0\0")},
      {0xE2, IccChunk(1, 2, std::string(200, 'A'))},
      {0xE1, ExifBlock(1, 72, 72, 2)},
      {0xED, Text("Photoshop 3.0")},
  };
  const std::string file = dir.File("in.jpg");
  WriteFile(file, Splice(plain, extra, true));

  TIEBitmap b;
  TImageIO io(&b);
  io.LoadFromFile(file);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  const TIEMarkerList& m = io.Params().JpegMarkers;
  ASSERT_EQ(m.Count(), int(extra.size()));  // the first (JFIF) APP0 is left out
  for (int i = 0; i < m.Count(); ++i) EXPECT_EQ(m.SegmentKind(i), extra[size_t(i)].code) << i;
  EXPECT_EQ(io.Params().XmpPacket, "<x:xmpmeta>hello</x:xmpmeta>");
  ASSERT_TRUE(io.Params().HasEmbeddedIccProfile());
  // The profile is joined by chunk number, so the 200 bytes of chunk 1 come first although the
  // file has chunk 2 before it.
  EXPECT_EQ(io.Params().EmbeddedIccProfile().Raw, Text(std::string(200, 'A') + std::string(140, 'B')));

  const std::string out = dir.File("out.jpg");
  io.SaveToFile(out);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  const auto segs = Segments(ReadFile(out));
  std::vector<int> codes;
  // Collects just application segments and comments, since the tables and frame headers between
  // them depend on the encoder.
  for (const Segment& s : segs)
    if ((s.code >= 0xE0 && s.code <= 0xEF) || s.code == 0xFE) codes.push_back(s.code);
  // The library's JFIF APP0, then the kept ones sorted: APP0, the EXIF APP1
  // before the XMP APP1, the ICC chunks in chunk order, APP13, APP15, COM.
  EXPECT_EQ(codes, (std::vector<int>{0xE0, 0xE0, 0xE1, 0xE1, 0xE2, 0xE2, 0xED, 0xEF, 0xFE}));
  std::vector<const Segment*> app;
  for (const Segment& s : segs)
    if (s.code == 0xE1 || s.code == 0xE2) app.push_back(&s);
  // Two APP1 and two APP2 segments. The order of the codes cannot tell the two of a kind apart, so
  // their content is checked one by one.
  ASSERT_EQ(app.size(), 4u);
  EXPECT_EQ(std::string(app[0]->data.begin(), app[0]->data.begin() + 4), "Exif");
  EXPECT_TRUE(IsXmpSegment(app[1]->data.data(), app[1]->data.size()));
  EXPECT_EQ(app[2]->data[12], 1);
  EXPECT_EQ(app[3]->data[12], 2);
}

TEST(JpegMarkers, ExifIsWrittenOnceBeforeTheOtherApp1Segments) {
  OwnExifHooks hooks;
  TIEBitmap b;
  FillPattern(b, 16, 16);
  TIOParamsVals p;
  // Appended before the EXIF block, so the block can come first in the file only if the save puts
  // it there.
  p.JpegMarkers.AppendSegment(0xE1, "other", 5);
  const Bytes exif = ExifBlock(3, 72, 72, 2);
  p.JpegMarkers.AppendSegment(0xE1, exif.data(), int(exif.size()));
  p.ExifPresent = true;
  p.ExifOrientation = 3;  // as the block says (the block carries the parameters' orientation)
  // Brings the marker list in line with the parameters. It has to run before Encode, which writes
  // the list as it finds it.
  PrepareJpegSaveSegments(p);
  Progress pr;
  const Bytes j = Encode(b, p, pr);
  std::vector<Bytes> app1;
  for (const Segment& s : Segments(j))
    if (s.code == 0xE1) app1.push_back(s.data);
  ASSERT_EQ(app1.size(), 2u);
  EXPECT_EQ(app1[0], exif);
  EXPECT_EQ(app1[1], Text("other"));

  // A builder, when installed, makes the block.
  JpegExifBuilder = [](TIOParamsVals&, std::vector<uint8_t>& tiff) {
    // The smallest TIFF for this purpose, 14 bytes: a big-endian header with the directory at
    // offset 8, an entry count of 0 and no further directory.
    tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    return true;
  };
  PrepareJpegSaveSegments(p);
  const int at = p.JpegMarkers.FindExifSegment();
  ASSERT_GE(at, 0);
  // The six bytes of "Exif" and its two zeros, plus the 14 from the builder. The old block of 84
  // bytes must be gone, and the count below makes sure that no second one is left.
  EXPECT_EQ(p.JpegMarkers.SegmentLength(at), 6 + 14);
  int exifCount = 0;
  for (int i = 0; i < p.JpegMarkers.Count(); ++i)
    exifCount += p.JpegMarkers.SegmentKind(i) == 0xE1 && p.JpegMarkers.SegmentLength(i) >= 4 &&
                 std::memcmp(p.JpegMarkers.SegmentData(i), "Exif", 4) == 0;
  EXPECT_EQ(exifCount, 1);
}

TEST(JpegMarkers, IptcWithALongValueRoundTrips) {
  TIEBitmap b;
  FillPattern(b, 16, 16);
  TIOParamsVals p;
  // The ordinary IPTC length field has 15 bits and ends at 32767, so 40000 forces the extended
  // form. The record still fits into one segment of at most 65533 payload bytes.
  const std::string caption(40000, 'c');
  p.IptcRecords.AddItem(2, 120, caption);
  p.IptcRecords.AddItem(2, 5, "Title");
  PrepareJpegSaveSegments(p);
  Progress pr;
  const Bytes j = Encode(b, p, pr);
  const auto segs = Segments(j);
  const Segment* app13 = Find(segs, 0xED);
  ASSERT_NE(app13, nullptr);
  EXPECT_EQ(std::string(app13->data.begin(), app13->data.begin() + 13), "Photoshop 3.0");
  // The extended length form: 0x1C 2 120 0x80 0x04 and four length bytes.
  const Bytes ext = {0x1C, 2, 120, 0x80, 0x04, 0, 0, 0x9C, 0x40};
  // 40000 is 0x9C40, the last two of the four length bytes. Searching for the sequence avoids
  // depending on how much Photoshop framing stands before it.
  EXPECT_NE(std::search(app13->data.begin(), app13->data.end(), ext.begin(), ext.end()), app13->data.end());
  auto l = Decode(j);
  const int i = l->params.IptcRecords.IndexOf(2, 120);
  ASSERT_GE(i, 0);
  EXPECT_EQ(l->params.IptcRecords.StringValue(i), caption);
  EXPECT_EQ(l->params.IptcRecords.StringValue(l->params.IptcRecords.IndexOf(2, 5)), "Title");
  // Reading records from a file must not look like an edit by the user.
  EXPECT_FALSE(l->params.IptcRecords.UserChanged);
}

TEST(JpegMarkers, XmpAndIccChunks) {
  TIEBitmap b;
  FillPattern(b, 16, 16);
  TIOParamsVals p;
  p.XmpPacket = "<?xpacket begin?><x:xmpmeta/>";
  PrepareJpegSaveSegments(p);
  PrepareJpegSaveSegments(p);  // replaces, does not add a second one
  Progress pr;
  const Bytes j = Encode(b, p, pr);
  int xmp = 0;
  for (const Segment& s : Segments(j))
    if (s.code == 0xE1 && IsXmpSegment(s.data.data(), s.data.size())) {
      ++xmp;
      EXPECT_EQ(s.data, BuildXmpSegment(p.XmpPacket));
      // The string is built with an explicit length, so the zero byte that ends the namespace is
      // compared as well.
      EXPECT_EQ(std::string(s.data.begin(), s.data.begin() + 29), std::string(kXmpNamespace, 29));
    }
  EXPECT_EQ(xmp, 1);
  EXPECT_EQ(Decode(j)->params.XmpPacket, p.XmpPacket);

  // ICC chunks out of order, one missing.
  const Bytes icc = Splice(PatternJpeg(8, 8), {{0xE2, IccChunk(3, 3, "CCC")}, {0xE2, IccChunk(1, 3, "AAA")}}, true);
  TBorrowedMemoryStream s(icc.data(), icc.size());
  TIOParamsVals q;
  ReadJpegIccProfile(s, q);
  // Chunk 2 of 3 is missing and 3 stands before 1. The chunks that exist are joined by number,
  // which gives AAACCC, and the gap is no error.
  EXPECT_EQ(q.EmbeddedIccProfile().Raw, Text("AAACCC"));
  EXPECT_EQ(s.Position(), 0);
}

TEST(JpegMarkers, StreamLengthAndContentTest) {
  const Bytes j = PatternJpeg(40, 30, [](TIOParamsVals& p) { p.JpegProgressive = true; });
  Bytes data = j;
  // The added bytes contain another 0xFF 0xD9, so a length found by looking for the last
  // end-of-image marker would be too long.
  data.insert(data.end(), {1, 2, 3, 0xFF, 0xD9, 7});
  TBorrowedMemoryStream s(data.data(), data.size());
  EXPECT_EQ(JpegStreamLength(s), int64_t(j.size()));
  EXPECT_EQ(s.Position(), 0);
  EXPECT_TRUE(IsJpegStream(s));
  EXPECT_EQ(DetectStreamFormat(s), ioJPEG);
  // The reader leaves the stream just after the image.
  TIEBitmap b;
  TIOParamsVals p;
  Progress pr;
  // Called directly and not through Decode, because the position of the stream after the read is
  // what counts here and Decode keeps its stream to itself.
  ReadJpegStream(s, nullptr, &b, p, pr.rec, false, -1, false, false, false, false, false);
  EXPECT_FALSE(pr.aborted);
  EXPECT_EQ(s.Position(), int64_t(j.size()));
  const Bytes notJpeg(200, 0x11);
  TBorrowedMemoryStream n(notJpeg.data(), notJpeg.size());
  EXPECT_FALSE(IsJpegStream(n));
}

// ---------------------------------------------------------------- EXIF rewriting

TEST(JpegExifRewrite, ReplacesTheExifSegmentWithoutDecoding) {
  OwnExifHooks hooks;
  const Bytes jfif = PatternJpeg(24, 24);
  const Bytes newExif = ExifBlock(8, 300, 300, 2);
  TIOParamsVals p;
  // The block and the orientation parameter both say 8. They have to agree, because the
  // orientation in the parameters is written into the kept block.
  p.JpegMarkers.AppendSegment(0xE1, newExif.data(), int(newExif.size()));
  p.ExifOrientation = 8;

  // JFIF file: inserted after APP0.
  {
    TBorrowedMemoryStream in(jfif.data(), jfif.size());
    TMemoryStream out;
    EXPECT_TRUE(ReplaceJpegExif(in, out, p, nullptr));
    const auto segs = Segments(out.Data());
    ASSERT_GE(segs.size(), 2u);
    EXPECT_EQ(segs[0].code, 0xE0);
    EXPECT_EQ(segs[1].code, 0xE1);
    EXPECT_EQ(segs[1].data, newExif);
    // The file grows by the payload plus four bytes of marker and length, 88 in all, so nothing
    // else was added or coded again.
    EXPECT_EQ(out.Data().size(), jfif.size() + newExif.size() + 4);
    auto l = Decode(out.Data());
    EXPECT_FALSE(l->progress.aborted);
    EXPECT_EQ(l->params.ExifOrientation, 8);
  }
  // An old EXIF segment is replaced.
  {
    const Bytes old = Splice(jfif, {{0xE1, ExifBlock(6, 72, 72, 2)}, {0xFE, Text("keep me")}}, true);
    TBorrowedMemoryStream in(old.data(), old.size());
    TMemoryStream out;
    EXPECT_TRUE(ReplaceJpegExif(in, out, p, nullptr));
    std::vector<int> codes;
    for (const Segment& s : Segments(out.Data())) codes.push_back(s.code);
    // The old block is gone and the new one present once, while the comment segment next to it
    // survives.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xE1), 1);
    EXPECT_EQ(Find(Segments(out.Data()), 0xE1)->data, newExif);
    EXPECT_NE(Find(Segments(out.Data()), 0xFE), nullptr);
    EXPECT_EQ(Decode(out.Data())->params.ExifOrientation, 8);
  }
  // No APP0 or APP1: an identical copy, false.
  {
    // An RGB file from this writer has just the Adobe segment (APP14), so it offers no APP0 or
    // APP1 to place the block by.
    const Bytes rgb = PatternJpeg(24, 24, [](TIOParamsVals& q) { q.JpegColorSpace = 0; });
    TBorrowedMemoryStream in(rgb.data(), rgb.size());
    TMemoryStream out;
    EXPECT_FALSE(ReplaceJpegExif(in, out, p, nullptr));
    EXPECT_EQ(out.Data(), rgb);
  }
  // A reserved marker code or a cut file: false.
  {
    Bytes bad = jfif;
    // Puts 0xFF 0x05 directly behind SOI, so the copy meets the reserved code as its first marker.
    bad.insert(bad.begin() + 2, {0xFF, 0x05});
    TBorrowedMemoryStream in(bad.data(), bad.size());
    TMemoryStream out;
    EXPECT_FALSE(ReplaceJpegExif(in, out, p, nullptr));
    // Removes the end of the scan together with the end-of-image marker, so the copy runs out of
    // data before the image is complete.
    const Bytes cut(jfif.begin(), jfif.end() - 40);
    TBorrowedMemoryStream c(cut.data(), cut.size());
    TMemoryStream o2;
    EXPECT_FALSE(ReplaceJpegExif(c, o2, p, nullptr));
  }
}

TEST(JpegExifRewrite, FileIsRewrittenOnlyOnSuccess) {
  OwnExifHooks hooks;
  TempDir dir;
  const std::string good = dir.File("good.jpg"), bad = dir.File("bad.jpg");
  const Bytes jfif = PatternJpeg(24, 24);
  WriteFile(good, jfif);
  const Bytes cut(jfif.begin(), jfif.end() - 40);
  WriteFile(bad, cut);
  TIEBitmap b;
  TImageIO io(&b);
  const Bytes exif = ExifBlock(1, 72, 72, 2);
  io.Params().JpegMarkers.AppendSegment(0xE1, exif.data(), int(exif.size()));
  io.ReplaceJpegFileExif(good);
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(ReadFile(good).size(), jfif.size() + exif.size() + 4);
  io.ReplaceJpegFileExif(bad);
  EXPECT_TRUE(io.AbortFlag);
  // The failed rewrite has to leave the file byte for byte as it was, so a partial copy must not
  // replace it.
  EXPECT_EQ(ReadFile(bad), cut);
}

// ---------------------------------------------------------------- orientation and thumbnail hooks

TEST(JpegHooks, AutoOrientTurnsThroughTheOrientationHook) {
  OwnExifHooks hooks;
  const Bytes j = Splice(PatternJpeg(40, 20), {{0xE1, ExifBlock(6, 72, 72, 2)}}, true);
  // The hook is a plain function pointer, so its lambda cannot capture. A static variable can be
  // used without capture, but it keeps its content when the test is repeated in one process, hence
  // the clear.
  static std::vector<int> calls;
  calls.clear();
  // Without a rotation the image stays as stored.
  JpegOrientProc = nullptr;
  ReadOptions o;
  o.setup = [](TIOParamsVals& p) { p.JpegAutoOrient = true; };
  auto plain = Decode(j, o);
  EXPECT_EQ(plain->bitmap.Width(), 40);
  // As nothing was turned, the orientation stays 6 and a viewer can still apply it.
  EXPECT_EQ(plain->params.ExifOrientation, 6);
  // A stand-in rotation: transposes the image.
  JpegOrientProc = [](TIEBitmap& b, int orientation) {
    calls.push_back(orientation);
    // Width and height change places: the 40x20 image becomes 20x40, and the pixel at (x, y) moves
    // to (y, x). A transpose is enough, because the test looks at the size and the call and not at
    // the direction.
    TIEBitmap t(b.Height(), b.Width(), ie24RGB);
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) t.SetPixel24(y, x, b.GetPixel24(x, y));
    b.Assign(&t);
    return true;
  };
  auto turned = Decode(j, o);
  EXPECT_EQ(calls, std::vector<int>{6});
  EXPECT_EQ(turned->bitmap.Width(), 20);
  EXPECT_EQ(turned->params.Width, 20);
  // After the turn the pixels stand upright, so the value must become 1; with 6 left in place a
  // later viewer would turn the image again.
  EXPECT_EQ(turned->params.ExifOrientation, 1);
  // Saving writes the orientation back into the kept EXIF segment.
  PrepareJpegSaveSegments(turned->params);
  Progress pr;
  const Bytes saved = Encode(turned->bitmap, turned->params, pr);
  EXPECT_EQ(Decode(saved)->params.ExifOrientation, 1);
  // Not asked: no turn.
  auto asStored = Decode(j);
  EXPECT_EQ(asStored->bitmap.Width(), 40);
  // Still the one call from the decode that asked for it. Neither the check of the saved file nor
  // the plain decode may reach the hook.
  EXPECT_EQ(calls.size(), 1u);
}

TEST(JpegHooks, AutoOrientMatchesImageMagickForEveryOrientation) {
  OwnExifHooks hooks;
  LUMORA_NEED_TOOL("convert");
  TempDir dir;
  const Bytes plain = PatternJpeg(40, 24, [](TIOParamsVals& p) { p.JpegQuality = 95; });
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const std::string file = dir.File("o.jpg");
    const Bytes j = Splice(plain, {{0xE1, ExifBlock(orientation, 72, 72, 2)}}, true);
    WriteFile(file, j);
    ReadOptions o;
    o.setup = [](TIOParamsVals& p) { p.JpegAutoOrient = true; };
    auto l = Decode(j, o);
    ASSERT_FALSE(l->progress.aborted);
    EXPECT_EQ(l->params.ExifOrientation, 1);
    // Orientations 5 to 8 exchange the sides, so 40x24 becomes 24x40; 1 to 4 turn by 180 degrees
    // or mirror at most and keep the size.
    const bool turned = orientation >= 5;
    EXPECT_EQ(l->bitmap.Width(), turned ? 24 : 40);
    EXPECT_EQ(l->params.Width, turned ? 24 : 40);
    Bytes im;
    ASSERT_EQ(RunTool("convert " + Quote(file) + " -auto-orient -depth 8 rgb:-", &im), 0);
    // The pixel comparison tells apart the four orientations that share a size. The tolerance is
    // for the rounding of two JPEG decoders.
    EXPECT_LE(Compare(RgbOf(l->bitmap), im).max, 2);
  }
}

TEST(JpegHooks, ExifThumbnailIsLoadedWhenTheParserGivesOne) {
  OwnExifHooks hooks;
  const Bytes j = Splice(PatternJpeg(40, 20), {{0xE1, ExifBlock(1, 72, 72, 2)}}, true);
  ReadOptions o;
  o.setup = [](TIOParamsVals& p) {
    p.JpegLoadExifThumbnail = true;
    p.Width = 7;
    p.Height = 5;
  };
  // The basic parser reads no thumbnail: the main image loads.
  auto main = Decode(j, o);
  ASSERT_FALSE(main->progress.aborted);
  EXPECT_EQ(main->bitmap.Width(), 40);
  EXPECT_TRUE(main->params.JpegLoadExifThumbnail);
  JpegExifParser = [](const uint8_t* tiff, size_t size, TIOParamsVals& p) {
    JpegParseExifBasics(tiff, size, p);
    // Stands in for a thumbnail found in the EXIF data. Its 6x4 differs from the main image
    // (40x20) and from the wanted 7x5, so the size alone shows which picture was loaded and that
    // it was not stretched.
    p.ExifThumbnail.Create()->Allocate(6, 4, ie24RGB);
    p.ExifThumbnail->Fill(128);
    return true;
  };
  auto thumb = Decode(j, o);
  ASSERT_FALSE(thumb->progress.aborted);
  EXPECT_EQ(thumb->bitmap.Width(), 6);
  EXPECT_EQ(thumb->bitmap.Height(), 4);
}

// ---------------------------------------------------------------- through the I/O object

TEST(JpegImageIO, SaveLoadAndStreamHeaders) {
  TempDir dir;
  TIEBitmap b;
  FillPattern(b, 50, 40);
  TImageIO io(&b);
  io.Params().JpegQuality = 90;
  // The capital extension checks that the format is found from the name without regard to case.
  const std::string file = dir.File("x.JPG");
  io.SaveToFile(file);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(DetectFileFormat(file, true), ioJPEG);
  TIEBitmap back;
  TImageIO in(&back);
  in.LoadFromFile(file);
  ASSERT_FALSE(in.AbortFlag) << in.AbortReason;
  EXPECT_EQ(in.Params().FileType, ioJPEG);
  EXPECT_LT(Compare(RgbOf(back), RgbOf(b)).mean, 5.0);

  // Framed stream data: the stream is left after the frame.
  TMemoryStream s;
  // Set on the writing object alone; the reading one has to recognise the frame from the data.
  io.StreamHeaders = true;
  io.SaveToStream(s, ioJPEG);
  ASSERT_FALSE(io.AbortFlag);
  s.Write("tail", 4);
  s.SetPosition(0);
  in.LoadFromStream(s);
  EXPECT_FALSE(in.AbortFlag) << in.AbortReason;
  // The reader has to stop at the end of the frame, four bytes before the end, so that several
  // items can follow one another in a stream.
  EXPECT_EQ(s.Position(), s.Size() - 4);

  // An APP0 that announces 16 bytes, cut off right behind its length field: recognisable as a
  // JPEG, but without an image.
  WriteFile(file, Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16});
  in.LoadFromFile(file);
  EXPECT_TRUE(in.AbortFlag);
  EXPECT_EQ(in.AbortReason.rfind("JPEG: ", 0), 0u) << in.AbortReason;
}

// The batch conversion's "keep EXIF": the source's EXIF goes into the saved
// file, through whatever EXIF hooks are installed.
TEST(JpegImageIO, ExifOfTheSourceIsCarriedIntoTheOutput) {
  TempDir dir;
  const std::string in = dir.File("in.jpg"), out = dir.File("out.jpg");
  WriteFile(in, Splice(PatternJpeg(40, 30), {{0xE1, ExifBlock(6, 72, 72, 2)}}, true));
  TIEBitmap source;
  TImageIO src(&source);
  src.LoadFromFile(in);
  ASSERT_FALSE(src.AbortFlag) << src.AbortReason;
  ASSERT_TRUE(src.Params().ExifPresent);
  EXPECT_EQ(src.Params().ExifOrientation, 6);
  TIEBitmap copy;
  // Only the pixels are handed over. The copy is saved through an I/O object with parameters of
  // its own, so the source's EXIF reaches the file just by the ReplaceJpegFileExif call below.
  copy.Assign(&source);
  TImageIO dst(&copy);
  dst.SaveToFile(out);
  ASSERT_FALSE(dst.AbortFlag) << dst.AbortReason;
  src.ReplaceJpegFileExif(out);
  ASSERT_FALSE(src.AbortFlag) << src.AbortReason;
  TIEBitmap back;
  TImageIO check(&back);
  check.LoadFromFile(out);
  ASSERT_FALSE(check.AbortFlag) << check.AbortReason;
  EXPECT_TRUE(check.Params().ExifPresent);
  // Orientation 6 is still correct, because the pixels were not turned on the way; the width of 40
  // confirms it.
  EXPECT_EQ(check.Params().ExifOrientation, 6);
  EXPECT_DOUBLE_EQ(check.Params().ExifXResolution, 72);
  EXPECT_EQ(back.Width(), 40);
}

}  // namespace
}  // namespace lumora
