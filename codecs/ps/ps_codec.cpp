// The PostScript descriptor: written, never read.
#include <memory>

#include "codecs/codec.h"
#include "codecs/ps/ps.h"
#include "image/ioparams.h"

namespace lumora {

namespace {

// One page per image, each fitted to the paper as a one-page document's;
// the document is built in memory (its page count is rewritten after each
// page).
class TPsPageWriter : public TIEPageWriter {
 public:
  void AddPage(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) override {
    if (bitmap.IsEmpty()) {
      progress.Abort("PostScript: the image is empty");
      return;
    }
    if (!document_) {
      document_ = std::make_unique<TIEPSDocument>(file_, params, progress);
      if (!document_->PSBeginDocument()) return;
    }
    if (document_->PSAddPage(bitmap) && !progress.Aborted()) ++pages_;
  }
  void Finish(TStream& stream, TIOParamsVals&, TProgressRec& progress) override {
    if (!document_) {
      progress.Abort("PostScript: the document has no page");
      return;
    }
    if (!document_->PSEndDocument()) return;
    if (!stream.WriteBuffer(file_.Memory(), file_.Size()))
      progress.Abort("PostScript: write failed", TIEResult::IOError);
  }

 private:
  TMemoryStream file_;
  std::unique_ptr<TIEPSDocument> document_;
};

}  // namespace

LUMORA_CODEC_FOLDER(ps) {
  TIECodec ps;
  ps.FileType = ioPS;
  ps.Name = "PostScript";
  ps.Description = "PostScript Level 2";
  ps.Extensions = "PS;EPS";
  ps.SaveExtensions = ".ps;.eps";
  ps.Write = [](TIEWriteContext& c) { WritePS(c.stream, c.bitmap, c.params, c.progress); };
  ps.WriterInput = TIEWriterInput::Rgb24;
  ps.PageWriter = [] { return std::unique_ptr<TIEPageWriter>(new TPsPageWriter()); };
  codecs.Add(std::move(ps));
}

}  // namespace lumora
