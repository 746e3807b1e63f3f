/*
 * Stores pixels in one zero-filled buffer that Rebuild replaces whenever size or format really
 * changes. Pointers from ScanLine are invalid after such a change.
 */
#include "image/legacybitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace lumora {

int TBitmap::BitsPerPixel() const {
  switch (format_) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf32bit: return 32;
    case pfDevice:
    case pf24bit:
    default: return 24;
  }
}

// Rounds up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, which makes 8 words or 32
// bytes.
int TBitmap::RowLen() const { return int(((int64_t(width_) * BitsPerPixel() + 31) / 32) * 4); }

uint8_t* TBitmap::ScanLine(int row) {
  if (row < 0 || row >= height_) return nullptr;
  // Row 0 is stored last: with a height of 3 it starts at 2 * RowLen().
  return pixels_.data() + size_t(RowLen()) * size_t(height_ - 1 - row);
}

bool TBitmap::IsMonochrome() const {
  return format_ == pf1bit && palette_.size() >= 2 && palette_[0] == TRGB{0, 0, 0} &&
         palette_[1] == TRGB{255, 255, 255};
}

void TBitmap::Rebuild(int width, int height, TVclPixelFormat format) {
  if (width < 0 || height < 0) throw EBitmapError("Invalid bitmap size");
  TBitmap old;
  old.width_ = width_;
  old.height_ = height_;
  old.format_ = format_;
  old.pixels_.swap(pixels_);

  // Must be read before format_ changes, because BitsPerPixel() depends on it.
  const int oldBpp = BitsPerPixel();
  width_ = width;
  height_ = height;
  format_ = format;
  const int64_t rowLen = ((int64_t(width) * BitsPerPixel() + 31) / 32) * 4;
  const int64_t total = rowLen * int64_t(height);
  if (rowLen > std::numeric_limits<int>::max() || total < 0) {
    // The old pixels are already swapped out, so the size is zeroed to match the empty buffer.
    width_ = height_ = 0;
    throw EBitmapError("Out of system resources");
  }
  try {
    pixels_.assign(size_t(total), 0);
  } catch (const std::bad_alloc&) {
    width_ = height_ = 0;
    throw EBitmapError("Out of system resources");
  }
  // Keep the overlapping top-left part when the layout allows it.
  if (oldBpp == BitsPerPixel() && !old.pixels_.empty()) {
    const int rows = std::min(old.height_, height_);
    const size_t n = size_t(std::min(old.RowLen(), RowLen()));
    for (int r = 0; r < rows; ++r) std::memcpy(ScanLine(r), old.ScanLine(r), n);
  }
  int entries = 0;
  switch (format_) {
    case pf1bit: entries = 2; break;
    case pf4bit: entries = 16; break;
    case pf8bit: entries = 256; break;
    default: entries = 0;
  }
  // An unchanged entry count keeps the colours, so resizing does not reset the palette. A new
  // 1-bit table starts as black and white.
  if (int(palette_.size()) != entries) {
    palette_.assign(size_t(entries), TRGB{0, 0, 0});
    if (entries == 2) palette_[1] = TRGB{255, 255, 255};
  }
}

void TBitmap::SetPixelFormat(TVclPixelFormat format) {
  if (format != format_) Rebuild(width_, height_, format);
}

void TBitmap::SetSize(int width, int height) {
  if (width != width_ || height != height_) Rebuild(width, height, format_);
}

}  // namespace lumora
