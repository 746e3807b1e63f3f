// The dispatcher with the real BMP and WBMP codecs: load and save by
// extension, content detection, parameter reads and the alpha hand-over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "io/imageio.h"
#include "io_test_util.h"

namespace lumora {
namespace {

using namespace iotest;

// Raw RGB bytes of a file decoded by ImageMagick, or empty when it is not
// installed.
Bytes DecodeWithImageMagick(const std::string& file) {
  // Without an executable tool the function returns an empty vector, and the caller then skips the
  // pixel comparison instead of failing.
  const char* tool = "/usr/bin/convert";
  if (access(tool, X_OK) != 0) return {};
  // The single quotes keep a path with spaces one shell word. With -depth 8 and rgb:- the output
  // is three bytes per pixel with no header, so a caller can index it directly.
  std::string cmd = std::string(tool) + " '" + file + "' -depth 8 rgb:- 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  Bytes out;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(p);
  return out;
}

// Gives each pixel its own colour so that swapped channels, shifted columns or flipped rows show
// up. The formulas stay within a byte for the small sizes used here: a 5 x 3 image reaches 160 in
// red and 120 in green.
void Paint(TIEBitmap& b, int w, int h) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel24(x, y, MakeRGB(uint8_t(40 * x), uint8_t(60 * y), uint8_t(200 - x - y)));
}

class DispatchBmp : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests below may assume that both
  // codecs exist.
  void SetUp() override {
    if (!IEFindCodec(ioBMP) || !IEFindCodec(ioWBMP)) GTEST_SKIP() << "BMP codec not built";
  }
  TempDir dir;
};

TEST_F(DispatchBmp, SaveAndLoadByExtension) {
  TIEBitmap img;
  Paint(img, 5, 3);
  TImageIO io(&img);
  io.Params().SetDpiX(72);
  io.Params().SetDpiY(72);
  // The upper-case extension shows that the save look-up ignores case.
  std::string f = dir.File("Picture.BMP");
  io.SaveToFile(f);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(io.Params().FileType, ioBMP);
  EXPECT_EQ(DetectFileFormat(f, true), ioBMP);

  Bytes rgb = DecodeWithImageMagick(f);
  if (!rgb.empty()) {
    ASSERT_EQ(rgb.size(), 5u * 3u * 3u);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        // Rows follow each other without padding: pixel (4, 2) starts at byte (2 * 5 + 4) * 3 = 42
        // of 45.
        const uint8_t* p = &rgb[size_t(y * 5 + x) * 3];
        EXPECT_EQ(p[0], 40 * x);
        EXPECT_EQ(p[1], 60 * y);
        EXPECT_EQ(p[2], 200 - x - y);
      }
  }

  TIEBitmap back;
  TImageIO reader(&back);
  reader.LoadFromFile(f);
  ASSERT_FALSE(reader.AbortFlag) << reader.AbortReason;
  EXPECT_EQ(reader.Params().FileType, ioBMP);
  EXPECT_EQ(reader.Params().FileName, f);
  // BMP files keep the resolution in pixels per metre, so 72 has to survive a conversion both
  // ways: 72 dpi is about 2834.6 per metre.
  EXPECT_EQ(reader.Params().DpiX(), 72);
  ASSERT_EQ(back.Width(), 5);
  ASSERT_EQ(back.Height(), 3);
  // Two opposite corners are compared, (160, 120, 194) and (0, 0, 200), because a vertical or
  // horizontal flip would exchange them.
  EXPECT_EQ(back.GetPixel24(4, 2), img.GetPixel24(4, 2));
  EXPECT_EQ(back.GetPixel24(0, 0), img.GetPixel24(0, 0));

  reader.ReadParams(f);
  EXPECT_FALSE(reader.AbortFlag) << reader.AbortReason;
  EXPECT_EQ(reader.Params().FileType, ioBMP);
  EXPECT_EQ(reader.Params().Width, 5);
  EXPECT_EQ(reader.Params().Height, 3);
}

TEST_F(DispatchBmp, StreamByContent) {
  TIEBitmap img;
  Paint(img, 4, 4);
  TImageIO io(&img);
  TMemoryStream s;
  io.SaveToStream(s, ioBMP);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  // Saving leaves the position behind the written data; detection starts at the current position,
  // so the stream is rewound first.
  s.SetPosition(0);
  TIEBitmap back;
  TImageIO reader(&back);
  reader.LoadFromStream(s);
  ASSERT_FALSE(reader.AbortFlag) << reader.AbortReason;
  EXPECT_EQ(reader.Params().FileType, ioBMP);
  EXPECT_EQ(back.GetPixel24(3, 1), img.GetPixel24(3, 1));
}

TEST_F(DispatchBmp, AlphaFollowsBmpAlphaFromFourthByte) {
  TIEBitmap img;
  Paint(img, 3, 2);
  // Setting one value is enough to give the image an alpha channel; the other pixels count as
  // opaque, which the check for 255 below relies on.
  img.SetAlpha(1, 1, 77);
  TImageIO io(&img);
  io.Params().BmpAlphaFromFourthByte = true;
  std::string f = dir.File("alpha.bmp");
  io.SaveToFile(f);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;

  TIEBitmap back;
  TImageIO reader(&back);
  // The option is needed on both sides: the writer stores the alpha in the fourth byte, and the
  // reader takes that byte as alpha only when asked.
  reader.Params().BmpAlphaFromFourthByte = true;
  reader.LoadFromFile(f);
  ASSERT_FALSE(reader.AbortFlag) << reader.AbortReason;
  ASSERT_TRUE(back.HasAlphaChannel());
  EXPECT_EQ(back.GetAlpha(1, 1), 77);
  EXPECT_EQ(back.GetAlpha(0, 0), 255);

  // The same file and the same image are used again, so this also shows that the alpha of the
  // previous load does not linger.
  reader.Params().BmpAlphaFromFourthByte = false;
  reader.LoadFromFile(f);
  ASSERT_FALSE(reader.AbortFlag) << reader.AbortReason;
  EXPECT_FALSE(back.HasAlphaChannel());
}

TEST_F(DispatchBmp, Wbmp) {
  // Ten pixels at one bit each do not fill whole bytes, so every row ends in padding bits that the
  // codec has to handle.
  TIEBitmap img(10, 3, ie1g);
  img.Fill(0);
  img.SetPixel1(2, 1, true);
  TImageIO io(&img);
  std::string f = dir.File("icon.wbmp");
  io.SaveToFile(f);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(img.PixelFormat(), ie1g);  // ie1g is not converted
  // WBMP is never detected by content; by extension it loads.
  EXPECT_EQ(DetectFileFormat(f, false), 0);
  TIEBitmap back;
  TImageIO reader(&back);
  reader.LoadFromFile(f);
  ASSERT_FALSE(reader.AbortFlag) << reader.AbortReason;
  EXPECT_EQ(reader.Params().FileType, ioWBMP);
  ASSERT_EQ(back.PixelFormat(), ie1g);
  EXPECT_TRUE(back.GetPixel1(2, 1));
  EXPECT_FALSE(back.GetPixel1(3, 1));

  // Another format is first turned into ie24RGB by the saver.
  TIEBitmap gray(4, 4, ie8g);
  gray.Fill(255);
  TImageIO grayIo(&gray);
  grayIo.SaveToFile(dir.File("gray.wbmp"));
  ASSERT_FALSE(grayIo.AbortFlag) << grayIo.AbortReason;
  // The conversion is done on the attached image itself, so the caller's bitmap has changed format
  // after the save.
  EXPECT_EQ(gray.PixelFormat(), ie24RGB);
}

TEST_F(DispatchBmp, BadBmpFailsWithReason) {
  Bytes junk(40, 0);
  // The extension selects the BMP reader, which then has to reject the wrong signature itself and
  // give a reason.
  PutText(junk, 0, "XX");
  std::string f = dir.File("bad.bmp");
  WriteFile(f, junk);
  TIEBitmap back;
  TImageIO reader(&back);
  reader.LoadFromFile(f);
  EXPECT_TRUE(reader.AbortFlag);
  EXPECT_FALSE(reader.AbortReason.empty());
  reader.ReadParams(f);  // content is not BMP: no format
  EXPECT_EQ(reader.Params().FileType, 0);
}

}  // namespace
}  // namespace lumora
