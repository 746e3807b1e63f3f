// Frame and watermark composition of the per-image pipeline.
//
// Each step adds a layer on top of layer 0 (the image) of the working image,
// fills and places it, and merges it into layer 0, except that the frame
// and the image watermark stay separate layers when asked (PSD output). A
// text watermark is always merged: the holder's background layer is laid
// over the image and its text objects are drawn into the result with
// antialiasing.
//
// Placement (PlaceLayer), with Wl, Hl the layer's shown size and Wb, Hb, xb,
// yb the base layer's size and position (division truncates):
//   column left (1, 4, 7):   x = xb + marginH
//   column centre (2, 5, 8): x = (Wb - Wl) / 2          (no margin)
//   column right (3, 6, 9):  x = xb + Wb - marginH - Wl
//   row top (1, 2, 3):       y = yb + marginV
//   row middle (4, 5, 6):    y = (Hb - Hl) / 2          (no margin)
//   row bottom (7, 8, 9):    y = yb + Hb - marginV - Hl
// Any other code leaves the position as it is.
#pragma once

#include <string>

#include "app/driver/composition.h"
#include "app/job/job.h"
#include "io/imageio.h"
#include "proc/imageproc.h"
#include "proc/vect/imagevect.h"

namespace lumora {

// The column anchor (0 left, 1 centre, 2 right) and row anchor (0 top, 1
// centre, 2 bottom) of a position code 1..9; -1 for other codes.
int ColumnAnchor(int position);
int RowAnchor(int position);

void PlaceLayer(TIELayer& layer, TIELayer& base, int marginVertical, int marginHorizontal, int position);

// round(scale x size / 100), halves to even, at least 1.
int WatermarkScaledSize(int size, int scalePercent);

// The frame picture (frameProc's bitmap, as loaded) resampled to the working
// image's size with rfFastLinear, its red channel as alpha, laid over layer
// 0 (and merged with merge); the resample is then taken back with undo. An
// empty frame picture changes nothing.
void ApplyFrame(TImageVect& working, TImageProc& frameProc, bool merge);

// The picture read through io into a new layer (as PNG whatever its
// extension when it is the data folder's "Wpng.w"), scaled, placed, given
// the job's opacity and (with merge) merged; a merged watermark sticking out
// of the image is cut back to the image's size, keeping the side its
// position names. A picture that cannot be read changes nothing. io is
// attached to the new layer for the load and left detached from it.
void ApplyImageWatermark(TImageVect& working, TImageIO& io, const std::string& picture,
                         const std::string& dataFolder, const ConversionJob& job, bool merge);

// The holder's layer 0 and objects laid over the working image and merged;
// the objects stay attached to the working image (moved by the layer's
// position) after being drawn.
void ApplyTextWatermark(TImageVect& working, TImageVect& holder, const ConversionJob& job);

// The driver's composition steps on these functions.
class TLayerComposition : public TComposition {
 public:
  // dataFolder: the folder of the text watermark files, with a trailing "/".
  explicit TLayerComposition(std::string dataFolder) : dataFolder_(std::move(dataFolder)) {}

  bool LoadTextWatermark(TBatchImages& images, const std::string& wobjFile) override;
  void RemoveWorkingObjects(TBatchImages& images) override;
  void ApplyFrame(TBatchImages& images, const ConversionJob& job, bool merge) override;
  void ApplyImageWatermark(TBatchImages& images, const ConversionJob& job, const std::string& picture,
                           bool merge) override;
  void ApplyTextWatermark(TBatchImages& images, const ConversionJob& job) override;

  // Why the last LoadTextWatermark failed.
  const std::string& LoadError() const { return loadError_; }

 private:
  std::string dataFolder_;
  std::string loadError_;
};

}  // namespace lumora
