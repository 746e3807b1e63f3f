// Pieces shared by the PSD reader and writer: the header, the mapping
// between colour modes and buffer formats, channel rows and PackBits.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/bitmap.h"
#include "image/stream.h"

namespace lumora::psd {

enum : int {
  kModeBitmap = 0,
  kModeGray = 1,
  kModeIndexed = 2,
  kModeRGB = 3,
  kModeCMYK = 4,
  kModeMultichannel = 7,
  kModeDuotone = 8,
  kModeLab = 9,
};

// Resource ids.
enum : int {
  kResResolution = 1005,
  kResIptc = 1028,
  kResThumbnail = 1036,
  kResIcc = 1039,
  kResTransparencyIndex = 1047,
  kResXmp = 1060,
};

struct Header {
  int version = 1;  // 2: the large document form (PSB), with 8-byte lengths
  int channels = 0;
  int height = 0, width = 0;
  int depth = 0;
  int mode = 0;
};

inline uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void PutBe16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void PutBe32(std::vector<uint8_t>& b, uint32_t v) {
  PutBe16(b, v >> 16);
  PutBe16(b, v & 0xFFFF);
}

// The buffer format of a depth and colour mode, ieNull when this codec does
// not read that combination.
TIEPixelFormat FormatOf(int depth, int mode);
// Colour channels of a colour mode (the channel after them is alpha).
int ColourChannels(int mode);

// Bytes of one channel row.
inline int64_t RowBytes(int64_t width, int depth) { return (width * depth + 7) / 8; }

// Sample x of a channel row of 8, 16 or 32 bits (32 bits: IEEE floats, 0..1
// clamped, NaN as 0) as 16 or 8 bits.
uint16_t Sample16(const uint8_t* data, int x, int depth);
inline uint8_t Sample8(const uint8_t* data, int x, int depth) {
  return depth == 8 ? data[x] : depth == 16 ? data[2 * x] : uint8_t((Sample16(data, x, depth) * 255u + 32767) / 65535);
}

// Stores channel k of one row (rowBytes bytes of file data) into row y of
// bitmap (format from FormatOf); k == ColourChannels(mode) goes to the alpha
// channel. Channels beyond are ignored.
void PutChannelRow(TIEBitmap& bitmap, int mode, int depth, int k, int y, const uint8_t* data);

// Decodes one PackBits row: at most `size` input bytes into exactly
// `outSize` output bytes (missing bytes are 0). Returns false when the input
// ended before the row was complete.
bool UnpackBitsRow(const uint8_t* in, size_t size, uint8_t* out, size_t outSize);

// Appends the PackBits coding of a row: runs of 4 to 128 equal bytes as
// repeat packets, everything else as literal packets of up to 128 bytes.
void PackBitsRow(const uint8_t* in, size_t size, std::vector<uint8_t>& out);

}  // namespace lumora::psd
