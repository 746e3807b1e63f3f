// Registration of the JPEG codec with the I/O layer: the stream loader and
// saver, the EXIF rewriter and the content test.
#include "codecs/jpeg/jpeg.h"
#include "image/ioparams.h"
#include "io/codecs.h"
#include "io/formats.h"

namespace lumora {

void RegisterJpegCodec() {
  TIECodec codec;
  codec.FileType = ioJPEG;
  codec.Read = [](TIEReadContext& c) {
    ReadJpegStream(c.stream, nullptr, c.bitmap, c.params, c.progress, c.params.NativePixelFormat, -1,
                   /*readIcc=*/true, /*invertCMYK=*/false, /*readMetadata=*/true, /*keepYCbCr=*/false,
                   c.parametersOnly);
  };
  codec.Write = [](TIEWriteContext& c) {
    PrepareJpegSaveSegments(c.params);
    WriteJpegStream(c.stream, c.bitmap, c.params, c.progress);
  };
  codec.RewriteMarkers = [](TStream& source, TStream& target, TIOParamsVals& params) {
    return ReplaceJpegExif(source, target, params, nullptr);
  };
  IERegisterCodec(codec);
  IESetContentTest(ioJPEG, [](TStream& s) { return IsJpegStream(s); });
}

}  // namespace lumora
