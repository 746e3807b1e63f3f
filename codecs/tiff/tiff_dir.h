// Internal pieces of the TIFF codec shared by the reader, the writer and the
// EXIF code: one image file directory (IFD) as read from a stream, typed
// value access with bounds checks, the directory writer, and the text and
// number conversions of the tag values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/stream.h"

namespace lumora {
namespace tiffdetail {

// Field types of the directory entries.
enum : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSByte = 6,
  kUndefined = 7,
  kSShort = 8,
  kSLong = 9,
  kSRational = 10,
  kFloat = 11,
  kDouble = 12,
  kIfd = 13,
  kLong8 = 16,   // BigTIFF
  kSLong8 = 17,  // BigTIFF
  kIfd8 = 18,    // BigTIFF
};

// Bytes per value of a field type; 0 for an unknown type.
int TypeSize(uint16_t type);

// Longest ASCII value read.
constexpr uint32_t kMaxAscii = 1048575;

// One entry (12 bytes, 20 in a BigTIFF file), tag, type and count in machine
// order; the value field as found in the file (4 bytes, 8 in BigTIFF). A
// BigTIFF count beyond 32 bits is kept as 0xFFFFFFFF: every read of a value
// is clipped to the stream anyway.
struct TTiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint8_t value[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// One directory read from a stream (TTIFFVars): byte order, the stream, the
// base offset that file offsets are relative to, and the entries. Every read
// is checked against the stream's size; nothing is read outside it.
class TTIFFVars {
 public:
  TStream* stream = nullptr;
  bool littleEndian = true;
  int64_t base = 0;  // absolute position of the TIFF header
  int64_t size = 0;  // size of the stream
  bool big = false;  // BigTIFF: 8-byte counts, offsets and entry count
  int64_t offset = 0;  // offset of this directory (relative to base)
  uint64_t nextOffset = 0;
  std::vector<TTiffEntry> entries;

  // Reads the directory at offset (relative to base). A directory cut by the
  // end of the stream keeps the entries that are whole. False when not even
  // the entry count can be read or the count is 0.
  bool Load(uint64_t offset);

  // Bytes of one entry, of the entry count and of the value field.
  int EntrySize() const { return big ? 20 : 12; }
  int CountSize() const { return big ? 8 : 2; }
  int ValueSize() const { return big ? 8 : 4; }

  uint16_t U16(const uint8_t* p) const;
  uint32_t U32(const uint8_t* p) const;
  uint64_t U64(const uint8_t* p) const;
  // An offset field (4 bytes, 8 in BigTIFF).
  uint64_t Offset(const uint8_t* p) const { return big ? U64(p) : U32(p); }

  const TTiffEntry* Find(int tag) const;
  bool Has(int tag) const { return Find(tag) != nullptr; }
  // Element count of a tag (0 when missing).
  uint32_t Count(int tag) const;

  // Reads n bytes at offset (relative to base); false when outside the stream.
  bool ReadAt(uint64_t offset, void* buffer, size_t n) const;
  // Bytes of the tag's value available in the stream (count x size, clipped to
  // the stream end), and where they start (-1 = inside the entry).
  bool ValueBytes(const TTiffEntry& e, std::vector<uint8_t>& out, uint64_t maxBytes = UINT64_MAX) const;

  // Element i as a number (integers, rationals with a zero denominator taken
  // as 1, SRATIONAL signed, floats); def when missing or unreadable.
  double NumberAt(const TTiffEntry& e, uint32_t i, double def) const;
  double Number(int tag, double def, uint32_t i = 0) const;
  // Element i as an unsigned integer.
  uint32_t Int(int tag, uint32_t def, uint32_t i = 0) const;
  int64_t IntOrMissing(int tag, int64_t missing, uint32_t i = 0) const;
  // Every element as an integer (clipped to what the stream holds and to
  // maxCount elements).
  bool Ints(int tag, std::vector<uint64_t>& out, uint64_t maxCount = UINT64_MAX) const;
  // Text, ending at the first zero byte.
  std::string Ascii(int tag) const;
  // The raw value bytes (count x type size).
  std::vector<uint8_t> Raw(int tag) const;
  // 16-bit text of the XP tags: UTF-16 little-endian, as UTF-8.
  std::string Utf16Text(int tag) const;
};

// ---------------------------------------------------------------- text

// UTF-16 (little- or big-endian bytes) to UTF-8, ending at the first zero
// character.
std::string Utf16ToUtf8(const uint8_t* data, size_t bytes, bool littleEndian);
// UTF-8 to UTF-16 little-endian bytes (no terminator).
std::vector<uint8_t> Utf8ToUtf16LE(const std::string& text);

// ---------------------------------------------------------------- numbers

// A real value as a fraction: integers are n/1; magnitudes below 1e-19 become
// +-1/999999999 and above 1e19 +-999999999/1; otherwise continued-fraction
// convergents until the fraction is within 5e-9 of the value. The sign is
// carried by the numerator. Numerator and denominator fit in 32 bits (signed
// numerator).
void RealToFraction(double value, int64_t& numerator, int64_t& denominator);

// ---------------------------------------------------------------- writing

// Builds one directory: values that do not fit in an entry are written at the
// stream's current position when they are added (after a zero byte when the
// position is odd); WriteDirectory writes the sorted entries.
class TTiffDirWriter {
 public:
  TTiffDirWriter(TStream& stream, int64_t base) : stream_(stream), base_(base) {}

  void AddShort(uint16_t tag, uint16_t v) { AddShorts(tag, std::vector<uint16_t>{v}); }
  void AddShorts(uint16_t tag, const std::vector<uint16_t>& v);
  void AddLong(uint16_t tag, uint32_t v) { AddLongs(tag, std::vector<uint32_t>{v}); }
  void AddLongs(uint16_t tag, const std::vector<uint32_t>& v);
  void AddRational(uint16_t tag, double v) { AddRationals(tag, std::vector<double>{v}); }
  void AddRationals(uint16_t tag, const std::vector<double>& v, bool isSigned = false);
  // Text with its terminating zero (in the entry when it fits).
  void AddAscii(uint16_t tag, const std::string& text);
  // count bytes of the given 1-byte type (BYTE, UNDEFINED, ASCII as given).
  void AddBytes(uint16_t tag, uint16_t type, const uint8_t* data, size_t count);
  // A value laid out by the caller: count elements of type, bytes in file
  // order (little-endian).
  void AddRaw(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* data, size_t bytes);
  // An entry whose value the caller has already written at offset (relative
  // to base).
  void AddEntryAt(uint16_t tag, uint16_t type, uint32_t count, uint32_t offset);

  bool Has(uint16_t tag) const;
  size_t EntryCount() const { return entries_.size(); }

  // Writes bytes at the current position (word aligned first when align);
  // returns the offset relative to base.
  uint32_t WriteBlock(const void* data, size_t n, bool align = true);
  // Pads to an even position.
  void Align();
  // Writes the directory at the next even position; returns its offset.
  uint32_t WriteDirectory(uint32_t nextOffset);

  uint32_t Position();  // relative to base
  TStream& Stream() { return stream_; }
  int64_t Base() const { return base_; }
  bool Failed() const { return failed_; }
  void SetFailed() { failed_ = true; }

 private:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    uint8_t value[4];
  };
  TStream& stream_;
  int64_t base_;
  std::vector<Entry> entries_;
  bool failed_ = false;
};

void PutU16LE(uint8_t* p, uint16_t v);
void PutU32LE(uint8_t* p, uint32_t v);

}  // namespace tiffdetail
}  // namespace lumora
