// The WMF descriptor and content test.
#include <algorithm>

#include "codecs/codec.h"
#include "codecs/peek.h"
#include "codecs/wmf/wmf.h"
#include "image/ioparams.h"
#include "image/limits.h"

namespace lumora {

bool IETestWmf(TStream& stream) {
  TIEPeek p(stream);
  int64_t base = 0;
  uint32_t key = 0;
  // Without the key, or with fewer than 4 bytes to read, base stays 0 and the metafile header is
  // expected at the start.
  if (p.U32(0, true, key) && key == 0x9AC6CDD7) base = 22;
  uint16_t type = 0, headerSize = 0, members = 0xFFFF;
  if (!p.U16(base, true, type) || !p.U16(base + 2, true, headerSize) || !p.U16(base + 16, true, members))
    return false;
  // Narrower than ReadLayout, which also accepts type 2 and does not look at the word at offset
  // 16.
  return type == 1 && headerSize == 9 && members == 0;
}

LUMORA_CODEC_FOLDER(wmf) {
  TIECodec wmf;
  wmf.FileType = ioWMF;
  wmf.Name = "WMF";
  wmf.Description = "Windows Metafile";
  wmf.Extensions = "WMF";
  wmf.ContentTest = [](TStream& s) { return IETestWmf(s); };
  wmf.Read = [](TIEReadContext& c) {
    metafile::TMetafileOptions options;
    // A value of 0 passes through here and becomes 96 in ReadWmfStream.
    options.dpi = c.params.MetafileDpi;
    // The engine's limits can only make the largest raster smaller.
    const TIELimits& limits = IELimits();
    // maxSide bounds both directions, so it takes the smaller of the width and height limits.
    options.maxSide = int(std::min<int64_t>({options.maxSide, limits.Width, limits.Height}));
    options.maxPixels = std::min(options.maxPixels, limits.Pixels);
    ReadWmfStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress, options);
  };
  codecs.Add(std::move(wmf));
}

}  // namespace lumora
