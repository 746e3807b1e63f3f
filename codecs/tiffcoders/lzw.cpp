#include "codecs/tiffcoders/lzw.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lumora {

namespace {

constexpr int kClear = 256;
constexpr int kEnd = 257;
constexpr int kFirstFree = 258;
constexpr int kMaxEntries = 4096;

// ---------------------------------------------------------------- decoder

struct TLzwDecoder {
  // String table as prefix chains: entry = string of `prefix` + `suffix`.
  uint16_t prefix[kMaxEntries];
  uint8_t suffix[kMaxEntries];
  uint8_t first[kMaxEntries];
  uint16_t length[kMaxEntries];
  int tableSize = kFirstFree;
  int width = 9;
  int prev = -1;  // previous code, -1 right after Clear or at the start
  int64_t bitPos = 0;
  bool ended = false;
  bool error = false;
  std::vector<uint8_t> row;
  int lastRowBytes = 0;
  std::vector<uint8_t> pending;  // decoded bytes beyond the last row
  size_t pendingPos = 0;
  uint8_t str[kMaxEntries];

  TLzwDecoder() {
    for (int i = 0; i < 256; ++i) {
      prefix[i] = 0;
      suffix[i] = uint8_t(i);
      first[i] = uint8_t(i);
      length[i] = 1;
    }
    for (int i = 256; i < kFirstFree; ++i) {
      prefix[i] = 0;
      suffix[i] = first[i] = 0;
      length[i] = 0;
    }
  }

  void Reset() {
    tableSize = kFirstFree;
    width = 9;
    prev = -1;
  }

  // Next code, or -1 when the strip has no more whole codes.
  int ReadCode(const uint8_t* data, int64_t size, const uint8_t* rev) {
    if (bitPos + width > size * 8) return -1;
    const int64_t byte = bitPos >> 3;
    const int off = int(bitPos & 7);
    uint32_t v = 0;
    if (!rev && byte + 3 <= size) {
      v = uint32_t(data[byte]) << 16 | uint32_t(data[byte + 1]) << 8 | data[byte + 2];
    } else {
      for (int i = 0; i < 3; ++i) {
        v <<= 8;
        if (byte + i < size) v |= rev ? rev[data[byte + i]] : data[byte + i];
      }
    }
    bitPos += width;
    return int((v >> (24 - off - width)) & ((1u << width) - 1));
  }

  // Adds prev's string + byte; false when the table is full.
  bool Add(int prevCode, uint8_t byte) {
    if (tableSize >= kMaxEntries) return false;
    prefix[tableSize] = uint16_t(prevCode);
    suffix[tableSize] = byte;
    first[tableSize] = first[prevCode];
    length[tableSize] = uint16_t(length[prevCode] + 1);
    ++tableSize;
    width = tableSize >= 2047 ? 12 : tableSize >= 1023 ? 11 : tableSize >= 511 ? 10 : 9;
    return true;
  }

  // Writes code's string into the row from `filled`, the surplus to pending.
  void Output(int code, int& filled, int rowLength) {
    const int len = length[code];
    int c = code;
    if (len <= rowLength - filled) {
      // The whole string fits in the row: written there from its end.
      uint8_t* out = row.data() + filled;
      for (int i = len - 1; i >= 0; --i) {
        out[i] = suffix[c];
        c = prefix[c];
      }
      filled += len;
      return;
    }
    for (int i = len - 1; i >= 0; --i) {
      str[i] = suffix[c];
      c = prefix[c];
    }
    const int take = std::min(len, rowLength - filled);
    std::memcpy(row.data() + filled, str, size_t(take));
    filled += take;
    if (take < len) {
      if (pendingPos >= pending.size()) {
        pending.clear();
        pendingPos = 0;
      }
      pending.insert(pending.end(), str + take, str + len);
    }
  }

  const uint8_t* NextRow(const uint8_t* data, int64_t size, int rowLength, int fillOrder) {
    if (error) return nullptr;
    if (rowLength <= 0) return nullptr;
    try {
      if (row.size() != size_t(rowLength)) row.resize(size_t(rowLength));
    } catch (const std::bad_alloc&) {
      return nullptr;
    } catch (const std::length_error&) {
      return nullptr;
    }
    const uint8_t* rev = fillOrder == 2 ? BitReverseTable() : nullptr;
    if (size < 0) size = 0;
    int filled = 0;
    if (pendingPos < pending.size()) {
      const size_t take = std::min(pending.size() - pendingPos, size_t(rowLength));
      std::memcpy(row.data(), pending.data() + pendingPos, take);
      pendingPos += take;
      filled = int(take);
    }
    try {
      while (filled < rowLength && !ended) {
        int code = ReadCode(data, size, rev);
        if (code < 0 || code == kEnd) {
          ended = true;
          break;
        }
        if (code == kClear) {
          Reset();
          do code = ReadCode(data, size, rev);
          while (code == kClear);
          if (code < 0 || code == kEnd) {
            ended = true;
            break;
          }
          if (code >= kFirstFree) {
            error = true;
            return nullptr;
          }
          Output(code, filled, rowLength);
          prev = code;
          continue;
        }
        if (code < tableSize) {
          Output(code, filled, rowLength);
          if (prev >= 0 && !Add(prev, first[code])) {
            error = true;
            return nullptr;
          }
        } else if (code == tableSize) {
          if (prev < 0) {
            error = true;
            return nullptr;
          }
          if (!Add(prev, first[prev])) {
            error = true;
            return nullptr;
          }
          Output(code, filled, rowLength);
        } else {
          ended = true;  // a code beyond the table ends the strip
          break;
        }
        prev = code;
      }
    } catch (const std::bad_alloc&) {
      error = true;
      return nullptr;
    }
    lastRowBytes = filled;
    if (filled < rowLength) std::memset(row.data() + filled, 0, size_t(rowLength - filled));
    return row.data();
  }
};

// ---------------------------------------------------------------- encoder

// The string table maps (byte, prefix code) to the code of that string. It
// is open-addressed with 8,192 slots: between two Clear codes at most 3,836
// strings are added, so it stays under half full and a lookup rarely probes
// more than one slot. A slot holds the 20-bit key (byte << 12 | prefix) in
// its upper bits and the code in its lower 12; a free slot is all ones (its
// key would need prefix 4,095, a code never given).
constexpr int kTableBits = 13;
constexpr uint32_t kTableMask = (1u << kTableBits) - 1;
constexpr uint32_t kFreeSlot = 0xFFFFFFFFu;
constexpr int kPacketSize = 254;
// Bytes made ahead of the stream: whole packets go out at the end of each row.
constexpr int kPendingSize = 64 * kPacketSize;

struct TLzwEncoder {
  uint32_t table[1u << kTableBits];
  int prefix = -1;  // current prefix code, -1 before the first byte
  int freeCode = kFirstFree;
  int width = 9;
  int maxCode = 511;
  uint64_t acc = 0;  // bits, filled from the most significant end
  int accBits = 0;
  uint8_t pending[kPendingSize + 16];
  int pendingLen = 0;
  bool failed = false;
  TStream* stream = nullptr;

  static uint32_t SlotOf(uint32_t key) { return (key * 2654435761u) >> (32 - kTableBits); }
  void ClearTable() { std::memset(table, 0xFF, sizeof table); }

  // Writes the whole packets of the pending bytes (all of them when last),
  // keeping the rest for the next row.
  void WritePackets(bool last) {
    int at = 0;
    while (pendingLen - at >= kPacketSize || (last && pendingLen > at)) {
      const int n = std::min(kPacketSize, pendingLen - at);
      if (!failed && !stream->WriteBuffer(pending + at, n)) failed = true;
      at += n;
    }
    if (at > 0) {
      std::memmove(pending, pending + at, size_t(pendingLen - at));
      pendingLen -= at;
    }
  }

  void Start() {
    width = 9;
    maxCode = 511;
    freeCode = kFirstFree;
    ClearTable();
    // Clear, then 9-bit codes.
    acc = uint64_t(kClear) << (64 - 9);
    accBits = 9;
  }

  // The code stream of the bytes: the longest string of the table at each
  // point is written as its code and the string plus the next byte becomes a
  // new entry; after each code the width grows once the table reaches the
  // largest code of the width (early change); at 4,094 entries a Clear code
  // starts the table again with 9-bit codes. The coder's state lives in
  // locals in the loop.
  void Add(const uint8_t* row, int count) {
    int k = 0;
    if (prefix < 0) {
      if (count <= 0) return;
      prefix = row[0];
      k = 1;
    }
    uint32_t ent = uint32_t(prefix);
    uint64_t bits = acc;
    int nbits = accBits;
    int w = width, top = maxCode, next = freeCode;
    uint8_t* out = pending + pendingLen;
    auto put = [&](uint32_t code, int width) {
      bits |= uint64_t(code) << (64 - nbits - width);
      nbits += width;
      if (nbits >= 32) {
        const uint32_t word = uint32_t(bits >> 32);
        out[0] = uint8_t(word >> 24);
        out[1] = uint8_t(word >> 16);
        out[2] = uint8_t(word >> 8);
        out[3] = uint8_t(word);
        out += 4;
        bits <<= 32;
        nbits -= 32;
      }
    };
    for (; k < count; ++k) {
      const uint32_t key = uint32_t(row[k]) << 12 | ent;
      uint32_t slot = SlotOf(key);
      uint32_t e;
      while ((e = table[slot]) != kFreeSlot && (e >> 12) != key) slot = (slot + 1) & kTableMask;
      if (e != kFreeSlot) {
        ent = e & 0xFFF;
        continue;
      }
      put(ent, w);
      if (next >= top && w < 12) {
        ++w;
        top = w == 12 ? 4095 : (1 << w) - 1;
      }
      ent = row[k];
      if (next > 4093) {
        ClearTable();
        next = kFirstFree;
        put(kClear, w);
        w = 9;
        top = 511;
      } else {
        table[slot] = key << 12 | uint32_t(next++);
      }
      if (out - pending >= kPendingSize) {
        pendingLen = int(out - pending);
        WritePackets(false);
        out = pending + pendingLen;
      }
    }
    prefix = int(ent);
    acc = bits;
    accBits = nbits;
    width = w;
    maxCode = top;
    freeCode = next;
    pendingLen = int(out - pending);
    WritePackets(false);
  }

  void Finish() {
    // The last prefix and End, at the widths the stream has reached.
    auto put = [&](int code) {
      acc |= uint64_t(code) << (64 - accBits - width);
      accBits += width;
      while (accBits >= 8) {
        pending[pendingLen++] = uint8_t(acc >> 56);
        acc <<= 8;
        accBits -= 8;
      }
      if (freeCode >= maxCode && width < 12) {
        ++width;
        maxCode = width == 12 ? 4095 : (1 << width) - 1;
      }
    };
    if (prefix >= 0) put(prefix);
    put(kEnd);
    if (accBits > 0) {
      pending[pendingLen++] = uint8_t(acc >> 56);
      acc = 0;
      accBits = 0;
    }
    WritePackets(true);
  }
};

}  // namespace

const uint8_t* TiffLzwDecompress(const uint8_t* data, int64_t dataSize, int rowLength, void** state,
                                 int fillOrder) {
  if (!state) return nullptr;
  if (!data) {
    delete static_cast<TLzwDecoder*>(*state);
    *state = nullptr;
    return nullptr;
  }
  if (!*state) {
    *state = new (std::nothrow) TLzwDecoder();
    if (!*state) return nullptr;
  }
  return static_cast<TLzwDecoder*>(*state)->NextRow(data, dataSize, rowLength, fillOrder);
}

int TiffLzwLastRowBytes(const void* state) {
  return state ? static_cast<const TLzwDecoder*>(state)->lastRowBytes : 0;
}

bool TiffLzwStripEnded(const void* state) {
  return state ? static_cast<const TLzwDecoder*>(state)->ended : true;
}

bool TiffLzwCompress(const uint8_t* row, int byteCount, TStream& stream, void** state) {
  if (!state) return false;
  auto* enc = static_cast<TLzwEncoder*>(*state);
  if (!row) {
    if (!enc) return true;
    enc->stream = &stream;
    enc->Finish();
    const bool ok = !enc->failed;
    delete enc;
    *state = nullptr;
    return ok;
  }
  if (!enc) {
    enc = new (std::nothrow) TLzwEncoder();
    if (!enc) return false;
    *state = enc;
    enc->stream = &stream;
    enc->Start();
  }
  enc->stream = &stream;
  if (byteCount > 0) enc->Add(row, byteCount);
  return !enc->failed;
}

TTiffLzwDecompressProc IEDefTiffLzwDecompress = &TiffLzwDecompress;
TTiffLzwCompressProc IEDefTiffLzwCompress = &TiffLzwCompress;

TStripDecodeResult TiffLzwDecodeStrip(const uint8_t* data, int64_t dataSize, int rowLength, int rowCount,
                                      uint8_t* dest, ptrdiff_t destStride, int fillOrder,
                                      TTiffLzwDecompressProc proc) {
  TStripDecodeResult r;
  if (rowLength <= 0 || rowCount <= 0 || !dest || destStride < rowLength || dataSize < 0 ||
      (!data && dataSize > 0)) {
    r.Status = TCoderStatus::BadArgs;
    r.Reason = "bad row size or buffer";
    return r;
  }
  if (!proc) proc = &TiffLzwDecompress;
  static const uint8_t kEmpty = 0;
  const uint8_t* src = data ? data : &kEmpty;
  const bool builtIn = proc == &TiffLzwDecompress;
  void* state = nullptr;
  for (int y = 0; y < rowCount; ++y) {
    const uint8_t* row = proc(src, dataSize, rowLength, &state, fillOrder);
    if (!row) {
      r.Status = state ? TCoderStatus::BadData : TCoderStatus::BadArgs;
      r.Reason = state ? "bad LZW code" : "LZW row does not fit in memory";
      break;
    }
    const int real = builtIn ? TiffLzwLastRowBytes(state) : rowLength;
    std::memcpy(dest + ptrdiff_t(y) * destStride, row, size_t(builtIn ? real : rowLength));
    if (real < rowLength) {
      r.Status = TCoderStatus::ShortData;
      r.Reason = "LZW data ends before the last row";
      break;
    }
    ++r.Rows;
  }
  proc(nullptr, 0, rowLength, &state, fillOrder);
  return r;
}

bool TiffLzwEncodeStrip(const uint8_t* rows, int rowLength, int rowCount, ptrdiff_t stride, TStream& stream,
                        TTiffLzwCompressProc proc) {
  if (!proc) proc = &TiffLzwCompress;
  void* state = nullptr;
  bool ok = true;
  static const uint8_t kEmpty = 0;
  if (rowCount <= 0 || rowLength <= 0 || !rows) {
    ok = proc(&kEmpty, 0, stream, &state);
  } else {
    for (int y = 0; y < rowCount && ok; ++y) ok = proc(rows + ptrdiff_t(y) * stride, rowLength, stream, &state);
  }
  const bool fin = proc(nullptr, 0, stream, &state);
  return ok && fin;
}

std::vector<uint8_t> TiffLzwEncodeBuffer(const uint8_t* data, size_t size) {
  TMemoryStream ms;
  void* state = nullptr;
  static const uint8_t kEmpty = 0;
  TiffLzwCompress(data ? data : &kEmpty, 0, ms, &state);
  size_t pos = 0;
  while (data && pos < size) {
    const size_t n = std::min<size_t>(size - pos, 1 << 30);
    TiffLzwCompress(data + pos, int(n), ms, &state);
    pos += n;
  }
  TiffLzwCompress(nullptr, 0, ms, &state);
  return std::move(ms.Data());
}

}  // namespace lumora
