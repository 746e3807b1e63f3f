// The PCX and DCX descriptors. Writing a DCX inserts the image as a page of
// the file held by the stream.
#include "codecs/codec.h"
#include "codecs/pcx/pcx.h"
#include "codecs/peek.h"
#include "image/ioparams.h"

namespace lumora {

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
  codecs.Add(std::move(dcx));
}

}  // namespace lumora
