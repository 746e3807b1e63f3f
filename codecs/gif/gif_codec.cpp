// The GIF descriptor, with the frame appender.
#include <utility>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/gif/gif_animation.h"
#include "image/ioparams.h"
#include "image/stream.h"
#include "codecs/codec.h"
#include "codecs/peek.h"

namespace lumora {

namespace {

// Appends ctx.bitmap to the GIF held by ctx.stream (the whole file, from
// position 0) at params.GifFrameIndex, then stamps the looping block with
// the parameters' logical screen, and replaces the stream's content.
void AppendGifFrame(TIEWriteContext& c) {
  // A memory stream lends its bytes instead of having them copied out and
  // back in; they go back unchanged when the frame cannot be added (after
  // an abort raised once the frame is in, the stream holds the new bytes:
  // the caller drops them anyway).
  TMemoryStream* memory = dynamic_cast<TMemoryStream*>(&c.stream);
  std::vector<uint8_t> data;
  if (memory) {
    data = std::move(memory->Data());
    memory->Data().clear();
  } else {
    const int64_t size = c.stream.Size();
    data.resize(size_t(size > 0 ? size : 0));
    if (!c.stream.SetPosition(0) || (size > 0 && !c.stream.ReadBuffer(data.data(), size))) {
      c.progress.Abort("GIF: cannot read the file to append to");
      return;
    }
  }
  auto giveBack = [&] {
    if (!memory) return;
    memory->Data() = std::move(data);
    memory->SetPosition(memory->Size());
  };
  if (InsertGifFrame(data, c.bitmap, c.params, c.progress) == 0 || c.progress.Aborted()) {
    giveBack();
    return;
  }
  SetGifLooping(data, 0, c.params.GifScreenWidth, c.params.GifScreenHeight);
  if (memory) {
    giveBack();
  } else if (!c.stream.SetSize(0) || !c.stream.SetPosition(0) ||
             !c.stream.WriteBuffer(data.data(), int64_t(data.size()))) {
    c.progress.Abort("GIF: write failed", TIEResult::IOError);
  }
}

}  // namespace

LUMORA_CODEC_FOLDER(gif) {
  TIECodec gif;
  gif.FileType = ioGIF;
  gif.Name = "GIF";
  gif.Description = "CompuServe Bitmap";
  gif.Extensions = "GIF";
  gif.OptionsPage = ppGIF;
  gif.SaveExtensions = ".gif";
  gif.ContentTest = [](TStream& s) {
    TIEPeek p(s);
    return p.Size() > 13 && p.Equals(0, "GIF");
  };
  gif.Read = [](TIEReadContext& c) {
    int frames = 0;
    ReadGifStream(c.stream, c.bitmap, frames, c.mask == nullptr, c.mask, c.parametersOnly, c.progress, c.params);
  };
  gif.Write = [](TIEWriteContext& c) { WriteGifStream(c.stream, c.bitmap, c.params, c.progress); };
  gif.AppendFrame = &AppendGifFrame;
  gif.PageWriter = [] { return std::unique_ptr<TIEPageWriter>(new TGifAnimationWriter()); };
  codecs.Add(std::move(gif));
}

}  // namespace lumora
