// Fuzz target of the camera RAW reader: a parameter read, a full development
// and the fast path with a load-size hint (embedded preview or half size).
#include <cstddef>
#include <cstdint>

#include "codecs/raw/raw.h"
#include "fuzz/fuzz_progress.h"
#include "image/ioparams.h"

using namespace lumora;

using lumora::fuzz::Progress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 3; ++mode) {
    TBorrowedMemoryStream in(data, size);
    TIEBitmap bitmap;
    TIOParamsVals params;
    if (mode == 2) {
      params.LoadMinWidth = 8;
      params.LoadMinHeight = 8;
    }
    Progress progress;
    ReadRawStream(in, &bitmap, params, mode == 0, progress.rec);
    if (mode == 0 && progress.aborted) break;
  }
  return 0;
}
