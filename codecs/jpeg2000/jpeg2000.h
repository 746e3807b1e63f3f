// JPEG 2000 reader and writer over OpenJPEG: the JP2 file format (file type
// 13, ".jp2") and the raw code stream (file type 14, ".j2k", ".jpc",
// ".j2c"). The library's streams read from and write to our TStream; its
// messages never reach the terminal: errors become the abort reason
// ("JPEG 2000: <library text>").
//
// Reading: gray, RGB and YCbCr images of 1 to 16 bits per component (up to 31
// are accepted), subsampled components repeated to the full size, signed
// components moved into the unsigned range. A 1-bit gray image loads as ie1g,
// everything else as ie24RGB holding the top 8 bits of each sample; a
// component typed opacity goes to the mask. A code stream without a colour
// space is gray with one or two components and otherwise RGB, or YCbCr when
// its second and third components are subsampled. Declared sizes are held
// against the data (see kJ2kMaxSamples and kJ2kMaxPixelsPerByte) before the
// library allocates anything.
//
// Writing: J2kColorSpace 0 one gray component, 1 and 2 sRGB (red, green,
// blue, and an opacity component when the alpha channel is not opaque
// everywhere); BitsPerSample bits per component (1 to 16; ie1g writes 1-bit
// gray); J2kRate < 1 limits the single quality layer to that fraction of the
// raw size (1.0 and above: lossless); J2kProgression 0 LRCP, 1 RLCP, 2 the
// encoder's default.
#pragma once

#include <cstdint>
#include <string>

#include "image/bitmap.h"
#include "image/mask.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

class TIOParamsVals;

// JP2 signature box: length 12, "jP  ", 0x0D 0x0A 0x87 0x0A. Position
// restored.
bool IsJp2Stream(TStream& stream);
// Start of code stream and image size marker: 0xFF 0x4F 0xFF 0x51.
// Position restored.
bool IsJ2kStream(TStream& stream);

// Reads a JP2 file or a J2K code stream (chosen by the signature) at the
// stream's position into params and, unless parametersOnly, into bitmap.
// mask (optional) receives an opacity component (8 bits, 255 opaque).
void ReadJ2000Stream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                     TProgressRec& progress, TIEMask* mask = nullptr);

// Writes bitmap (any format; other than ie1g and ie24RGB it is converted on a
// copy) as a JP2 file (format 0) or a J2K code stream (format 1). An ie1g
// bitmap sets params.BitsPerSample := 1 and J2kColorSpace := 0.
void WriteJ2000Stream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, int format,
                      TProgressRec& progress);

// The encoder options of params: "rate=" J2kRate (with a period as decimal
// separator), then " prg=lrcp" (J2kProgression 0) or " prg=rlcp" (1).
std::string J2kEncoderOptions(const TIOParamsVals& params);

// What the encoder makes of such an options text: the single layer's rate
// (fraction of the raw size; 1 when absent or not below 1 = lossless) and the
// progression (0 LRCP, 1 RLCP, 2 default when absent).
struct TJ2kEncoderSettings {
  double Rate = 1.0;
  int Progression = 2;
};
TJ2kEncoderSettings ParseJ2kEncoderOptions(const std::string& options);

// Limits on what a file may declare: at most kJ2kMaxSamples component samples
// in all, and more than kJ2kFreePixels pixels only at no more than
// kJ2kMaxPixelsPerByte pixels per byte of data (a flat image reaches about
// 100,000 : 1); at most one tile-component per byte of data.
constexpr int64_t kJ2kMaxSamples = int64_t(1) << 29;
constexpr int64_t kJ2kFreePixels = int64_t(1) << 24;
constexpr int64_t kJ2kMaxPixelsPerByte = int64_t(1) << 18;

}  // namespace lumora
