// The LZW coder of GIF image data: variable code widths from the minimum code
// size + 1 up to 12 bits, codes packed least significant bit first, data in
// length-prefixed sub-blocks ended by a zero-length block.
//
// The built-in routines match TGifLzwDecompressProc / TGifLzwCompressProc of
// image/ioparams.h and are reached through the process-wide references
// IEDefGifLzwDecompress and IEDefGifLzwCompress, which a program may point
// elsewhere (or clear: the reader then refuses image data and the writer
// fails). TIOParamsVals::GifLzwDecompress / GifLzwCompress, when not null,
// take precedence over them.
#pragma once

#include <cstdint>

#include "image/ioparams.h"
#include "image/stream.h"

namespace lumora {

// Built-in decoder. Reads the minimum code size byte and every data
// sub-block of one image from the stream's position (leaving it after the
// block terminator) and fills width x height index bytes at destination, rows
// in display order (interlaced data is put back in order).
//
// A minimum code size outside 1..8 (or a stream already at its end) decodes
// nothing and restores the stream position; the result is false. Otherwise
// the result is true when all width x height indices were decoded (a
// missing block terminator after them does not matter), false when a code
// lies above the next free table entry or the data (End code, the last
// sub-block, a truncated one) stops with pixels still to come. The
// indices decoded before that point are in destination; the rest is left as
// it was. Decoding never reads past the gathered data and stops once the
// image is full.
bool GifLzwDecode(TStream& stream, int height, int width, uint8_t* destination, bool interlaced);

// Built-in encoder: the classic hashed LZW of GIF encoders. Writes the
// minimum code size byte (bitsPerPixel, at least 2), the sub-blocks (254 data
// bytes each) and the block terminator. indices holds width x height bytes,
// rows in display order; with interlaced they are taken in the four interlace
// passes. Indices are masked to the code size. False on a short write.
bool GifLzwEncode(TStream& stream, int height, int width, int bitsPerPixel, const uint8_t* indices,
                  bool interlaced);

// The process-wide routine references, initially the built-in ones.
extern TGifLzwDecompressProc IEDefGifLzwDecompress;
extern TGifLzwCompressProc IEDefGifLzwCompress;

// The rows of an interlaced image in storage order: pass 1 every 8th row
// from 0, pass 2 every 8th from 4, pass 3 every 4th from 2, pass 4 every 2nd
// from 1. Fills order[0 .. height-1] with display row numbers.
void GifInterlaceOrder(int height, int* order);

}  // namespace lumora
