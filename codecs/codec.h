// The contract between a codec folder and the I/O layer: what a reader and a
// writer receive, and the descriptor through which a folder declares each of
// its formats.
//
// A codec folder is `codecs/<folder>/` with a file `<folder>_codec.cpp` that
// declares the folder's descriptors:
//
//   LUMORA_CODEC_FOLDER(png) {
//     TIECodec png;
//     png.FileType = ioPNG;
//     png.Name = "PNG";
//     ...
//     codecs.Add(std::move(png));
//   }
//
// The build finds every such file and hands the list of folders to the
// registry (io/registry.cpp); nothing else needs editing. The registry
// decides where a format stands in the format list and in content detection
// (io/registry.cpp: the listing and detection orders, lists of ids).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codecs/format_ids.h"
#include "codecs/progress.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "image/stream.h"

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

// The pixel format a writer needs the attached image in.
enum class TIEWriterInput {
  AsIs,   // the writer converts a copy itself
  Rgb24,  // the save bracket first turns the image itself into ie24RGB (ie1g and ie24RGB stay)
  Rgb24Or48,  // as Rgb24, but 16-bit gray and colour (ie16g, ieRGB48) become ieRGB48
};

// The descriptor of one format: everything the I/O layer knows about it.
struct TIECodec {
  int FileType = 0;
  // The short name used in messages: "JPEG", "camera RAW"...
  std::string Name;
  // The format list's row: description, upper-case extensions without dots
  // separated by ";" (the first one is the format's own), save-options page.
  std::string Description;
  std::string Extensions;
  uint16_t OptionsPage = 0;
  // The lower-case extensions (with their dot, separated by ";") that a save
  // by file name maps to this format.
  std::string SaveExtensions;
  // Detection: the test for the format's content, and the 4-character tag
  // of the 12-byte header that frames the format's data in a stream ("JFIF"),
  // or nullptr.
  TIEContentTest ContentTest;
  const char* StreamHeaderTag = nullptr;

  TIECodecReader Read;   // empty: the format cannot be read
  TIECodecWriter Write;  // empty: the format cannot be written
  TIEWriterInput WriterInput = TIEWriterInput::AsIs;

  // Optional capabilities.
  // Append a frame: adds ctx.bitmap as a new frame to the file held by
  // ctx.stream (a read-write stream over the whole file, positioned at 0).
  TIECodecWriter AppendFrame;
  // Rewrite markers: copies the file in `source` to `target` with the
  // parameters' metadata segments; true on success.
  std::function<bool(TStream& source, TStream& target, TIOParamsVals& params)> RewriteMarkers;
};

// The descriptors a codec folder declares.
class TIECodecList {
 public:
  void Add(TIECodec codec) { codecs_.push_back(std::move(codec)); }
  const std::vector<TIECodec>& Codecs() const { return codecs_; }

 private:
  std::vector<TIECodec> codecs_;
};

}  // namespace lumora

// Opens the definition of the function that declares the descriptors of the
// codec folder `folder` into the TIECodecList `codecs`.
#define LUMORA_CODEC_FOLDER(folder) void LumoraDeclareCodecs_##folder(::lumora::TIECodecList& codecs)
