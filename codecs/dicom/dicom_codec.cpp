// Registration of the DICOM reader.
#include <cstring>

#include "codecs/dicom/dicom.h"
#include "image/ioparams.h"
#include "io/codecs.h"
#include "io/formats.h"

namespace lumora {

bool IsDicomStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t magic[4] = {0};
  const bool ok = stream.SetPosition(start + 128) && stream.ReadBuffer(magic, 4);
  stream.SetPosition(start);
  return ok && std::memcmp(magic, "DICM", 4) == 0;
}

void RegisterDicomCodec() {
  IERegisterCodec(
      ioDICOM,
      [](TIEReadContext& c) { ReadDicomStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress); },
      nullptr);
}

}  // namespace lumora
