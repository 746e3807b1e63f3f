#include "image/colorspace.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumora {
namespace {

// Sets the profile switch for one test and puts it back afterwards.
class ProfileSwitch {
 public:
  explicit ProfileSwitch(bool on) : saved_(IEUseCMYKProfile) { IEUseCMYKProfile = on; }
  ~ProfileSwitch() { IEUseCMYKProfile = saved_; }

 private:
  bool saved_;
};

std::vector<uint8_t> Convert(const std::vector<uint8_t>& in, int inSpace, int outSpace, int count, size_t outSize) {
  std::vector<uint8_t> out(outSize, 0xAA);
  ConvertColors(in.data(), inSpace, out.data(), outSpace, count, nullptr);
  return out;
}

TEST(ColorSpaceTest, ConvertColorsStartsAsTheBuiltInRoutine) {
  EXPECT_EQ(ConvertColors, &IEDefaultConvertColors);
}

TEST(ColorSpaceTest, GrayToBGRRepeatsTheByte) {
  EXPECT_EQ(Convert({77, 0, 255}, iecsGray8, iecsBGR, 3, 9),
            (std::vector<uint8_t>{77, 77, 77, 0, 0, 0, 255, 255, 255}));
}

TEST(ColorSpaceTest, FormulaEdgeCases) {
  ProfileSwitch off(false);
  // No ink at all is white; black gives no colour and K = 1.
  EXPECT_EQ(IECMYK2RGB(TCMYK{255, 255, 255, 255}), MakeRGB(255, 255, 255));
  EXPECT_EQ(IERGB2CMYK(MakeRGB(0, 0, 0)), (TCMYK{0, 0, 0, 1}));
  EXPECT_EQ(Convert({255, 255, 255, 255}, iecsCMYK, iecsBGR, 1, 3), (std::vector<uint8_t>{255, 255, 255}));
  EXPECT_EQ(Convert({0, 0, 0}, iecsBGR, iecsCMYK, 1, 4), (std::vector<uint8_t>{0, 0, 0, 1}));
}

TEST(ColorSpaceTest, FormulaValues) {
  ProfileSwitch off(false);
  struct Case {
    TCMYK cmyk;
    TRGB rgb;
  };
  // R = C*K div 255 and so on, on the stored (255 - ink) bytes.
  const Case toRGB[] = {
      {{200, 100, 50, 128}, MakeRGB(100, 50, 25)},
      {{255, 255, 255, 0}, MakeRGB(0, 0, 0)},
      {{0, 255, 255, 255}, MakeRGB(0, 255, 255)},
      {{254, 1, 128, 254}, MakeRGB(253, 0, 127)},
  };
  for (const Case& c : toRGB) {
    EXPECT_EQ(IECMYK2RGB(c.cmyk), c.rgb);
    EXPECT_EQ(IECMYK2RGBFormula(c.cmyk), c.rgb);
  }
  // K = max(R, G, B), C = R*255 div K and so on.
  const Case toCMYK[] = {
      {{255, 0, 0, 255}, MakeRGB(255, 0, 0)},
      {{255, 127, 63, 100}, MakeRGB(100, 50, 25)},
      {{0, 255, 0, 1}, MakeRGB(0, 1, 0)},
      {{255, 255, 255, 200}, MakeRGB(200, 200, 200)},
  };
  for (const Case& c : toCMYK) {
    EXPECT_EQ(IERGB2CMYK(c.rgb), c.cmyk);
    EXPECT_EQ(IERGB2CMYKFormula(c.rgb), c.cmyk);
  }
  // The formulas hold whatever the switch says.
  ProfileSwitch on(true);
  EXPECT_EQ(IECMYK2RGBFormula(TCMYK{200, 100, 50, 128}), MakeRGB(100, 50, 25));
  EXPECT_EQ(IERGB2CMYKFormula(MakeRGB(100, 50, 25)), (TCMYK{255, 127, 63, 100}));
}

TEST(ColorSpaceTest, RowFormsMatchThePixelForms) {
  for (bool profile : {false, true}) {
    ProfileSwitch sw(profile);
    std::vector<TCMYK> cmyk(1500);
    std::vector<TRGB> rgb(1500);
    for (size_t i = 0; i < cmyk.size(); ++i) {
      cmyk[i] = TCMYK{uint8_t(i * 7), uint8_t(i * 13), uint8_t(i * 29), uint8_t(255 - i % 256)};
      rgb[i] = MakeRGB(uint8_t(i * 3), uint8_t(i * 11), uint8_t(i * 17));
    }
    std::vector<TRGB> rgbOut(cmyk.size());
    std::vector<TCMYK> cmykOut(rgb.size());
    IECMYK2RGBRow(cmyk.data(), rgbOut.data(), int(cmyk.size()));
    IERGB2CMYKRow(rgb.data(), cmykOut.data(), int(rgb.size()));
    for (size_t i = 0; i < cmyk.size(); ++i) {
      ASSERT_EQ(rgbOut[i], IECMYK2RGB(cmyk[i])) << i;
      ASSERT_EQ(cmykOut[i], IERGB2CMYK(rgb[i])) << i;
    }
  }
}

// Values worked out by hand from the sRGB / D65 formulas: L = trunc(L* x 2.55),
// a = trunc(a*), b = trunc(b*).
TEST(ColorSpaceTest, RGBToLabValues) {
  struct Case {
    TRGB rgb;
    TCIELab lab;
  };
  const Case cases[] = {
      {MakeRGB(0, 0, 0), {0, 0, 0}},
      {MakeRGB(255, 255, 255), {255, 0, 0}},  // L* = 100
      {MakeRGB(255, 0, 0), {135, 80, 67}},
      {MakeRGB(0, 255, 0), {223, -86, 83}},
      {MakeRGB(0, 0, 255), {82, 79, -107}},
      {MakeRGB(128, 128, 128), {136, 0, 0}},
      {MakeRGB(200, 100, 50), {136, 36, 45}},
      {MakeRGB(0, 255, 255), {232, -48, -14}},
      {MakeRGB(255, 255, 0), {247, -21, 94}},
      {MakeRGB(10, 10, 10), {6, 0, 0}},  // below the linear threshold: L* = 903.3 Y
      {MakeRGB(1, 2, 3), {1, 0, 0}},
  };
  for (const Case& c : cases) {
    TCIELab lab = IERGB2Lab(c.rgb);
    EXPECT_EQ(int(lab.l), int(c.lab.l)) << int(c.rgb.r) << "," << int(c.rgb.g) << "," << int(c.rgb.b);
    EXPECT_EQ(int(lab.a), int(c.lab.a)) << int(c.rgb.r) << "," << int(c.rgb.g) << "," << int(c.rgb.b);
    EXPECT_EQ(int(lab.b), int(c.lab.b)) << int(c.rgb.r) << "," << int(c.rgb.g) << "," << int(c.rgb.b);
  }
  // Through ConvertColors: a and b land as two's complement bytes.
  EXPECT_EQ(Convert({255, 0, 0}, iecsBGR, iecsCIELab, 1, 3), (std::vector<uint8_t>{82, 79, uint8_t(-107)}));
}

TEST(ColorSpaceTest, LabToRGB) {
  EXPECT_EQ(IELab2RGB(TCIELab{0, 0, 0}), MakeRGB(0, 0, 0));
  EXPECT_EQ(IELab2RGB(TCIELab{255, 0, 0}), MakeRGB(255, 255, 255));
  // Far out of gamut: clamped, never wrapped.
  TRGB p = IELab2RGB(TCIELab{255, 127, -128});
  EXPECT_EQ(p.r, 255);
  EXPECT_EQ(p.b, 255);
  EXPECT_EQ(IELab2RGB(TCIELab{0, -128, 127}).b, 0);
  // The inverse of the forward conversion. The stored bytes keep L* in steps
  // of 1 / 2.55 and whole a* and b*; near zero the sRGB curve is steep, so a
  // channel that should be 0 can come back a few levels up. The values were
  // worked out by hand from the formulas.
  struct Case {
    TRGB colour, back;
  };
  const Case cases[] = {
      {MakeRGB(255, 0, 0), MakeRGB(254, 0, 0)},     {MakeRGB(0, 255, 0), MakeRGB(0, 254, 0)},
      {MakeRGB(0, 0, 255), MakeRGB(14, 0, 253)},    {MakeRGB(255, 255, 255), MakeRGB(255, 255, 255)},
      {MakeRGB(0, 255, 255), MakeRGB(4, 255, 254)}, {MakeRGB(255, 0, 255), MakeRGB(254, 0, 253)},
      {MakeRGB(255, 255, 0), MakeRGB(255, 254, 4)}, {MakeRGB(0, 0, 0), MakeRGB(0, 0, 0)},
  };
  for (const Case& c : cases) {
    TRGB back = IELab2RGB(IERGB2Lab(c.colour));
    EXPECT_EQ(back, c.back) << int(c.colour.r) << "," << int(c.colour.g) << "," << int(c.colour.b) << " -> "
                            << int(back.r) << "," << int(back.g) << "," << int(back.b);
  }
  // Everywhere the full channels come back within two levels.
  for (int v = 0; v < 256; v += 5) {
    const TRGB colours[] = {MakeRGB(255, uint8_t(v), 0), MakeRGB(uint8_t(v), 255, uint8_t(v)),
                            MakeRGB(uint8_t(v), uint8_t(v), uint8_t(v))};
    for (TRGB c : colours) {
      TRGB back = IELab2RGB(IERGB2Lab(c));
      if (c.r == 255) {
        EXPECT_GE(back.r, 253) << v;
      }
      if (c.g == 255) {
        EXPECT_GE(back.g, 253) << v;
      }
      if (c.r == c.g && c.g == c.b) {
        EXPECT_NEAR(back.r, c.r, 2) << v;
        EXPECT_NEAR(back.g, c.g, 2) << v;
        EXPECT_NEAR(back.b, c.b, 2) << v;
      }
    }
  }
}

TEST(ColorSpaceTest, YCbCr) {
  EXPECT_EQ(IEYCbCr2RGB(128, 128, 128), MakeRGB(128, 128, 128));
  EXPECT_EQ(IEYCbCr2RGB(76, 85, 255), MakeRGB(254, 0, 0));
  EXPECT_EQ(IEYCbCr2RGB(255, 255, 255), MakeRGB(255, 121, 255));  // clamped
  EXPECT_EQ(IEYCbCr2RGB(0, 0, 0), MakeRGB(0, 135, 0));
  uint8_t y, cb, cr;
  IERGB2YCbCr(MakeRGB(255, 0, 0), y, cb, cr);
  EXPECT_EQ(y, 76);
  EXPECT_EQ(cb, 85);
  EXPECT_EQ(cr, 255);
  IERGB2YCbCr(MakeRGB(200, 100, 50), y, cb, cr);
  EXPECT_EQ(y, 124);
  EXPECT_EQ(cb, 86);
  EXPECT_EQ(cr, 182);
  EXPECT_EQ(IEYCbCr2RGB(y, cb, cr), MakeRGB(200, 100, 50));
  IERGB2YCbCr(MakeRGB(255, 255, 255), y, cb, cr);
  EXPECT_EQ(y, 255);
  EXPECT_EQ(cb, 128);
  EXPECT_EQ(cr, 128);
}

TEST(ColorSpaceTest, EveryListedPair) {
  ProfileSwitch off(false);
  struct Case {
    int in, out, count;
    std::vector<uint8_t> input, expected;
  };
  const Case cases[] = {
      {iecsRGB, iecsBGR, 2, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
      {iecsBGR, iecsBGR, 2, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      // BGR (25, 50, 100) is red 100: K 100, C 255, M 127, Y 63.
      {iecsBGR, iecsCMYK, 2, {25, 50, 100, 0, 0, 0}, {255, 127, 63, 100, 0, 0, 0, 1}},
      {iecsBGR, iecsCIELab, 2, {0, 0, 255, 255, 255, 255}, {135, 80, 67, 255, 0, 0}},
      {iecsCIELab, iecsBGR, 2, {0, 0, 0, 255, 0, 0}, {0, 0, 0, 255, 255, 255}},
      {iecsYCbCr, iecsBGR, 2, {76, 85, 255, 128, 128, 128}, {0, 0, 254, 128, 128, 128}},
      {iecsCMYK, iecsBGR, 2, {200, 100, 50, 128, 255, 255, 255, 255}, {25, 50, 100, 255, 255, 255}},
      // Ink amounts: inverted first, so (55, 155, 205, 127) is the stored (200, 100, 50, 128).
      {iecsCMYK6F, iecsBGR, 2, {55, 155, 205, 127, 0, 0, 0, 0}, {25, 50, 100, 255, 255, 255}},
      // (30 x 21 + 20 x 71 + 10 x 8) div 100 = 21
      {iecsBGR, iecsGray8, 2, {10, 20, 30, 255, 255, 255}, {21, 255}},
      {iecsGray8, iecsBGR, 2, {77, 3}, {77, 77, 77, 3, 3, 3}},
      // Little-endian words R 0x1234, G 0x5678, B 0x9ABC.
      {iecsRGB48, iecsBGR, 1, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}, {0x9A, 0x56, 0x12}},
      {iecsRGB48_SE, iecsBGR, 1, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}, {0xBC, 0x78, 0x34}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
    std::vector<uint8_t> out = Convert(c.input, c.in, c.out, c.count, c.expected.size() + 1);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), c.expected);
    EXPECT_EQ(out.back(), 0xAA);  // nothing written past count pixels
  }
}

TEST(ColorSpaceTest, OtherPairsLeaveTheOutputUntouched) {
  auto listed = [](int in, int out) {
    if (out == iecsBGR) return in >= 0 && in <= 8;
    return in == iecsBGR && (out == iecsCMYK || out == iecsCIELab || out == iecsGray8);
  };
  std::vector<uint8_t> input(64, 100);
  for (int in = -1; in <= 10; ++in) {
    for (int out = -1; out <= 10; ++out) {
      if (listed(in, out)) continue;
      std::vector<uint8_t> output(64, 0xAA);
      ConvertColors(input.data(), in, output.data(), out, 4, nullptr);
      EXPECT_EQ(output, std::vector<uint8_t>(64, 0xAA)) << in << " -> " << out;
    }
  }
  // No pixels, no work.
  std::vector<uint8_t> output(64, 0xAA);
  ConvertColors(input.data(), iecsGray8, output.data(), iecsBGR, 0, nullptr);
  ConvertColors(input.data(), iecsGray8, output.data(), iecsBGR, -5, nullptr);
  ConvertColors(nullptr, iecsGray8, output.data(), iecsBGR, 4, nullptr);
  EXPECT_EQ(output, std::vector<uint8_t>(64, 0xAA));
}

TEST(ColorSpaceTest, ConvertsInPlace) {
  ProfileSwitch off(false);
  // Growing: gray bytes at the start of the row they expand into.
  std::vector<uint8_t> row = {10, 20, 30, 0, 0, 0, 0, 0, 0};
  ConvertColors(row.data(), iecsGray8, row.data(), iecsBGR, 3, nullptr);
  EXPECT_EQ(row, (std::vector<uint8_t>{10, 10, 10, 20, 20, 20, 30, 30, 30}));
  // Shrinking: CMYK into BGR over the same bytes.
  std::vector<uint8_t> cmyk = {200, 100, 50, 128, 255, 255, 255, 255};
  ConvertColors(cmyk.data(), iecsCMYK, cmyk.data(), iecsBGR, 2, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(cmyk.begin(), cmyk.begin() + 6), (std::vector<uint8_t>{25, 50, 100, 255, 255, 255}));
  std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6};
  ConvertColors(rgb.data(), iecsRGB, rgb.data(), iecsBGR, 2, nullptr);
  EXPECT_EQ(rgb, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
}

TEST(ColorSpaceTest, ProfileTransformsArePlausible) {
  if (!IECMYKProfileAvailable()) GTEST_SKIP() << "no CMYK press profile on this system";
  ProfileSwitch on(true);
  // No ink: paper white stays near white.
  TRGB paper = IECMYK2RGB(TCMYK{255, 255, 255, 255});
  EXPECT_GE(paper.r, 230);
  EXPECT_GE(paper.g, 230);
  EXPECT_GE(paper.b, 230);
  // Full cyan ink alone: little red, much green and blue.
  TRGB cyan = IECMYK2RGB(TCMYK{0, 255, 255, 255});
  EXPECT_LT(cyan.r, 100);
  EXPECT_GT(cyan.g, 100);
  EXPECT_GT(cyan.b, 170);
  EXPECT_NE(cyan, IECMYK2RGBFormula(TCMYK{0, 255, 255, 255}));
  // Full black ink is dark.
  TRGB black = IECMYK2RGB(TCMYK{255, 255, 255, 0});
  EXPECT_LT(int(black.r) + black.g + black.b, 3 * 80);
  // And back: white needs next to no ink, black a lot of it.
  TCMYK white = IERGB2CMYK(MakeRGB(255, 255, 255));
  EXPECT_GE(white.c, 240);
  EXPECT_GE(white.m, 240);
  EXPECT_GE(white.y, 240);
  EXPECT_GE(white.k, 240);
  TCMYK dark = IERGB2CMYK(MakeRGB(0, 0, 0));
  EXPECT_LT(dark.k, 100);
  EXPECT_NE(dark, IERGB2CMYKFormula(MakeRGB(0, 0, 0)));
  // A pure cyan colour asks for cyan ink and little magenta.
  TCMYK c = IERGB2CMYK(MakeRGB(0, 255, 255));
  EXPECT_LT(c.c, 128);
  EXPECT_GT(c.m, 128);
  // ConvertColors follows the switch.
  std::vector<uint8_t> out = Convert({0, 255, 255, 255}, iecsCMYK, iecsBGR, 1, 3);
  EXPECT_EQ(out, (std::vector<uint8_t>{cyan.b, cyan.g, cyan.r}));
}

TEST(ColorSpaceTest, SwitchOffUsesTheFormulaEvenWithAProfile) {
  ProfileSwitch off(false);
  for (int v = 0; v < 256; v += 15) {
    TCMYK p{uint8_t(v), uint8_t(255 - v), uint8_t(v / 2), uint8_t(200)};
    EXPECT_EQ(IECMYK2RGB(p), IECMYK2RGBFormula(p));
    TRGB q = MakeRGB(uint8_t(v), uint8_t(255 - v), uint8_t(v / 3));
    EXPECT_EQ(IERGB2CMYK(q), IERGB2CMYKFormula(q));
  }
}

// The profile search runs once per process, so these tests look at it in a
// fresh child process (a death test re-run of this one test).
class ProfileSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumora-icc-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Files the search must pass over: garbage under the preferred name, a
    // short file and an RGB profile.
    std::ofstream(dir_ + "/default_cmyk.icc", std::ios::binary) << std::string(300, 'x');
    std::ofstream(dir_ + "/short.icm", std::ios::binary) << "acsp";
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    ASSERT_NE(srgb, nullptr);
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, (dir_ + "/a-srgb.icc").c_str()));
    cmsCloseProfile(srgb);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

// The bodies below run in the child process and exit 0 when all holds.
[[noreturn]] void ChildNoUsableProfile(const std::string& dir) {
  IECMYKProfileSearchPath = {dir, dir + "/missing"};
  IEUseCMYKProfile = true;
  bool ok = !IECMYKProfileAvailable() && IECMYKProfileFile().empty() &&
            IECMYK2RGB(TCMYK{200, 100, 50, 128}) == MakeRGB(100, 50, 25) &&
            IERGB2CMYK(MakeRGB(0, 0, 0)) == TCMYK{0, 0, 0, 1};
  std::exit(ok ? 0 : 1);
}

[[noreturn]] void ChildProfileFound(const std::vector<std::string>& folders, const std::string& expected) {
  IECMYKProfileSearchPath = folders;
  IEUseCMYKProfile = true;
  bool ok = IECMYKProfileAvailable() && IECMYKProfileFile() == expected &&
            IECMYK2RGB(TCMYK{0, 255, 255, 255}) != IECMYK2RGBFormula(TCMYK{0, 255, 255, 255});
  std::exit(ok ? 0 : 1);
}

const char kSystemCMYKProfile[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

TEST_F(ProfileSearchTest, WithoutAUsableProfileTheFormulaApplies) {
  EXPECT_EXIT(ChildNoUsableProfile(dir_), ::testing::ExitedWithCode(0), "");
}

TEST_F(ProfileSearchTest, AnyCMYKProfileInTheFoldersIsTheLastResort) {
  if (!std::filesystem::exists(kSystemCMYKProfile)) GTEST_SKIP() << "no CMYK profile to copy";
  std::filesystem::copy_file(kSystemCMYKProfile, dir_ + "/zz-press.ICC");
  std::vector<std::string> folders = {dir_ + "/missing", dir_};
  EXPECT_EXIT(ChildProfileFound(folders, dir_ + "/zz-press.ICC"), ::testing::ExitedWithCode(0), "");
}

TEST_F(ProfileSearchTest, KnownNamesComeFirst) {
  if (!std::filesystem::exists(kSystemCMYKProfile)) GTEST_SKIP() << "no CMYK profile to copy";
  // A CMYK profile that sorts first under an unknown name, and the press
  // profile under a known name in a later folder.
  std::filesystem::create_directory(dir_ + "/later");
  std::filesystem::copy_file(kSystemCMYKProfile, dir_ + "/0-other.icc");
  std::filesystem::copy_file(kSystemCMYKProfile, dir_ + "/later/USWebCoatedSWOP.icc");
  std::vector<std::string> folders = {dir_, dir_ + "/later"};
  EXPECT_EXIT(ChildProfileFound(folders, dir_ + "/later/USWebCoatedSWOP.icc"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumora
