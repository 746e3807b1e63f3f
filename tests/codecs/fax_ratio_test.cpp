// A wide blank page in Group 4 fax coding is a few hundred bytes for
// millions of pixels: the TIFF reader's ratio guard lets it through.
#include <gtest/gtest.h>

#include "codecs/tiff/tiff.h"
#include "image/bitmap.h"
#include "image/stream.h"
#include "io/codecs.h"
#include "io/imageio.h"

namespace lumora {
namespace {

TEST(FaxRatio, WideBlankGroup4PageLoads) {
  const TIECodec* codec = IEFindCodec(ioTIFF);
  if (!codec || !codec->Read || !codec->Write) GTEST_SKIP() << "no TIFF codec";
  TIEBitmap page(100000, 1000, ie1g);
  page.Fill(1.0);  // white
  TImageIO io(&page);
  io.Params().TiffCompression = TIFF_G4FAX;
  io.Params().BitsPerSample = 1;
  io.Params().SamplesPerPixel = 1;
  TMemoryStream file;
  io.SaveToStream(file, ioTIFF);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  ASSERT_LT(file.Size(), 20000) << "12.5 MB of rows in a few kilobytes";
  file.SetPosition(0);
  TIEBitmap back;
  TImageIO r(&back);
  r.LoadFromStreamAs(file, ioTIFF);
  EXPECT_FALSE(r.AbortFlag) << r.AbortReason;
  EXPECT_EQ(back.Width(), 100000);
  EXPECT_EQ(back.Height(), 1000);
}

}  // namespace
}  // namespace lumora
