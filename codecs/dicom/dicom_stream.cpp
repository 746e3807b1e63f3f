/*
 * Feeds std::istream readers from a byte stream through one 64 KiB window. The current offset is
 * not stored but derived from the window's start and the get pointer, so a refill, a direct read
 * and a seek must each leave both in step. Small reads refill the window through underflow, large
 * ones bypass it, and a seek inside the window only moves the pointer. The stream is repositioned
 * before each read from it.
 */
#include "codecs/dicom/dicom_stream.h"

#include <algorithm>
#include <cstring>

namespace lumora::dicomdetail {

TStreamBuffer::TStreamBuffer(TStream& stream) : stream_(stream), buffer_(size_t(1) << 16) {
  base_ = stream.Position();
  if (base_ < 0) base_ = 0;
  const int64_t total = stream.Size();
  length_ = total > base_ ? total - base_ : 0;
  Reset(0);
}

// An empty buffer positioned at a data offset.
void TStreamBuffer::Reset(int64_t position) {
  bufferStart_ = position;
  // With all three pointers equal the window holds no bytes, so the next read has to fetch from
  // the stream.
  setg(buffer_.data(), buffer_.data(), buffer_.data());
}

TStreamBuffer::int_type TStreamBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const int64_t position = Position();
  if (position >= length_ || !stream_.SetPosition(base_ + position)) return traits_type::eof();
  const int64_t want = std::min<int64_t>(int64_t(buffer_.size()), length_ - position);
  const int64_t got = stream_.Read(buffer_.data(), want);
  if (got <= 0) return traits_type::eof();
  bufferStart_ = position;
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize TStreamBuffer::xsgetn(char* s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    if (gptr() == egptr()) {
      // Large reads go straight to the stream.
      const int64_t position = Position();
      if (n - done >= std::streamsize(buffer_.size())) {
        if (position >= length_ || !stream_.SetPosition(base_ + position)) break;
        const int64_t want = std::min<int64_t>(n - done, length_ - position);
        const int64_t got = stream_.Read(s + done, want);
        if (got <= 0) break;
        done += got;
        // These bytes never passed through the window, so it is moved behind them; otherwise
        // Position() would still give the old offset.
        Reset(position + got);
        continue;
      }
      if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
    }
    const std::streamsize k = std::min<std::streamsize>(n - done, egptr() - gptr());
    std::memcpy(s + done, gptr(), size_t(k));
    gbump(int(k));
    done += k;
  }
  if (done > 0 && done < n) cutShort_ = true;
  return done;
}

TStreamBuffer::pos_type TStreamBuffer::seekoff(off_type offset, std::ios_base::seekdir dir,
                                               std::ios_base::openmode which) {
  if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
  int64_t target = 0;
  if (dir == std::ios_base::beg)
    target = offset;
  else if (dir == std::ios_base::cur)
    target = Position() + offset;
  else
    target = length_ + offset;
  if (target < 0 || target > length_) return pos_type(off_type(-1));
  // The end of the window counts as inside. With 500 bytes held from offset 1000, targets 1000 to
  // 1500 keep the buffer, and at 1500 the next read refills it.
  if (target >= bufferStart_ && target <= bufferStart_ + (egptr() - eback()))
    setg(eback(), eback() + (target - bufferStart_), egptr());
  else
    Reset(target);
  return pos_type(off_type(target));
}

TStreamBuffer::pos_type TStreamBuffer::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

}  // namespace lumora::dicomdetail
