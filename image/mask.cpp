// TIEMask: a 1- or 8-bit mask kept in a TIEBitmap (ie1g or ie8g) plus the
// bounding box of its set pixels.
#include "image/mask.h"

#include <algorithm>
#include <cstring>

namespace lumora {

// Releases the old bitmap before checking the arguments, so a rejected size or a failed allocation
// leaves an empty mask, not the previous one. The new bitmap stays in a local until it is
// allocated and cleared.
bool TIEMask::Allocate(int width, int height, int bitsPerPixel) {
  Free();
  if (width <= 0 || height <= 0 || (bitsPerPixel != 1 && bitsPerPixel != 8)) return false;
  auto bits = std::make_unique<TIEBitmap>();
  bits->SetLocation(ieMemory);
  if (!bits->Allocate(width, height, bitsPerPixel == 1 ? ie1g : ie8g) || bits->IsEmpty()) return false;
  for (int y = 0; y < height; ++y) std::memset(bits->Row(y), 0, size_t(bits->RowLen()));
  bits_ = std::move(bits);
  bpp_ = bitsPerPixel;
  // X2 < X1 marks an empty box, which agrees with the cleared pixels.
  X1 = Y1 = 0;
  X2 = Y2 = -1;
  return true;
}

void TIEMask::Free() {
  bits_.reset();
  bpp_ = 0;
  X1 = Y1 = 0;
  X2 = Y2 = -1;
}

uint8_t TIEMask::GetPixel(int x, int y) {
  if (!bits_ || x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
  const uint8_t* row = bits_->Row(y);
  // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 with mask 0x80 >> 2 = 0x20.
  if (bpp_ == 1) return (row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
  return row[x];
}

// Leaves the bounding box alone, so call SyncRect after a batch of edits and before reading
// X1..Y2.
void TIEMask::SetPixel(int x, int y, uint8_t v) {
  if (!bits_ || x < 0 || y < 0 || x >= Width() || y >= Height()) return;
  uint8_t* row = bits_->Row(y);
  if (bpp_ == 1) {
    if (v)
      row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    else
      row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
  } else {
    row[x] = v;
  }
}

// The box is reset first, so both early returns leave it in the empty state.
void TIEMask::SyncRect() {
  X1 = Y1 = 0;
  X2 = Y2 = -1;
  if (IsEmpty()) return;
  const int w = Width(), h = Height();
  int x1 = w, y1 = h, x2 = -1, y2 = -1;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = bits_->Row(y);
    int first = -1, last = -1;
    if (bpp_ == 1) {
      for (int x = 0; x < w; ++x)
        if (row[x >> 3] & (0x80 >> (x & 7))) {
          if (first < 0) first = x;
          last = x;
        }
    } else {
      for (int x = 0; x < w; ++x)
        if (row[x]) {
          if (first < 0) first = x;
          last = x;
        }
    }
    if (first < 0) continue;
    x1 = std::min(x1, first);
    x2 = std::max(x2, last);
    // y1 starts at h, so only the first row with a set pixel changes it, while y2 follows the
    // latest such row.
    if (y1 > y) y1 = y;
    y2 = y;
  }
  if (x2 < 0) return;
  X1 = x1;
  Y1 = y1;
  X2 = x2;
  Y2 = y2;
}

void TIEMask::CopyToAlpha(TIEBitmap* bitmap) {
  if (!bitmap || bitmap->IsEmpty() || IsEmpty()) return;
  TIEBitmap* alpha = bitmap->AlphaChannel();
  if (!alpha || alpha->IsEmpty()) return;
  // Only the overlap of the two sizes is written; alpha pixels beyond it keep their values.
  const int w = std::min(Width(), alpha->Width());
  const int h = std::min(Height(), alpha->Height());
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = bits_->Row(y);
    if (bpp_ == 8) {
      std::memcpy(alpha->Row(y), src, size_t(w));
    } else {
      // Copy the row first: on a file-backed mask the pointer only lives
      // until the next ScanLine call.
      uint8_t* dst = alpha->Row(y);
      for (int x = 0; x < w; ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    }
  }
  alpha->SyncFull();
}

}  // namespace lumora
