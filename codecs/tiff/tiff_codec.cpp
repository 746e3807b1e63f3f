// Registration of the TIFF codec with the I/O layer, and of its EXIF block
// reader and writer with the JPEG codec.
#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff.h"
#include "image/ioparams.h"
#include "io/codecs.h"
#include "io/formats.h"

namespace lumora {

void RegisterTiffCodec() {
  IERegisterCodec(
      ioTIFF,
      [](TIEReadContext& c) {
        // Offsets relative to the start position: framed stream data begins
        // after its 12-byte header.
        ReadTiffStream(c.bitmap, c.stream, nullptr, false, false, true, c.mask, c.parametersOnly, c.progress,
                       &c.params);
      },
      [](TIEWriteContext& c) { WriteTiffStream(c.stream, false, c.bitmap, c.progress, c.params); });
  JpegExifParser = &TiffReadExifBlock;
  JpegExifBuilder = &TiffBuildExifBlock;
}

}  // namespace lumora
