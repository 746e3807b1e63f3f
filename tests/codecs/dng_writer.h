// Small DNG files for the camera RAW tests, the fuzz seeds and the
// benchmark, written with the TIFF codec's directory writer: one Bayer (RGGB)
// CFA image of 16-bit samples, uncompressed, with the colour tags a DNG
// reader needs (a colour matrix that makes the camera's space linear sRGB, the
// as-shot neutral, the white level), and optionally a JPEG preview in the
// first directory with the CFA image as its sub-image.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff_dir.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora::dngtest {

struct TDngSpec {
  int width = 64, height = 48;
  int orientation = 1;
  uint32_t whiteLevel = 4095;
  // Camera response to a neutral grey, red / green / blue.
  std::array<double, 3> asShotNeutral{0.5, 1.0, 0.8};
  // The scene in linear sRGB (0..1) at a pixel, channel 0 red, 1 green, 2 blue.
  std::function<double(int x, int y, int c)> scene = [](int x, int y, int c) {
    if (c == 0) return 0.05 + 0.9 * x / 63.0;
    if (c == 1) return 0.05 + 0.9 * y / 47.0;
    return ((x / 8 + y / 8) % 2) ? 0.7 : 0.2;
  };
  std::string make = "Lumora", model = "Test Camera";
  // A JPEG preview of this size and colour in the first directory (0: none).
  int previewWidth = 0, previewHeight = 0;
  TRGB previewColour = MakeRGB(40, 200, 30);
  // Overrides of the declared size (0: the real one), for lying files.
  uint32_t declaredWidth = 0, declaredHeight = 0;
};

// The CFA colour of a pixel in the RGGB pattern.
inline int CfaColour(int x, int y) { return (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2); }

inline std::vector<uint8_t> MakeDng(const TDngSpec& s) {
  using namespace tiffdetail;
  TMemoryStream out;
  const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  out.WriteBuffer(header, 8);
  TTiffDirWriter dir(out, 0);

  // The CFA samples.
  std::vector<uint8_t> strip(size_t(s.width) * size_t(s.height) * 2);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const int c = CfaColour(x, y);
      double v = s.scene(x, y, c) * s.asShotNeutral[size_t(c)];
      v = std::min(1.0, std::max(0.0, v));
      const uint16_t sample = uint16_t(std::lround(v * s.whiteLevel));
      const size_t at = (size_t(y) * size_t(s.width) + size_t(x)) * 2;
      strip[at] = uint8_t(sample);
      strip[at + 1] = uint8_t(sample >> 8);
    }

  const uint8_t dngVersion[4] = {1, 4, 0, 0};
  const uint8_t cfaPattern[4] = {0, 1, 1, 2};
  // XYZ (D65) to linear sRGB: the camera's space is sRGB.
  const std::vector<double> colorMatrix{3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570};
  auto addCameraTags = [&](TTiffDirWriter& d) {
    d.AddAscii(271, s.make);
    d.AddAscii(272, s.model);
    d.AddShort(274, uint16_t(s.orientation));
    d.AddBytes(50706, kByte, dngVersion, 4);
    d.AddBytes(50707, kByte, dngVersion, 4);
    d.AddAscii(50708, s.make + " " + s.model);
    d.AddRationals(50721, colorMatrix, true);
    d.AddRationals(50728, {s.asShotNeutral[0], s.asShotNeutral[1], s.asShotNeutral[2]});
    d.AddShort(50778, 21);  // D65
  };
  auto addRawTags = [&](TTiffDirWriter& d, uint32_t stripOffset) {
    d.AddLong(254, 0);
    d.AddLong(256, s.declaredWidth ? s.declaredWidth : uint32_t(s.width));
    d.AddLong(257, s.declaredHeight ? s.declaredHeight : uint32_t(s.height));
    d.AddShort(258, 16);
    d.AddShort(259, 1);
    d.AddShort(262, 32803);  // CFA
    d.AddLong(273, stripOffset);
    d.AddShort(277, 1);
    d.AddLong(278, uint32_t(s.height));
    d.AddLong(279, uint32_t(strip.size()));
    d.AddShort(284, 1);
    d.AddShorts(33421, {2, 2});
    d.AddBytes(33422, kByte, cfaPattern, 4);
    d.AddLong(50717, s.whiteLevel);
  };

  uint32_t first = 0;
  if (s.previewWidth <= 0) {
    const uint32_t stripOffset = dir.WriteBlock(strip.data(), strip.size());
    addRawTags(dir, stripOffset);
    addCameraTags(dir);
    first = dir.WriteDirectory(0);
  } else {
    const uint32_t stripOffset = dir.WriteBlock(strip.data(), strip.size());
    addRawTags(dir, stripOffset);
    const uint32_t rawDir = dir.WriteDirectory(0);

    TIEBitmap preview(s.previewWidth, s.previewHeight, ie24RGB);
    preview.Fill(0);
    for (int y = 0; y < s.previewHeight; ++y)
      for (int x = 0; x < s.previewWidth; ++x) preview.SetPixel24(x, y, s.previewColour);
    TMemoryStream jpeg;
    TIOParamsVals jp;
    jp.JpegQuality = 95;
    bool failed = false;
    TProgressRec rec;
    rec.abortFlag = &failed;
    WriteJpegStream(jpeg, &preview, jp, rec);

    TTiffDirWriter d0(out, 0);
    const uint32_t jpegOffset = d0.WriteBlock(jpeg.Memory(), jpeg.Data().size());
    d0.AddLong(254, 1);
    d0.AddLong(256, uint32_t(s.previewWidth));
    d0.AddLong(257, uint32_t(s.previewHeight));
    d0.AddShorts(258, {8, 8, 8});
    d0.AddShort(259, 7);  // JPEG
    d0.AddShort(262, 6);  // YCbCr
    d0.AddLong(273, jpegOffset);
    d0.AddShort(277, 3);
    d0.AddLong(278, uint32_t(s.previewHeight));
    d0.AddLong(279, uint32_t(jpeg.Data().size()));
    d0.AddShort(284, 1);
    d0.AddLong(330, rawDir);
    addCameraTags(d0);
    first = d0.WriteDirectory(0);
  }
  std::vector<uint8_t> bytes = out.Data();
  PutU32LE(bytes.data() + 4, first);
  return bytes;
}

}  // namespace lumora::dngtest
