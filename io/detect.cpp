#include "io/detect.h"

#include <cstring>
#include <exception>
#include <vector>

#include "io/codecs.h"
#include "io/formats.h"

namespace lumora {

namespace {

// Reads at offsets from a fixed start position, never past the end of the
// stream, and puts the stream back where it was when destroyed.
class Peek {
 public:
  explicit Peek(TStream& s) : s_(s) {
    start_ = s_.Position();
    if (start_ < 0) start_ = 0;
    int64_t total = s_.Size();
    size_ = total > start_ ? total - start_ : 0;
  }
  ~Peek() { s_.SetPosition(start_); }
  Peek(const Peek&) = delete;
  Peek& operator=(const Peek&) = delete;

  int64_t Size() const { return size_; }
  int64_t Start() const { return start_; }
  void Restore() { s_.SetPosition(start_); }

  bool Read(int64_t offset, void* buffer, int64_t count) {
    if (offset < 0 || count < 0 || offset > size_ || count > size_ - offset) return false;
    if (!s_.SetPosition(start_ + offset)) return false;
    return s_.ReadBuffer(buffer, count);
  }
  bool U8(int64_t offset, uint8_t& v) { return Read(offset, &v, 1); }
  bool U16(int64_t offset, bool le, uint16_t& v) {
    uint8_t b[2];
    if (!Read(offset, b, 2)) return false;
    v = le ? uint16_t(b[0] | (b[1] << 8)) : uint16_t((b[0] << 8) | b[1]);
    return true;
  }
  bool U32(int64_t offset, bool le, uint32_t& v) {
    uint8_t b[4];
    if (!Read(offset, b, 4)) return false;
    v = le ? uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24)
           : (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
    return true;
  }
  bool Equals(int64_t offset, const char* text) {
    size_t n = std::strlen(text);
    std::vector<char> b(n);
    return Read(offset, b.data(), int64_t(n)) && std::memcmp(b.data(), text, n) == 0;
  }
  // The first `count` bytes read as a zero-terminated text of at most
  // maxChars characters, compared with text.
  bool TextEquals(int64_t count, int maxChars, const char* text) {
    std::vector<char> b(size_t(count), 0);
    if (!Read(0, b.data(), count)) return false;
    std::string s;
    for (int i = 0; i < maxChars && i < count && b[size_t(i)] != 0; ++i) s += b[size_t(i)];
    return s == text;
  }

 private:
  TStream& s_;
  int64_t start_ = 0;
  int64_t size_ = 0;
};

// One entry of a TIFF-style directory.
struct DirEntry {
  uint16_t tag, type;
  uint32_t count;
  uint8_t value[4];
};

// Reads the first directory of a TIFF-structured stream. False when the
// header is not "II" / "MM" or the offset lies outside the data.
bool ReadFirstDirectory(Peek& p, bool& le, std::vector<DirEntry>& entries, bool hdPhotoHeader) {
  uint8_t sig[2];
  if (!p.Read(0, sig, 2)) return false;
  if (sig[0] == 'I' && sig[1] == 'I')
    le = true;
  else if (!hdPhotoHeader && sig[0] == 'M' && sig[1] == 'M')
    le = false;
  else
    return false;
  uint32_t offset = 0;
  if (!p.U32(4, le, offset)) return false;
  if (int64_t(offset) >= p.Size()) return false;
  if (!le) {
    uint8_t b8 = 0;
    if (p.U8(8, b8) && b8 == 0xBA) return false;
  }
  uint16_t count = 0;
  if (!p.U16(offset, le, count)) return false;
  int64_t available = (p.Size() - int64_t(offset) - 2) / 12;
  int64_t n = count < available ? count : available;
  if (n <= 0) return true;
  std::vector<uint8_t> raw(size_t(n) * 12);
  if (!p.Read(int64_t(offset) + 2, raw.data(), int64_t(raw.size()))) return false;
  entries.resize(size_t(n));
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* e = &raw[size_t(i) * 12];
    DirEntry& d = entries[size_t(i)];
    if (le) {
      d.tag = uint16_t(e[0] | (e[1] << 8));
      d.type = uint16_t(e[2] | (e[3] << 8));
      d.count = uint32_t(e[4]) | (uint32_t(e[5]) << 8) | (uint32_t(e[6]) << 16) | (uint32_t(e[7]) << 24);
    } else {
      d.tag = uint16_t((e[0] << 8) | e[1]);
      d.type = uint16_t((e[2] << 8) | e[3]);
      d.count = (uint32_t(e[4]) << 24) | (uint32_t(e[5]) << 16) | (uint32_t(e[6]) << 8) | uint32_t(e[7]);
    }
    std::memcpy(d.value, e + 8, 4);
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

bool RunHook(Peek& p, TStream& stream, int fileType) {
  const TIEContentTest* test = IEFindContentTest(fileType);
  if (!test || !*test) return false;
  p.Restore();
  bool yes = (*test)(stream);
  p.Restore();
  return yes;
}

int Detect(TStream& stream) {
  Peek p(stream);
  const int64_t size = p.Size();

  // Stream-header tags and the short signatures.
  if (size > 12 && p.TextEquals(12, 5, "JFIF")) return ioJPEG;
  if (size > 13 && p.Equals(0, "GIF")) return ioGIF;
  if (size > 12 && p.TextEquals(12, 5, "PCX2")) return ioPCX;
  if (size > 4 && p.TextEquals(4, 4, "PCX")) return ioPCX;
  uint16_t w0 = 0;
  if (size > 14 && p.U16(0, true, w0) && w0 == 0x4D42) return ioBMP;
  uint8_t b0 = 0, b1 = 0;
  if (size > 128 && p.U8(0, b0) && p.U8(1, b1) && b0 == 0x0A && b1 <= 5) return ioPCX;
  if (size > 12 && p.TextEquals(12, 5, "TIFF")) return ioTIFF;

  p.Restore();
  if (IETestHdPhoto(stream)) return ioHDP;
  bool camera = false;
  p.Restore();
  if (IETestTiff(stream, &camera) && !camera) return ioTIFF;

  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t sig[8];
  if (size > 8 && p.Read(0, sig, 8) && std::memcmp(sig, kPng, 8) == 0) return ioPNG;
  if (p.Equals(128, "DICM")) return ioDICOM;
  if (RunHook(p, stream, ioICO)) return ioICO;
  if (RunHook(p, stream, ioCUR)) return ioCUR;
  p.Restore();
  if (IETestTga(stream)) return ioTGA;
  if (RunHook(p, stream, ioPXM)) return ioPXM;

  uint32_t d0 = 0, d1 = 0, d2 = 0;
  if (p.U32(0, false, d0) && p.U32(4, false, d1) && p.U32(8, false, d2) && d0 == 12 && d1 == 0x6A502020 &&
      d2 == 0x0D0A870A)
    return ioJP2;
  uint16_t m0 = 0, m1 = 0;
  if (p.U16(0, false, m0) && p.U16(2, false, m1) && m0 == 0xFF4F && m1 == 0xFF51) return ioJ2K;
  if (p.Equals(0, "RIFF") && p.Equals(8, "AVI ")) return ioAVI;

  p.Restore();
  if (IETestDcx(stream)) return ioDCX;
  p.Restore();
  if (IETestWmf(stream)) return ioWMF;
  p.Restore();
  if (IETestEmf(stream)) return ioEMF;
  if (RunHook(p, stream, ioPSD)) return ioPSD;
  if (RunHook(p, stream, ioIEV)) return ioIEV;
  if (RunHook(p, stream, ioLYR)) return ioLYR;
  if (RunHook(p, stream, ioALL)) return ioALL;

  if (RunHook(p, stream, ioJPEG)) return ioJPEG;
  for (const TIEFileFormatInfo* row : IEFileFormats()) {
    if (row->BuiltIn || !row->Probe) continue;
    p.Restore();
    bool yes = row->Probe(stream);
    p.Restore();
    if (yes) return row->FileType;
  }
  if (RunHook(p, stream, ioRAW)) return ioRAW;
  return ioUnknown;
}

}  // namespace

bool IETestTiff(TStream& stream, bool* cameraFormat) {
  if (cameraFormat) *cameraFormat = false;
  try {
    Peek p(stream);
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
    Peek p(stream);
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

bool IETestTga(TStream& stream) {
  try {
    Peek p(stream);
    uint8_t h[18];
    if (!p.Read(0, h, 18)) return false;
    const uint8_t colorMapType = h[1], imageType = h[2], depth = h[16];
    const int width = h[12] | (h[13] << 8), height = h[14] | (h[15] << 8);
    if (colorMapType > 1) return false;
    switch (imageType) {
      case 1: case 2: case 3: case 9: case 10: case 11: break;
      default: return false;
    }
    switch (depth) {
      case 1: case 4: case 8: case 16: case 24: case 32: break;
      default: return false;
    }
    return width != 0 && height != 0;
  } catch (...) {
    return false;
  }
}

bool IETestDcx(TStream& stream) {
  try {
    Peek p(stream);
    uint32_t magic = 0;
    if (!p.U32(0, true, magic) || magic != 0x3ADE68B1) return false;
    // Up to 1024 page offsets, ended by 0 (or by the end of the data); each
    // must point inside the data.
    for (int i = 0; i < 1024; ++i) {
      uint32_t offset = 0;
      if (!p.U32(4 + int64_t(i) * 4, true, offset) || offset == 0) break;
      if (int64_t(offset) >= p.Size()) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool IETestWmf(TStream& stream) {
  try {
    Peek p(stream);
    int64_t base = 0;
    uint32_t key = 0;
    if (p.U32(0, true, key) && key == 0x9AC6CDD7) base = 22;
    uint16_t type = 0, headerSize = 0, params = 0xFFFF;
    if (!p.U16(base, true, type) || !p.U16(base + 2, true, headerSize) || !p.U16(base + 16, true, params))
      return false;
    return type == 1 && headerSize == 9 && params == 0;
  } catch (...) {
    return false;
  }
}

bool IETestEmf(TStream& stream) {
  try {
    Peek p(stream);
    uint32_t type = 0;
    return p.U32(0, true, type) && type == 1 && p.Equals(40, " EMF");
  } catch (...) {
    return false;
  }
}

const char* IEStreamHeaderTag(int fileType) {
  switch (fileType) {
    case ioJPEG: return "JFIF";
    case ioTIFF: return "TIFF";
    case ioPCX: return "PCX2";
    default: return nullptr;
  }
}

int DetectStreamFormat(TStream& stream) {
  int64_t pos = stream.Position();
  int result = ioUnknown;
  try {
    result = Detect(stream);
  } catch (...) {
    result = ioUnknown;
  }
  if (pos >= 0) stream.SetPosition(pos);
  return result;
}

int DetectFileFormat(const std::string& fileName, bool verifyWithExtension) {
  if (fileName.empty() || !FileExists(fileName)) return ioUnknown;
  int content = ioUnknown;
  try {
    TFileStream file;
    if (!file.Open(fileName, TFileMode::Read)) return ioUnknown;
    content = DetectStreamFormat(file);
  } catch (...) {
    return ioUnknown;
  }
  return DetectFileFormatOfContent(fileName, content, verifyWithExtension);
}

int DetectFileFormatOfContent(const std::string& fileName, int content, bool verifyWithExtension) {
  const TIEFileFormatInfo* row = FindFormatByExtension(IEExtractExtension(fileName));
  if (row && row->FileType == ioRAW && content == ioTIFF) return ioRAW;
  if (row && !row->BuiltIn) return row->FileType;
  if (verifyWithExtension && content != ioUnknown) {
    if (!row || content == ioICO || content == ioCUR) return row ? row->FileType : ioUnknown;
    if (row->FileType != content) return ioUnknown;
  }
  return content;
}

}  // namespace lumora
