// The HD Photo descriptor: read only; a save by the ".hdp" / ".wdp" names
// reaches the format and is refused there.
#include "codecs/codec.h"
#include "codecs/hdphoto/hdphoto.h"
#include "codecs/tiff/tiff.h"
#include "image/ioparams.h"

namespace lumora {

LUMORA_CODEC_FOLDER(hdphoto) {
  TIECodec hdp;
  hdp.FileType = ioHDP;
  hdp.Name = "HD Photo";
  hdp.Description = "Microsoft HD Photo";
  hdp.Extensions = "WDP;HDP;JXR";
  hdp.SaveExtensions = ".hdp;.wdp";
  hdp.ContentTest = [](TStream& s) { return IETestHdPhoto(s); };
  hdp.Read = [](TIEReadContext& c) {
    ReadHdPhotoStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress, c.mask);
  };
  codecs.Add(std::move(hdp));
}

}  // namespace lumora
