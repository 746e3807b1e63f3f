// Basic types shared by the image model, the codecs and the processing code.
#pragma once

#include <cstdint>

namespace lumora {

// Pixel formats. The numeric values are fixed: tables are indexed by them and
// the raw bitmap stream stores them.
enum TIEPixelFormat : uint8_t {
  ieNull = 0,    // no image
  ie1g = 1,      // 1 bit, MSB is the leftmost pixel, 1 = white
  ie8p = 2,      // palette index
  ie8g = 3,      // gray 0..255
  ie16g = 4,     // gray 0..65535, little-endian word
  ie24RGB = 5,   // blue, green, red
  ie32f = 6,     // gray as IEEE float, 0.0 black .. 1.0 white
  ieCMYK = 7,    // cyan, magenta, yellow, black bytes (stored as 255 - ink)
  ieRGB48 = 8,   // red, green, blue 16-bit words
  ieCIELab = 9,  // L, a, b bytes (a and b signed)
  ie32RGB = 10,  // blue, green, red, fourth byte
};
constexpr int kPixelFormatCount = 11;

// Bits per pixel and channels per pixel, indexed by the format value.
extern const int IEBitsPerPixel[kPixelFormatCount];
extern const int IEChannelsPerPixel[kPixelFormatCount];

enum TIELocation : uint8_t { ieMemory = 0, ieFile = 1, ieTBitmap = 2 };

#pragma pack(push, 1)
// One 24-bit pixel as it lies in an ie24RGB row: blue, green, red.
struct TRGB {
  uint8_t b, g, r;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
// One ie32RGB pixel: blue, green, red and the fourth byte.
struct TRGBA {
  uint8_t b, g, r, a;
  friend bool operator==(const TRGBA&, const TRGBA&) = default;
};
// One ieRGB48 pixel: red, green, blue words (the reverse of TRGB).
struct TRGB48 {
  uint16_t r, g, b;
  friend bool operator==(const TRGB48&, const TRGB48&) = default;
};
// One ieCMYK pixel; each byte is 255 - ink.
struct TCMYK {
  uint8_t c, m, y, k;
  friend bool operator==(const TCMYK&, const TCMYK&) = default;
};
// One ieCIELab pixel: L scaled to 0..255, a and b signed.
struct TCIELab {
  uint8_t l;
  int8_t a, b;
  friend bool operator==(const TCIELab&, const TCIELab&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6 && sizeof(TCMYK) == 4 &&
              sizeof(TCIELab) == 3);

inline TRGB MakeRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

// A colour value: red in bits 0..7, green 8..15, blue 16..23. A negative value
// names a system colour, resolved by ColorToRGB.
using TColor = int32_t;

constexpr TColor RGBColor(uint8_t r, uint8_t g, uint8_t b) {
  return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
constexpr uint8_t ColorRed(TColor c) { return uint8_t(c & 0xFF); }
constexpr uint8_t ColorGreen(TColor c) { return uint8_t((c >> 8) & 0xFF); }
constexpr uint8_t ColorBlue(TColor c) { return uint8_t((c >> 16) & 0xFF); }

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
// System colours: 0x80000000 | index of the desktop colour scheme entry.
constexpr TColor clSystemColor = TColor(0x80000000u);
constexpr TColor clBtnFace = TColor(0x8000000Fu);
constexpr TColor clWindow = TColor(0x80000005u);
constexpr TColor clWindowText = TColor(0x80000008u);

// Resolves a system colour code to its current colour; other values pass
// through with the high byte cleared.
TColor ColorToRGB(TColor c);
inline TRGB ColorToTRGB(TColor c) {
  c = ColorToRGB(c);
  return TRGB{ColorBlue(c), ColorGreen(c), ColorRed(c)};
}
inline TColor TRGBToColor(TRGB p) { return RGBColor(p.r, p.g, p.b); }

// A packed pixel value: red in bits 16..23, green 8..15, blue 0..7, i.e. the
// blue, green, red bytes of a pixel read as one little-endian integer.
inline uint32_t PackRGB(TRGB p) { return (uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | p.b; }
inline TRGB UnpackRGB(uint32_t v) { return TRGB{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}; }

// The process-wide luminance weights, in hundredths.
struct TIELuminanceWeights {
  int red = 21, green = 71, blue = 8;
};
extern TIELuminanceWeights IELuminanceWeights;

// L = (R * wR + G * wG + B * wB) div 100.
inline int IELuminance(int r, int g, int b) {
  return (r * IELuminanceWeights.red + g * IELuminanceWeights.green + b * IELuminanceWeights.blue) / 100;
}
inline int IELuminance(TRGB p) { return IELuminance(p.r, p.g, p.b); }

}  // namespace lumora
