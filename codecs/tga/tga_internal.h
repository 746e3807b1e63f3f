// Layout constants shared by the TGA reader and writer.
#pragma once

#include <cstdint>

namespace lumora::tga {

constexpr int kHeaderSize = 18;
constexpr int kFooterSize = 26;
constexpr int kExtensionSize = 495;
// The footer's signature: "TRUEVISION-XFILE", "." and a zero byte.
constexpr char kSignature[18] = {'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};

// Offsets inside the extension area.
constexpr int kExtAuthor = 2;        // 41 bytes
constexpr int kExtMonth = 367;       // then day, year, hour, minute, second (2 bytes each)
constexpr int kExtJobName = 379;     // 41 bytes
constexpr int kExtKeyColour = 470;   // 0, red, green, blue
constexpr int kExtAspect = 474;      // numerator, denominator
constexpr int kExtGamma = 478;       // numerator, denominator
constexpr int kExtTextSize = 41;

inline uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void Put16(uint8_t* p, int v) {
  p[0] = uint8_t(v & 0xFF);
  p[1] = uint8_t((v >> 8) & 0xFF);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}

}  // namespace lumora::tga
