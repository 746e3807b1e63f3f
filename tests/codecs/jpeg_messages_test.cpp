// libjpeg's messages reach the user with their parameters filled in by the
// library's own formatter.
#include <gtest/gtest.h>

#include "image/bitmap.h"
#include "image/stream.h"
#include "io/codecs.h"
#include "io/imageio.h"

namespace lumora {
namespace {

TEST(JpegMessages, ParametersAreFilledIn) {
  const TIECodec* codec = IEFindCodec(ioJPEG);
  if (!codec || !codec->Read || !codec->Write) GTEST_SKIP() << "no JPEG codec";
  TIEBitmap bmp(16, 16, ie24RGB);
  TImageIO io(&bmp);
  TMemoryStream jpeg;
  io.SaveToStream(jpeg, ioJPEG);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  std::vector<uint8_t> bytes = jpeg.Data();
  // The first quantization table: FF DB, length, then Pq/Tq.
  size_t dqt = 0;
  for (size_t i = 2; i + 4 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDB) {
      dqt = i;
      break;
    }
  ASSERT_NE(dqt, 0u);
  bytes[dqt + 4] = 0x07;  // table index 7: only 0..3 exist

  TMemoryStream bad(bytes);
  TIEBitmap out;
  TImageIO reader(&out);
  reader.LoadFromStreamAs(bad, ioJPEG);
  ASSERT_TRUE(reader.AbortFlag);
  EXPECT_NE(reader.AbortReason.find("Bogus DQT index 7"), std::string::npos) << reader.AbortReason;
  EXPECT_EQ(reader.AbortReason.find('?'), std::string::npos) << reader.AbortReason;
}

}  // namespace
}  // namespace lumora
