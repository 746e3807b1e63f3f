// Layers of an image view and their composition.
//
// A view holds a list of layers; layer 0 is the image itself. Each layer has
// its own bitmap (with optional alpha channel), a position relative to layer
// 0, a display size and a whole-layer opacity. MergeLayers (on TImageView)
// composites two layers with the over rule.
#pragma once

#include <cstdint>
#include <memory>

#include "image/bitmap.h"
#include "proc/resample.h"

namespace lumora {

class TIELayer {
 public:
  // A layer with a new empty bitmap.
  TIELayer();
  // A layer with a new bitmap of the given size, format and location (rows
  // zero-filled).
  TIELayer(int width, int height, TIEPixelFormat format, TIELocation location);
  ~TIELayer();
  TIELayer(const TIELayer&) = delete;
  TIELayer& operator=(const TIELayer&) = delete;

  TIEBitmap* Bitmap() const { return bitmap_.get(); }
  // Replaces the bitmap (takes ownership; null becomes an empty bitmap).
  void SetBitmap(std::unique_ptr<TIEBitmap> bitmap);
  std::unique_ptr<TIEBitmap> TakeBitmap();

  int32_t OffsetX = 0, OffsetY = 0;
  // Display size; 0 means the bitmap's own width or height.
  int32_t Width = 0, Height = 0;
  int32_t Opacity = 255;        // 0..255
  int32_t BlendOperation = 0;   // 0 = plain over
  bool MaskLayer = false;
  // Display flags carried over by a merge from the lower layer.
  bool Visible = true;
  bool Locked = false;
  bool Selectable = true;

  // The size the layer is shown at.
  int DisplayWidth() const;
  int DisplayHeight() const;
  // Field values back to the defaults (the bitmap stays).
  void ResetFields();
  // Copies every field but the bitmap.
  void CopyFieldsFrom(const TIELayer& other);

 private:
  std::unique_ptr<TIEBitmap> bitmap_;
};

// Resamples source to width x height into target, alpha channel included,
// with the given filter. target must end up width x height, or empty on
// failure.
using TLayerStretchFunc = void (*)(TIEBitmap& source, TIEBitmap& target, int width, int height,
                                   TResampleFilter filter);
// The resample used by MergeLayers for layers whose display size differs from
// their bitmap. Defaults to LayerStretchResample (the kernel resample of the
// zoom filter); replaceable, e.g. by LayerStretchNearest.
extern TLayerStretchFunc LayerStretch;
void LayerStretchResample(TIEBitmap& source, TIEBitmap& target, int width, int height, TResampleFilter filter);
// Nearest-pixel stretch keeping the source format (and palette).
void LayerStretchNearest(TIEBitmap& source, TIEBitmap& target, int width, int height, TResampleFilter filter);

// Composites upper over lower with the over rule into a new ie24RGB bitmap.
// Positions are relative to layer 0; lowerIsBase tells that lower is layer 0
// (the output then starts at (0, 0)). mask (may be null) limits the alpha of
// upper. Returns the output, and in outX/outY the output's position.
std::unique_ptr<TIEBitmap> ComposeLayers(TIELayer& lower, TIELayer& upper, TIELayer* mask, bool lowerIsBase,
                                         TColor background, TResampleFilter zoomFilter, int& outX,
                                         int& outY);

}  // namespace lumora
