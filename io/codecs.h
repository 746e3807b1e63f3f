// The codec table the I/O object dispatches to, and the content tests of
// format detection.
//
// The table starts with the descriptors of the codec folders (see
// codecs/codec.h for how a folder declares them and io/registry.h for the
// built-in formats). The facts of a format (names, extensions, the
// conversion its writer needs, its stream-header tag) stay as its folder
// declared them; the reader, the writer and the optional capabilities can
// be stood in for with IERegisterCodec (tests use this for codecs that are
// not built).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "codecs/codec.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora {

// Registers (or replaces) the reader and writer of fileType. An empty
// function leaves that side unavailable.
void IERegisterCodec(int fileType, TIECodecReader read, TIECodecWriter write);
// Registers (or replaces) a whole entry.
void IERegisterCodec(const TIECodec& codec);
// Removes the codec of fileType (tests).
void IEUnregisterCodec(int fileType);
// The codec of fileType, or nullptr.
const TIECodec* IEFindCodec(int fileType);

// The content test detection runs for fileType (initially the one its
// descriptor declares). A slot without a test answers no. An empty test
// clears the slot.
void IESetContentTest(int fileType, TIEContentTest test);
const TIEContentTest* IEFindContentTest(int fileType);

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
