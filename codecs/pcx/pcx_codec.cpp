// Registration of the PCX and DCX codecs with the I/O dispatcher.
#include "codecs/pcx/pcx.h"
#include "image/ioparams.h"
#include "io/codecs.h"
#include "io/formats.h"

namespace lumora {

void RegisterPcxCodecs() {
  IERegisterCodec(
      ioPCX,
      [](TIEReadContext& c) {
        ReadPcxStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress,
                      c.stream.Size() - c.stream.Position(), c.mask);
      },
      [](TIEWriteContext& c) { WritePcxStream(c.stream, c.bitmap, c.params, c.progress); });
  IERegisterCodec(
      ioDCX,
      [](TIEReadContext& c) { ReadDcxStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress, c.mask); },
      [](TIEWriteContext& c) { InsertDcxPage(c.stream, c.bitmap, c.params, c.progress); });
}

}  // namespace lumora
