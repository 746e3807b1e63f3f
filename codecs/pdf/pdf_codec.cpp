// The PDF descriptor: written, never read.
#include <memory>

#include "codecs/codec.h"
#include "codecs/pdf/pdf.h"
#include "image/ioparams.h"

namespace lumora {

namespace {

// One page per image, each fitted to the paper as a one-page document's.
class TPdfPageWriter : public TIEPageWriter {
 public:
  void AddPage(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) override {
    if (!document_) {
      // The document keeps references to this first call's params and progress, so both must stay
      // alive until Finish has run. PDFBeginDocument comes before the first page because the
      // catalog and resources have to take object numbers 1 and 2.
      document_ = std::make_unique<TIEPDFDocument>(params, progress);
      document_->PDFBeginDocument();
    }
    if (bitmap.IsEmpty()) {
      progress.Abort("PDF: the image is empty");
      return;
    }
    // A page counts only when it was encoded and no abort is pending.
    if (document_->PDFAddPage(bitmap) && !progress.Aborted()) ++pages_;
  }
  void Finish(TStream& stream, TIOParamsVals&, TProgressRec& progress) override {
    if (!document_) {
      progress.Abort("PDF: the document has no page");
      return;
    }
    // The stream is first touched here; until then the pages exist only as objects in memory.
    document_->PDFEndDocument(stream);
  }

 private:
  std::unique_ptr<TIEPDFDocument> document_;
};

}  // namespace

LUMORA_CODEC_FOLDER(pdf) {
  TIECodec pdf;
  pdf.FileType = ioPDF;
  pdf.Name = "PDF";
  pdf.Description = "Adobe PDF";
  pdf.Extensions = "PDF";
  pdf.SaveExtensions = ".pdf";
  pdf.Write = [](TIEWriteContext& c) { WritePDF(c.stream, c.bitmap, c.params, c.progress); };
  pdf.WriterInput = TIEWriterInput::Rgb24;
  // Each call makes a new writer, so one document's objects never carry over into the next.
  pdf.PageWriter = [] { return std::unique_ptr<TIEPageWriter>(new TPdfPageWriter()); };
  codecs.Add(std::move(pdf));
}

}  // namespace lumora
