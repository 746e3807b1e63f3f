// The PSD descriptor and the views attached to I/O objects for layer loads
// and saves.
#include <map>
#include <mutex>

#include "codecs/psd/psd.h"
#include "image/ioparams.h"
#include "codecs/codec.h"

namespace lumora {

namespace {

// Being function-local statics, the mutex and the map are built on first use, so static
// initialisation order does not matter to them.
std::mutex& ViewsMutex() {
  static std::mutex m;
  return m;
}
std::map<TImageIO*, TImageView*>& Views() {
  static std::map<TImageIO*, TImageView*> views;
  return views;
}

}  // namespace

// Keeps a plain pointer and takes no ownership; a second attach for the same io replaces its view.
void PsdAttachLayerView(TImageIO* io, TImageView* view) {
  if (!io) return;
  std::lock_guard<std::mutex> lock(ViewsMutex());
  if (view)
    Views()[io] = view;
  else
    Views().erase(io);
}

// The lock covers the lookup only, so the caller must keep the view alive while it uses the
// returned pointer.
TImageView* PsdLayerViewOf(TImageIO* io) {
  if (!io) return nullptr;
  std::lock_guard<std::mutex> lock(ViewsMutex());
  auto it = Views().find(io);
  return it == Views().end() ? nullptr : it->second;
}

LUMORA_CODEC_FOLDER(psd) {
  TIECodec psd;
  psd.FileType = ioPSD;
  psd.Name = "PSD";
  psd.Description = "Photoshop PSD";
  psd.Extensions = "PSD;PSB";
  psd.SaveExtensions = ".psd";
  psd.ContentTest = [](TStream& s) { return IsPsdStream(s); };
  // Layers load only with PsdLoadLayers set and a view attached to c.io; otherwise ReadPsdStream
  // takes the composite.
  psd.Read = [](TIEReadContext& c) {
    ReadPsdStream(c.stream, c.bitmap, c.params, PsdLayerViewOf(c.io), c.params.PsdLoadLayers, c.progress,
                  c.parametersOnly);
  };
  psd.Write = [](TIEWriteContext& c) { WritePsdStream(c.stream, c.params, c.progress, PsdLayerViewOf(c.io), c.bitmap); };
  codecs.Add(std::move(psd));
}

}  // namespace lumora
