// GIF LZW decoder and encoder.
#include "codecs/gif/gif_lzw.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace lumora {

TGifLzwDecompressProc IEDefGifLzwDecompress = &GifLzwDecode;
TGifLzwCompressProc IEDefGifLzwCompress = &GifLzwEncode;

namespace {

constexpr int kMaxBits = 12;
constexpr int kTableSize = 1 << kMaxBits;  // 4096 codes

// Collects the data sub-blocks; false when the data ends before the block
// terminator (what was read is kept).
bool GatherSubBlocks(TStream& stream, std::vector<uint8_t>& data) {
  uint8_t len = 0;
  while (true) {
    if (!stream.ReadU8(len)) return false;
    if (len == 0) return true;
    const size_t at = data.size();
    data.resize(at + len);
    const int64_t got = stream.Read(data.data() + at, len);
    if (got < len) {
      data.resize(at + size_t(got < 0 ? 0 : got));
      return false;
    }
  }
}

}  // namespace

void GifInterlaceOrder(int height, int* order) {
  static const int kStart[4] = {0, 4, 2, 1};
  static const int kStep[4] = {8, 8, 4, 2};
  int k = 0;
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kStart[pass]; y < height; y += kStep[pass]) order[k++] = y;
}

bool GifLzwDecode(TStream& stream, int height, int width, uint8_t* destination, bool interlaced) {
  const int64_t start = stream.Position();
  uint8_t codeSize = 0;
  if (!stream.ReadU8(codeSize) || codeSize < 1 || codeSize > 8) {
    stream.SetPosition(start);
    return false;
  }
  std::vector<uint8_t> data;
  const bool complete = GatherSubBlocks(stream, data);
  if (width <= 0 || height <= 0 || !destination) return complete;


  // Indices go out in storage order into a scratch buffer with room for the
  // over-long copies below; they are moved to destination at the end (rows
  // put in display order for interlaced data), so destination past the
  // decoded indices is left as it was (only the decoded ones are moved).
  const int64_t total = int64_t(width) * height;
  constexpr int kPad = 16;
  const bool reorder = interlaced && height > 1;
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[size_t(total) + kPad]);
  // Without the memory for it, plain data goes straight into destination,
  // one byte at a time.
  if (!scratch && reorder) throw std::bad_alloc();
  const bool padded = scratch != nullptr;
  uint8_t* const out = padded ? scratch.get() : destination;

  const int clear = 1 << codeSize;
  const int end = clear + 1;
  int nextFree = clear + 2;
  int codeWidth = codeSize + 1;
  bool afterClear = true;

  // Every string of the table is a run of indices already written: a new
  // entry is the previous code's string followed by the first index of the
  // current one, which comes right after it in the output. Entry k is the
  // at[k] .. at[k] + length[k] - 1 range of out (root codes are themselves).
  uint32_t at[kTableSize];
  uint16_t length[kTableSize];
  uint32_t prevAt = 0;
  uint32_t prevLength = 0;

  uint64_t acc = 0;
  int bits = 0;
  const uint8_t* in = data.data();
  const uint8_t* const inEnd = in + data.size();
  int64_t written = 0;
  bool badCode = false;

  while (written < total) {
    if (bits < codeWidth) {
      // Refill up to seven bytes at once.
      while (bits <= 56 && in < inEnd) {
        acc |= uint64_t(*in++) << bits;
        bits += 8;
      }
      if (bits < codeWidth) break;  // no more data
    }
    int code = int(acc & ((1u << codeWidth) - 1));
    acc >>= codeWidth;
    bits -= codeWidth;

    if (code == clear) {
      nextFree = clear + 2;
      codeWidth = codeSize + 1;
      afterClear = true;
      continue;
    }
    if (code == end) break;
    const uint32_t here = uint32_t(written);
    if (afterClear) {
      // The first code after Clear must be a root; anything else counts as 0.
      if (code >= clear) code = 0;
      out[written++] = uint8_t(code);
      prevAt = here;
      prevLength = 1;
      afterClear = false;
      continue;
    }
    uint32_t len;
    uint32_t from;
    if (code < clear) {
      out[written++] = uint8_t(code);
      len = 1;
    } else {
      if (code < nextFree) {
        from = at[code];
        len = length[code];
      } else if (code == nextFree && nextFree < kTableSize) {
        // KwKwK: the string of prev followed by its own first index (the
        // byte after prev's string is written last).
        from = prevAt;
        len = prevLength + 1;
      } else {
        badCode = true;
        break;
      }
      // The source ends at or before here. Copying eight bytes at a time may
      // write up to seven bytes past the string (into the padding at most),
      // which later strings overwrite; a string cut by the end of the image
      // stops there.
      const int64_t room = total - written;
      const uint32_t n = int64_t(len) <= room ? len : uint32_t(room);
      const uint32_t copyLength = code < nextFree ? n : std::min(n, prevLength);
      const uint8_t* src = out + from;
      uint8_t* dst = out + written;
      if (padded) {
        for (uint32_t k = 0; k < copyLength; k += 8) {
          uint64_t v;
          std::memcpy(&v, src + k, 8);
          std::memcpy(dst + k, &v, 8);
        }
      } else {
        for (uint32_t k = 0; k < copyLength; ++k) dst[k] = src[k];
      }
      if (copyLength < n) dst[copyLength] = src[0];
      written += n;
    }
    if (nextFree < kTableSize) {
      at[nextFree] = prevAt;
      length[nextFree] = uint16_t(prevLength + 1);
      ++nextFree;
      if (nextFree >= (1 << codeWidth) && codeWidth < kMaxBits) ++codeWidth;
    }
    prevAt = here;
    prevLength = len;
  }

  if (reorder) {
    std::vector<int> order(static_cast<size_t>(height));
    GifInterlaceOrder(height, order.data());
    for (int r = 0; r < height && int64_t(r) * width < written; ++r) {
      const int64_t from = int64_t(r) * width;
      std::memcpy(destination + int64_t(order[size_t(r)]) * width, out + from,
                  size_t(std::min<int64_t>(width, written - from)));
    }
  } else if (padded) {
    std::memcpy(destination, out, size_t(written));
  }
  // A missing block terminator after a complete image is no loss.
  return !badCode && written == total;
}

bool GifLzwEncode(TStream& stream, int height, int width, int bitsPerPixel, const uint8_t* indices,
                  bool interlaced) {
  const int initBits = bitsPerPixel < 2 ? 2 : (bitsPerPixel > 8 ? 8 : bitsPerPixel);
  // The string table: (prefix code, index) -> code, open addressing with
  // linear probing in a power-of-two table at most a quarter full. Slot value:
  // key << 12 | code with key = index << 12 | prefix; a prefix is below 4095
  // (no entry is added once code 4095 exists), so no entry is all ones.
  constexpr int kHashBits = 14;
  constexpr uint32_t kHashMask = (1u << kHashBits) - 1;
  constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  std::vector<uint32_t> table(size_t(1) << kHashBits, kEmpty);
  const int64_t total = (width > 0 && height > 0) ? int64_t(width) * height : 0;
  // The code stream, packed least significant bit first; cut into
  // sub-blocks at the end. At most 12 bits per index plus Clear codes.
  std::unique_ptr<uint8_t[]> codes(new uint8_t[size_t(total * 2 + total / 2048 * 2 + 64)]);
  uint8_t* put = codes.get();
  const int clear = 1 << initBits;
  const int eof = clear + 1;
  const uint8_t mask = uint8_t(clear - 1);
  int nBits = initBits + 1;
  int maxCode = (1 << nBits) - 1;
  int freeEnt = clear + 2;
  bool clearFlag = false;
  uint64_t curAccum = 0;
  int curBits = 0;

  auto output = [&](int code) {
    curAccum |= uint64_t(code) << curBits;
    curBits += nBits;
    if (curBits >= 32) {
      const uint32_t word = uint32_t(curAccum);
      std::memcpy(put, &word, 4);  // little-endian: low byte first
      put += 4;
      curAccum >>= 32;
      curBits -= 32;
    }
    if (freeEnt > maxCode || clearFlag) {
      if (clearFlag) {
        nBits = initBits + 1;
        maxCode = (1 << nBits) - 1;
        clearFlag = false;
      } else {
        ++nBits;
        maxCode = nBits == kMaxBits ? kTableSize : (1 << nBits) - 1;
      }
    }
  };

  output(clear);
  if (total > 0) {
    std::vector<int> order(static_cast<size_t>(height));
    if (interlaced)
      GifInterlaceOrder(height, order.data());
    else
      for (int r = 0; r < height; ++r) order[size_t(r)] = r;

    int ent = -1;
    for (int r = 0; r < height; ++r) {
      const uint8_t* row = indices + int64_t(order[size_t(r)]) * width;
      int x = 0;
      if (ent < 0) {
        ent = row[0] & mask;
        x = 1;
      }
      for (; x < width; ++x) {
        const uint32_t c = row[x] & mask;
        const uint32_t key = (c << kMaxBits) | uint32_t(ent);
        uint32_t i = (key * 2654435761u) >> (32 - kHashBits);
        uint32_t slot;
        while ((slot = table[i]) != kEmpty) {
          if ((slot >> kMaxBits) == key) break;
          i = (i + 1) & kHashMask;
        }
        if (slot != kEmpty) {
          ent = int(slot & (kTableSize - 1));
          continue;
        }
        output(ent);
        ent = int(c);
        if (freeEnt < kTableSize) {
          table[i] = (key << kMaxBits) | uint32_t(freeEnt++);
        } else {
          std::fill(table.begin(), table.end(), kEmpty);
          freeEnt = clear + 2;
          clearFlag = true;
          output(clear);
        }
      }
    }
    output(ent);
  }
  output(eof);
  while (curBits > 0) {
    *put++ = uint8_t(curAccum);
    curAccum >>= 8;
    curBits -= 8;
  }

  // Code size byte, sub-blocks of 254 bytes, terminator.
  const size_t n = size_t(put - codes.get());
  std::unique_ptr<uint8_t[]> out(new uint8_t[n + n / 254 + 3]);
  uint8_t* o = out.get();
  *o++ = uint8_t(initBits);
  for (size_t at = 0; at < n; at += 254) {
    const size_t k = std::min<size_t>(254, n - at);
    *o++ = uint8_t(k);
    std::memcpy(o, codes.get() + at, k);
    o += k;
  }
  *o++ = 0;
  return stream.WriteBuffer(out.get(), int64_t(o - out.get()));
}

}  // namespace lumora
