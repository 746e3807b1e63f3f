// The frame and page limit: a GIF or TIFF with more frames or pages than
// allowed fails with a message naming the limit.
#include <gtest/gtest.h>

#include "codecs/tiff/tiff.h"
#include "image/bitmap.h"
#include "image/limits.h"
#include "io/codecs.h"
#include "io/imageio.h"
#include "tests/io/io_test_util.h"

namespace lumora {
namespace {

// Builds a GIF and a TIFF with three images each under the normal limits, then reads their
// parameters with the limit at 2 and at 3. The codec checks let either half drop out when its
// codec is not built.
TEST(FrameLimit, GifAndTiffBeyondTheLimitFail) {
  iotest::TempDir dir;
  TIEBitmap bmp(4, 4, ie24RGB);
  TImageIO io(&bmp);
  const std::string gif = dir.File("three.gif");
  const TIECodec* g = IEFindCodec(ioGIF);
  const bool haveGif = g && g->Read && g->Write && g->AppendFrame;
  if (haveGif) {
    io.SaveToFile(gif);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    // The save wrote the first frame, so two appended frames make three.
    io.AddGifFrameToFile(gif);
    io.AddGifFrameToFile(gif);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
  const std::string tif = dir.File("three.tif");
  const TIECodec* t = IEFindCodec(ioTIFF);
  const bool haveTiff = t && t->Read && t->Write;
  if (haveTiff) {
    io.SaveToFile(tif);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    for (int i = 0; i < 2; ++i) {
      // The index moves on with each round, 1 and then 2, so the new pages follow the first one. A
      // result above 0 counts as success.
      io.Params().TiffPageIndex = i + 1;
      ASSERT_GT(InsertTiffPageIntoFile(tif, &bmp, io.Progress(), io.Params()), 0);
    }
  }
  // The limits are shared by the whole process. From here to the restoring call at the end only
  // non-fatal checks are used, since a fatal one would return early and leave the small limit in
  // force for later tests.
  const TIELimits saved = IELimits();
  TIELimits two = saved;
  two.Frames = 2;
  IESetLimits(two);
  if (haveGif) {
    TIEBitmap out;
    TImageIO r(&out);
    // Reading the parameters is enough to meet the limit; no pixels need to be decoded.
    r.ReadParams(gif);
    EXPECT_TRUE(r.AbortFlag);
    EXPECT_NE(r.AbortReason.find("beyond the limit of 2 (raise it with --limit frames=N)"), std::string::npos)
        << r.AbortReason;
  }
  if (haveTiff) {
    TIEBitmap out;
    TImageIO r(&out);
    r.ReadParams(tif);
    EXPECT_TRUE(r.AbortFlag);
    EXPECT_NE(r.AbortReason.find("--limit frames=N"), std::string::npos) << r.AbortReason;
  }
  // The limit is inclusive: three images under a limit of three must pass.
  two.Frames = 3;
  IESetLimits(two);
  for (const std::string& f : {gif, tif}) {
    if ((f == gif && !haveGif) || (f == tif && !haveTiff)) continue;
    TIEBitmap out;
    TImageIO r(&out);
    r.ReadParams(f);
    EXPECT_FALSE(r.AbortFlag) << f << ": " << r.AbortReason;
    EXPECT_EQ(r.Params().ImageCount(), 3) << f;
  }
  IESetLimits(saved);
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

// Every reader, reached through the load bracket, refuses an image beyond
// the pixel limit and the reason names the limit.
TEST(PixelLimit, EveryReaderNamesTheLimit) {
  iotest::TempDir dir;
  // 48 x 48 gives 2304 pixels, well above the limit of 100 set later.
  TIEBitmap bmp(48, 48, ie24RGB);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) bmp.SetPixel24(x, y, MakeRGB(uint8_t(x * 5), uint8_t(y * 5), 77));
  TImageIO io(&bmp);
  const TIELimits saved = IELimits();
  int checked = 0;
  for (const char* ext : {".bmp", ".pcx", ".tga", ".tif", ".gif", ".png", ".jpg", ".psd", ".ppm", ".ico", ".wbmp",
                          ".jp2", ".j2k", ".dcx"}) {
    const std::string file = dir.File(std::string("x") + ext);
    // The previous round left the limit at 100, which would make this save or the control load
    // fail.
    IESetLimits(saved);
    io.SaveToFile(file);
    if (io.AbortFlag) continue;  // no writer in this build
    TIEBitmap back;
    TImageIO r(&back);
    // A control load under the normal limits: only a file that loads here is used below, so the
    // later refusal can be put down to the limit.
    r.LoadFromFile(file);
    if (r.AbortFlag) continue;  // no reader in this build
    TIELimits small = saved;
    small.Pixels = 100;
    IESetLimits(small);
    TIEBitmap refused;
    TImageIO s(&refused);
    s.LoadFromFile(file);
    EXPECT_TRUE(s.AbortFlag) << ext;
    EXPECT_NE(s.AbortReason.find("(raise it with --limit pixels=N)"), std::string::npos) << ext << ": "
                                                                                         << s.AbortReason;
    ++checked;
  }
  IESetLimits(saved);
  // Formats without a codec are skipped silently, so this minimum keeps the test from passing with
  // little or nothing checked.
  EXPECT_GE(checked, 8);
}

}  // namespace
}  // namespace lumora
