// What a converted picture shows of its colour profile, its depth and its
// transparency, end to end through the convert command and checked with
// independent tools (ImageMagick, exiftool, pngcheck, libtiff's tiffinfo,
// poppler). Each test skips when its tools are missing.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/convert.h"
#include "app_test_util.h"

namespace lumora {
namespace {

using apptest::Exists;
using apptest::ReadFile;
using apptest::TempFolder;
using apptest::WriteFile;

bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

#define NEED_TOOL(name) \
  if (!HaveTool(name)) GTEST_SKIP() << name << " is not installed"

// ImageMagick itself, not a wrapper in front of it.
const char* const kMagick = "/usr/bin/convert";

// Runs a shell command; its standard output in out (standard error dropped).
int Shell(const std::string& command, std::string* out = nullptr) {
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return -1;
  char buf[65536];
  size_t n = 0;
  std::string text;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The embedded profile as ImageMagick extracts it ("" when none).
std::string ProfileOf(const std::string& file) {
  std::string out;
  Shell(std::string(kMagick) + " " + Quote(file) + " icc:-", &out);
  return out;
}

// Raw samples as ImageMagick decodes them: "rgb", "rgba" or "gray" at 8 or
// 16 bits (16-bit samples little-endian).
std::vector<int> Samples(const std::string& file, const std::string& kind = "rgb", int depth = 8) {
  std::string out;
  Shell(std::string(kMagick) + " " + Quote(file) + " -depth " + std::to_string(depth) + " " + kind + ":-", &out);
  std::vector<int> v;
  if (depth == 16) {
    for (size_t i = 0; i + 1 < out.size(); i += 2) v.push_back(uint8_t(out[i]) | uint8_t(out[i + 1]) << 8);
  } else {
    for (char c : out) v.push_back(uint8_t(c));
  }
  return v;
}

// The largest difference between two sample lists (a large value when their
// lengths differ).
int MaxDifference(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size() || a.empty()) return 1 << 30;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Profiles made with Little CMS: a wide-gamut RGB profile (the Adobe RGB
// (1998) primaries and a gamma of 563/256), sRGB, and a linear gray profile.
std::string SavedProfile(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  std::string bytes(n, '\0');
  cmsSaveProfileToMem(p, bytes.data(), &n);
  cmsCloseProfile(p);
  return bytes;
}

std::string WideRgbProfile(size_t descriptionBytes = 0) {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {g, g, g};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(g);
  if (descriptionBytes > 0) {
    // A long description makes a profile larger than one JPEG segment.
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    const std::string text(descriptionBytes, 'w');
    cmsMLUsetASCII(mlu, "en", "US", text.c_str());
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
  }
  return SavedProfile(p);
}

std::string SRgbProfile() { return SavedProfile(cmsCreate_sRGBProfile()); }

std::string LinearGrayProfile() {
  cmsToneCurve* g = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), g);
  cmsFreeToneCurve(g);
  return SavedProfile(p);
}

class ColorConvertTest : public ::testing::Test {
 protected:
  // The convert command without a terminal.
  int Convert(std::vector<std::string> args) {
    args.insert(args.begin(), {"--yes", "--dest", dst.Dir()});
    out.str("");
    err.str("");
    TCliConvertEnv env;
    return CliConvertWith(args, out, err, env);
  }
  std::string Src(const std::string& name) { return src.File(name); }
  std::string Dst(const std::string& name) { return dst.File(name); }
  // A file of the given profile bytes in the source folder.
  std::string ProfileFile(const std::string& name, const std::string& bytes) {
    WriteFile(Src(name), bytes);
    return Src(name);
  }
  // ImageMagick makes a picture: the arguments before the output name.
  bool Magick(const std::string& args, const std::string& name) {
    return Shell(std::string(kMagick) + " " + args + " " + Quote(Src(name))) == 0 && Exists(Src(name));
  }

  TempFolder src, dst;
  std::ostringstream out, err;
};

// ---------------------------------------------------------------- profiles

TEST_F(ColorConvertTest, ProfileIsKeptInEveryOutputThatHoldsOne) {
  NEED_TOOL(kMagick);
  const std::string wide = WideRgbProfile();
  const std::string icc = ProfileFile("wide.icc", wide);
  ASSERT_TRUE(Magick("-size 40x30 gradient:red-blue -profile " + Quote(icc), "photo.png"));
  ASSERT_TRUE(Magick(Quote(Src("photo.png")) + " -quality 95", "photo.jpg"));
  ASSERT_TRUE(Magick(Quote(Src("photo.png")), "photo.tif"));
  const std::vector<int> before = Samples(Src("photo.png"));
  struct Case {
    const char* type;
    const char* ext;
  };
  for (const char* source : {"photo.png", "photo.jpg", "photo.tif"}) {
    for (const Case& c : {Case{"3", "jpg"}, Case{"4", "png"}, Case{"5", "tif"}, Case{"11", "jp2"}}) {
      SCOPED_TRACE(std::string(source) + " -> " + c.ext);
      TempFolder out1;
      ASSERT_EQ(Convert({"--set", std::string("Type=") + c.type, "--dest", out1.Dir(), Src(source)}), 0) << err.str();
      const std::string file = out1.File("photo." + std::string(c.ext));
      EXPECT_EQ(ProfileOf(file), wide);
      // The pixels are left as they were (the profile says what they mean).
      if (std::string(c.ext) != "jpg" && std::string(source) != "photo.jpg") {
        EXPECT_LE(MaxDifference(Samples(file), before), 1);
      }
    }
  }
  // PSD: resource 1039, as exiftool reads it.
  if (HaveTool("exiftool")) {
    ASSERT_EQ(Convert({"--set", "Type=10", Src("photo.png")}), 0) << err.str();
    std::string bytes;
    Shell("exiftool -b -ICC_Profile " + Quote(Dst("photo.psd")), &bytes);
    EXPECT_EQ(bytes, wide);
  }
  // PNG: an iCCP chunk that pngcheck accepts; TIFF: tag 34675.
  ASSERT_EQ(Convert({"--set", "Type=4", Src("photo.png")}), 0) << err.str();
  ASSERT_EQ(Convert({"--set", "Type=5", Src("photo.png")}), 0) << err.str();
  if (HaveTool("pngcheck")) {
    std::string text;
    EXPECT_EQ(Shell("pngcheck -v " + Quote(Dst("photo.png")), &text), 0) << text;
    EXPECT_NE(text.find("iCCP"), std::string::npos) << text;
  }
  if (HaveTool("tiffinfo")) {
    std::string text;
    Shell("tiffinfo " + Quote(Dst("photo.tif")), &text);
    EXPECT_NE(text.find("ICC Profile: <present>, " + std::to_string(wide.size()) + " bytes"), std::string::npos)
        << text;
  }
  // PDF: the image's colour space is ICCBased.
  if (HaveTool("pdfimages")) {
    ASSERT_EQ(Convert({"--set", "Type=14", Src("photo.png")}), 0) << err.str();
    std::string list;
    Shell("pdfimages -list " + Quote(Dst("photo.pdf")), &list);
    EXPECT_NE(list.find(" icc "), std::string::npos) << list;
  }
}

TEST_F(ColorConvertTest, ProfileLargerThanOneJpegSegmentIsWrittenInChunks) {
  NEED_TOOL(kMagick);
  const std::string big = WideRgbProfile(150000);
  ASSERT_GT(big.size(), size_t(2 * 65519));
  ASSERT_TRUE(Magick("-size 16x16 gradient:green-yellow -profile " + Quote(ProfileFile("big.icc", big)), "big.png"));
  ASSERT_EQ(Convert({"--set", "Type=3", Src("big.png")}), 0) << err.str();
  EXPECT_EQ(ProfileOf(Dst("big.jpg")), big);
  // APP2 segments "ICC_PROFILE" numbered 1 .. n of n, 65519 bytes of the
  // profile in each but the last.
  const int n = int((big.size() + 65518) / 65519);
  const std::string jpg = ReadFile(Dst("big.jpg"));
  int chunks = 0;
  for (size_t at = jpg.find("ICC_PROFILE"); at != std::string::npos; at = jpg.find("ICC_PROFILE", at + 1)) {
    ++chunks;
    EXPECT_EQ(uint8_t(jpg[at + 12]), chunks);
    EXPECT_EQ(uint8_t(jpg[at + 13]), n);
    const size_t length = uint8_t(jpg[at - 2]) << 8 | uint8_t(jpg[at - 1]);
    EXPECT_EQ(length, chunks < n ? 65535 : 2 + 14 + big.size() - size_t(n - 1) * 65519);
  }
  EXPECT_EQ(chunks, n);
}

TEST_F(ColorConvertTest, OutputsWithoutProfilesAndToSrgbGetSrgbPixels) {
  NEED_TOOL(kMagick);
  const std::string icc = ProfileFile("wide.icc", WideRgbProfile());
  const std::string srgb = ProfileFile("srgb.icc", SRgbProfile());
  ASSERT_TRUE(Magick("-size 40x30 gradient:'rgb(220,40,30)'-'rgb(20,200,90)' -profile " + Quote(icc), "photo.png"));
  // ImageMagick's own conversion through the same profiles.
  ASSERT_TRUE(Magick(Quote(Src("photo.png")) + " -profile " + Quote(srgb) + " +profile '*'", "expected.png"));
  const std::vector<int> expected = Samples(Src("expected.png"));
  const std::vector<int> unconverted = Samples(Src("photo.png"));
  ASSERT_GT(MaxDifference(expected, unconverted), 10) << "the profile must make a visible difference";
  struct Case {
    std::vector<std::string> args;
    const char* file;
  };
  const Case cases[] = {
      {{"--set", "Type=1"}, "photo.bmp"},  {{"--set", "Type=7"}, "photo.pcx"},
      {{"--set", "Type=8"}, "photo.tga"},  {{"--set", "Type=12"}, "photo.j2k"},
      {{"--set", "Type=4", "--to-srgb"}, "photo.png"},
      {{"--set", "Type=5", "--set", "ToSRGB=1"}, "photo.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempFolder out1;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--dest", out1.Dir(), Src("photo.png")});
    ASSERT_EQ(Convert(args), 0) << err.str();
    const std::string file = out1.File(c.file);
    EXPECT_EQ(ProfileOf(file), "");
    EXPECT_LE(MaxDifference(Samples(file), expected), 3);
  }
}

TEST_F(ColorConvertTest, GrayProfilesStayWithGrayOutputsAndConvertForColourOnes) {
  NEED_TOOL(kMagick);
  const std::string gray = LinearGrayProfile();
  const std::string icc = ProfileFile("gray.icc", gray);
  const std::string srgb = ProfileFile("srgb.icc", SRgbProfile());
  ASSERT_TRUE(Magick("-size 32x8 gradient:white-black -rotate 90 -colorspace gray -profile " + Quote(icc), "g.jpg"));
  // 256 grays: a gray JPEG and a gray PNG with the profile.
  ASSERT_EQ(Convert({"--set", "Type=3", "--set", "Color=2", Src("g.jpg")}), 0) << err.str();
  ASSERT_EQ(Convert({"--set", "Type=4", "--set", "Color=2", Src("g.jpg")}), 0) << err.str();
  EXPECT_EQ(ProfileOf(Dst("g.jpg")), gray);
  EXPECT_EQ(ProfileOf(Dst("g.png")), gray);
  // True colour (an RGB output of a gray picture) and BMP: sRGB pixels.
  ASSERT_TRUE(Magick(Quote(Src("g.jpg")) + " -profile " + Quote(srgb) + " +profile '*' -type truecolor", "e.png"));
  ASSERT_EQ(Convert({"--set", "Type=1", Src("g.jpg")}), 0) << err.str();
  ASSERT_EQ(Convert({"--set", "Type=4", "--dest", dst.Dir() + "rgb/", Src("g.jpg")}), 0) << err.str();
  const std::vector<int> expected = Samples(Src("e.png"));
  EXPECT_LE(MaxDifference(Samples(Dst("g.bmp")), expected), 3);
  EXPECT_LE(MaxDifference(Samples(Dst("rgb/g.png")), expected), 3);
  EXPECT_EQ(ProfileOf(Dst("rgb/g.png")), "");
}

TEST_F(ColorConvertTest, BrokenProfileIsLeftOutWithANote) {
  NEED_TOOL(kMagick);
  const std::string icc = ProfileFile("wide.icc", WideRgbProfile());
  ASSERT_TRUE(Magick("-size 16x16 gradient:red-blue -profile " + Quote(icc), "p.jpg"));
  std::string jpg = ReadFile(Src("p.jpg"));
  const size_t at = jpg.find(std::string("ICC_PROFILE\0", 12));
  ASSERT_NE(at, std::string::npos);
  struct Case {
    const char* name;
    size_t offset;  // into the profile
    std::string bytes;
    const char* note;
  };
  const Case cases[] = {
      {"cut.jpg", 0, std::string("\x00\x01\x86\xA0", 4), "the colour profile is cut short"},
      {"bad.jpg", 36, "XXXX", "the colour profile could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string broken = jpg;
    broken.replace(at + 14 + c.offset, c.bytes.size(), c.bytes);
    WriteFile(Src(c.name), broken);
    ASSERT_EQ(Convert({"--set", "Type=4", Src(c.name)}), 0) << err.str();
    const std::string png = Dst(std::string(c.name, 3) + ".png");
    ASSERT_TRUE(Exists(png));
    EXPECT_EQ(ProfileOf(png), "");
    EXPECT_NE(out.str().find(Src(c.name) + ": " + c.note), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("it was left out"), std::string::npos) << out.str();
  }
}

// ---------------------------------------------------------------- 16 bits

TEST_F(ColorConvertTest, SixteenBitSamplesSurviveIntoSixteenBitOutputs) {
  NEED_TOOL(kMagick);
  ASSERT_TRUE(Magick("-size 40x30 gradient:'#1234F0E0ABCD'-'#FEDC01235678' -depth 16 -define png:bit-depth=16 "
                     "-define png:color-type=2",
                     "deep.png"));
  ASSERT_TRUE(Magick(Quote(Src("deep.png")) + " -depth 16", "deep.tif"));
  ASSERT_TRUE(Magick(Quote(Src("deep.png")) + " -depth 16", "deep.ppm"));
  ASSERT_TRUE(Magick(Quote(Src("deep.png")) + " -depth 16", "deep.psd"));
  const std::vector<int> samples = Samples(Src("deep.png"), "rgb", 16);
  int between = 0;
  for (int v : samples) between += v % 257 != 0;
  ASSERT_GT(between, 100) << "the source must use all 16 bits";
  // Each source into each 16-bit output ("as original" for the PNM).
  for (const char* source : {"deep.png", "deep.tif", "deep.ppm", "deep.psd"}) {
    for (const char* type : {"0", "4", "5", "10"}) {
      SCOPED_TRACE(std::string(source) + " Type=" + type);
      TempFolder out1;
      ASSERT_EQ(Convert({"--set", std::string("Type=") + type, "--dest", out1.Dir(), Src(source)}), 0) << err.str();
      const std::string ext = std::string(type) == "0"   ? std::string(source).substr(5)
                              : std::string(type) == "4" ? "png"
                              : std::string(type) == "5" ? "tif"
                                                         : "psd";
      const std::string file = out1.File("deep." + ext);
      std::string depth;
      Shell("identify -format '%z' " + Quote(file + (ext == "psd" ? "[0]" : "")), &depth);
      EXPECT_EQ(depth, "16");
      EXPECT_EQ(MaxDifference(Samples(file + (ext == "psd" ? "[0]" : ""), "rgb", 16), samples), 0);
    }
  }
  if (HaveTool("pngcheck")) {
    std::string text;
    ASSERT_EQ(Convert({"--set", "Type=4", Src("deep.png")}), 0);
    Shell("pngcheck -v " + Quote(Dst("deep.png")), &text);
    EXPECT_NE(text.find("48-bit RGB"), std::string::npos) << text;
  }
  // 8-bit outputs reduce as before.
  ASSERT_EQ(Convert({"--set", "Type=1", Src("deep.png")}), 0);
  std::string depth;
  Shell("identify -format '%z' " + Quote(Dst("deep.bmp")), &depth);
  EXPECT_EQ(depth, "8");
}

TEST_F(ColorConvertTest, SixteenBitRotationResizeAndToneStayDeep) {
  NEED_TOOL(kMagick);
  ASSERT_TRUE(Magick("-size 40x30 gradient:'#1234F0E0ABCD'-'#FEDC01235678' -depth 16 -define png:bit-depth=16 "
                     "-define png:color-type=2",
                     "deep.png"));
  // A quarter turn to the left is ImageMagick's -rotate -90, sample for sample.
  ASSERT_EQ(Convert({"--set", "Type=5", "--rotate", "90", Src("deep.png")}), 0) << err.str();
  ASSERT_TRUE(Magick(Quote(Src("deep.png")) + " -rotate -90", "turned.png"));
  EXPECT_EQ(MaxDifference(Samples(Dst("deep.tif"), "rgb", 16), Samples(Src("turned.png"), "rgb", 16)), 0);
  // Lanczos to half the size: close to ImageMagick's and still 16 bits deep.
  ASSERT_EQ(Convert({"--set", "Type=4", "--resize", "50%", "--filter", "lanczos", Src("deep.png")}), 0) << err.str();
  ASSERT_TRUE(Magick(Quote(Src("deep.png")) + " -filter Lanczos -resize 50%", "half.png"));
  const std::vector<int> ours = Samples(Dst("deep.png"), "rgb", 16);
  EXPECT_LE(MaxDifference(ours, Samples(Src("half.png"), "rgb", 16)), 65535 * 3 / 100);
  int between = 0;
  for (int v : ours) between += v % 257 != 0;
  EXPECT_GT(between, int(ours.size()) / 4);
  // Brightness adds 257 a step on the 16-bit scale.
  TempFolder out2;
  ASSERT_EQ(Convert({"--set", "Type=4", "--brightness", "10", "--dest", out2.Dir(), Src("deep.png")}), 0);
  const std::vector<int> before = Samples(Src("deep.png"), "rgb", 16);
  std::vector<int> want;
  for (int v : before) want.push_back(std::min(65535, v + 2570));
  EXPECT_EQ(MaxDifference(Samples(out2.File("deep.png"), "rgb", 16), want), 0);
}

// ---------------------------------------------------------------- transparency

TEST_F(ColorConvertTest, GifShowsPixelsAtLeastHalfOpaqueMattedOnWhite) {
  NEED_TOOL(kMagick);
  // Alpha 255, 223, 191, ... 0 across, one colour.
  ASSERT_TRUE(Magick("-size 9x4 xc:'rgb(200,30,40)' \\( -size 4x9 gradient:white-black -rotate -90 \\) "
                     "-compose CopyOpacity -composite",
                     "soft.png"));
  const std::vector<int> in = Samples(Src("soft.png"), "rgba");
  ASSERT_EQ(Convert({"--set", "Type=6", Src("soft.png")}), 0) << err.str();
  const std::vector<int> gif = Samples(Dst("soft.gif"), "rgba");
  ASSERT_EQ(gif.size(), in.size());
  const int rgb[3] = {200, 30, 40};
  int shown = 0;
  for (size_t p = 0; p < in.size() / 4; ++p) {
    const int a = in[4 * p + 3];
    SCOPED_TRACE("alpha " + std::to_string(a));
    if (a < 128) {
      EXPECT_EQ(gif[4 * p + 3], 0);
      continue;
    }
    ++shown;
    EXPECT_EQ(gif[4 * p + 3], 255);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(gif[4 * p + size_t(c)], (rgb[c] * a + 255 * (255 - a)) / 255.0, 2.0);
  }
  EXPECT_GT(shown, 8);
}

TEST_F(ColorConvertTest, BmpAlphaMaskOfTheInfoHeaderIsHonoured) {
  NEED_TOOL(kMagick);
  ASSERT_TRUE(Magick("-size 9x4 xc:'rgb(10,130,250)' \\( -size 4x9 gradient:white-black -rotate -90 \\) "
                     "-compose CopyOpacity -composite",
                     "soft.png"));
  // ImageMagick writes a version 5 header with an alpha mask.
  ASSERT_TRUE(Magick(Quote(Src("soft.png")), "soft.bmp"));
  const std::string bmp = ReadFile(Src("soft.bmp"));
  ASSERT_GE(bmp.size(), size_t(58));
  ASSERT_EQ(uint8_t(bmp[14]), 124);
  ASSERT_EQ(Convert({"--set", "Type=4", Src("soft.bmp")}), 0) << err.str();
  EXPECT_EQ(MaxDifference(Samples(Dst("soft.png"), "rgba"), Samples(Src("soft.png"), "rgba")), 0);
}

// A flat 8-bit RGB PSD of w x 1 pixels with one extra channel, described by
// an alpha channel names resource (a saved selection or spot colour).
std::string PsdWithDescribedExtraChannel(int w) {
  std::string f = "8BPS";
  auto be16 = [&](int v) { f += char(v >> 8), f += char(v); };
  auto be32 = [&](uint32_t v) { be16(int(v >> 16)), be16(int(v & 0xFFFF)); };
  be16(1);
  f += std::string(6, '\0');
  be16(4);
  be32(1);
  be32(uint32_t(w));
  be16(8);
  be16(3);
  be32(0);  // colour mode data
  const std::string name = "\x05Spot1";
  std::string res = "8BIM";
  res += char(0x03), res += char(0xEE);  // 1006
  res += std::string(2, '\0');           // empty name, padded
  res += char(0), res += char(0), res += char(0), res += char(name.size());
  res += name;
  if (res.size() & 1) res += '\0';
  be32(uint32_t(res.size()));
  f += res;
  be32(0);  // no layers
  be16(0);  // raw composite
  for (int c = 0; c < 4; ++c)
    for (int x = 0; x < w; ++x) f += char(c == 3 ? 0 : 40 * (c + 1) + x);
  return f;
}

TEST_F(ColorConvertTest, PsdExtraChannelIsAlphaOnlyWhenMarkedAsTransparency) {
  NEED_TOOL(kMagick);
  // A described extra channel that is not transparency: the picture stays
  // opaque.
  WriteFile(Src("spot.psd"), PsdWithDescribedExtraChannel(3));
  ASSERT_EQ(Convert({"--set", "Type=4", Src("spot.psd")}), 0) << err.str();
  const std::vector<int> rgba = Samples(Dst("spot.png"), "rgba");
  ASSERT_EQ(rgba.size(), size_t(12));
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(rgba[size_t(4 * x + 3)], 255);
    EXPECT_EQ(rgba[size_t(4 * x)], 40 + x);
  }
  // A transparent document (layers, negative layer count): its composite is
  // stored matted on white, as ImageMagick reads it back, and a round trip
  // gives the colours and the alpha of the source.
  ASSERT_TRUE(Magick("-size 9x4 xc:'rgb(200,30,40)' \\( -size 4x9 gradient:white-black -rotate -90 \\) "
                     "-compose CopyOpacity -composite",
                     "soft.png"));
  ASSERT_EQ(Convert({"--set", "Type=10", Src("soft.png")}), 0) << err.str();
  TempFolder back;
  ASSERT_EQ(Convert({"--set", "Type=4", "--dest", back.Dir(), Dst("soft.psd")}), 0) << err.str();
  const std::vector<int> in = Samples(Src("soft.png"), "rgba");
  const std::vector<int> out2 = Samples(back.File("soft.png"), "rgba");
  ASSERT_EQ(in.size(), out2.size());
  for (size_t p = 0; p < in.size() / 4; ++p) {
    EXPECT_EQ(out2[4 * p + 3], in[4 * p + 3]);
    // Colours come back where the alpha leaves enough of them.
    if (in[4 * p + 3] >= 32) {
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(out2[4 * p + size_t(c)], in[4 * p + size_t(c)], 8) << p;
    }
  }
}

}  // namespace
}  // namespace lumora
