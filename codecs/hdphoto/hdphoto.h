// HD Photo / JPEG XR reader over jxrlib (file type 29, ".wdp", ".hdp",
// ".jxr"): the TIFF-like container ("II" 0xBC) and its coded image.
//
// Pixels: 8-bit gray -> ie8g; 16-bit gray -> ie8g holding the top 8 bits
// (ie16g with params.NativePixelFormat); black and white -> ie1g; 24-bit RGB
// or BGR and 32-bit BGR -> ie24RGB; 48-bit RGB -> ie24RGB with the top 8 bits
// (ieRGB48 with NativePixelFormat); 32-bit BGRA / RGBA and 64-bit RGBA ->
// ie24RGB with the alpha plane in the mask (8 bits, 255 opaque). Fixed-point,
// half and float samples, RGBE, CMYK and the 5/6/10-bit packings are refused
// with a reason.
//
// Parameters: Width, Height, BitsPerSample, SamplesPerPixel (alpha
// included), resolution from the container, ImageCount 1.
//
// The library reads the file through our stream; its failures go to
// progress.Abort ("HD Photo: <reason>"). Limits: at most kHdpMaxPixels
// pixels, and more than kHdpFreePixels only at no more than
// kHdpMaxPixelsPerByte pixels per byte of file.
#pragma once

#include <cstdint>

#include "image/bitmap.h"
#include "image/mask.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// Reads the HD Photo file at the stream's position into params and, unless
// parametersOnly, into bitmap (and the alpha plane into mask, when given).
void ReadHdPhotoStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                       TProgressRec& progress, TIEMask* mask = nullptr);

constexpr int64_t kHdpMaxPixels = int64_t(1) << 28;
constexpr int64_t kHdpFreePixels = int64_t(1) << 24;
constexpr int64_t kHdpMaxPixelsPerByte = int64_t(1) << 12;

}  // namespace lumora
