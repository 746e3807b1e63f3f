// Fuzz target of the portable bitmap / graymap / pixmap reader (native and
// not, parameters only), the content test and, for inputs that decode, the
// writer in every form read back by the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/ioparams.h"
#include "codecs/pnm/pnm.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TBorrowedMemoryStream in(data, size);
    IsPxmStream(in);
  }
  for (int mode = 0; mode < 3; ++mode) {
    TBorrowedMemoryStream in(data, size);
    TIEBitmap bitmap;
    TIOParamsVals params;
    params.NativePixelFormat = mode == 1;
    bool aborted = false;
    std::string reason;
    TProgressRec progress;
    progress.abortFlag = &aborted;
    progress.abortReason = &reason;
    ReadPXM(in, &bitmap, params, mode == 2, progress);
    if (mode == 2 || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > 1 << 16) continue;
    static const int kForms[][2] = {{1, 1}, {8, 1}, {8, 3}, {16, 3}};
    for (const auto& f : kForms) {
      TMemoryStream out;
      TIOParamsVals wp;
      wp.BitsPerSample = f[0];
      wp.SamplesPerPixel = f[1];
      wp.PxmComments = params.PxmComments;
      bool wa = false;
      std::string wr;
      TProgressRec wprog;
      wprog.abortFlag = &wa;
      wprog.abortReason = &wr;
      WritePXM(out, &bitmap, wp, wprog);
      out.SetPosition(0);
      TIEBitmap back;
      TIOParamsVals rp;
      bool ra = false;
      std::string rr;
      TProgressRec rprog;
      rprog.abortFlag = &ra;
      rprog.abortReason = &rr;
      ReadPXM(out, &back, rp, false, rprog);
    }
  }
  return 0;
}
