// The image objects a batch run works on. The owner (the main window, or the
// command-line tool) creates them once and keeps them for its whole life; the
// working image's I/O parameters therefore persist across files and runs.
#pragma once

#include "image/bitmap.h"
#include "io/imageio.h"
#include "proc/imageproc.h"
#include "proc/vect/imagevect.h"

namespace lumora {

struct TBatchImages {
  TBatchImages();
  TBatchImages(const TBatchImages&) = delete;
  TBatchImages& operator=(const TBatchImages&) = delete;

  // The source file is read into it; its parameters keep what the reader
  // found (size, frame count, EXIF).
  TIEBitmap SourceBitmap;
  TImageIO SourceIO;

  // Every transformation and the save run on the working image (layer 0 of
  // the view and the layers added on top of it). WorkingIO is attached to
  // the view's layer 0 bitmap; call AttachWorking() after anything that may
  // replace that bitmap (a layer merge).
  TImageVect Working;
  TImageIO WorkingIO;
  TImageProc& WorkingProc() { return Working.Proc(); }
  TIEBitmap* WorkingBitmap() { return Working.Layers(0).Bitmap(); }
  void AttachWorking();

  // The frame picture of a run (with undo, so a resample can be taken back
  // for the next file).
  TIEBitmap FrameBitmap;
  TImageIO FrameIO;
  TImageProc FrameProc;

  // The text watermark's background layer and text objects of a run
  // (read from "Wobj.w").
  TImageVect TextWatermark;
};

}  // namespace lumora
