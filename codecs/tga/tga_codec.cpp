// Registration of the TGA codec with the I/O dispatcher.
#include "codecs/tga/tga.h"
#include "image/ioparams.h"
#include "io/codecs.h"
#include "io/formats.h"

namespace lumora {

void RegisterTgaCodec() {
  IERegisterCodec(
      ioTGA,
      [](TIEReadContext& c) {
        ReadTgaStream(c.stream, c.bitmap, c.params, c.mask == nullptr, c.mask, c.parametersOnly, c.progress);
      },
      [](TIEWriteContext& c) {
        TIEBitmap* alpha = c.bitmap->HasAlphaChannel() ? c.bitmap->AlphaChannel() : nullptr;
        WriteTgaStream(c.stream, c.bitmap, c.params, alpha, c.progress);
      });
}

}  // namespace lumora
