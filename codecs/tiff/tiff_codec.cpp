// The TIFF descriptor.
#include "codecs/codec.h"
#include "codecs/tiff/tiff.h"
#include "image/ioparams.h"

namespace lumora {

namespace {

// The pages of a multi-page file, built in memory: the first page starts
// the file, every further one is linked in after the last.
class TTiffPageWriter : public TIEPageWriter {
 public:
  void AddPage(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) override {
    const int index = params.TiffPageIndex;
    params.TiffPageIndex = pages_;
    file_.SetPosition(0);
    const int pages = WriteTiffStream(file_, pages_ > 0, &bitmap, progress, params);
    params.TiffPageIndex = index;
    if (pages == 0 && !progress.Aborted()) progress.Abort("TIFF: the page could not be written");
    if (!progress.Aborted()) ++pages_;
  }
  void Finish(TStream& stream, TIOParamsVals&, TProgressRec& progress) override {
    if (!stream.WriteBuffer(file_.Memory(), file_.Size())) progress.Abort("TIFF: write failed", TIEResult::IOError);
  }

 private:
  TMemoryStream file_;
};

}  // namespace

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
  tiff.PageWriter = [] { return std::unique_ptr<TIEPageWriter>(new TTiffPageWriter()); };
  codecs.Add(std::move(tiff));
}

}  // namespace lumora
