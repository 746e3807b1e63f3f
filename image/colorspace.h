// Colour-space conversions used by the buffer's pixel-format conversion and
// by the codecs for every row they decode or encode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/types.h"

namespace lumora {

// Colour spaces of ConvertColors.
enum TIEColorSpace : int {
  iecsRGB = 0,          // bytes R, G, B
  iecsBGR = 1,          // B, G, R (the buffer's order)
  iecsCMYK = 2,         // four bytes, each 255 - ink (as ieCMYK stores them)
  iecsCMYK6F = 3,       // four bytes of ink amounts (inverted, then as iecsCMYK)
  iecsCIELab = 4,       // L, a, b
  iecsGray8 = 5,        // one byte
  iecsRGB48 = 6,        // 16-bit little-endian words R, G, B; the high byte is used
  iecsRGB48_SE = 7,     // 48-bit RGB taking the first byte of each word
  iecsYCbCr = 8,        // Y, Cb, Cr bytes (JFIF full range)
};

class TIOParamsVals;

// Converts count pixels from input (in inSpace) to output (in outSpace).
// params may be null; embedded ICC profiles it carries are never applied.
using TConvertColorsProc = void (*)(const uint8_t* input, int inSpace, uint8_t* output, int outSpace, int count,
                                    TIOParamsVals* params);
// The replaceable process-wide routine, set to IEDefaultConvertColors.
extern TConvertColorsProc ConvertColors;
void IEDefaultConvertColors(const uint8_t* input, int inSpace, uint8_t* output, int outSpace, int count,
                            TIOParamsVals* params);

// CMYK pixel functions. With the profile transforms available (and the
// global switch on) they go through a press CMYK profile and sRGB; otherwise
// the fallback formulas apply exactly.
TRGB IECMYK2RGB(TCMYK cmyk);
TCMYK IERGB2CMYK(TRGB rgb);
// Row forms of the same, for whole rows at once.
void IECMYK2RGBRow(const TCMYK* in, TRGB* out, int count);
void IERGB2CMYKRow(const TRGB* in, TCMYK* out, int count);
// The fallback formulas alone.
TRGB IECMYK2RGBFormula(TCMYK cmyk);
TCMYK IERGB2CMYKFormula(TRGB rgb);

// sRGB <-> CIE L*a*b* (D65) as the buffer stores it.
TCIELab IERGB2Lab(TRGB rgb);
TRGB IELab2RGB(TCIELab lab);

// JFIF YCbCr <-> RGB.
TRGB IEYCbCr2RGB(uint8_t y, uint8_t cb, uint8_t cr);
void IERGB2YCbCr(TRGB rgb, uint8_t& y, uint8_t& cb, uint8_t& cr);

// The global switch of the profile transforms (on by default).
extern bool IEUseCMYKProfile;
// Folders searched for the CMYK press profile, in order.
extern std::vector<std::string> IECMYKProfileSearchPath;
// True when the profile transforms could be made (opens them on first call).
// The search path is read once, on that first use.
bool IECMYKProfileAvailable();
// The file of the CMYK profile in use; empty when there is none.
std::string IECMYKProfileFile();

}  // namespace lumora
