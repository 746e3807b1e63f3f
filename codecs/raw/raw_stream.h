// The LibRaw data stream over a TStream: LibRaw reads the file through it
// (with its own read buffer, since some of the library's decoders fetch one
// byte at a time). Offsets count from the stream position at construction;
// the data ends at the stream's end.
#pragma once

#include <libraw/libraw.h>

#include <cstdint>
#include <vector>

#include "image/stream.h"

namespace lumora::rawdetail {

class TRawDataStream : public LibRaw_abstract_datastream {
 public:
  explicit TRawDataStream(TStream& stream);

  int valid() override { return 1; }
  int read(void* ptr, size_t size, size_t nmemb) override;
  int seek(INT64 offset, int whence) override;
  INT64 tell() override { return pos_; }
  INT64 size() override { return length_; }
  int get_char() override;
  char* gets(char* s, int n) override;
  int scanf_one(const char* fmt, void* value) override;
  int eof() override { return pos_ >= length_; }
  void* make_jas_stream() override { return nullptr; }

 private:
  bool Fill();

  TStream& stream_;
  int64_t base_ = 0;
  int64_t length_ = 0;
  int64_t pos_ = 0;
  std::vector<uint8_t> buffer_;
  int64_t bufferStart_ = 0;  // data offset of buffer_[0]
  size_t bufferLength_ = 0;
};

}  // namespace lumora::rawdetail
