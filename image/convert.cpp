// TIEBitmap pixel-format conversion. The image is handed to a temporary
// bitmap, a buffer of the same size is allocated in the target format and the
// rows are converted one by one, so every storage location works.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "image/bitmap.h"
#include "image/colorspace.h"
#include "image/quantizer.h"

namespace lumora {

namespace {

// Ordered-dither matrix, rows indexed by x mod 8.
constexpr uint8_t kDither[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21}};

// Rows are plain byte arrays, so a word or float may start at an odd address; memcpy reads it
// without an alignment or aliasing problem. The value is in the machine's own byte order.
inline uint16_t Rd16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Wr16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline float RdF(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void WrF(uint8_t* p, float v) { std::memcpy(p, &v, 4); }
// The clamp comes before the cast because converting a double outside the target's range is
// undefined in C++. The cast drops the fraction, so 127.9 gives 127, while 300.0 gives 255 and
// -4.0 gives 0.
inline uint8_t ClampByte(double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); }
inline uint16_t ClampWord(double v) { return uint16_t(std::clamp(v, 0.0, 65535.0)); }


// Converts one source row of any format to ie24RGB (blue, green, red).
void RowTo24(TIEBitmap& src, const uint8_t* s, TRGB* d, int w) {
  switch (src.PixelFormat()) {
    case ie1g:
      for (int x = 0; x < w; ++x) {
        // The leftmost pixel sits in the top bit of its byte. For x = 10 the byte is s[1] and the
        // shift is 5, which tests mask 0x20.
        const uint8_t v = ((s[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
        d[x] = TRGB{v, v, v};
      }
      break;
    case ie8p: {
      const TRGB* pal = src.Palette();
      for (int x = 0; x < w; ++x) d[x] = pal[s[x]];
      break;
    }
    case ie8g:
      for (int x = 0; x < w; ++x) d[x] = TRGB{s[x], s[x], s[x]};
      break;
    case ie16g: {
      const double lo = src.DisplayRangeMin(), hi = src.DisplayRangeMax();
      // With a display range set, the range is stretched over 0..255; with equal ends there is
      // nothing to divide by, so the high byte is taken instead.
      if (hi - lo != 0) {
        const int64_t ilo = int64_t(lo), ihi = int64_t(hi);
        for (int x = 0; x < w; ++x) {
          // The min and max let the range run backwards, which inverts the picture: from 3000 to
          // 1000, the value 1000 becomes 255 and 3000 becomes 0.
          const int64_t v = std::clamp<int64_t>(Rd16(s + 2 * x), std::min(ilo, ihi), std::max(ilo, ihi));
          // For a range of 1000 to 3000 the value 2000 gives 1000 / 2000 * 255 = 127.5, cut to
          // 127.
          const uint8_t g = ClampByte(std::trunc(double(v - ilo) / (hi - lo) * 255.0));
          d[x] = TRGB{g, g, g};
        }
      } else {
        for (int x = 0; x < w; ++x) {
          const uint8_t g = uint8_t(Rd16(s + 2 * x) >> 8);
          d[x] = TRGB{g, g, g};
        }
      }
      break;
    }
    case ie24RGB: std::memcpy(d, s, size_t(w) * 3); break;
    case ie32f:
      for (int x = 0; x < w; ++x) {
        // Floats are taken as 0.0 to 1.0: 0.5 gives 127, and values beyond either end stop at 0 or
        // 255.
        const uint8_t g = ClampByte(std::trunc(double(RdF(s + 4 * x)) * 255.0));
        d[x] = TRGB{g, g, g};
      }
      break;
    case ieCMYK: IECMYK2RGBRow(reinterpret_cast<const TCMYK*>(s), d, w); break;
    case ieRGB48:
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = s + 6 * x;
        // The words lie in the order red, green, blue, while TRGB is filled blue first, so the
        // offsets run 4, 2, 0. The high byte survives: 0x1234 becomes 0x12.
        d[x] = TRGB{uint8_t(Rd16(p + 4) >> 8), uint8_t(Rd16(p + 2) >> 8), uint8_t(Rd16(p) >> 8)};
      }
      break;
    case ieCIELab:
      for (int x = 0; x < w; ++x) {
        TCIELab l;
        std::memcpy(&l, s + 3 * x, 3);
        d[x] = IELab2RGB(l);
      }
      break;
    case ie32RGB:
      // The fourth byte of the pixel is dropped here; RowFrom24 writes 255 there on the way back.
      for (int x = 0; x < w; ++x) d[x] = TRGB{s[4 * x], s[4 * x + 1], s[4 * x + 2]};
      break;
    // A black row replaces whatever d held, which matters because ConvertRows reuses one buffer
    // for all its rows.
    default: std::memset(d, 0, size_t(w) * 3); break;
  }
}

// ie24RGB row to a row-wise target format (not ie1g, not ie8p).
void RowFrom24(const TRGB* s, uint8_t* d, int w, TIEPixelFormat to) {
  switch (to) {
    case ie8g:
      for (int x = 0; x < w; ++x) d[x] = uint8_t(IELuminance(s[x]));
      break;
    case ie16g:
      // The weights add up to 257000, so after the division by 1000 a grey of value g becomes g *
      // 257: 255 reaches the full 65535 and 128 becomes 32896.
      for (int x = 0; x < w; ++x)
        Wr16(d + 2 * x, uint16_t((int64_t(s[x].r) * 54484 + int64_t(s[x].g) * 183241 + int64_t(s[x].b) * 19275) /
                                 1000));
      break;
    case ie32f:
      // The weights add up to 1.0, so white gives 1.0 and black 0.0.
      for (int x = 0; x < w; ++x)
        WrF(d + 4 * x, float((s[x].r * 0.2126 + s[x].g * 0.7152 + s[x].b * 0.0722) / 255.0));
      break;
    case ieCMYK: IERGB2CMYKRow(s, reinterpret_cast<TCMYK*>(d), w); break;
    case ieRGB48:
      for (int x = 0; x < w; ++x) {
        // Multiplying by 257 repeats the byte in both halves of the word, 0x80 to 0x8080. Black
        // and white thus reach both ends of the scale, and the high byte gives back the original
        // value.
        Wr16(d + 6 * x, uint16_t(s[x].r * 257));
        Wr16(d + 6 * x + 2, uint16_t(s[x].g * 257));
        Wr16(d + 6 * x + 4, uint16_t(s[x].b * 257));
      }
      break;
    case ieCIELab:
      for (int x = 0; x < w; ++x) {
        const TCIELab l = IERGB2Lab(s[x]);
        std::memcpy(d + 3 * x, &l, 3);
      }
      break;
    case ie32RGB:
      for (int x = 0; x < w; ++x) {
        d[4 * x] = s[x].b;
        d[4 * x + 1] = s[x].g;
        d[4 * x + 2] = s[x].r;
        d[4 * x + 3] = 255;
      }
      break;
    case ie24RGB: std::memcpy(d, s, size_t(w) * 3); break;
    default: break;
  }
}

// Direct rules of the conversion table for row-wise targets. Returns false
// when the pair has no rule of its own (the row then goes through ie24RGB).
bool RowDirect(TIEBitmap& src, const uint8_t* s, uint8_t* d, int w, TIEPixelFormat to) {
  const TIEPixelFormat from = src.PixelFormat();
  switch (from) {
    case ie1g: {
      auto bit = [&](int x) { return (s[x >> 3] >> (7 - (x & 7))) & 1; };
      switch (to) {
        case ie8g:
          for (int x = 0; x < w; ++x) d[x] = bit(x) ? 255 : 0;
          return true;
        case ie16g:
          for (int x = 0; x < w; ++x) Wr16(d + 2 * x, bit(x) ? 0xFFFF : 0);
          return true;
        case ie32f:
          for (int x = 0; x < w; ++x) WrF(d + 4 * x, bit(x) ? 1.0f : 0.0f);
          return true;
        case ieRGB48:
          for (int x = 0; x < w; ++x) {
            const uint16_t v = bit(x) ? 0xFFFF : 0;
            Wr16(d + 6 * x, v);
            Wr16(d + 6 * x + 2, v);
            Wr16(d + 6 * x + 4, v);
          }
          return true;
        default: return false;  // 24/32 through the ie24RGB row (same result)
      }
    }
    case ie8p: {
      const TRGB* pal = src.Palette();
      switch (to) {
        case ie8g:
          for (int x = 0; x < w; ++x) {
            const TRGB c = pal[s[x]];
            // The weights add up to 100, so a grey entry keeps its value. Red 200, green 100, blue
            // 50 gives (4200 + 7100 + 400) / 100 = 117.
            d[x] = uint8_t((c.r * 21 + c.g * 71 + c.b * 8) / 100);
          }
          return true;
        case ie16g:
        case ie32f:
        case ieRGB48:
        case ie24RGB:
        case ie32RGB: {
          // These rules are the ie24RGB rules applied to the palette colour.
          return false;
        }
        default: return false;
      }
    }
    case ie8g:
      switch (to) {
        case ie16g:
          // The byte fills both halves of the word, so 255 maps to 65535 and not to 65280 as a
          // plain shift would give.
          for (int x = 0; x < w; ++x) Wr16(d + 2 * x, uint16_t(s[x] * 257));
          return true;
        case ie32f:
          for (int x = 0; x < w; ++x) WrF(d + 4 * x, float(s[x] / 255.0));
          return true;
        case ieRGB48:
          for (int x = 0; x < w; ++x) {
            const uint16_t v = uint16_t(s[x] * 257);
            Wr16(d + 6 * x, v);
            Wr16(d + 6 * x + 2, v);
            Wr16(d + 6 * x + 4, v);
          }
          return true;
        default: return false;
      }
    case ie16g:
      switch (to) {
        case ie8g:
          // The display range plays no part in this rule or the ie32RGB one below. An ie24RGB
          // target has no rule here and goes through RowTo24, which applies the range: with 0 to
          // 4095 set, the value 4095 becomes 255 there but 15 here.
          for (int x = 0; x < w; ++x) d[x] = uint8_t(Rd16(s + 2 * x) >> 8);
          return true;
        case ie32RGB:
          for (int x = 0; x < w; ++x) {
            const uint8_t g = uint8_t(Rd16(s + 2 * x) >> 8);
            d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = g;
            d[4 * x + 3] = 255;
          }
          return true;
        case ie32f:
          // Dividing by 65535 makes the largest word exactly 1.0, and the ie32f rule for ie16g
          // multiplies by the same number.
          for (int x = 0; x < w; ++x) WrF(d + 4 * x, float(Rd16(s + 2 * x) / 65535.0));
          return true;
        case ieRGB48:
          for (int x = 0; x < w; ++x) {
            const uint16_t v = Rd16(s + 2 * x);
            Wr16(d + 6 * x, v);
            Wr16(d + 6 * x + 2, v);
            Wr16(d + 6 * x + 4, v);
          }
          return true;
        default: return false;
      }
    case ie32f:
      switch (to) {
        case ie16g:
          // The arithmetic is done in double, then cut and clamped: 0.5 gives 32767, 1.5 gives
          // 65535 and a negative value gives 0.
          for (int x = 0; x < w; ++x) Wr16(d + 2 * x, ClampWord(std::trunc(double(RdF(s + 4 * x)) * 65535.0)));
          return true;
        case ieRGB48:
          for (int x = 0; x < w; ++x) {
            const uint16_t v = ClampWord(std::trunc(double(RdF(s + 4 * x)) * 65535.0));
            Wr16(d + 6 * x, v);
            Wr16(d + 6 * x + 2, v);
            Wr16(d + 6 * x + 4, v);
          }
          return true;
        case ie8g:
          for (int x = 0; x < w; ++x) d[x] = ClampByte(std::trunc(double(RdF(s + 4 * x)) * 255.0));
          return true;
        default: return false;
      }
    case ieRGB48:
      switch (to) {
        case ie8g:
          for (int x = 0; x < w; ++x) {
            const uint8_t* p = s + 6 * x;
            // Each word is first reduced to its high byte, then weighted as in the palette rule,
            // red being the first word. White gives 255 * 100 / 100 = 255.
            d[x] = uint8_t(((Rd16(p) / 256) * 21 + (Rd16(p + 2) / 256) * 71 + (Rd16(p + 4) / 256) * 8) / 100);
          }
          return true;
        case ie16g:
          for (int x = 0; x < w; ++x) {
            const uint8_t* p = s + 6 * x;
            // All 16 bits take part here, with weights adding up to 1000, so equal words come out
            // unchanged.
            Wr16(d + 2 * x, uint16_t((int64_t(Rd16(p)) * 212 + int64_t(Rd16(p + 2)) * 713 +
                                      int64_t(Rd16(p + 4)) * 75) /
                                     1000));
          }
          return true;
        case ie32f:
          for (int x = 0; x < w; ++x) {
            const uint8_t* p = s + 6 * x;
            WrF(d + 4 * x,
                float((Rd16(p) * 0.2126 / 256 + Rd16(p + 2) * 0.7152 / 256 + Rd16(p + 4) * 0.0722 / 256) / 255));
          }
          return true;
        default: return false;
      }
    // Sources in ie24RGB, ie32RGB, ieCMYK and ieCIELab have no direct rule and go through ie24RGB.
    default: return false;
  }
}

}  // namespace

// Pixels move to a local bitmap, this one is allocated afresh in the new format, and ConvertRows
// fills it from the local. A request for the present format, ieNull or a number at or above
// kPixelFormatCount returns before the pixels are touched. A failed allocation shows only in the
// format staying as it was, which is how ConvertLegacy detects it.
void TIEBitmap::ConvertTo(TIEPixelFormat format) {
  SyncFromLegacy();
  if (format == format_ || format == ieNull || int(format) >= kPixelFormatCount) return;
  if (IsEmpty()) {
    // There are no pixels to convert, but an empty legacy store can still take on the new format
    // for later use; this is done for ie1g and ie24RGB alone.
    if (location_ == ieTBitmap && vcl_) {
      if (format == ie1g) vcl_->SetPixelFormat(pf1bit);
      else if (format == ie24RGB) vcl_->SetPixelFormat(pf24bit);
    }
    return;
  }
  if (location_ == ieTBitmap) {
    ConvertLegacy(format);
    return;
  }

  TIEBitmap source;
  MoveDataTo(&source);
  // Settings stay with this bitmap.
  rowAlign_ = source.rowAlign_;
  location_ = source.location_;
  fileStorageThreshold_ = source.fileStorageThreshold_;
  isAlphaChannel_ = source.isAlphaChannel_;
  access_ = source.access_;
  monoConversion_ = source.monoConversion_;
  quantizeColors_ = source.quantizeColors_;
  displayRangeMin_ = source.displayRangeMin_;
  displayRangeMax_ = source.displayRangeMax_;
  display_ = source.display_;
  allocationMethod_ = source.allocationMethod_;
  // The alpha channel is not converted. It is held in a local pointer and detached from source, so
  // it stays out of source's clean-up, and is attached again on both the failing and the normal
  // way out.
  TIEBitmap* alpha = source.alpha_;
  source.alpha_ = nullptr;

  if (!Allocate(source.width_, source.height_, format)) {
    // Not enough room for the new format: keep the image as it was.
    source.MoveDataTo(this);
    alpha_ = alpha;
    return;
  }
  // Both bitmaps must be alive here: source holds the old pixels until this function returns.
  ConvertRows(source);
  alpha_ = alpha;
}

void TIEBitmap::ConvertLegacy(TIEPixelFormat format) {
  // The legacy store holds 1, 8, 24 and 32 bits: convert in memory and bring
  // the result back when the store can hold it. A caller's store gets the
  // converted pixels written into it.
  TBitmap* borrowed = externalTBitmap_ ? vcl_ : nullptr;
  // Once the image is in memory, the ConvertTo call below takes its ordinary path and cannot come
  // back here. If the location did not change, the move failed and the image is left alone.
  ChangeLocation(ieMemory);
  if (location_ == ieTBitmap) return;
  ConvertTo(format);
  const bool storable =
      format == ie1g || format == ie8g || format == ie8p || format == ie24RGB || format == ie32RGB;
  // Formats such as ie16g or ieCMYK stay in memory, as does the image when the conversion failed;
  // a caller's store is then not written to below.
  if (!storable || format_ != format) return;
  if (!borrowed) {
    ChangeLocation(ieTBitmap);
    return;
  }
  try {
    // The store is emptied before its format changes, so no old pixels have to be carried over,
    // and gets its size last.
    borrowed->SetSize(0, 0);
    borrowed->SetPixelFormat(format == ie1g ? pf1bit
                             : format == ie24RGB ? pf24bit
                             : format == ie32RGB ? pf32bit
                                                 : pf8bit);
    borrowed->SetSize(width_, height_);
  } catch (const std::exception& e) {
    // The converted image is still complete in memory at this point; just the link back to the
    // caller's store is not made.
    lastError_ = e.what();
    return;
  }
  if (format == ie8g)
    for (int i = 0; i < 256; ++i) borrowed->SetPaletteEntry(i, TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
  if (format == ie8p)
    for (int i = 0; i < 256; ++i) borrowed->SetPaletteEntry(i, PaletteEntry(i));
  if (format == ie1g) {
    // Bit 0 is black and bit 1 white, matching how the ie1g rows are read in this code.
    borrowed->SetPaletteEntry(0, TRGB{0, 0, 0});
    borrowed->SetPaletteEntry(1, TRGB{255, 255, 255});
  }
  // The two row lengths may differ through alignment, so the shorter one bounds the copy.
  const size_t n = size_t(std::min(rowLen_, borrowed->RowLen()));
  for (int y = 0; y < height_; ++y) std::memcpy(borrowed->ScanLine(y), Row(y), n);
  // The alpha channel is set aside while the bitmap switches over to the store, then attached
  // again, as in ConvertTo.
  TIEBitmap* alpha = alpha_;
  alpha_ = nullptr;
  WrapVclBitmap(borrowed, true);
  alpha_ = alpha;
}

// Expects this bitmap to be allocated already with the size of src. Targets ie1g and ie8p need
// data from the whole image, or neighbouring pixels packed in one byte, and have their own
// methods; the rest are converted row by row.
void TIEBitmap::ConvertRows(TIEBitmap& src) {
  const int w = width_, h = height_;
  const TIEPixelFormat from = src.PixelFormat(), to = format_;

  if (to == ie1g) {
    ConvertToMono(src);
    return;
  }
  if (to == ie8p) {
    ConvertToPalette(src);
    return;
  }

  const uint8_t saveT = access_, saveS = src.access_;
  // The target is write-only because its old content is of no use: TIEFileBuffer::Map does not
  // load a block without iefRead. The previous modes are put back after both flushes.
  access_ = iefWrite;
  src.access_ = iefRead;
  std::vector<TRGB> tmp(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src.Row(y);
    uint8_t* d = Row(y);
    // A row that could not be obtained is skipped and the remaining rows are still converted.
    if (!s || !d) continue;
    // The direct rule is tried first; otherwise an ie24RGB source feeds RowFrom24 as it is, and
    // other sources pass through tmp.
    if (RowDirect(src, s, d, w, to)) continue;
    if (from == ie24RGB) {
      RowFrom24(reinterpret_cast<const TRGB*>(s), d, w, to);
    } else {
      RowTo24(src, s, tmp.data(), w);
      RowFrom24(tmp.data(), d, w, to);
    }
  }
  FlushFileRow();
  src.FlushFileRow();
  access_ = saveT;
  src.access_ = saveS;
}

// Bilevel and grey sources get a fixed palette and their indices follow straight from the pixel
// values. Colour sources need two passes over the image, one to build the palette and one to look
// up the indices.
void TIEBitmap::ConvertToPalette(TIEBitmap& src) {
  const int w = width_, h = height_;
  const TIEPixelFormat from = src.PixelFormat();
  const uint8_t saveT = access_;
  access_ = iefWrite;
  std::fill(palette_.begin(), palette_.end(), 0);

  // Entry i becomes the grey (i, i, i), so an 8-bit grey value is its own index.
  auto grayRamp = [&]() {
    for (int i = 0; i < 256; ++i) std::memset(&palette_[size_t(i) * 3], i, 3);
  };
  switch (from) {
    case ie1g:
      // Entry 1 occupies bytes 3 to 5 and turns white; entry 0 stays black from the fill above.
      // The bit value then serves as the index.
      std::memset(&palette_[3], 255, 3);
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = src.Row(y);
        uint8_t* d = Row(y);
        for (int x = 0; x < w; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
      }
      break;
    case ie8g:
      grayRamp();
      for (int y = 0; y < h; ++y) std::memcpy(Row(y), src.Row(y), size_t(w));
      break;
    case ie16g:
      grayRamp();
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = src.Row(y);
        uint8_t* d = Row(y);
        for (int x = 0; x < w; ++x) d[x] = uint8_t(Rd16(s + 2 * x) >> 8);
      }
      break;
    case ie32f:
      grayRamp();
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = src.Row(y);
        uint8_t* d = Row(y);
        for (int x = 0; x < w; ++x) d[x] = ClampByte(std::trunc(double(RdF(s + 4 * x)) * 255.0));
      }
      break;
    default: {
      // Through the colour quantizer, on an ie24RGB image.
      TIEBitmap* rgb = &src;
      TIEBitmap copy;
      if (from != ie24RGB) {
        // The intermediate image takes over the storage settings of the source, so a large
        // file-based image does not have to be expanded in memory.
        copy.location_ = src.location_;
        copy.fileStorageThreshold_ = src.fileStorageThreshold_;
        if (!copy.Allocate(w, h, ie24RGB)) break;
        copy.access_ = iefWrite;
        for (int y = 0; y < h; ++y) RowTo24(src, src.Row(y), reinterpret_cast<TRGB*>(copy.Row(y)), w);
        copy.FlushFileRow();
        // The copy was written with iefWrite alone; 3 is iefRead and iefWrite together, needed now
        // that its rows are to be read back.
        copy.access_ = 3;
        rgb = &copy;
      }
      // The requested number of colours is held within 1 to 256, since an index has to fit one
      // byte. The palette still has 256 entries, with the ones not filled left black.
      const int n = std::clamp(quantizeColors_, 1, 256);
      std::vector<TRGB> pal(256, TRGB{0, 0, 0});
      TIEQuantizer q(rgb, n, pal.data());
      std::memcpy(palette_.data(), pal.data(), 768);
      std::vector<TRGB> row(static_cast<size_t>(w));
      for (int y = 0; y < h; ++y) {
        std::memcpy(row.data(), rgb->Row(y), size_t(w) * 3);
        uint8_t* d = Row(y);
        uint32_t lastColour = 0xFFFFFFFFu;
        int lastIndex = 0;
        for (int x = 0; x < w; ++x) {
          const uint32_t c = PackRGB(row[size_t(x)]);
          // Runs of one colour reuse the last index, so the quantizer is asked once per run and
          // not once per pixel. The memory starts anew with each row.
          if (c != lastColour) {
            lastColour = c;
            lastIndex = std::clamp(q.ColorIndex(c), 0, 255);
          }
          d[x] = uint8_t(lastIndex);
        }
      }
      rgb->FlushFileRow();
      break;
    }
  }
  FlushFileRow();
  src.FlushFileRow();
  access_ = saveT;
}

// Two methods, chosen by monoConversion_: 0 compares each pixel with a fixed 8 by 8 pattern, other
// values compare it with one threshold taken from the whole image. In both, a set bit means white.
void TIEBitmap::ConvertToMono(TIEBitmap& src) {
  const int w = width_, h = height_;
  const TIEPixelFormat from = src.PixelFormat();
  const uint8_t saveT = access_;
  access_ = iefWrite;

  if (from == ie1g) {
    for (int y = 0; y < h; ++y) std::memcpy(Row(y), src.Row(y), size_t(std::min(rowLen_, src.RowLen())));
    FlushFileRow();
    access_ = saveT;
    return;
  }

  std::vector<TRGB> rgb(static_cast<size_t>(w));
  if (monoConversion_ == 0) {
    // Ordered dither on the 0..63 scale. A pixel at the top of the scale
    // (all channels 251 or more) counts as level 64 and is always white, so
    // white areas stay white.
    std::vector<int> level(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src.Row(y);
      switch (from) {
        case ie8g:
          // A value of 250 gives level 62 and stays black on the cells 62 and 63; 251 is lifted to
          // 64, above the largest cell.
          for (int x = 0; x < w; ++x) level[size_t(x)] = s[x] >= 251 ? 64 : s[x] >> 2;
          break;
        case ie16g:
          for (int x = 0; x < w; ++x) {
            const uint16_t v = Rd16(s + 2 * x);
            // Shifting by 10 equals the high byte shifted by 2, so ie16g dithers like ie8g and the
            // display range has no influence.
            level[size_t(x)] = (v >> 8) >= 251 ? 64 : v >> 10;
          }
          break;
        case ie32f:
          for (int x = 0; x < w; ++x) {
            const int g = ClampByte(std::trunc(double(RdF(s + 4 * x)) * 255.0));
            level[size_t(x)] = g >= 251 ? 64 : g >> 2;
          }
          break;
        default:
          RowTo24(src, s, rgb.data(), w);
          for (int x = 0; x < w; ++x) {
            const TRGB c = rgb[size_t(x)];
            level[size_t(x)] = (c.r >= 251 && c.g >= 251 && c.b >= 251) ? 64 : IELuminance(c) >> 2;
          }
          break;
      }
      uint8_t* d = Row(y);
      std::memset(d, 0, size_t(rowLen_));
      // The row was cleared because bits are only switched on here. The comparison is strict:
      // level 0 never beats a cell, and grey 128, level 32, beats the 32 cells from 0 to 31,
      // giving half white. For x = 10 the bit is 0x20 of d[1].
      for (int x = 0; x < w; ++x)
        if (kDither[x & 7][y & 7] < level[size_t(x)]) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  } else {
    // Threshold at the luminance of the mean colour.
    int64_t sr = 0, sg = 0, sb = 0;
    // The sums are 64-bit: at 255 per pixel a signed 32-bit sum would overflow after about 8.4
    // million pixels.
    for (int y = 0; y < h; ++y) {
      RowTo24(src, src.Row(y), rgb.data(), w);
      for (int x = 0; x < w; ++x) {
        sr += rgb[size_t(x)].r;
        sg += rgb[size_t(x)].g;
        sb += rgb[size_t(x)].b;
      }
    }
    // ConvertTo returns early for an empty image, so the count is not zero when called from there.
    const int64_t count = int64_t(w) * h;
    const int threshold = IELuminance(int(sr / count), int(sg / count), int(sb / count));
    // The rows are converted a second time, because the threshold is known only after the last
    // row. With two grey pixels 0 and 200 the mean is 100, so the first turns black and the second
    // white.
    for (int y = 0; y < h; ++y) {
      RowTo24(src, src.Row(y), rgb.data(), w);
      uint8_t* d = Row(y);
      std::memset(d, 0, size_t(rowLen_));
      for (int x = 0; x < w; ++x)
        if (IELuminance(rgb[size_t(x)]) >= threshold) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
  FlushFileRow();
  src.FlushFileRow();
  access_ = saveT;
}

}  // namespace lumora
