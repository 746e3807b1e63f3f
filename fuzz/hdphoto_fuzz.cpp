// Fuzz target of the HD Photo reader: a parameter read, then a decode in the
// display form (with the alpha mask) and in the 16-bit form.
#include <cstddef>
#include <cstdint>

#include "codecs/hdphoto/hdphoto.h"
#include "fuzz/fuzz_progress.h"
#include "image/ioparams.h"

using namespace lumora;

using lumora::fuzz::Progress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 3; ++mode) {
    TBorrowedMemoryStream in(data, size);
    TIEBitmap bitmap;
    TIOParamsVals params;
    TIEMask mask;
    params.NativePixelFormat = mode == 2;
    Progress progress;
    ReadHdPhotoStream(in, &bitmap, params, mode == 0, progress.rec, &mask);
    if (mode == 0 && progress.aborted) break;
  }
  return 0;
}
