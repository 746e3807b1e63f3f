// A read-only std::streambuf over a TStream, for the library's std::istream
// readers. Offsets count from the stream's position at construction; the
// data ends at the stream's end.
#pragma once

#include <cstdint>
#include <streambuf>
#include <vector>

#include "image/stream.h"

namespace lumora::dicomdetail {

class TStreamBuffer : public std::streambuf {
 public:
  explicit TStreamBuffer(TStream& stream);
  int64_t Length() const { return length_; }
  // True once a read got some but not all of the bytes it asked for: the
  // data ends inside a value (a reader asking past the end of a whole file
  // gets nothing at all).
  bool CutShort() const { return cutShort_; }

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
  std::streamsize xsgetn(char* s, std::streamsize n) override;

 private:
  int64_t Position() const { return bufferStart_ + (gptr() - eback()); }
  void Reset(int64_t position);

  TStream& stream_;
  int64_t base_ = 0;
  int64_t length_ = 0;
  std::vector<char> buffer_;
  int64_t bufferStart_ = 0;  // data offset of eback()
  bool cutShort_ = false;
};

}  // namespace lumora::dicomdetail
