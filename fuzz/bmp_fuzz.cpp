// Fuzz target of the BMP reader (with and without file header, parameters
// only) and, for inputs that decode, of the writer at every depth.
#include <cstddef>
#include <cstdint>

#include "image/ioparams.h"
#include "codecs/bmp/bmp.h"

using namespace lumora;

// Runs the same bytes through the reader three times, each with a fresh stream, bitmap and abort
// record, so no pass sees another's state. The parity of the input size picks NativePixelFormat,
// which keeps runs reproducible. Only an unaborted, non-empty mode 0 bitmap of at most 65536
// pixels is written: 256 x 256 passes, 257 x 256 does not. The product is 64-bit so large
// dimensions cannot overflow int.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 3; ++mode) {
    TBorrowedMemoryStream in(data, size);
    TIEBitmap bitmap;
    TIEMask mask;
    TIOParamsVals params;
    params.NativePixelFormat = (size & 1) != 0;
    bool aborted = false;
    std::string reason;
    TProgressRec progress;
    progress.abortFlag = &aborted;
    progress.abortReason = &reason;
    ReadBMP(in, &bitmap, 0, false, &mask, mode == 1, mode == 2, progress, params);
    if (mode != 0 || aborted || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > 1 << 16) continue;
    static const int kDepths[][3] = {{1, 1, 0}, {4, 1, 1}, {8, 1, 1}, {8, 3, 0}, {8, 4, 0}, {4, 1, 0}};
    for (const auto& d : kDepths) {
      TMemoryStream out;
      TIOParamsVals wp;
      wp.BitsPerSample = d[0];
      wp.SamplesPerPixel = d[1];
      wp.BmpCompression = uint8_t(d[2]);
      bool wa = false;
      std::string wr;
      TProgressRec wprog;
      wprog.abortFlag = &wa;
      wprog.abortReason = &wr;
      WriteBMP(out, &bitmap, wp, true, wprog);
    }
  }
  // Inputs the reader aborts on also end here, since libFuzzer takes 0 as a normal run.
  return 0;
}
