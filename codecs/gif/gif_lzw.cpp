// GIF LZW decoder and encoder.
#include "codecs/gif/gif_lzw.h"

#include <algorithm>
#include <cstring>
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
  if (!stream.ReadU8(codeSize) || codeSize < 2 || codeSize > 8) {
    stream.SetPosition(start);
    return false;
  }
  std::vector<uint8_t> data;
  const bool complete = GatherSubBlocks(stream, data);
  if (width <= 0 || height <= 0 || !destination) return complete;


  // Indices go out in storage order; interlaced rows are put in display
  // order afterwards.
  const int64_t total = int64_t(width) * height;
  std::vector<uint8_t> storage;
  uint8_t* out = destination;
  if (interlaced && height > 1) {
    storage.assign(size_t(total), 0);
    std::memcpy(storage.data(), destination, size_t(total));
    out = storage.data();
  }

  const int clear = 1 << codeSize;
  const int end = clear + 1;
  int nextFree = clear + 2;
  int codeWidth = codeSize + 1;
  int prev = -1;

  // Entry k: the string of prefix[k] followed by suffix[k], length[k] long.
  static thread_local uint16_t prefix[kTableSize];
  static thread_local uint8_t suffix[kTableSize];
  static thread_local uint16_t length[kTableSize];
  for (int i = 0; i < clear; ++i) {
    suffix[i] = uint8_t(i);
    length[i] = 1;
  }

  uint64_t acc = 0;
  int bits = 0;
  size_t pos = 0;
  const size_t size = data.size();
  int64_t written = 0;
  bool badCode = false;

  // Writes the string of code at out + written (as much as fits); returns
  // its first index.
  auto put = [&](int code) -> uint8_t {
    const int len = length[code];
    const int64_t room = total - written;
    uint8_t* p = out + written;
    if (len <= room) {
      uint8_t* q = p + len - 1;
      int c = code;
      while (c >= clear) {
        *q-- = suffix[c];
        c = prefix[c];
      }
      *q = uint8_t(c);
      written += len;
      return uint8_t(c);
    }
    // The end of the image cuts the string: skip its tail.
    int c = code;
    for (int k = len - 1; c >= clear; --k) {
      if (k < room) p[k] = suffix[c];
      c = prefix[c];
    }
    p[0] = uint8_t(c);
    written = total;
    return uint8_t(c);
  };

  while (written < total) {
    if (bits < codeWidth) {
      // Refill up to seven bytes at once.
      while (bits <= 56 && pos < size) {
        acc |= uint64_t(data[pos++]) << bits;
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
      prev = -1;
      continue;
    }
    if (code == end) break;
    if (prev < 0) {
      // The first code after Clear must be a root; anything else counts as 0.
      if (code >= clear) code = 0;
      out[written++] = uint8_t(code);
      prev = code;
      continue;
    }
    uint8_t first;
    if (code < nextFree) {
      first = put(code);
    } else if (code == nextFree && nextFree < kTableSize) {
      // KwKwK: the string of prev followed by its own first index.
      first = put(prev);
      if (written < total) out[written++] = first;
    } else {
      badCode = true;
      break;
    }
    if (nextFree < kTableSize) {
      prefix[nextFree] = uint16_t(prev);
      suffix[nextFree] = first;
      length[nextFree] = uint16_t(length[prev] + 1);
      ++nextFree;
      if (nextFree == (1 << codeWidth) && codeWidth < kMaxBits) ++codeWidth;
    }
    prev = code;
  }

  if (out != destination) {
    std::vector<int> order(static_cast<size_t>(height));
    GifInterlaceOrder(height, order.data());
    for (int r = 0; r < height; ++r)
      std::memcpy(destination + int64_t(order[size_t(r)]) * width, out + int64_t(r) * width, size_t(width));
  }
  // A missing block terminator after a complete image is no loss.
  return !badCode && written == total;
}

bool GifLzwEncode(TStream& stream, int height, int width, int bitsPerPixel, const uint8_t* indices,
                  bool interlaced) {
  const int initBits = bitsPerPixel < 2 ? 2 : (bitsPerPixel > 8 ? 8 : bitsPerPixel);
  constexpr int kHashSize = 5003;
  constexpr int kHashShift = 4;
  std::vector<int32_t> htab(kHashSize, -1);
  std::vector<uint16_t> codetab(kHashSize, 0);

  const int64_t total = (width > 0 && height > 0) ? int64_t(width) * height : 0;
  // The code stream, packed least significant bit first; cut into
  // sub-blocks at the end. At most 12 bits per index plus Clear codes.
  std::vector<uint8_t> codes(size_t(total * 2 + total / 2048 * 2 + 64));
  uint8_t* put = codes.data();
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
        const int c = row[x] & mask;
        const int32_t fcode = (int32_t(c) << kMaxBits) + ent;
        int i = (c << kHashShift) ^ ent;
        if (htab[size_t(i)] == fcode) {
          ent = codetab[size_t(i)];
          continue;
        }
        if (htab[size_t(i)] >= 0) {
          const int disp = i == 0 ? 1 : kHashSize - i;
          bool found = false;
          do {
            i -= disp;
            if (i < 0) i += kHashSize;
            if (htab[size_t(i)] == fcode) {
              ent = codetab[size_t(i)];
              found = true;
              break;
            }
          } while (htab[size_t(i)] >= 0);
          if (found) continue;
        }
        output(ent);
        ent = c;
        if (freeEnt < kTableSize) {
          codetab[size_t(i)] = uint16_t(freeEnt++);
          htab[size_t(i)] = fcode;
        } else {
          std::fill(htab.begin(), htab.end(), -1);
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
  const size_t n = size_t(put - codes.data());
  std::vector<uint8_t> out;
  out.reserve(n + n / 254 + 3);
  out.push_back(uint8_t(initBits));
  for (size_t at = 0; at < n; at += 254) {
    const size_t k = std::min<size_t>(254, n - at);
    out.push_back(uint8_t(k));
    out.insert(out.end(), codes.data() + at, codes.data() + at + k);
  }
  out.push_back(0);
  return stream.WriteBuffer(out.data(), int64_t(out.size()));
}

}  // namespace lumora
