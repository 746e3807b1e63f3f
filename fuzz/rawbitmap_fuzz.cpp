// Fuzz target: the raw bitmap stream form ("TIEBITMAPRAW") read back into a
// bitmap, then converted, so every format the header can name is exercised.
#include <cstddef>
#include <cstdint>

#include "image/bitmap.h"
#include "image/colorspace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  IEUseCMYKProfile = false;
  TBorrowedMemoryStream s(data, size);
  TIEBitmap b;
  if (b.ReadRaw(s) && int64_t(b.Width()) * b.Height() <= (1 << 20)) {
    b.ConvertTo(ie24RGB);
    b.ConvertTo(ie1g);
  }
  return 0;
}
