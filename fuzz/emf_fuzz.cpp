// Fuzz target of the EMF reader: the header read alone, then the whole
// picture played onto a raster capped at 512 x 512 pixels (the cap keeps
// each run short; the record checks are the same at any size).
#include <cstddef>
#include <cstdint>

#include "codecs/emf/emf.h"
#include "fuzz/fuzz_progress.h"
#include "image/ioparams.h"

using namespace lumora;

// fontconfig keeps the patterns of the faces cairo asked for until the
// process ends; they are not leaks of the reader.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  metafile::TMetafileOptions options;
  options.maxSide = 512;
  options.maxPixels = 512 * 512;
  options.dpi = (size & 1) ? 0 : 150;
  for (int parametersOnly = 1; parametersOnly >= 0; --parametersOnly) {
    TBorrowedMemoryStream in(data, size);
    TIEBitmap bitmap;
    TIOParamsVals params;
    fuzz::Progress progress;
    ReadEmfStream(in, &bitmap, params, parametersOnly != 0, progress.rec, options);
  }
  return 0;
}
