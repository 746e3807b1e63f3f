// PCX reader.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codecs/pcx/pcx.h"
#include "image/ioparams.h"
#include "image/limits.h"

namespace lumora {

namespace {

// Decoded bytes that one byte of run-length data can give at most (a count
// byte and a value byte stand for up to 63 bytes).
constexpr int64_t kMaxExpansion = 32;

// Decodes a PCX image into a 1-bit or 24-bit bitmap, with an optional 8-bit mask from a fourth
// plane. ReadPcxStream takes header, palettes and params first and stops there with
// parametersOnly; then it checks layout and sizes, loads the data in one block and converts it row
// by row. RunDecoder feeds that loop and keeps its place and any unfinished run between calls, so
// planes must be requested in stored order. LE16 reads the header's 16-bit fields, low byte first.
uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Pulls decoded bytes out of the image data; runs may cross line ends.
class RunDecoder {
 public:
  // The data is borrowed and must outlive the decoder. With compressed false, bytes of 0xC0 and
  // more are plain values too.
  RunDecoder(const uint8_t* data, size_t size, bool compressed) : d_(data), size_(size), rle_(compressed) {}
  // Fills n bytes; false when the data ran out first (the rest stays 0).
  bool Fill(uint8_t* out, size_t n) {
    std::memset(out, 0, n);
    size_t i = 0;
    while (i < n) {
      // A run left over from an earlier call is used up first. With n = 4 and a run of 6, four
      // bytes go out and run_ = 2 waits for the next call.
      if (run_ > 0) {
        const size_t k = std::min(n - i, run_);
        std::memset(out + i, value_, k);
        i += k;
        run_ -= k;
        continue;
      }
      if (pos_ >= size_) return false;
      const uint8_t b = d_[pos_++];
      // Two set top bits mark a count byte with the count in the low six bits: 0xC5 0x20 gives
      // five bytes of 0x20. A count of 0 (0xC0) uses up its value byte and gives nothing.
      if (rle_ && b >= 0xC0) {
        if (pos_ >= size_) return false;
        value_ = d_[pos_++];
        run_ = b & 0x3F;
      } else {
        out[i++] = b;
      }
    }
    return true;
  }

 private:
  const uint8_t* d_;
  size_t size_;
  bool rle_;
  size_t pos_ = 0;
  // Copies of value_ still owed, from 0 to 63.
  size_t run_ = 0;
  uint8_t value_ = 0;
};

}  // namespace

void ReadPcxStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                   TProgressRec& progress, int64_t byteCount, TIEMask* mask) {
  const int64_t start = stream.Position();
  const int64_t streamSize = stream.Size();
  // The image gets the smaller of its allotted bytes and what the stream has left, and a negative
  // result becomes 0.
  const int64_t avail = std::max<int64_t>(0, std::min(byteCount, streamSize - start));
  uint8_t h[128];
  if (avail < 128 || !stream.ReadBuffer(h, 128)) {
    progress.Abort(avail == 0 ? "PCX: no data" : "PCX: truncated header");
    return;
  }
  if (h[0] != 10) {
    progress.Abort("PCX: not a PCX file");
    return;
  }
  if (h[2] > 1) {
    progress.Abort("PCX: unknown encoding " + std::to_string(h[2]));
    return;
  }
  const int bits = h[3];
  if (bits > 8 || bits == 0) {
    progress.Abort("PCX: unsupported bits per pixel " + std::to_string(bits), TIEResult::Unsupported);
    return;
  }
  const bool compressed = h[2] == 1;
  const int planes = h[65];
  const int bytesPerLine = LE16(h + 66);
  // The header stores inclusive corners, so 0 and 639 give 640. A last corner below the first
  // gives 0 or less, which is rejected only after params has been filled.
  const int width = int(LE16(h + 8)) - int(LE16(h + 4)) + 1;
  const int height = int(LE16(h + 10)) - int(LE16(h + 6)) + 1;

  params.SetImageCount(1);
  const int dpiX = LE16(h + 12), dpiY = LE16(h + 14);
  if (dpiX == 0) {
    params.SetDpiX(IEDefaultDpiX);
    params.SetDpiY(IEDefaultDpiY);
  } else {
    params.SetDpiX(dpiX);
    params.SetDpiY(dpiY);
  }

  std::vector<TRGB> pal16(16);
  for (int i = 0; i < 16; ++i) pal16[size_t(i)] = MakeRGB(h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i]);
  std::vector<TRGB> pal256;
  if (planes == 1 && bits > 4) {
    // The 768 bytes at the end of the image, after the byte 12.
    pal256.resize(256);
    uint8_t raw[769];
    bool found = false;
    // The palette is located from the end, so byteCount has to match the real extent of the image.
    // If it reached too far, raw[0] would be some other byte and the gray levels would normally be
    // used instead.
    if (avail >= 128 + 769 && stream.SetPosition(start + avail - 769) && stream.ReadBuffer(raw, 769) &&
        raw[0] == 0x0C) {
      found = true;
      for (int i = 0; i < 256; ++i) pal256[size_t(i)] = MakeRGB(raw[1 + 3 * i], raw[2 + 3 * i], raw[3 + 3 * i]);
    }
    if (!found)  // no palette: gray levels
      for (int i = 0; i < 256; ++i) pal256[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
  }

  params.BitsPerSample = bits;
  params.SamplesPerPixel = planes;
  params.Width = params.StoredWidth = width;
  params.Height = params.StoredHeight = height;
  params.PcxVersion = h[1];
  params.PcxCompression = compressed ? 1 : 0;
  if (planes == 1 && bits == 8) {
    params.ColorMap = pal256;
  } else if (bits == 1 && planes == 4) {
    params.ColorMap = pal16;
    // Four one-bit planes together form one 16-colour index, so they are reported as a single
    // 4-bit sample.
    params.BitsPerSample = 4;
    params.SamplesPerPixel = 1;
  } else if (bits < 8) {
    // The number of colours the pixel bits can address, limited to the 16 in the header: 1 bit in
    // 3 planes gives 8, 2 bits in 1 plane gives 4.
    const int n = std::min(16, 1 << std::min(4, bits * std::max(1, planes)));
    params.ColorMap.assign(pal16.begin(), pal16.begin() + n);
  } else {
    params.ColorMap.clear();
  }
  if (parametersOnly) return;

  if (width <= 0 || height <= 0) {
    progress.Abort("PCX: bad image size");
    return;
  }
  // The layouts that are decoded.
  enum Layout { kIndexed, kMono, kRgb, kRgba, kPlanarIndexed } layout;
  if (planes == 1 && bits == 1)
    layout = kMono;
  else if (planes == 1 && (bits == 2 || bits == 4 || bits == 8))
    layout = kIndexed;
  else if (planes == 3 && bits == 8)
    layout = kRgb;
  else if (planes == 4 && bits == 8)
    layout = kRgba;
  else if (planes >= 2 && planes <= 4 && bits == 1)
    layout = kPlanarIndexed;
  else {
    progress.Abort("PCX: unsupported layout of " + std::to_string(bits) + " bits in " + std::to_string(planes) +
                   " planes");
    return;
  }
  // The row conversions below read width pixels from each plane, and this check keeps those reads
  // within bytesPerLine. At 4 bits, 101 pixels need 404 bits, so 50 bytes are refused and 51 pass.
  if (int64_t(bytesPerLine) * 8 < int64_t(width) * bits) {
    progress.Abort("PCX: bytes per line too small for the width");
    return;
  }
  const int64_t dataSize = avail - 128;
  const int64_t lineBytes = int64_t(bytesPerLine) * planes;
  // Refuses sizes that the data could not fill even at full expansion, before memory is allocated
  // for them. For 1000 data bytes the limit is 36096 decoded bytes.
  if (lineBytes * height > dataSize * kMaxExpansion + 4096) {
    progress.Abort("PCX: image size " + std::to_string(width) + "x" + std::to_string(height) +
                   " is not backed by the file");
    return;
  }
  if (std::string why = IECheckImageSize(width, height); !why.empty()) {
    progress.Abort("PCX: " + why);
    return;
  }
  std::vector<uint8_t> data;
  std::vector<uint8_t> lines;
  try {
    data.resize(size_t(dataSize));
    lines.resize(size_t(lineBytes));
  } catch (const std::bad_alloc&) {
    progress.Abort("PCX: out of memory", TIEResult::OutOfMemory);
    return;
  }
  if (!stream.SetPosition(start + 128) || !stream.ReadBuffer(data.data(), dataSize)) {
    progress.Abort("PCX: cannot read the image data");
    return;
  }

  const TIEPixelFormat format = layout == kMono ? ie1g : ie24RGB;
  if (!bitmap || !bitmap->Allocate(width, height, format)) {
    progress.Abort("PCX: cannot allocate a " + std::to_string(width) + "x" + std::to_string(height) + " image",
                   TIEResult::OutOfMemory);
    return;
  }
  const bool wantAlpha = layout == kRgba && mask != nullptr;
  if (wantAlpha) {
    if (!mask->Allocate(width, height, 8)) {
      progress.Abort("PCX: out of memory", TIEResult::OutOfMemory);
      return;
    }
    // The mask starts opaque, so rows that are not reached after a failure do not turn
    // transparent.
    for (int y = 0; y < height; ++y) std::memset(mask->ScanLine(y), 255, size_t(width));
  }
  bool opaque = true;

  RunDecoder dec(data.data(), data.size(), compressed);
  for (int y = 0; y < height && !progress.Aborted(); ++y) {
    // A shortage is only noted here. The other planes are still filled, the row is converted with
    // zeros for what is missing, and the abort follows after that.
    bool complete = true;
    for (int p = 0; p < planes; ++p)
      if (!dec.Fill(lines.data() + int64_t(p) * bytesPerLine, size_t(bytesPerLine))) complete = false;
    uint8_t* row = bitmap->Row(y);
    if (!row) break;
    const uint8_t* l0 = lines.data();
    switch (layout) {
      case kMono:
        std::memcpy(row, l0, size_t((width + 7) / 8));
        break;
      case kIndexed: {
        TRGB* out = reinterpret_cast<TRGB*>(row);
        if (bits == 8) {
          for (int x = 0; x < width; ++x) out[x] = pal256[l0[x]];
        } else {
          const int perByte = 8 / bits, m = (1 << bits) - 1;
          for (int x = 0; x < width; ++x) {
            // The leftmost pixel sits in the highest bits: at 2 bits pixel 1 has shift 4, at 4
            // bits it has shift 0.
            const int shift = 8 - bits * (x % perByte + 1);
            out[x] = pal16[(l0[x / perByte] >> shift) & m];
          }
        }
        break;
      }
      case kRgb:
      case kRgba: {
        TRGB* out = reinterpret_cast<TRGB*>(row);
        const uint8_t* r = l0;
        const uint8_t* g = l0 + bytesPerLine;
        const uint8_t* b = l0 + 2 * bytesPerLine;
        for (int x = 0; x < width; ++x) out[x] = MakeRGB(r[x], g[x], b[x]);
        if (wantAlpha) {
          const uint8_t* a = l0 + 3 * bytesPerLine;
          std::memcpy(mask->ScanLine(y), a, size_t(width));
          for (int x = 0; x < width && opaque; ++x)
            if (a[x] != 255) opaque = false;
        }
        break;
      }
      case kPlanarIndexed: {
        TRGB* out = reinterpret_cast<TRGB*>(row);
        for (int x = 0; x < width; ++x) {
          // Plane p supplies bit p of the index. Pixel 10 is bit 5 of byte 1 in each plane; if
          // that bit is set in planes 0 and 2 only, the index is 5.
          int index = 0;
          for (int p = 0; p < planes; ++p)
            if ((lines[size_t(int64_t(p) * bytesPerLine + (x >> 3))] >> (7 - (x & 7))) & 1) index |= 1 << p;
          out[x] = pal16[size_t(index)];
        }
        break;
      }
    }
    progress.Report(y + 1, height);
    if (!complete) {
      progress.Abort("PCX: image data ends early at row " + std::to_string(y));
      break;
    }
  }
  if (wantAlpha && opaque) mask->Free();
}

}  // namespace lumora
