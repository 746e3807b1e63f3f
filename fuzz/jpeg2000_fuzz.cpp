// Fuzz target of the JPEG 2000 reader (with the opacity mask, and
// parameters only) and, for inputs that decode to a small image, of the
// writer in both formats, lossless and with a rate.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/jpeg2000/jpeg2000.h"
#include "fuzz/fuzz_progress.h"
#include "image/ioparams.h"

using namespace lumora;

using lumora::fuzz::Progress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 2; ++mode) {
    TBorrowedMemoryStream in(data, size);
    TIEBitmap bitmap;
    TIOParamsVals params;
    TIEMask mask;
    Progress progress;
    ReadJ2000Stream(in, &bitmap, params, mode == 1, progress.rec, &mask);
    if (mode == 1 || progress.aborted || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > (1 << 14))
      continue;
    if (!mask.IsEmpty()) mask.CopyToAlpha(&bitmap);
    for (int format = 0; format < 2; ++format) {
      TMemoryStream out;
      TIOParamsVals wp;
      wp.J2kColorSpace = uint8_t(format == 0 ? 1 : 0);
      wp.J2kRate = format == 0 ? 1.0 : 0.3;
      wp.J2kProgression = uint8_t(format);
      wp.BitsPerSample = params.BitsPerSample > 16 ? 16 : params.BitsPerSample;
      Progress wprog;
      WriteJ2000Stream(out, &bitmap, wp, format, wprog.rec);
    }
  }
  return 0;
}
