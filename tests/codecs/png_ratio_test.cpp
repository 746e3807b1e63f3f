// The PNG reader's decompression-ratio guard counts the bytes the file
// stores per pixel: large, well-compressed gray and palette images load,
// while a file whose declared size its data cannot hold is still refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/limits.h"
#include "image/stream.h"
#include "io/codecs.h"
#include "io/imageio.h"

namespace lumora {
namespace {

// Builds PNG files in memory and loads them through TImageIO to see which sizes the reader takes
// and which make it abort, then tries the configurable limits directly. FlatPng assembles a file
// with Chunk, which writes its lengths and checksums with Put32. Two of the limit tests change
// settings shared with the rest of the program: they save IELimits(), install smaller values and
// put the saved ones back before their checks on the outcome.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  Put32(png, uint32_t(data.size()));
  // The checksum starts at the type and runs through the data, leaving out the length, so this
  // index is taken after the length is written.
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  Put32(png, uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

// A PNG of one colour: every row filter 0 and zero bytes. `rows` limits
// the rows really stored (fewer = a file that lies about its size).
std::vector<uint8_t> FlatPng(uint32_t w, uint32_t h, int colorType, uint32_t rows) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  Put32(ihdr, w);
  Put32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, uint8_t(colorType), 0, 0, 0});
  Chunk(png, "IHDR", ihdr);
  // The pixel bytes are all zero, so a palette image shows entry 0, whose red value 10 the loading
  // test looks for.
  if (colorType == 3) Chunk(png, "PLTE", {10, 20, 30, 200, 100, 50});
  // The extra byte is the row's filter type: 3000 gray pixels take 3001 bytes, 60000 RGB pixels
  // 180001.
  const size_t rowBytes = size_t(w) * (colorType == 2 ? 3 : 1) + 1;
  std::vector<uint8_t> raw(rowBytes * rows, 0);
  uLongf packed = compressBound(uLong(raw.size()));
  std::vector<uint8_t> z(packed);
  EXPECT_EQ(compress2(z.data(), &packed, raw.data(), uLong(raw.size()), 9), Z_OK);
  z.resize(packed);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  return png;
}

TEST(PngRatio, WellCompressedGrayAndPaletteImagesLoad) {
  const TIECodec* codec = IEFindCodec(ioPNG);
  if (!codec || !codec->Read) GTEST_SKIP() << "no PNG codec";
  for (int colorType : {0, 3}) {
    const std::vector<uint8_t> png = FlatPng(3000, 3000, colorType, 3000);
    // The rows unpack to 3001 x 3000 = 9003000 bytes, so a file below this bound is compressed
    // more than 450 to 1.
    ASSERT_LT(png.size(), 20000u) << "a small file for 9 million pixels";
    TMemoryStream s(png.data(), png.size());
    TIEBitmap bmp;
    TImageIO io(&bmp);
    io.LoadFromStreamAs(s, ioPNG);
    EXPECT_FALSE(io.AbortFlag) << colorType << ": " << io.AbortReason;
    EXPECT_EQ(bmp.Width(), 3000);
    if (colorType == 3 && !io.AbortFlag) {
      EXPECT_EQ(bmp.GetPixel24(1500, 1500).r, 10);
    }
  }
}

TEST(PngRatio, DeclaredSizeBeyondTheDataIsRefused) {
  const TIECodec* codec = IEFindCodec(ioPNG);
  if (!codec || !codec->Read) GTEST_SKIP() << "no PNG codec";
  // 60000 x 60000 RGB declared, a few rows stored.
  const std::vector<uint8_t> png = FlatPng(60000, 60000, 2, 4);
  TMemoryStream s(png.data(), png.size());
  TIEBitmap bmp;
  TImageIO io(&bmp);
  io.LoadFromStreamAs(s, ioPNG);
  EXPECT_TRUE(io.AbortFlag);
}

TEST(Limits, ReadersRefuseImagesBeyondThemAndNameTheLimit) {
  const TIECodec* codec = IEFindCodec(ioPNG);
  if (!codec || !codec->Read) GTEST_SKIP() << "no PNG codec";
  const TIELimits saved = IELimits();
  TIELimits small = saved;
  std::string error;
  ASSERT_TRUE(IEParseLimits("pixels=1M", small, error)) << error;
  EXPECT_EQ(small.Pixels, 1000000);
  IESetLimits(small);
  // 2000 x 2000 is 4000000 pixels, four times the limit just installed.
  const std::vector<uint8_t> png = FlatPng(2000, 2000, 0, 2000);
  TMemoryStream s(png.data(), png.size());
  TIEBitmap bmp;
  TImageIO io(&bmp);
  io.LoadFromStreamAs(s, ioPNG);
  IESetLimits(saved);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_NE(io.AbortReason.find("beyond the limit of 1000000 pixels (raise it with --limit pixels=N)"),
            std::string::npos)
      << io.AbortReason;
}

TEST(Limits, MemoryBudgetSendsLargerImagesToTemporaryFiles) {
  const TIELimits saved = IELimits();
  TIELimits l = saved;
  std::string error;
  ASSERT_TRUE(IEParseLimits("memory=16K", l, error)) << error;
  IESetLimits(l);
  // Both bitmaps must be made while the small budget is in force. Their 24-bit pixels need 300 and
  // 120000 bytes, on either side of 16K.
  TIEBitmap small(10, 10, ie24RGB), large(200, 200, ie24RGB);
  IESetLimits(saved);
  EXPECT_EQ(small.Location(), ieMemory);
  EXPECT_EQ(large.Location(), ieFile);
}

TEST(Limits, ParseAndText) {
  TIELimits l;
  std::string error;
  // The suffix G depends on the key: pixels count in thousands, giving 2000000000, while alloc
  // counts in powers of 1024, giving 1 << 30. The blank after the first comma is accepted.
  ASSERT_TRUE(IEParseLimits("pixels=2G, memory=512MiB,frames=10,alloc=1G,width=70000", l, error)) << error;
  EXPECT_EQ(l.Pixels, 2000000000);
  EXPECT_EQ(l.Memory, int64_t(512) << 20);
  EXPECT_EQ(l.Frames, 10);
  EXPECT_EQ(l.Allocation, int64_t(1) << 30);
  EXPECT_EQ(l.Width, 70000);
  TIELimits back;
  ASSERT_TRUE(IEParseLimits(IELimitsText(l), back, error)) << error;
  EXPECT_EQ(IELimitsText(back), IELimitsText(l));
  // In turn: a key without a value, an unknown key, a negative number, an unknown suffix and an
  // empty text.
  for (const char* bad : {"pixels", "speed=3", "pixels=-1", "memory=12Q", ""}) {
    TIELimits x;
    EXPECT_FALSE(IEParseLimits(bad, x, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace lumora
