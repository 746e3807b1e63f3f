// The codecs built into the core library. Each codec folder adds its
// registration here, so the dispatcher reaches every codec through this one
// list (nothing depends on static initialisers that a static-library link
// could drop).
#include "codecs/dicom/dicom.h"
#include "codecs/gif/gif.h"
#include "codecs/hdphoto/hdphoto.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "codecs/pcx/pcx.h"
#include "codecs/png/png.h"
#include "codecs/psd/psd.h"
#include "codecs/raw/raw.h"
#include "codecs/tga/tga.h"
#include "codecs/tiff/tiff.h"
#include "image/ioparams.h"
#include "io/bmp.h"
#include "io/codecs.h"
#include "io/formats.h"
#include "io/ico.h"
#include "io/pdf.h"
#include "io/ps.h"
#include "io/pxm.h"

namespace lumora {

namespace {

// Windows bitmap (5) and wireless bitmap (16): io/bmp.cpp, io/wbmp.cpp.
void RegisterBmpCodecs() {
  IERegisterCodec(
      ioBMP,
      [](TIEReadContext& c) {
        ReadBMP(c.stream, c.bitmap, 0, !c.params.BmpAlphaFromFourthByte, c.mask, false, c.parametersOnly,
                c.progress, c.params);
      },
      [](TIEWriteContext& c) { WriteBMP(c.stream, c.bitmap, c.params, c.params.BmpAlphaFromFourthByte, c.progress); });
  IERegisterCodec(
      ioWBMP, [](TIEReadContext& c) { ReadWBMP(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress); },
      [](TIEWriteContext& c) { WriteWBMP(c.stream, c.bitmap, c.progress); });
}

}  // namespace

void RegisterBuiltInCodecs() {
  RegisterBmpCodecs();
  RegisterIcoCodecs();
  RegisterPxmCodec();
  RegisterPsdCodec();
  RegisterJpegCodec();
  RegisterPngCodec();
  RegisterTiffCodec();
  RegisterGifCodec();
  RegisterPcxCodecs();
  RegisterTgaCodec();
  RegisterPdfWriter();
  RegisterPsWriter();
  RegisterJ2000Codec();
  RegisterRawCodec();
  RegisterDicomCodec();
  RegisterHdPhotoCodec();
}

}  // namespace lumora
