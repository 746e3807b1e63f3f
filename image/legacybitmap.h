// TBitmap: the small device-independent bitmap store behind the ieTBitmap
// location. It holds 1, 8, 24 or 32 bits per pixel with a colour table, rows
// bottom-up and padded to 4 bytes, like the classic DIB section.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/types.h"

namespace lumora {

enum TVclPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

// Raised by the store on allocation failures; TIEBitmap catches it.
class EBitmapError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TBitmap {
 public:
  TBitmap() = default;

  int Width() const { return width_; }
  int Height() const { return height_; }
  TVclPixelFormat PixelFormat() const { return format_; }
  int BitsPerPixel() const;
  int RowLen() const;
  // Changing the format or size rebuilds the pixels; the overlapping part of
  // the old rows is kept when only the size changes.
  void SetPixelFormat(TVclPixelFormat format);
  void SetSize(int width, int height);
  void SetWidth(int width) { SetSize(width, height_); }
  void SetHeight(int height) { SetSize(width_, height); }
  uint8_t* ScanLine(int row);  // row 0 is the top row
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // Colour table, blue/green/red entries (1 << bits entries up to 256 for the
  // palette formats).
  int PaletteEntries() const { return int(palette_.size()); }
  TRGB GetPaletteEntry(int i) const { return palette_[size_t(i)]; }
  void SetPaletteEntry(int i, TRGB c) {
    if (i >= 0 && size_t(i) < palette_.size()) palette_[size_t(i)] = c;
  }
  void SetPaletteSize(int n) { palette_.assign(size_t(n), TRGB{0, 0, 0}); }
  bool IsMonochrome() const;  // 1 bit with black and white entries

 private:
  void Rebuild(int width, int height, TVclPixelFormat format);
  int width_ = 0, height_ = 0;
  TVclPixelFormat format_ = pfDevice;
  std::vector<uint8_t> pixels_;  // bottom-up
  std::vector<TRGB> palette_;
};

}  // namespace lumora
