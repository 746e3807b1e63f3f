// Shared pieces of the TIFF strip coders: the outcome of decoding a strip and
// the bit reversal used for FillOrder 2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora {

// How decoding a strip ended.
enum class TCoderStatus : uint8_t {
  Complete,   // every requested row was decoded
  ShortData,  // the data (or an end code) ended before the last row: the rows
              // decoded so far are good, the rest are left as described by the
              // coder; the file formats treat this as no error
  BadData,    // a code that cannot be decoded; the caller sets its abort flag
  BadArgs,    // zero or negative sizes, sizes that do not fit in memory, null
              // buffers: nothing (or nothing more) was decoded
};

// Result of a whole-strip decode.
struct TStripDecodeResult {
  int Rows = 0;  // rows completely decoded into the destination
  TCoderStatus Status = TCoderStatus::Complete;
  const char* Reason = "";  // static text, empty when Complete

  bool Failed() const { return Status == TCoderStatus::BadData || Status == TCoderStatus::BadArgs; }
};

// 256 bytes: each byte value with its bit order reversed (bit 0 <-> bit 7).
const uint8_t* BitReverseTable();
inline uint8_t ReverseBits(uint8_t b) { return BitReverseTable()[b]; }
// Reverses the bit order of every byte of a block, in place.
void ReverseBitsInPlace(uint8_t* data, size_t count);

}  // namespace lumora
