// Writers refuse outputs their format's size fields cannot express instead
// of writing wrapped fields; the old file stays and no new file is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "image/bitmap.h"
#include "image/limits.h"
#include "io/codecs.h"
#include "io/imageio.h"
#include "tests/io/io_test_util.h"

namespace lumora {
namespace {

struct TLimitGuard {
  explicit TLimitGuard(int64_t v) { IEOutputSizeLimitForTests = v; }
  ~TLimitGuard() { IEOutputSizeLimitForTests = -1; }
};

TEST(FormatSize, BoundedFormatsRefuseLargerOutputs) {
  EXPECT_EQ(IEMaxOutputBytes(ioBMP), int64_t(UINT32_MAX));
  EXPECT_EQ(IEMaxOutputBytes(ioPNG), -1);
  iotest::TempDir dir;
  TIEBitmap bmp(100, 100, ie24RGB);
  // Noise, so that no run-length coding brings the output under the bound.
  uint32_t seed = 12345;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      seed = seed * 1103515245u + 12345u;
      bmp.SetPixel24(x, y, MakeRGB(uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8)));
    }
  TImageIO io(&bmp);
  // A bound of 1000 bytes stands in for 4 GB.
  TLimitGuard guard(1000);
  for (const char* name : {"x.bmp", "x.tif", "x.tga", "x.psd", "x.dcx"}) {
    const std::string path = dir.File(name);
    { std::ofstream(path) << "old"; }
    const int type = IESaveTypeOfExtension(std::filesystem::path(name).extension().string());
    const TIECodec* codec = IEFindCodec(type);
    if (!codec || !codec->Write) continue;
    io.SaveToFile(path);
    EXPECT_TRUE(io.AbortFlag) << name;
    EXPECT_NE(io.AbortReason.find("larger than the format can hold"), std::string::npos) << name << ": "
                                                                                          << io.AbortReason;
    std::ifstream in(path);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "old") << name;
  }
  // Unbounded formats are not affected.
  if (const TIECodec* png = IEFindCodec(ioPNG); png && png->Write) {
    io.SaveToFile(dir.File("x.png"));
    EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  }
}

TEST(FormatSize, PcxRowsBeyondSixteenBits) {
  const TIECodec* codec = IEFindCodec(ioPCX);
  if (!codec || !codec->Write) GTEST_SKIP() << "no PCX writer";
  TIEBitmap bmp(65536, 1, ie24RGB);
  TImageIO io(&bmp);
  io.Params().BitsPerSample = 8;
  io.Params().SamplesPerPixel = 1;
  TMemoryStream out;
  io.SaveToStream(out, ioPCX);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_NE(io.AbortReason.find("65535 bytes"), std::string::npos) << io.AbortReason;
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

TEST(FormatSize, BmpBeyondFourGigabytesIsRefusedBeforeWriting) {
  const TIECodec* codec = IEFindCodec(ioBMP);
  if (!codec || !codec->Write) GTEST_SKIP() << "no BMP writer";
  // 40000 x 40000 at 24 bits is 4.8 GB of rows; the image itself is kept in
  // a temporary file of the same size, so only the header is looked at: an
  // image that cannot even be allocated is skipped.
  const TIELimits saved = IELimits();
  TIELimits large = saved;
  large.Pixels = 2000000000;
  IESetLimits(large);
  struct TRestore {
    TIELimits l;
    ~TRestore() { IESetLimits(l); }
  } restore{saved};
  TIEBitmap bmp;
  bmp.SetLocation(ieFile);
  if (!bmp.Allocate(40000, 40000, ie1g)) GTEST_SKIP() << "no room for the test image";
  TImageIO io(&bmp);
  io.Params().BitsPerSample = 8;
  io.Params().SamplesPerPixel = 3;
  TMemoryStream out;
  io.SaveToStream(out, ioBMP);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_NE(io.AbortReason.find("larger than the format can hold"), std::string::npos) << io.AbortReason;
  EXPECT_LT(out.Size(), 1 << 20) << "refused before the rows were written";
}

}  // namespace
}  // namespace lumora
