// The portable bitmap, graymap and pixmap (PBM, PGM, PPM) descriptor.
#include "codecs/codec.h"
#include "codecs/pnm/pnm.h"
#include "image/ioparams.h"

namespace lumora {

LUMORA_CODEC_FOLDER(pnm) {
  TIECodec pnm;
  pnm.FileType = ioPXM;
  pnm.Name = "PXM";
  pnm.Description = "Portable Pixmap, GrayMap, BitMap";
  pnm.Extensions = "PXM;PPM;PGM;PBM";
  pnm.SaveExtensions = ".pxm;.pbm;.pgm;.ppm";
  pnm.ContentTest = [](TStream& s) { return IsPxmStream(s); };
  // The mask argument stays at its null default, so the alpha samples of a PAM file are read past
  // and dropped on this route. ReadPXM has to be called directly with a mask to get them.
  pnm.Read = [](TIEReadContext& c) { ReadPXM(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress); };
  pnm.Write = [](TIEWriteContext& c) { WritePXM(c.stream, c.bitmap, c.params, c.progress); };
  pnm.WriterInput = TIEWriterInput::Rgb24Or48;
  codecs.Add(std::move(pnm));
}

}  // namespace lumora
