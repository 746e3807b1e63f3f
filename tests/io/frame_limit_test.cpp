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
      io.Params().TiffPageIndex = i + 1;
      ASSERT_GT(InsertTiffPageIntoFile(tif, &bmp, io.Progress(), io.Params()), 0);
    }
  }
  const TIELimits saved = IELimits();
  TIELimits two = saved;
  two.Frames = 2;
  IESetLimits(two);
  if (haveGif) {
    TIEBitmap out;
    TImageIO r(&out);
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
