// Registration of the JPEG 2000 codec with the I/O layer: one reader for both
// file types (the signature decides), a writer per file type.
#include "codecs/jpeg2000/jpeg2000.h"
#include "image/ioparams.h"
#include "io/codecs.h"
#include "io/formats.h"

namespace lumora {

void RegisterJ2000Codec() {
  const TIECodecReader read = [](TIEReadContext& c) {
    ReadJ2000Stream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress, c.mask);
  };
  IERegisterCodec(ioJP2, read, [](TIEWriteContext& c) { WriteJ2000Stream(c.stream, c.bitmap, c.params, 0, c.progress); });
  IERegisterCodec(ioJ2K, read, [](TIEWriteContext& c) { WriteJ2000Stream(c.stream, c.bitmap, c.params, 1, c.progress); });
}

}  // namespace lumora
