// Fuzz target of the TIFF reader (every page of the chain, the first
// sub-image and tile, parameters only, native formats), of the EXIF block
// reader and, for small pages that decode, of the writer with a few
// compressions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/tiff/tiff.h"
#include "image/ioparams.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int pages = 1;
  for (int run = 0; run < 6 && run < pages + 3; ++run) {
    TBorrowedMemoryStream in(data, size);
    TIEBitmap bitmap;
    TIEMask mask;
    TIOParamsVals params;
    params.NativePixelFormat = (run & 1) != 0;
    params.TiffPageIndex = run < 3 ? 0 : run - 2;
    if (run == 1) params.TiffSubImageIndex = 0;
    if (run == 2) params.TiffTileIndex = 0;
    params.TiffAutoOrient = run == 3;
    bool aborted = false;
    std::string reason;
    TProgressRec progress;
    progress.abortFlag = &aborted;
    progress.abortReason = &reason;
    int count = 0;
    ReadTiffStream(&bitmap, in, &count, run == 5, false, false, &mask, false, progress, &params);
    if (run == 0) pages = count;
    if (run != 0 || aborted || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > 1 << 14) continue;
    for (int compression : {TIFF_LZW, TIFF_G4FAX, TIFF_PACKBITS, TIFF_DEFLATE}) {
      TMemoryStream out;
      TIOParamsVals wp;
      wp.TiffCompression = uint8_t(compression);
      if (compression == TIFF_G4FAX) wp.BitsPerSample = wp.SamplesPerPixel = 1;
      bool wa = false;
      std::string wr;
      TProgressRec wprog;
      wprog.abortFlag = &wa;
      wprog.abortReason = &wr;
      WriteTiffStream(out, false, &bitmap, wprog, wp);
    }
  }
  {
    TIEBitmap none;
    TIOParamsVals params;
    bool aborted = false;
    TProgressRec progress;
    progress.abortFlag = &aborted;
    TBorrowedMemoryStream in(data, size);
    ReadTiffStream(nullptr, in, nullptr, false, true, false, nullptr, true, progress, &params);
    TIOParamsVals exif;
    TiffReadExifBlock(data, size, exif);
  }
  return 0;
}
