/*
 * Compresses rows into one zlib stream and inflates such streams into strided rows or a byte
 * vector. The encoder is called in the order Begin, AddRow for the rows, then Finish; each step
 * sets up input in the shared z_stream and lets Pump run deflate and write the output to the
 * target stream. A failure sticks until the next Begin. Both inflating functions keep their own
 * z_stream and hand over the input in blocks that fit zlib's 32-bit counters.
 */
#include "codecs/tiffcoders/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace lumora {

namespace {
constexpr size_t kOutChunk = 1 << 15;
constexpr uInt kMaxIn = UINT_MAX / 2;  // largest block handed to zlib at once
}  // namespace

int TiffDeflateZlibLevel(int tiffDeflateLevel) {
  switch (tiffDeflateLevel) {
    case 0: return Z_BEST_SPEED;
    case 2: return Z_BEST_COMPRESSION;
    default: return Z_DEFAULT_COMPRESSION;
  }
}

// The z_stream must stay at one address while it is open, since zlib's internal state points back
// to it. Holding it on the heap ensures that. The open flag says whether deflateEnd is still owed.
struct TTiffDeflateEncoder::Impl {
  z_stream z{};
  bool open = false;
  uint8_t out[kOutChunk];
};

TTiffDeflateEncoder::TTiffDeflateEncoder() : impl_(new Impl) {}

TTiffDeflateEncoder::~TTiffDeflateEncoder() {
  if (impl_ && impl_->open) deflateEnd(&impl_->z);
}

bool TTiffDeflateEncoder::Begin(TStream& stream, int tiffDeflateLevel) {
  // A stream left without Finish is dropped here: its zlib memory is freed, but output zlib still
  // held is not written.
  if (impl_->open) {
    deflateEnd(&impl_->z);
    impl_->open = false;
  }
  impl_->z = z_stream{};
  stream_ = &stream;
  written_ = 0;
  failed_ = false;
  if (deflateInit(&impl_->z, TiffDeflateZlibLevel(tiffDeflateLevel)) != Z_OK) {
    failed_ = true;
    return false;
  }
  impl_->open = true;
  return true;
}

// Runs deflate until the current input is used up, or with Z_FINISH until the stream's end is out.
// The output buffer is emptied after each call, so zlib always has room to go on.
bool TTiffDeflateEncoder::Pump(int flush) {
  z_stream& z = impl_->z;
  for (;;) {
    z.next_out = impl_->out;
    z.avail_out = uInt(kOutChunk);
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) return false;
    const size_t have = kOutChunk - z.avail_out;
    if (have > 0) {
      if (!stream_->WriteBuffer(impl_->out, int64_t(have))) return false;
      written_ += int64_t(have);
    }
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return true;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      continue;
    }
    // A completely filled buffer may mean that zlib holds more output, so the loop stops only when
    // space was left over. With 32768 bytes produced it goes round again; with 100 it returns.
    if (z.avail_in == 0 && z.avail_out != 0) return true;
  }
}

bool TTiffDeflateEncoder::AddRow(const uint8_t* row, int byteCount) {
  if (failed_ || !impl_->open) return false;
  if (!row || byteCount <= 0) return true;
  // zlib declares next_in without const but only reads it. Pump consumes the whole row before it
  // succeeds, so the caller may reuse the row buffer afterwards.
  impl_->z.next_in = const_cast<Bytef*>(row);
  impl_->z.avail_in = uInt(byteCount);
  if (!Pump(Z_NO_FLUSH)) failed_ = true;
  return !failed_;
}

bool TTiffDeflateEncoder::Finish() {
  if (!impl_->open) return false;
  bool ok = !failed_;
  if (ok) {
    impl_->z.next_in = nullptr;
    impl_->z.avail_in = 0;
    ok = Pump(Z_FINISH);
  }
  // Runs after a failure too, so the zlib memory is released and Begin can start afresh.
  deflateEnd(&impl_->z);
  impl_->open = false;
  failed_ = !ok;
  return ok;
}

TStripDecodeResult DeflateDecodeStrip(const uint8_t* data, int64_t dataSize, int rowLength, int rowCount,
                                      uint8_t* dest, ptrdiff_t destStride) {
  TStripDecodeResult r;
  if (rowLength <= 0 || rowCount <= 0 || !dest || destStride < rowLength || dataSize < 0 ||
      (!data && dataSize > 0)) {
    r.Status = TCoderStatus::BadArgs;
    r.Reason = "bad row size or buffer";
    return r;
  }
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    r.Status = TCoderStatus::BadArgs;
    r.Reason = "zlib cannot start";
    return r;
  }
  int64_t inPos = 0;
  // Refills only when zlib has used up the previous block, as next_in would otherwise skip unread
  // bytes.
  auto feed = [&] {
    if (z.avail_in == 0 && inPos < dataSize) {
      const int64_t n = std::min<int64_t>(dataSize - inPos, kMaxIn);
      z.next_in = const_cast<Bytef*>(data + inPos);
      z.avail_in = uInt(n);
      inPos += n;
    }
  };
  bool ended = false;
  for (int y = 0; y < rowCount && r.Status == TCoderStatus::Complete; ++y) {
    // Output goes straight into the destination row and is limited to rowLength, so the gap
    // between rows is never written. zlib keeps its place between rows, because compressed data
    // has no row boundaries.
    z.next_out = dest + ptrdiff_t(y) * destStride;
    z.avail_out = uInt(rowLength);
    while (z.avail_out > 0) {
      if (ended) {
        r.Status = TCoderStatus::ShortData;
        r.Reason = "deflate stream ends before the last row";
        break;
      }
      feed();
      const uInt before = z.avail_out;
      const int rc = inflate(&z, Z_NO_FLUSH);
      // The final call may also fill the row. Then the inner loop ends and the row counts;
      // otherwise the next pass reports ShortData.
      if (rc == Z_STREAM_END) {
        ended = true;
        continue;
      }
      if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR) {
        r.Status = TCoderStatus::BadData;
        r.Reason = z.msg ? "corrupt deflate data" : "deflate data cannot be decoded";
        break;
      }
      if (rc == Z_BUF_ERROR || (z.avail_out == before && z.avail_in == 0 && inPos >= dataSize)) {
        // With all input handed over and consumed, an unfilled row can never be completed, so
        // waiting for more output would loop forever.
        if (z.avail_in == 0 && inPos >= dataSize) {
          r.Status = TCoderStatus::ShortData;
          r.Reason = "deflate data ends before the last row";
          break;
        }
      }
    }
    if (r.Status == TCoderStatus::Complete) ++r.Rows;
  }
  inflateEnd(&z);
  return r;
}

std::vector<uint8_t> DeflateCompressBuffer(const uint8_t* data, size_t size, int tiffDeflateLevel) {
  TMemoryStream ms;
  TTiffDeflateEncoder enc;
  if (!enc.Begin(ms, tiffDeflateLevel)) return {};
  size_t pos = 0;
  while (pos < size) {
    // AddRow takes an int count, so larger blocks are passed in pieces of at most 1 GiB.
    const size_t n = std::min<size_t>(size - pos, 1 << 30);
    if (!enc.AddRow(data + pos, int(n))) return {};
    pos += n;
  }
  // Empty input still gives a non-empty result, the header and checksum of an empty stream, so an
  // empty vector means failure.
  if (!enc.Finish()) return {};
  return std::move(ms.Data());
}

bool DeflateDecompressBuffer(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t maxOut) {
  out.clear();
  if (!data && size > 0) return false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  size_t inPos = 0;
  uint8_t chunk[kOutChunk];
  bool ok = false;
  for (;;) {
    if (z.avail_in == 0 && inPos < size) {
      const size_t n = std::min<size_t>(size - inPos, kMaxIn);
      z.next_in = const_cast<Bytef*>(data + inPos);
      z.avail_in = uInt(n);
      inPos += n;
    }
    z.next_out = chunk;
    z.avail_out = uInt(kOutChunk);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t have = kOutChunk - z.avail_out;
    // out never grows beyond maxOut, so this cannot wrap. With maxOut 40000, a full first chunk
    // leaves room for 7232 bytes of the second.
    const size_t room = maxOut - out.size();
    out.insert(out.end(), chunk, chunk + std::min(have, room));
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (out.size() >= maxOut) {
      ok = true;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (have == 0 && z.avail_in == 0 && inPos >= size) break;  // truncated
  }
  inflateEnd(&z);
  return ok;
}

}  // namespace lumora
