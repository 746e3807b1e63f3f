// Deflate (TIFF compression 8 and 32946) through zlib: a zlib stream with
// header and Adler-32 checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/tiffcoders/common.h"
#include "image/stream.h"

namespace lumora {

// zlib level for TiffDeflateLevel: 0 fastest (1), 1 default (6), 2 maximum
// (9); other values give the default.
int TiffDeflateZlibLevel(int tiffDeflateLevel);

// One zlib stream written in rows (the TIFF writer uses one for a page).
class TTiffDeflateEncoder {
 public:
  TTiffDeflateEncoder();
  ~TTiffDeflateEncoder();
  TTiffDeflateEncoder(const TTiffDeflateEncoder&) = delete;
  TTiffDeflateEncoder& operator=(const TTiffDeflateEncoder&) = delete;

  // Starts a stream into `stream`; false when zlib cannot start.
  bool Begin(TStream& stream, int tiffDeflateLevel);
  // Compresses the bytes; false on a short write or after an earlier failure.
  bool AddRow(const uint8_t* row, int byteCount);
  // Ends the stream and writes the rest; false on failure. The encoder can
  // then Begin again.
  bool Finish();
  // Compressed bytes written since Begin.
  int64_t BytesWritten() const { return written_; }

 private:
  bool Pump(int flush);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  TStream* stream_ = nullptr;
  int64_t written_ = 0;
  bool failed_ = false;
};

// Inflates a whole strip and copies rowCount rows of rowLength bytes to
// dest + r * destStride. ShortData when the stream ends (or its data runs out)
// before the last row (a cut row keeps its prefix and is not counted, later
// rows are not touched); BadData for corrupt data (rows decoded before it
// stay). Bytes past the last row are ignored.
TStripDecodeResult DeflateDecodeStrip(const uint8_t* data, int64_t dataSize, int rowLength, int rowCount,
                                      uint8_t* dest, ptrdiff_t destStride);

// Whole blocks (for PDF FlateDecode and tests). Compress returns an empty
// vector when zlib fails. Decompress stops at maxOut bytes; false on corrupt
// or truncated data (out then holds what was decoded).
std::vector<uint8_t> DeflateCompressBuffer(const uint8_t* data, size_t size, int tiffDeflateLevel = 1);
bool DeflateDecompressBuffer(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t maxOut);

}  // namespace lumora
