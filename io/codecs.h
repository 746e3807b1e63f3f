// The per-format codec table the I/O object dispatches to, and the content
// tests that codecs contribute to format detection.
//
// A codec is a reader and/or a writer for one file type id. The built-in
// codecs are registered by RegisterBuiltInCodecs (io/codecs_registry.cpp),
// which lists them explicitly so a static library link cannot drop any of
// them; a codec folder adds one line there. Code may also register codecs at
// any time with IERegisterCodec (tests use this to stand in for codecs that
// are not built).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "image/bitmap.h"
#include "image/mask.h"
#include "image/stream.h"
#include "io/progress.h"

namespace lumora {

class TIOParamsVals;
class TImageIO;

// What a reader gets. The stream is positioned at the start of the image
// data; bitmap is the image to fill (a scratch bitmap for parameter reads).
// A reader that finds transparency allocates mask (8 bits, 255 opaque) and
// the load bracket copies it into the alpha channel. Failures go through
// progress.Abort(reason); a reader may also throw, the bracket catches it.
struct TIEReadContext {
  TStream& stream;
  TIEBitmap* bitmap;
  TIOParamsVals& params;
  TProgressRec& progress;
  TIEMask* mask;
  bool parametersOnly;
  TImageIO* io;
};

// What a writer gets: the stream positioned where the file starts, the
// image to write and the parameters.
struct TIEWriteContext {
  TStream& stream;
  TIEBitmap* bitmap;
  TIOParamsVals& params;
  TProgressRec& progress;
  TImageIO* io;
};

using TIECodecReader = std::function<void(TIEReadContext&)>;
using TIECodecWriter = std::function<void(TIEWriteContext&)>;
// A content test: looks at the stream from its current position and answers
// whether it holds the format. It may move the position; the caller restores
// it.
using TIEContentTest = std::function<bool(TStream&)>;

struct TIECodec {
  int FileType = 0;
  TIECodecReader Read;   // empty: the format cannot be read yet
  TIECodecWriter Write;  // empty: the format cannot be written yet
  // Optional extras of single formats.
  // GIF: appends ctx.bitmap as a new frame to the GIF held by ctx.stream (a
  // read-write stream over the whole file, positioned at 0).
  TIECodecWriter AppendFrame;
  // JPEG: copies the file in `source` marker by marker to `target` with the
  // parameters' EXIF, IPTC and markers; true on success.
  std::function<bool(TStream& source, TStream& target, TIOParamsVals& params)> RewriteMarkers;
};

// Registers (or replaces) the reader and writer of fileType. An empty
// function leaves that side unavailable.
void IERegisterCodec(int fileType, TIECodecReader read, TIECodecWriter write);
// Registers (or replaces) a whole entry.
void IERegisterCodec(const TIECodec& codec);
// Removes the codec of fileType (tests).
void IEUnregisterCodec(int fileType);
// The codec of fileType, or nullptr. The built-in codecs are registered on
// the first call.
const TIECodec* IEFindCodec(int fileType);

// Content tests that codecs provide for the detection slots whose rules
// belong to them: 3 JPEG, 6 ICO, 7 CUR, 12 PXM, 20 camera RAW, 24 PSD,
// 25 vector objects, 26 layers, 27 layers and objects. A slot without a
// test answers no. An empty test clears the slot.
void IESetContentTest(int fileType, TIEContentTest test);
const TIEContentTest* IEFindContentTest(int fileType);

// Lists every codec built into the core library (io/codecs_registry.cpp).
// Called once, from the first IEFindCodec / IEFindContentTest.
void RegisterBuiltInCodecs();

// The short name used in messages: "JPEG", "TIFF", "BMP", "camera RAW"...
std::string IECodecName(int fileType);

// The optional resampler used by AutoAdjustDPI: resizes bitmap (and its alpha
// channel, which must be stretched without filtering) to width x height;
// filtered = fast linear filter on an ie24RGB image, otherwise an unfiltered
// stretch in the image's own format. Until one is registered AutoAdjustDPI
// leaves the image as loaded.
using TIEDpiResampler = std::function<void(TIEBitmap& bitmap, int width, int height, bool filtered)>;
void IESetDpiResampler(TIEDpiResampler resampler);
const TIEDpiResampler& IEGetDpiResampler();

}  // namespace lumora
