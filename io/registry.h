// The built-in formats: every codec folder's descriptors (collected by the
// build, see codecs/codec.h), the formats this build knows without a codec
// folder, the order of the format list and the order of content detection.
// Built once, on first use, and never changed afterwards.
//
// A new codec folder needs no line here: its descriptors are found by the
// build. Put its id into kListingOrder and kDetectionOrder (io/registry.cpp)
// only when it must stand at a given place; unlisted formats follow the
// listed ones in both orders, by id.
#pragma once

#include <vector>

#include "codecs/codec.h"

namespace lumora {

struct TIEBuiltInFormat {
  // The folder's descriptor; for a format without a codec folder in this
  // build only its facts (no Read, no Write).
  TIECodec Codec;
  bool HasFolder = false;
  // Whether the format list offers the format for reading / writing: the
  // descriptor's Read / Write, or, without a folder, what the format offers
  // once its codec is built (using it then reports the missing codec).
  bool Readable = false;
  bool Writable = false;
  // Whether the format has a row in the format list.
  bool Listed = true;
};

// The built-in formats, listed ones first, in the order of the format list.
const std::vector<TIEBuiltInFormat>& IEBuiltInFormats();
// The built-in format of fileType, or nullptr.
const TIEBuiltInFormat* IEBuiltInFormat(int fileType);

// Stands in the detection order for the content tests of the rows added at
// run time.
constexpr int kIEDetectRunTimeRows = -1;
// The ids whose content tests detection runs, in order (framed stream data
// is recognised by its header tag before any of them).
const std::vector<int>& IEDetectionOrder();

}  // namespace lumora
