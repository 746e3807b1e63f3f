// Helpers of the BMP and WBMP tests: little-endian byte builders, a reader
// wrapper, and ImageMagick as an independent decoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/mask.h"
#include "image/stream.h"
#include "codecs/bmp/bmp.h"
#include "codecs/progress.h"

namespace lumora::bmptest {

using Bytes = std::vector<uint8_t>;

inline void Put8(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); }
// Stores the low byte first and drops bits above the lower 16, so 0x12345 becomes 45 23. Put32
// relies on this and passes the low half before the high half.
inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
// There is no bounds check; at + 1 must lie inside the buffer, and for Get32 at + 3 must.
inline uint32_t Get16(const Bytes& b, size_t at) { return uint32_t(b[at] | (b[at + 1] << 8)); }
inline uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | (Get16(b, at + 2) << 16); }

// Info header of the given size: 12 = OS/2 1.x layout, otherwise the 40-byte
// layout cut or zero-extended to the size, with the masks at byte 40 for
// sizes of 52 and more.
struct BmpInfoHeaderFields {
  uint32_t size = 40;
  // Signed, but cast to unsigned when written, so a negative height goes out as its two's
  // complement bit pattern.
  int32_t width = 1, height = 1;
  int bits = 24;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  int32_t ppmX = 2835, ppmY = 2835;
  uint32_t colorsUsed = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
};

inline Bytes InfoHeader(const BmpInfoHeaderFields& s) {
  Bytes b;
  // The short layout is 4 + 2 + 2 + 2 + 2 = 12 bytes. Width and height shrink to 16 bits, and
  // compression, resolution, colour count and masks are not written.
  if (s.size == 12) {
    Put32(b, 12);
    Put16(b, uint32_t(s.width));
    Put16(b, uint32_t(s.height));
    Put16(b, 1);
    Put16(b, uint32_t(s.bits));
    return b;
  }
  Put32(b, s.size);
  Put32(b, uint32_t(s.width));
  Put32(b, uint32_t(s.height));
  Put16(b, 1);
  Put16(b, uint32_t(s.bits));
  Put32(b, s.compression);
  Put32(b, s.imageSize);
  Put32(b, uint32_t(s.ppmX));
  Put32(b, uint32_t(s.ppmY));
  Put32(b, s.colorsUsed);
  Put32(b, 0);
  // A 64-byte header has other fields after byte 40, so it gets zeros there instead of masks.
  if (s.size >= 52 && s.size != 64)
    for (int i = 0; i < 4; ++i) Put32(b, s.masks[i]);
  // Cuts or pads to the exact size. For size 52, 40 + 16 = 56 bytes were built, so the fourth mask
  // is cut off; size 16 keeps everything up to the bit count.
  b.resize(s.size, 0);
  return b;
}

// A whole file: file header (unless headerless), info header, what follows
// it (masks), colour table and pixel data; bfOffBits points at the pixels.
inline Bytes BmpFile(const Bytes& info, const Bytes& extra, const Bytes& palette, const Bytes& pixels,
                     bool fileHeader = true) {
  Bytes b;
  // Counts from the start of the buffer. With a 40-byte info header and no extras or palette it is
  // 14 + 40 = 54; without a file header the value is computed but not stored.
  const uint32_t off = uint32_t((fileHeader ? 14 : 0) + info.size() + extra.size() + palette.size());
  if (fileHeader) {
    b.push_back('B');
    b.push_back('M');
    Put32(b, uint32_t(off + pixels.size()));
    Put32(b, 0);
    Put32(b, off);
  }
  Append(b, info);
  Append(b, extra);
  Append(b, palette);
  Append(b, pixels);
  return b;
}

// Entries are stored blue, green, red. The fourth zero byte is left out for the 3-byte tables that
// go with the 12-byte header.
inline Bytes Palette(const std::vector<TRGB>& colours, bool threeBytes = false) {
  Bytes b;
  for (const TRGB& c : colours) {
    b.push_back(c.b);
    b.push_back(c.g);
    b.push_back(c.r);
    if (!threeBytes) b.push_back(0);
  }
  return b;
}

// The outcome of one ReadBMP / ReadWBMP call.
struct Loaded {
  TIEBitmap bitmap;
  TIEMask mask;
  TIOParamsVals params;
  bool aborted = false;
  std::string reason;
  TProgressRec progress;
  std::vector<int> percents;

  // The progress record points at this object's own members and the callback captures this, so a
  // Loaded must stay at one address. That is why the read helpers create it on the heap and hand
  // out a unique_ptr.
  Loaded() {
    progress.abortFlag = &aborted;
    progress.abortReason = &reason;
    progress.callback = [this](int p) { percents.push_back(p); };
  }
};

struct ReadOptions {
  bool ignoreAlpha = true;
  bool headerless = false;
  bool parametersOnly = false;
  bool native = false;
  int64_t dataSize = 0;
};

inline std::unique_ptr<Loaded> ReadBytes(const Bytes& data, const ReadOptions& o = {}) {
  auto r = std::make_unique<Loaded>();
  r->params.NativePixelFormat = o.native;
  TMemoryStream s(data.data(), data.size());
  ReadBMP(s, &r->bitmap, o.dataSize, o.ignoreAlpha, &r->mask, o.headerless, o.parametersOnly, r->progress,
          r->params);
  return r;
}

// Returns whatever reached the stream, even after an abort, so callers check the flag through
// aborted. The writer may change params, and tests look at the colour map it leaves there.
inline Bytes WriteBytes(TIEBitmap& bitmap, TIOParamsVals& params, bool writeAlpha, bool* aborted = nullptr) {
  TMemoryStream s;
  bool ab = false;
  std::string reason;
  TProgressRec p;
  p.abortFlag = &ab;
  p.abortReason = &reason;
  WriteBMP(s, &bitmap, params, writeAlpha, p);
  if (aborted) *aborted = ab;
  return s.Data();
}

// ---------------------------------------------------------------- ImageMagick

inline bool HaveImageMagick() { return std::system("command -v convert >/dev/null 2>&1") == 0; }

// A decoded picture as 8-bit RGBA, rows top-down.
struct Rgba {
  int width = 0, height = 0;
  std::vector<uint8_t> px;  // 4 bytes per pixel
  const uint8_t* At(int x, int y) const { return &px[(size_t(y) * width + x) * 4]; }
};

// Runs `convert <input> -depth 8 pam:-` and parses the result (1 to 4
// channels: gray, gray+alpha, RGB, RGBA). False when convert fails.
inline bool DecodeWithImageMagick(const std::string& input, Rgba& out) {
  const std::string cmd = "convert '" + input + "' -depth 8 pam:- 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return false;
  std::string all;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  // The pipe is read to its end first; pclose then waits for convert and yields its exit status,
  // so partial output of a failed run is rejected.
  if (pclose(f) != 0) return false;
  size_t end = all.find("ENDHDR\n");
  if (all.compare(0, 3, "P7\n") != 0 || end == std::string::npos) return false;
  std::string header = all.substr(0, end);
  auto field = [&](const char* key) -> int {
    // The leading newline makes the key match only at the start of a line. In "\nWIDTH 45" the
    // number begins at p + 5 + 2, past the newline, the key and the space.
    size_t p = header.find(std::string("\n") + key + " ");
    return p == std::string::npos ? -1 : std::atoi(header.c_str() + p + std::strlen(key) + 2);
  };
  int w = field("WIDTH"), h = field("HEIGHT"), depth = field("DEPTH"), maxval = field("MAXVAL");
  // A maximum of 255 means one byte per sample, which the size check and the copy loop below
  // depend on.
  if (w <= 0 || h <= 0 || depth < 1 || depth > 4 || maxval != 255) return false;
  const uint8_t* d = reinterpret_cast<const uint8_t*>(all.data()) + end + 7;
  // The 7 is the length of "ENDHDR\n". A short pixel block is refused before the loop can read
  // past the end.
  if (all.size() - (end + 7) < size_t(w) * h * depth) return false;
  out.width = w;
  out.height = h;
  out.px.resize(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    const uint8_t* s = d + i * depth;
    uint8_t* t = &out.px[i * 4];
    // Gray is copied to all three colour channels, so callers can compare any picture as RGBA;
    // missing alpha becomes 255.
    if (depth <= 2) {
      t[0] = t[1] = t[2] = s[0];
      t[3] = depth == 2 ? s[1] : 255;
    } else {
      t[0] = s[0];
      t[1] = s[1];
      t[2] = s[2];
      t[3] = depth == 4 ? s[3] : 255;
    }
  }
  return true;
}

// A scratch folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/lumora-bmp-XXXXXX";
    // mkdtemp fills in the X characters in place and returns null on failure. The fallback is /tmp
    // itself, which the destructor must then leave alone.
    const char* p = mkdtemp(tmpl);
    path_ = p ? p : "/tmp";
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline bool SaveBytes(const std::string& file, const Bytes& data) {
  std::ofstream o(file, std::ios::binary);
  o.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return bool(o);
}

// A file that can't be opened gives an empty vector, not an error.
inline Bytes LoadBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace lumora::bmptest
