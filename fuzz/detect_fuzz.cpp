// Fuzz target of content detection: DetectStreamFormat and the single
// content tests on a memory stream, from the start of the data and from an
// offset into it. Every call must leave the stream where it was.
#include <cstddef>
#include <cstdint>

#include "image/stream.h"
#include "codecs/emf/emf.h"
#include "codecs/pcx/pcx.h"
#include "codecs/tga/tga.h"
#include "codecs/tiff/tiff.h"
#include "codecs/wmf/wmf.h"
#include "io/detect.h"

using namespace lumora;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void DetectAt(const uint8_t* data, size_t size, int64_t start) {
  TBorrowedMemoryStream s(data, size);
  Check(s.SetPosition(start));
  const int type = DetectStreamFormat(s);
  Check(s.Position() == start);
  Check(type >= 0);
  // The same answer a second time: detection keeps no state of the stream.
  Check(DetectStreamFormat(s) == type);
  bool camera = false;
  IETestTiff(s, &camera);
  Check(s.Position() == start);
  IETestTiff(s);
  IETestHdPhoto(s);
  IETestTga(s);
  IETestDcx(s);
  IETestWmf(s);
  IETestEmf(s);
  Check(s.Position() == start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DetectAt(data, size, 0);
  // The stream-header framing puts 12 bytes before the image data.
  if (size > 12) DetectAt(data, size, 12);
  if (size > 0) DetectAt(data, size, int64_t(size));
  return 0;
}
