// Fuzz target of the animated GIF reader: the blocks walked, every frame
// composed on the logical screen and, for small screens, the frames written
// back as an animation.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/gif/gif_animation.h"
#include "fuzz/fuzz_progress.h"
#include "image/ioparams.h"

using namespace lumora;

using lumora::fuzz::Progress;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TGifAnimationReader reader;
  std::string error;
  if (!reader.Open(std::vector<uint8_t>(data, data + size), error)) return 0;
  const bool small = int64_t(reader.ScreenWidth()) * reader.ScreenHeight() <= 1 << 16;
  TGifAnimationWriter writer;
  TIOParamsVals params;
  params.GifLoopCount = reader.LoopCount();
  params.GifComments = reader.Comments();
  Progress progress;
  TIEBitmap frame;
  for (int i = 0; i < reader.FrameCount() && i < 64; ++i) {
    if (!reader.ComposeNext(frame, error) && frame.IsEmpty()) break;
    if (!small || progress.rec.Aborted()) continue;
    params.GifDelay = reader.Frame(i).Delay;
    params.BitsPerSample = i % 3 == 2 ? 4 : 8;
    writer.AddPage(frame, params, progress.rec);
  }
  if (small && writer.PageCount() > 0 && !progress.rec.Aborted()) {
    TMemoryStream out;
    writer.Finish(out, params, progress.rec);
  }
  return 0;
}
