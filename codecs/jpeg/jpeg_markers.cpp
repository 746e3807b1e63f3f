// JPEG segment-level work that needs no decoding: finding the start and the
// length of a JPEG stream, ICC chunks, XMP segments, the EXIF hooks and the
// basic EXIF reader, and the EXIF rewriting copy.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/metadata/exif.h"
#include "image/ioparams.h"
#include "proc/rotate.h"

namespace lumora {

const char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";

// The full EXIF unit (codecs/metadata) reads and builds the blocks; tests
// swap in the basic parser or stand-ins.
TJpegExifParseProc JpegExifParser = &TiffReadExifBlock;
// Set from the start, so the fallback in BuildJpegExifBlock to the segment kept from the load
// applies once this is made null.
TJpegExifBuildProc JpegExifBuilder = &TiffBuildExifBlock;
TJpegOrientProc JpegOrientProc = &JpegApplyOrientation;

namespace {

// Buffered reading of a stream from its position, counting what was taken.
class ByteReader {
 public:
  // The reader takes whole blocks, so the stream's own position runs ahead of Consumed(). Its
  // users either restore the position afterwards or pick up the rest through Pending.
  explicit ByteReader(TStream& s, size_t bufferSize = 8192) : s_(s), buf_(bufferSize) {}
  bool Get(uint8_t& b) {
    if (pos_ == len_ && !Fill()) return false;
    b = buf_[pos_++];
    ++consumed_;
    return true;
  }
  // On a short stream the bytes that were there are already copied and counted when this returns
  // false.
  bool Read(uint8_t* out, size_t n) {
    while (n > 0) {
      if (pos_ == len_ && !Fill()) return false;
      const size_t k = std::min(n, len_ - pos_);
      std::memcpy(out, buf_.data() + pos_, k);
      pos_ += k;
      consumed_ += int64_t(k);
      out += k;
      n -= k;
    }
    return true;
  }
  // Reads through the data instead of seeking, so a segment length that points past the end fails
  // here and Consumed() stays within the real data.
  bool Skip(size_t n) {
    while (n > 0) {
      if (pos_ == len_ && !Fill()) return false;
      const size_t k = std::min(n, len_ - pos_);
      pos_ += k;
      consumed_ += int64_t(k);
      n -= k;
    }
    return true;
  }
  bool U16BE(int& v) {
    uint8_t b[2];
    if (!Read(b, 2)) return false;
    v = (b[0] << 8) | b[1];
    return true;
  }
  // The bytes buffered but not taken yet (to copy the rest of a stream).
  const uint8_t* Pending(size_t& n) const {
    // The pointer goes into the buffer and holds until the next Fill overwrites it.
    n = len_ - pos_;
    return buf_.data() + pos_;
  }
  void DropPending() {
    consumed_ += int64_t(len_ - pos_);
    pos_ = len_;
  }
  int64_t Consumed() const { return consumed_; }

 private:
  // Called when the buffer is used up. At the end of the data pos_ and len_ stay equal, so a later
  // call simply tries again.
  bool Fill() {
    const int64_t n = s_.Read(buf_.data(), int64_t(buf_.size()));
    if (n <= 0) return false;
    pos_ = 0;
    len_ = size_t(n);
    return true;
  }
  TStream& s_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
  int64_t consumed_ = 0;
};

// Buffered writing; remembers a short write.
class ByteWriter {
 public:
  // There is no destructor that writes the rest, so the user has to call Flush at the end and
  // check its result.
  explicit ByteWriter(TStream& s) : s_(s) { buf_.reserve(8192); }
  void Put(uint8_t b) {
    buf_.push_back(b);
    if (buf_.size() >= 8192) Flush();
  }
  void Put(const uint8_t* p, size_t n) {
    if (buf_.size() + n < 8192) {
      buf_.insert(buf_.end(), p, p + n);
      return;
    }
    // The buffered bytes must go out first to keep the order. With 8000 bytes waiting, a block of
    // 300 would make 8300, so the 8000 are flushed and the 300 written directly.
    Flush();
    if (!failed_ && n > 0 && s_.Write(p, int64_t(n)) != int64_t(n)) failed_ = true;
  }
  bool Flush() {
    // After the first short write nothing more is written, so the target does not get later data
    // behind a gap. The buffer is emptied even then, which keeps it from growing.
    if (!buf_.empty() && !failed_ && s_.Write(buf_.data(), int64_t(buf_.size())) != int64_t(buf_.size()))
      failed_ = true;
    buf_.clear();
    return !failed_;
  }
  bool Failed() const { return failed_; }

 private:
  TStream& s_;
  std::vector<uint8_t> buf_;
  bool failed_ = false;
};

// End of image (0xD9) is left out on purpose: the loops below that use this test handle that
// marker in a branch of their own.
bool IsStandalone(int code) { return code == 0x01 || (code >= 0xD0 && code <= 0xD8); }
// C4, C8 and CC lie in the range of the frame markers but are not frames: they are Huffman tables,
// a reserved code and arithmetic coding conditions.
bool IsFrame(int code) { return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC; }

// ---- TIFF directory access for the basic EXIF reader

struct Tiff {
  // A view of the caller's bytes, not a copy; le selects the byte order. Offsets count from the
  // start of the TIFF header.
  const uint8_t* d;
  size_t n;
  bool le;
  bool U16(size_t at, uint32_t& v) const {
    // Compares with the bytes left instead of computing at + 2, which could wrap around for a huge
    // offset.
    if (at > n || n - at < 2) return false;
    v = le ? uint32_t(d[at] | (d[at + 1] << 8)) : uint32_t((d[at] << 8) | d[at + 1]);
    return true;
  }
  bool U32(size_t at, uint32_t& v) const {
    if (at > n || n - at < 4) return false;
    v = le ? uint32_t(d[at]) | (uint32_t(d[at + 1]) << 8) | (uint32_t(d[at + 2]) << 16) | (uint32_t(d[at + 3]) << 24)
           : (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) | uint32_t(d[at + 3]);
    return true;
  }
};

// Accepts "II" (little-endian) or "MM" (big-endian), then 42, then the offset of the first
// directory. The bytes 49 49 2A 00 08 00 00 00 give ifd = 8, the lowest value allowed since the
// header takes the first 8 bytes.
bool OpenTiff(const uint8_t* data, size_t size, Tiff& t, uint32_t& ifd) {
  if (!data || size < 8) return false;
  if (data[0] == 'I' && data[1] == 'I')
    t = Tiff{data, size, true};
  else if (data[0] == 'M' && data[1] == 'M')
    t = Tiff{data, size, false};
  else
    return false;
  uint32_t magic = 0;
  if (!t.U16(2, magic) || magic != 42 || !t.U32(4, ifd)) return false;
  return ifd >= 8 && ifd < size;
}

// Calls f(tag, type, count, entryOffset) for each entry of the directory.
template <class F>
bool ForEachEntry(const Tiff& t, uint32_t ifd, F&& f) {
  uint32_t count = 0;
  if (!t.U16(ifd, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    // Two bytes of count, then 12 bytes per entry: with the directory at 8, the entries start at
    // 10, 22, 34 and so on.
    const size_t at = size_t(ifd) + 2 + size_t(i) * 12;
    uint32_t tag = 0, type = 0, n = 0;
    // A directory that is cut off ends the walk but still counts as read, so the entries before
    // the cut are kept.
    if (!t.U16(at, tag) || !t.U16(at + 2, type) || !t.U32(at + 4, n)) return true;
    f(tag, type, n, at);
  }
  return true;
}

// Types 3 (16 bits) and 4 (32 bits) fit into the entry itself, so the value is read 8 bytes into
// it. Other types are refused and leave the caller's default in place.
bool EntryInteger(const Tiff& t, uint32_t type, uint32_t count, size_t at, uint32_t& v) {
  if (count < 1) return false;
  if (type == 3) return t.U16(at + 8, v);
  if (type == 4) return t.U32(at + 8, v);
  return false;
}

// A rational takes 8 bytes and does not fit into the entry, which holds an offset to the numerator
// and denominator instead. Type 10 is the signed form. 720000 over 10000 gives 72.0; a zero
// denominator is refused.
bool EntryRational(const Tiff& t, uint32_t type, uint32_t count, size_t at, double& v) {
  if (count < 1 || (type != 5 && type != 10)) return false;
  uint32_t offset = 0, num = 0, den = 0;
  if (!t.U32(at + 8, offset) || !t.U32(offset, num) || !t.U32(size_t(offset) + 4, den) || den == 0) return false;
  v = type == 10 ? double(int32_t(num)) / double(int32_t(den)) : double(num) / double(den);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- locating

int64_t FindJpegStart(TStream& stream, bool search) {
  const int64_t start = stream.Position();
  if (start < 0) return -1;
  // 150 possible start positions plus the 2 bytes that follow the last one.
  uint8_t buf[152];
  const int64_t n = stream.Read(buf, search ? int64_t(sizeof buf) : 3);
  stream.SetPosition(start);
  const int64_t positions = search ? 150 : 1;
  for (int64_t i = 0; i < positions && i + 2 < n; ++i)
    if (buf[i] == 0xFF && buf[i + 1] == 0xD8 && buf[i + 2] == 0xFF) return start + i;
  return -1;
}

bool IsJpegStream(TStream& stream) { return FindJpegStart(stream, true) >= 0; }

int64_t JpegStreamLength(TStream& stream) {
  const int64_t start = stream.Position();
  ByteReader r(stream, 65536);
  uint8_t b = 0;
  while (r.Get(b)) {
    if (b != 0xFF) continue;
    uint8_t code = 0;
    if (!r.Get(code)) break;
    if (code == 0xD9) break;
    // These markers carry a length, and their payload is skipped so that the end marker of an
    // embedded thumbnail is not taken for the end of the image. After a scan header the coded data
    // is read byte by byte; 0xFF 0x00 and restart markers fall outside both ranges and just pass.
    if ((code >= 0xC0 && code <= 0xCF) || (code >= 0xDA && code <= 0xFE)) {
      int len = 0;
      if (!r.U16BE(len) || len < 2 || !r.Skip(size_t(len - 2))) break;
    }
  }
  const int64_t length = r.Consumed();
  stream.SetPosition(start);
  return length;
}

void ReadJpegIccProfile(TStream& stream, TIOParamsVals& params) {
  const int64_t start = stream.Position();
  ByteReader r(stream, 65536);
  std::map<int, std::vector<uint8_t>> chunks;
  size_t wanted = 0;
  std::vector<uint8_t> payload;
  uint8_t b = 0;
  while (r.Get(b)) {
    if (b != 0xFF) continue;
    uint8_t code = 0xFF;
    while (code == 0xFF)
      if (!r.Get(code)) break;
    // The code is still 0xFF here if the data ran out among fill bytes. The profile chunks are
    // looked for ahead of the frame header, so the walk stops there.
    if (code == 0xFF || code == 0xD9 || code == 0xDA || IsFrame(code)) break;
    if (IsStandalone(code) || code == 0x00) continue;
    int len = 0;
    if (!r.U16BE(len) || len < 2) break;
    // 12 bytes of identifier with its zero, then the chunk number and the chunk count; the profile
    // data starts at byte 14.
    if (code == 0xE2 && len - 2 >= 14) {
      payload.resize(size_t(len - 2));
      if (!r.Read(payload.data(), payload.size())) break;
      if (std::memcmp(payload.data(), "ICC_PROFILE\0", 12) == 0) {
        const int number = payload[12], count = payload[13];
        // A chunk number that occurs twice keeps the later data.
        chunks[number].assign(payload.begin() + 14, payload.end());
        wanted = size_t(count);
        // Stops at as many different chunks as announced; a count of 0 stops after the first.
        if (chunks.size() >= wanted) break;
      }
    } else if (!r.Skip(size_t(len - 2))) {
      break;
    }
  }
  stream.SetPosition(start);
  // Without any chunk, the profile already in params stays as it is.
  if (chunks.empty()) return;
  std::vector<uint8_t> joined;
  for (const auto& [number, data] : chunks) joined.insert(joined.end(), data.begin(), data.end());
  params.EmbeddedIccProfile().LoadFromBuffer(joined.data(), joined.size());
}

// ---------------------------------------------------------------- XMP

bool IsXmpSegment(const uint8_t* data, size_t size) {
  // Compares the first 24 characters, up to and including "/xap/", so the version behind them does
  // not matter. 30 bytes is the 29-byte namespace with its zero plus at least one byte of packet.
  return data && size >= 30 && std::memcmp(data, kXmpNamespace, 24) == 0;
}

std::vector<uint8_t> BuildXmpSegment(const std::string& packet) {
  const size_t head = sizeof kXmpNamespace;  // with the terminating zero
  std::vector<uint8_t> seg(head + packet.size());
  std::memcpy(seg.data(), kXmpNamespace, head);
  if (!packet.empty()) std::memcpy(seg.data() + head, packet.data(), packet.size());
  return seg;
}

bool PatchXmpOrientation(std::string& packet) {
  static const std::string kName = "tiff:Orientation";
  bool patched = false;
  for (size_t at = packet.find(kName); at != std::string::npos; at = packet.find(kName, at + kName.size())) {
    // The attribute form (tiff:Orientation="6") or the element form
    // (<tiff:Orientation>6</tiff:Orientation>): the number after it.
    size_t i = at + kName.size();
    while (i < packet.size() && (packet[i] == ' ' || packet[i] == '\t' || packet[i] == '\n' || packet[i] == '\r')) ++i;
    if (i < packet.size() && packet[i] == '=') {
      ++i;
      while (i < packet.size() && packet[i] == ' ') ++i;
      if (i >= packet.size() || (packet[i] != '"' && packet[i] != '\'')) continue;
      ++i;
    } else if (i < packet.size() && packet[i] == '>') {
      ++i;
    } else {
      continue;
    }
    size_t end = i;
    while (end < packet.size() && packet[end] >= '0' && packet[end] <= '9') ++end;
    // The name in a closing tag is matched too, but what follows its ">" is normally not a digit,
    // so it ends here.
    if (end == i) continue;
    // The whole run of digits is replaced, and a value that was already 1 counts as patched too.
    // The search goes on from behind the name, so the changed length does no harm.
    packet.replace(i, end - i, "1");
    patched = true;
  }
  return patched;
}

// ---------------------------------------------------------------- EXIF

bool JpegParseExifBasics(const uint8_t* tiff, size_t size, TIOParamsVals& params) {
  Tiff t{};
  uint32_t ifd = 0;
  if (!OpenTiff(tiff, size, t, ifd)) return false;
  // Defaults for missing or unreadable entries. Orientation and unit are stored below even when
  // they are still 1 and -1, while a resolution replaces the one in params if it is above zero.
  int orientation = 1, unit = -1;
  double xres = -1, yres = -1;
  ForEachEntry(t, ifd, [&](uint32_t tag, uint32_t type, uint32_t count, size_t at) {
    uint32_t v = 0;
    double r = 0;
    switch (tag) {
      case 274:
        if (EntryInteger(t, type, count, at, v)) orientation = int(v);
        break;
      case 282:
        if (EntryRational(t, type, count, at, r)) xres = r;
        break;
      case 283:
        if (EntryRational(t, type, count, at, r)) yres = r;
        break;
      case 296:
        if (EntryInteger(t, type, count, at, v)) unit = int(v);
        break;
      default: break;
    }
  });
  params.ExifPresent = true;
  params.ExifOrientation = orientation;
  if (xres > 0) params.ExifXResolution = xres;
  if (yres > 0) params.ExifYResolution = yres;
  params.ExifResolutionUnit = unit;
  return true;
}

bool PatchExifOrientation(std::vector<uint8_t>& block, int orientation) {
  if (block.size() < 6 + 8 || std::memcmp(block.data(), "Exif\0\0", 6) != 0) return false;
  Tiff t{};
  uint32_t ifd = 0;
  if (!OpenTiff(block.data() + 6, block.size() - 6, t, ifd)) return false;
  bool done = false;
  ForEachEntry(t, ifd, [&](uint32_t tag, uint32_t type, uint32_t count, size_t at) {
    // The first usable orientation entry is changed and later duplicates are left alone.
    if (tag != 274 || count < 1 || done) return;
    uint8_t* p = block.data() + 6 + at + 8;
    if (type == 3) {
      p[0] = uint8_t(t.le ? orientation : orientation >> 8);
      p[1] = uint8_t(t.le ? orientation >> 8 : orientation);
      done = true;
    } else if (type == 4) {
      for (int i = 0; i < 4; ++i) p[i] = uint8_t(orientation >> (t.le ? 8 * i : 24 - 8 * i));
      done = true;
    }
  });
  return done;
}

std::vector<uint8_t> BuildJpegExifBlock(TIOParamsVals& params) {
  std::vector<uint8_t> block;
  if (JpegExifBuilder) {
    std::vector<uint8_t> tiff;
    // When a builder is set but yields nothing, the result is empty; the segment kept from the
    // load is not used instead.
    if (!JpegExifBuilder(params, tiff) || tiff.empty()) return block;
    // The zero fill supplies the two zero bytes between "Exif" and the TIFF data.
    block.assign(6 + tiff.size(), 0);
    std::memcpy(block.data(), "Exif", 4);
    std::memcpy(block.data() + 6, tiff.data(), tiff.size());
    return block;
  }
  const int at = params.JpegMarkers.FindExifSegment();
  if (at < 0) return block;
  block = params.JpegMarkers.SegmentBytes(at);
  // Changes the local block, not the segment list. An orientation outside 1 to 8 leaves the stored
  // entry as it was.
  if (params.ExifOrientation >= 1 && params.ExifOrientation <= 8) PatchExifOrientation(block, params.ExifOrientation);
  return block;
}

// ---------------------------------------------------------------- orientation

bool JpegApplyOrientation(TIEBitmap& bitmap, int orientation) {
  if (bitmap.IsEmpty()) return false;
  switch (orientation) {
    case 2: FlipBitmap(&bitmap, 0); return true;
    // Mirroring along both axes equals a turn by 180 degrees.
    case 3: FlipBitmap(&bitmap, 1), FlipBitmap(&bitmap, 0); return true;
    case 4: FlipBitmap(&bitmap, 1); return true;
    // 5 is a transpose and 7 a transverse: the mirror comes first.
    case 5: FlipBitmap(&bitmap, 0); return IERotate(&bitmap, 90);
    case 6: return IERotate(&bitmap, -90);
    case 7: FlipBitmap(&bitmap, 0); return IERotate(&bitmap, -90);
    case 8: return IERotate(&bitmap, 90);
    default: return false;
  }
}

// ---------------------------------------------------------------- EXIF rewriting

bool ReplaceJpegExif(TStream& source, TStream& target, TIOParamsVals& params, TProgressRec* progress) {
  const std::vector<uint8_t> exif = BuildJpegExifBlock(params);
  // A segment's 16-bit length counts its own two bytes, so 65535 - 2 is the largest payload.
  // Refused here, before anything reaches the target.
  if (exif.size() > 65533) return false;
  // The XMP packet goes with the EXIF block (replacing one the target holds);
  // a packet beyond one segment is left out.
  std::vector<uint8_t> xmp;
  if (!params.XmpPacket.empty()) {
    xmp = BuildXmpSegment(params.XmpPacket);
    if (xmp.size() > 65533) xmp.clear();
  }
  const int64_t srcSize = source.Size(), srcStart = source.Position();
  const int64_t total = srcSize > srcStart ? srcSize - srcStart : 0;
  ByteReader r(source);
  ByteWriter w(target);
  bool inserted = false, reachedEnd = false;
  std::vector<uint8_t> payload;
  // Called after every APP0 and APP1, but the flag lets the first call alone write. A 1000-byte
  // block gets the length 1002, stored as 03 EA.
  auto insert = [&] {
    if (inserted) return;
    inserted = true;
    if (exif.empty()) return;
    const int len = int(exif.size()) + 2;
    const uint8_t head[4] = {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len)};
    w.Put(head, 4);
    w.Put(exif.data(), exif.size());
    if (!xmp.empty()) {
      const int xlen = int(xmp.size()) + 2;
      const uint8_t xhead[4] = {0xFF, 0xE1, uint8_t(xlen >> 8), uint8_t(xlen)};
      w.Put(xhead, 4);
      w.Put(xmp.data(), xmp.size());
    }
  };
  uint8_t b = 0;
  while (r.Get(b)) {
    if (b != 0xFF) {
      w.Put(b);
      continue;
    }
    uint8_t code = 0;
    if (!r.Get(code)) break;
    // Fill bytes before a marker.
    bool ended = false;
    while (code == 0xFF) {
      // Passes the extra 0xFF through; the last one is written together with its marker. For FF FF
      // E1, one FF goes out here and FF E1 with the segment.
      w.Put(0xFF);
      if (!r.Get(code)) {
        ended = true;
        break;
      }
    }
    if (ended) break;
    if (code == 0x00 || IsStandalone(code)) {
      const uint8_t two[2] = {0xFF, code};
      w.Put(two, 2);
    } else if (code >= 0x02 && code <= 0xBF) {
      // Codes 02 to BF are reserved, so the copy gives up. As with the other failures in this
      // loop, the target may already hold part of the copy.
      return false;
    } else if (code == 0xD9) {
      const uint8_t two[2] = {0xFF, 0xD9};
      w.Put(two, 2);
      size_t n = 0;
      // Data behind the end marker is kept as well: first what the reader has buffered, then the
      // rest straight from the source, which already stands behind those bytes.
      const uint8_t* rest = r.Pending(n);
      w.Put(rest, n);
      r.DropPending();
      while (true) {
        uint8_t chunk[8192];
        const int64_t got = source.Read(chunk, sizeof chunk);
        if (got <= 0) break;
        w.Put(chunk, size_t(got));
      }
      reachedEnd = true;
      break;
    } else {
      int len = 0;
      if (!r.U16BE(len) || len < 2) return false;
      payload.resize(size_t(len - 2));
      if (!r.Read(payload.data(), payload.size())) return false;
      // Old EXIF segments are dropped wherever they occur, so the target does not end up with two.
      // An XMP segment is copied unchanged when there is no new packet to write.
      const bool oldExif = code == 0xE1 && payload.size() >= 4 && std::memcmp(payload.data(), "Exif", 4) == 0;
      const bool oldXmp = code == 0xE1 && !xmp.empty() && IsXmpSegment(payload.data(), payload.size());
      if (!oldExif && !oldXmp) {
        const uint8_t head[4] = {0xFF, code, uint8_t(len >> 8), uint8_t(len)};
        w.Put(head, 4);
        w.Put(payload.data(), payload.size());
      }
      // Comes after the copy of the segment, so a leading APP0 stays in front of the new EXIF
      // data.
      if (code == 0xE0 || code == 0xE1) insert();
    }
    if (progress) progress->Report(r.Consumed(), total);
  }
  if (!w.Flush()) return false;
  // False when the source ended without an end marker, and also when it had neither APP0 nor APP1,
  // since insert was then not called.
  return reachedEnd && inserted;
}

}  // namespace lumora
