// The one place that sees jxrlib: its headers define macros (min, max,
// Report, the annotation words) that must not reach other code, so the
// reader talks to the library through this small decoder. The library reads
// the file through the TStream (offsets from its position at Open).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image/stream.h"

namespace lumora::hdpdetail {

// The coded pixel formats the reader takes, by how the decoded samples lie.
enum class THdpLayout { Unsupported, Gray8, Gray16, BlackWhite, RGB24, BGR24, BGR32, BGRA32, RGBA32, RGB48, RGBA64 };

class THdpDecoder {
 public:
  THdpDecoder();
  ~THdpDecoder();
  THdpDecoder(const THdpDecoder&) = delete;
  THdpDecoder& operator=(const THdpDecoder&) = delete;

  // Reads the container and the image header; false with a reason.
  bool Open(TStream& stream, std::string& error);
  int Width() const { return width_; }
  int Height() const { return height_; }
  double ResolutionX() const { return resX_; }
  double ResolutionY() const { return resY_; }
  THdpLayout Layout() const { return layout_; }
  // True when the coded image (or its alpha plane) the container points to
  // runs past the end of the file.
  bool CutShort() const { return cutShort_; }
  // Bytes of the whole file after the start position.
  int64_t Length() const;
  // Decodes the whole image into buffer (rows of stride bytes, room for the
  // macroblock rows past the image: Height() + 16 rows); with alpha the
  // alpha plane is decoded too. False with a reason.
  bool Decode(uint8_t* buffer, size_t stride, bool alpha, std::string& error);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
  int width_ = 0, height_ = 0;
  double resX_ = 0, resY_ = 0;
  THdpLayout layout_ = THdpLayout::Unsupported;
  bool cutShort_ = false;
};

}  // namespace lumora::hdpdetail
