// The frame and watermark steps of the per-image pipeline, as the batch
// driver calls them. The composition code implements this interface; without
// an implementation (Composition null in the driver) both steps do nothing.
#pragma once

#include <string>

#include "app/job/job.h"
#include "app/driver/images.h"

namespace lumora {

class TComposition {
 public:
  virtual ~TComposition() = default;

  // Run set-up: the text watermark holder (images.TextWatermark) reads the
  // editor's layers and objects from wobjFile. False deactivates the text
  // watermark for the run (no message).
  virtual bool LoadTextWatermark(TBatchImages& images, const std::string& wobjFile) = 0;
  // Preparing the working image for the next file: remove every vector
  // object the previous file left on it.
  virtual void RemoveWorkingObjects(TBatchImages& images) = 0;
  // The frame step: lays the loaded frame picture (images.FrameBitmap) over the
  // working image; merge false keeps it as a separate layer (PSD output).
  virtual void ApplyFrame(TBatchImages& images, const ConversionJob& job, bool merge) = 0;
  // The watermark step, picture watermark: reads the picture through images.WorkingIO into a
  // new layer, scales, places and (with merge) merges it.
  virtual void ApplyImageWatermark(TBatchImages& images, const ConversionJob& job, const std::string& picture,
                                   bool merge) = 0;
  // The watermark step, text watermark: copies the holder's layer and objects onto the
  // working image, merges and draws the objects.
  virtual void ApplyTextWatermark(TBatchImages& images, const ConversionJob& job) = 0;
};

}  // namespace lumora
