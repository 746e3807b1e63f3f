// The PDF descriptor: written, never read.
#include "codecs/codec.h"
#include "codecs/pdf/pdf.h"
#include "image/ioparams.h"

namespace lumora {

LUMORA_CODEC_FOLDER(pdf) {
  TIECodec pdf;
  pdf.FileType = ioPDF;
  pdf.Name = "PDF";
  pdf.Description = "Adobe PDF";
  pdf.Extensions = "PDF";
  pdf.SaveExtensions = ".pdf";
  pdf.Write = [](TIEWriteContext& c) { WritePDF(c.stream, c.bitmap, c.params, c.progress); };
  pdf.WriterInput = TIEWriterInput::Rgb24;
  codecs.Add(std::move(pdf));
}

}  // namespace lumora
