// Fuzz target of the JPEG reader (converted, native with scaling, kept
// YCbCr, header only), the segment walkers (stream length, ICC chunks), the
// EXIF rewriting copy and, for inputs that decode to a small image, the
// writer with the segments the reader kept.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/jpeg/jpeg.h"
#include "fuzz/fuzz_progress.h"
#include "image/ioparams.h"

using namespace lumora;

using lumora::fuzz::Progress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 4; ++mode) {
    TBorrowedMemoryStream in(data, size);
    TIEBitmap bitmap;
    TIOParamsVals params;
    params.JpegLoadScale = uint8_t(mode == 1 ? 3 : 1);
    params.JpegAutoOrient = true;
    Progress progress;
    ReadJpegStream(in, nullptr, &bitmap, params, progress.rec, mode == 1, -1, true, mode == 1, true, mode == 2,
                   mode == 3);
    if (mode != 0 || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > (1 << 16)) continue;
    for (int space = 0; space < 5; ++space) {
      TMemoryStream out;
      TIOParamsVals wp;
      wp.JpegMarkers.Assign(&params.JpegMarkers);
      wp.IptcRecords = params.IptcRecords;
      wp.ExifPresent = params.ExifPresent;
      wp.XmpPacket = params.XmpPacket;
      wp.JpegColorSpace = uint8_t(space);
      wp.JpegProgressive = space == 2;
      PrepareJpegSaveSegments(wp);
      Progress wprog;
      WriteJpegStream(out, &bitmap, wp, wprog.rec);
    }
  }
  {
    TBorrowedMemoryStream in(data, size);
    JpegStreamLength(in);
    TIOParamsVals params;
    ReadJpegIccProfile(in, params);
    IsJpegStream(in);
  }
  {
    TBorrowedMemoryStream in(data, size);
    TMemoryStream out;
    TIOParamsVals params;
    static const uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    params.JpegMarkers.AppendSegment(0xE1, kExif, int(sizeof kExif));
    ReplaceJpegExif(in, out, params, nullptr);
  }
  return 0;
}
