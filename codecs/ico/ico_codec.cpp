// The Windows icon (ICO) and cursor (CUR) descriptors. Cursors are read only.
#include "codecs/codec.h"
#include "codecs/ico/ico.h"
#include "image/ioparams.h"

namespace lumora {

// Fills two descriptors and adds them to codecs; their lambdas unpack the read or write context
// and pass its parts on to the functions of ico.h. Both readers get false for ignoreAlpha, so
// c.mask is there to be filled on a full load.
LUMORA_CODEC_FOLDER(ico) {
  TIECodec ico;
  ico.FileType = ioICO;
  ico.Name = "ICO";
  ico.Description = "Windows Icon";
  ico.Extensions = "ICO";
  ico.SaveExtensions = ".ico";
  ico.ContentTest = [](TStream& s) { return IsIcoStream(s); };
  ico.Read = [](TIEReadContext& c) {
    ReadICO(c.stream, c.bitmap, c.params, false, c.mask, c.progress, c.parametersOnly);
  };
  ico.Write = [](TIEWriteContext& c) { WriteICO(c.stream, c.bitmap, c.params, c.progress); };
  ico.WriterInput = TIEWriterInput::Rgb24;
  // Moved from here on, so each field has to be set above.
  codecs.Add(std::move(ico));

  TIECodec cur;
  cur.FileType = ioCUR;
  cur.Name = "CUR";
  cur.Description = "Windows Cursor";
  cur.Extensions = "CUR";
  cur.ContentTest = [](TStream& s) { return IsCurStream(s); };
  cur.Read = [](TIEReadContext& c) {
    ReadCUR(c.stream, c.bitmap, c.params, false, c.mask, c.progress, c.parametersOnly);
  };
  codecs.Add(std::move(cur));
}

}  // namespace lumora
