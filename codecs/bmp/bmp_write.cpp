// BMP writer: 1, 4, 8, 24 and 32 bits per pixel, the 12-, 40- and 64-byte
// info headers, RLE4 and RLE8.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/ioparams.h"
#include "codecs/bmp/bmp.h"
#include "codecs/bmp/bmp_rle.h"
#include "image/quantizer.h"

namespace lumora {

namespace {

// The low byte goes first whatever the machine's byte order. Bits above 16 are dropped, which lets
// Put32 send x >> 16 as the high half: 40 becomes 28 00 00 00.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// Dots per inch to pixels per metre, rounded to nearest (ties to even).
uint32_t DpiToPpm(int dpi) { return uint32_t(int32_t(std::nearbyint(double(dpi) / 2.54 * 100.0))); }

// Writes through the stream and remembers the first short write.
class Output {
 public:
  Output(TStream& s, TProgressRec& progress) : s_(s), progress_(progress) {}
  bool Write(const void* data, size_t n) {
    // After one failed write, later calls return false without touching the stream, so the abort
    // is raised once and nothing lands after a gap.
    if (failed_) return false;
    if (n == 0) return true;
    if (!s_.WriteBuffer(data, int64_t(n))) {
      failed_ = true;
      progress_.Abort("BMP: write failed", TIEResult::IOError);
    }
    return !failed_;
  }
  bool Write(const std::vector<uint8_t>& v) { return Write(v.data(), v.size()); }
  bool Failed() const { return failed_; }

 private:
  TStream& s_;
  TProgressRec& progress_;
  bool failed_ = false;
};

// Packs a row of indexes: 8 bits one per byte; 4 bits two per byte with the
// first in the high nibble (an odd last one in a high nibble).
void PackIndexes(const std::vector<uint8_t>& idx, int bits, std::vector<uint8_t>& out) {
  if (bits == 8) {
    std::memcpy(out.data(), idx.data(), idx.size());
    return;
  }
  // An even x assigns the whole byte and so clears its low nibble; the odd x after it only ORs its
  // half in. Five indexes fill three bytes, the last with a zero low nibble. Bytes past the
  // indexes are left alone, so the caller must have sized and zeroed out.
  for (size_t x = 0; x < idx.size(); ++x) {
    if (x & 1)
      out[x / 2] |= idx[x] & 15;
    else
      out[x / 2] = uint8_t((idx[x] & 15) << 4);
  }
}

}  // namespace

// Runs are two or more equal indexes (at most 255); other indexes gather as
// literals, written as short runs (one or two) or in absolute mode.
void EncodeBmpRleRow(const uint8_t* idx, int width, bool rle4, std::vector<uint8_t>& out) {
  // Literals wait here until a run, a full batch or the end of the row. They must be flushed
  // before anything else is appended, or pixels would change order.
  std::vector<uint8_t> lit;
  auto flush = [&] {
    size_t pos = 0;
    while (pos < lit.size()) {
      const size_t n = std::min<size_t>(255, lit.size() - pos);
      const uint8_t* v = lit.data() + pos;
      // One or two literals cannot use absolute mode: after a zero byte, a count of 1 means end of
      // image and 2 means delta, as DecodeRle reads them. They go out as counted runs instead.
      // With RLE4 a pair fits one run of 2, since its two nibbles alternate.
      if (n == 1) {
        out.push_back(1);
        out.push_back(rle4 ? uint8_t(v[0] << 4) : v[0]);
      } else if (n == 2) {
        if (rle4) {
          out.push_back(2);
          out.push_back(uint8_t((v[0] << 4) | (v[1] & 15)));
        } else {
          out.push_back(1);
          out.push_back(v[0]);
          out.push_back(1);
          out.push_back(v[1]);
        }
      } else {
        // Absolute mode is a zero, the count, then the indexes. RLE8 literals 5 6 7 give 00 03 05
        // 06 07 00, the last byte being padding; RLE4 literals 1 2 3 give 00 03 12 30.
        out.push_back(0);
        out.push_back(uint8_t(n));
        size_t bytes;
        if (rle4) {
          bytes = (n + 1) / 2;
          for (size_t k = 0; k < n; k += 2) {
            uint8_t b = uint8_t(v[k] << 4);
            if (k + 1 < n) b |= v[k + 1] & 15;
            out.push_back(b);
          }
        } else {
          bytes = n;
          out.insert(out.end(), v, v + n);
        }
        // The data of an absolute run is padded to an even length, and DecodeRle skips that byte;
        // without it the next code would be read one byte off.
        if (bytes & 1) out.push_back(0);
      }
      pos += n;
    }
    lit.clear();
  };
  int i = 0;
  while (i < width) {
    // The run length has to fit one byte, so 300 equal indexes become runs of 255 and 45.
    int run = 1;
    while (i + run < width && run < 255 && idx[i + run] == idx[i]) ++run;
    if (run >= 2) {
      flush();
      out.push_back(uint8_t(run));
      // An RLE4 run alternates between the high and low nibble, so a single colour needs its index
      // in both.
      out.push_back(rle4 ? uint8_t((idx[i] << 4) | (idx[i] & 15)) : idx[i]);
      i += run;
    } else {
      lit.push_back(rle4 ? uint8_t(idx[i] & 15) : idx[i]);
      ++i;
      if (lit.size() >= 255) flush();
    }
  }
  // Literals left at the end of the row must precede the end-of-row escape. The RLE8 row 7 7 7 5
  // ends up as 03 07 01 05 00 00.
  flush();
  out.push_back(0);
  out.push_back(0);
}

void WriteBMP(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool writeAlpha, TProgressRec& progress) {
  if (!bitmap || bitmap->IsEmpty()) {
    progress.Abort("BMP: no image to write");
    return;
  }
  const int w = bitmap->Width(), h = bitmap->Height();

  // ---- depth and header kind
  int bits;
  // A sample depth of 1 or 4 wins over the sample count and over any alpha channel; those decide
  // only between 8, 24 and 32 bits.
  if (params.BitsPerSample == 1 || params.BitsPerSample == 4)
    bits = params.BitsPerSample;
  else if (params.SamplesPerPixel == 1)
    bits = 8;
  else if (bitmap->HasAlphaChannel())
    bits = 32;
  else
    bits = 24;
  const bool os2v1 = params.BmpVersion == 2;
  const bool os2v2 = params.BmpVersion == 3;
  if (os2v1 && (w > 0xFFFF || h > 0xFFFF)) {
    progress.Abort("BMP: image too large for the OS/2 1.x header");
    return;
  }
  // A request for RLE is dropped without an error at other depths and with the 12-byte header,
  // which has no compression field.
  const bool rle = !os2v1 && params.BmpCompression == 1 && (bits == 4 || bits == 8);
  const uint32_t compression = rle ? (bits == 4 ? 2 : 1) : 0;
  if (!rle) {
    // The file and image sizes are 32-bit fields: an uncompressed image
    // beyond them is refused before anything is written.
    const int64_t stride = (int64_t(w) * bits + 31) / 32 * 4;
    // The header part is an upper bound: 124 bytes exceed the largest info header written here
    // (64), and 1024 is 256 table entries of 4 bytes.
    const int64_t total = 14 + 124 + 1024 + stride * int64_t(h);
    if (total > int64_t(UINT32_MAX)) {
      progress.Abort("BMP: the image data of " + std::to_string(stride * int64_t(h)) +
                     " bytes is larger than the format can hold (4 GB)");
      return;
    }
  }

  // ---- pixel source and colour table
  std::unique_ptr<TIEBitmap> copy;  // converted copy when the image's own format does not fit
  TIEBitmap* src = bitmap;
  // Gives the caller's image itself when it already has format f, otherwise a converted copy, so
  // the caller's image is not changed. The copy is owned by the variable above, which must live
  // until the last row is written. Null means the conversion did not give the wanted format or
  // size.
  auto converted = [&](TIEPixelFormat f) -> TIEBitmap* {
    if (bitmap->PixelFormat() == f) return bitmap;
    copy = std::make_unique<TIEBitmap>();
    copy->Assign(bitmap);
    copy->ConvertTo(f);
    if (copy->PixelFormat() != f || copy->Width() != w || copy->Height() != h) return nullptr;
    return copy.get();
  };
  std::vector<TRGB> palette;
  std::unique_ptr<TIEQuantizer> quantizer;
  std::unique_ptr<TIEBitmap> twoColor;
  bool ownIndexes = false;  // rows are the ie8p image's own indexes
  bool oneColorFill = false;
  bool oneColorWhite = false;

  if (bits == 4 || bits == 8) {
    const int n = 1 << bits;
    palette.assign(size_t(n), TRGB{0, 0, 0});
    if (bitmap->PixelFormat() == ie8p) {
      // The image's own indexes can be written when they fit the depth.
      ownIndexes = true;
      // Four bits hold indexes 0 to 15. A single pixel with index 16 or more sends the whole image
      // through the quantizer instead.
      if (bits == 4) {
        for (int y = 0; y < h && ownIndexes; ++y) {
          const uint8_t* r = bitmap->Row(y);
          for (int x = 0; x < w; ++x)
            if (r[x] >= 16) {
              ownIndexes = false;
              break;
            }
        }
      }
      if (ownIndexes)
        for (int i = 0; i < n; ++i) palette[size_t(i)] = bitmap->PaletteEntry(i);
    }
    if (!ownIndexes) {
      src = converted(ie24RGB);
      if (!src) {
        progress.Abort("BMP: cannot convert the image to 24 bits");
        return;
      }
      // The palette already has its n entries here, because the quantizer receives a bare pointer
      // to them.
      quantizer = std::make_unique<TIEQuantizer>(src, n, palette.data());
    }
  } else if (bits == 1) {
    palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    if (bitmap->PixelFormat() != ie1g) {
      TRGB c1{0, 0, 0}, c2{0, 0, 0};
      twoColor = ExtractTwoColors(bitmap, c1, c2);
      if (twoColor) {
        palette = {c1, c2};
        src = twoColor.get();
      } else {
        // A picture of a single colour keeps that colour; anything else
        // becomes black and white.
        const TRGB first = bitmap->GetPixelAs24(0, 0);
        bool single = true;
        for (int y = 0; y < h && single; ++y)
          for (int x = 0; x < w; ++x)
            if (!(bitmap->GetPixelAs24(x, y) == first)) {
              single = false;
              break;
            }
        if (single) {
          // No pixels are read for a single colour; each row is filled with one bit value. White
          // uses index 1 of the black and white table and black uses index 0. Any other colour,
          // say red, fills both entries, so the zero bits show red.
          oneColorFill = true;
          const TRGB black{0, 0, 0}, white{255, 255, 255};
          if (first == white)
            oneColorWhite = true;
          else if (!(first == black))
            palette = {first, first};
        } else {
          src = converted(ie1g);
          if (!src) {
            progress.Abort("BMP: cannot convert the image to black and white");
            return;
          }
        }
      }
    }
  } else {
    // 24 and 32 bits both take their colours from 24-bit rows; alpha is fetched separately from
    // the caller's image.
    src = converted(ie24RGB);
    if (!src) {
      progress.Abort("BMP: cannot convert the image to 24 bits");
      return;
    }
  }
  if (bits <= 8) params.ColorMap = palette;

  // ---- headers
  const int64_t start = stream.Position();
  Output out(stream, progress);
  std::vector<uint8_t> hdr;
  hdr.push_back('B');
  hdr.push_back('M');
  Put32(hdr, 0);  // file size, completed at the end
  Put32(hdr, 0);  // reserved
  Put32(hdr, 0);  // pixel data offset, completed at the end
  const size_t infoOffset = hdr.size();
  if (os2v1) {
    Put32(hdr, 12);
    Put16(hdr, uint32_t(w));
    Put16(hdr, uint32_t(h));
    Put16(hdr, 1);
    Put16(hdr, uint32_t(bits));
  } else {
    Put32(hdr, os2v2 ? 64 : 40);
    Put32(hdr, uint32_t(w));
    // The height is written as positive, which marks a bottom-up file and matches the row order
    // below.
    Put32(hdr, uint32_t(h));
    Put16(hdr, 1);
    Put16(hdr, uint32_t(bits));
    Put32(hdr, compression);
    Put32(hdr, 0);  // image size, completed at the end
    Put32(hdr, DpiToPpm(params.DpiX()));
    Put32(hdr, DpiToPpm(params.DpiY()));
    Put32(hdr, bits <= 8 ? (1u << bits) : 0u);
    uint32_t important = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : bits == 24 ? 16777216 : 1;
    Put32(hdr, important);
    // The first 40 bytes are shared by both headers; 24 zero bytes bring this one to 64.
    if (os2v2) hdr.insert(hdr.end(), 24, 0);
  }
  // Entries are blue, green, red and a zero byte, without the zero for the 12-byte header. The
  // palette is empty at 24 and 32 bits, so nothing is added then.
  for (const TRGB& c : palette) {
    hdr.push_back(c.b);
    hdr.push_back(c.g);
    hdr.push_back(c.r);
    if (!os2v1) hdr.push_back(0);
  }
  if (!out.Write(hdr)) return;
  const int64_t pixelOffset = start + int64_t(hdr.size());

  // ---- rows, bottom row first
  progress.per = 100.0 / h;
  // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 15 bytes, stored as 16.
  const size_t rowLen = size_t(((int64_t(w) * bits + 31) / 32) * 4);
  std::vector<uint8_t> line(rowLen, 0);
  std::vector<uint8_t> idx(bits == 4 || bits == 8 ? size_t(w) : 0);
  std::vector<uint8_t> enc;
  TIEBitmap* alpha = (bits == 32 && writeAlpha && bitmap->HasAlphaChannel()) ? bitmap->AlphaChannel() : nullptr;
  uint32_t lastColour = 0xFFFFFFFF;
  int lastIndex = 0;
  for (int k = 0; k < h; ++k) {
    progress.Report(k, h);
    if (progress.Aborted()) return;
    const int y = h - 1 - k;
    if (bits == 4 || bits == 8) {
      if (ownIndexes) {
        const uint8_t* r = bitmap->Row(y);
        std::memcpy(idx.data(), r, size_t(w));
      } else {
        const TRGB* r = reinterpret_cast<const TRGB*>(src->Row(y));
        for (int x = 0; x < w; ++x) {
          const uint32_t c = PackRGB(r[x]);
          // The quantizer is asked only when the colour differs from the previous pixel's; the
          // remembered pair carries over from row to row.
          if (c != lastColour) {
            lastColour = c;
            lastIndex = std::clamp(quantizer->ColorIndex(c), 0, (1 << bits) - 1);
          }
          idx[size_t(x)] = uint8_t(lastIndex);
        }
      }
      if (rle) {
        enc.clear();
        EncodeBmpRleRow(idx.data(), w, bits == 4, enc);
        if (!out.Write(enc)) return;
        // Compressed rows carry their own end marker and skip the 4-byte padding.
        continue;
      }
      std::fill(line.begin(), line.end(), 0);
      PackIndexes(idx, bits, line);
    } else if (bits == 1) {
      if (oneColorFill) {
        std::fill(line.begin(), line.end(), oneColorWhite ? 0xFF : 0);
      } else {
        const uint8_t* r = src->Row(y);
        const size_t bytes = size_t(w + 7) / 8;
        std::fill(line.begin(), line.end(), 0);
        std::memcpy(line.data(), r, bytes);
        // For a width of 10, two bytes are copied and the mask 0xC0 keeps the top two bits of the
        // second.
        if (w & 7) line[bytes - 1] &= uint8_t(0xFF << (8 - (w & 7)));  // no stray bits past the width
      }
    } else if (bits == 24) {
      std::memcpy(line.data(), src->Row(y), size_t(w) * 3);
    } else {  // 32
      const uint8_t* r = src->Row(y);
      const uint8_t* a = alpha ? alpha->Row(y) : nullptr;
      for (int x = 0; x < w; ++x) {
        line[size_t(x) * 4] = r[3 * x];
        line[size_t(x) * 4 + 1] = r[3 * x + 1];
        line[size_t(x) * 4 + 2] = r[3 * x + 2];
        line[size_t(x) * 4 + 3] = a ? a[x] : 255;
      }
    }
    if (!out.Write(line)) return;
  }
  if (rle) {
    const uint8_t eoi[2] = {0, 1};
    if (!out.Write(eoi, 2)) return;
  }
  if (progress.Aborted()) return;

  // ---- complete the headers
  const int64_t end = stream.Position();
  std::vector<uint8_t> v;
  // Once a step fails, the later seeks and writes are skipped, so no field is written at a wrong
  // position.
  bool ok = stream.SetPosition(start + 2);
  Put32(v, uint32_t(end - start));
  ok = ok && stream.WriteBuffer(v.data(), 4);
  v.clear();
  ok = ok && stream.SetPosition(start + 10);
  Put32(v, uint32_t(pixelOffset - start));
  ok = ok && stream.WriteBuffer(v.data(), 4);
  v.clear();
  // The bit count lies 10 bytes into the 12-byte header, whose sizes are 16-bit, and 14 bytes into
  // the longer ones.
  ok = ok && stream.SetPosition(start + int64_t(infoOffset) + (os2v1 ? 10 : 14));
  Put16(v, uint32_t(bits));
  ok = ok && stream.WriteBuffer(v.data(), 2);
  if (!os2v1) {
    v.clear();
    ok = ok && stream.SetPosition(start + int64_t(infoOffset) + 20);
    Put32(v, uint32_t(end - pixelOffset));
    ok = ok && stream.WriteBuffer(v.data(), 4);
  }
  // Leaves the stream just after the bitmap, ready for whatever is written next.
  ok = ok && stream.SetPosition(end);
  if (!ok) progress.Abort("BMP: write failed", TIEResult::IOError);
}

}  // namespace lumora
