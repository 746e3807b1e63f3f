// BMP reader: file header, the OS/2 and Windows info headers, colour tables,
// 1/4/8/16/24/32 bits per pixel, RLE4, RLE8 and bit fields.
#include "codecs/bmp/bmp.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "image/ioparams.h"

namespace lumora {

namespace {

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Largest width or height taken from a file; beyond this the row lengths of
// the image buffer would not fit its integer fields.
constexpr int64_t kMaxDimension = int64_t(1) << 28;

// Pixels per metre to dots per inch, rounded to nearest with ties to even;
// no usable value gives the default resolution.
int PpmToDpi(int32_t ppm, int defaultDpi) {
  double v = std::nearbyint(double(ppm) / 100.0 * 2.54);
  if (v < 1 || v > 1e7) return defaultDpi;
  return int(v);
}

// One channel of a bit-field pixel: the bits of the mask, scaled to 0..255.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint64_t max = 0;  // mask >> shift
  std::vector<uint8_t> table;  // value -> 0..255 when max is small

  void Set(uint32_t m) {
    mask = m;
    shift = m ? std::countr_zero(m) : 0;
    max = m ? (uint64_t(m) >> shift) : 0;
    table.clear();
    if (max > 0 && max < 65536) {
      table.resize(size_t(max) + 1);
      for (uint64_t v = 0; v <= max; ++v) table[size_t(v)] = uint8_t((v * 255 + max / 2) / max);
    }
  }
  uint8_t Get(uint32_t v) const {
    if (!mask) return 0;
    uint64_t c = (uint64_t(v) & mask) >> shift;
    if (!table.empty()) return table[size_t(c)];
    return uint8_t((c * 255 + max / 2) / max);
  }
};

struct BmpHeader {
  uint32_t headerSize = 0;
  int64_t width = 0, height = 0;
  bool topDown = false;
  int bitCount = 0;
  uint32_t compression = 0;
  int32_t xppm = 0, yppm = 0;
  uint32_t colorsUsed = 0;
  bool os2v1 = false;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool masksInHeader = false;
  bool alphaMaskInHeader = false;
};

// Writes decoded pixels into the image: file row y goes to image row
// Height-1-y (bottom-up files) or y (top-down files). The row pointer is
// fetched again whenever the row changes, so file-backed images work.
class PixelSink {
 public:
  PixelSink(TIEBitmap* bitmap, int width, int height, bool topDown, bool native, const TRGB* palette,
            int paletteCount)
      : bmp_(bitmap), w_(width), h_(height), topDown_(topDown), native_(native), pal_(palette),
        palCount_(paletteCount) {}

  uint8_t* Row(int fileRow) {
    if (fileRow != curRow_) {
      row_ = bmp_->Row(topDown_ ? fileRow : h_ - 1 - fileRow);
      curRow_ = fileRow;
    }
    return row_;
  }
  // Stores palette index idx at (x, fileRow); x and fileRow are in range.
  void PutIndex(int x, int fileRow, uint8_t idx) {
    uint8_t* r = Row(fileRow);
    if (idx >= palCount_) badIndex_ = true;
    if (native_) {
      r[x] = idx;
    } else {
      std::memcpy(r + 3 * x, &pal_[idx], 3);
    }
  }
  bool BadIndex() const { return badIndex_; }
  int Width() const { return w_; }
  int Height() const { return h_; }

 private:
  TIEBitmap* bmp_;
  int w_, h_;
  bool topDown_, native_;
  const TRGB* pal_;
  int palCount_;
  int curRow_ = -1;
  uint8_t* row_ = nullptr;
  bool badIndex_ = false;
};

enum class RleEnd { Done, Truncated, PastImage, Aborted };

// Decodes RLE8 (rle4 false) or RLE4 data. Pixels beyond a row's end are
// dropped; pixel data below the last row stops the decoding.
RleEnd DecodeRle(const uint8_t* d, size_t len, bool rle4, PixelSink& sink, TProgressRec& progress) {
  const int w = sink.Width(), h = sink.Height();
  size_t p = 0;
  int64_t x = 0, y = 0;
  auto put = [&](uint8_t idx) {
    if (x < w) sink.PutIndex(int(x), int(y), idx);
    ++x;
  };
  auto complete = [&] { return y >= h || (y == h - 1 && x >= w); };
  while (true) {
    if (len - p < 2) return complete() ? RleEnd::Done : RleEnd::Truncated;
    uint8_t count = d[p], value = d[p + 1];
    p += 2;
    if (count > 0) {
      if (y >= h) return RleEnd::PastImage;
      if (x >= w) {
        x += count;
        continue;
      }
      if (rle4) {
        uint8_t hi = value >> 4, lo = value & 15;
        for (int k = 0; k < count; ++k) put((k & 1) ? lo : hi);
      } else {
        for (int k = 0; k < count; ++k) put(value);
      }
      continue;
    }
    switch (value) {
      case 0:  // end of row
        ++y;
        x = 0;
        if (y <= h) progress.Report(y, h);
        if (progress.Aborted()) return RleEnd::Aborted;
        break;
      case 1:  // end of image
        return RleEnd::Done;
      case 2:  // delta
        if (len - p < 2) return complete() ? RleEnd::Done : RleEnd::Truncated;
        x += d[p];
        y += d[p + 1];
        p += 2;
        break;
      default: {  // absolute run of `value` pixels
        const int n = value;
        const size_t bytes = rle4 ? size_t(n + 1) / 2 : size_t(n);
        if (y >= h) return RleEnd::PastImage;
        const size_t avail = std::min(bytes, len - p);
        if (rle4) {
          for (int k = 0; k < n && size_t(k / 2) < avail; ++k) {
            uint8_t b = d[p + k / 2];
            put((k & 1) ? (b & 15) : (b >> 4));
          }
        } else {
          for (size_t k = 0; k < avail; ++k) put(d[p + k]);
        }
        if (avail < bytes) return RleEnd::Truncated;
        p += bytes + (bytes & 1);
        if (p > len) p = len;
        break;
      }
    }
  }
}

}  // namespace

void ReadBMP(TStream& stream, TIEBitmap* bitmap, int64_t dataSize, bool ignoreAlpha, TIEMask* mask,
             bool headerless, bool parametersOnly, TProgressRec& progress, TIOParamsVals& params) {
  const int64_t start = stream.Position();
  const int64_t streamSize = stream.Size();
  if (mask) mask->Free();  // only this file's transparency goes back
  if (start < 0 || streamSize < 0) {
    progress.Abort("BMP: the stream cannot be read");
    return;
  }

  // ---- file header
  uint32_t bfOffBits = 0;
  int64_t bfSize = 0;
  if (!params.BmpNoFileHeader && !headerless) {
    uint8_t fh[14];
    if (!stream.ReadBuffer(fh, 14)) {
      progress.Abort("BMP: truncated file header");
      return;
    }
    if (Get16(fh) != 0x4D42) {
      progress.Abort("BMP: missing \"BM\" signature");
      return;
    }
    bfSize = Get32(fh + 2);
    bfOffBits = Get32(fh + 10);
  } else {
    bfSize = streamSize - start;
  }
  if (dataSize <= 0 && bfSize != 0) dataSize = bfSize;

  // ---- info header
  const int64_t infoPos = stream.Position();
  uint8_t hs[4];
  if (!stream.ReadBuffer(hs, 4) || stream.Seek(infoPos, TSeekOrigin::Begin) != infoPos) {
    progress.Abort("BMP: truncated info header");
    return;
  }
  params.FreeColorMap();
  BmpHeader hd;
  hd.headerSize = Get32(hs);
  if (hd.headerSize < 12 || int64_t(hd.headerSize) > streamSize - infoPos) {
    progress.Abort(hd.headerSize < 12 ? "BMP: invalid info header size " + std::to_string(hd.headerSize)
                                      : "BMP: truncated info header");
    return;
  }
  int paletteEntrySize = 4;
  if (hd.headerSize == 12) {
    uint8_t b[12];
    if (!stream.ReadBuffer(b, 12)) {
      progress.Abort("BMP: truncated info header");
      return;
    }
    hd.os2v1 = true;
    hd.width = Get16(b + 4);
    hd.height = Get16(b + 6);
    hd.bitCount = Get16(b + 10);
    paletteEntrySize = 3;
    params.BmpVersion = 2;
  } else {
    uint8_t b[64];
    std::memset(b, 0, sizeof b);
    const uint32_t take = std::min<uint32_t>(hd.headerSize, 64);
    if (!stream.ReadBuffer(b, take)) {
      progress.Abort("BMP: truncated info header");
      return;
    }
    if (hd.headerSize > 64 && !stream.SetPosition(infoPos + hd.headerSize)) {
      progress.Abort("BMP: truncated info header");
      return;
    }
    int32_t h = int32_t(Get32(b + 8));
    hd.width = int32_t(Get32(b + 4));
    hd.height = h;
    if (h < 0) {
      hd.height = -int64_t(h);
      hd.topDown = true;
    }
    hd.bitCount = Get16(b + 14);
    hd.compression = Get32(b + 16);
    hd.xppm = int32_t(Get32(b + 24));
    hd.yppm = int32_t(Get32(b + 28));
    hd.colorsUsed = Get32(b + 32);
    // Version 4 and 5 headers (and the 52/56-byte variants) carry the bit
    // field masks inside the header; the 64-byte OS/2 header does not.
    if (hd.headerSize >= 52 && hd.headerSize != 64) {
      hd.masksInHeader = true;
      hd.masks[0] = Get32(b + 40);
      hd.masks[1] = Get32(b + 44);
      hd.masks[2] = Get32(b + 48);
      if (hd.headerSize >= 56) {
        hd.alphaMaskInHeader = true;
        hd.masks[3] = Get32(b + 52);
      }
    }
    params.BmpVersion = hd.headerSize == 40 ? 1 : hd.headerSize == 64 ? 3 : 0;
  }

  // ---- what the file holds
  const int bits = hd.bitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    progress.Abort("BMP: unsupported bit count " + std::to_string(bits), TIEResult::Unsupported);
    return;
  }
  switch (hd.compression) {
    case 0: break;
    case 1:
      if (bits != 8) {
        progress.Abort("BMP: RLE8 compression with " + std::to_string(bits) + " bits per pixel");
        return;
      }
      break;
    case 2:
      if (bits != 4) {
        progress.Abort("BMP: RLE4 compression with " + std::to_string(bits) + " bits per pixel");
        return;
      }
      break;
    case 3:
      if (bits != 16 && bits != 32) {
        progress.Abort("BMP: bit field compression with " + std::to_string(bits) + " bits per pixel");
        return;
      }
      break;
    default:
      progress.Abort("BMP: unsupported compression " + std::to_string(hd.compression), TIEResult::Unsupported);
      return;
  }
  if (hd.width < 0 || hd.width > kMaxDimension || hd.height > kMaxDimension) {
    progress.Abort("BMP: invalid image size");
    return;
  }

  params.Width = params.StoredWidth = int(hd.width);
  params.Height = params.StoredHeight = int(hd.height);
  switch (bits) {
    case 32: params.BitsPerSample = 8; params.SamplesPerPixel = 4; break;
    case 24: params.BitsPerSample = 8; params.SamplesPerPixel = 3; break;
    case 16: params.BitsPerSample = 5; params.SamplesPerPixel = 3; break;
    default: params.BitsPerSample = bits; params.SamplesPerPixel = 1; break;
  }
  if (hd.os2v1) {
    params.SetDpiX(IEDefaultDpiX);
    params.SetDpiY(IEDefaultDpiY);
  } else {
    params.SetDpiX(PpmToDpi(hd.xppm, IEDefaultDpiX));
    params.SetDpiY(PpmToDpi(hd.yppm, IEDefaultDpiY));
  }

  // Bit field masks that follow a 40-byte (or shorter, or OS/2 2.x) header.
  if (hd.compression == 3 && !hd.masksInHeader) {
    uint8_t m[12];
    if (!stream.ReadBuffer(m, 12)) {
      progress.Abort("BMP: truncated bit field masks");
      return;
    }
    hd.masks[0] = Get32(m);
    hd.masks[1] = Get32(m + 4);
    hd.masks[2] = Get32(m + 8);
  }

  // ---- colour table
  int64_t colors;
  if (hd.os2v1) {
    colors = bits <= 8 ? (int64_t(1) << bits) : 0;
  } else {
    colors = hd.colorsUsed >= 257 ? 0 : hd.colorsUsed;
    if (colors == 0 && bits <= 8) colors = int64_t(1) << bits;
  }
  const int64_t paletteStart = stream.Position();
  if (bfOffBits != 0) {
    const int64_t dataPos = start + int64_t(bfOffBits);
    if (dataPos < paletteStart) {
      progress.Abort("BMP: pixel data offset points into the headers");
      return;
    }
    // A colour table cannot reach into the pixel data.
    colors = std::min<int64_t>(colors, (dataPos - paletteStart) / paletteEntrySize);
  }
  if (colors > 0) {
    std::vector<uint8_t> raw(size_t(colors * paletteEntrySize));
    if (!stream.ReadBuffer(raw.data(), int64_t(raw.size()))) {
      progress.Abort("BMP: truncated colour table");
      return;
    }
    params.ColorMap.resize(size_t(colors));
    for (int64_t i = 0; i < colors; ++i) {
      const uint8_t* e = raw.data() + i * paletteEntrySize;
      params.ColorMap[size_t(i)] = TRGB{e[0], e[1], e[2]};
    }
  }

  params.SetImageCount(1);
  params.BmpCompression = (hd.compression == 1 || hd.compression == 2) ? 1 : 0;

  if (bfOffBits != 0 && !stream.SetPosition(start + int64_t(bfOffBits))) {
    if (!parametersOnly) {
      progress.Abort("BMP: pixel data offset beyond the end of the file");
      return;
    }
  }
  if (hd.width == 0 || hd.height == 0 || parametersOnly) {
    if (!parametersOnly) progress.Abort("BMP: the image has no pixels");
    return;
  }
  if (!bitmap) {
    progress.Abort("BMP: no image to read into");
    return;
  }

  const int w = int(hd.width), h = int(hd.height);
  const int64_t pos = stream.Position();
  if (pos < 0 || pos > streamSize) {
    progress.Abort("BMP: pixel data offset beyond the end of the file");
    return;
  }
  const bool rle = hd.compression == 1 || hd.compression == 2;
  const int64_t fileRowLen = ((int64_t(w) * bits + 31) / 32) * 4;

  // How much pixel data there is, and whether it can justify the image.
  int64_t dataEnd = streamSize;
  if (dataSize > 0) dataEnd = std::min(streamSize, start + dataSize);
  if (dataEnd <= pos) dataEnd = streamSize;  // a size that ends before the data lies
  const int64_t available = dataEnd - pos;
  bool truncated = false;
  if (rle) {
    // A run of two bytes gives at most 255 pixels; allow that ratio plus a
    // small floor for images that deltas leave mostly undefined.
    if (int64_t(w) * h > available * 128 + (int64_t(1) << 20)) {
      progress.Abort("BMP: compressed data too short for the image size");
      return;
    }
  } else {
    // Uncompressed rows are read from the stream as far as it goes.
    const int64_t needed = fileRowLen * h;
    if (needed > streamSize - pos) {
      truncated = true;
      if (needed > (streamSize - pos) * 2 + 65536) {
        progress.Abort("BMP: file too short for the image size");
        return;
      }
    }
  }

  const bool native = params.NativePixelFormat;
  // 1-bit images stay one bit when their colour table is black and white (in
  // either order); any other table is decoded through the colours.
  const int palCount = params.ColorMapCount();
  bool mono = false, monoInvert = false;
  if (bits == 1) {
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    if (palCount == 0) {
      mono = true;
    } else if (palCount >= 2 && params.ColorMap[0] == black && params.ColorMap[1] == white) {
      mono = true;
    } else if (palCount >= 2 && params.ColorMap[0] == white && params.ColorMap[1] == black) {
      mono = true;
      monoInvert = true;
    }
  }
  const bool indexed = bits <= 8 && !mono;
  const bool toPalette = indexed && native;
  TIEPixelFormat format = mono ? ie1g : toPalette ? ie8p : ie24RGB;
  if (!bitmap->Allocate(w, h, format)) {
    progress.Abort("BMP: cannot allocate a " + std::to_string(w) + " x " + std::to_string(h) + " image",
                   TIEResult::OutOfMemory);
    return;
  }

  // Palette as 256 entries; missing entries are black.
  TRGB pal[256];
  std::memset(pal, 0, sizeof pal);
  for (int i = 0; i < std::min(palCount, 256); ++i) pal[i] = params.ColorMap[size_t(i)];
  if (toPalette) {
    for (int i = 0; i < 256; ++i) bitmap->SetPaletteEntry(i, pal[i]);
    bitmap->SetQuantizeColors(bits == 1 ? 2 : bits == 4 ? 16 : 256);
  }
  // Pixels the data never reaches (RLE skips, missing rows) show palette
  // entry 0, or black in direct-colour files.
  if (rle || truncated) {
    if (format == ie24RGB && indexed)
      bitmap->Fill(double(TRGBToColor(pal[0])));
    else
      bitmap->Fill(0);
  }

  progress.per = 100.0 / h;
  PixelSink sink(bitmap, w, h, hd.topDown, toPalette, pal, palCount);

  if (rle) {
    std::vector<uint8_t> data;
    try {
      data.resize(size_t(available));
    } catch (const std::bad_alloc&) {
      progress.Abort("BMP: cannot hold the compressed data");
      return;
    }
    int64_t got = stream.Read(data.data(), available);
    if (got < 0) got = 0;
    RleEnd end = DecodeRle(data.data(), size_t(got), hd.compression == 2, sink, progress);
    if (end == RleEnd::Truncated)
      progress.Abort("BMP: truncated RLE data", TIEResult::PartialImage);
    else if (end == RleEnd::PastImage)
      progress.Abort("BMP: RLE data runs past the end of the image");
    else if (end == RleEnd::Done && sink.BadIndex())
      progress.Abort("BMP: pixel index beyond the colour table");
    return;
  }

  // ---- uncompressed rows (and bit fields)
  // A header that declares an alpha mask (the 56-byte and version 4 and 5
  // headers) says itself that the pixels carry alpha; otherwise the fourth
  // byte is alpha only when asked for.
  const bool declaredAlpha = hd.alphaMaskInHeader && hd.masks[3] != 0 && (bits == 32 || bits == 16);
  const bool wantAlpha = (!ignoreAlpha || declaredAlpha) && mask != nullptr && (bits == 32 || bits == 16);
  Channel ch[4];
  bool standard32 = false;
  if (bits == 16 || bits == 32) {
    uint32_t m[4] = {hd.masks[0], hd.masks[1], hd.masks[2], hd.alphaMaskInHeader ? hd.masks[3] : 0u};
    if (hd.compression == 0) {
      if (bits == 16) {
        m[0] = 0x7C00;
        m[1] = 0x03E0;
        m[2] = 0x001F;
      } else {
        m[0] = 0xFF0000;
        m[1] = 0xFF00;
        m[2] = 0xFF;
      }
      m[3] = declaredAlpha ? hd.masks[3] : 0u;
    }
    standard32 = bits == 32 && m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF;
    for (int i = 0; i < 4; ++i) ch[i].Set(m[i]);
  }
  // 32-bit data in the usual layout keeps its fourth byte as alpha; other
  // bit field layouts take alpha from the alpha mask of the header.
  bool alphaOut = false;
  if (wantAlpha && (standard32 || ch[3].mask != 0)) {
    if (mask->Allocate(w, h, 8)) {
      alphaOut = true;
      for (int y = 0; y < h; ++y) std::memset(mask->ScanLine(y), 255, size_t(w));
    }
  }
  bool allZero = true, allOpaque = true;

  std::vector<uint8_t> buf(static_cast<size_t>(fileRowLen));
  const bool direct = (bits == 24 || (mono && !monoInvert)) && bitmap->RowLen() >= fileRowLen;
  for (int i = 0; i < h; ++i) {
    progress.Report(i, h);
    if (progress.Aborted()) return;
    const int y = hd.topDown ? i : h - 1 - i;
    // Indexed rows go through the sink, which maps its own rows.
    uint8_t* row = indexed ? nullptr : bitmap->Row(y);
    uint8_t* alphaRow = alphaOut ? mask->ScanLine(y) : nullptr;
    int64_t got;
    if (direct) {
      got = stream.Read(row, fileRowLen);
      if (got < fileRowLen) {
        progress.Abort("BMP: truncated pixel data", TIEResult::PartialImage);
        return;
      }
      continue;
    }
    got = stream.Read(buf.data(), fileRowLen);
    if (got < 0) got = 0;
    const int n = int(std::min<int64_t>(w, got * 8 / bits));  // whole pixels read
    switch (bits) {
      case 32:
        for (int x = 0; x < n; ++x) {
          const uint8_t* s = &buf[size_t(x) * 4];
          uint8_t a;
          if (standard32) {
            row[3 * x] = s[0];
            row[3 * x + 1] = s[1];
            row[3 * x + 2] = s[2];
            a = ch[3].mask ? ch[3].Get(Get32(s)) : s[3];
          } else {
            uint32_t v = Get32(s);
            row[3 * x] = ch[2].Get(v);
            row[3 * x + 1] = ch[1].Get(v);
            row[3 * x + 2] = ch[0].Get(v);
            a = ch[3].mask ? ch[3].Get(v) : 255;
          }
          if (alphaOut) {
            alphaRow[x] = a;
            if (a != 0) allZero = false;
            if (a != 255) allOpaque = false;
          }
        }
        break;
      case 24:
        std::memcpy(row, buf.data(), size_t(n) * 3);
        break;
      case 16:
        for (int x = 0; x < n; ++x) {
          uint32_t v = Get16(&buf[size_t(x) * 2]);
          row[3 * x] = ch[2].Get(v);
          row[3 * x + 1] = ch[1].Get(v);
          row[3 * x + 2] = ch[0].Get(v);
          if (alphaOut) {
            uint8_t a = ch[3].Get(v);
            alphaRow[x] = a;
            if (a != 0) allZero = false;
            if (a != 255) allOpaque = false;
          }
        }
        break;
      case 8:
        for (int x = 0; x < n; ++x) sink.PutIndex(x, i, buf[size_t(x)]);
        break;
      case 4:
        for (int x = 0; x < n; ++x) {
          uint8_t b = buf[size_t(x) / 2];
          sink.PutIndex(x, i, (x & 1) ? (b & 15) : (b >> 4));
        }
        break;
      case 1:
        if (mono) {
          const int bytes = (n + 7) / 8;
          for (int k = 0; k < bytes; ++k) row[k] = monoInvert ? uint8_t(~buf[size_t(k)]) : buf[size_t(k)];
        } else {
          for (int x = 0; x < n; ++x) sink.PutIndex(x, i, (buf[size_t(x) / 8] >> (7 - (x & 7))) & 1);
        }
        break;
    }
    if (got < fileRowLen) {
      progress.Abort("BMP: truncated pixel data", TIEResult::PartialImage);
      break;
    }
  }
  if (alphaOut && (allZero || allOpaque)) mask->Free();
  if (!progress.Aborted() && sink.BadIndex()) progress.Abort("BMP: pixel index beyond the colour table");
}

}  // namespace lumora
