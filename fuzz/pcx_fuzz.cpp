// Fuzz target of the PCX reader (with a mask, parameters only), the DCX
// reader (two pages) and the page insertion into the input; for inputs that
// decode to a small image, of the writer at every layout.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/pcx/pcx.h"
#include "fuzz/fuzz_progress.h"
#include "image/ioparams.h"

using namespace lumora;

using lumora::fuzz::Progress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 4; ++mode) {
    TBorrowedMemoryStream in(data, size);
    TIEBitmap bitmap;
    TIEMask mask;
    TIOParamsVals params;
    Progress progress;
    if (mode < 2) {
      ReadPcxStream(in, &bitmap, params, mode == 1, progress.rec, int64_t(size), &mask);
    } else {
      params.DcxPageIndex = mode - 2;
      ReadDcxStream(in, &bitmap, params, false, progress.rec, &mask);
    }
    if (bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > 1 << 16) continue;
    static const int kLayouts[][3] = {{1, 1, 1}, {4, 1, 0}, {8, 1, 1}, {8, 3, 0}};
    for (const auto& l : kLayouts) {
      TIOParamsVals wp;
      wp.BitsPerSample = l[0];
      wp.SamplesPerPixel = l[1];
      wp.PcxCompression = uint8_t(l[2]);
      TMemoryStream out;
      Progress wprog;
      WritePcxStream(out, &bitmap, wp, wprog.rec);
    }
  }
  // Insert a small page into the input taken as a DCX file.
  TIEBitmap page(3, 2, ie24RGB);
  TMemoryStream file(data, size);
  TIOParamsVals ip;
  ip.DcxPageIndex = size > 0 ? data[0] % 4 : 0;
  Progress iprog;
  InsertDcxPage(file, &page, ip, iprog.rec);
  return 0;
}
