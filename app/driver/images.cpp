#include "app/driver/images.h"

namespace lumora {

TBatchImages::TBatchImages() : SourceIO(&SourceBitmap), FrameIO(&FrameBitmap), FrameProc(&FrameBitmap) {
  // A batch run takes no undo copies of the working image.
  Working.Proc().AutoUndo = false;
  Working.Proc().UndoLimit = 0;
  Working.Background = clWhite;
  // The frame picture is resampled per file and taken back with undo.
  FrameProc.AutoUndo = true;
  FrameProc.UndoLimit = 1;
  AttachWorking();
}

void TBatchImages::AttachWorking() {
  if (WorkingIO.AttachedIEBitmap() != WorkingBitmap()) WorkingIO.SetAttachedIEBitmap(WorkingBitmap());
}

}  // namespace lumora
