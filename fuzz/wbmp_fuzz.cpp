// Fuzz target of the WBMP reader and, for inputs that decode, the writer.
#include <cstddef>
#include <cstdint>

#include "image/ioparams.h"
#include "codecs/bmp/bmp.h"

using namespace lumora;

// Decodes the input twice, in full and then for parameters alone, and writes the fully decoded
// picture back out as WBMP into a memory stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 2; ++mode) {
    TBorrowedMemoryStream in(data, size);
    TIEBitmap bitmap;
    TIOParamsVals params;
    bool aborted = false;
    std::string reason;
    TProgressRec progress;
    progress.abortFlag = &aborted;
    progress.abortReason = &reason;
    ReadWBMP(in, &bitmap, params, mode == 1, progress);
    // Pictures above 2^20 pixels are not written, which bounds the time spent per input.
    if (mode == 0 && !aborted && !bitmap.IsEmpty() && int64_t(bitmap.Width()) * bitmap.Height() <= 1 << 20) {
      TMemoryStream out;
      bool wa = false;
      TProgressRec wprog;
      wprog.abortFlag = &wa;
      WriteWBMP(out, &bitmap, wprog);
    }
  }
  return 0;
}
