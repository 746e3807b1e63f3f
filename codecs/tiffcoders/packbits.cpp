/*
 * Packs rows of bytes into run and literal blocks and unpacks them again. The vector encoder does
 * the packing, and the stream version packs into a temporary vector that it writes in one call.
 * The strip decoder calls the row decoder once per row with a shared read position, so rows have
 * to be decoded in order. Encoded blocks do not cross rows, because pending literals are flushed
 * when a row ends.
 */
#include "codecs/tiffcoders/packbits.h"

#include <cstring>

namespace lumora {

void PackBitsEncodeRow(const uint8_t* row, int byteCount, std::vector<uint8_t>& out) {
  if (!row || byteCount <= 0) return;
  const size_t n = size_t(byteCount);
  size_t litStart = 0, litLen = 0;  // pending literal bytes: row[litStart .. litStart + litLen)
  auto flush = [&] {
    if (litLen == 0) return;
    out.push_back(uint8_t(litLen - 1));
    out.insert(out.end(), row + litStart, row + litStart + litLen);
    litLen = 0;
  };
  size_t pos = 0;
  while (pos < n) {
    size_t run = 1;
    while (pos + run < n && run < 128 && row[pos + run] == row[pos]) ++run;
    if (run >= 4) {
      flush();
      // A run of 4 gives 1 - 4 = -3, stored as 0xFD, and a run of 128 gives -127, so the skipped
      // header -128 is not produced.
      out.push_back(uint8_t(int8_t(1 - int(run))));
      out.push_back(row[pos]);
      pos += run;
      continue;
    }
    // Short runs join the literal bytes, which are written whenever they
    // reach 128.
    for (size_t k = 0; k < run; ++k) {
      // Literals are taken from the row in one piece, since a long run flushes them first; a start
      // and a length are enough to describe them.
      if (litLen == 0) litStart = pos;
      ++litLen;
      ++pos;
      if (litLen == 128) flush();
    }
  }
  flush();
}

bool PackBitsEncodeRow(const uint8_t* row, int byteCount, TStream& stream) {
  if (!row || byteCount <= 0) return true;
  std::vector<uint8_t> out;
  // Room for the worst case, one header per 128 literal bytes: 300 bytes need 3 headers and 304
  // are reserved.
  out.reserve(size_t(byteCount) + size_t(byteCount) / 128 + 2);
  PackBitsEncodeRow(row, byteCount, out);
  return stream.WriteBuffer(out.data(), int64_t(out.size()));
}

int PackBitsDecodeRow(const uint8_t* data, int64_t dataSize, int64_t& pos, uint8_t* row, int rowLength,
                      int fillOrder) {
  if (!data || !row || rowLength <= 0 || dataSize <= 0 || pos < 0) return 0;
  const uint8_t* rev = fillOrder == 2 ? BitReverseTable() : nullptr;
  auto at = [&](int64_t i) { return rev ? rev[data[i]] : data[i]; };
  int filled = 0;
  while (filled < rowLength && pos < dataSize) {
    const int n = int(int8_t(at(pos++)));
    if (n == -128) continue;
    if (n >= 0) {
      const int64_t count = n + 1;
      // avail is cut by the data and take also by the row, so a literal of 10 with 4 places left
      // copies 4 but moves pos by 10.
      const int64_t avail = dataSize - pos < count ? dataSize - pos : count;
      const int64_t take = avail < rowLength - filled ? avail : rowLength - filled;
      if (rev) {
        for (int64_t k = 0; k < take; ++k) row[filled + k] = rev[data[pos + k]];
      } else {
        std::memcpy(row + filled, data + pos, size_t(take));
      }
      filled += int(take);
      pos += avail;  // bytes of the literal that do not fit are skipped
    } else {
      // A run header that is the last byte has no value to repeat, so the row stays short.
      if (pos >= dataSize) break;
      const uint8_t b = at(pos++);
      const int count = 1 - n;
      const int take = count < rowLength - filled ? count : rowLength - filled;
      std::memset(row + filled, b, size_t(take));
      filled += take;
    }
  }
  return filled;
}

TStripDecodeResult PackBitsDecodeStrip(const uint8_t* data, int64_t dataSize, int rowLength, int rowCount,
                                       uint8_t* dest, ptrdiff_t destStride, int fillOrder) {
  TStripDecodeResult r;
  if (rowLength <= 0 || rowCount <= 0 || !dest || destStride < rowLength || dataSize < 0 ||
      (!data && dataSize > 0)) {
    r.Status = TCoderStatus::BadArgs;
    r.Reason = "bad row size or buffer";
    return r;
  }
  int64_t pos = 0;
  for (int y = 0; y < rowCount; ++y) {
    const int got = PackBitsDecodeRow(data, dataSize, pos, dest + ptrdiff_t(y) * destStride, rowLength, fillOrder);
    if (got < rowLength) {
      r.Status = TCoderStatus::ShortData;
      r.Reason = "PackBits data ends before the last row";
      return r;
    }
    ++r.Rows;
  }
  return r;
}

}  // namespace lumora
