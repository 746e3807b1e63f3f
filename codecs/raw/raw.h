// Camera RAW reader over LibRaw (file type 20): the sensor data of a camera's
// own format (CR2, CR3, CRW, NEF, NRW, ARW, SR2, SRF, RAF, ORF, RW2, PEF, DNG,
// X3F, MRW, DCR, ...) developed into an RGB image.
//
// Development: the camera's white balance (params.RawUseCameraWB, on by
// default; RawUseAutoWB for a computed one; neither: daylight), RawRedScale /
// RawBlueScale on top, demosaicing (bilinear with RawQuickInterpolate, AHD
// otherwise), the camera's colour matrix into sRGB primaries and the sRGB
// tone curve, RawBrightness, and the file's orientation applied, so the image
// is upright and ExifOrientation is 1. The result is ie24RGB, or ieRGB48 (16
// bits per channel, the same curve) with params.NativePixelFormat.
//
// Fast path: with a load-size hint (params.LoadMinWidth/LoadMinHeight both
// above 0) the reader delivers the embedded preview when it is at least that
// large and has the image's shape (decoded by the JPEG codec with DCT scaling
// down to the hint), else a half-size development when RawHalfSize is set and
// half the size still meets the hint, else the full development.
// StoredWidth/StoredHeight always hold the full upright size.
//
// Parameters only: the file's metadata, no development: Width/Height (upright
// developed size), BitsPerSample 8 (16 with NativePixelFormat),
// SamplesPerPixel 3, ImageCount (the shots in the file), RawCamera ("make
// model"), and the EXIF values the file carries (make, model, date, exposure
// time, f-number, ISO, focal length, description, artist; ExifPresent).
//
// Failures: the library's errors and refusals go to progress.Abort ("camera
// RAW: <reason>"); a set AbortFlag cancels a development in progress. Limits
// (checked from the metadata before the sensor data is read): at most
// kRawMaxPixels pixels, at most kRawMaxPixelsPerByte pixels per byte of file
// above kRawFreePixels, and the library's own allocations capped at
// kRawMaxMemoryMB.
#pragma once

#include <cstdint>

#include "image/bitmap.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// Reads the camera RAW file that starts at the stream's position (to the
// stream's end) into params and, unless parametersOnly, into bitmap.
void ReadRawStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                   TProgressRec& progress);

// Content test of the camera formats that have a signature of their own:
// Canon CRW ("HEAPCCDR" at 6) and CR3 (an ISO media file of brand "crx "),
// Fujifilm RAF ("FUJIFILM"), Olympus ORF ("IIRO", "IIRS", "MMOR"), Panasonic
// RW2/RAW ("IIU\0"), Sigma X3F ("FOVb"), Minolta MRW ("\0MRM"), and TIFF
// files the camera-format test recognises (DNG, CFA data). Position
// restored.
bool IsCameraRawStream(TStream& stream);

constexpr int64_t kRawMaxPixels = int64_t(1) << 28;
constexpr int64_t kRawFreePixels = int64_t(1) << 24;
constexpr int64_t kRawMaxPixelsPerByte = 16;
constexpr unsigned kRawMaxMemoryMB = 1536;

}  // namespace lumora
