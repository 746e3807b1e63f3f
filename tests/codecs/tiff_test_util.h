// Helpers of the TIFF codec tests: a builder for small TIFF files of either
// byte order, one-call readers and writers, and access to the independent
// tools (tiffcp, tiffinfo, ImageMagick, exiftool) that the checks compare
// against.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "codecs/tiff/tiff.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/mask.h"
#include "image/stream.h"
#include "codecs/progress.h"
#include "tests/io/io_test_util.h"

namespace lumora::tifftest {

using iotest::Bytes;

// A TIFF file built entry by entry. Blobs (strip data, long values) are
// appended where they are given; EndDir writes the directory and links it to
// the previous one (or the header).
class TiffFile {
 public:
  explicit TiffFile(bool littleEndian = true) : le_(littleEndian) {
    data = {uint8_t(le_ ? 'I' : 'M'), uint8_t(le_ ? 'I' : 'M'), 0, 0, 0, 0, 0, 0};
    Put16(2, 42);
  }

  Bytes data;

  void Put16(size_t at, uint32_t v) {
    if (data.size() < at + 2) data.resize(at + 2);
    if (le_) {
      data[at] = uint8_t(v), data[at + 1] = uint8_t(v >> 8);
    } else {
      data[at] = uint8_t(v >> 8), data[at + 1] = uint8_t(v);
    }
  }
  void Put32(size_t at, uint32_t v) {
    if (data.size() < at + 4) data.resize(at + 4);
    for (int i = 0; i < 4; ++i) data[at + size_t(i)] = uint8_t(v >> (le_ ? 8 * i : 24 - 8 * i));
  }
  // Appends bytes (at an even position); returns their offset.
  uint32_t Blob(const Bytes& b) {
    if (data.size() & 1) data.push_back(0);
    const uint32_t at = uint32_t(data.size());
    data.insert(data.end(), b.begin(), b.end());
    return at;
  }
  // 16-bit samples in the file's byte order.
  Bytes Words(const std::vector<uint16_t>& v) const {
    Bytes b(v.size() * 2);
    for (size_t i = 0; i < v.size(); ++i) {
      b[2 * i] = uint8_t(le_ ? v[i] : v[i] >> 8);
      b[2 * i + 1] = uint8_t(le_ ? v[i] >> 8 : v[i]);
    }
    return b;
  }

  void Entry(uint16_t tag, uint16_t type, uint32_t count, const Bytes& valueFileOrder) {
    E e{tag, type, count, {0, 0, 0, 0}};
    if (valueFileOrder.size() <= 4) {
      std::copy(valueFileOrder.begin(), valueFileOrder.end(), e.value.begin());
    } else {
      const uint32_t at = Blob(valueFileOrder);
      for (int i = 0; i < 4; ++i) e.value[size_t(i)] = uint8_t(at >> (le_ ? 8 * i : 24 - 8 * i));
    }
    for (E& old : entries_)
      if (old.tag == tag) {
        old = e;
        return;
      }
    entries_.push_back(e);
  }
  void Short(uint16_t tag, std::vector<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v) {
      b.push_back(uint8_t(le_ ? x : x >> 8));
      b.push_back(uint8_t(le_ ? x >> 8 : x));
    }
    Entry(tag, 3, uint32_t(v.size()), b);
  }
  void Long(uint16_t tag, std::vector<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v)
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(x >> (le_ ? 8 * i : 24 - 8 * i)));
    Entry(tag, 4, uint32_t(v.size()), b);
  }
  void Rational(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> v, uint16_t type = 5) {
    Bytes b;
    for (auto [n, d] : v)
      for (uint32_t x : {n, d})
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(x >> (le_ ? 8 * i : 24 - 8 * i)));
    Entry(tag, type, uint32_t(v.size()), b);
  }
  void Ascii(uint16_t tag, const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    Entry(tag, 2, uint32_t(b.size()), b);
  }
  void Bytes_(uint16_t tag, uint16_t type, const Bytes& b) { Entry(tag, type, uint32_t(b.size()), b); }
  // One strip (or the given strips) of data: tags 273 and 279.
  void Strips(const std::vector<Bytes>& strips, uint16_t offsetsTag = 273, uint16_t countsTag = 279) {
    std::vector<uint32_t> offs, counts;
    for (const Bytes& s : strips) {
      offs.push_back(Blob(s));
      counts.push_back(uint32_t(s.size()));
    }
    Long(offsetsTag, offs);
    Long(countsTag, counts);
  }
  // A basic page: size, bits, samples, photometric, compression 1.
  void Basic(uint32_t w, uint32_t h, uint32_t bps, uint32_t spp, uint32_t photometric, uint32_t compression = 1) {
    Long(256, {w});
    Long(257, {h});
    Short(258, std::vector<uint32_t>(spp, bps));
    Short(259, {compression});
    Short(262, {photometric});
    Short(277, {spp});
  }
  // Writes the directory (entries sorted) and links it; returns its offset.
  uint32_t EndDir(bool link = true) {
    std::sort(entries_.begin(), entries_.end(), [](const E& a, const E& b) { return a.tag < b.tag; });
    if (data.size() & 1) data.push_back(0);
    const uint32_t at = uint32_t(data.size());
    data.resize(at + 2 + entries_.size() * 12 + 4, 0);
    Put16(at, uint32_t(entries_.size()));
    size_t p = at + 2;
    for (const E& e : entries_) {
      Put16(p, e.tag);
      Put16(p + 2, e.type);
      Put32(p + 4, e.count);
      for (int i = 0; i < 4; ++i) data[p + 8 + size_t(i)] = e.value[size_t(i)];
      p += 12;
    }
    Put32(p, 0);
    if (link) {
      Put32(lastLink_, at);
      lastLink_ = p;
    }
    entries_.clear();
    return at;
  }
  size_t LastLink() const { return lastLink_; }
  // Replaces the value field of a tag's entry in the directory at dir.
  void PatchValue(uint32_t dir, uint16_t tag, uint32_t value) {
    auto u16 = [&](size_t at) { return le_ ? uint32_t(data[at] | (data[at + 1] << 8)) : uint32_t((data[at] << 8) | data[at + 1]); };
    const uint32_t n = u16(dir);
    for (uint32_t i = 0; i < n; ++i)
      if (u16(dir + 2 + i * 12) == tag) Put32(dir + 2 + i * 12 + 8, value);
  }

 private:
  struct E {
    uint16_t tag, type;
    uint32_t count;
    std::array<uint8_t, 4> value;
  };
  bool le_;
  std::vector<E> entries_;
  size_t lastLink_ = 4;
};

// The outcome of one read.
struct Loaded {
  std::unique_ptr<TIEBitmap> bitmap = std::make_unique<TIEBitmap>();
  std::unique_ptr<TIOParamsVals> params = std::make_unique<TIOParamsVals>();
  TIEMask mask;
  bool aborted = false;
  std::string reason;
  int pages = 0;
};

template <class Setup>
Loaded ReadTiff(const Bytes& file, Setup setup, bool parametersOnly = false) {
  Loaded r;
  setup(*r.params);
  TBorrowedMemoryStream s(file.data(), file.size());
  TProgressRec pr;
  pr.abortFlag = &r.aborted;
  pr.abortReason = &r.reason;
  ReadTiffStream(r.bitmap.get(), s, &r.pages, false, false, false, &r.mask, parametersOnly, pr, r.params.get());
  return r;
}
inline Loaded ReadTiff(const Bytes& file) {
  return ReadTiff(file, [](TIOParamsVals&) {});
}

// Writes one page; returns the file (empty on failure, with the reason).
template <class Setup>
Bytes WriteTiff(TIEBitmap& bitmap, Setup setup, std::string* reason = nullptr) {
  TIOParamsVals params;
  setup(params);
  TMemoryStream m;
  bool aborted = false;
  std::string why;
  TProgressRec pr;
  pr.abortFlag = &aborted;
  pr.abortReason = &why;
  const int pages = WriteTiffStream(m, false, &bitmap, pr, params);
  if (reason) *reason = why;
  if (aborted || pages != 1) return Bytes();
  return m.Data();
}

// The entry of a tag in the first directory of a little-endian file written
// by the codec: type, count and value field (-1 type when missing).
struct EntryInfo {
  int type = -1;
  uint32_t count = 0;
  uint32_t value = 0;
};
inline uint32_t Le32(const Bytes& b, size_t at) {
  return at + 4 <= b.size() ? uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
                                  (uint32_t(b[at + 3]) << 24)
                            : 0;
}
inline uint16_t Le16(const Bytes& b, size_t at) {
  return at + 2 <= b.size() ? uint16_t(b[at] | (b[at + 1] << 8)) : 0;
}
inline EntryInfo FindEntry(const Bytes& file, uint16_t tag, uint32_t dirOffset = 0) {
  EntryInfo r;
  const uint32_t dir = dirOffset ? dirOffset : Le32(file, 4);
  const uint16_t n = Le16(file, dir);
  for (uint16_t i = 0; i < n; ++i) {
    const size_t p = dir + 2 + size_t(i) * 12;
    if (Le16(file, p) == tag) {
      r.type = Le16(file, p + 2);
      r.count = Le32(file, p + 4);
      r.value = Le32(file, p + 8);
      return r;
    }
  }
  return r;
}

// ---------------------------------------------------------------- tools

inline bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}
// Runs a shell command; returns its exit status and collects standard output
// and standard error (merged when mergeErr).
inline int RunCommand(const std::string& cmd, std::string* out = nullptr, bool mergeErr = false) {
  const std::string full = cmd + (mergeErr ? " 2>&1" : " 2>/dev/null");
  FILE* p = popen(full.c_str(), "r");
  if (!p) return -1;
  std::string o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.append(buf, n);
  const int st = pclose(p);
  if (out) *out = o;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
// ImageMagick's decoding of page `page` as 8-bit R, G, B bytes.
inline bool MagickRgb(const std::string& file, int page, int& w, int& h, Bytes& rgb) {
  std::string dims;
  if (RunCommand("identify -format '%w %h' '" + file + "[" + std::to_string(page) + "]'", &dims) != 0) return false;
  if (std::sscanf(dims.c_str(), "%d %d", &w, &h) != 2) return false;
  std::string raw;
  if (RunCommand("convert '" + file + "[" + std::to_string(page) + "]' -alpha off -depth 8 rgb:-", &raw) != 0) return false;
  rgb.assign(raw.begin(), raw.end());
  return rgb.size() == size_t(w) * size_t(h) * 3;
}
// The bitmap's pixels as R, G, B bytes (any pixel format).
inline Bytes BitmapRgb(TIEBitmap& b) {
  Bytes out;
  out.reserve(size_t(b.Width()) * b.Height() * 3);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB c = b.GetPixelAs24(x, y);
      out.push_back(c.r);
      out.push_back(c.g);
      out.push_back(c.b);
    }
  return out;
}
// The largest difference between two byte arrays of equal size (-1 when the
// sizes differ).
inline int MaxDiff(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return -1;
  int m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

// The mean difference of two byte arrays of equal size (-1 when they differ
// in size).
inline double MeanDiff(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

// A colourful test picture: smooth gradients and a few hard edges.
inline std::unique_ptr<TIEBitmap> TestPicture(int w, int h) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b->Row(y);
    for (int x = 0; x < w; ++x) {
      r[3 * x] = uint8_t(x * 255 / std::max(1, w - 1));
      r[3 * x + 1] = uint8_t(y * 255 / std::max(1, h - 1));
      r[3 * x + 2] = uint8_t(((x / 7) % 2) ? 200 : (x + y) * 3);
    }
  }
  return b;
}

}  // namespace lumora::tifftest
