// Camera RAW reader: content detection of the camera formats, the metadata of
// a parameter read, developments of a DNG written by our TIFF directory
// writer compared with LibRaw's own dcraw_emu (full, half size, 16 bits,
// turned), the colours against the scene the file was made from, the preview
// fast path, the load bracket and the batch tool, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "codecs/raw/raw.h"
#include "image/ioparams.h"
#include "io/detect.h"
#include "io/formats.h"
#include "io/imageio.h"
#include "tests/codecs/dng_writer.h"
#include "tests/codecs/png_jpeg_test_util.h"

namespace lumora {
namespace {

using codectest::Bytes;
using codectest::Progress;
using codectest::RunTool;
using dngtest::MakeDng;
using dngtest::TDngSpec;

struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params;
  Progress progress;
};

void Read(const Bytes& data, Loaded& l, bool parametersOnly = false) {
  TBorrowedMemoryStream in(data.data(), data.size());
  ReadRawStream(in, &l.bitmap, l.params, parametersOnly, l.progress.rec);
}

// A binary PPM as written by dcraw_emu: 8 or 16 bits (big-endian) per sample.
struct Ppm {
  int width = 0, height = 0, maxval = 0;
  std::vector<int> samples;  // r, g, b per pixel
  int At(int x, int y, int c) const { return samples[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)]; }
};

bool ParsePpm(const Bytes& d, Ppm& p) {
  size_t i = 0;
  std::string f[4];
  for (int k = 0; k < 4; ++k) {
    while (i < d.size() && std::isspace(d[i])) ++i;
    while (i < d.size() && !std::isspace(d[i])) f[k] += char(d[i++]);
  }
  ++i;
  if (f[0] != "P6") return false;
  p.width = std::stoi(f[1]);
  p.height = std::stoi(f[2]);
  p.maxval = std::stoi(f[3]);
  const size_t n = size_t(p.width) * size_t(p.height) * 3;
  const size_t bytes = p.maxval > 255 ? 2 : 1;
  if (d.size() < i + n * bytes) return false;
  p.samples.resize(n);
  for (size_t k = 0; k < n; ++k)
    p.samples[k] = bytes == 1 ? d[i + k] : (d[i + 2 * k] << 8) | d[i + 2 * k + 1];
  return true;
}

// dcraw_emu's development of the file with the settings our defaults match:
// camera white balance, sRGB primaries and curve, bilinear demosaicing, no
// automatic brightening.
bool DcrawEmu(const std::string& file, const std::string& extra, Ppm& out) {
  Bytes ppm;
  if (RunTool("dcraw_emu -w -o 1 -q 0 -W -g 2.4 12.92 " + extra + " -Z - " + codectest::Quote(file), &ppm) != 0)
    return false;
  return ParsePpm(ppm, out);
}

// Largest difference between a bitmap (ie24RGB or ieRGB48) and a PPM.
int MaxDifference(TIEBitmap& b, const Ppm& p) {
  if (b.Width() != p.width || b.Height() != p.height) return 100000;
  int worst = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      int v[3];
      if (b.PixelFormat() == ieRGB48) {
        const TRGB48 c = b.GetPixel48(x, y);
        v[0] = c.r, v[1] = c.g, v[2] = c.b;
      } else {
        const TRGB c = b.GetPixel24(x, y);
        v[0] = c.r, v[1] = c.g, v[2] = c.b;
      }
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(v[c] - p.At(x, y, c)));
    }
  return worst;
}

// ---------------------------------------------------------------- detection

TEST(RawDetect, CameraSignaturesAndDng) {
  struct Case {
    const char* name;
    Bytes head;
    bool camera;
  };
  auto bytes = [](const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.resize(64, 0);
    return b;
  };
  const Case cases[] = {
      {"CRW", bytes(std::string("II\x1a\0\0\0HEAPCCDR", 14)), true},
      {"CR3", bytes(std::string("\0\0\0\x18" "ftypcrx ", 12)), true},
      {"RAF", bytes("FUJIFILMCCD-RAW 0201"), true},
      {"ORF", bytes(std::string("IIRO\x08\0\0\0", 8)), true},
      {"RW2", bytes(std::string("IIU\0\x08\0\0\0", 8)), true},
      {"X3F", bytes("FOVb\0\0\x02\0"), true},
      {"MRW", bytes(std::string("\0MRM\0\0\0\x20", 8)), true},
      {"text", bytes("just some text that is no image"), false},
      {"MP4", bytes(std::string("\0\0\0\x18" "ftypisom", 12)), false},
  };
  for (const Case& c : cases) {
    TBorrowedMemoryStream s(c.head.data(), c.head.size());
    EXPECT_EQ(IsCameraRawStream(s), c.camera) << c.name;
    EXPECT_EQ(s.Position(), 0) << c.name;
  }
  // A DNG is TIFF-structured: the camera-format test keeps it from the TIFF
  // slot and the camera RAW test takes it, by content and by name.
  const Bytes dng = MakeDng(TDngSpec{});
  TBorrowedMemoryStream s(dng.data(), dng.size());
  EXPECT_EQ(DetectStreamFormat(s), ioRAW);
  codectest::TempDir dir;
  codectest::WriteFile(dir.File("a.dng"), dng);
  EXPECT_EQ(DetectFileFormat(dir.File("a.dng"), true), ioRAW);
  EXPECT_EQ(FileTypeOfExtension(".ARW"), ioRAW);
  EXPECT_EQ(FileTypeOfExtension("cr3"), ioRAW);
}

// ---------------------------------------------------------------- metadata

TEST(RawParams, MetadataWithoutDevelopment) {
  TDngSpec spec;
  spec.orientation = 6;
  Loaded l;
  Read(MakeDng(spec), l, true);
  ASSERT_FALSE(l.progress.aborted) << l.progress.reason;
  EXPECT_TRUE(l.bitmap.IsEmpty());
  // Upright size: the quarter turn swaps the sides.
  EXPECT_EQ(l.params.Width, 48);
  EXPECT_EQ(l.params.Height, 64);
  EXPECT_EQ(l.params.BitsPerSample, 8);
  EXPECT_EQ(l.params.SamplesPerPixel, 3);
  EXPECT_EQ(l.params.ImageCount(), 1);
  EXPECT_EQ(l.params.RawCamera, "Lumora Test Camera");
  EXPECT_EQ(l.params.ExifMake, "Lumora");
  EXPECT_EQ(l.params.ExifModel, "Test Camera");
  EXPECT_TRUE(l.params.ExifPresent);
  EXPECT_EQ(l.params.ExifOrientation, 1);
  l.params.FileType = ioRAW;
  EXPECT_EQ(l.params.FormatDescription(), "Camera RAW (CRW) (Lumora Test Camera)");
}

// ---------------------------------------------------------------- development

struct DevelopCase {
  const char* name;
  int orientation;
  bool native;
  bool half;
  const char* dcrawOptions;
};

TEST(RawDevelop, MatchesDcrawEmu) {
  LUMORA_NEED_TOOL("dcraw_emu");
  const DevelopCase cases[] = {
      {"full", 1, false, false, ""},
      {"turned 90 clockwise", 6, false, false, ""},
      {"turned 180", 3, false, false, ""},
      {"16 bits", 1, true, false, "-6"},
      {"half size", 1, false, true, "-h"},
  };
  codectest::TempDir dir;
  for (const DevelopCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDngSpec spec;
    spec.orientation = c.orientation;
    const Bytes dng = MakeDng(spec);
    const std::string file = dir.File("x.dng");
    codectest::WriteFile(file, dng);
    Loaded l;
    l.params.NativePixelFormat = c.native;
    if (c.half) {
      l.params.LoadMinWidth = 32;
      l.params.LoadMinHeight = 24;
    }
    Read(dng, l);
    ASSERT_FALSE(l.progress.aborted) << l.progress.reason;
    EXPECT_EQ(l.bitmap.PixelFormat(), c.native ? ieRGB48 : ie24RGB);
    EXPECT_EQ(l.params.Width, l.bitmap.Width());
    const bool turned = c.orientation == 6;
    EXPECT_EQ(l.params.StoredWidth, turned ? 48 : 64);
    EXPECT_EQ(l.params.StoredHeight, turned ? 64 : 48);
    EXPECT_EQ(l.bitmap.Width(), (turned ? 48 : 64) / (c.half ? 2 : 1));
    Ppm ref;
    ASSERT_TRUE(DcrawEmu(file, c.dcrawOptions, ref));
    EXPECT_LE(MaxDifference(l.bitmap, ref), c.native ? 257 : 1);
  }
}

// The developed colours are those of the scene the file was made from: the
// camera's white balance undoes the as-shot neutral and the colour matrix
// leads back to sRGB.
TEST(RawDevelop, SceneColoursComeBack) {
  TDngSpec spec;
  spec.scene = [](int x, int, int c) {
    static const double patches[2][3] = {{0.18, 0.18, 0.18}, {0.5, 0.2, 0.05}};
    return patches[x < 32 ? 0 : 1][c];
  };
  Loaded l;
  Read(MakeDng(spec), l);
  ASSERT_FALSE(l.progress.aborted) << l.progress.reason;
  auto srgb = [](double v) {
    return int(std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
  };
  const TRGB grey = l.bitmap.GetPixel24(12, 20), orange = l.bitmap.GetPixel24(50, 20);
  EXPECT_NEAR(grey.r, srgb(0.18), 4);
  EXPECT_NEAR(grey.g, srgb(0.18), 4);
  EXPECT_NEAR(grey.b, srgb(0.18), 4);
  EXPECT_NEAR(orange.r, srgb(0.5), 4);
  EXPECT_NEAR(orange.g, srgb(0.2), 4);
  EXPECT_NEAR(orange.b, srgb(0.05), 4);
}

TEST(RawDevelop, PreviewMeetsASmallHint) {
  TDngSpec spec;
  spec.previewWidth = 32;
  spec.previewHeight = 24;
  spec.orientation = 6;
  const Bytes dng = MakeDng(spec);
  {
    // A hint the preview meets: the preview, turned upright.
    Loaded l;
    l.params.LoadMinWidth = 12;
    l.params.LoadMinHeight = 16;
    Read(dng, l);
    ASSERT_FALSE(l.progress.aborted) << l.progress.reason;
    EXPECT_EQ(l.params.StoredWidth, 48);
    EXPECT_EQ(l.params.StoredHeight, 64);
    ASSERT_GE(l.bitmap.Width(), 12);
    ASSERT_GE(l.bitmap.Height(), 16);
    EXPECT_LT(l.bitmap.Width(), l.bitmap.Height());
    EXPECT_LE(l.bitmap.Width(), 24);
    const TRGB c = l.bitmap.GetPixel24(l.bitmap.Width() / 2, l.bitmap.Height() / 2);
    EXPECT_NEAR(c.r, 40, 8);
    EXPECT_NEAR(c.g, 200, 8);
    EXPECT_NEAR(c.b, 30, 8);
  }
  {
    // Larger than the preview: a development of the sensor data.
    Loaded l;
    l.params.LoadMinWidth = 40;
    l.params.LoadMinHeight = 60;
    Read(dng, l);
    ASSERT_FALSE(l.progress.aborted) << l.progress.reason;
    EXPECT_EQ(l.bitmap.Width(), 48);
    EXPECT_EQ(l.bitmap.Height(), 64);
  }
}

// ---------------------------------------------------------------- bracket

TEST(RawLoad, FileLoadAndBatchToPng) {
  codectest::TempDir dir;
  const std::string in = dir.File("shot.DNG"), out = dir.File("shot.png");
  codectest::WriteFile(in, MakeDng(TDngSpec{}));
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  io.ReadParams(in);
  EXPECT_EQ(io.Params().FileType, ioRAW);
  EXPECT_EQ(io.Params().Width, 64);
  io.LoadFromFile(in);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(bitmap.Width(), 64);
  EXPECT_EQ(bitmap.Height(), 48);
  io.SaveToFile(out);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  TIEBitmap back;
  TImageIO reader(&back);
  reader.LoadFromFile(out);
  ASSERT_FALSE(reader.AbortFlag) << reader.AbortReason;
  EXPECT_EQ(back.GetPixel24(10, 10), bitmap.GetPixel24(10, 10));
}

// ---------------------------------------------------------------- bad input

TEST(RawBadInput, RefusedWithAReason) {
  const Bytes good = MakeDng(TDngSpec{});
  TDngSpec huge;
  huge.declaredWidth = 60000;
  huge.declaredHeight = 40000;
  Bytes truncated(good.begin(), good.begin() + 2000);
  Bytes garbage(5000, 0x5A);
  Bytes empty;
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"huge declared size", MakeDng(huge)},
      {"garbage", garbage},
      {"empty", empty},
  };
  for (const Case& c : cases) {
    Loaded l;
    Read(c.data, l);
    EXPECT_TRUE(l.progress.aborted) << c.name;
    EXPECT_EQ(l.progress.reason.rfind("camera RAW: ", 0), 0u) << c.name << ": " << l.progress.reason;
  }
  // A file cut short (its directory is at the end): refused or partly
  // developed, never a crash.
  Loaded cut;
  Read(truncated, cut);
  if (!cut.progress.aborted) {
    EXPECT_FALSE(cut.bitmap.IsEmpty());
  }
}

TEST(RawBadInput, AbortFlagStopsTheDevelopment) {
  const Bytes dng = MakeDng(TDngSpec{});
  Loaded l;
  int calls = 0;
  l.progress.rec.callback = [&](int) {
    if (++calls == 2) l.progress.aborted = true;
  };
  Read(dng, l);
  EXPECT_TRUE(l.progress.aborted);
  EXPECT_TRUE(l.bitmap.IsEmpty());
}

}  // namespace
}  // namespace lumora
