// TImageProc colour reduction operations: gray, black and white, n colours,
// one bit to true colour. The pixel work is in proc/reduce.cpp.
#include <cstdio>
#include <string>

#include "proc/imageproc.h"
#include "proc/reduce.h"

namespace lumora {

namespace {
// Wraps the pixel routines of proc/reduce.h as TImageProc operations. Each method first prepares
// the bitmap and its undo, then runs the routine with a callback that forwards percentages to
// Progress, except the one-bit expansion, which has none, and closes with EndOperation. When
// preparation fails the method returns before touching pixels.
std::string CaptionInt(const char* format, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, n);
  return buf;
}
}  // namespace

void TImageProc::ConvertToGray() {
  SaveUndoFirst("ConvertToGray");
  if (!PrepareBitmap({ie24RGB})) return;
  IEConvertToGray(Bitmap(), [this](int p) { Progress(p); });
  EndOperation();
}

void TImageProc::ConvertToBWOrdered() {
  if (!BeginOperation(IEFormats({ie24RGB}), "ConvertToBWOrdered")) return;
  IEConvertToBWOrdered(Bitmap(), [this](int p) { Progress(p); });
  EndOperation();
}

void TImageProc::ConvertTo(int n, bool thresholdMode) {
  if (!BeginOperation(IEFormats({ie24RGB}), CaptionInt("ConvertTo %d", n))) return;
  // Above 1024 colours the image stays as it is.
  if (n <= 1024) IEReduceTo(Bitmap(), n, thresholdMode, nullptr, [this](int p) { Progress(p); });
  EndOperation();
}

void TImageProc::ConvertToDithered(int n) {
  if (!BeginOperation(IEFormats({ie24RGB}), CaptionInt("ConvertTo %d", n))) return;
  // With n outside 3..1024 the operation still begins and ends, but the pixels are not changed.
  if (n >= 3 && n <= 1024) IEReduceColors(Bitmap(), n, nullptr, [this](int p) { Progress(p); }, true);
  EndOperation();
}

void TImageProc::ConvertToPalette(int n, std::vector<TRGB>& palette, bool thresholdMode) {
  // Cleared before the first return, so the caller gets an empty palette when n is 0, the
  // operation cannot begin or n is above 1024.
  palette.clear();
  if (n == 0) return;
  if (!BeginOperation(IEFormats({ie24RGB}), "ConvertToPalette")) return;
  if (n <= 1024) IEReduceTo(Bitmap(), n, thresholdMode, &palette, [this](int p) { Progress(p); });
  EndOperation();
}

void TImageProc::ConvertTo24Bit() {
  TIEBitmap* bmp = Bitmap();
  // Tested before BeginOperation, so an image of another format is left alone without starting an
  // operation.
  if (!bmp || bmp->IsEmpty() || bmp->PixelFormat() != ie1g) return;
  if (!BeginOperation(IEFormats({ie1g}), "ConvertTo24Bit")) return;
  IEConvert1To24(Bitmap());
  EndOperation();
}

}  // namespace lumora
