// What the JPEG 2000 reader and writer share around OpenJPEG: the library
// stream bound to a TStream, the message handlers, and owners that free the
// library's objects.
#pragma once

#include <openjpeg.h>

#include <cstdint>
#include <string>

#include "image/stream.h"

namespace lumora::j2kdetail {

// The first error message the library gave (warnings are kept apart and never
// shown).
struct TJ2kMessages {
  std::string error;
  std::string warning;
};
// Routes the codec's error, warning and information messages into messages.
void InstallHandlers(opj_codec_t* codec, TJ2kMessages& messages);

// The TStream behind a library stream. Library offsets count from base; a
// reading stream ends at base + length.
struct TJ2kStreamData {
  TStream* stream = nullptr;
  int64_t base = 0;
  int64_t length = 0;
  bool writeFailed = false;
};
// Library streams over data (which must outlive them).
opj_stream_t* CreateReadStream(TJ2kStreamData& data);
opj_stream_t* CreateWriteStream(TJ2kStreamData& data);

struct CodecOwner {
  opj_codec_t* p = nullptr;
  ~CodecOwner() {
    if (p) opj_destroy_codec(p);
  }
};
struct StreamOwner {
  opj_stream_t* p = nullptr;
  ~StreamOwner() {
    if (p) opj_stream_destroy(p);
  }
};
struct ImageOwner {
  opj_image_t* p = nullptr;
  ~ImageOwner() {
    if (p) opj_image_destroy(p);
  }
};

// "JPEG 2000: " and the library's message without its line break, or the
// fallback text when the library said nothing.
std::string LibraryReason(const TJ2kMessages& messages, const char* fallback);

}  // namespace lumora::j2kdetail
