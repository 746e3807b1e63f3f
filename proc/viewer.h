// TImageView: the non-visual image view.
//
// The view holds the layers of one image (layer 0 is the image itself), the
// current layer whose bitmap is the one processed, a background colour and a
// zoom filter. It creates its processing component on first request and tells
// listeners when the picture has changed. A window only draws it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "image/bitmap.h"
#include "image/types.h"
#include "proc/imageproc.h"
#include "proc/layers.h"
#include "proc/resample.h"

namespace lumora {

class TImageView {
 public:
  TImageView();
  ~TImageView();
  TImageView(const TImageView&) = delete;
  TImageView& operator=(const TImageView&) = delete;

  // The current layer's bitmap (never null).
  TIEBitmap* IEBitmap();
  // The processing component, created on first request with this view as
  // owner (AutoUndo on) and attached to it.
  TImageProc& Proc();

  TColor Background = clWhite;
  // Resampling filter for layers shown at another size.
  TResampleFilter ZoomFilter = rfNone;

  // ---- layers
  int LayersCount() const { return int(layers_.size()); }
  // Layer index (clamped to the range).
  TIELayer& Layers(int index);
  TIELayer& CurrentLayer() { return Layers(current_); }
  int LayersCurrent() const { return current_; }
  void SetLayersCurrent(int index);  // clamped
  // Appends a layer with default fields and a bitmap of the current bitmap's
  // size, format and location; makes it current and returns its index.
  int AddLayer();
  // Frees layer index (not layer 0); the current layer stays the same layer
  // when possible.
  void RemoveLayer(int index);
  // Frees layers 1..n, makes layer 0 current and resets its fields.
  void LayersRemoveAll();
  // Composites layers a and b (the lower index under the other) into a new
  // layer at the lower index, which becomes current. With removeSources the
  // upper layer (and a mask layer directly above it) is removed too.
  void MergeLayers(int a, int b, bool removeSources = true);

  // ---- notification
  // Called by the processing component after an operation.
  void Update();
  int UpdateCount() const { return updateCount_; }
  std::function<void(TImageView&)> OnUpdate;
  // Events handed on by the processing component.
  std::function<void(TImageView&, int)> OnProgress;
  std::function<void(TImageView&)> OnFinishWork;
  std::function<void(TImageView&, TIEUndoSource)> OnSaveUndo;

  // Registration of components attached to this view (told when it dies).
  void AddClient(TImageProc* proc);
  void RemoveClient(TImageProc* proc);

 private:
  std::vector<std::unique_ptr<TIELayer>> layers_;
  int current_ = 0;
  int updateCount_ = 0;
  std::unique_ptr<TImageProc> proc_;
  std::vector<TImageProc*> clients_;
};

}  // namespace lumora
