// Helpers of the strip coder tests: bit strings, test pages, and a minimal
// single-strip TIFF writer and reader used to hand strips to and take strips
// from the libtiff command-line tools.
#pragma once

#include <algorithm>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace lumora::tctest {

using Bytes = std::vector<uint8_t>;

// "0011 0101 ..." -> bytes, most significant bit first, zero padded.
inline Bytes BitsToBytes(const std::string& bits) {
  Bytes out;
  int n = 0;
  uint8_t cur = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    cur = uint8_t((cur << 1) | (c == '1'));
    if (++n == 8) {
      out.push_back(cur);
      n = 0;
      cur = 0;
    }
  }
  if (n) out.push_back(uint8_t(cur << (8 - n)));
  return out;
}

inline Bytes Reversed(Bytes b) {
  for (auto& v : b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (v & (1 << i)) r |= uint8_t(0x80 >> i);
    v = r;
  }
  return b;
}

// A 1-bit page: rows of (width + 7) / 8 bytes, 1 = black, pad bits 0.
struct Page {
  int width = 0, height = 0;
  Bytes bits;
  size_t RowBytes() const { return (size_t(width) + 7) / 8; }
  uint8_t* Row(int y) { return bits.data() + size_t(y) * RowBytes(); }
  const uint8_t* Row(int y) const { return bits.data() + size_t(y) * RowBytes(); }
  bool Get(int x, int y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
  void Set(int x, int y, bool black) {
    uint8_t& b = Row(y)[x >> 3];
    const uint8_t m = uint8_t(0x80 >> (x & 7));
    b = black ? uint8_t(b | m) : uint8_t(b & ~m);
  }
};

// Rows of several kinds: random runs (short and very long), copies of the
// row above shifted by -3..3 pixels (vertical modes), noise, blank and full.
inline Page RandomPage(int width, int height, uint32_t seed) {
  Page p;
  p.width = width;
  p.height = height;
  p.bits.assign(p.RowBytes() * size_t(height), 0);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y) {
    const int kind = int(rng() % 8);
    if (y > 0 && kind <= 2) {
      const int shift = int(rng() % 7) - 3;
      for (int x = 0; x < width; ++x) {
        const int sx = x - shift;
        const bool v = sx >= 0 && sx < width ? p.Get(sx, y - 1) : false;
        p.Set(x, y, (rng() % 97) ? v : !v);
      }
    } else if (kind == 3) {
      for (int x = 0; x < width; ++x) p.Set(x, y, rng() & 1);
    } else if (kind == 4) {
      const bool black = rng() & 1;
      for (int x = 0; x < width; ++x) p.Set(x, y, black);
    } else {
      bool black = rng() & 1;
      int x = 0;
      while (x < width) {
        int run;
        switch (rng() % 4) {
          case 0: run = int(rng() % 8); break;
          case 1: run = int(rng() % 70); break;
          case 2: run = int(rng() % 3000); break;
          default: run = int(rng() % 6000); break;
        }
        for (int k = 0; k < run && x < width; ++k, ++x) p.Set(x, y, black);
        black = !black;
      }
    }
  }
  return p;
}

// Decoder polarity (1 = white) of a page row, pad bits 1.
inline Bytes WhiteIsOne(const Page& p, int y) {
  Bytes r(p.Row(y), p.Row(y) + p.RowBytes());
  for (auto& b : r) b = uint8_t(~b);
  if (p.width % 8 && !r.empty()) r.back() |= uint8_t(0xFF >> (p.width % 8));
  return r;
}

// ---------------------------------------------------------------- TIFF files

struct TiffImage {
  std::map<uint16_t, std::vector<uint32_t>> tags;
  Bytes strip;  // all strips, concatenated in order
  std::vector<Bytes> strips;
  uint32_t Tag(uint16_t t, uint32_t def = 0) const {
    auto it = tags.find(t);
    return it == tags.end() || it->second.empty() ? def : it->second[0];
  }
};

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A little-endian single-strip TIFF: the strip right after the header, the
// directory after it. `tags` are extra SHORT/LONG values (one each).
inline Bytes MakeTiff(uint32_t width, uint32_t height, int bitsPerSample, int samples, int compression,
                      int photometric, const Bytes& strip, std::map<uint16_t, uint32_t> extra = {}) {
  // Sized up front: growing an 8-byte vector by insert trips a false
  // array-bounds warning of GCC 12.
  Bytes f(8 + strip.size());
  const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::copy(header, header + 8, f.begin());
  const uint32_t stripOffset = 8;
  std::copy(strip.begin(), strip.end(), f.begin() + 8);
  if (f.size() & 1) f.push_back(0);
  std::map<uint16_t, std::pair<uint16_t, uint32_t>> e;  // tag -> (type, value)
  e[256] = {4, width};
  e[257] = {4, height};
  e[259] = {3, uint32_t(compression)};
  e[262] = {3, uint32_t(photometric)};
  e[273] = {4, stripOffset};
  e[277] = {3, uint32_t(samples)};
  e[278] = {4, height};
  e[279] = {4, uint32_t(strip.size())};
  e[284] = {3, 1};
  for (auto& [t, v] : extra) e[t] = {uint16_t(t == 292 || t == 293 ? 4 : 3), v};
  uint32_t bpsOffset = 0;
  if (samples > 1) {
    bpsOffset = uint32_t(f.size());
    for (int i = 0; i < samples; ++i) Put16(f, uint32_t(bitsPerSample));
    if (f.size() & 1) f.push_back(0);
  }
  const uint32_t ifd = uint32_t(f.size());
  f[4] = uint8_t(ifd);
  f[5] = uint8_t(ifd >> 8);
  f[6] = uint8_t(ifd >> 16);
  f[7] = uint8_t(ifd >> 24);
  e[258] = {3, samples > 1 ? bpsOffset : uint32_t(bitsPerSample)};
  Put16(f, uint32_t(e.size()));
  for (auto& [tag, tv] : e) {
    Put16(f, tag);
    Put16(f, tv.first);
    Put32(f, tag == 258 ? uint32_t(samples) : 1);
    if (tv.first == 3 && !(tag == 258 && samples > 1)) {
      Put16(f, tv.second);
      Put16(f, 0);
    } else {
      Put32(f, tv.second);
    }
  }
  Put32(f, 0);
  return f;
}

inline uint32_t Get16(const Bytes& b, size_t o) { return o + 2 <= b.size() ? uint32_t(b[o] | (b[o + 1] << 8)) : 0; }
inline uint32_t Get32(const Bytes& b, size_t o) {
  return o + 4 <= b.size() ? uint32_t(b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (uint32_t(b[o + 3]) << 24)) : 0;
}

// Reads the first directory of a little-endian TIFF and its strips.
inline bool ReadTiff(const Bytes& f, TiffImage& img) {
  if (f.size() < 8 || f[0] != 'I' || f[1] != 'I') return false;
  const uint32_t ifd = Get32(f, 4);
  const uint32_t n = Get16(f, ifd);
  if (ifd + 2 + size_t(n) * 12 > f.size()) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t o = ifd + 2 + size_t(i) * 12;
    const uint16_t tag = uint16_t(Get16(f, o)), type = uint16_t(Get16(f, o + 2));
    const uint32_t count = Get32(f, o + 4);
    const int size = type == 3 ? 2 : type == 4 ? 4 : 1;
    std::vector<uint32_t> vals;
    const size_t at = size_t(count) * size <= 4 ? o + 8 : Get32(f, o + 8);
    for (uint32_t k = 0; k < count && k < 100000; ++k) {
      const size_t p = at + size_t(k) * size;
      vals.push_back(size == 2 ? Get16(f, p) : size == 4 ? Get32(f, p) : (p < f.size() ? f[p] : 0));
    }
    img.tags[tag] = vals;
  }
  const auto& offs = img.tags[273];
  const auto& cnts = img.tags[279];
  for (size_t i = 0; i < offs.size() && i < cnts.size(); ++i) {
    if (size_t(offs[i]) + cnts[i] > f.size()) return false;
    Bytes s(f.begin() + offs[i], f.begin() + offs[i] + cnts[i]);
    img.strip.insert(img.strip.end(), s.begin(), s.end());
    img.strips.push_back(std::move(s));
  }
  return !img.strips.empty();
}

// ---------------------------------------------------------------- tools

inline bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A scratch folder removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/lumora_tc_XXXXXX";
    const char* d = mkdtemp(tmpl);
    path = d ? d : "/tmp";
  }
  ~TempDir() {
    std::error_code ec;
    if (path != "/tmp") std::filesystem::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return (path / name).string(); }
};

inline bool WriteFile(const std::string& name, const Bytes& b) {
  std::ofstream o(name, std::ios::binary);
  o.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return bool(o);
}
inline Bytes ReadFile(const std::string& name) {
  std::ifstream i(name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(i)), std::istreambuf_iterator<char>());
}

// Runs a command quietly; true when it exits 0.
inline bool RunQuiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace lumora::tctest
