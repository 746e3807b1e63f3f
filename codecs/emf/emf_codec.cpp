// Registration of the EMF reader with the I/O dispatcher.
#include "codecs/emf/emf.h"
#include "image/ioparams.h"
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
        if (c.io) options.background = c.io->Background;
        ReadEmfStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress, options);
      },
      nullptr);
}

}  // namespace lumora
