// The PNG descriptor.
#include <cstring>

#include "codecs/codec.h"
#include "codecs/peek.h"
#include "codecs/png/png.h"
#include "image/ioparams.h"

namespace lumora {

LUMORA_CODEC_FOLDER(png) {
  TIECodec png;
  png.FileType = ioPNG;
  png.Name = "PNG";
  png.Description = "Portable Network Graphics";
  png.Extensions = "PNG";
  png.OptionsPage = ppPNG;
  png.SaveExtensions = ".png";
  // The whole 8-byte signature, on more than 8 bytes.
  png.ContentTest = [](TStream& s) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    TIEPeek p(s);
    uint8_t sig[8];
    return p.Size() > 8 && p.Read(0, sig, 8) && std::memcmp(sig, kPng, 8) == 0;
  };
  png.Read = [](TIEReadContext& c) { ReadPngStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress); };
  // The bitmap's alpha channel goes in as the alpha mask.
  png.Write = [](TIEWriteContext& c) {
    TIEBitmap* alpha = c.bitmap && c.bitmap->HasAlphaChannel() ? c.bitmap->AlphaChannel() : nullptr;
    WritePngStream(c.stream, c.bitmap, c.params, alpha, c.progress);
  };
  codecs.Add(std::move(png));
}

}  // namespace lumora
