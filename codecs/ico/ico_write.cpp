// Icon writer: up to 16 images of chosen sizes and depths, each a
// device-independent bitmap with its AND mask.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/ioparams.h"
#include "codecs/ico/ico.h"
#include "image/quantizer.h"
#include "proc/resample.h"

namespace lumora {

namespace {

// Builds the icon in three passes over the stream: WriteICO writes a header with zeroed directory
// entries, then appends each image, then seeks back and fills the entries in. For each size it
// copies or resamples the bitmap, takes the depth from IconDepth and lets EncodeImage produce
// palette, colour rows and AND mask in memory. The last pass needs a stream that can seek. A
// failure aborts through progress and leaves the bytes written so far in the stream. Put16 and
// Put32 append little-endian values, whatever the byte order of the machine.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Depth of image i from its IcoBitCounts entry.
int IconDepth(int requested, const TIOParamsVals& p) {
  // A request of 24 has no case of its own and takes the default, as does any unsupported value
  // such as 16.
  switch (requested) {
    case 1:
    case 4:
    case 8:
    case 32: return requested;
    case 0:
      if (p.SamplesPerPixel == 3 && p.BitsPerSample == 8) return 24;
      if (p.SamplesPerPixel == 4 && p.BitsPerSample == 8) return 32;
      if (p.SamplesPerPixel == 1 && p.BitsPerSample == 1) return 1;
      if (p.SamplesPerPixel == 1 && p.BitsPerSample == 4) return 4;
      return 8;
    default: return 24;
  }
}

// Dots per inch to pixels per metre, as the info header wants it: 96 / 2.54 * 100 = 3779.5,
// rounded to 3780.
int DpiToPpm(int dpi) { return int(std::nearbyint(double(dpi) / 2.54 * 100.0)); }

// The colour rows and the AND mask of one image, bottom-up, rows padded to
// four bytes. False (with a reason) when the image cannot be prepared.
bool EncodeImage(TIEBitmap& img, int bits, std::vector<uint8_t>& palette, std::vector<uint8_t>& colour,
                 std::vector<uint8_t>& andMask, std::string& error) {
  const int w = img.Width(), h = img.Height();
  TIEBitmap* alpha = img.HasAlphaChannel() ? img.AlphaChannel() : nullptr;
  // An alpha channel of another size or format is ignored and the image counts as opaque, since
  // the loops below index it with the image's own x and y.
  if (alpha && (alpha->Width() != w || alpha->Height() != h || alpha->PixelFormat() != ie8g)) alpha = nullptr;
  // The AND mask knows only on and off, so any alpha below 255, even 254, counts as transparent.
  auto transparent = [&](int x, int y) { return alpha && alpha->Row(y)[x] != 255; };

  // Bits per row rounded up to whole 32-bit words: 17 pixels at 4 bits are 68 bits, so 3 words or
  // 12 bytes.
  const size_t xorRowLen = ((size_t(w) * size_t(bits) + 31) / 32) * 4;
  const size_t andRowLen = ((size_t(w) + 31) / 32) * 4;
  // The zero fill matters: the mask bits and the 4-bit pixels are ORed in, and the row padding is
  // never written.
  colour.assign(xorRowLen * size_t(h), 0);
  andMask.assign(andRowLen * size_t(h), 0);
  palette.clear();

  // The AND mask first: the colour rows need it.
  for (int y = 0; y < h; ++y) {
    // Row 0 of the image lands in the last row of the buffer. The leftmost pixel is the highest
    // bit: x = 10 sets 0x20 in byte 1.
    uint8_t* m = &andMask[size_t(h - 1 - y) * andRowLen];
    for (int x = 0; x < w; ++x)
      if (transparent(x, y)) m[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }

  if (bits == 24 || bits == 32) {
    // The conversion works on a copy because alpha still points into img. A failed conversion
    // shows only in the pixel format, hence the test after it.
    TIEBitmap copy;
    TIEBitmap* src = &img;
    if (img.PixelFormat() != ie24RGB) {
      copy.AssignPixels(&img);
      copy.ConvertTo(ie24RGB);
      if (copy.PixelFormat() != ie24RGB) {
        error = "cannot convert the image to 24 bits";
        return false;
      }
      src = &copy;
    }
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src->Row(y);
      uint8_t* d = &colour[size_t(h - 1 - y) * xorRowLen];
      if (bits == 24) {
        std::memcpy(d, s, size_t(w) * 3);
        // Transparent pixels are black in the colour rows, so the screen
        // shows through them unchanged.
        for (int x = 0; x < w; ++x)
          if (transparent(x, y)) std::memset(d + 3 * x, 0, 3);
      } else {
        // Colours under transparent pixels are kept here, because the fourth byte carries the
        // exact alpha; without an alpha channel it is 255.
        const uint8_t* a = alpha ? alpha->Row(y) : nullptr;
        for (int x = 0; x < w; ++x) {
          d[4 * x] = s[3 * x];
          d[4 * x + 1] = s[3 * x + 1];
          d[4 * x + 2] = s[3 * x + 2];
          d[4 * x + 3] = a ? a[x] : 255;
        }
      }
    }
    return true;
  }

  if (bits == 1) {
    Put32(palette, 0x000000);
    Put32(palette, 0xFFFFFF);
    std::unique_ptr<TIEBitmap> mono;
    TIEBitmap* src = &img;
    if (img.PixelFormat() != ie1g) {
      TRGB c1{0, 0, 0}, c2{0, 0, 0};
      // A null result means no two-colour version was made; the plain conversion to ie1g then
      // takes over.
      mono = ExtractTwoColors(&img, c1, c2);
      if (!mono) {
        mono = std::make_unique<TIEBitmap>();
        mono->AssignPixels(&img);
        mono->ConvertTo(ie1g);
      }
      if (mono->PixelFormat() != ie1g || mono->Width() != w || mono->Height() != h) {
        error = "cannot convert the image to black and white";
        return false;
      }
      src = mono.get();
    }
    // Only the bytes that hold pixels are copied, without the padding. Mask rows have the same
    // layout at this depth, so byte k of both covers the same eight pixels.
    const size_t bytes = (size_t(w) + 7) / 8;
    for (int y = 0; y < h; ++y) {
      uint8_t* d = &colour[size_t(h - 1 - y) * xorRowLen];
      std::memcpy(d, src->Row(y), bytes);
      const uint8_t* m = &andMask[size_t(h - 1 - y) * andRowLen];
      for (size_t k = 0; k < bytes; ++k) d[k] &= uint8_t(~m[k]);  // transparent pixels black
      // Clears the unused low bits of the last byte: at width 10, 10 % 8 = 2 and the byte is
      // masked with 0xC0.
      if (w % 8) d[bytes - 1] &= uint8_t(0xFF << (8 - w % 8));
    }
    return true;
  }

  // 4 and 8 bits.
  const int n = 1 << bits;
  // A paletted image keeps its indexes and palette if they fit the target depth. At 8 bits they
  // always do; at 4 bits a single index of 16 or more sends the image to the quantizer.
  bool ownIndexes = false;
  if (img.PixelFormat() == ie8p) {
    ownIndexes = true;
    if (bits == 4)
      for (int y = 0; y < h && ownIndexes; ++y) {
        const uint8_t* s = img.Row(y);
        for (int x = 0; x < w; ++x)
          if (s[x] >= 16) {
            ownIndexes = false;
            break;
          }
      }
  }
  std::vector<uint8_t> indexes(size_t(w) * size_t(h));
  if (ownIndexes) {
    for (int i = 0; i < n; ++i) {
      const TRGB c = img.PaletteEntry(i);
      // Stored as the bytes blue, green, red, 0, the order of a bitmap palette.
      Put32(palette, uint32_t(c.b) | (uint32_t(c.g) << 8) | (uint32_t(c.r) << 16));
    }
    for (int y = 0; y < h; ++y) std::memcpy(&indexes[size_t(y) * size_t(w)], img.Row(y), size_t(w));
  } else {
    TIEBitmap copy;
    TIEBitmap* src = &img;
    if (img.PixelFormat() != ie24RGB) {
      copy.AssignPixels(&img);
      copy.ConvertTo(ie24RGB);
      if (copy.PixelFormat() != ie24RGB) {
        error = "cannot convert the image to 24 bits";
        return false;
      }
      src = &copy;
    }
    // Entry 0 is black and kept for transparent pixels; the quantizer's
    // colours follow.
    std::vector<TRGB> colours(size_t(n - 1), TRGB{0, 0, 0});
    // One colour fewer than the palette holds, as entry 0 is taken: at 4 bits the quantizer gets
    // 15 colours, and its indexes 0 to 14 become 1 to 15 below.
    TIEQuantizer q(src, n - 1, colours.data());
    Put32(palette, 0);
    for (int i = 0; i < n - 1; ++i) {
      const TRGB c = colours[size_t(i)];
      Put32(palette, uint32_t(c.b) | (uint32_t(c.g) << 8) | (uint32_t(c.r) << 16));
    }
    for (int y = 0; y < h; ++y) {
      const TRGB* s = reinterpret_cast<const TRGB*>(src->Row(y));
      uint8_t* d = &indexes[size_t(y) * size_t(w)];
      for (int x = 0; x < w; ++x) d[x] = transparent(x, y) ? 0 : uint8_t(q.ColorIndex(s[x]) + 1);
    }
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = &indexes[size_t(y) * size_t(w)];
    uint8_t* d = &colour[size_t(h - 1 - y) * xorRowLen];
    if (bits == 8) {
      std::memcpy(d, s, size_t(w));
    } else {
      // Two pixels share a byte, the even x in the high half: indexes 3 and 10 give 0x3A.
      for (int x = 0; x < w; ++x) d[x >> 1] |= uint8_t((s[x] & 15) << ((x & 1) ? 0 : 4));
    }
  }
  return true;
}

}  // namespace

void WriteICO(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress) {
  if (!bitmap || bitmap->IsEmpty()) {
    progress.Abort("ICO: the image is empty");
    return;
  }
  // Counting stops at the first entry without a positive size, so sizes after a gap are not
  // written.
  int n = 0;
  while (n < 16 && params.IcoSizes[size_t(n)].Width > 0 && params.IcoSizes[size_t(n)].Height > 0) ++n;
  if (n == 0) {
    progress.Abort("ICO: no icon sizes to write");
    return;
  }
  // Image offsets are counted from here, so the icon may begin in the middle of a stream.
  const int64_t start = stream.Position();
  if (start < 0) {
    progress.Abort("ICO: the stream cannot be written");
    return;
  }
  if (bitmap->PixelFormat() != ie24RGB) {
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
  }

  std::vector<uint8_t> head;
  Put16(head, 0);
  Put16(head, 1);
  Put16(head, uint32_t(n));
  // Reserves 16 zero bytes per image, to be overwritten at the end. With three images the first
  // one starts at offset 54.
  head.resize(6 + size_t(n) * 16, 0);
  if (!stream.WriteBuffer(head.data(), int64_t(head.size()))) {
    progress.Abort("ICO: write error", TIEResult::IOError);
    return;
  }

  struct Written {
    int w, h, bits;
    uint32_t bytes, offset;
  };
  std::vector<Written> written;
  const TResampleFilter filter = bitmap->PixelFormat() == ie1g ? rfNone : rfFastLinear;

  for (int i = 0; i < n; ++i) {
    progress.Report(i, n);
    if (progress.Aborted()) return;
    const int w = params.IcoSizes[size_t(i)].Width, h = params.IcoSizes[size_t(i)].Height;
    TIEBitmap img;
    if (w == bitmap->Width() && h == bitmap->Height()) {
      img.Assign(bitmap);
    } else {
      if (!img.Allocate(w, h, bitmap->PixelFormat())) {
        progress.Abort("ICO: cannot allocate a " + std::to_string(w) + " x " + std::to_string(h) + " image",
                       TIEResult::OutOfMemory);
        return;
      }
      // The indexes mean nothing without their palette, and Allocate is given only size and
      // format.
      if (bitmap->PixelFormat() == ie8p) bitmap->CopyPaletteTo(&img);
      if (!ResampleBitmap(bitmap, &img, filter)) {
        progress.Abort("ICO: cannot resample the image to " + std::to_string(w) + " x " + std::to_string(h));
        return;
      }
    }
    // Holds for both branches above: the info header and the directory use w and h, while
    // EncodeImage goes by the size of img.
    if (img.IsEmpty() || img.Width() != w || img.Height() != h) {
      progress.Abort("ICO: cannot resample the image to " + std::to_string(w) + " x " + std::to_string(h));
      return;
    }
    const int bits = IconDepth(params.IcoBitCounts[size_t(i)], params);

    std::vector<uint8_t> palette, colour, andMask;
    std::string error;
    if (!EncodeImage(img, bits, palette, colour, andMask, error)) {
      progress.Abort("ICO: " + error);
      return;
    }
    std::vector<uint8_t> info;
    Put32(info, 40);
    Put32(info, uint32_t(w));
    // The height covers the colour rows and the AND mask together, so a 32-pixel icon stores 64.
    Put32(info, uint32_t(h) * 2);
    Put16(info, 1);
    Put16(info, uint32_t(bits));
    Put32(info, 0);
    Put32(info, bits <= 8 ? uint32_t(colour.size() + andMask.size()) : 0);
    Put32(info, uint32_t(DpiToPpm(params.DpiX())));
    Put32(info, uint32_t(DpiToPpm(params.DpiY())));
    Put32(info, 0);
    Put32(info, 0);

    // Taken before the write, as the directory must point at the info header.
    const int64_t pos = stream.Position();
    if (!stream.WriteBuffer(info.data(), int64_t(info.size())) ||
        (!palette.empty() && !stream.WriteBuffer(palette.data(), int64_t(palette.size()))) ||
        !stream.WriteBuffer(colour.data(), int64_t(colour.size())) ||
        !stream.WriteBuffer(andMask.data(), int64_t(andMask.size()))) {
      progress.Abort("ICO: write error", TIEResult::IOError);
      return;
    }
    // The entry counts the whole image: 32 x 32 at 4 bits is 40 + 64 + 512 + 128 = 744 bytes.
    const size_t bytes = info.size() + palette.size() + colour.size() + andMask.size();
    written.push_back(Written{w, h, bits, uint32_t(bytes), uint32_t(pos - start)});
  }

  // The directory entries, now that every image's place is known.
  std::vector<uint8_t> dir;
  for (const Written& e : written) {
    // A size of 256 wraps to 0, which is how the format stores it.
    dir.push_back(uint8_t(e.w));
    dir.push_back(uint8_t(e.h));
    if (e.bits <= 8) {
      dir.push_back(uint8_t(std::min(1 << e.bits, 255)));
      dir.push_back(0);
      Put16(dir, 0);
      Put16(dir, 0);
    } else {
      dir.push_back(0);
      dir.push_back(0);
      Put16(dir, 1);
      Put16(dir, uint32_t(e.bits));
    }
    Put32(dir, e.bytes);
    Put32(dir, e.offset);
  }
  // Each image has added one entry by now, so dir exactly covers the reserved bytes after the
  // 6-byte header. Going back to end leaves the stream positioned behind the icon.
  const int64_t end = stream.Position();
  if (!stream.SetPosition(start + 6) || !stream.WriteBuffer(dir.data(), int64_t(dir.size())) ||
      !stream.SetPosition(end)) {
    progress.Abort("ICO: write error", TIEResult::IOError);
    return;
  }
}

}  // namespace lumora
