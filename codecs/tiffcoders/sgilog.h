// SGILog (TIFF compression 34676): the LogLuv encoding of high dynamic range
// pixels, 32 bits a pixel (photometric 32845: sign, 15-bit log luminance,
// 8-bit u' and v') or 16 bits (photometric 32844: sign and 15-bit log
// luminance). Each row is stored as byte planes, the most significant byte
// of every pixel first; each plane is run-length coded: a control byte of 128
// or more repeats the next byte (control - 126) times, a smaller one is
// followed by that many literal bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/tiffcoders/common.h"

namespace lumora {

// Decodes rowCount rows of `width` pixels of bytesPerPixel (2 or 4) bytes,
// each pixel's value stored little-endian at dest + r * destStride. Rows
// continue through the strip. ShortData when the data ends before the last
// row (the cut row is not counted, its missing bytes are 0); BadData for a
// run that overflows its row.
TStripDecodeResult SgiLogDecodeStrip(const uint8_t* data, int64_t dataSize, int width, int bytesPerPixel,
                                     int rowCount, uint8_t* dest, ptrdiff_t destStride);

// Luminance (Y, in the file's units; 0 for the code 0) of a 16-bit LogL value
// or of the top half of a 32-bit LogLuv value.
double LogLToLuminance(uint32_t logL16);
// CIE XYZ of a 32-bit LogLuv value.
void LogLuvToXyz(uint32_t logLuv32, double xyz[3]);

}  // namespace lumora
