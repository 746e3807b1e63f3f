// The DICOM descriptor.
#include <cstring>

#include "codecs/codec.h"
#include "codecs/dicom/dicom.h"
#include "image/ioparams.h"

namespace lumora {

bool IsDicomStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t magic[4] = {0};
  // A stream too short for the tag makes one of these calls fail, and the answer is then no; the
  // position is put back either way.
  const bool ok = stream.SetPosition(start + 128) && stream.ReadBuffer(magic, 4);
  stream.SetPosition(start);
  return ok && std::memcmp(magic, "DICM", 4) == 0;
}

LUMORA_CODEC_FOLDER(dicom) {
  TIECodec dicom;
  dicom.FileType = ioDICOM;
  dicom.Name = "DICOM";
  dicom.Description = "DICOM Bitmap";
  dicom.Extensions = "DCM;DIC;DICOM;V2";
  dicom.ContentTest = [](TStream& s) { return IsDicomStream(s); };
  dicom.Read = [](TIEReadContext& c) {
    ReadDicomStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress);
  };
  // Write is left empty, which declares the format as one that can be read but not saved.
  codecs.Add(std::move(dicom));
}

}  // namespace lumora
