// WebP strips through libwebp: the picture's size is read from its header
// before anything is decoded, then the picture is decoded into the rows.
#include "codecs/tiffcoders/webp.h"

#include <webp/decode.h>

namespace lumora {

TStripDecodeResult WebpDecodeStrip(const uint8_t* data, int64_t dataSize, int width, int samplesPerPixel,
                                   int rowCount, uint8_t* dest, ptrdiff_t destStride) {
  TStripDecodeResult r;
  // Set before the checks so that both bad arguments and a size mismatch return BadArgs; later
  // exits replace it.
  r.Status = TCoderStatus::BadArgs;
  r.Reason = "bad strip arguments";
  if (!data || dataSize <= 0 || width <= 0 || rowCount <= 0 || !dest ||
      (samplesPerPixel != 3 && samplesPerPixel != 4) || destStride < ptrdiff_t(width) * samplesPerPixel)
    return r;
  int w = 0, h = 0;
  if (!WebPGetInfo(data, size_t(dataSize), &w, &h)) {
    r.Status = TCoderStatus::BadData;
    r.Reason = "bad WebP data";
    return r;
  }
  // A picture with fewer rows than the strip is accepted and ends as ShortData, while a taller one
  // is refused before dest is written.
  if (w != width || h <= 0 || h > rowCount) {
    r.Reason = "the WebP picture's size does not match its strip";
    return r;
  }
  // The last row counts only its pixels, as dest need not have padding after it: width 10, 3
  // samples, stride 32 and 4 rows give 96 + 30 = 126.
  const size_t size = size_t(destStride) * size_t(h - 1) + size_t(width) * size_t(samplesPerPixel);
  const uint8_t* ok = samplesPerPixel == 4 ? WebPDecodeRGBAInto(data, size_t(dataSize), dest, size, int(destStride))
                                           : WebPDecodeRGBInto(data, size_t(dataSize), dest, size, int(destStride));
  if (!ok) {
    r.Status = TCoderStatus::BadData;
    r.Reason = "bad WebP data";
    return r;
  }
  r.Rows = h;
  r.Status = h < rowCount ? TCoderStatus::ShortData : TCoderStatus::Complete;
  r.Reason = "";
  return r;
}

}  // namespace lumora
