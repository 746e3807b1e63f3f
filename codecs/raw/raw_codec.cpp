// The camera RAW descriptor and its content test.
#include <cstring>

#include "codecs/codec.h"
#include "codecs/raw/raw.h"
#include "codecs/tiff/tiff.h"
#include "image/ioparams.h"

namespace lumora {

// Registers the camera RAW codec and decides from a stream's first bytes whether it belongs to it.
// The test reads up to 16 bytes, puts the position back and compares fixed signatures. What
// matches none of them goes to IETestTiff, which must report both a TIFF and a camera file, so an
// ordinary TIFF is not claimed. The descriptor's lambdas lead to this test and to ReadRawStream.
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
  if (got >= 14 && at(6, "HEAPCCDR")) return true;                   // Canon CRW
  if (got >= 12 && at(4, "ftypcrx ")) return true;                   // Canon CR3
  if (at(0, "FUJIFILM")) return true;                                // Fujifilm RAF
  if (at(0, "IIRO") || at(0, "IIRS") || at(0, "MMOR")) return true;  // Olympus ORF
  // Compared with an explicit length because at() measures with strlen, which stops at a zero
  // byte: "\0MRM" would count as empty and match everything.
  if (std::memcmp(h, "IIU\0", 4) == 0) return true;                  // Panasonic RW2
  if (at(0, "FOVb")) return true;                                    // Sigma X3F
  if (std::memcmp(h, "\0MRM", 4) == 0) return true;                  // Minolta MRW
  bool camera = false;
  const bool tiff = IETestTiff(stream, &camera);
  stream.SetPosition(start);
  return tiff && camera;
}

LUMORA_CODEC_FOLDER(raw) {
  TIECodec raw;
  raw.FileType = ioRAW;
  raw.Name = "camera RAW";
  raw.Description = "Camera RAW";
  raw.Extensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2;DNG;ARW;RW2;NRW;CR3;ERF;KDC;MEF;MOS;3FR;IIQ;RWL;SRW";
  raw.ContentTest = [](TStream& s) { return IsCameraRawStream(s); };
  raw.Read = [](TIEReadContext& c) { ReadRawStream(c.stream, c.bitmap, c.params, c.parametersOnly, c.progress); };
  codecs.Add(std::move(raw));
}

}  // namespace lumora
