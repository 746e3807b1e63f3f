// The JPEG descriptor: the stream loader and saver, the content test and the
// marker rewriter.
#include "codecs/codec.h"
#include "codecs/jpeg/jpeg.h"
#include "image/ioparams.h"

namespace lumora {

LUMORA_CODEC_FOLDER(jpeg) {
  TIECodec jpeg;
  jpeg.FileType = ioJPEG;
  jpeg.Name = "JPEG";
  jpeg.Description = "JPEG Bitmap";
  jpeg.Extensions = "JPG;JPEG;JPE;JIF";
  jpeg.OptionsPage = ppJPEG;
  jpeg.SaveExtensions = ".jpg;.jpeg;.jpe;.jif";
  jpeg.StreamHeaderTag = "JFIF";
  jpeg.ContentTest = [](TStream& s) { return IsJpegStream(s); };
  jpeg.Read = [](TIEReadContext& c) {
    // Null means no separate tables stream, and -1 asks for all rows.
    ReadJpegStream(c.stream, nullptr, c.bitmap, c.params, c.progress, c.params.NativePixelFormat, -1,
                   /*readIcc=*/true, /*invertCMYK=*/false, /*readMetadata=*/true, /*keepYCbCr=*/false,
                   c.parametersOnly);
  };
  jpeg.Write = [](TIEWriteContext& c) {
    // This has to come first: it puts the IPTC, EXIF and XMP data into params.JpegMarkers, and
    // WriteJpegStream writes the segments it finds there.
    PrepareJpegSaveSegments(c.params);
    WriteJpegStream(c.stream, c.bitmap, c.params, c.progress);
  };
  jpeg.WriterInput = TIEWriterInput::Rgb24;
  jpeg.RewriteMarkers = [](TStream& source, TStream& target, TIOParamsVals& params) {
    // The result is true when the source's end marker was reached and the insertion point was
    // found; no progress is reported on this path.
    return ReplaceJpegExif(source, target, params, nullptr);
  };
  codecs.Add(std::move(jpeg));
}

}  // namespace lumora
