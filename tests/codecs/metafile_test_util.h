// Builders that write WMF and EMF files record by record, and the helpers
// the metafile tests read their pixels with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/emf/emf.h"
#include "codecs/wmf/wmf.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/stream.h"

namespace lumora::mftest {

using Bytes = std::vector<uint8_t>;

// Assembles small WMF and EMF files in memory and runs them through the codec readers. The Add
// functions append little-endian values, and both builders use them to collect encoded records in
// recs_. Their record calls return the builder, so a picture is written as one chain. Build puts
// the header in front afterwards, because its size fields depend on the final length of recs_, and
// can leave the end record off. Play hands the bytes to the chosen reader and leaves bitmap,
// parameters and abort state in a Played, whose bitmap Px and CountOff then examine.
inline void Add16(Bytes& b, int v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(unsigned(v) >> 8));
}
inline void Add32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Copies the bit pattern instead of converting the value, so 1.0f becomes the bytes 00 00 80 3F.
inline void AddF32(Bytes& b, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Add32(b, v);
}

// A BITMAPINFOHEADER + bits of a 24-bit bottom-up DIB from top-down
// 0xRRGGBB pixels.
inline Bytes Dib24(int w, int h, const std::vector<uint32_t>& topDown) {
  Bytes b;
  Add32(b, 40);
  Add32(b, uint32_t(w));
  Add32(b, uint32_t(h));
  Add16(b, 1);
  Add16(b, 24);
  Add32(b, 0);
  // DIB rows are padded to a multiple of four bytes. For w = 3 this gives (72 + 31) / 32 = 3
  // units, so 12 bytes: 9 of pixels and 3 of padding.
  const int row = ((w * 24 + 31) / 32) * 4;
  Add32(b, uint32_t(row * h));
  Add32(b, 3780);
  Add32(b, 3780);
  Add32(b, 0);
  Add32(b, 0);
  // The positive height in the header means the bottom row is stored first, so the rows are walked
  // backwards.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t c = topDown[size_t(y * w + x)];
      // Blue goes first, because a 24-bit DIB stores blue, green, red: 0xFF8000 becomes 00 80 FF.
      b.push_back(uint8_t(c));
      b.push_back(uint8_t(c >> 8));
      b.push_back(uint8_t(c >> 16));
    }
    for (int p = w * 3; p < row; ++p) b.push_back(0);
  }
  return b;
}

// WMF: optional placeable header, the 18-byte header, records, EOF.
class WmfBuilder {
 public:
  // Placeable header with the bounding box and units per inch.
  WmfBuilder(int left, int top, int right, int bottom, int inch, int objects = 8)
      : placeable_(true), box_{left, top, right, bottom}, inch_(inch), objects_(objects) {}
  // No placeable header.
  explicit WmfBuilder(int objects = 8) : placeable_(false), objects_(objects) {}

  // One record: function and 16-bit parameter words (given in file order).
  WmfBuilder& Rec(uint16_t func, const std::vector<int>& words) {
    // The size counts 16-bit words and includes itself (two words) and the function (one). MoveTo
    // with its two parameters therefore writes 5.
    Add32(recs_, uint32_t(3 + words.size()));
    Add16(recs_, func);
    for (int w : words) Add16(recs_, w);
    ++count_;
    return *this;
  }
  // A record with raw parameter bytes (padded to a word).
  WmfBuilder& Raw(uint16_t func, Bytes params) {
    // The size field can only express whole words, so an odd byte count would shift the records
    // that follow.
    if (params.size() & 1) params.push_back(0);
    Add32(recs_, uint32_t(3 + params.size() / 2));
    Add16(recs_, func);
    recs_.insert(recs_.end(), params.begin(), params.end());
    return *this;
  }
  // Bytes appended as they are (broken records).
  WmfBuilder& Bytes_(const Bytes& b) {
    recs_.insert(recs_.end(), b.begin(), b.end());
    return *this;
  }

  // Common records.
  WmfBuilder& Window(int x, int y, int w, int h) {
    // WMF stores the vertical value before the horizontal one, here and in MoveTo and LineTo. The
    // methods take the usual x, y order and swap it.
    Rec(0x020B, {y, x});
    return Rec(0x020C, {h, w});
  }
  WmfBuilder& Brush(uint32_t colorref, int style = 0, int hatch = 0) {
    // The 32-bit colour is split into two words, low word first, so that it reads as one
    // little-endian value in the file.
    return Rec(0x02FC, {style, int(colorref & 0xFFFF), int(colorref >> 16), hatch});
  }
  WmfBuilder& Pen(int style, int width, uint32_t colorref) {
    return Rec(0x02FA, {style, width, 0, int(colorref & 0xFFFF), int(colorref >> 16)});
  }
  // WMF creation records carry no index: a new object takes the lowest free slot. The index given
  // here and to Delete therefore depends on the order in which brushes, pens and fonts were
  // created and deleted.
  WmfBuilder& Select(int index) { return Rec(0x012D, {index}); }
  WmfBuilder& Delete(int index) { return Rec(0x01F0, {index}); }
  // The four edges are stored in reverse, bottom first and left last. Ellipse does the same.
  WmfBuilder& Rectangle(int l, int t, int r, int b) { return Rec(0x041B, {b, r, t, l}); }
  WmfBuilder& Ellipse(int l, int t, int r, int b) { return Rec(0x0418, {b, r, t, l}); }
  WmfBuilder& MoveTo(int x, int y) { return Rec(0x0214, {y, x}); }
  WmfBuilder& LineTo(int x, int y) { return Rec(0x0213, {y, x}); }
  WmfBuilder& Poly(uint16_t func, const std::vector<std::pair<int, int>>& pts) {
    // The point count leads, and the points follow as x, y, unlike the swapped order of MoveTo.
    std::vector<int> w{int(pts.size())};
    for (auto [x, y] : pts) {
      w.push_back(x);
      w.push_back(y);
    }
    return Rec(func, w);
  }
  WmfBuilder& Font(int height, const std::string& face, int weight = 400) {
    Bytes p;
    Add16(p, height);
    Add16(p, 0);
    Add16(p, 0);
    Add16(p, 0);
    Add16(p, weight);
    // Eight one-byte font attributes, all zero, stand between the weight and the face name. With
    // "Symbol" the parameters take 10 + 8 + 7 = 25 bytes, which Raw pads to 26.
    p.insert(p.end(), {0, 0, 0, 0, 0, 0, 0, 0});
    for (char c : face) p.push_back(uint8_t(c));
    p.push_back(0);
    return Raw(0x02FB, p);
  }

  Bytes Build(bool withEof = true) const {
    Bytes out;
    if (placeable_) {
      Add32(out, 0x9AC6CDD7);
      Add16(out, 0);
      for (int v : box_) Add16(out, v);
      Add16(out, inch_);
      Add32(out, 0);
      uint16_t sum = 0;
      // The checksum is the XOR of the ten words before it, so it has to be computed once those 20
      // bytes are in place and before anything else is appended.
      for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(out[i] | out[i + 1] << 8);
      Add16(out, sum);
    }
    // The file size is in words: 9 for the header, the records, and 3 for the end record. One
    // MoveTo with the end record gives 9 + 5 + 3 = 17.
    const size_t total = 9 + recs_.size() / 2 + (withEof ? 3 : 0);
    Add16(out, 1);
    Add16(out, 9);
    Add16(out, 0x0300);
    Add32(out, uint32_t(total));
    Add16(out, objects_);
    Add32(out, 16);
    Add16(out, 0);
    out.insert(out.end(), recs_.begin(), recs_.end());
    if (withEof) {
      Add32(out, 3);
      Add16(out, 0);
    }
    return out;
  }

 private:
  bool placeable_;
  int box_[4] = {0, 0, 0, 0};
  int inch_ = 96;
  int objects_;
  Bytes recs_;
  int count_ = 0;
};

// EMF: header (frame in 0.01 mm, reference device), records, EOF.
class EmfBuilder {
 public:
  // A frame of widthMm100 x heightMm100 hundredths of a millimetre on a
  // reference device of devW x devH pixels measuring mmW x mmH.
  EmfBuilder(int widthMm100, int heightMm100, int devW, int devH, int mmW, int mmH, int handles = 8)
      : frameW_(widthMm100), frameH_(heightMm100), devW_(devW), devH_(devH), mmW_(mmW), mmH_(mmH),
        handles_(handles) {}

  // Pads the parameters to four bytes and counts the padding in the size, which is in bytes and
  // includes the 8 bytes of type and size. Ten parameter bytes become 12 and the size field says
  // 20.
  EmfBuilder& Rec(uint32_t type, const Bytes& params) {
    Bytes p = params;
    while (p.size() % 4) p.push_back(0);
    Add32(recs_, type);
    Add32(recs_, uint32_t(8 + p.size()));
    recs_.insert(recs_.end(), p.begin(), p.end());
    ++count_;
    return *this;
  }
  EmfBuilder& Ints(uint32_t type, const std::vector<int32_t>& v) {
    Bytes p;
    for (int32_t x : v) Add32(p, uint32_t(x));
    return Rec(type, p);
  }
  // Appends without padding and without raising count_, so the header's record count leaves these
  // bytes out while its byte size includes them.
  EmfBuilder& Bytes_(const Bytes& b) {
    recs_.insert(recs_.end(), b.begin(), b.end());
    return *this;
  }
  // Unlike in WMF, the record names its own slot in the handle table. The caller picks the index
  // and passes the same number to Select.
  EmfBuilder& Brush(int index, uint32_t colorref) { return Ints(39, {index, 0, int32_t(colorref), 0}); }
  EmfBuilder& Pen(int index, int style, int width, uint32_t colorref) {
    return Ints(38, {index, style, width, 0, int32_t(colorref)});
  }
  EmfBuilder& Select(uint32_t index) { return Ints(37, {int32_t(index)}); }
  EmfBuilder& Rectangle(int l, int t, int r, int b) { return Ints(43, {l, t, r, b}); }
  EmfBuilder& Ellipse(int l, int t, int r, int b) { return Ints(42, {l, t, r, b}); }
  EmfBuilder& MoveTo(int x, int y) { return Ints(27, {x, y}); }
  EmfBuilder& LineTo(int x, int y) { return Ints(54, {x, y}); }
  // 32-bit (type 3/4...) or 16-bit (86/87...) point lists with bounds.
  EmfBuilder& Poly(uint32_t type, const std::vector<std::pair<int, int>>& pts) {
    Bytes p;
    for (int i = 0; i < 4; ++i) Add32(p, 0);
    Add32(p, uint32_t(pts.size()));
    // The type decides the coordinate width. A triangle takes 16 + 4 + 12 = 32 parameter bytes
    // with 16-bit points and 44 with 32-bit ones.
    const bool small = type >= 85;
    for (auto [x, y] : pts) {
      if (small) {
        Add16(p, x);
        Add16(p, y);
      } else {
        Add32(p, uint32_t(x));
        Add32(p, uint32_t(y));
      }
    }
    return Rec(type, p);
  }
  EmfBuilder& PolyPoly(uint32_t type, const std::vector<std::vector<std::pair<int, int>>>& polys) {
    Bytes p;
    for (int i = 0; i < 4; ++i) Add32(p, 0);
    size_t total = 0;
    for (auto& q : polys) total += q.size();
    Add32(p, uint32_t(polys.size()));
    Add32(p, uint32_t(total));
    // The sizes of all polygons come before the first point, and the points then follow as one
    // run. Two triangles give 2, 6, 3, 3 and then six points.
    for (auto& q : polys) Add32(p, uint32_t(q.size()));
    const bool small = type >= 85;
    for (auto& q : polys)
      for (auto [x, y] : q) {
        if (small) {
          Add16(p, x);
          Add16(p, y);
        } else {
          Add32(p, uint32_t(x));
          Add32(p, uint32_t(y));
        }
      }
    return Rec(type, p);
  }
  EmfBuilder& Transform(uint32_t type, float m11, float m12, float m21, float m22, float dx, float dy,
                        int mode = 0) {
    Bytes p;
    for (float f : {m11, m12, m21, m22, dx, dy}) AddF32(p, f);
    // Of the transform records only type 36 carries a mode after the six floats, so mode has no
    // effect with another type.
    if (type == 36) Add32(p, uint32_t(mode));
    return Rec(type, p);
  }
  // EMR_STRETCHDIBITS of a DIB (header + bits, 40-byte header, no table).
  EmfBuilder& StretchDib(int x, int y, int w, int h, const Bytes& dib, int srcW, int srcH,
                         uint32_t rop = 0x00CC0020) {
    Bytes p;
    for (int i = 0; i < 4; ++i) Add32(p, 0);
    for (int32_t v : {x, y, 0, 0, srcW, srcH}) Add32(p, uint32_t(v));
    // Offsets count from the start of the record, so the 8 bytes of type and size are added to the
    // 72 bytes of fixed fields. The DIB header starts at 80 and its bits at 120.
    const uint32_t fixed = 8 + 72;
    Add32(p, fixed);               // offBmiSrc
    Add32(p, 40);                  // cbBmiSrc
    Add32(p, fixed + 40);          // offBitsSrc
    // Needs a DIB of at least 40 bytes, since the unsigned subtraction would wrap for a shorter
    // one.
    Add32(p, uint32_t(dib.size() - 40));
    Add32(p, 0);                   // DIB_RGB_COLORS
    Add32(p, rop);
    Add32(p, uint32_t(w));
    Add32(p, uint32_t(h));
    p.insert(p.end(), dib.begin(), dib.end());
    return Rec(81, p);
  }

  Bytes Build(bool withEof = true) const {
    Bytes out;
    Add32(out, 1);
    Add32(out, 108);
    for (int v : {0, 0, 0, 0}) Add32(out, uint32_t(v));  // bounds
    for (int v : {0, 0, frameW_, frameH_}) Add32(out, uint32_t(v));
    Add32(out, 0x464D4520);
    Add32(out, 0x10000);
    // Unlike in WMF the size is in bytes: 108 for this header, the records, and 20 for the end
    // record.
    const size_t bytes = 108 + recs_.size() + (withEof ? 20 : 0);
    Add32(out, uint32_t(bytes));
    Add32(out, uint32_t(count_ + 2));
    Add16(out, handles_);
    Add16(out, 0);
    Add32(out, 0);
    Add32(out, 0);
    Add32(out, 0);
    for (int v : {devW_, devH_, mmW_, mmH_}) Add32(out, uint32_t(v));
    Add32(out, 0);
    Add32(out, 0);
    Add32(out, 0);
    // The device size is given again in micrometres, so it has to agree with the millimetres
    // above.
    Add32(out, uint32_t(mmW_ * 1000));
    Add32(out, uint32_t(mmH_ * 1000));
    out.insert(out.end(), recs_.begin(), recs_.end());
    if (withEof) {
      Add32(out, 14);
      Add32(out, 20);
      Add32(out, 0);
      Add32(out, 16);
      Add32(out, 20);
    }
    return out;
  }

 private:
  int frameW_, frameH_, devW_, devH_, mmW_, mmH_, handles_;
  Bytes recs_;
  int count_ = 0;
};

struct Played {
  TIEBitmap bitmap;
  TIOParamsVals params;
  bool aborted = false;
  std::string reason;
};

// The reader reports failure through pointers into out, so the caller checks out.aborted and
// out.reason. Nothing is reset here, so a Played used twice keeps an earlier abort.
inline void Play(Played& out, const Bytes& file, bool emf, bool parametersOnly = false,
                 metafile::TMetafileOptions options = {}) {
  TBorrowedMemoryStream in(file.data(), file.size());
  TProgressRec progress;
  progress.abortFlag = &out.aborted;
  progress.abortReason = &out.reason;
  if (emf)
    ReadEmfStream(in, &out.bitmap, out.params, parametersOnly, progress, options);
  else
    ReadWmfStream(in, &out.bitmap, out.params, parametersOnly, progress, options);
}

// 0xRRGGBB of a pixel.
inline uint32_t Px(TIEBitmap& b, int x, int y) {
  const TRGB c = b.GetPixel24(x, y);
  return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

// Pixels of the rectangle [x0, x1) x [y0, y1) that differ from colour.
inline int CountOff(TIEBitmap& b, int x0, int y0, int x1, int y1, uint32_t colour) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (Px(b, x, y) != colour) ++n;
  return n;
}

}  // namespace lumora::mftest
