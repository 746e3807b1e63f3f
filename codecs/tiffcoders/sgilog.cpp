// SGILog strips: the byte planes of each row run-length decoded, and the
// LogLuv values turned into luminance and CIE XYZ.
#include "codecs/tiffcoders/sgilog.h"

#include <cmath>
#include <cstring>

namespace lumora {

// One read position runs through the whole strip, and bytes are written straight into their
// interleaved places in dest. On an error, Rows still tells how many complete rows came before it.
TStripDecodeResult SgiLogDecodeStrip(const uint8_t* data, int64_t dataSize, int width, int bytesPerPixel,
                                     int rowCount, uint8_t* dest, ptrdiff_t destStride) {
  TStripDecodeResult r;
  if (!data || dataSize < 0 || width <= 0 || rowCount <= 0 || !dest ||
      (bytesPerPixel != 2 && bytesPerPixel != 4) || destStride < ptrdiff_t(width) * bytesPerPixel) {
    r.Status = TCoderStatus::BadArgs;
    r.Reason = "bad strip arguments";
    return r;
  }
  int64_t pos = 0;
  for (int y = 0; y < rowCount; ++y) {
    uint8_t* row = dest + ptrdiff_t(y) * destStride;
    // Cleared first because a row cut short leaves later planes unwritten; the padding up to
    // destStride is not touched.
    std::memset(row, 0, size_t(width) * size_t(bytesPerPixel));
    // Plane p holds byte (bytesPerPixel - 1 - p) of the little-endian value.
    for (int p = 0; p < bytesPerPixel; ++p) {
      // With 4 bytes per pixel, plane 0 fills offsets 3, 7, 11 and so on, and plane 3 fills 0, 4,
      // 8.
      uint8_t* out = row + (bytesPerPixel - 1 - p);
      int i = 0;
      while (i < width) {
        if (pos >= dataSize) {
          r.Status = TCoderStatus::ShortData;
          r.Reason = "the SGILog data ends early";
          return r;
        }
        const int control = data[pos++];
        if (control >= 128) {
          // 128 means 2 copies and 255 means 129.
          const int run = control - 126;
          if (pos >= dataSize) {
            r.Status = TCoderStatus::ShortData;
            r.Reason = "the SGILog data ends early";
            return r;
          }
          const uint8_t b = data[pos++];
          if (run > width - i) {
            r.Status = TCoderStatus::BadData;
            r.Reason = "an SGILog run overflows its row";
            return r;
          }
          for (int k = 0; k < run; ++k, ++i) out[size_t(i) * size_t(bytesPerPixel)] = b;
        } else {
          // A control byte of 0 passes this test, copies nothing and lets the loop read the next
          // one.
          if (control > width - i) {
            r.Status = TCoderStatus::BadData;
            r.Reason = "an SGILog run overflows its row";
            return r;
          }
          for (int k = 0; k < control; ++k, ++i) {
            if (pos >= dataSize) {
              r.Status = TCoderStatus::ShortData;
              r.Reason = "the SGILog data ends early";
              return r;
            }
            out[size_t(i) * size_t(bytesPerPixel)] = data[pos++];
          }
        }
      }
    }
    r.Rows = y + 1;
  }
  return r;
}

// Bit 15 is the sign and the low 15 bits are the logarithm in steps of 1/256. Code 16384 gives
// 2^(16384.5 / 256 - 64), about 1.0014.
double LogLToLuminance(uint32_t v) {
  const int le = int(v & 0x7FFF);
  if (le == 0) return 0;
  const double y = std::exp2((le + 0.5) / 256.0 - 64.0);
  return (v & 0x8000) ? -y : y;
}

void LogLuvToXyz(uint32_t v, double xyz[3]) {
  const double y = LogLToLuminance(v >> 16);
  xyz[0] = xyz[1] = xyz[2] = 0;
  // Zero and negative luminance both come back as black, with all three values 0.
  if (y <= 0) return;
  const double u = ((v >> 8 & 0xFF) + 0.5) / 410.0, w = ((v & 0xFF) + 0.5) / 410.0;
  // Inverts the CIE u', v' formulas to x, y. The divisor stays above 2, since 16 * w reaches at
  // most about 9.97.
  const double d = 6 * u - 16 * w + 12;
  const double x = 9 * u / d, yy = 4 * w / d;
  if (!(yy > 0)) return;
  xyz[0] = x / yy * y;
  xyz[1] = y;
  xyz[2] = (1 - x - yy) / yy * y;
}

}  // namespace lumora
