// Content tests of TIFF-structured files: TIFF itself (and whether its first
// directory looks like a camera's raw data) and HD Photo, read from the first
// directory without decoding anything.
#include <cstring>
#include <vector>

#include "codecs/peek.h"
#include "codecs/tiff/tiff.h"

namespace lumora {

namespace {

// One entry of a TIFF-style directory.
struct DirEntry {
  uint16_t tag, type;
  uint32_t count;
  uint8_t value[4];
};

// Reads the first directory of a TIFF-structured stream. False when the
// header is not "II" / "MM" or the offset lies outside the data.
bool ReadFirstDirectory(TIEPeek& p, bool& le, std::vector<DirEntry>& entries, bool hdPhotoHeader) {
  uint8_t sig[2];
  if (!p.Read(0, sig, 2)) return false;
  if (sig[0] == 'I' && sig[1] == 'I')
    le = true;
  else if (!hdPhotoHeader && sig[0] == 'M' && sig[1] == 'M')
    le = false;
  else
    return false;
  uint16_t version = 0;
  if (!p.U16(2, le, version)) return false;
  // BigTIFF (version 43): 8-byte offsets, 8-byte entry count, 20-byte entries.
  const bool big = version == 43 && !hdPhotoHeader;
  int64_t offset = 0;
  if (big) {
    uint16_t offsetSize = 0, zero = 1;
    uint32_t lo = 0, hi = 0;
    if (!p.U16(4, le, offsetSize) || !p.U16(6, le, zero) || offsetSize != 8 || zero != 0) return false;
    if (!p.U32(8, le, le ? lo : hi) || !p.U32(12, le, le ? hi : lo)) return false;
    if (hi != 0) return false;  // beyond any stream we read
    offset = lo;
  } else {
    uint32_t o = 0;
    if (!p.U32(4, le, o)) return false;
    offset = o;
  }
  if (offset >= p.Size()) return false;
  if (!le && !big) {
    uint8_t b8 = 0;
    if (p.U8(8, b8) && b8 == 0xBA) return false;
  }
  int64_t count = 0;
  if (big) {
    uint32_t lo = 0, hi = 0;
    if (!p.U32(offset, le, le ? lo : hi) || !p.U32(offset + 4, le, le ? hi : lo)) return false;
    count = hi ? INT64_MAX : int64_t(lo);
  } else {
    uint16_t c = 0;
    if (!p.U16(offset, le, c)) return false;
    count = c;
  }
  const int64_t entrySize = big ? 20 : 12, countSize = big ? 8 : 2;
  int64_t available = (p.Size() - offset - countSize) / entrySize;
  int64_t n = count < available ? count : available;
  if (n > 65535) n = 65535;
  if (n <= 0) return true;
  std::vector<uint8_t> raw(size_t(n * entrySize));
  if (!p.Read(offset + countSize, raw.data(), int64_t(raw.size()))) return false;
  entries.resize(size_t(n));
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* e = &raw[size_t(i * entrySize)];
    DirEntry& d = entries[size_t(i)];
    if (le) {
      d.tag = uint16_t(e[0] | (e[1] << 8));
      d.type = uint16_t(e[2] | (e[3] << 8));
      d.count = uint32_t(e[4]) | (uint32_t(e[5]) << 8) | (uint32_t(e[6]) << 16) | (uint32_t(e[7]) << 24);
    } else {
      d.tag = uint16_t((e[0] << 8) | e[1]);
      d.type = uint16_t((e[2] << 8) | e[3]);
      // A BigTIFF count is 8 bytes; the low half is what a small value needs.
      const uint8_t* c = big ? e + 8 : e + 4;
      d.count = (uint32_t(c[0]) << 24) | (uint32_t(c[1]) << 16) | (uint32_t(c[2]) << 8) | uint32_t(c[3]);
    }
    std::memcpy(d.value, e + (big ? 12 : 8), 4);
  }
  return true;
}

const DirEntry* FindTag(const std::vector<DirEntry>& entries, uint16_t tag) {
  for (const DirEntry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// The first value of an entry of type SHORT (3) or LONG (4) held in the
// entry itself; -1 otherwise.
int64_t InlineValue(const DirEntry& e, bool le) {
  if (e.type == 3)
    return le ? (e.value[0] | (e.value[1] << 8)) : ((e.value[0] << 8) | e.value[1]);
  if (e.type == 4 && e.count == 1)
    return le ? int64_t(uint32_t(e.value[0]) | (uint32_t(e.value[1]) << 8) | (uint32_t(e.value[2]) << 16) |
                        (uint32_t(e.value[3]) << 24))
              : int64_t((uint32_t(e.value[0]) << 24) | (uint32_t(e.value[1]) << 16) | (uint32_t(e.value[2]) << 8) |
                        uint32_t(e.value[3]));
  return -1;
}

// A DNG version tag, a colour-filter-array photometric interpretation, or a
// small first image with sub-directories and a camera's private tag.
bool CameraFormat(const std::vector<DirEntry>& entries, bool le) {
  if (const DirEntry* dng = FindTag(entries, 50706))
    if (dng->type == 1 && dng->count == 4) return true;
  if (const DirEntry* photometric = FindTag(entries, 262)) {
    if (photometric->type == 3 && photometric->count == 1) {
      int64_t v = InlineValue(*photometric, le);
      if (v == 32803 || v == 34892) return true;
    }
  }
  if (FindTag(entries, 330) && FindTag(entries, 37398)) {
    const DirEntry* w = FindTag(entries, 256);
    const DirEntry* h = FindTag(entries, 257);
    if (w && h) {
      int64_t wv = InlineValue(*w, le), hv = InlineValue(*h, le);
      if (wv >= 0 && hv >= 0 && wv < 200 && hv < 200) return true;
    }
  }
  return false;
}

}  // namespace

bool IETestTiff(TStream& stream, bool* cameraFormat) {
  if (cameraFormat) *cameraFormat = false;
  try {
    TIEPeek p(stream);
    bool le = true;
    std::vector<DirEntry> entries;
    if (!ReadFirstDirectory(p, le, entries, false)) return false;
    if (!FindTag(entries, 256) || !FindTag(entries, 257)) return false;
    if (cameraFormat) *cameraFormat = CameraFormat(entries, le);
    return true;
  } catch (...) {
    return false;
  }
}

bool IETestHdPhoto(TStream& stream) {
  try {
    TIEPeek p(stream);
    bool le = true;
    std::vector<DirEntry> entries;
    if (!ReadFirstDirectory(p, le, entries, true)) return false;
    for (uint16_t tag : {48256, 48257, 48129, 48320, 48321})
      if (!FindTag(entries, tag)) return false;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace lumora
