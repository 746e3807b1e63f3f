// Registration of the HD Photo reader.
#include "codecs/hdphoto/hdphoto.h"
#include "image/ioparams.h"
#include "io/codecs.h"
#include "io/formats.h"

namespace lumora {

void RegisterHdPhotoCodec() {
  IERegisterCodec(
      ioHDP,
      [](TIEReadContext& c) {
        ReadHdPhotoStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress, c.mask);
      },
      nullptr);
}

}  // namespace lumora
