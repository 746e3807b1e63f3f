// Bounded reads for content tests: values at offsets from the stream's
// position, never past the end of the stream, with the position put back
// when the reader is destroyed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/stream.h"

namespace lumora {

class TIEPeek {
 public:
  explicit TIEPeek(TStream& s) : s_(s) {
    start_ = s_.Position();
    if (start_ < 0) start_ = 0;
    int64_t total = s_.Size();
    size_ = total > start_ ? total - start_ : 0;
  }
  ~TIEPeek() { s_.SetPosition(start_); }
  TIEPeek(const TIEPeek&) = delete;
  TIEPeek& operator=(const TIEPeek&) = delete;

  // Bytes from the start position to the end of the stream.
  int64_t Size() const { return size_; }
  int64_t Start() const { return start_; }
  void Restore() { s_.SetPosition(start_); }

  bool Read(int64_t offset, void* buffer, int64_t count) {
    if (offset < 0 || count < 0 || offset > size_ || count > size_ - offset) return false;
    if (!s_.SetPosition(start_ + offset)) return false;
    return s_.ReadBuffer(buffer, count);
  }
  bool U8(int64_t offset, uint8_t& v) { return Read(offset, &v, 1); }
  bool U16(int64_t offset, bool le, uint16_t& v) {
    uint8_t b[2];
    if (!Read(offset, b, 2)) return false;
    v = le ? uint16_t(b[0] | (b[1] << 8)) : uint16_t((b[0] << 8) | b[1]);
    return true;
  }
  bool U32(int64_t offset, bool le, uint32_t& v) {
    uint8_t b[4];
    if (!Read(offset, b, 4)) return false;
    v = le ? uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24)
           : (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
    return true;
  }
  bool Equals(int64_t offset, const char* text) {
    size_t n = std::strlen(text);
    std::vector<char> b(n);
    return Read(offset, b.data(), int64_t(n)) && std::memcmp(b.data(), text, n) == 0;
  }
  // The first `count` bytes read as a zero-terminated text of at most
  // maxChars characters, compared with text.
  bool TextEquals(int64_t count, int maxChars, const char* text) {
    std::vector<char> b(size_t(count), 0);
    if (!Read(0, b.data(), count)) return false;
    std::string s;
    for (int i = 0; i < maxChars && i < count && b[size_t(i)] != 0; ++i) s += b[size_t(i)];
    return s == text;
  }

 private:
  TStream& s_;
  int64_t start_ = 0;
  int64_t size_ = 0;
};

}  // namespace lumora
