// A read-only window over part of another stream: position 0 is `offset` in
// the base stream and the window ends after `length` bytes (or at the end of
// the base stream, whichever comes first).
#pragma once

#include <algorithm>
#include <cstdint>

#include "image/stream.h"

namespace lumora {

class TIEWindowStream : public TStream {
 public:
  TIEWindowStream(TStream& base, int64_t offset, int64_t length) : base_(base), offset_(offset) {
    int64_t baseSize = base.Size();
    int64_t avail = baseSize > offset ? baseSize - offset : 0;
    length_ = std::clamp<int64_t>(length, 0, avail);
  }

  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0 || pos_ >= length_) return 0;
    count = std::min(count, length_ - pos_);
    if (!base_.SetPosition(offset_ + pos_)) return 0;
    int64_t n = base_.Read(buffer, count);
    if (n > 0) pos_ += n;
    return n < 0 ? 0 : n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t target = origin == TSeekOrigin::Begin ? offset : origin == TSeekOrigin::Current ? pos_ + offset
                                                                                           : length_ + offset;
    if (target < 0) return -1;
    pos_ = target;
    return pos_;
  }
  int64_t Size() override { return length_; }
  bool SetSize(int64_t) override { return false; }

 private:
  TStream& base_;
  int64_t offset_;
  int64_t length_ = 0;
  int64_t pos_ = 0;
};

}  // namespace lumora
