// Fuzz target of the "Wobj.w" reader (text watermark layers and objects);
// an accepted file is written again and must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/compose/watermark_files.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TImageVect view;
  std::string error;
  if (!ParseWatermarkObjects(data, size, view, error)) return 0;
  std::vector<uint8_t> again = SerializeWatermarkObjects(view);
  TImageVect back;
  if (!ParseWatermarkObjects(again.data(), again.size(), back, error)) std::abort();
  if (back.ObjectsCount() != view.ObjectsCount()) std::abort();
  return 0;
}
