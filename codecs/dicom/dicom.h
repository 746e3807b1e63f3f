// DICOM reader over GDCM (file type 28): the image of a DICOM Part 10 file
// ("DICM" after the 128-byte preamble) in any transfer syntax the library
// decodes (uncompressed little and big endian, deflated, RLE, JPEG baseline,
// extended and lossless, JPEG-LS, JPEG 2000).
//
// Pixels: params.ImageIndex picks the frame of a multi-frame file
// (ImageCount frames). Gray images (MONOCHROME1 and 2, 1 to 16 bits, signed
// or unsigned) go through the modality rescale, then the file's first VOI
// window (centre/width, the linear function of the standard) down to 8 bits;
// without a window, images of more than 8 bits stretch their frame's range
// of values and 8-bit ones stay as they are; MONOCHROME1 is inverted. The
// result is ie8g, or with params.NativePixelFormat ie16g holding the stored
// values (signed ones moved up by half the range, MONOCHROME1 inverted).
// RGB, YBR_FULL and YBR_FULL_422 (converted to RGB where the codec has not
// done so) and PALETTE COLOR (through its lookup tables) give ie24RGB, 16-bit
// samples keeping their top 8 bits (ieRGB48 with NativePixelFormat).
//
// Parameters: Width, Height, BitsPerSample (bits stored), SamplesPerPixel,
// ImageCount, resolution from the pixel spacing (millimetres), and the top
// level elements of the data set in DicomTags (values up to 64 KiB; sequences
// and the pixel data left out). A parameter read stops before the pixel data.
//
// Failures go to progress.Abort ("DICOM: <reason>"); the library's messages
// never reach the terminal. Limits: a frame of at most kDicomMaxPixels
// pixels; all frames together at most kDicomMaxBytes decoded bytes, and more
// than kDicomFreeBytes only at no more than kDicomMaxBytesPerByte decoded
// bytes per byte of file.
#pragma once

#include <cstdint>

#include "image/bitmap.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// Reads the DICOM file that starts at the stream's position into params and,
// unless parametersOnly, frame params.ImageIndex() into bitmap.
void ReadDicomStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                     TProgressRec& progress);

// "DICM" at offset 128. Position restored.
bool IsDicomStream(TStream& stream);

constexpr int64_t kDicomMaxPixels = int64_t(1) << 28;
constexpr int64_t kDicomMaxBytes = int64_t(1) << 31;
constexpr int64_t kDicomFreeBytes = int64_t(1) << 26;
constexpr int64_t kDicomMaxBytesPerByte = 1024;

}  // namespace lumora
