// Fuzz target of the colour profile handling: the profile check and the
// transform into sRGB of small pictures of every pixel format it serves.
#include <cstddef>
#include <cstdint>

#include "image/bitmap.h"
#include "image/iccprofile.h"
#include "image/ioparams.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIEICC profile;
  profile.LoadFromBuffer(data, size);
  const TIccInfo info = IEInspectIccProfile(profile);
  (void)info;
  for (TIEPixelFormat f : {ie24RGB, ieRGB48, ie8g, ie16g, ie8p, ie32RGB, ieCMYK}) {
    TIEBitmap b;
    if (!b.Allocate(5, 3, f)) continue;
    for (int y = 0; y < 3; ++y) {
      uint8_t* row = b.Row(y);
      for (int i = 0; i < b.RowLen(); ++i) row[i] = uint8_t(i * 37 + y * 101);
    }
    IEConvertToSRGB(b, profile);
  }
  return 0;
}
