// The EMF descriptor and content test.
#include <algorithm>

#include "codecs/codec.h"
#include "codecs/emf/emf.h"
#include "codecs/peek.h"
#include "image/ioparams.h"
#include "image/limits.h"

namespace lumora {

bool IETestEmf(TStream& stream) {
  TIEPeek p(stream);
  uint32_t type = 0;
  return p.U32(0, true, type) && type == 1 && p.Equals(40, " EMF");
}

LUMORA_CODEC_FOLDER(emf) {
  TIECodec emf;
  emf.FileType = ioEMF;
  emf.Name = "EMF";
  emf.Description = "Enhanced Windows Metafile";
  emf.Extensions = "EMF";
  emf.ContentTest = [](TStream& s) { return IETestEmf(s); };
  emf.Read = [](TIEReadContext& c) {
    metafile::TMetafileOptions options;
    options.dpi = c.params.MetafileDpi;
    // The engine's limits can only make the largest raster smaller.
    const TIELimits& limits = IELimits();
    // The minimum is taken in 64 bits and only then narrowed to int. As maxSide is one of the
    // three values, the result cannot exceed it.
    options.maxSide = int(std::min<int64_t>({options.maxSide, limits.Width, limits.Height}));
    options.maxPixels = std::min(options.maxPixels, limits.Pixels);
    // The limits matter for header-only reads too: ReadEmfStream works out the reported size from
    // these options before it decides whether to draw.
    ReadEmfStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress, options);
  };
  codecs.Add(std::move(emf));
}

}  // namespace lumora
