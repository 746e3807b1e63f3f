// The PostScript descriptor: written, never read.
#include "codecs/codec.h"
#include "codecs/ps/ps.h"
#include "image/ioparams.h"

namespace lumora {

LUMORA_CODEC_FOLDER(ps) {
  TIECodec ps;
  ps.FileType = ioPS;
  ps.Name = "PostScript";
  ps.Description = "PostScript Level 2";
  ps.Extensions = "PS;EPS";
  ps.SaveExtensions = ".ps;.eps";
  ps.Write = [](TIEWriteContext& c) { WritePS(c.stream, c.bitmap, c.params, c.progress); };
  ps.WriterInput = TIEWriterInput::Rgb24;
  codecs.Add(std::move(ps));
}

}  // namespace lumora
