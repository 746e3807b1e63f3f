// ZSTD strips through libzstd's streaming decoder, straight into the rows.
#include "codecs/tiffcoders/zstd.h"

#include <zstd.h>

#include <memory>

#include "codecs/tiffcoders/rows.h"

namespace lumora {

TStripDecodeResult ZstdDecodeStrip(const uint8_t* data, int64_t dataSize, int rowLength, int rowCount, uint8_t* dest,
                                   ptrdiff_t destStride) {
  TStripRows rows(rowLength, rowCount, dest, destStride);
  if (!rows.Valid() || !data || dataSize < 0) return rows.BadArgs();
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx) return rows.BadArgs();
  // Window sizes above 128 MiB are refused by the library (its default).
  ZSTD_inBuffer in{data, size_t(dataSize), 0};
  ZSTD_outBuffer out{rows.Buffer(), rows.Bytes(), 0};
  while (out.pos < out.size) {
    const size_t before = out.pos, consumed = in.pos;
    const size_t rc = ZSTD_decompressStream(ctx.get(), &out, &in);
    if (ZSTD_isError(rc)) return rows.Finish(out.pos, TCoderStatus::BadData, "bad ZSTD data");
    if (rc == 0 && in.pos >= in.size) break;              // the last frame is complete
    if (out.pos == before && in.pos == consumed) break;  // no progress: the data ran out
  }
  if (out.pos >= out.size) return rows.Finish(out.pos, TCoderStatus::Complete, "");
  return rows.Finish(out.pos, TCoderStatus::ShortData, "the ZSTD data ends early");
}

}  // namespace lumora
