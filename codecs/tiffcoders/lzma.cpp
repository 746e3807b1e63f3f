// LZMA strips through liblzma's .xz stream decoder, straight into the rows.
#include "codecs/tiffcoders/lzma.h"

#include <lzma.h>

#include "codecs/tiffcoders/rows.h"

namespace lumora {

TStripDecodeResult LzmaDecodeStrip(const uint8_t* data, int64_t dataSize, int rowLength, int rowCount, uint8_t* dest,
                                   ptrdiff_t destStride) {
  TStripRows rows(rowLength, rowCount, dest, destStride);
  if (!rows.Valid() || !data || dataSize < 0) return rows.BadArgs();
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&z, kLzmaMemoryLimit, 0) != LZMA_OK) return rows.BadArgs();
  z.next_in = data;
  z.avail_in = size_t(dataSize);
  z.next_out = rows.Buffer();
  z.avail_out = rows.Bytes();
  // Assumes truncated data: the loop exits for stream end and for no progress leave this result
  // standing.
  TCoderStatus status = TCoderStatus::ShortData;
  const char* reason = "the LZMA data ends early";
  for (;;) {
    // LZMA_FINISH says that the whole input is already in next_in, so liblzma reports
    // LZMA_BUF_ERROR instead of waiting for more when the data is cut off.
    const lzma_ret rc = lzma_code(&z, LZMA_FINISH);
    // Tested before the return code: once the rows are full the strip is complete, whatever the
    // decoder reports about the rest of the stream.
    if (z.avail_out == 0) {
      status = TCoderStatus::Complete;
      reason = "";
      break;
    }
    if (rc == LZMA_STREAM_END || rc == LZMA_BUF_ERROR) break;
    if (rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR) {
      status = TCoderStatus::BadData;
      reason = "the LZMA data asks for too much memory";
      break;
    }
    if (rc != LZMA_OK) {
      status = TCoderStatus::BadData;
      reason = "bad LZMA data";
      break;
    }
  }
  // Bytes written before an error still count, so Finish gets the amount along with the status.
  const size_t produced = rows.Bytes() - z.avail_out;
  lzma_end(&z);
  return rows.Finish(produced, status, reason);
}

}  // namespace lumora
