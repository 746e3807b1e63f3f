#include "image/types.h"

namespace lumora {

const int IEBitsPerPixel[kPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
const int IEChannelsPerPixel[kPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};

TIELuminanceWeights IELuminanceWeights;

namespace {
// A fixed light desktop scheme for the system colour codes (index = low byte).
constexpr TColor kSystemColors[31] = {
    RGBColor(0xC8, 0xC8, 0xC8),  // scroll bar
    RGBColor(0x00, 0x00, 0x00),  // background
    RGBColor(0x99, 0xB4, 0xD1),  // active caption
    RGBColor(0xBF, 0xCD, 0xDB),  // inactive caption
    RGBColor(0xF0, 0xF0, 0xF0),  // menu
    RGBColor(0xFF, 0xFF, 0xFF),  // window
    RGBColor(0x64, 0x64, 0x64),  // window frame
    RGBColor(0x00, 0x00, 0x00),  // menu text
    RGBColor(0x00, 0x00, 0x00),  // window text
    RGBColor(0x00, 0x00, 0x00),  // caption text
    RGBColor(0xB4, 0xB4, 0xB4),  // active border
    RGBColor(0xF4, 0xF7, 0xFC),  // inactive border
    RGBColor(0xAB, 0xAB, 0xAB),  // application workspace
    RGBColor(0x33, 0x99, 0xFF),  // highlight
    RGBColor(0xFF, 0xFF, 0xFF),  // highlight text
    RGBColor(0xF0, 0xF0, 0xF0),  // button face
    RGBColor(0xA0, 0xA0, 0xA0),  // button shadow
    RGBColor(0x6D, 0x6D, 0x6D),  // gray text
    RGBColor(0x00, 0x00, 0x00),  // button text
    RGBColor(0x43, 0x4E, 0x54),  // inactive caption text
    RGBColor(0xFF, 0xFF, 0xFF),  // button highlight
    RGBColor(0x69, 0x69, 0x69),  // 3D dark shadow
    RGBColor(0xE3, 0xE3, 0xE3),  // 3D light
    RGBColor(0x00, 0x00, 0x00),  // info text
    RGBColor(0xFF, 0xFF, 0xE1),  // info background
    RGBColor(0x00, 0x00, 0x00),  // (unused)
    RGBColor(0x00, 0x66, 0xCC),  // hot light
    RGBColor(0xB9, 0xD1, 0xEA),  // gradient active caption
    RGBColor(0xD7, 0xE4, 0xF2),  // gradient inactive caption
    RGBColor(0x33, 0x99, 0xFF),  // menu highlight
    RGBColor(0xF0, 0xF0, 0xF0),  // menu bar
};
}  // namespace

TColor ColorToRGB(TColor c) {
  if (c < 0) {
    unsigned index = unsigned(c) & 0xFFu;
    return index < 31 ? kSystemColors[index] : clBlack;
  }
  return c & 0xFFFFFF;
}

}  // namespace lumora
