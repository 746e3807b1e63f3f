// TImageProc rotation and tonal operations: Rotate, IntensityRGBall,
// Contrast. The pixel work is in proc/rotate.cpp.
#include <cmath>
#include <cstdio>
#include <string>

#include "proc/imageproc.h"
#include "proc/rotate.h"

namespace lumora {

namespace {
// The buffer holds even the largest double: %f writes up to 309 digits before the point and six
// after it, well under 512 with the caption's own words.
std::string CaptionReal(const char* format, double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}
}  // namespace

void TImageProc::Rotate(double angle, bool antialias, uint8_t antialiasMode, TColor background) {
  // A zero or non-finite angle leaves before BeginOperation, so no operation is opened that
  // EndOperation would have to close.
  if (angle == 0 || !std::isfinite(angle)) return;
  if (!BeginOperation(IEAnyFormat(), CaptionReal("Rotate %f", angle))) return;
  // A background of -1 selects the object's own Background() colour.
  if (background == -1) background = Background();
  IERotate(Bitmap(), angle, antialias, antialiasMode, background, [this](int p) { Progress(p); });
  EndOperation();
}

void TImageProc::IntensityRGBall(int32_t r, int32_t g, int32_t b) {
  char caption[96];
  std::snprintf(caption, sizeof caption, "IntensityRGBall %d, %d, %d", int(r), int(g), int(b));
  SaveUndoFirst(caption);
  // When PrepareBitmap refuses the bitmap, the pixel work and EndOperation are both skipped.
  if (!PrepareBitmap({ie24RGB, ieRGB48})) return;
  IEIntensityRGB(Bitmap(), r, g, b, [this](int p) { Progress(p); });
  EndOperation();
}

void TImageProc::Contrast(double amount) {
  if (!std::isfinite(amount)) return;
  SaveUndoFirst(CaptionReal("Contrast %f", amount));
  if (!PrepareBitmap({ie24RGB, ieRGB48})) return;
  IEContrast(Bitmap(), amount, [this](int p) { Progress(p); });
  EndOperation();
}

}  // namespace lumora
