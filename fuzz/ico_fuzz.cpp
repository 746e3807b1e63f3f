// Fuzz target of the icon and cursor reader (directory, headerless, cursor,
// parameters only, native formats) and, for inputs that decode, of the icon
// writer at every depth read back by the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/ioparams.h"
#include "codecs/ico/ico.h"

using namespace lumora;

namespace {

// Feeds one input to the icon and cursor readers in six modes, then sends a small picture decoded
// in mode 0 through the icon writer and back. Each read or write gets its own Run, whose
// constructor points the progress record at that object's flag and reason, so an abort in one step
// doesn't leak into the next.
struct Run {
  bool aborted = false;
  std::string reason;
  TProgressRec progress;
  Run() {
    progress.abortFlag = &aborted;
    progress.abortReason = &reason;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 6; ++mode) {
    TBorrowedMemoryStream in(data, size);
    TIEBitmap bitmap;
    TIEMask mask;
    TIOParamsVals params;
    params.NativePixelFormat = mode == 3;
    params.BmpNoFileHeader = mode == 1 || mode == 5;
    // The last input byte picks image 0 to 3; an empty input picks 0.
    params.SetImageIndex(size > 0 ? data[size - 1] % 4 : 0);
    Run run;
    const bool cursor = mode >= 4;
    if (cursor)
      ReadCUR(in, &bitmap, params, false, &mask, run.progress, mode == 2);
    else
      ReadICO(in, &bitmap, params, mode == 3, &mask, run.progress, mode == 2);
    if (mode != 0 || run.aborted || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > 1 << 14)
      continue;
    if (!mask.IsEmpty()) mask.CopyToAlpha(&bitmap);
    TIOParamsVals wp;
    wp.IcoSizes = {};
    wp.IcoBitCounts = {};
    const int depths[] = {1, 4, 8, 24, 32, 0};
    for (int i = 0; i < 6; ++i) {
      // Six different small shapes, from 1x1 and 8x6 up to 16x9 for the last.
      wp.IcoSizes[size_t(i)] = {1 + (i * 7) % 20, 1 + (i * 5) % 17};
      wp.IcoBitCounts[size_t(i)] = depths[i];
    }
    TMemoryStream out;
    Run wr;
    WriteICO(out, &bitmap, wp, wr.progress);
    if (wr.aborted) continue;
    for (int i = 0; i < 6; ++i) {
      // Each read starts over from the directory at the front of the stream.
      out.SetPosition(0);
      TIEBitmap back;
      TIEMask backMask;
      TIOParamsVals rp;
      rp.SetImageIndex(i);
      Run rr;
      ReadICO(out, &back, rp, false, &backMask, rr.progress, false);
    }
  }
  return 0;
}
