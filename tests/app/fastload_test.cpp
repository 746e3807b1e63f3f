// Shrink-on-load: a JPEG that the resize makes at least twice smaller is
// decoded at a reduced DCT scale and resampled from there. The output has the
// size the full decode gives and stays close to its pixels; a resize by less
// than half, or a job without the option, decodes in full.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "app/cli/convert.h"
#include "app_test_util.h"
#include "driver_test_util.h"
#include "tests/codecs/dng_writer.h"

namespace lumora {
namespace {

using apptest::ReadFile;
using apptest::TempFolder;
using apptest::WriteFile;
using drivertest::MakeBmp24;
using drivertest::TBmpFile;

class FastLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A smooth picture with odd sides, so that the reduced decode's sizes
    // (rounded up) differ from the exact fractions.
    auto pic = [](int x, int y) {
      return MakeRGB(uint8_t(x * 255 / 642), uint8_t(y * 255 / 482), uint8_t(128 + 100 * std::sin(x / 40.0)));
    };
    WriteFile(src.File("p.bmp"), MakeBmp24(643, 483, pic));
    ASSERT_EQ(Run(dst.Dir(), {"--set", "Type=3", "--set", "JPEG_Com=16", src.File("p.bmp")}), 0) << err.str();
    jpeg = dst.File("p.jpg");
  }
  int Run(const std::string& dest, std::vector<std::string> args) {
    out.str("");
    err.str("");
    args.insert(args.begin(), {"--yes", "--dest", dest, "--set", "FileExists=0"});
    return CliConvertWith(args, out, err, env);
  }
  // The BMP output of the JPEG under the options, full decode or fast.
  TBmpFile Convert(std::vector<std::string> options, bool fast) {
    TempFolder& folder = fast ? fastOut : fullOut;
    options.insert(options.begin(), {"--set", "Type=1", "--set", "Resize=1"});
    if (fast) options.push_back("--fast-load");
    options.push_back(jpeg);
    EXPECT_EQ(Run(folder.Dir(), options), 0) << err.str();
    return TBmpFile::Parse(ReadFile(folder.File("p.bmp")));
  }

  TempFolder src, dst, fullOut, fastOut;
  std::string jpeg;
  std::ostringstream out, err;
  TCliConvertEnv env;
};

double Psnr(const TBmpFile& a, const TBmpFile& b) {
  double sum = 0;
  for (int y = 0; y < a.Height; ++y)
    for (int x = 0; x < a.Width; ++x) {
      const TRGB p = a.Pixel(x, y), q = b.Pixel(x, y);
      for (int d : {p.r - q.r, p.g - q.g, p.b - q.b}) sum += double(d) * d;
    }
  const double mse = sum / (3.0 * a.Width * a.Height);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(FastLoadTest, SameSizeAsTheFullDecodeAndClosePixels) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool reduced;  // the decode is at a reduced scale
  };
  const Case cases[] = {
      {"25 %", {"--set", "Scale=25", "--set", "Filter=5"}, true},
      {"40 % bilinear", {"--set", "Scale=40", "--set", "Filter=3"}, true},
      {"60 %: less than half", {"--set", "Scale=60", "--set", "Filter=5"}, false},
      {"turned, 20 %", {"--set", "Rotate90=1", "--set", "RotateIdx=0", "--set", "Scale=20", "--set", "Filter=5"}, true},
      {"fit 150 x 150", {"--set", "UseScale=0", "--set", "ResizeCut=3", "--set", "Width=150", "--set", "Height=150",
                         "--set", "Filter=5"}, true},
      {"stretch 100 x 300", {"--set", "UseScale=0", "--set", "ResizeCut=0", "--set", "Width=100", "--set",
                             "Height=300", "--set", "Filter=5"}, false},
      {"stretch and cut 90 x 90", {"--set", "UseScale=0", "--set", "ResizeCut=1", "--set", "Width=90", "--set",
                                   "Height=90", "--set", "Filter=5"}, true},
      {"cut", {"--set", "UseScale=0", "--set", "ResizeCut=2", "--set", "Width=50", "--set", "Height=50"}, false},
  };
  for (const Case& c : cases) {
    const TBmpFile full = Convert(c.options, false);
    const TBmpFile fast = Convert(c.options, true);
    ASSERT_TRUE(full.Valid && fast.Valid) << c.name;
    EXPECT_EQ(fast.Width, full.Width) << c.name;
    EXPECT_EQ(fast.Height, full.Height) << c.name;
    if (fast.Width != full.Width || fast.Height != full.Height) continue;
    if (c.reduced) {
      EXPECT_NE(fast.Bytes, full.Bytes) << c.name << ": decoded in full";
      EXPECT_GT(Psnr(fast, full), 32.0) << c.name;
    } else {
      EXPECT_EQ(fast.Bytes, full.Bytes) << c.name;
    }
  }
}

TEST_F(FastLoadTest, StoredInTheSettingsAndTemplates) {
  // The key of the settings file gives the same result as the option.
  const TBmpFile option = Convert({"--set", "Scale=25", "--set", "Filter=5"}, true);
  const TBmpFile key = Convert({"--set", "Scale=25", "--set", "Filter=5", "--set", "FastLoad=1"}, false);
  EXPECT_EQ(option.Bytes, key.Bytes);
}

TEST_F(FastLoadTest, CameraRawDevelopsAtHalfSize) {
  // A 128 x 96 DNG to 25 %: developed at half size (64 x 48), then resampled
  // to the 32 x 24 the full development gives.
  dngtest::TDngSpec spec;
  spec.width = 128;
  spec.height = 96;
  const std::vector<uint8_t> dng = dngtest::MakeDng(spec);
  WriteFile(src.File("p.dng"), std::string(dng.begin(), dng.end()));
  jpeg = src.File("p.dng");
  const std::vector<std::string> options = {"--set", "Scale=25", "--set", "Filter=5"};
  const TBmpFile full = Convert(options, false);
  const TBmpFile fast = Convert(options, true);
  ASSERT_TRUE(full.Valid && fast.Valid);
  EXPECT_EQ(full.Width, 32);
  EXPECT_EQ(full.Height, 24);
  EXPECT_EQ(fast.Width, 32);
  EXPECT_EQ(fast.Height, 24);
  EXPECT_NE(fast.Bytes, full.Bytes) << "developed in full";
  EXPECT_GT(Psnr(fast, full), 25.0);
}

}  // namespace
}  // namespace lumora
