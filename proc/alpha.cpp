// Transparency from colour ranges.
#include <algorithm>
#include <cstring>
#include <vector>

#include "proc/imageproc.h"

namespace lumora {

// Sets the alpha of pixels whose colour lies between two bounds, both inclusive and tested per
// channel; pixels outside keep their alpha. With bounds (200,200,200) and (255,255,255), the
// colour (210,199,220) is left alone because its green is below 200. Each row of pixels and alpha
// is copied out, changed and only the alpha is written back.
void TImageProc::SetTransparentColors(uint32_t minColour, uint32_t maxColour, int alpha) {
  // The undo entry is taken before the format is prepared.
  SaveUndoFirst("SetTransparentColors");
  if (!PrepareBitmap({ie1g, ie24RGB})) return;
  TIEBitmap* bmp = Bitmap();
  if (!bmp || bmp->IsEmpty()) return;
  const uint8_t value = uint8_t(std::clamp(alpha, 0, 255));
  const TRGB lo = UnpackRGB(minColour), hi = UnpackRGB(maxColour);
  TIEBitmap* a = bmp->AlphaChannel();
  if (!a || a->IsEmpty()) return;
  const int w = bmp->Width(), h = bmp->Height();
  std::vector<uint8_t> row(size_t(bmp->RowLen()));
  std::vector<uint8_t> arow(static_cast<size_t>(w));
  const bool mono = bmp->PixelFormat() == ie1g;
  // One-bit images: a zero red bound picks the black pixels, else the white.
  const bool pickWhite = lo.r != 0;
  for (int y = 0; y < h; ++y) {
    std::memcpy(row.data(), bmp->ScanLine(y), row.size());
    std::memcpy(arow.data(), a->ScanLine(y), arow.size());
    if (mono) {
      for (int x = 0; x < w; ++x) {
        // Pixels are packed from the high bit down: x = 10 is in byte 1, shifted right by 5.
        const bool white = (row[size_t(x >> 3)] >> (7 - (x & 7))) & 1;
        if (white == pickWhite) arow[size_t(x)] = value;
      }
    } else {
      const TRGB* p = reinterpret_cast<const TRGB*>(row.data());
      for (int x = 0; x < w; ++x) {
        const TRGB c = p[x];
        if (c.r >= lo.r && c.r <= hi.r && c.g >= lo.g && c.g <= hi.g && c.b >= lo.b && c.b <= hi.b)
          arow[size_t(x)] = value;
      }
    }
    std::memcpy(a->ScanLine(y), arow.data(), arow.size());
    // The last row stays below 100 (y = 199 of 200 gives 99); EndOperation reports the 100. The
    // 64-bit product cannot overflow on tall images.
    Progress(int(int64_t(y) * 100 / h));
  }
  a->SyncFull();
  EndOperation();
}

}  // namespace lumora
