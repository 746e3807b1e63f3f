// Registration of the PSD codec and the views attached to I/O objects for
// layer loads and saves.
#include <map>
#include <mutex>

#include "codecs/psd/psd.h"
#include "image/ioparams.h"
#include "io/codecs.h"
#include "io/formats.h"

namespace lumora {

namespace {

std::mutex& ViewsMutex() {
  static std::mutex m;
  return m;
}
std::map<TImageIO*, TImageView*>& Views() {
  static std::map<TImageIO*, TImageView*> views;
  return views;
}

}  // namespace

void PsdAttachLayerView(TImageIO* io, TImageView* view) {
  if (!io) return;
  std::lock_guard<std::mutex> lock(ViewsMutex());
  if (view)
    Views()[io] = view;
  else
    Views().erase(io);
}

TImageView* PsdLayerViewOf(TImageIO* io) {
  if (!io) return nullptr;
  std::lock_guard<std::mutex> lock(ViewsMutex());
  auto it = Views().find(io);
  return it == Views().end() ? nullptr : it->second;
}

void RegisterPsdCodec() {
  IERegisterCodec(
      ioPSD,
      [](TIEReadContext& c) {
        ReadPsdStream(c.stream, c.bitmap, c.params, PsdLayerViewOf(c.io), c.params.PsdLoadLayers, c.progress,
                      c.parametersOnly);
      },
      [](TIEWriteContext& c) { WritePsdStream(c.stream, c.params, c.progress, PsdLayerViewOf(c.io), c.bitmap); });
  IESetContentTest(ioPSD, [](TStream& s) { return IsPsdStream(s); });
}

}  // namespace lumora
