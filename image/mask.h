// TIEMask: a 1- or 8-bit mask with the bounding box of its set pixels.
// Readers return an 8-bit one, which the load bracket copies into the
// bitmap's alpha channel.
#pragma once

#include <memory>

#include "image/bitmap.h"

namespace lumora {

class TIEMask {
 public:
  TIEMask() = default;
  // bitsPerPixel is 1 or 8; the mask starts all clear.
  bool Allocate(int width, int height, int bitsPerPixel);
  void Free();
  bool IsEmpty() const { return !bits_ || bits_->IsEmpty(); }
  int Width() const { return bits_ ? bits_->Width() : 0; }
  int Height() const { return bits_ ? bits_->Height() : 0; }
  int BitsPerPixel() const { return bpp_; }
  uint8_t* ScanLine(int row) { return bits_->Row(row); }
  uint8_t GetPixel(int x, int y);
  void SetPixel(int x, int y, uint8_t v);
  // Bounding box of the set (non-zero) pixels, recomputed by SyncFull; x1 > x2
  // when none is set.
  int X1 = 0, Y1 = 0, X2 = -1, Y2 = -1;
  void SyncRect();
  // Copies the mask into bitmap's alpha channel (8-bit masks byte for byte,
  // 1-bit masks as 0 / 255).
  void CopyToAlpha(TIEBitmap* bitmap);
  TIEBitmap* Bitmap() { return bits_.get(); }

 private:
  std::unique_ptr<TIEBitmap> bits_;
  int bpp_ = 0;
};

}  // namespace lumora
