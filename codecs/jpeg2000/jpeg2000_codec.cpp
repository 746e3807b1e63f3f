// The JPEG 2000 descriptors: one reader for both file types (the signature
// decides), a writer per file type.
#include "codecs/codec.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "codecs/peek.h"
#include "image/ioparams.h"

namespace lumora {

LUMORA_CODEC_FOLDER(jpeg2000) {
  const TIECodecReader read = [](TIEReadContext& c) {
    ReadJ2000Stream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress, c.mask);
  };

  TIECodec jp2;
  jp2.FileType = ioJP2;
  jp2.Name = "JPEG 2000";
  jp2.Description = "JPEG2000";
  // JPX and JPM files share the JP2 boxes; the reader takes the ones whose
  // first code stream the library decodes.
  jp2.Extensions = "JP2;JPF;JPX;JPM";
  jp2.OptionsPage = ppJ2000;
  jp2.SaveExtensions = ".jp2";
  // The signature box: length 12, type "jP  ", content 0D 0A 87 0A.
  jp2.ContentTest = [](TStream& s) {
    TIEPeek p(s);
    uint32_t d0 = 0, d1 = 0, d2 = 0;
    return p.U32(0, false, d0) && p.U32(4, false, d1) && p.U32(8, false, d2) && d0 == 12 && d1 == 0x6A502020 &&
           d2 == 0x0D0A870A;
  };
  jp2.Read = read;
  jp2.Write = [](TIEWriteContext& c) { WriteJ2000Stream(c.stream, c.bitmap, c.params, 0, c.progress); };
  codecs.Add(std::move(jp2));

  TIECodec j2k;
  j2k.FileType = ioJ2K;
  j2k.Name = "JPEG 2000 code stream";
  j2k.Description = "JPEG2000 Code Stream";
  j2k.Extensions = "J2K;JPC;J2C";
  j2k.OptionsPage = ppJ2000;
  j2k.SaveExtensions = ".j2k;.jpc;.j2c";
  // The start of code stream marker followed by the image and tile size one.
  j2k.ContentTest = [](TStream& s) {
    TIEPeek p(s);
    uint16_t m0 = 0, m1 = 0;
    return p.U16(0, false, m0) && p.U16(2, false, m1) && m0 == 0xFF4F && m1 == 0xFF51;
  };
  j2k.Read = read;
  j2k.Write = [](TIEWriteContext& c) { WriteJ2000Stream(c.stream, c.bitmap, c.params, 1, c.progress); };
  codecs.Add(std::move(j2k));
}

}  // namespace lumora
