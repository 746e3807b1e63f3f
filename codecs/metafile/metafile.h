// What the WMF and EMF readers share besides the device context: the
// picture's raster size (from its frame and a resolution, capped before
// anything is allocated), the cairo raster, the copy into a TIEBitmap, and
// a bounded reader of record fields.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/stream.h"
#include "image/types.h"

namespace lumora::metafile {

// How big a picture the player makes.
struct TMetafileOptions {
  // Resolution the picture is drawn at; 0 = the file's own (EMF: its
  // reference device; WMF: 96 DPI, the screen resolution of its units).
  int dpi = 0;
  // Largest raster: a frame asking for more is drawn smaller, keeping its
  // proportions (the reported resolution shrinks with it).
  int maxSide = 8192;
  int64_t maxPixels = int64_t(32) << 20;
  // Largest file read into memory.
  int64_t maxFileBytes = int64_t(1) << 30;
  TColor background = clWhite;
};

struct TRasterSize {
  int width = 0, height = 0;
  double dpiX = 96, dpiY = 96;
  bool capped = false;
};

// The raster of a picture widthInches x heightInches drawn at dpiX x dpiY,
// capped by the options' limits. At least 1 x 1.
TRasterSize FitRaster(double widthInches, double heightInches, double dpiX, double dpiY,
                      const TMetafileOptions& options);

// An ARGB32 cairo raster filled with the background colour.
class TRaster {
 public:
  TRaster(int width, int height, TColor background);
  ~TRaster();
  TRaster(const TRaster&) = delete;
  TRaster& operator=(const TRaster&) = delete;
  bool Ok() const;
  cairo_surface_t* Surface() const { return surface_; }
  // Copies the raster into bitmap as ie24RGB; false when it cannot be
  // allocated.
  bool CopyTo(TIEBitmap* bitmap);

 private:
  cairo_surface_t* surface_;
};

// Reads the rest of the stream into memory (at most maxBytes).
bool ReadWholeStream(TStream& stream, std::vector<uint8_t>& data, int64_t maxBytes, std::string& why);

// A broken record: the parsers catch it, abort with its text and keep what
// was drawn.
struct TRecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Little-endian fields of one record, every read checked against the
// record's length.
class TFields {
 public:
  TFields(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  size_t Size() const { return n_; }
  const uint8_t* Data() const { return p_; }
  bool Has(size_t offset, size_t count) const { return offset <= n_ && count <= n_ - offset; }
  void Need(size_t offset, size_t count) const {
    if (!Has(offset, count)) throw TRecordError("record too short for its fields");
  }
  uint8_t U8(size_t o) const {
    Need(o, 1);
    return p_[o];
  }
  uint16_t U16(size_t o) const {
    Need(o, 2);
    return uint16_t(p_[o] | p_[o + 1] << 8);
  }
  int16_t I16(size_t o) const { return int16_t(U16(o)); }
  uint32_t U32(size_t o) const {
    Need(o, 4);
    return uint32_t(p_[o]) | uint32_t(p_[o + 1]) << 8 | uint32_t(p_[o + 2]) << 16 | uint32_t(p_[o + 3]) << 24;
  }
  int32_t I32(size_t o) const { return int32_t(U32(o)); }
  float F32(size_t o) const {
    const uint32_t v = U32(o);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  // A sub-range [offset, offset + count) of the record.
  const uint8_t* Bytes(size_t offset, size_t count) const {
    Need(offset, count);
    return p_ + offset;
  }
  // count items of itemSize bytes at offset, all inside the record.
  void NeedArray(size_t offset, uint64_t count, size_t itemSize) const {
    if (offset > n_ || count > (n_ - offset) / itemSize) throw TRecordError("record too short for its point count");
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

}  // namespace lumora::metafile
