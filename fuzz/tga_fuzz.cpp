// Fuzz target of the TGA reader (with and without alpha, parameters only)
// and, for inputs that decode to a small image, of the writer at every
// depth.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/tga/tga.h"
#include "fuzz/fuzz_progress.h"
#include "image/ioparams.h"

using namespace lumora;

using lumora::fuzz::Progress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 3; ++mode) {
    TBorrowedMemoryStream in(data, size);
    TIEBitmap bitmap;
    TIEMask mask;
    TIOParamsVals params;
    Progress progress;
    ReadTgaStream(in, &bitmap, params, mode == 1, &mask, mode == 2, progress.rec);
    if (mode != 0 || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > 1 << 16) continue;
    if (!mask.IsEmpty()) mask.CopyToAlpha(&bitmap);
    static const int kDepths[][4] = {{1, 1, 0, 0}, {4, 1, 0, 0}, {8, 1, 1, 0}, {8, 1, 1, 1}, {8, 3, 1, 0}, {8, 3, 0, 0}};
    for (const auto& d : kDepths) {
      TIOParamsVals wp;
      wp.BitsPerSample = d[0];
      wp.SamplesPerPixel = d[1];
      wp.TgaCompressed = d[2] != 0;
      wp.TgaGrayLevel = d[3] != 0;
      wp.TgaAuthor = params.TgaAuthor;
      wp.TgaGamma = params.TgaGamma * 1000;
      TMemoryStream out;
      Progress wprog;
      WriteTgaStream(out, &bitmap, wp, bitmap.HasAlphaChannel() ? bitmap.AlphaChannel() : nullptr, wprog.rec);
    }
  }
  return 0;
}
