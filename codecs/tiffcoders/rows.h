// The destination of the whole-strip decompressors of outside libraries: the
// rows of a strip as one block, in place when they are contiguous and
// through a scratch block otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/tiffcoders/common.h"

namespace lumora {

class TStripRows {
 public:
  TStripRows(int rowLength, int rowCount, uint8_t* dest, ptrdiff_t destStride)
      : rowLength_(rowLength), rowCount_(rowCount), dest_(dest), stride_(destStride) {
    valid_ = rowLength > 0 && rowCount > 0 && dest && destStride >= rowLength &&
             uint64_t(rowLength) * uint64_t(rowCount) <= uint64_t(SIZE_MAX / 2);
    if (!valid_) return;
    if (destStride != rowLength) {
      try {
        scratch_.resize(Bytes());
      } catch (const std::bad_alloc&) {
        valid_ = false;
      }
    }
  }
  bool Valid() const { return valid_; }
  size_t Bytes() const { return size_t(rowLength_) * size_t(rowCount_); }
  uint8_t* Buffer() { return scratch_.empty() ? dest_ : scratch_.data(); }

  TStripDecodeResult BadArgs() const {
    TStripDecodeResult r;
    r.Status = TCoderStatus::BadArgs;
    r.Reason = "bad strip arguments";
    return r;
  }
  // The whole rows among `produced` bytes (copied to their places).
  TStripDecodeResult Finish(size_t produced, TCoderStatus status, const char* reason) {
    TStripDecodeResult r;
    r.Rows = int(produced / size_t(rowLength_));
    if (r.Rows > rowCount_) r.Rows = rowCount_;
    r.Status = status;
    r.Reason = reason;
    if (!scratch_.empty())
      for (int y = 0; y < r.Rows; ++y)
        std::memcpy(dest_ + ptrdiff_t(y) * stride_, scratch_.data() + size_t(y) * size_t(rowLength_),
                    size_t(rowLength_));
    return r;
  }

 private:
  int rowLength_, rowCount_;
  uint8_t* dest_;
  ptrdiff_t stride_;
  bool valid_ = false;
  std::vector<uint8_t> scratch_;
};

}  // namespace lumora
