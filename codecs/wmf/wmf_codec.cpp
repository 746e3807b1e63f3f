// Registration of the WMF reader with the I/O dispatcher.
#include "codecs/wmf/wmf.h"
#include "image/ioparams.h"
#include "io/codecs.h"
#include "io/formats.h"
#include "io/imageio.h"

namespace lumora {

void RegisterWmfCodec() {
  IERegisterCodec(
      ioWMF,
      [](TIEReadContext& c) {
        metafile::TMetafileOptions options;
        options.dpi = c.params.MetafileDpi;
        if (c.io) options.background = c.io->Background;
        ReadWmfStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress, options);
      },
      nullptr);
}

}  // namespace lumora
