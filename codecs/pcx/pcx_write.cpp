// PCX writer.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/pcx/pcx.h"
#include "image/ioparams.h"
#include "image/quantizer.h"

namespace lumora {

namespace {

// Encodes a bitmap as a PCX image: header, rows and, for 8-bit indexed output, a palette at the
// end. WritePcxStream picks bits and planes from params, converts a copy of the bitmap where its
// format does not suit, and settles the palette before the header goes out. Rows are laid out
// plane by plane in lines, coded by EncodeLine when compression is on, and written one at a time.
// A failure on the way therefore leaves a partial image in the stream. Put16 stores the header's
// 16-bit fields, low byte first.
void Put16(uint8_t* p, int v) {
  p[0] = uint8_t(v & 0xFF);
  p[1] = uint8_t((v >> 8) & 0xFF);
}

// Run-length codes one line: runs of 2..63 equal bytes and single bytes of
// 192 or more become a count byte (0xC0 | count) and the value.
void EncodeLine(const uint8_t* line, size_t n, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < n) {
    const uint8_t v = line[i];
    size_t run = 1;
    while (i + run < n && run < 63 && line[i + run] == v) ++run;
    if (run >= 2 || v >= 0xC0) {
      out.push_back(uint8_t(0xC0 | run));
      out.push_back(v);
    } else {
      out.push_back(v);
    }
    i += run;
  }
}

}  // namespace

void WritePcxStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress) {
  if (!bitmap || bitmap->IsEmpty()) {
    progress.Abort("PCX: no image to write");
    return;
  }
  const int w = bitmap->Width(), h = bitmap->Height();
  if (w > 65536 || h > 65536) {
    progress.Abort("PCX: image larger than 65536 pixels");
    return;
  }
  const int samples = std::min(params.SamplesPerPixel, 3);
  // The layout by bits x samples; combinations without a layout of their own
  // take the nearest one (a one- or four-bit request keeps its depth).
  int bits, planes;
  if (params.BitsPerSample == 1) {
    bits = 1, planes = 1;
  } else if (params.BitsPerSample == 4) {
    bits = 4, planes = 1;
  } else if (params.BitsPerSample == 8 && samples == 1) {
    bits = 8, planes = 1;
  } else {
    bits = 8, planes = 3;
  }
  int bytesPerLine = bits == 1 ? (w + 7) / 8 : bits == 4 ? (w + 1) / 2 : w;
  // Rows are padded to an even length: 9 pixels take 2 bytes at 1 bit, 6 at 4 bits and 10 at 8
  // bits. At 8 bits the widest image is thus 65534 pixels, since 65535 would be padded to 65536.
  if (bytesPerLine & 1) ++bytesPerLine;
  if (bytesPerLine > 0xFFFF) {
    // The header holds the bytes per line in 16 bits.
    progress.Abort("PCX: " + std::to_string(w) + " pixels at " + std::to_string(bits) +
                   " bits make rows longer than the 65535 bytes the format can hold");
    return;
  }

  // ---- pixel source and palette
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* src = bitmap;
  // Gives bitmap itself when it already has format f, otherwise a converted copy that the variable
  // copy keeps alive. Format and size are compared afterwards to notice a failed conversion, which
  // gives null.
  auto converted = [&](TIEPixelFormat f) -> TIEBitmap* {
    if (bitmap->PixelFormat() == f) return bitmap;
    copy = std::make_unique<TIEBitmap>();
    copy->AssignPixels(bitmap);
    copy->ConvertTo(f);
    if (copy->PixelFormat() != f || copy->Width() != w || copy->Height() != h) return nullptr;
    return copy.get();
  };
  std::vector<TRGB> palette(256, TRGB{0, 0, 0});
  std::unique_ptr<TIEQuantizer> quantizer;
  if (bits == 1) {
    palette[0] = TRGB{0, 0, 0};
    palette[1] = TRGB{255, 255, 255};
    if (bitmap->PixelFormat() != ie1g) {
      TRGB c1{0, 0, 0}, c2{0, 0, 0};
      copy = ExtractTwoColors(bitmap, c1, c2);
      if (copy) {
        palette[0] = c1;
        palette[1] = c2;
        src = copy.get();
      } else {
        src = converted(ie1g);
      }
    }
  } else {
    // The quantizer needs 24-bit pixels, and it has to be set up before the header is filled,
    // because at 4 bits its palette is stored there.
    src = converted(ie24RGB);
    if (src && planes == 1)
      quantizer = std::make_unique<TIEQuantizer>(src, bits == 4 ? 16 : 256, palette.data());
  }
  if (!src) {
    progress.Abort("PCX: cannot convert the image");
    return;
  }

  // ---- header
  uint8_t head[128] = {0};
  head[0] = 10;
  head[1] = uint8_t(params.PcxVersion);
  head[2] = params.PcxCompression ? 1 : 0;
  head[3] = uint8_t(bits);
  // The first corner, bytes 4 to 7, stays 0, so the last corner is the size minus 1. That is how
  // 65536 still fits into 16 bits.
  Put16(head + 8, w - 1);
  Put16(head + 10, h - 1);
  Put16(head + 12, std::clamp(params.DpiX(), 0, 0xFFFF));
  Put16(head + 14, std::clamp(params.DpiY(), 0, 0xFFFF));
  if (bits <= 4)
    for (int i = 0; i < 16; ++i) {
      head[16 + 3 * i] = palette[size_t(i)].r;
      head[17 + 3 * i] = palette[size_t(i)].g;
      head[18 + 3 * i] = palette[size_t(i)].b;
    }
  head[65] = uint8_t(planes);
  Put16(head + 66, bytesPerLine);
  Put16(head + 68, planes == 3 ? 0 : 1);
  if (!stream.WriteBuffer(head, 128)) {
    progress.Abort("PCX: write failed", TIEResult::IOError);
    return;
  }

  // ---- rows
  std::vector<uint8_t> lines(size_t(bytesPerLine) * size_t(planes));
  std::vector<uint8_t> out;
  // The worst case is a line of lone bytes of 0xC0 or more, each of which takes two bytes.
  out.reserve(lines.size() * 2 + 16);
  for (int y = 0; y < h; ++y) {
    std::fill(lines.begin(), lines.end(), 0);
    const uint8_t* row = src->Row(y);
    if (bits == 1) {
      const int n = (w + 7) / 8;
      std::memcpy(lines.data(), row, size_t(n));
      // Clears the bits past the last pixel. For w = 10 the mask is 0xC0, which keeps two pixels
      // of the second byte.
      if (w & 7) lines[size_t(n - 1)] &= uint8_t(0xFF << (8 - (w & 7)));
    } else if (planes == 3) {
      const TRGB* p = reinterpret_cast<const TRGB*>(row);
      for (int x = 0; x < w; ++x) {
        lines[size_t(x)] = p[x].r;
        lines[size_t(bytesPerLine + x)] = p[x].g;
        lines[size_t(2 * bytesPerLine + x)] = p[x].b;
      }
    } else {
      const TRGB* p = reinterpret_cast<const TRGB*>(row);
      uint32_t last = 0xFFFFFFFFu;
      uint8_t index = 0;
      for (int x = 0; x < w; ++x) {
        const uint32_t c = PackRGB(p[x]);
        // Neighbouring pixels of the same colour reuse the index and save a lookup.
        if (c != last) {
          last = c;
          index = uint8_t(quantizer->ColorIndex(c));
        }
        // At 4 bits the even pixel takes the high half of the byte and the odd one the low half,
        // as the reader expects. The |= relies on lines having been cleared for this row.
        if (bits == 8)
          lines[size_t(x)] = index;
        else
          lines[size_t(x / 2)] |= (x & 1) ? uint8_t(index & 15) : uint8_t((index & 15) << 4);
      }
    }
    out.clear();
    if (params.PcxCompression) {
      // Planes are coded one by one, so no run crosses from one plane into the next.
      for (int p = 0; p < planes; ++p) EncodeLine(lines.data() + size_t(p) * bytesPerLine, size_t(bytesPerLine), out);
    } else {
      out.assign(lines.begin(), lines.end());
    }
    if (!stream.WriteBuffer(out.data(), int64_t(out.size()))) {
      progress.Abort("PCX: write failed", TIEResult::IOError);
      return;
    }
    progress.Report(y + 1, h);
    if (progress.Aborted()) return;
  }

  // ReadPcxStream looks for this block in the last 769 bytes of the image, so nothing may be
  // written after it.
  if (bits == 8 && planes == 1) {
    uint8_t tail[769];
    tail[0] = 0x0C;
    for (int i = 0; i < 256; ++i) {
      tail[1 + 3 * i] = palette[size_t(i)].r;
      tail[2 + 3 * i] = palette[size_t(i)].g;
      tail[3 + 3 * i] = palette[size_t(i)].b;
    }
    if (!stream.WriteBuffer(tail, 769)) progress.Abort("PCX: write failed", TIEResult::IOError);
  }
}

}  // namespace lumora
