// Registration of the PNG codec with the I/O layer.
#include "codecs/png/png.h"
#include "image/ioparams.h"
#include "io/codecs.h"
#include "io/formats.h"

namespace lumora {

void RegisterPngCodec() {
  IERegisterCodec(
      ioPNG,
      [](TIEReadContext& c) { ReadPngStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress); },
      [](TIEWriteContext& c) {
        TIEBitmap* alpha = c.bitmap && c.bitmap->HasAlphaChannel() ? c.bitmap->AlphaChannel() : nullptr;
        WritePngStream(c.stream, c.bitmap, c.params, alpha, c.progress);
      });
}

}  // namespace lumora
