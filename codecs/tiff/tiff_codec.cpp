// The TIFF descriptor.
#include "codecs/codec.h"
#include "codecs/tiff/tiff.h"
#include "image/ioparams.h"

namespace lumora {

LUMORA_CODEC_FOLDER(tiff) {
  TIECodec tiff;
  tiff.FileType = ioTIFF;
  tiff.Name = "TIFF";
  tiff.Description = "TIFF Bitmap";
  tiff.Extensions = "TIF;TIFF;FAX;G3N;G3F;XIF";
  tiff.OptionsPage = ppTIFF;
  tiff.SaveExtensions = ".tif;.tiff;.fax;.g3f;.g3n";
  tiff.StreamHeaderTag = "TIFF";
  // TIFF structure that does not look like a camera's raw data.
  tiff.ContentTest = [](TStream& s) {
    bool camera = false;
    return IETestTiff(s, &camera) && !camera;
  };
  tiff.Read = [](TIEReadContext& c) {
    // Offsets relative to the start position: framed stream data begins
    // after its 12-byte header.
    ReadTiffStream(c.bitmap, c.stream, nullptr, false, false, true, c.mask, c.parametersOnly, c.progress,
                   &c.params);
  };
  tiff.Write = [](TIEWriteContext& c) { WriteTiffStream(c.stream, false, c.bitmap, c.progress, c.params); };
  codecs.Add(std::move(tiff));
}

}  // namespace lumora
