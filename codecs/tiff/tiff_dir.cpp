// Directory reading and writing of the TIFF codec.
#include "codecs/tiff/tiff_dir.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumora {
namespace tiffdetail {

// The 0 for an unknown type works as a rejection: ValueBytes, NumberAt, Ints and IntOrMissing test
// for it before they multiply or divide by the size.
int TypeSize(uint16_t type) {
  switch (type) {
    case kByte: case kAscii: case kSByte: case kUndefined: return 1;
    case kShort: case kSShort: return 2;
    case kLong: case kSLong: case kFloat: case kIfd: return 4;
    case kRational: case kSRational: case kDouble: case kLong8: case kSLong8: case kIfd8: return 8;
    default: return 0;
  }
}

// Stores byte by byte, so the file order doesn't depend on the machine's byte order or on the
// alignment of p.
void PutU16LE(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void PutU32LE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// ---------------------------------------------------------------- TTIFFVars

uint16_t TTIFFVars::U16(const uint8_t* p) const {
  return littleEndian ? uint16_t(p[0] | (p[1] << 8)) : uint16_t((p[0] << 8) | p[1]);
}

uint32_t TTIFFVars::U32(const uint8_t* p) const {
  return littleEndian ? uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24)
                      : (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t TTIFFVars::U64(const uint8_t* p) const {
  uint64_t v = 0;
  if (littleEndian)
    for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
  else
    for (int k = 0; k < 8; ++k) v = (v << 8) | p[k];
  return v;
}

// Moves the shared stream's position and doesn't restore it. A read of 0 bytes inside the stream
// succeeds without touching the stream.
bool TTIFFVars::ReadAt(uint64_t off, void* buffer, size_t n) const {
  if (!stream) return false;
  const uint64_t abs = uint64_t(base) + off;
  // The limit on off keeps base + off from wrapping around; without it a huge offset from the file
  // could pass the size test.
  if (off > uint64_t(INT64_MAX / 2) || abs + n > uint64_t(size)) return false;
  if (n == 0) return true;
  if (!stream->SetPosition(int64_t(abs))) return false;
  return stream->ReadBuffer(buffer, int64_t(n));
}

// Refills this object in place, so the entries and next offset of the previous directory are gone
// even when the load fails. The fields stream, littleEndian, base, size and big must be set
// beforehand.
bool TTIFFVars::Load(uint64_t off) {
  entries.clear();
  nextOffset = 0;
  // Clamped so that the signed sum base + offset + CountSize() below can't overflow; the reads
  // themselves use the unclamped off.
  offset = int64_t(std::min<uint64_t>(off, uint64_t(INT64_MAX / 4)));
  uint8_t b[8];
  if (!ReadAt(off, b, size_t(CountSize()))) return false;
  const uint64_t n = big ? U64(b) : U16(b);
  if (n == 0) return false;
  // The entries that lie inside the stream.
  const int es = EntrySize();
  // Room is counted from the first entry. A classic directory at offset 8 of a 50-byte stream with
  // base 0 leaves 50 - 10 = 40 bytes, so 3 whole entries of 12 are kept even if the count says 5.
  // This also bounds the allocation by the stream's size, not by the count in the file.
  const int64_t avail = size - (base + offset + CountSize());
  const int64_t whole = std::max<int64_t>(0, avail / es);
  const int64_t count = std::min<int64_t>(int64_t(std::min<uint64_t>(n, uint64_t(INT64_MAX))), whole);
  std::vector<uint8_t> raw(size_t(count) * size_t(es));
  if (count > 0 && !ReadAt(off + uint64_t(CountSize()), raw.data(), raw.size())) return false;
  entries.resize(size_t(count));
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* p = raw.data() + size_t(i) * size_t(es);
    TTiffEntry& e = entries[size_t(i)];
    e.tag = U16(p);
    e.type = U16(p + 2);
    if (big) {
      e.count = uint32_t(std::min<uint64_t>(U64(p + 4), 0xFFFFFFFFu));
      std::memcpy(e.value, p + 12, 8);
    } else {
      e.count = U32(p + 4);
      std::memcpy(e.value, p + 8, 4);
    }
  }
  uint8_t nb[8];
  // The link follows the last declared entry, so it's read only when none was cut off. Otherwise
  // nextOffset stays 0, which ends the chain.
  if (uint64_t(count) == n &&
      ReadAt(off + uint64_t(CountSize()) + n * uint64_t(es), nb, size_t(ValueSize())))
    nextOffset = Offset(nb);
  return true;
}

// Returns the first match, so a later entry with the same tag is ignored. The pointer goes into
// entries and is invalid after the next Load.
const TTiffEntry* TTIFFVars::Find(int tag) const {
  for (const TTiffEntry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

uint32_t TTIFFVars::Count(int tag) const {
  const TTiffEntry* e = Find(tag);
  return e ? e->count : 0;
}

// Delivers the bytes in file order; callers such as Ints decode them. A value small enough for the
// entry's value field is copied from there, otherwise that field holds an offset.
bool TTIFFVars::ValueBytes(const TTiffEntry& e, std::vector<uint8_t>& out, uint64_t maxBytes) const {
  out.clear();
  const int ts = TypeSize(e.type);
  if (ts == 0 || e.count == 0) return false;
  uint64_t total = uint64_t(e.count) * uint64_t(ts);
  if (total <= uint64_t(ValueSize())) {
    out.assign(e.value, e.value + total);
    return true;
  }
  const uint64_t off = Offset(e.value);
  // Tested before base is added, so that the sum can't wrap around.
  if (off >= uint64_t(size)) return false;
  const uint64_t abs = uint64_t(base) + off;
  if (abs >= uint64_t(size)) return false;
  // Clips to the stream and to maxBytes, then drops a partial last element: ten SHORTs (20 bytes)
  // that start 7 bytes before the stream's end give 6 bytes, three values.
  total = std::min<uint64_t>({total, uint64_t(size) - abs, maxBytes});
  total -= total % uint64_t(ts);
  if (total == 0) return false;
  out.resize(size_t(total));
  if (!ReadAt(off, out.data(), out.size())) {
    out.clear();
    return false;
  }
  return true;
}

// Reads just the one element from the stream, so a single value of a long array costs no large
// buffer. LONG8 values above 2^53 may be rounded by the conversion to double.
double TTIFFVars::NumberAt(const TTiffEntry& e, uint32_t i, double def) const {
  const int ts = TypeSize(e.type);
  if (ts == 0 || i >= e.count) return def;
  uint8_t b[8];
  const uint64_t total = uint64_t(e.count) * uint64_t(ts);
  if (total <= uint64_t(ValueSize())) {
    std::memcpy(b, e.value + size_t(i) * size_t(ts), size_t(ts));
  } else {
    const uint64_t off = Offset(e.value);
    if (off >= uint64_t(size) || !ReadAt(off + uint64_t(i) * uint64_t(ts), b, size_t(ts))) return def;
  }
  switch (e.type) {
    case kByte: case kAscii: case kUndefined: return b[0];
    case kSByte: return int8_t(b[0]);
    case kShort: return U16(b);
    case kSShort: return int16_t(U16(b));
    case kLong: case kIfd: return U32(b);
    case kSLong: return int32_t(U32(b));
    case kLong8: case kIfd8: return double(U64(b));
    case kSLong8: return double(int64_t(U64(b)));
    case kRational: {
      const uint32_t n = U32(b), d = U32(b + 4);
      return double(n) / double(d == 0 ? 1 : d);
    }
    case kSRational: {
      const int32_t n = int32_t(U32(b)), d = int32_t(U32(b + 4));
      return double(n) / double(d == 0 ? 1 : d);
    }
    case kFloat: {
      const uint32_t u = U32(b);
      float f;
      std::memcpy(&f, &u, 4);
      // Infinity and NaN are replaced by def, so callers get a finite number as long as def is
      // finite.
      return std::isfinite(f) ? double(f) : def;
    }
    case kDouble: {
      uint64_t u = 0;
      if (littleEndian)
        for (int k = 7; k >= 0; --k) u = (u << 8) | b[k];
      else
        for (int k = 0; k < 8; ++k) u = (u << 8) | b[k];
      double d;
      std::memcpy(&d, &u, 8);
      return std::isfinite(d) ? d : def;
    }
    default: return def;
  }
}

double TTIFFVars::Number(int tag, double def, uint32_t i) const {
  const TTiffEntry* e = Find(tag);
  return e ? NumberAt(*e, i, def) : def;
}

// Goes through NumberAt, so any numeric type is accepted: fractions are cut (7/2 gives 3),
// negative values become 0 and large ones stop at 0xFFFFFFFF. A 32-bit def survives the trip
// through double exactly.
uint32_t TTIFFVars::Int(int tag, uint32_t def, uint32_t i) const {
  const TTiffEntry* e = Find(tag);
  if (!e) return def;
  const double v = NumberAt(*e, i, double(def));
  if (!(v >= 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return uint32_t(v);
}

int64_t TTIFFVars::IntOrMissing(int tag, int64_t missing, uint32_t i) const {
  const TTiffEntry* e = Find(tag);
  if (!e || i >= e->count || TypeSize(e->type) == 0) return missing;
  const double v = NumberAt(*e, i, double(missing));
  if (!std::isfinite(v)) return missing;
  // When the element can't be read, missing itself passes through this clamp, so it must lie
  // within these limits to come back unchanged.
  return int64_t(std::clamp(v, -2147483648.0, 4294967295.0));
}

// Signed types aren't sign-extended: an SSHORT of -1 comes out as 65535. Rationals and floats are
// refused, because their bytes would make no sense as integers.
bool TTIFFVars::Ints(int tag, std::vector<uint64_t>& out, uint64_t maxCount) const {
  out.clear();
  const TTiffEntry* e = Find(tag);
  if (!e) return false;
  const int ts = TypeSize(e->type);
  if (ts != 1 && ts != 2 && ts != 4 && ts != 8) return false;
  if (e->type == kRational || e->type == kSRational || e->type == kFloat || e->type == kDouble) return false;
  std::vector<uint8_t> bytes;
  // ts is at most 8, so this test keeps the product from overflowing when maxCount is the
  // unlimited default.
  const uint64_t maxBytes = maxCount >= UINT64_MAX / 8 ? UINT64_MAX : maxCount * uint64_t(ts);
  if (!ValueBytes(*e, bytes, maxBytes)) return false;
  const size_t n = bytes.size() / size_t(ts);
  out.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = bytes.data() + i * size_t(ts);
    out[i] = ts == 1 ? p[0] : ts == 2 ? U16(p) : ts == 4 ? U32(p) : U64(p);
  }
  return true;
}

// Accepts each one-byte type, not just ASCII. Text without a zero byte is returned whole, up to
// kMaxAscii bytes.
std::string TTIFFVars::Ascii(int tag) const {
  const TTiffEntry* e = Find(tag);
  if (!e || TypeSize(e->type) != 1) return std::string();
  std::vector<uint8_t> bytes;
  if (!ValueBytes(*e, bytes, kMaxAscii)) return std::string();
  const auto zero = std::find(bytes.begin(), bytes.end(), uint8_t(0));
  return std::string(bytes.begin(), zero);
}

std::vector<uint8_t> TTIFFVars::Raw(int tag) const {
  std::vector<uint8_t> bytes;
  const TTiffEntry* e = Find(tag);
  if (e) ValueBytes(*e, bytes);
  return bytes;
}

// Passes a fixed true instead of littleEndian, so the text is decoded low byte first in an "MM"
// file too.
std::string TTIFFVars::Utf16Text(int tag) const {
  const std::vector<uint8_t> bytes = Raw(tag);
  return Utf16ToUtf8(bytes.data(), bytes.size(), true);
}

// ---------------------------------------------------------------- text

namespace {

// The lead byte carries the length and the top bits, each following byte six more: 0x20AC becomes
// E2 82 AC. The caller keeps c at or below 0x10FFFF.
void AppendUtf8(std::string& s, uint32_t c) {
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

// An odd last byte is ignored. Surrogates without a partner become U+FFFD, so the UTF-8 result
// holds no encoded surrogates.
std::string Utf16ToUtf8(const uint8_t* data, size_t bytes, bool littleEndian) {
  std::string s;
  const size_t n = bytes / 2;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = data + 2 * i;
    uint32_t c = littleEndian ? uint32_t(p[0] | (p[1] << 8)) : uint32_t((p[0] << 8) | p[1]);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      const uint8_t* q = p + 2;
      const uint32_t lo = littleEndian ? uint32_t(q[0] | (q[1] << 8)) : uint32_t((q[0] << 8) | q[1]);
      if (lo >= 0xDC00 && lo < 0xE000) {
        // Joins the ten low bits of both halves: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The extra increment skips the second half.
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      } else {
        // The second unit isn't consumed here; the next pass decodes it as a character of its own.
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(s, c);
  }
  return s;
}

std::vector<uint8_t> Utf8ToUtf16LE(const std::string& text) {
  std::vector<uint8_t> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  auto put = [&](uint32_t u) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  };
  for (size_t i = 0; i < n;) {
    uint32_t c = s[i];
    int extra = 0;
    if (c >= 0xF0 && c < 0xF8) c &= 0x07, extra = 3;
    else if (c >= 0xE0) c &= 0x0F, extra = 2;
    else if (c >= 0xC0) c &= 0x1F, extra = 1;
    else if (c >= 0x80) c = 0xFFFD;
    ++i;
    for (int k = 0; k < extra; ++k) {
      // A broken sequence yields one U+FFFD. The offending byte isn't skipped, so a valid
      // character right after the break survives.
      if (i >= n || (s[i] & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = (c << 6) | (s[i] & 0x3F);
      ++i;
    }
    if (c >= 0x10000 && c < 0x110000) {
      // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which gives D83D and DE00.
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c > 0xFFFF ? 0xFFFD : c);
    }
  }
  return out;
}

// ---------------------------------------------------------------- numbers

void RealToFraction(double value, int64_t& numerator, int64_t& denominator) {
  // NaN and infinity keep this 0/1 result, so the denominator is never zero for them.
  numerator = 0;
  denominator = 1;
  if (!std::isfinite(value)) return;
  const bool negative = value < 0;
  const double a = std::fabs(value);
  if (a == std::floor(a) && a <= 2147483647.0) {
    numerator = negative ? -int64_t(a) : int64_t(a);
    return;
  }
  if (a < 1e-19) {
    numerator = negative ? -1 : 1;
    denominator = 999999999;
    return;
  }
  if (a > 1e19 || a > 2147483647.0) {
    numerator = negative ? -999999999 : 999999999;
    return;
  }
  // Convergents h/k of the continued fraction of a.
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  // Each pass takes the whole part of x as the next term and goes on with the reciprocal of the
  // rest. For 2.5 the terms are 2 and 2, giving 2/1 and then 5/2.
  double x = a;
  int64_t bestH = int64_t(std::llround(a)), bestK = 1;
  for (int step = 0; step < 64; ++step) {
    const double fl = std::floor(x);
    if (fl > 4294967295.0) break;
    const int64_t ai = int64_t(fl);
    const int64_t h2 = ai * h1 + h0, k2 = ai * k1 + k0;
    // Stops before a convergent outgrows its 32-bit field; the last one that fitted is the result.
    if (h2 > 2147483647 || k2 > 4294967295LL) break;
    h0 = h1, h1 = h2, k0 = k1, k1 = k2;
    bestH = h1, bestK = k1;
    if (std::fabs(double(h1) / double(k1) - a) < 5e-9) break;
    const double frac = x - fl;
    // Without a remainder there's no further term, and the reciprocal below would divide by zero.
    if (frac < 1e-30) break;
    x = 1.0 / frac;
  }
  if (bestK <= 0) bestK = 1;
  numerator = negative ? -bestH : bestH;
  denominator = bestK;
}

// ---------------------------------------------------------------- writing

uint32_t TTiffDirWriter::Position() {
  const int64_t p = stream_.Position();
  return p < base_ ? 0 : uint32_t(p - base_);
}

void TTiffDirWriter::Align() {
  // Evenness is judged relative to base, so stored offsets stay even when the TIFF data starts at
  // an odd stream position.
  if (Position() & 1) {
    const uint8_t zero = 0;
    if (!stream_.WriteBuffer(&zero, 1)) failed_ = true;
  }
}

// The offset is taken after the padding, so it points at the data. A failed write still returns an
// offset; the failure shows only in Failed(), which callers must check.
uint32_t TTiffDirWriter::WriteBlock(const void* data, size_t n, bool align) {
  if (align) Align();
  const uint32_t at = Position();
  if (n > 0 && !stream_.WriteBuffer(data, int64_t(n))) failed_ = true;
  return at;
}

bool TTiffDirWriter::Has(uint16_t tag) const {
  for (const Entry& e : entries_)
    if (e.tag == tag) return true;
  return false;
}

// Up to 4 bytes go into the entry, left-aligned and zero-filled: a SHORT of 5 is stored as 05 00
// 00 00. Three SHORTs (6 bytes) go to the stream and the entry holds their offset.
void TTiffDirWriter::AddRaw(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* data, size_t bytes) {
  Entry e{tag, type, count, {0, 0, 0, 0}};
  if (bytes <= 4) {
    if (bytes) std::memcpy(e.value, data, bytes);
  } else {
    PutU32LE(e.value, WriteBlock(data, bytes));
  }
  // Adding a tag again replaces its entry, so a directory has no duplicates. A block already
  // written for the old entry stays in the stream unreferenced.
  for (Entry& old : entries_)
    if (old.tag == tag) {
      old = e;
      return;
    }
  entries_.push_back(e);
}

// Stores offset in the value field as it stands. With a type and count that fit in 4 bytes, such
// as one LONG, a reader takes it as the value itself, which suits a pointer to another directory.
void TTiffDirWriter::AddEntryAt(uint16_t tag, uint16_t type, uint32_t count, uint32_t offset) {
  Entry e{tag, type, count, {0, 0, 0, 0}};
  PutU32LE(e.value, offset);
  for (Entry& old : entries_)
    if (old.tag == tag) {
      old = e;
      return;
    }
  entries_.push_back(e);
}

void TTiffDirWriter::AddShorts(uint16_t tag, const std::vector<uint16_t>& v) {
  std::vector<uint8_t> b(v.size() * 2);
  for (size_t i = 0; i < v.size(); ++i) PutU16LE(b.data() + 2 * i, v[i]);
  AddRaw(tag, kShort, uint32_t(v.size()), b.data(), b.size());
}

void TTiffDirWriter::AddLongs(uint16_t tag, const std::vector<uint32_t>& v) {
  std::vector<uint8_t> b(v.size() * 4);
  for (size_t i = 0; i < v.size(); ++i) PutU32LE(b.data() + 4 * i, v[i]);
  AddRaw(tag, kLong, uint32_t(v.size()), b.data(), b.size());
}

// Unsigned rationals drop the sign: -1.5 is written as 3/2, or as -3/2 when isSigned is set.
void TTiffDirWriter::AddRationals(uint16_t tag, const std::vector<double>& v, bool isSigned) {
  std::vector<uint8_t> b(v.size() * 8);
  for (size_t i = 0; i < v.size(); ++i) {
    int64_t n = 0, d = 1;
    RealToFraction(isSigned ? v[i] : std::fabs(v[i]), n, d);
    PutU32LE(b.data() + 8 * i, uint32_t(int32_t(n)));
    PutU32LE(b.data() + 8 * i + 4, uint32_t(d));
  }
  AddRaw(tag, isSigned ? kSRational : kRational, uint32_t(v.size()), b.data(), b.size());
}

// The count includes the terminating zero, so "abc" has count 4 and just fits in the entry.
void TTiffDirWriter::AddAscii(uint16_t tag, const std::string& text) {
  std::vector<uint8_t> b(text.begin(), text.end());
  b.push_back(0);
  AddRaw(tag, kAscii, uint32_t(b.size()), b.data(), b.size());
}

// Passes count as both element count and byte length, which holds only for one-byte types.
void TTiffDirWriter::AddBytes(uint16_t tag, uint16_t type, const uint8_t* data, size_t count) {
  AddRaw(tag, type, uint32_t(count), data, count);
}

// Call it after the last value has been added, since later entries won't be in the written
// directory. Values are already in the stream, so sorting moves only entries; TIFF requires
// ascending tags.
uint32_t TTiffDirWriter::WriteDirectory(uint32_t nextOffset) {
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  // Entry count, 12 bytes per entry and the link to the next directory: three entries take 2 + 36
  // + 4 = 42 bytes. A nextOffset of 0 marks the last directory.
  std::vector<uint8_t> d(2 + entries_.size() * 12 + 4);
  PutU16LE(d.data(), uint16_t(entries_.size()));
  for (size_t i = 0; i < entries_.size(); ++i) {
    uint8_t* p = d.data() + 2 + i * 12;
    PutU16LE(p, entries_[i].tag);
    PutU16LE(p + 2, entries_[i].type);
    PutU32LE(p + 4, entries_[i].count);
    std::memcpy(p + 8, entries_[i].value, 4);
  }
  PutU32LE(d.data() + d.size() - 4, nextOffset);
  return WriteBlock(d.data(), d.size(), true);
}

}  // namespace tiffdetail
}  // namespace lumora
