// Registration of the camera RAW reader and its content test.
#include <cstring>

#include "codecs/raw/raw.h"
#include "image/ioparams.h"
#include "io/codecs.h"
#include "io/detect.h"
#include "io/formats.h"

namespace lumora {

bool IsCameraRawStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t h[16] = {0};
  const int64_t got = stream.Read(h, sizeof h);
  stream.SetPosition(start);
  if (got < 8) return false;
  auto at = [&](size_t offset, const char* text) {
    const size_t n = std::strlen(text);
    return offset + n <= size_t(got) && std::memcmp(h + offset, text, n) == 0;
  };
  if (got >= 14 && at(6, "HEAPCCDR")) return true;             // Canon CRW
  if (got >= 12 && at(4, "ftypcrx ")) return true;             // Canon CR3
  if (at(0, "FUJIFILM")) return true;                          // Fujifilm RAF
  if (at(0, "IIRO") || at(0, "IIRS") || at(0, "MMOR")) return true;  // Olympus ORF
  if (std::memcmp(h, "IIU\0", 4) == 0) return true;            // Panasonic RW2
  if (at(0, "FOVb")) return true;                              // Sigma X3F
  if (std::memcmp(h, "\0MRM", 4) == 0) return true;            // Minolta MRW
  bool camera = false;
  const bool tiff = IETestTiff(stream, &camera);
  stream.SetPosition(start);
  return tiff && camera;
}

void RegisterRawCodec() {
  IERegisterCodec(
      ioRAW, [](TIEReadContext& c) { ReadRawStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress); },
      nullptr);
  IESetContentTest(ioRAW, [](TStream& s) { return IsCameraRawStream(s); });
}

}  // namespace lumora
