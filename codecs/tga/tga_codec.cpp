// The TGA descriptor.
#include "codecs/codec.h"
#include "codecs/tga/tga.h"
#include "image/ioparams.h"

namespace lumora {

// Describes the format to the codec registry; the lambdas adapt the read and write contexts to the
// stream functions.
LUMORA_CODEC_FOLDER(tga) {
  TIECodec tga;
  tga.FileType = ioTGA;
  tga.Name = "TGA";
  tga.Description = "Targa Bitmap";
  tga.Extensions = "TGA;TARGA;VDA;ICB;VST;PIX";
  tga.OptionsPage = ppTGA;
  tga.SaveExtensions = ".tga;.targa;.vda;.icb;.vst;.win";
  tga.ContentTest = [](TStream& s) { return IETestTga(s); };
  tga.Read = [](TIEReadContext& c) {
    // A null mask also sets ignoreAlpha, so no alpha is collected.
    ReadTgaStream(c.stream, c.bitmap, c.params, c.mask == nullptr, c.mask, c.parametersOnly, c.progress);
  };
  // The bitmap's alpha channel goes in as the alpha mask.
  tga.Write = [](TIEWriteContext& c) {
    // Without an alpha channel the writer gets null and cannot choose depth 32.
    TIEBitmap* alpha = c.bitmap->HasAlphaChannel() ? c.bitmap->AlphaChannel() : nullptr;
    WriteTgaStream(c.stream, c.bitmap, c.params, alpha, c.progress);
  };
  tga.WriterInput = TIEWriterInput::Rgb24;
  codecs.Add(std::move(tga));
}

}  // namespace lumora
