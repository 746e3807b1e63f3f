// The resampling operations of TImageProc: Resample, ResampleTo and the
// canvas resize ImageResize.
#include <algorithm>
#include <cstdio>
#include <string>

#include "proc/imageproc.h"
#include "proc/resample.h"

namespace lumora {

// Scales the image into a separate bitmap and leaves the source pixels alone; Resample builds on
// it, while ImageResize changes the canvas without scaling. The destination must differ from the
// source and starts in its pixel format, which ResampleBitmap may change. Once resampling has
// started, NotifyFinished runs whether or not it succeeds.
bool TImageProc::ResampleTo(TIEBitmap* destination, int32_t newWidth, int32_t newHeight, TResampleFilter filter) {
  if (!destination || unsigned(filter) >= unsigned(kResampleFilterCount)) return false;
  if (!PrepareBitmap(IEAnyFormat())) return false;
  TIEBitmap* bmp = Bitmap();
  if (!bmp || bmp->IsEmpty() || destination == bmp) return false;
  int w = 0, h = 0;
  if (!ResampleTargetSize(bmp->Width(), bmp->Height(), newWidth, newHeight, w, h)) return false;
  if (!destination->Allocate(w, h, bmp->PixelFormat())) return false;
  const bool done = ResampleBitmap(bmp, destination, filter, [this](int percent) { Progress(percent); });
  NotifyFinished();
  return done;
}

void TImageProc::Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filter) {
  if (unsigned(filter) >= unsigned(kResampleFilterCount)) return;
  if (!PrepareBitmap(IEAnyFormat())) return;
  TIEBitmap* bmp = Bitmap();
  if (!bmp || bmp->IsEmpty()) return;
  if (newWidth == bmp->Width() && newHeight == bmp->Height()) return;
  int w = 0, h = 0;
  // Checked before the undo step is saved, so an impossible request leaves none; w and h go unused
  // because ResampleTo works them out again. For 800 x 600, a request of 400, -1 gives 400 x 300.
  if (!ResampleTargetSize(bmp->Width(), bmp->Height(), newWidth, newHeight, w, h)) return;
  char caption[64];
  std::snprintf(caption, sizeof caption, "Resample %d, %d", int(newWidth), int(newHeight));
  SaveUndoFirst(caption);
  TIEBitmap temp;
  if (!ResampleTo(&temp, newWidth, newHeight, filter)) return;
  // The image is replaced only once the new one is complete.
  bmp = Bitmap();
  if (!bmp || temp.IsEmpty()) return;
  bmp->Assign(&temp);
  EndOperation();
}

void TImageProc::ImageResize(int32_t newWidth, int32_t newHeight, int horizontalAlign, int verticalAlign,
                             int fillAlpha) {
  if (!PrepareBitmap(IEAnyFormat())) return;
  TIEBitmap* bmp = Bitmap();
  if (!bmp || bmp->IsEmpty()) return;
  if (newWidth <= 0 || newHeight <= 0) return;
  if (newWidth == bmp->Width() && newHeight == bmp->Height()) return;
  SaveUndoFirst("ImageResize " + std::to_string(newWidth) + "," + std::to_string(newHeight));
  // True only for a 1 x 1 image, which is cleared before it grows.
  if (bmp->Width() < 2 && bmp->Height() < 2) {
    Clear();
    bmp = Bitmap();
    if (!bmp) return;
  }
  // Clamping comes first because it decides the next test: 300 becomes 255 and skips the alpha
  // channel, -5 becomes 0 and requests it.
  fillAlpha = std::clamp(fillAlpha, 0, 255);
  if (fillAlpha < 255) bmp->AlphaChannel();
  bmp->Resize(newWidth, newHeight, double(Background()), fillAlpha, horizontalAlign, verticalAlign);
  EndOperation();
}

}  // namespace lumora
