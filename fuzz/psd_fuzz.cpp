// Fuzz target of the PSD reader (composite native and not, layers into a
// view, parameters only), the content test and, for inputs that decode, the
// writer with and without layers read back by the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/psd/psd.h"
#include "image/ioparams.h"
#include "proc/viewer.h"

using namespace lumora;

namespace {

struct Run {
  bool aborted = false;
  std::string reason;
  TProgressRec progress;
  Run() {
    progress.abortFlag = &aborted;
    progress.abortReason = &reason;
  }
};

bool Small(TIEBitmap& b) { return !b.IsEmpty() && int64_t(b.Width()) * b.Height() <= 1 << 14; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TBorrowedMemoryStream in(data, size);
    IsPsdStream(in);
  }
  for (int mode = 0; mode < 4; ++mode) {
    TBorrowedMemoryStream in(data, size);
    TImageView view;
    TIEBitmap* bitmap = view.Layers(0).Bitmap();
    TIOParamsVals params;
    params.NativePixelFormat = mode == 1 || mode == 2;
    Run run;
    ReadPsdStream(in, bitmap, params, mode == 2 ? &view : nullptr, mode == 2, run.progress, mode == 3);
    if (mode == 3 || !Small(*bitmap)) continue;
    bool small = true;
    for (int i = 0; i < view.LayersCount(); ++i) small = small && (view.Layers(i).Bitmap()->IsEmpty() ||
                                                                    Small(*view.Layers(i).Bitmap()));
    for (int withView = 0; withView < 2; ++withView) {
      if (withView && !small) continue;
      TMemoryStream out;
      TIOParamsVals wp;
      Run wr;
      WritePsdStream(out, wp, wr.progress, withView ? &view : nullptr, bitmap);
      if (wr.aborted) continue;
      out.SetPosition(0);
      TImageView back;
      TIOParamsVals rp;
      rp.NativePixelFormat = true;
      Run rr;
      ReadPsdStream(out, back.Layers(0).Bitmap(), rp, &back, withView != 0, rr.progress, false);
    }
  }
  return 0;
}
