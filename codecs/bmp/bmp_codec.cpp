// The Windows bitmap (BMP) and wireless bitmap (WBMP) descriptors.
#include "codecs/bmp/bmp.h"
#include "codecs/codec.h"
#include "codecs/peek.h"
#include "image/ioparams.h"

namespace lumora {

LUMORA_CODEC_FOLDER(bmp) {
  TIECodec bmp;
  bmp.FileType = ioBMP;
  bmp.Name = "BMP";
  bmp.Description = "Windows Bitmap";
  bmp.Extensions = "BMP;DIB;RLE";
  bmp.OptionsPage = ppBMP;
  bmp.SaveExtensions = ".bmp;.dib;.rle";
  // "BM" at the start of more than 14 bytes.
  bmp.ContentTest = [](TStream& s) {
    TIEPeek p(s);
    uint16_t w0 = 0;
    return p.Size() > 14 && p.U16(0, true, w0) && w0 == 0x4D42;
  };
  bmp.Read = [](TIEReadContext& c) {
    // A device-independent bitmap saved without the file header (".dib"
    // files from the clipboard): no "BM", an info header size at the start.
    bool headerless = false;
    {
      TIEPeek p(c.stream);
      uint16_t magic = 0;
      uint32_t infoSize = 0;
      if (p.U16(0, true, magic) && magic != 0x4D42 && p.U32(0, true, infoSize)) {
        for (const uint32_t known : {12u, 40u, 52u, 56u, 64u, 108u, 124u})
          if (infoSize == known) headerless = true;
      }
    }
    ReadBMP(c.stream, c.bitmap, 0, !c.params.BmpAlphaFromFourthByte, c.mask, headerless, c.parametersOnly,
            c.progress, c.params);
  };
  bmp.Write = [](TIEWriteContext& c) {
    WriteBMP(c.stream, c.bitmap, c.params, c.params.BmpAlphaFromFourthByte, c.progress);
  };
  codecs.Add(std::move(bmp));

  // WBMP has no signature: it is never detected by content.
  TIECodec wbmp;
  wbmp.FileType = ioWBMP;
  wbmp.Name = "WBMP";
  wbmp.Description = "Wireless Bitmap";
  wbmp.Extensions = "WBMP";
  wbmp.SaveExtensions = ".wbmp";
  wbmp.Read = [](TIEReadContext& c) { ReadWBMP(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress); };
  wbmp.Write = [](TIEWriteContext& c) { WriteWBMP(c.stream, c.bitmap, c.progress); };
  wbmp.WriterInput = TIEWriterInput::Rgb24;
  codecs.Add(std::move(wbmp));
}

}  // namespace lumora
