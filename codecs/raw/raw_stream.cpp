/*
 * Gives LibRaw buffered, seekable access to the part of a TStream that starts at its position on
 * construction. A data offset, pos_, drives everything: reads take bytes from the buffered window
 * where it covers pos_, and Fill loads a new window otherwise. The stream is repositioned before
 * each load, so its own position carries no state between calls. Seeking changes pos_ alone and
 * leaves the window in place, which keeps short jumps inside it cheap.
 */
#include "codecs/raw/raw_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace lumora::rawdetail {

namespace {
constexpr size_t kBufferSize = size_t(1) << 16;
}

TRawDataStream::TRawDataStream(TStream& stream) : stream_(stream) {
  base_ = stream.Position();
  if (base_ < 0) base_ = 0;
  const int64_t total = stream.Size();
  length_ = total > base_ ? total - base_ : 0;
  buffer_.resize(kBufferSize);
}

// Loads the buffer with the data at pos_; false at the end.
bool TRawDataStream::Fill() {
  if (pos_ >= length_) return false;
  // A short read is accepted: bufferLength_ records what arrived, and the next miss loads from
  // there.
  if (!stream_.SetPosition(base_ + pos_)) return false;
  const int64_t want = std::min<int64_t>(int64_t(buffer_.size()), length_ - pos_);
  const int64_t got = stream_.Read(buffer_.data(), want);
  if (got <= 0) return false;
  bufferStart_ = pos_;
  bufferLength_ = size_t(got);
  return true;
}

int TRawDataStream::read(void* ptr, size_t size, size_t nmemb) {
  if (size == 0 || nmemb == 0) return 0;
  // Caps the request so the byte total fits an int; a size above INT32_MAX makes nmemb 0.
  if (nmemb > size_t(INT32_MAX) / size) nmemb = size_t(INT32_MAX) / size;
  const size_t total = size * nmemb;
  uint8_t* out = static_cast<uint8_t*>(ptr);
  size_t done = 0;
  while (done < total && pos_ < length_) {
    if (pos_ < bufferStart_ || pos_ >= bufferStart_ + int64_t(bufferLength_)) {
      // Large reads go straight to the stream.
      if (total - done >= buffer_.size()) {
        if (!stream_.SetPosition(base_ + pos_)) break;
        // With 10 buffered bytes left, a 100,000-byte read copies those 10 first, then asks the
        // stream for the other 99,990 directly.
        const int64_t want = std::min<int64_t>(int64_t(total - done), length_ - pos_);
        const int64_t got = stream_.Read(out + done, want);
        if (got <= 0) break;
        done += size_t(got);
        pos_ += got;
        continue;
      }
      if (!Fill()) break;
    }
    const size_t offset = size_t(pos_ - bufferStart_);
    const size_t n = std::min(total - done, bufferLength_ - offset);
    std::memcpy(out + done, buffer_.data() + offset, n);
    done += n;
    pos_ += int64_t(n);
  }
  // Whole elements are counted, but pos_ has also moved past a trailing partial one.
  return int(done / size);
}

int TRawDataStream::seek(INT64 offset, int whence) {
  int64_t target;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = pos_ + offset; break;
    case SEEK_END: target = length_ + offset; break;
    default: return -1;
  }
  // Like a memory buffer: positions are kept inside the data.
  if (target < 0) target = 0;
  if (target > length_) target = length_;
  pos_ = target;
  return 0;
}

int TRawDataStream::get_char() {
  if (pos_ >= bufferStart_ && pos_ < bufferStart_ + int64_t(bufferLength_)) {
    const int c = buffer_[size_t(pos_ - bufferStart_)];
    ++pos_;
    return c;
  }
  if (!Fill()) return -1;
  ++pos_;
  // Fill has just set bufferStart_ to the old pos_, so the wanted byte is the first.
  return buffer_[0];
}

char* TRawDataStream::gets(char* s, int n) {
  if (!s || n <= 0) return nullptr;
  int i = 0;
  while (i < n - 1) {
    const int c = get_char();
    if (c < 0) break;
    s[i++] = char(c);
    if (c == '\n') break;
  }
  s[i] = 0;
  // The newline is kept in s. Nothing read gives nullptr, which includes n == 1.
  return i == 0 ? nullptr : s;
}

int TRawDataStream::scanf_one(const char* fmt, void* value) {
  // One number, as the library asks for ("%d" or "%f"): blanks skipped, then
  // the characters that can belong to it.
  int c = get_char();
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = get_char();
  if (c < 0) return -1;
  std::string token;
  while (c >= 0 && token.size() < 32 && !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0)) {
    token += char(c);
    // The character that ends the token is consumed as well.
    c = get_char();
  }
  return std::sscanf(token.c_str(), fmt, value);
}

}  // namespace lumora::rawdetail
