// Fuzz target of the DICOM reader: a parameter read, then frames 0 and 1 in
// the display form and the 16-bit form.
#include <cstddef>
#include <cstdint>

#include "codecs/dicom/dicom.h"
#include "fuzz/fuzz_progress.h"
#include "image/ioparams.h"

using namespace lumora;

using lumora::fuzz::Progress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 3; ++mode) {
    TBorrowedMemoryStream in(data, size);
    TIEBitmap bitmap;
    TIOParamsVals params;
    params.NativePixelFormat = mode == 2;
    params.SetImageIndex(mode == 2 ? 1 : 0);
    Progress progress;
    ReadDicomStream(in, &bitmap, params, mode == 0, progress.rec);
    if (mode == 0 && progress.aborted) break;
  }
  return 0;
}
