// Portable bitmap / graymap / pixmap codec: every form read, the writer's
// choice of form, comments, bad headers, the content test, and round trips
// with ImageMagick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/ioparams.h"
#include "io/detect.h"
#include "io/imageio.h"
#include "codecs/pnm/pnm.h"
#include "tests/codecs/bmp_test_util.h"
#include "tests/io/io_test_util.h"

namespace lumora {
namespace {

using Bytes = std::vector<uint8_t>;

// Built from a C string literal, the text ends at its first zero byte, so rasters holding zeros
// are appended with Cat and a brace list instead of being written inside the literal.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The first argument is taken by value, so appending changes a copy and the caller's header bytes
// stay as they were.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Result of one read together with the progress record that feeds it. The record points at aborted
// and reason in this same object and its callback captures this, so the object must keep its
// address. Copying or moving it would leave those pointers aimed at the old one.
struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params;
  bool aborted = false;
  std::string reason;
  TProgressRec progress;
  std::vector<int> percents;
  Loaded() {
    progress.abortFlag = &aborted;
    progress.abortReason = &reason;
    progress.callback = [this](int p) { percents.push_back(p); };
  }
};

// Returns the result on the heap because Loaded holds pointers into itself. An aborted read still
// returns an object, so callers check aborted and reason before trusting the pixels.
std::unique_ptr<Loaded> Read(const Bytes& data, bool native = false, bool parametersOnly = false) {
  auto r = std::make_unique<Loaded>();
  r->params.NativePixelFormat = native;
  TMemoryStream s(data.data(), data.size());
  ReadPXM(s, &r->bitmap, r->params, parametersOnly, r->progress);
  return r;
}

// Runs the writer into memory and returns the bytes as a string. The bitmap is passed non-const
// because the writer may convert it in place. The abort flag is copied out when the caller passes
// a pointer for it; otherwise an abort shows up just as unexpected bytes.
std::string Write(TIEBitmap& b, TIOParamsVals& p, bool* aborted = nullptr) {
  TMemoryStream s;
  bool ab = false;
  std::string why;
  TProgressRec prog;
  prog.abortFlag = &ab;
  prog.abortReason = &why;
  WritePXM(s, &b, p, prog);
  if (aborted) *aborted = ab;
  return std::string(s.Data().begin(), s.Data().end());
}

// Equal channels, which is how a gray sample appears once it has been read into a 24-bit bitmap.
TRGB Gray(uint8_t v) { return TRGB{v, v, v}; }

// ---------------------------------------------------------------- reading

TEST(PxmRead, EveryForm) {
  struct Case {
    const char* name;
    Bytes file;
    TIEPixelFormat format;
    // Values the reader must report in the parameters. They describe the file and not the bitmap:
    // "P5 wide" reports 16 bits and 1 sample although its pixels land in a 24-bit bitmap.
    int bps, spp;
    std::vector<TRGB> pixels;  // 2 x 1
  };
  // In P1 and P4 a set bit is black, so 0x80 gives black then white. Other samples scale to 255
  // and truncate: 50 of 100 is 127.5 and becomes 127. In "P5 wide" 0x8000 is 32768 * 255 / 65535,
  // also 127, where taking the high byte alone would give 128.
  const Case cases[] = {
      {"P1", B("P1 2 1\n1 0\n"), ie1g, 1, 1, {Gray(0), Gray(255)}},
      {"P2", B("P2 2 1 100\n100 50\n"), ie24RGB, 8, 1, {Gray(255), Gray(127)}},
      {"P3", B("P3 2 1 255\n255 0 0  0 0 255\n"), ie24RGB, 8, 3, {MakeRGB(255, 0, 0), MakeRGB(0, 0, 255)}},
      {"P4", Cat(B("P4 2 1\n"), {0x80}), ie1g, 1, 1, {Gray(0), Gray(255)}},
      {"P5", Cat(B("P5 2 1 255\n"), {7, 200}), ie24RGB, 8, 1, {Gray(7), Gray(200)}},
      {"P5 wide", Cat(B("P5 2 1 65535\n"), {0xFF, 0xFF, 0x80, 0x00}), ie24RGB, 16, 1, {Gray(255), Gray(127)}},
      {"P6", Cat(B("P6 2 1 255\n"), {1, 2, 3, 4, 5, 6}), ie24RGB, 8, 3, {MakeRGB(1, 2, 3), MakeRGB(4, 5, 6)}},
      {"P6 wide", Cat(B("P6 2 1 65535\n"), {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0, 0xFF, 0xFF, 0, 1}), ie24RGB,
       16, 3, {MakeRGB(0x12, 0x56, 0x9A), MakeRGB(0, 0xFF, 0)}},
  };
  for (const Case& c : cases) {
    auto r = Read(c.file);
    ASSERT_FALSE(r->aborted) << c.name << ": " << r->reason;
    // Fatal on mismatch, since the pixel comparison below means little if the bitmap has the wrong
    // layout.
    ASSERT_EQ(r->bitmap.PixelFormat(), c.format) << c.name;
    EXPECT_EQ(r->params.BitsPerSample, c.bps) << c.name;
    EXPECT_EQ(r->params.SamplesPerPixel, c.spp) << c.name;
    EXPECT_EQ(r->params.Width, 2) << c.name;
    EXPECT_EQ(r->params.Height, 1) << c.name;
    // None of these headers carries a resolution, yet the parameters must report 300 dpi after the
    // read.
    EXPECT_EQ(r->params.DpiX(), 300) << c.name;
    // GetPixelAs24 is used because the table mixes one-bit and 24-bit bitmaps, and it gives one
    // colour type for both.
    for (int x = 0; x < 2; ++x) EXPECT_EQ(r->bitmap.GetPixelAs24(x, 0), c.pixels[size_t(x)]) << c.name << " " << x;
    // The last progress report of a completed read has to be 100, even for an image of a single
    // row.
    EXPECT_EQ(r->percents.back(), 100) << c.name;
  }
}

TEST(PxmRead, SmallMaximaAreStretched) {
  // Gray: 15 of 15 is white.
  auto g = Read(Cat(B("P5 2 1 15\n"), {15, 0}));
  ASSERT_FALSE(g->aborted) << g->reason;
  EXPECT_EQ(g->bitmap.GetPixel24(0, 0), Gray(255));
  EXPECT_EQ(g->bitmap.GetPixel24(1, 0), Gray(0));
  // Colour with maximum 15 is stretched the same way (5 of 15 is 85).
  auto c = Read(Cat(B("P6 1 1 15\n"), {15, 5, 0}));
  ASSERT_FALSE(c->aborted) << c->reason;
  EXPECT_EQ(c->bitmap.GetPixel24(0, 0), MakeRGB(255, 85, 0));
  // And 16-bit colour below 65535: 1000 of 1000.
  auto w = Read(Cat(B("P6 1 1 1000\n"), {0x03, 0xE8, 0, 0, 0x01, 0xF4}));
  // A maximum above 255 means two bytes per sample, high byte first: 0x03E8 is 1000 and gives 255,
  // 0x01F4 is 500 and gives 500 * 255 / 1000 = 127.
  ASSERT_FALSE(w->aborted) << w->reason;
  EXPECT_EQ(w->bitmap.GetPixel24(0, 0), MakeRGB(255, 0, 127));
  // ASCII samples above the maximum clip.
  auto a = Read(B("P2 1 1 10 99"));
  // Without the clip, 99 of 10 would scale to 2524, which does not fit in a byte.
  ASSERT_FALSE(a->aborted) << a->reason;
  EXPECT_EQ(a->bitmap.GetPixel24(0, 0), Gray(255));
}

TEST(PxmRead, SixteenBitNative) {
  // Two big-endian samples, 1023 and 512, with a maximum that fills neither 8 nor 16 bits, so both
  // the native and the 24-bit read have to scale.
  const Bytes gray = Cat(B("P5 2 1 1023\n"), {0x03, 0xFF, 0x02, 0x00});
  auto n = Read(gray, true);
  ASSERT_FALSE(n->aborted) << n->reason;
  ASSERT_EQ(n->bitmap.PixelFormat(), ie16g);
  EXPECT_EQ(n->bitmap.GetPixel16(0, 0), 65535);
  // 512 * 65535 / 1023 is 32799 after truncation. The native read stretches to the full 16-bit
  // range and does not keep the raw 512.
  EXPECT_EQ(n->bitmap.GetPixel16(1, 0), 512 * 65535 / 1023);
  auto p = Read(gray, false);
  ASSERT_EQ(p->bitmap.PixelFormat(), ie24RGB);
  // The same sample without NativePixelFormat comes to 127, scaled straight from the file value.
  EXPECT_EQ(p->bitmap.GetPixel24(1, 0), Gray(uint8_t(512 * 255 / 1023)));

  // With a maximum of 65535 the scale factor is one, so the words must arrive unchanged.
  const Bytes colour = Cat(B("P6 1 1 65535\n"), {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
  auto c = Read(colour, true);
  ASSERT_EQ(c->bitmap.PixelFormat(), ieRGB48);
  // The extra parentheses keep the commas inside the braces from being taken as macro argument
  // separators.
  EXPECT_EQ(c->bitmap.GetPixel48(0, 0), (TRGB48{0x1234, 0x5678, 0x9ABC}));
}

TEST(PxmRead, AsciiBitmapIgnoresLayout) {
  // Three spellings of one 3 x 2 checkerboard: digits packed by row, digits split by spaces, tabs
  // and line breaks in odd places, and all six digits in one run. The reader has to take single
  // digits as pixels and count them, paying no heed to line ends. File 1 is black, so pixel (0,0)
  // reads as 0 and (1,0) as 1, matching (x + y) % 2.
  auto a = Read(B("P1\n3 2\n101\n010\n"));
  auto b = Read(B("P1 3 2\n1 0 1\n 0\n1\t0 \n"));
  auto c = Read(B("P1 3 2 101010"));
  for (auto* r : {a.get(), b.get(), c.get()}) {
    ASSERT_FALSE(r->aborted) << r->reason;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(r->bitmap.GetPixel1(x, y), ((x + y) % 2) != 0) << x << "," << y;
  }
}

TEST(PxmRead, CommentsAreKeptTrimmed) {
  // One comment stands on its own line, the other interrupts the header between width and height.
  // The second pixel checked below shows that the raster still starts at the right byte after
  // both.
  auto r = Read(Cat(B("P5\n#   made by hand  \n2 # between\n1\n255\n"), {1, 2}));
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_EQ(r->params.PxmComments, (std::vector<std::string>{"made by hand", "between"}));
  EXPECT_EQ(r->bitmap.GetPixel24(1, 0), Gray(2));
  // A parameter read stops after the header.
  auto p = Read(B("P6 #x\n640 480 255\n"), false, true);
  EXPECT_FALSE(p->aborted);
  EXPECT_EQ(p->params.Width, 640);
  EXPECT_EQ(p->params.Height, 480);
  EXPECT_TRUE(p->bitmap.IsEmpty());
  EXPECT_EQ(p->params.PxmComments, std::vector<std::string>{"x"});
}

TEST(PxmRead, BadInputAbortsWithAReason) {
  // The expected reason is a fragment of the message and shows which check stopped the read. The
  // 60000 x 60000 P6 would need 10.8 billion bytes and must be refused as "too short" before
  // decoding, while the 2 x 2 P6 with 7 of its 12 bytes gets as far as the raster and ends in
  // "truncated image data".
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  } cases[] = {
      {"negative width", B("P5 -3 2 255\n      "), "invalid image size"},
      {"zero height", B("P5 3 0 255\n"), "invalid image size"},
      {"enormous number", B("P5 99999999999 2 255\n"), "invalid image size"},
      {"not a number", B("P5 3x 2 255\n"), "invalid image size"},
      {"huge image, no data", B("P6 60000 60000 255\n"), "too short"},
      {"huge bitmap, no data", B("P1 2000000 2000000\n0"), "too short"},
      {"zero maximum", B("P5 1 1 0\n\x01"), "maximum"},
      {"maximum above 16 bits", B("P5 1 1 70000\n\x01\x01"), "maximum"},
      {"other magic", B("P8 1 1 255\n"), "not a portable"},
      {"PAM without ENDHDR", B("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n"), "ENDHDR"},
      {"PAM without size", B("P7\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01"), "image size"},
      {"PAM maximum above 16 bits", B("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 65536\nENDHDR\n\x01"), "maximum"},
      {"PAM depth against tuple type",
       B("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x01\x01\x01"), "depth 3"},
      {"PAM tuple type", B("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n\x01\x01\x01\x01"),
       "tuple type"},
      {"PAM huge, no data", B("P7\nWIDTH 60000\nHEIGHT 60000\nDEPTH 4\nMAXVAL 255\nENDHDR\n"), "too short"},
      {"PAM raster cut off", Cat(B("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n"), {1, 2, 3, 4}),
       "truncated image data"},
      {"no magic", B("hello"), "not a portable"},
      {"header cut off", B("P6 10"), "truncated header"},
      {"raster cut off", Cat(B("P6 2 2 255\n"), {1, 2, 3, 4, 5, 6, 7}), "truncated image data"},
      {"ascii cut off", B("P2 2 2 255 1 2 3"), "truncated image data"},
      {"ascii bitmap cut off", B("P1 2 2 1 0 1"), "truncated image data"},
      {"empty", Bytes{}, "no header"},
  };
  for (const Case& c : cases) {
    auto r = Read(c.file);
    EXPECT_TRUE(r->aborted) << c.name;
    // A substring search, so the wording around the fragment can change without breaking the test.
    EXPECT_NE(r->reason.find(c.reason), std::string::npos) << c.name << ": " << r->reason;
  }
  // Rows read before the data ended stay.
  auto r = Read(Cat(B("P5 2 3 255\n"), {9, 9, 8}));
  EXPECT_TRUE(r->aborted);
  EXPECT_EQ(r->bitmap.GetPixel24(1, 0), Gray(9));
}

TEST(PxmDetect, ContentTest) {
  // Runs the content test on text held in memory. The samples are headers without rasters, so the
  // answer has to come from the header alone.
  auto test = [](const std::string& s) {
    TMemoryStream m(s.data(), s.size());
    return IsPxmStream(m);
  };
  EXPECT_TRUE(test("P6 3 2 255\n"));
  // Comments are accepted before the magic as well as after it, and a P1 header is complete
  // without a maximum.
  EXPECT_TRUE(test("# lead\nP1\n# c\n3 2"));
  // A well-formed header with a zero dimension is refused, and so is the next one, which ends
  // before its height.
  EXPECT_FALSE(test("P6 0 2 255"));
  EXPECT_FALSE(test("P6 3"));
  EXPECT_FALSE(test("P8 3 2"));
  EXPECT_TRUE(test("P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n"));
  // A closed PAM header still fails when HEIGHT is absent.
  EXPECT_FALSE(test("P7\nWIDTH 3\nDEPTH 1\nENDHDR\n"));
  // The magic has to come first, apart from comments; finding it later in the text does not count.
  EXPECT_FALSE(test("hello P6 3 2"));
  const std::string file = "P5 2 1 255\n\x01\x02";
  TMemoryStream m(file.data(), file.size());
  EXPECT_EQ(DetectStreamFormat(m), ioPXM);
}

// ---------------------------------------------------------------- writing

TEST(PxmWrite, FormsByDepth) {
  TIEBitmap rgb(2, 1, ie24RGB);
  rgb.SetPixel24(0, 0, MakeRGB(10, 20, 30));
  rgb.SetPixel24(1, 0, MakeRGB(200, 100, 0));
  struct Case {
    int bps, spp;
    // Gray uses weights 21, 71 and 8 out of 100: (210 + 1420 + 240) / 100 = 18 and (4200 + 7100) /
    // 100 = 113. At 16 bits a byte is repeated, so 0x0a becomes 0x0a0a. Asking for 16 bits with
    // one sample gives plain 8-bit P6. The explicit lengths, such as 11 header bytes plus 6 for
    // 17, keep the trailing zero byte in the string.
    std::string expected;
  } cases[] = {
      {8, 1, std::string("P5 2 1 255\n") + char((10 * 21 + 20 * 71 + 30 * 8) / 100) + char((200 * 21 + 100 * 71) / 100)},
      {8, 3, std::string("P6 2 1 255\n\x0a\x14\x1e\xc8\x64\x00", 17)},
      {16, 3, std::string("P6 2 1 65535\n\x0a\x0a\x14\x14\x1e\x1e\xc8\xc8\x64\x64\x00\x00", 25)},
      {16, 1, std::string("P6 2 1 255\n\x0a\x14\x1e\xc8\x64\x00", 17)},
  };
  // The same bitmap serves all the cases, so writing the gray form first must not take the colour
  // out of it.
  for (const Case& c : cases) {
    TIOParamsVals p;
    p.BitsPerSample = c.bps;
    p.SamplesPerPixel = c.spp;
    EXPECT_EQ(Write(rgb, p), c.expected) << c.bps << "/" << c.spp;
  }
  // One bit: a row of 10 pixels, 1 = black in the file, padding bits clear.
  TIEBitmap mono(10, 1, ie1g);
  // All black, then pixels 1 and 9 set to white. In the file the sense is inverted: the first
  // eight pixels give 10111111, or 0xbf, and the last two give 10 followed by six clear padding
  // bits, or 0x80.
  mono.Fill(0);
  mono.SetPixel1(1, 0, true);
  mono.SetPixel1(9, 0, true);
  // The second pass asks for 8 bits and 3 samples, and a one-bit image must still come out as P4.
  for (int bps : {1, 8}) {
    TIOParamsVals p;
    p.BitsPerSample = bps;
    p.SamplesPerPixel = bps == 1 ? 1 : 3;
    EXPECT_EQ(Write(mono, p), std::string("P4 10 1\n\xbf\x80", 10)) << bps;
  }
  // A 24-bit image asked for as one bit is made black and white first.
  TIOParamsVals p1;
  p1.BitsPerSample = 1;
  p1.SamplesPerPixel = 1;
  // This comes after the other uses of rgb because the writer may change the bitmap it is given.
  const std::string bw = Write(rgb, p1);
  EXPECT_EQ(bw.substr(0, 7), "P4 2 1\n");
  // Seven header bytes plus one byte for the two pixels. The value of that byte is not checked.
  EXPECT_EQ(bw.size(), 8u);
  // 48-bit images keep their words.
  TIEBitmap wide(1, 1, ieRGB48);
  wide.SetPixel48(0, 0, TRGB48{0x1234, 0x5678, 0x9ABC});
  // No depth is set here; the two-byte samples follow from the 48-bit bitmap.
  TIOParamsVals pw;
  EXPECT_EQ(Write(wide, pw), std::string("P6 1 1 65535\n\x12\x34\x56\x78\x9a\xbc", 19));
}

TEST(PxmWrite, CommentsWrittenBackAfterTheMagic) {
  auto r = Read(Cat(B("P5\n#  first  \n# second\n1 1 255\n"), {42}));
  ASSERT_FALSE(r->aborted) << r->reason;
  // The parameters from the read are passed on, so 8 bits and 1 sample select P5 even though the
  // bitmap is 24-bit.
  const std::string out = Write(r->bitmap, r->params);
  // A comment is written as a line break, "# ", the text and another line break, which explains
  // the space after P5 and the blank line between the two comments.
  EXPECT_EQ(out, std::string("P5 \n# first\n\n# second\n1 1 255\n") + char(42));
  auto back = Read(Bytes(out.begin(), out.end()));
  ASSERT_FALSE(back->aborted) << back->reason;
  // The reader must skip that blank line and trim the same way, or comments would change with each
  // load and save.
  EXPECT_EQ(back->params.PxmComments, r->params.PxmComments);
  EXPECT_EQ(back->bitmap.GetPixel24(0, 0), Gray(42));
}

TEST(PxmWrite, ThroughTheIOObject) {
  bmptest::TempDir dir;
  TIEBitmap b(3, 2, ie8g);
  b.Fill(0);
  b.SetPixel8(2, 1, 200);
  // The object works on b through this pointer, so a conversion made while saving is visible in b
  // afterwards.
  TImageIO io(&b);
  io.Params().BitsPerSample = 8;
  io.Params().SamplesPerPixel = 1;
  const std::string file = dir.File("g.pgm");
  io.SaveToFile(file);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(b.PixelFormat(), ie24RGB);  // the saver converts the image itself
  TIEBitmap back;
  TImageIO in(&back);
  in.LoadFromFile(file);
  ASSERT_FALSE(in.AbortFlag) << in.AbortReason;
  EXPECT_EQ(back.GetPixel24(2, 1), Gray(200));
  EXPECT_EQ(in.Params().FileType, ioPXM);
}

// ---------------------------------------------------------------- ImageMagick

bool RunOk(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A small picture with every channel varying.
void Picture(TIEBitmap& b) {
  // The factors keep red at 228 and green at 222 at most, so neither wraps; blue reaches 504 and
  // is reduced modulo 256. A width of 13 is no multiple of 8, so one-bit rows carry three padding
  // bits.
  b.Allocate(13, 7, ie24RGB);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) b.SetPixel24(x, y, MakeRGB(uint8_t(x * 19), uint8_t(y * 37), uint8_t((x * y * 7) % 256)));
}

TEST(PxmMagick, FilesOfEveryKindRoundTrip) {
  if (!bmptest::HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  bmptest::TempDir dir;
  TIEBitmap pic;
  Picture(pic);
  const std::string png = dir.File("pic.png");
  {
    TIOParamsVals p;
    TImageIO io(&pic);
    // The reference picture as a P6 file, turned into PNG by ImageMagick.
    io.SaveToFile(dir.File("pic.ppm"));
    // The loop below converts from this PNG, so a failed save or conversion has to end the test
    // here.
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    ASSERT_TRUE(RunOk("convert '" + dir.File("pic.ppm") + "' '" + png + "'"));
  }
  // Files ImageMagick writes, read by us, compared with ImageMagick's own
  // decoding.
  struct Case {
    const char* name;
    const char* options;
    // What the reader reports after loading. The ASCII file written with 16-bit depth is expected
    // to report 8 bits, unlike the raw 16-bit ones.
    int bps, spp;
  } cases[] = {
      {"plain.pbm", "-threshold 50% -compress none", 1, 1}, {"raw.pbm", "-threshold 50%", 1, 1},
      {"plain.pgm", "-colorspace gray -compress none", 8, 1}, {"raw.pgm", "-colorspace gray -depth 8", 8, 1},
      {"raw16.pgm", "-colorspace gray -depth 16", 16, 1},     {"plain.ppm", "-compress none -depth 8", 8, 3},
      {"raw.ppm", "-depth 8", 8, 3},                          {"raw16.ppm", "-depth 16", 16, 3},
      {"plain16.ppm", "-compress none -depth 16", 8, 3},
  };
  for (const Case& c : cases) {
    const std::string file = dir.File(c.name);
    ASSERT_TRUE(RunOk("convert '" + png + "' " + c.options + " '" + file + "'")) << c.name;
    TIEBitmap ours;
    TImageIO io(&ours);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.AbortFlag) << c.name << ": " << io.AbortReason;
    EXPECT_EQ(io.Params().BitsPerSample, c.bps) << c.name;
    EXPECT_EQ(io.Params().SamplesPerPixel, c.spp) << c.name;
    bmptest::Rgba ref;
    ASSERT_TRUE(bmptest::DecodeWithImageMagick(file, ref)) << c.name;
    ASSERT_EQ(ref.width, ours.Width());
    ASSERT_EQ(ref.height, ours.Height());
    int bad = 0;
    for (int y = 0; y < ref.height; ++y)
      for (int x = 0; x < ref.width; ++x) {
        const TRGB o = ours.GetPixelAs24(x, y);
        const uint8_t* q = ref.At(x, y);
        // One step of difference is allowed because 16-bit samples may be reduced differently: 400
        // / 257 is 1.56, which truncates to 1 and rounds to 2.
        if (std::abs(o.r - q[0]) > 1 || std::abs(o.g - q[1]) > 1 || std::abs(o.b - q[2]) > 1) ++bad;
      }
    EXPECT_EQ(bad, 0) << c.name;

    // What we write of it, decoded by ImageMagick, is the same picture.
    const std::string again = dir.File(std::string("again_") + c.name);
    // Saved through the same object, so the depth and sample count found by the load choose the
    // form that is written.
    io.SaveToFile(again);
    ASSERT_FALSE(io.AbortFlag) << c.name << ": " << io.AbortReason;
    bmptest::Rgba back;
    ASSERT_TRUE(bmptest::DecodeWithImageMagick(again, back)) << c.name;
    // Must hold before the loop, which indexes both buffers with one counter.
    ASSERT_EQ(back.px.size(), ref.px.size());
    int diff = 0;
    for (size_t i = 0; i < back.px.size(); ++i)
      if (std::abs(int(back.px[i]) - int(ref.px[i])) > 1) ++diff;
    EXPECT_EQ(diff, 0) << c.name;
  }
}

// PAM files (and .pnm ones) written by ImageMagick, read through the load
// bracket, against ImageMagick's own decoding, alpha included.
TEST(PxmMagick, PamAndPnmFilesAsImageMagickReadsThem) {
  if (!bmptest::HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  bmptest::TempDir dir;
  const std::string png = dir.File("pic.png");
  // A picture with a varying alpha channel.
  ASSERT_TRUE(RunOk("convert -size 13x7 gradient:'#FF8000-#0040C0' \\( -size 13x7 gradient:'#FFF-#234' \\) "
                    "-alpha off -compose copy-opacity -composite '" + png + "'"));
  struct Case {
    const char* name;
    const char* options;
    int bps, spp;
    bool alpha;
  } cases[] = {
      {"gray.pam", "-alpha off -colorspace gray -depth 8", 8, 1, false},
      {"gray16.pam", "-alpha off -colorspace gray -depth 16", 16, 1, false},
      {"grayalpha.pam", "-colorspace gray -depth 8", 8, 2, true},
      {"grayalpha16.pam", "-colorspace gray -depth 16", 16, 2, true},
      {"rgb.pam", "-alpha off -depth 8", 8, 3, false},
      {"rgb16.pam", "-alpha off -depth 16", 16, 3, false},
      {"rgba.pam", "-depth 8", 8, 4, true},
      {"rgba16.pam", "-depth 16", 16, 4, true},
      {"bilevel.pam", "-alpha off -threshold 50% -type bilevel", 8, 1, false},
      {"colour.pnm", "-alpha off -depth 8", 8, 3, false},
      {"gray.pnm", "-alpha off -colorspace gray -depth 8", 8, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(c.name);
    ASSERT_TRUE(RunOk("convert '" + png + "' " + c.options + " '" + file + "'"));
    if (std::string(c.name).find(".pam") != std::string::npos) {
      // Confirms that ImageMagick really wrote the PAM form; otherwise the case could pass on some
      // other kind of file. The size check comes first because three bytes are taken from the
      // front.
      const Bytes head = iotest::ReadFile(file);
      ASSERT_GT(head.size(), 3u);
      ASSERT_EQ(std::string(head.begin(), head.begin() + 3), "P7\n");
    }
    TIEBitmap ours;
    TImageIO io(&ours);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    // The reported depth and sample count are not compared for the bilevel file. Its bps entry
    // still matters, as it sets the tolerance further down.
    if (std::string(c.name) != "bilevel.pam") {
      EXPECT_EQ(io.Params().BitsPerSample, c.bps);
      EXPECT_EQ(io.Params().SamplesPerPixel, c.spp);
    }
    EXPECT_EQ(ours.HasAlphaChannel(), c.alpha);
    bmptest::Rgba ref;
    ASSERT_TRUE(bmptest::DecodeWithImageMagick(file, ref));
    ASSERT_EQ(ref.width, ours.Width());
    ASSERT_EQ(ref.height, ours.Height());
    // 16-bit samples: ImageMagick rounds to 8 bits, this codec truncates.
    int worst = 0;
    for (int y = 0; y < ref.height; ++y)
      for (int x = 0; x < ref.width; ++x) {
        const TRGB o = ours.GetPixelAs24(x, y);
        // An image without an alpha channel counts as opaque, so it can be compared with the
        // fourth byte of the reference.
        const uint8_t a = ours.HasAlphaChannel() ? ours.AlphaChannel()->Row(y)[x] : 255;
        const uint8_t* q = ref.At(x, y);
        worst = std::max({worst, std::abs(o.r - q[0]), std::abs(o.g - q[1]), std::abs(o.b - q[2]),
                          std::abs(a - q[3])});
      }
    // 8-bit files have to match exactly, alpha included; the one step is granted to 16-bit files
    // alone.
    EXPECT_LE(worst, c.bps == 16 ? 1 : 0);
  }
  // The content test finds PAM files whatever their name.
  const std::string renamed = dir.File("rgba.bin");
  // Uses the rgba.pam left in the directory by the loop above, so that case must stay in the
  // table.
  ASSERT_TRUE(RunOk("cp '" + dir.File("rgba.pam") + "' '" + renamed + "'"));
  EXPECT_EQ(DetectFileFormat(renamed, false), ioPXM);
}

TEST(PxmRead, PamLayouts) {
  // Without a tuple type the depth names the layout; MAXVAL scales.
  auto r = Read(Cat(B("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 15\nENDHDR\n"), {15, 3}));
  ASSERT_FALSE(r->aborted) << r->reason;
  EXPECT_EQ(r->bitmap.GetPixel24(0, 0), Gray(255));
  // 3 * 255 / 15 is 51.
  EXPECT_EQ(r->bitmap.GetPixel24(1, 0), Gray(51));
  // 16-bit colour kept with NativePixelFormat; comments skipped.
  r = Read(Cat(B("P7\n# made by hand\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 65535\nTUPLTYPE RGB\nENDHDR\n"),
               {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}),
           true);
  ASSERT_FALSE(r->aborted) << r->reason;
  ASSERT_EQ(r->bitmap.PixelFormat(), ieRGB48);
  // The row is read as three 16-bit words in red, green, blue order, already turned from the
  // file's big-endian bytes into native integers.
  const uint16_t* px = reinterpret_cast<const uint16_t*>(r->bitmap.Row(0));
  EXPECT_EQ(px[0], 0x1234);
  EXPECT_EQ(px[1], 0x5678);
  EXPECT_EQ(px[2], 0x9ABC);
  EXPECT_EQ(r->params.BitsPerSample, 16);
  EXPECT_EQ(r->params.SamplesPerPixel, 3);
  // A parameter read stops after the header.
  r = Read(B("P7\nWIDTH 640\nHEIGHT 480\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"), false, true);
  EXPECT_FALSE(r->aborted) << r->reason;
  EXPECT_EQ(r->params.Width, 640);
  EXPECT_EQ(r->params.Height, 480);
  EXPECT_EQ(r->params.SamplesPerPixel, 4);
}

}  // namespace
}  // namespace lumora
