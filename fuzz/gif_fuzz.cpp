// Fuzz target of the GIF reader (several frames, with and without the native
// pixel format, parameters only) and, for inputs that decode to a small image,
// of the writer, the frame insertion into the input and the looping block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/gif/gif.h"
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
    params.NativePixelFormat = mode == 1;
    params.SetImageIndex(mode == 2 ? 1 : 0);
    Progress progress;
    int frames = 0;
    ReadGifStream(in, &bitmap, frames, false, &mask, mode == 3, progress.rec, params);
    if (mode != 0 || bitmap.IsEmpty() || int64_t(bitmap.Width()) * bitmap.Height() > 1 << 16) continue;
    if (!mask.IsEmpty()) mask.CopyToAlpha(&bitmap);
    for (int bits : {1, 4, 8}) {
      TIOParamsVals wp;
      wp.BitsPerSample = bits;
      wp.GifInterlaced = bits == 4;
      wp.GifComments = params.GifComments;
      TMemoryStream out;
      Progress wprog;
      WriteGifStream(out, &bitmap, wp, wprog.rec);
    }
    std::vector<uint8_t> copy(data, data + size);
    TIOParamsVals ip;
    ip.GifFrameIndex = 1;
    Progress iprog;
    if (InsertGifFrame(copy, &bitmap, ip, iprog.rec) > 0) SetGifLooping(copy, 0, 70000, 1);
  }
  return 0;
}
