// HD Photo reader: files made by jxrlib's own JxrEncApp (gray, 16-bit gray,
// RGB, 48-bit RGB, BGRA with an alpha gradient, lossy RGB) read as
// JxrDecApp decodes them or as the source they were made from, content
// detection, the parameters, the load bracket and bad input.
#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "codecs/hdphoto/hdphoto.h"
#include "image/ioparams.h"
#include "io/detect.h"
#include "io/formats.h"
#include "io/imageio.h"
#include "tests/codecs/png_jpeg_test_util.h"

namespace lumora {
namespace {

using codectest::Bytes;
using codectest::Progress;
using codectest::Quote;
using codectest::ReadFile;
using codectest::RunTool;
using codectest::WriteFile;

#define HDP_NEED_TOOLS()         \
  LUMORA_NEED_TOOL("JxrEncApp"); \
  LUMORA_NEED_TOOL("JxrDecApp")

struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params;
  TIEMask mask;
  Progress progress;
};

void Read(const Bytes& data, Loaded& l, bool parametersOnly = false) {
  TBorrowedMemoryStream in(data.data(), data.size());
  ReadHdPhotoStream(in, &l.bitmap, l.params, parametersOnly, l.progress.rec, &l.mask);
}

constexpr int kW = 40, kH = 30;

// A source picture: 8 or 16 bits, 1 or 3 channels. JxrEncApp takes the
// samples of a 16-bit PNM file in little-endian order.
Bytes Samples(int channels, int maxval) {
  Bytes out;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < channels; ++c) {
        const int v8 = c == 0 ? x * 6 : c == 1 ? y * 8 : 255 - x * 3;
        const int v = maxval > 255 ? v8 * 257 + x : v8;
        out.push_back(uint8_t(v));
        if (maxval > 255) out.push_back(uint8_t(v >> 8));
      }
  return out;
}

// Encodes a PNM source with JxrEncApp (-c pixel format, extra options).
Bytes Encode(const codectest::TempDir& dir, const Bytes& pnm, const std::string& ext, int format,
             const std::string& options = "") {
  const std::string in = dir.File("src." + ext), out = dir.File("x.jxr");
  WriteFile(in, pnm);
  std::remove(out.c_str());
  if (RunTool("JxrEncApp -i " + Quote(in) + " -o " + Quote(out) + " -c " + std::to_string(format) + " " + options) !=
      0)
    return Bytes();
  return ReadFile(out);
}

// JxrDecApp's decoding as an 8-bit PNM's samples.
Bytes Decode(const codectest::TempDir& dir, const Bytes& jxr, const std::string& ext) {
  const std::string in = dir.File("d.jxr"), out = dir.File("d." + ext);
  WriteFile(in, jxr);
  std::remove(out.c_str());
  if (RunTool("JxrDecApp -i " + Quote(in) + " -o " + Quote(out)) != 0) return Bytes();
  const Bytes pnm = ReadFile(out);
  // Skip the three header fields and the white space after them.
  size_t i = 0;
  for (int k = 0; k < 4 && i < pnm.size(); ++k) {
    while (i < pnm.size() && std::isspace(pnm[i])) ++i;
    while (i < pnm.size() && !std::isspace(pnm[i])) ++i;
  }
  return Bytes(pnm.begin() + long(std::min(pnm.size(), i + 1)), pnm.end());
}

Bytes GrayOf(TIEBitmap& b) {
  Bytes out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out.push_back(b.GetPixel8(x, y));
  return out;
}

TEST(HdPhotoRead, AsTheSourceAndJxrDecApp) {
  HDP_NEED_TOOLS();
  codectest::TempDir dir;
  struct Case {
    const char* name;
    int channels, maxval, format;
    const char* options;
    TIEPixelFormat expected;
    int tolerance;
  };
  const Case cases[] = {
      {"8-bit gray", 1, 255, 2, "", ie8g, 0},
      {"RGB", 3, 255, 9, "", ie24RGB, 0},
      {"16-bit gray reduced", 1, 65535, 3, "", ie8g, 0},
      {"48-bit RGB reduced", 3, 65535, 10, "", ie24RGB, 0},
      {"lossy RGB", 3, 255, 9, "-q 0.6", ie24RGB, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes src = Samples(c.channels, c.maxval);
    const Bytes jxr = Encode(dir, codectest::Pnm(kW, kH, c.channels, src, c.maxval), c.channels == 1 ? "pgm" : "ppm",
                             c.format, c.options);
    ASSERT_FALSE(jxr.empty());
    Loaded l;
    Read(jxr, l);
    ASSERT_FALSE(l.progress.aborted) << l.progress.reason;
    ASSERT_EQ(l.bitmap.PixelFormat(), c.expected);
    ASSERT_EQ(l.bitmap.Width(), kW);
    ASSERT_EQ(l.bitmap.Height(), kH);
    const Bytes ours = c.channels == 1 ? GrayOf(l.bitmap) : codectest::RgbOf(l.bitmap);
    if (c.maxval == 255 && c.tolerance == 0) {
      EXPECT_EQ(codectest::Compare(ours, src).max, 0);
    } else if (c.maxval > 255) {
      Bytes high;
      for (size_t i = 0; i < src.size(); i += 2) high.push_back(src[i + 1]);
      EXPECT_EQ(codectest::Compare(ours, high).max, 0);
    }
    if (c.maxval == 255) {
      const Bytes ref = Decode(dir, jxr, c.channels == 1 ? "pgm" : "ppm");
      EXPECT_LE(codectest::Compare(ours, ref).max, c.tolerance);
    }
  }
}

TEST(HdPhotoRead, SixteenBitsKeptAndAlpha) {
  HDP_NEED_TOOLS();
  codectest::TempDir dir;
  {
    const Bytes src = Samples(1, 65535);
    const Bytes jxr = Encode(dir, codectest::Pnm(kW, kH, 1, src, 65535), "pgm", 3);
    ASSERT_FALSE(jxr.empty());
    Loaded l;
    l.params.NativePixelFormat = true;
    Read(jxr, l);
    ASSERT_FALSE(l.progress.aborted) << l.progress.reason;
    ASSERT_EQ(l.bitmap.PixelFormat(), ie16g);
    EXPECT_EQ(l.bitmap.GetPixel16(7, 5), src[2 * (5 * kW + 7)] | (src[2 * (5 * kW + 7) + 1] << 8));
    EXPECT_EQ(l.params.BitsPerSample, 16);
  }
  // BGRA from a TIFF with an alpha gradient (our own TIFF writer).
  TIEBitmap rgba(kW, kH, ie24RGB);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      rgba.SetPixel24(x, y, MakeRGB(uint8_t(x * 6), uint8_t(y * 8), 90));
      rgba.SetAlpha(x, y, uint8_t(x * 255 / (kW - 1)));
    }
  TImageIO io(&rgba);
  io.SaveToFile(dir.File("src.tif"));
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  ASSERT_EQ(RunTool("JxrEncApp -i " + Quote(dir.File("src.tif")) + " -o " + Quote(dir.File("a.jxr")) + " -c 22"), 0);
  Loaded l;
  Read(ReadFile(dir.File("a.jxr")), l);
  ASSERT_FALSE(l.progress.aborted) << l.progress.reason;
  EXPECT_EQ(l.params.SamplesPerPixel, 4);
  ASSERT_FALSE(l.mask.IsEmpty());
  for (int x = 0; x < kW; x += 9) {
    EXPECT_EQ(l.mask.GetPixel(x, 10), x * 255 / (kW - 1)) << x;
    EXPECT_EQ(l.bitmap.GetPixel24(x, 10), MakeRGB(uint8_t(x * 6), 80, 90)) << x;
  }
}

TEST(HdPhotoLoad, DetectionParamsAndBracket) {
  HDP_NEED_TOOLS();
  codectest::TempDir dir;
  const Bytes jxr = Encode(dir, codectest::Pnm(kW, kH, 3, Samples(3, 255)), "ppm", 9, "-q 1.0");
  ASSERT_FALSE(jxr.empty());
  TBorrowedMemoryStream s(jxr.data(), jxr.size());
  EXPECT_EQ(DetectStreamFormat(s), ioHDP);
  Loaded p;
  Read(jxr, p, true);
  ASSERT_FALSE(p.progress.aborted) << p.progress.reason;
  EXPECT_TRUE(p.bitmap.IsEmpty());
  EXPECT_EQ(p.params.Width, kW);
  EXPECT_EQ(p.params.Height, kH);
  EXPECT_EQ(p.params.SamplesPerPixel, 3);
  EXPECT_EQ(p.params.BitsPerSample, 8);
  for (const char* name : {"pic.wdp", "pic.hdp", "pic.JXR"}) {
    SCOPED_TRACE(name);
    const std::string file = dir.File(name);
    WriteFile(file, jxr);
    EXPECT_EQ(DetectFileFormat(file, true), ioHDP);
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    EXPECT_EQ(bitmap.Width(), kW);
    io.SaveToFile(dir.File("out.png"));
    EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  }
}

TEST(HdPhotoBadInput, RefusedWithAReason) {
  HDP_NEED_TOOLS();
  codectest::TempDir dir;
  const Bytes good = Encode(dir, codectest::Pnm(kW, kH, 3, Samples(3, 255)), "ppm", 9);
  ASSERT_FALSE(good.empty());
  Bytes garbage(good.begin(), good.begin() + 40);
  garbage.resize(400, 0x77);
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"container only", garbage},
      {"empty", Bytes()},
      {"not HD Photo", Bytes(300, 0x11)},
  };
  for (const Case& c : cases) {
    Loaded l;
    Read(c.data, l);
    EXPECT_TRUE(l.progress.aborted) << c.name;
    EXPECT_EQ(l.progress.reason.rfind("HD Photo: ", 0), 0u) << c.name << ": " << l.progress.reason;
  }
  // A file cut in its coded data: refused, or decoded with what is there
  // (the missing bytes read as zeros), never a crash.
  Loaded cut;
  Read(Bytes(good.begin(), good.begin() + long(good.size() / 2)), cut);
  if (!cut.progress.aborted) {
    EXPECT_EQ(cut.bitmap.Width(), kW);
  }
}

TEST(HdPhotoBadInput, ContainersTheLibraryAbortsOnFailTheFileOnly) {
  // The gray seed with four bytes of its container changed, as a fuzzer
  // found them: the library asserts on the transformation value and
  // aborts. The reader runs it apart, so the file fails with a reason and
  // the test (the program) goes on.
  Bytes data = ReadFile((std::filesystem::path(LUMORA_SOURCE_DIR) / "fuzz/corpus/hdphoto/gray.jxr").string());
  ASSERT_GT(data.size(), 170u);
  data[48] = 125;
  data[49] = 13;
  data[55] = 107;
  data[169] = 233;
  for (bool parametersOnly : {true, false}) {
    Loaded l;
    Read(data, l, parametersOnly);
    EXPECT_TRUE(l.progress.aborted);
    EXPECT_EQ(l.progress.reason, "HD Photo: the HD Photo decoder crashed (signal 6)");
  }
  // The seed itself still reads, header and pixels.
  Loaded good;
  Read(ReadFile((std::filesystem::path(LUMORA_SOURCE_DIR) / "fuzz/corpus/hdphoto/gray.jxr").string()), good);
  EXPECT_FALSE(good.progress.aborted) << good.progress.reason;
  EXPECT_GT(good.bitmap.Width(), 0);
}

}  // namespace
}  // namespace lumora
