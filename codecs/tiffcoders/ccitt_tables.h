// Code tables of the CCITT bilevel coders (ITU-T T.4 and T.6).
#pragma once

#include <cstdint>

namespace lumora {

// A code word: the low `Length` bits of `Code`, sent most significant first.
struct TCcittCode {
  uint16_t Code;
  uint8_t Length;
};

extern const TCcittCode CcittWhiteTerminating[64];  // runs 0..63
extern const TCcittCode CcittWhiteMakeup[27];       // runs 64 .. 1728 step 64
extern const TCcittCode CcittBlackTerminating[64];
extern const TCcittCode CcittBlackMakeup[27];
extern const TCcittCode CcittExtendedMakeup[13];  // runs 1792 .. 2560 step 64, both colours

// Two-dimensional mode codes.
inline constexpr TCcittCode CcittPassCode{0x1, 4};        // 0001
inline constexpr TCcittCode CcittHorizontalCode{0x1, 3};  // 001
// Vertical modes by offset a1 - b1 = -3 .. 3 (index offset + 3).
inline constexpr TCcittCode CcittVerticalCodes[7] = {
    {0x02, 7},  // VL3 0000010
    {0x02, 6},  // VL2 000010
    {0x02, 3},  // VL1 010
    {0x01, 1},  // V0  1
    {0x03, 3},  // VR1 011
    {0x03, 6},  // VR2 000011
    {0x03, 7},  // VR3 0000011
};
inline constexpr TCcittCode CcittEolCode{0x001, 12};  // 000000000001
// Entry into uncompressed mode: the extension codes with the value 111.
inline constexpr TCcittCode CcittUncompressed2D{0x00F, 10};  // 0000001111
inline constexpr TCcittCode CcittUncompressed1D{0x00F, 12};  // 000000001111

}  // namespace lumora
