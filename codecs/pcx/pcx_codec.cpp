// The PCX and DCX descriptors. Writing a DCX inserts the image as a page of
// the file held by the stream.
#include "codecs/codec.h"
#include "codecs/pcx/pcx.h"
#include "codecs/peek.h"
#include "image/ioparams.h"

namespace lumora {

namespace {

// The pages of a DCX file, built in memory, each after the last.
class TDcxPageWriter : public TIEPageWriter {
 public:
  void AddPage(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) override {
    const int index = params.DcxPageIndex;
    params.DcxPageIndex = pages_;
    file_.SetPosition(0);
    InsertDcxPage(file_, &bitmap, params, progress);
    params.DcxPageIndex = index;
    if (!progress.Aborted()) ++pages_;
  }
  void Finish(TStream& stream, TIOParamsVals&, TProgressRec& progress) override {
    if (!stream.WriteBuffer(file_.Memory(), file_.Size())) progress.Abort("DCX: write failed", TIEResult::IOError);
  }

 private:
  TMemoryStream file_;
};

}  // namespace

LUMORA_CODEC_FOLDER(pcx) {
  TIECodec pcx;
  pcx.FileType = ioPCX;
  pcx.Name = "PCX";
  pcx.Description = "PaintBrush";
  pcx.Extensions = "PCX";
  pcx.OptionsPage = ppPCX;
  pcx.SaveExtensions = ".pcx";
  pcx.StreamHeaderTag = "PCX2";
  // "PCX" and a zero byte at the start of more than 4 bytes, or the
  // manufacturer byte 0x0A with a version of at most 5 on more than 128.
  pcx.ContentTest = [](TStream& s) {
    TIEPeek p(s);
    if (p.Size() > 4 && p.TextEquals(4, 4, "PCX")) return true;
    uint8_t b0 = 0, b1 = 0;
    return p.Size() > 128 && p.U8(0, b0) && p.U8(1, b1) && b0 == 0x0A && b1 <= 5;
  };
  pcx.Read = [](TIEReadContext& c) {
    ReadPcxStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress, c.stream.Size() - c.stream.Position(),
                  c.mask);
  };
  pcx.Write = [](TIEWriteContext& c) { WritePcxStream(c.stream, c.bitmap, c.params, c.progress); };
  pcx.WriterInput = TIEWriterInput::Rgb24;
  codecs.Add(std::move(pcx));

  TIECodec dcx;
  dcx.FileType = ioDCX;
  dcx.Name = "DCX";
  dcx.Description = "Multipage PCX";
  dcx.Extensions = "DCX";
  dcx.SaveExtensions = ".dcx";
  dcx.ContentTest = [](TStream& s) { return IETestDcx(s); };
  dcx.Read = [](TIEReadContext& c) {
    ReadDcxStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress, c.mask);
  };
  dcx.Write = [](TIEWriteContext& c) { InsertDcxPage(c.stream, c.bitmap, c.params, c.progress); };
  dcx.PageWriter = [] { return std::unique_ptr<TIEPageWriter>(new TDcxPageWriter()); };
  codecs.Add(std::move(dcx));
}

}  // namespace lumora
