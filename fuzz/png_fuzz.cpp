// Fuzz target of the PNG reader (converted, native and parameters-only) and,
// for inputs that decode to a small image, of the writer in its main modes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/png/png.h"
#include "fuzz/fuzz_progress.h"
#include "image/ioparams.h"

using namespace lumora;

using lumora::fuzz::Progress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 3; ++mode) {
    TBorrowedMemoryStream in(data, size);
    TIEBitmap bitmap;
    TIOParamsVals params;
    params.NativePixelFormat = mode == 1;
    Progress progress;
    ReadPngStream(in, &bitmap, params, mode == 2, progress.rec);
    if (mode == 2 || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > (1 << 16)) continue;
    static const int kModes[][3] = {{3, 8, 0}, {1, 1, 0}, {1, 4, 1}, {1, 8, 0}, {1, 16, 0}, {3, 8, 1}, {3, 16, 0}};
    for (const auto& m : kModes) {
      TMemoryStream out;
      TIOParamsVals wp;
      wp.SamplesPerPixel = m[0];
      wp.BitsPerSample = m[1];
      wp.PngInterlaced = m[2] != 0;
      wp.PngTextKeys = params.PngTextKeys;
      wp.PngTextValues = params.PngTextValues;
      if (params.HasEmbeddedIccProfile()) wp.EmbeddedIccProfile() = params.EmbeddedIccProfile();
      Progress wprog;
      WritePngStream(out, &bitmap, wp, bitmap.HasAlphaChannel() ? bitmap.AlphaChannel() : nullptr, wprog.rec);
    }
  }
  return 0;
}
