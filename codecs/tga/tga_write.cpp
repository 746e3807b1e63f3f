// TGA writer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/tga/tga.h"
#include "codecs/tga/tga_internal.h"
#include "image/ioparams.h"
#include "image/quantizer.h"

namespace lumora {

using namespace tga;

namespace {

// Run-length codes one row of `count` pixel values of `unit` bytes: runs of
// 2 to 128 equal values as repeat packets, the others in literal packets of
// up to 128.
void EncodeRow(const uint8_t* px, int count, int unit, std::vector<uint8_t>& out) {
  auto same = [&](int a, int b) { return std::memcmp(px + a * unit, px + b * unit, size_t(unit)) == 0; };
  int i = 0;
  // For a row A A A B C C the output is 0x82 A, 0x00 B, 0x81 C. Packets stay within the row
  // because the caller encodes one row at a time.
  while (i < count) {
    int run = 1;
    while (i + run < count && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(0x80 | (run - 1)));
      out.insert(out.end(), px + i * unit, px + (i + 1) * unit);
      i += run;
      continue;
    }
    // Literals up to the next run of two or the packet limit.
    int n = 1;
    while (i + n < count && n < 128 && !(i + n + 1 < count && same(i + n, i + n + 1))) ++n;
    // A B C C gives 0x01 A B here: the literal stops before the pair, which the next pass codes as
    // a repeat.
    out.push_back(uint8_t(n - 1));
    out.insert(out.end(), px + i * unit, px + (i + n) * unit);
    i += n;
  }
}

// A ratio as a 16-bit numerator over a power-of-ten denominator: four decimal
// places when they fit, fewer for values above 6.5535; 0 / 0 for values not
// above 0.
void PutRatio(uint8_t* p, double v) {
  int num = 0, den = 0;
  if (v > 0) {
    for (int d = 10000; d >= 1; d /= 10) {
      // 2.2 becomes 22000 / 10000; 10.0 would need 100000, so it becomes 10000 / 1000. The small
      // addend keeps a product just below a whole number from losing one to truncation. Values
      // above 65535 end as 65535 / 1.
      const double n = std::trunc(v * d + 1e-7);
      if (n <= 65535 || d == 1) {
        num = int(std::min(n, 65535.0));
        den = d;
        break;
      }
    }
  }
  // Zero over zero makes ReadExtension keep its default.
  Put16(p, num);
  Put16(p + 2, den);
}

// Cuts text to 40 bytes so that the closing zero fits the 41-byte field.
void PutText(uint8_t* p, const std::string& s) {
  const size_t n = std::min<size_t>(s.size(), kExtTextSize - 1);
  std::memcpy(p, s.data(), n);
  p[n] = 0;
}

}  // namespace

// Settles depth and source pixels first, then writes header, rows, extension area and footer in
// sequence. A failure or abort on the way leaves what was already written in the stream.
void WriteTgaStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TIEBitmap* alpha,
                    TProgressRec& progress) {
  if (!bitmap || bitmap->IsEmpty()) {
    progress.Abort("TGA: no image to write");
    return;
  }
  const int w = bitmap->Width(), h = bitmap->Height();
  // The header stores width and height in 16 bits.
  if (w > 0xFFFF || h > 0xFFFF) {
    progress.Abort("TGA: image larger than 65535 pixels");
    return;
  }
  const int64_t start = stream.Position();

  std::unique_ptr<TIEBitmap> copy;
  // Returns the caller's bitmap when the format already fits, otherwise a converted copy, so the
  // input is not changed. The copy is owned by this function and must outlive the row loop.
  auto converted = [&](TIEPixelFormat f) -> TIEBitmap* {
    if (bitmap->PixelFormat() == f) return bitmap;
    copy = std::make_unique<TIEBitmap>();
    copy->AssignPixels(bitmap);
    copy->ConvertTo(f);
    if (copy->PixelFormat() != f || copy->Width() != w || copy->Height() != h) return nullptr;
    return copy.get();
  };

  // ---- depth
  if (alpha && (alpha->IsEmpty() || alpha->Width() != w || alpha->Height() != h || alpha->PixelFormat() != ie8g))
    alpha = nullptr;
  // One sample per pixel takes precedence over alpha, so a palette, gray or 1-bit file is written
  // without it.
  int depth;
  bool compressed = params.TgaCompressed;
  if (params.SamplesPerPixel == 1 && params.BitsPerSample == 1) {
    depth = 1, compressed = false;
  } else if (params.SamplesPerPixel == 1 && params.BitsPerSample == 4) {
    depth = 4, compressed = false;
  } else if (params.SamplesPerPixel == 1 && params.BitsPerSample == 8) {
    depth = 8;
  } else if (alpha) {
    depth = 32, compressed = false;
  } else {
    depth = 24;
  }
  const bool gray = depth == 8 && params.TgaGrayLevel;

  TIEBitmap* src = nullptr;
  std::vector<TRGB> palette;
  std::unique_ptr<TIEQuantizer> quantizer;
  if (depth == 1) {
    if (bitmap->PixelFormat() == ie1g) {
      src = bitmap;
    } else {
      TRGB c1{0, 0, 0}, c2{0, 0, 0};
      // The two colours found are not written, as a depth 1 file gets no colour map; if no bitmap
      // comes back, plain conversion is used.
      copy = ExtractTwoColors(bitmap, c1, c2);
      src = copy ? copy.get() : converted(ie1g);
    }
  } else {
    src = converted(ie24RGB);
    if (src && (depth == 4 || depth == 8)) {
      const int n = 1 << depth;
      palette.assign(size_t(n), TRGB{0, 0, 0});
      quantizer = std::make_unique<TIEQuantizer>(src, n, palette.data());
      params.ColorMap = palette;
    }
  }
  if (!src) {
    progress.Abort("TGA: cannot convert the image");
    return;
  }

  // ---- header, image ID, colour map
  const bool hasMap = (depth == 4 || depth == 8) && !gray;
  // 254 characters plus the zero byte appended below make 255, the most the one-byte length field
  // can hold.
  const std::string id = params.TgaDescriptor.substr(0, 254);
  std::vector<uint8_t> out(kHeaderSize, 0);
  out[0] = uint8_t(id.size() + 1);
  out[1] = hasMap ? 1 : 0;
  int type = depth == 1 ? 3 : (depth == 4 || depth == 8) ? (gray ? 3 : 1) : 2;
  // Moves types 1, 2 and 3 to their run-length coded forms: compressed gray becomes 11.
  if (compressed) type += 8;
  out[2] = uint8_t(type);
  if (hasMap) {
    // The first-entry index at offset 3 stays 0, so pixel values index the map directly.
    Put16(&out[5], 1 << depth);
    out[7] = 24;
  }
  Put16(&out[8], std::clamp(params.TgaXOrigin, 0, 0xFFFF));
  Put16(&out[10], std::clamp(params.TgaYOrigin, 0, 0xFFFF));
  Put16(&out[12], w);
  Put16(&out[14], h);
  out[16] = uint8_t(depth);
  // Bit 0x20 marks the top-down order used by the row loop. The 8 announces alpha bits at depth
  // 32, which makes ReadTgaStream keep even an entirely transparent mask.
  out[17] = uint8_t(0x20 | (depth == 32 ? 8 : 0));
  out.insert(out.end(), id.begin(), id.end());
  out.push_back(0);
  if (hasMap)
    for (const TRGB& c : palette) {
      out.push_back(c.b);
      out.push_back(c.g);
      out.push_back(c.r);
    }
  if (!stream.WriteBuffer(out.data(), int64_t(out.size()))) {
    progress.Abort("TGA: write failed", TIEResult::IOError);
    return;
  }

  // ---- rows, top to bottom
  const int unit = depth < 8 ? 1 : depth / 8;
  const int rowBytes = depth < 8 ? (w * depth + 7) / 8 : w * unit;
  std::vector<uint8_t> line(static_cast<size_t>(rowBytes));
  std::vector<uint8_t> gray8;
  if (gray) {
    // In gray mode the file holds brightness instead of palette indexes, so each index is
    // translated once here.
    gray8.resize(palette.size());
    for (size_t i = 0; i < palette.size(); ++i) gray8[i] = uint8_t(IELuminance(palette[i]));
  }
  for (int y = 0; y < h; ++y) {
    std::fill(line.begin(), line.end(), 0);
    const uint8_t* row = src->Row(y);
    if (depth == 1) {
      std::memcpy(line.data(), row, size_t(rowBytes));
      // Clears the unused bits of the last byte: at width 10 the mask is 0xC0, which keeps two
      // pixels.
      if (w & 7) line[size_t(rowBytes - 1)] &= uint8_t(0xFF << (8 - (w & 7)));
    } else if (depth == 4 || depth == 8) {
      const TRGB* p = reinterpret_cast<const TRGB*>(row);
      // Remembers the previous colour so that stretches of equal pixels need one quantizer lookup.
      uint32_t last = 0xFFFFFFFFu;
      uint8_t index = 0;
      for (int x = 0; x < w; ++x) {
        const uint32_t c = PackRGB(p[x]);
        if (c != last) {
          last = c;
          index = uint8_t(quantizer->ColorIndex(c));
        }
        // At depth 4 two indexes share a byte, left one high: 3 then 10 gives 0x3A. The OR depends
        // on the line having been cleared.
        if (depth == 8)
          line[size_t(x)] = gray ? gray8[index] : index;
        else
          line[size_t(x >> 1)] |= (x & 1) ? uint8_t(index & 15) : uint8_t((index & 15) << 4);
      }
    } else if (depth == 24) {
      std::memcpy(line.data(), row, size_t(rowBytes));
    } else {
      const TRGB* p = reinterpret_cast<const TRGB*>(row);
      // Depth 32 is chosen only when alpha passed the size and format check, so it is not null
      // here.
      const uint8_t* a = alpha->Row(y);
      for (int x = 0; x < w; ++x) {
        uint8_t* d = &line[size_t(4 * x)];
        d[0] = p[x].b;
        d[1] = p[x].g;
        d[2] = p[x].r;
        d[3] = a[x];
      }
    }
    out.clear();
    if (compressed && depth >= 8)
      EncodeRow(line.data(), w, unit, out);
    else
      out = line;
    if (!stream.WriteBuffer(out.data(), int64_t(out.size()))) {
      progress.Abort("TGA: write failed", TIEResult::IOError);
      return;
    }
    progress.Report(y + 1, h);
    if (progress.Aborted()) return;
  }

  // ---- extension area and footer
  const int64_t extOffset = stream.Position() - start;
  // Fields not set below stay zero; the first two bytes hold the area's own length.
  uint8_t e[kExtensionSize] = {0};
  Put16(e, kExtensionSize);
  PutText(e + kExtAuthor, params.TgaAuthor);
  const TIEDateTime& d = params.TgaDate;
  const int stamp[6] = {d.Month, d.Day, d.Year, d.Hour, d.Minute, d.Second};
  for (int k = 0; k < 6; ++k) Put16(e + kExtMonth + 2 * k, std::clamp(stamp[k], 0, 0xFFFF));
  PutText(e + kExtJobName, params.TgaImageName);
  e[kExtKeyColour] = 0;
  e[kExtKeyColour + 1] = params.TgaBackground.r;
  e[kExtKeyColour + 2] = params.TgaBackground.g;
  e[kExtKeyColour + 3] = params.TgaBackground.b;
  PutRatio(e + kExtAspect, params.TgaAspectRatio);
  PutRatio(e + kExtGamma, params.TgaGamma);
  uint8_t foot[kFooterSize] = {0};
  // Bytes 4 to 7 stay zero, meaning no developer area. The 18 signature bytes from offset 8 fill
  // the 26-byte footer exactly.
  Put32(foot, uint32_t(extOffset));
  std::memcpy(foot + 8, kSignature, sizeof kSignature);
  if (!stream.WriteBuffer(e, kExtensionSize) || !stream.WriteBuffer(foot, kFooterSize))
    progress.Abort("TGA: write failed", TIEResult::IOError);
}

}  // namespace lumora
