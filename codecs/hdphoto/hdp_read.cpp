// HD Photo files decoded by jxrlib into the file's own pixel format, then
// converted to one of the buffer's formats.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/hdphoto/hdp_lib.h"
#include "codecs/hdphoto/hdphoto.h"
#include "codecs/isolated.h"
#include "image/ioparams.h"

namespace lumora {

namespace {

using hdpdetail::THdpDecoder;
using hdpdetail::THdpLayout;
using TLayout = THdpLayout;

std::string Reason(const std::string& text) { return "HD Photo: " + text; }

// samples counts alpha, and the reader takes 4 samples to mean an alpha plane. BGR32 therefore has
// 4 bytes but 3 samples: its last byte is padding.
struct TFormat {
  TLayout layout;
  int bytesPerPixel;  // 0 for the 1-bit format
  int bitsPerSample, samples;
};

const TFormat kFormats[] = {
    {TLayout::Gray8, 1, 8, 1},  {TLayout::Gray16, 2, 16, 1}, {TLayout::BlackWhite, 0, 1, 1},
    {TLayout::RGB24, 3, 8, 3},  {TLayout::BGR24, 3, 8, 3},   {TLayout::BGR32, 4, 8, 3},
    {TLayout::BGRA32, 4, 8, 4}, {TLayout::RGBA32, 4, 8, 4},  {TLayout::RGB48, 6, 16, 3},
    {TLayout::RGBA64, 8, 16, 4},
};

// Null for a layout without a row in the table, which the reader reports as unsupported.
const TFormat* FindFormat(TLayout layout) {
  for (const TFormat& f : kFormats)
    if (f.layout == layout) return &f;
  return nullptr;
}

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Converts one decoded row of the file's format into the bitmap's row (and
// the mask's row).
void ConvertRow(const TFormat& f, const uint8_t* src, int width, bool native, uint8_t* dst, uint8_t* alpha) {
  // Colour goes out blue first in 8-bit rows but red first in native 16-bit rows. The destination
  // must have the format TargetFormat gives for the same native flag.
  for (int x = 0; x < width; ++x) {
    switch (f.layout) {
      case TLayout::Unsupported: break;
      case TLayout::Gray8: dst[x] = src[x]; break;
      // Samples are little-endian: the bytes 34 12 (hex) become 0x1234 in a native row and 0x12,
      // the high byte, in an 8-bit one.
      case TLayout::Gray16:
        if (native)
          reinterpret_cast<uint16_t*>(dst)[x] = U16(src + 2 * x);
        else
          dst[x] = src[2 * x + 1];
        break;
      case TLayout::BlackWhite: {
        // 1 = white in the file and in ie1g.
        const bool white = (src[x / 8] >> (7 - x % 8)) & 1;
        // Changes one bit and keeps its neighbours, highest bit first: pixel 10 is mask 0x20 of
        // byte 1.
        if (white)
          dst[x / 8] = uint8_t(dst[x / 8] | (0x80 >> (x % 8)));
        else
          dst[x / 8] = uint8_t(dst[x / 8] & ~(0x80 >> (x % 8)));
        break;
      }
      case TLayout::RGB24:
      case TLayout::RGBA32: {
        // The step is the file's pixel size, so the same code passes over the fourth byte of
        // RGBA32.
        const uint8_t* s = src + size_t(x) * size_t(f.bytesPerPixel);
        dst[3 * x] = s[2];
        dst[3 * x + 1] = s[1];
        dst[3 * x + 2] = s[0];
        if (alpha && f.layout == TLayout::RGBA32) alpha[x] = s[3];
        break;
      }
      case TLayout::BGR24:
      case TLayout::BGR32:
      case TLayout::BGRA32: {
        const uint8_t* s = src + size_t(x) * size_t(f.bytesPerPixel);
        dst[3 * x] = s[0];
        dst[3 * x + 1] = s[1];
        dst[3 * x + 2] = s[2];
        // BGR32 also has a fourth byte here, but it is not alpha and must not reach the mask.
        if (alpha && f.layout == TLayout::BGRA32) alpha[x] = s[3];
        break;
      }
      case TLayout::RGB48:
      case TLayout::RGBA64: {
        const uint8_t* s = src + size_t(x) * size_t(f.bytesPerPixel);
        if (native) {
          uint16_t* d = reinterpret_cast<uint16_t*>(dst) + size_t(x) * 3;
          d[0] = U16(s);
          d[1] = U16(s + 2);
          d[2] = U16(s + 4);
        } else {
          // The high bytes of blue, green and red, which sit at 5, 3 and 1 of the little-endian
          // pixel.
          dst[3 * x] = s[5];
          dst[3 * x + 1] = s[3];
          dst[3 * x + 2] = s[1];
        }
        // The mask has 8 bits even beside a native 48-bit image, so only the high byte of the
        // alpha is kept.
        if (alpha && f.layout == TLayout::RGBA64) alpha[x] = s[7];
        break;
      }
    }
  }
}

// Must agree with ConvertRow: a narrower format than the one it writes for the same layout and
// flag would make it run past the row.
TIEPixelFormat TargetFormat(const TFormat& f, bool native) {
  switch (f.layout) {
    case TLayout::Gray8: return ie8g;
    case TLayout::Gray16: return native ? ie16g : ie8g;
    case TLayout::BlackWhite: return ie1g;
    case TLayout::RGB48:
    case TLayout::RGBA64: return native ? ieRGB48 : ie24RGB;
    default: return ie24RGB;
  }
}

// What the library's header reading gives.
struct THeader {
  int32_t width = 0, height = 0;
  double resX = 0, resY = 0;
  TLayout layout = TLayout::Unsupported;
  bool cutShort = false;
  int64_t length = 0;
};

// The library asserts (and aborts) on some broken containers and crashes on
// some broken coded images: it reads the file in a child process.
constexpr const char* kLibrary = "the HD Photo decoder";

// Opens the file in the child and returns only the header. On success and on failure the stream is
// put back at its start, since DecodeImage opens it again from there.
bool ReadHeader(TStream& stream, THeader& header, std::string& error) {
  const int64_t start = stream.Position();
  std::string bytes;
  const bool ok = RunIsolated(
      kLibrary,
      [&](std::string& out, std::string& why) {
        THdpDecoder decoder;
        if (!decoder.Open(stream, why)) return false;
        THeader h;
        h.width = decoder.Width();
        h.height = decoder.Height();
        h.resX = decoder.ResolutionX();
        h.resY = decoder.ResolutionY();
        h.layout = decoder.Layout();
        h.cutShort = decoder.CutShort();
        h.length = decoder.Length();
        out.assign(reinterpret_cast<const char*>(&h), sizeof h);
        return true;
      },
      bytes, error);
  stream.SetPosition(start);
  if (!ok) return false;
  // The copy below needs exactly one THeader; any other size counts as a failed decoder.
  if (bytes.size() != sizeof header) {
    error = std::string(kLibrary) + " failed";
    return false;
  }
  std::memcpy(&header, bytes.data(), sizeof header);
  return true;
}

// The decoded rows (stride bytes each, rows of them), made in the child.
bool DecodeImage(TStream& stream, size_t stride, size_t rows, bool alpha, std::string& decoded, std::string& error) {
  // The decoder ReadHeader used ended with its callback, so the file is opened a second time from
  // the same position.
  const int64_t start = stream.Position();
  const bool ok = RunIsolated(
      kLibrary,
      [&](std::string& out, std::string& why) {
        THdpDecoder decoder;
        if (!decoder.Open(stream, why)) return false;
        // Starts as zeros, so bytes the decoder does not write have a defined value.
        out.assign(stride * rows, '\0');
        return decoder.Decode(reinterpret_cast<uint8_t*>(out.data()), stride, alpha, why);
      },
      decoded, error);
  stream.SetPosition(start);
  // The caller indexes by stride and rows without further checks, so a result of another size is
  // refused.
  if (ok && decoded.size() != stride * rows) {
    error = std::string(kLibrary) + " failed";
    return false;
  }
  return ok;
}

}  // namespace

void ReadHdPhotoStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                       TProgressRec& progress, TIEMask* mask) {
  THeader header;
  std::string error;
  if (!ReadHeader(stream, header, error)) {
    progress.Abort(Reason(error));
    return;
  }
  const int width = header.width, height = header.height;
  if (width <= 0 || height <= 0) {
    progress.Abort(Reason("no image size in the file"));
    return;
  }
  // Multiplied in 64 bits, as two 32-bit sides could overflow an int.
  const int64_t pixels = int64_t(width) * height;
  if (pixels > kHdpMaxPixels) {
    progress.Abort(Reason("image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")"));
    return;
  }
  // Small images are exempt. One of 8192 x 8192 has 67108864 pixels and needs at least 16384 bytes
  // of file at 4096 pixels per byte.
  if (pixels > kHdpFreePixels && pixels > header.length * kHdpMaxPixelsPerByte) {
    progress.Abort(Reason("the file is too short for the image it declares"));
    return;
  }
  const TFormat* format = FindFormat(header.layout);
  if (!format) {
    progress.Abort(Reason("unsupported pixel format"));
    return;
  }
  params.Width = params.StoredWidth = width;
  params.Height = params.StoredHeight = height;
  params.BitsPerSample = format->bitsPerSample;
  params.SamplesPerPixel = format->samples;
  params.SetImageCount(1);
  params.FreeColorMap();
  // Rejects infinities, NaN, values below 1 and values from a million up before rounding: 95.9
  // gives 96, and the 0 of a missing resolution gives the default.
  const auto dpi = [](double v) { return std::isfinite(v) && v >= 1 && v < 1e6 ? int(std::lround(v)) : IEDefaultDpiX; };
  params.SetDpiX(dpi(header.resX));
  params.SetDpiY(dpi(header.resY));
  // Comes before the cut-short test, so a parameter read of such a file still succeeds.
  if (parametersOnly || !bitmap) return;

  // The library leaves memory behind when it meets the end of the data, so
  // a file cut short never reaches its decoder.
  if (header.cutShort) {
    progress.Abort(Reason("the file is cut short"));
    return;
  }
  const bool native = params.NativePixelFormat;
  const bool hasAlpha = format->samples == 4;
  // The decoder writes whole macroblock rows: room for 16 more rows and
  // columns than the image has.
  const size_t paddedWidth = size_t(width) + 16;
  // For a width of 100 the padded row is 116 pixels: 348 bytes at 3 bytes each, or 15 bytes at 1
  // bit.
  const size_t stride = format->bytesPerPixel ? paddedWidth * size_t(format->bytesPerPixel) : (paddedWidth + 7) / 8;
  const size_t rows = size_t(height) + 16;
  std::string decodedRows;
  if (!DecodeImage(stream, stride, rows, hasAlpha, decodedRows, error)) {
    progress.Abort(Reason(error));
    return;
  }
  const uint8_t* decoded = reinterpret_cast<const uint8_t*>(decodedRows.data());
  // Allocated only after decoding has worked, so a decoder failure leaves the caller's bitmap as
  // it was.
  if (!bitmap->Allocate(width, height, TargetFormat(*format, native))) {
    progress.Abort(Reason("out of memory"));
    return;
  }
  const bool wantAlpha = hasAlpha && mask;
  if (wantAlpha && !mask->Allocate(width, height, 8)) {
    progress.Abort(Reason("out of memory"));
    return;
  }
  // Takes the first height rows and, in each, width pixels; the padding rows and columns are
  // dropped here.
  for (int y = 0; y < height; ++y) {
    ConvertRow(*format, decoded + size_t(y) * stride, width, native, bitmap->Row(y),
               wantAlpha ? mask->ScanLine(y) : nullptr);
    progress.Report(y + 1, height);
  }
  if (wantAlpha) mask->SyncRect();
}

}  // namespace lumora
