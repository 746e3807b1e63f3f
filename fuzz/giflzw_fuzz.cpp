// Fuzz target of the GIF LZW decoder: the first three bytes give the width,
// the height and the interlacing, the rest is the code size byte and the data
// sub-blocks. Whatever decodes completely is encoded again and must decode
// to the same indices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/gif/gif_lzw.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int width = data[0] + 1, height = data[1] + 1;
  const bool interlaced = data[2] & 1;
  TBorrowedMemoryStream in(data + 3, size - 3);
  std::vector<uint8_t> indices(size_t(width) * height, 0);
  if (!GifLzwDecode(in, height, width, indices.data(), interlaced)) return 0;
  const int codeSize = data[3];
  TMemoryStream out;
  if (!GifLzwEncode(out, height, width, codeSize, indices.data(), interlaced)) std::abort();
  out.SetPosition(0);
  std::vector<uint8_t> again(indices.size(), 0);
  if (!GifLzwDecode(out, height, width, again.data(), interlaced) || again != indices) std::abort();
  return 0;
}
