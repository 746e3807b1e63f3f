// CCITT bilevel coders of TIFF: modified Huffman (compression 2), Group 3
// one- and two-dimensional (compression 3, T.4) and Group 4 (compression 4,
// T.6).
//
// Rows are packed 1-bit rows of (width + 7) / 8 bytes, most significant bit =
// leftmost pixel. The two directions use opposite polarities:
//  - decoders write 1 = white, 0 = black (a row starts all white: every byte,
//    pad bits included, is 0xFF, and black runs clear bits); the reference
//    rows handed to CcittDecode2D are earlier decoder output rows;
//  - encoders read 1 = black, 0 = white (rows after the TIFF writer's
//    inversion); pad bits past the width are ignored.
// Bit order in the coded data follows FillOrder: 1 = most significant bit
// first, 2 = least significant bit first (any other value counts as 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/tiffcoders/common.h"
#include "image/stream.h"

namespace lumora {

enum class TCcittMode : uint8_t {
  MH,     // compression 2: one-dimensional rows, each starting on a byte boundary
  G3_1D,  // compression 3: one-dimensional rows, bit after bit, EOLs optional
  G3_2D,  // compression 3 with T4Options bit 0: EOL + tag bit, then a 1D or 2D row
  G4,     // compression 4: two-dimensional rows against the previous row
};

// The mode for a TIFF Compression tag value (2, 3 or 4) and T4Options;
// false for other compressions.
bool CcittModeForTiff(int compression, uint32_t t4Options, TCcittMode& mode);

// How decoding of a row ended.
enum class TCcittRowEnd : uint8_t {
  Complete,    // the row was filled
  DataEnd,     // the data's bits ran out first (rest of the row white)
  Eol,         // an end-of-line code inside the row ended it (position left at the EOL)
  BadCode,     // a bit pattern that is no code, or an impossible position (rest white)
  RunPastRow,  // a run (or 2D change) went past the row's end; cut at the end
};

// --- row decoders -----------------------------------------------------------
// Each decodes one row of `width` pixels from the bits of data[0 .. dataSize)
// starting at bit position bitPos (counted from bit 0 of data[0] in fill
// order), writes the row and returns the new bit position. They never fail:
// bad or missing data leaves the rest of the row white. After a bad code the
// returned position is the next end-of-line code (Group 3; so the next row
// starts in step) or the end of the data (modified Huffman, Group 4).
// width <= 0, a null row, or null data with a size above 0 returns bitPos
// and writes nothing.

// One-dimensional row (compression 3 without 2D): runs alternate white/black
// starting with white; an EOL (any number of extra 0 fill bits before it) at
// the start of the row is skipped; an EOL inside the row ends it: the rest
// becomes black when a black run was due, else it stays white. Rows continue
// bit by bit.
int64_t CcittDecode1D(uint8_t* row, const uint8_t* data, int64_t dataSize, int fillOrder, int64_t bitPos,
                      int width, TCcittRowEnd* end = nullptr);
// The same for compression 2: the returned position is rounded up to a byte.
int64_t CcittDecodeMH(uint8_t* row, const uint8_t* data, int64_t dataSize, int fillOrder, int64_t bitPos,
                      int width, TCcittRowEnd* end = nullptr);
// Two-dimensional row against refRow (the previous decoded row; nullptr = all
// white). t4TwoD true: Group 3 2D data, where an EOL (with optional fill bits)
// is followed by a tag bit, 1 = this row is one-dimensional, 0 = two-
// dimensional (a row without a leading EOL is read as two-dimensional).
// t4TwoD false: Group 4 data, every row two-dimensional. Uncompressed-mode
// extensions are decoded.
int64_t CcittDecode2D(uint8_t* row, const uint8_t* data, int64_t dataSize, bool t4TwoD, int fillOrder,
                      int64_t bitPos, const uint8_t* refRow, int width, TCcittRowEnd* end = nullptr);

// Decodes a whole strip of rowCount rows into dest + r * destStride
// (destStride >= (width + 7) / 8), in decoder polarity (1 = white). Every row
// is written (missing data gives white). Rows counts the rows decoded in full
// before the first problem; Status ShortData when the data ran out, BadData
// for a bad code (the file formats do not treat either as fatal for CCITT),
// BadArgs for width/rowCount <= 0, too large or null buffers.
TStripDecodeResult CcittDecodeStrip(TCcittMode mode, const uint8_t* data, int64_t dataSize, int fillOrder,
                                    int width, int rowCount, uint8_t* dest, ptrdiff_t destStride);

// --- encoders -----------------------------------------------------------------
// State of one strip being encoded. Set EolByteAlign before the first row to
// put 0 fill bits before every end-of-line code so that it ends on a byte
// boundary (T4Options bit 2; Group 3 only, and only when that bit is written).
// The rest is internal.
struct TCcittEncodeState {
  bool EolByteAlign = false;

  std::vector<uint8_t> out;     // bytes waiting to be written
  std::vector<int> curChanges, refChanges;  // colour changes of this and the previous row
  uint32_t bits = 0;  // unfinished bits, most significant first
  int bitCount = 0;
  int width = 0;
  int64_t rows = 0;  // rows coded in this strip
  bool failed = false;
};

// Each codes one row (1 = black) of `width` pixels and appends it to the
// stream; a call with row == nullptr finishes the strip (end codes, 0 padding
// to a byte, flush) and resets the state for the next strip. False on a short
// write or a width <= 0 (or a width change inside a strip).
//  MH:      one-dimensional rows, each padded with 0 bits to a byte.
//  G3:      every row: EOL, then the one-dimensional row (no byte alignment
//           unless EolByteAlign); 0 padding to a byte at the end of the strip.
//  G3_2D:   every row: EOL + tag (first row of the strip 1D with tag 1, later
//           rows 2D with tag 0); one more EOL at the end of the strip.
//  G4:      every row 2D against the previous row (first against white);
//           EOFB (two EOLs) at the end of the strip.
bool CcittEncodeMH(const uint8_t* row, int width, TStream& stream, int fillOrder, TCcittEncodeState& state);
bool CcittEncodeG3(const uint8_t* row, int width, TStream& stream, int fillOrder, TCcittEncodeState& state);
bool CcittEncodeG3_2D(const uint8_t* row, int width, TStream& stream, int fillOrder, TCcittEncodeState& state);
bool CcittEncodeG4(const uint8_t* row, int width, TStream& stream, int fillOrder, TCcittEncodeState& state);
// Dispatch by mode.
bool CcittEncodeRow(TCcittMode mode, const uint8_t* row, int width, TStream& stream, int fillOrder,
                    TCcittEncodeState& state);

// Codes rowCount rows (at rows + r * stride, 1 = black) as one strip.
bool CcittEncodeStrip(TCcittMode mode, const uint8_t* rows, ptrdiff_t stride, int width, int rowCount,
                      int fillOrder, TStream& stream, bool eolByteAlign = false);
// The same into a byte vector, fill order 1 (empty on bad arguments).
std::vector<uint8_t> CcittEncodeBuffer(TCcittMode mode, const uint8_t* rows, ptrdiff_t stride, int width,
                                       int rowCount, bool eolByteAlign = false);

}  // namespace lumora
