// PSD colour-mode mapping, channel rows and PackBits.
#include "codecs/psd/psd_common.h"

#include <algorithm>

namespace lumora::psd {

// The depth is tested first because the header check lets odd depths such as 5 through; they end
// here as ieNull, which the callers must test before allocating.
TIEPixelFormat FormatOf(int depth, int mode) {
  if (depth == 1) return mode == kModeBitmap ? ie1g : ieNull;
  if (depth == 8) {
    switch (mode) {
      case kModeGray:
      case kModeMultichannel:
      case kModeDuotone: return ie8g;
      case kModeIndexed: return ie8p;
      case kModeRGB: return ie24RGB;
      case kModeCMYK: return ieCMYK;
      case kModeLab: return ieCIELab;
      default: return ieNull;
    }
  }
  if (depth == 32) {
    // Floating-point channels: 16 bits where the buffer has them.
    switch (mode) {
      case kModeGray:
      case kModeMultichannel:
      case kModeDuotone: return ie16g;
      case kModeRGB: return ieRGB48;
      default: return ieNull;
    }
  }
  if (depth == 16) {
    switch (mode) {
      case kModeGray:
      case kModeMultichannel:
      case kModeDuotone: return ie16g;
      case kModeRGB: return ieRGB48;
      // There is no 16-bit buffer for CMYK and Lab here, so PutChannelRow keeps just the high byte
      // of each sample.
      case kModeCMYK: return ieCMYK;
      case kModeLab: return ieCIELab;
      default: return ieNull;
    }
  }
  return ieNull;
}

int ColourChannels(int mode) {
  switch (mode) {
    case kModeRGB:
    case kModeLab: return 3;
    case kModeCMYK: return 4;
    default: return 1;
  }
}

uint16_t Sample16(const uint8_t* data, int x, int depth) {
  // 257 spreads the byte over both halves, so 255 becomes 65535 and 0x80 becomes 0x8080.
  if (depth == 8) return uint16_t(data[x] * 257);
  if (depth == 16) return Be16(data + 2 * x);
  const uint32_t bits = Be32(data + 4 * x);
  float f;
  std::memcpy(&f, &bits, 4);
  if (!(f > 0)) return 0;  // also NaN
  if (f >= 1) return 65535;
  // Adding a half rounds to nearest: 0.5 gives 32767.5 + 0.5 = 32768.
  return uint16_t(f * 65535.0f + 0.5f);
}

// Touches one channel of the row and leaves the others, so a pixel is complete once the caller has
// passed each of its channels. data must hold a full row at the given depth.
void PutChannelRow(TIEBitmap& bitmap, int mode, int depth, int k, int y, const uint8_t* data) {
  const int w = bitmap.Width();
  const int colours = ColourChannels(mode);
  if (k > colours || k < 0) return;
  const bool wide = depth == 16;
  if (k == colours) {
    TIEBitmap* a = bitmap.AlphaChannel();
    if (!a || a->IsEmpty()) return;
    uint8_t* d = a->Row(y);
    for (int x = 0; x < w; ++x) d[x] = Sample8(data, x, depth);
    return;
  }
  uint8_t* row = bitmap.Row(y);
  switch (bitmap.PixelFormat()) {
    case ie1g: {
      const int bytes = (w + 7) / 8;
      // The file's bits have the opposite sense to the buffer's, so each byte is inverted.
      for (int i = 0; i < bytes; ++i) row[i] = uint8_t(~data[i]);
      break;
    }
    case ie8g:
    case ie8p: std::memcpy(row, data, size_t(w)); break;
    case ie24RGB:
      // Channel 0 (red) lands in byte 2 and channel 2 (blue) in byte 0 of the pixel.
      for (int x = 0; x < w; ++x) row[3 * x + 2 - k] = data[x];
      break;
    case ieCMYK:
      for (int x = 0; x < w; ++x) row[4 * x + k] = wide ? data[2 * x] : data[x];
      break;
    case ieCIELab:
      for (int x = 0; x < w; ++x) {
        const uint8_t v = wide ? data[2 * x] : data[x];
        // Lightness stays unsigned; the other two are stored with an offset of 128, so a neutral
        // 128 becomes 0.
        row[3 * x + k] = k == 0 ? v : uint8_t(int(v) - 128);
      }
      break;
    case ie16g:
      for (int x = 0; x < w; ++x) {
        const uint16_t v = Sample16(data, x, depth);
        std::memcpy(row + 2 * x, &v, 2);
      }
      break;
    case ieRGB48:
      for (int x = 0; x < w; ++x) {
        const uint16_t v = Sample16(data, x, depth);
        std::memcpy(row + 6 * x + 2 * k, &v, 2);
      }
      break;
    default: break;
  }
}

bool UnpackBitsRow(const uint8_t* in, size_t size, uint8_t* out, size_t outSize) {
  size_t p = 0, o = 0;
  while (o < outSize) {
    if (p >= size) {
      std::fill(out + o, out + outSize, uint8_t(0));
      return false;
    }
    // A signed control byte: 0..127 copies n + 1 bytes, -1..-127 repeats the next byte 1 - n times
    // (0xFD is -3, four copies), and -128 is skipped as padding.
    const int8_t n = int8_t(in[p++]);
    if (n >= 0) {
      const size_t count = size_t(n) + 1;
      // Two limits apply: avail guards the input and take the output, so a packet longer than the
      // row is cut off instead of overrunning it.
      const size_t avail = std::min(count, size - p);
      const size_t take = std::min(avail, outSize - o);
      std::memcpy(out + o, in + p, take);
      o += take;
      p += avail;
      if (avail < count && o < outSize) {
        std::fill(out + o, out + outSize, uint8_t(0));
        return false;
      }
    } else if (n != -128) {
      if (p >= size) {
        std::fill(out + o, out + outSize, uint8_t(0));
        return false;
      }
      const size_t count = size_t(1 - n);
      const size_t take = std::min(count, outSize - o);
      std::memset(out + o, in[p++], take);
      o += take;
    }
  }
  return true;
}

// Bytes from litStart up to i are pending literals. For 5 5 5 5 9 the output is FD 05 00 09.
void PackBitsRow(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
  size_t i = 0;
  size_t litStart = 0;
  auto flushLiteral = [&](size_t end) {
    while (litStart < end) {
      const size_t n = std::min<size_t>(128, end - litStart);
      out.push_back(uint8_t(n - 1));
      out.insert(out.end(), in + litStart, in + litStart + n);
      litStart += n;
    }
  };
  while (i < size) {
    size_t run = 1;
    while (i + run < size && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 4) {
      flushLiteral(i);
      // A run of 128 gives -127 (0x81), so the no-operation code -128 is never produced.
      out.push_back(uint8_t(int8_t(1 - int(run))));
      out.push_back(in[i]);
      i += run;
      litStart = i;
    } else {
      // A short run stays among the pending literals because litStart does not move.
      i += run;
    }
  }
  flushLiteral(size);
}

}  // namespace lumora::psd
