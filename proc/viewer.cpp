// The non-visual image view: layers, current layer, background, events.
#include "proc/viewer.h"

#include <algorithm>

namespace lumora {

// Layer 0 exists from here on: no method removes it, which is what gives the clamping in Layers a
// valid range.
TImageView::TImageView() { layers_.push_back(std::make_unique<TIELayer>()); }

TImageView::~TImageView() {
  // Components attached to this view forget it before the layers go.
  std::vector<TImageProc*> clients;
  // The list is emptied before the calls, so a client that calls RemoveClient in response does not
  // alter the vector being looped over.
  clients.swap(clients_);
  for (TImageProc* p : clients) p->ViewerDestroyed(this);
  // Member destruction would free clients_ before proc_; resetting here lets the component go
  // while the client list still exists.
  proc_.reset();
}

TIEBitmap* TImageView::IEBitmap() { return CurrentLayer().Bitmap(); }

TImageProc& TImageView::Proc() {
  if (!proc_) {
    proc_ = std::make_unique<TImageProc>(true);
    proc_->SetAttachedViewer(this);
    // The handlers look up the view's own events when they fire, so a listener may be set or
    // changed after the component was created.
    proc_->OnProgress = [this](TImageProc&, int percent) {
      if (OnProgress) OnProgress(*this, percent);
    };
    proc_->OnFinishWork = [this](TImageProc&) {
      if (OnFinishWork) OnFinishWork(*this);
    };
    proc_->OnSaveUndo = [this](TImageProc&, TIEUndoSource source) {
      if (OnSaveUndo) OnSaveUndo(*this, source);
    };
  }
  return *proc_;
}

TIELayer& TImageView::Layers(int index) {
  index = std::clamp(index, 0, int(layers_.size()) - 1);
  return *layers_[size_t(index)];
}

void TImageView::SetLayersCurrent(int index) { current_ = std::clamp(index, 0, int(layers_.size()) - 1); }

int TImageView::AddLayer() {
  TIEBitmap* cur = IEBitmap();
  // Layers are held by pointer, so growing the vector leaves references to existing layers valid.
  layers_.push_back(std::make_unique<TIELayer>(cur->Width(), cur->Height(), cur->PixelFormat(), cur->Location()));
  current_ = int(layers_.size()) - 1;
  return current_;
}

void TImageView::RemoveLayer(int index) {
  if (index <= 0 || index >= int(layers_.size())) return;
  layers_.erase(layers_.begin() + index);
  // With layer 2 current, removing layer 1 makes it layer 1, still current. Removing the current
  // layer itself selects the one that moves into its place, or the new last layer if it was on
  // top.
  if (current_ > index) --current_;
  current_ = std::clamp(current_, 0, int(layers_.size()) - 1);
}

void TImageView::LayersRemoveAll() {
  layers_.resize(1);
  current_ = 0;
  layers_[0]->ResetFields();
}

void TImageView::MergeLayers(int a, int b, bool removeSources) {
  const int n = int(layers_.size());
  if (a < 0 || b < 0 || a >= n || b >= n || a == b) return;
  const int li = std::min(a, b), ui = std::max(a, b);
  TIELayer& lower = *layers_[size_t(li)];
  TIELayer& upper = *layers_[size_t(ui)];
  // Only a mask layer directly above the upper source takes part in the merge.
  TIELayer* mask = ui + 1 < n && layers_[size_t(ui + 1)]->MaskLayer ? layers_[size_t(ui + 1)].get() : nullptr;

  int x = 0, y = 0;
  std::unique_ptr<TIEBitmap> merged = ComposeLayers(lower, upper, mask, li == 0, Background, ZoomFilter, x, y);
  if (!merged) return;  // the output could not be allocated: nothing changes

  auto layer = std::make_unique<TIELayer>();
  layer->SetBitmap(std::move(merged));
  // Layer 0 keeps the default offsets; the composed position is stored only for higher layers.
  if (li != 0) {
    layer->OffsetX = x;
    layer->OffsetY = y;
  }
  // These are copied before the sources are freed below, after which the references no longer
  // hold.
  layer->Visible = lower.Visible;
  layer->Locked = lower.Locked;
  layer->Selectable = lower.Selectable;

  if (removeSources) {
    // The higher index goes first so that ui still points at the upper layer. Merging 1 and 3 of
    // five layers, with a mask at 4, leaves three: 0, the result and the former 2.
    if (mask) layers_.erase(layers_.begin() + ui + 1);
    layers_.erase(layers_.begin() + ui);
  }
  layers_[size_t(li)] = std::move(layer);
  current_ = li;
}

void TImageView::Update() {
  // Counted before the event, so a listener already sees the new count.
  ++updateCount_;
  if (OnUpdate) OnUpdate(*this);
}

void TImageView::AddClient(TImageProc* proc) {
  // A null or already registered component is ignored, so each client is told only once when the
  // view goes.
  if (proc && std::find(clients_.begin(), clients_.end(), proc) == clients_.end()) clients_.push_back(proc);
}

void TImageView::RemoveClient(TImageProc* proc) {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), proc), clients_.end());
}

}  // namespace lumora
