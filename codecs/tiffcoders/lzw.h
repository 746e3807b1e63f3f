// TIFF LZW (compression 5): code widths 9..12 with the early width change,
// codes packed most significant bit first, Clear = 256, End = 257.
//
// The built-in routines match the routine types of image/ioparams.h and are
// reached through the process-wide references IEDefTiffLzwDecompress and
// IEDefTiffLzwCompress, which a program may point elsewhere (or clear: a
// reader then refuses LZW pages and a writer stores them uncompressed).
// TIOParamsVals::TiffLzwDecompress / TiffLzwCompress, when not null, take
// precedence over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/tiffcoders/common.h"
#include "image/ioparams.h"
#include "image/stream.h"

namespace lumora {

// Built-in decoder (TTiffLzwDecompressProc). Call it once per row with the
// same strip bytes each time:
//   const uint8_t* row = TiffLzwDecompress(data, size, rowLength, &state, fillOrder);
// The first call (state == nullptr) creates the state; a call with
// data == nullptr frees it and sets state to nullptr (returns nullptr).
// Returns the next row (rowLength bytes inside the state, valid until the next
// call) or nullptr on bad data (a code not in the table right after Clear, a
// table growing past 4,096 entries) or a rowLength <= 0 / too large to
// allocate. When the strip ends early (End code, no more bits, a code beyond
// the next free one) the rows still come back: the part that has no data is 0.
// With fillOrder 2 each strip byte is bit-reversed before use.
const uint8_t* TiffLzwDecompress(const uint8_t* data, int64_t dataSize, int rowLength, void** state,
                                 int fillOrder);

// For a state made by the built-in TiffLzwDecompress: how many bytes of the
// last returned row came from the data (rowLength for a complete row), and
// whether the strip's code stream has ended (End code, no more bits, a code
// beyond the table). Returns 0 / true for a null state.
int TiffLzwLastRowBytes(const void* state);
bool TiffLzwStripEnded(const void* state);

// Built-in encoder (TTiffLzwCompressProc). The first call (state == nullptr)
// creates the state and starts the strip with Clear; every call appends the
// row's bytes to the same code stream; a call with row == nullptr writes the
// last code and End, pads to a byte, flushes and frees the state. Output goes
// to the stream in packets of 254 bytes. Returns false when a write came up
// short (keep calling with nullptr to free the state).
bool TiffLzwCompress(const uint8_t* row, int byteCount, TStream& stream, void** state);

// The process-wide routine references, initially the built-in ones.
extern TTiffLzwDecompressProc IEDefTiffLzwDecompress;
extern TTiffLzwCompressProc IEDefTiffLzwCompress;

// Decodes a whole strip into rowCount rows of rowLength bytes at
// dest + r * destStride (destStride >= rowLength). proc == nullptr uses the
// built-in decoder. Rows past the end of the data are not touched; a row cut
// short by the end of the data keeps its decoded prefix and is not counted.
// ShortData when the strip ends early, BadData when the decoder returns no row
// (the rows from the failing one on may then hold part of what was decoded).
// The built-in decoder with contiguous rows (destStride == rowLength) decodes
// the strip in one pass, copying each string from where it was decoded.
TStripDecodeResult TiffLzwDecodeStrip(const uint8_t* data, int64_t dataSize, int rowLength, int rowCount,
                                      uint8_t* dest, ptrdiff_t destStride, int fillOrder,
                                      TTiffLzwDecompressProc proc = nullptr);

// Encodes rowCount rows of rowLength bytes (at rows + r * stride) as one strip.
// proc == nullptr uses the built-in encoder. False on a short write.
bool TiffLzwEncodeStrip(const uint8_t* rows, int rowLength, int rowCount, ptrdiff_t stride, TStream& stream,
                        TTiffLzwCompressProc proc = nullptr);

// One block of bytes as one LZW stream (the same code stream as a strip; also
// what a PDF LZWDecode filter with the default EarlyChange 1 reads).
std::vector<uint8_t> TiffLzwEncodeBuffer(const uint8_t* data, size_t size);

}  // namespace lumora
