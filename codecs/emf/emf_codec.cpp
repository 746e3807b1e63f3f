// Registration of the EMF reader with the I/O dispatcher.
#include <algorithm>

#include "codecs/emf/emf.h"
#include "image/ioparams.h"
#include "image/limits.h"
#include "io/codecs.h"
#include "io/formats.h"
#include "io/imageio.h"

namespace lumora {

void RegisterEmfCodec() {
  IERegisterCodec(
      ioEMF,
      [](TIEReadContext& c) {
        metafile::TMetafileOptions options;
        options.dpi = c.params.MetafileDpi;
        // The engine's limits can only make the largest raster smaller.
        const TIELimits& limits = IELimits();
        options.maxSide = int(std::min<int64_t>({options.maxSide, limits.Width, limits.Height}));
        options.maxPixels = std::min(options.maxPixels, limits.Pixels);
        if (c.io) options.background = c.io->Background;
        ReadEmfStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress, options);
      },
      nullptr);
}

}  // namespace lumora
