/*
 * Turns the bitmap bytes of metafile records into TMfDib pixels, and those pixels into cairo
 * surfaces. DecodeDib checks the header and sizes, rebuilds header, colour table and bits as one
 * block in memory, has ReadBMP decode it and copies out colours and alpha; DecodeBitmap16 unpacks
 * its rows directly. Both refuse bad sizes before allocating pixels and write to out only once
 * nothing can fail any more, so a false return leaves it as it was. Uncompressed one-bit pictures
 * also keep their raw bits in monoIndex, which Surface uses to recolour them.
 */
#include "codecs/metafile/dib.h"

#include <cstring>

#include "image/ioparams.h"
#include "image/mask.h"
#include "codecs/bmp/bmp.h"

namespace lumora::metafile {

namespace {

// Built byte by byte, so p needs no alignment. The casts come before the shifts because a byte of
// 0x80 or more shifted by 24 would not fit an int.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

uint32_t Opaque(uint8_t r, uint8_t g, uint8_t b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

// A COLORREF has red in its low byte: 0x000000FF becomes 0xFFFF0000.
uint32_t ColorRefToArgb(uint32_t c) { return Opaque(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)); }

bool SizeOk(int64_t w, int64_t h, std::string& why) {
  if (w <= 0 || h <= 0) {
    why = "empty bitmap";
    return false;
  }
  // The sides are tested first, so the product is only formed from small numbers. 8192 x 8192 is
  // exactly the pixel limit and passes; 8192 x 8193 does not.
  if (w > kMaxDibSide || h > kMaxDibSide || w * h > kMaxDibPixels) {
    why = "bitmap of " + std::to_string(w) + " x " + std::to_string(h) + " pixels is too large";
    return false;
  }
  return true;
}

}  // namespace

cairo_surface_t* TMfDib::Surface(bool useAlpha, bool recolour, uint32_t fg, uint32_t bg, bool invert,
                                  int64_t keyColor) const {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // A failed surface is returned in its error state, not as null, so the caller has to check its
  // status.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const bool useMono = recolour && Mono();
  const bool withAlpha = useAlpha && HasAlpha();
  const uint32_t f = ColorRefToArgb(fg), b = ColorRefToArgb(bg);
  const uint32_t key = keyColor >= 0 ? ColorRefToArgb(uint32_t(keyColor)) : 0;
  for (int y = 0; y < height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + int64_t(y) * stride);
    const size_t base = size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) {
      uint32_t c = useMono ? (monoIndex[base + size_t(x)] ? b : f) : argb[base + size_t(x)];
      // The key is compared after recolouring but before inversion, so it names the colour the
      // picture had before being inverted.
      if (keyColor >= 0 && c == key) {
        row[x] = 0;
        continue;
      }
      if (invert) c ^= 0x00FFFFFFu;
      if (withAlpha) {
        const uint32_t a = alpha[base + size_t(x)];
        // Cairo's ARGB32 wants colours already multiplied by alpha, so this has to follow the
        // inversion. Adding 127 rounds to nearest: a channel of 200 at alpha 128 gives 25727 / 255
        // = 100.
        c = a << 24 | (((c >> 16 & 0xFF) * a + 127) / 255) << 16 | (((c >> 8 & 0xFF) * a + 127) / 255) << 8 |
            (((c & 0xFF) * a + 127) / 255);
      }
      row[x] = c;
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

bool DecodeDib(const uint8_t* bmi, size_t bmiSize, const uint8_t* bits, size_t bitsSize, TMfDib& out,
               std::string& why, const std::vector<uint32_t>* palColors) {
  if (!bmi || bmiSize < 12) {
    why = "bitmap header missing";
    return false;
  }
  const uint32_t headerSize = Get32(bmi);
  if (headerSize < 12 || headerSize > bmiSize) {
    why = "bitmap header size " + std::to_string(headerSize) + " does not fit its record";
    return false;
  }
  int64_t width, height;
  int bitCount;
  uint32_t compression = 0, clrUsed = 0;
  size_t entrySize = 4;
  // The 12-byte header has unsigned 16-bit sizes, so its rows are always bottom-up, no compression
  // field, and three-byte colour entries.
  if (headerSize == 12) {
    width = Get16(bmi + 4);
    height = Get16(bmi + 6);
    bitCount = Get16(bmi + 10);
    entrySize = 3;
  } else {
    if (headerSize < 40) {
      why = "bitmap header size " + std::to_string(headerSize) + " not supported";
      return false;
    }
    width = int32_t(Get32(bmi + 4));
    height = int32_t(Get32(bmi + 8));
    bitCount = Get16(bmi + 14);
    compression = Get32(bmi + 16);
    clrUsed = Get32(bmi + 32);
  }
  // Negative heights mark top-down rows. In 64 bits even the lowest 32-bit value can be negated.
  const int64_t absHeight = height < 0 ? -height : height;
  if (!SizeOk(width, absHeight, why)) return false;
  if (compression == 4 || compression == 5) {
    why = "JPEG or PNG pictures inside bitmap records are not supported";
    return false;
  }
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) {
    why = "bitmap with " + std::to_string(bitCount) + " bits per pixel";
    return false;
  }
  // What follows the header: masks (bit fields after a short header), then
  // the colour table.
  size_t masks = (compression == 3 && headerSize < 52) ? 12 : 0;
  size_t entries = 0;
  if (headerSize == 12) {
    if (bitCount <= 8) entries = size_t(1) << bitCount;
  } else {
    // Counts above 256 fall back to the default for the bit depth, which keeps entries at 256 or
    // less and the sum in need small.
    if (clrUsed >= 257) clrUsed = 0;
    entries = clrUsed ? clrUsed : (bitCount <= 8 ? size_t(1) << bitCount : 0);
  }
  // Palette indexes take two bytes each. A 4-bit picture with a 40-byte header and a full table
  // needs 40 + 32 = 72 bytes with indexes, 40 + 64 = 104 with colours.
  const size_t tableBytes = entries * (palColors ? 2 : entrySize);
  const size_t need = headerSize + masks + tableBytes;
  if (need > bmiSize) {
    why = "bitmap colour table runs past its record";
    return false;
  }
  const bool rle = compression == 1 || compression == 2;
  // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, stored in 16 bytes.
  const int64_t rowLen = ((width * bitCount + 31) / 32) * 4;
  if (!rle && rowLen * absHeight > int64_t(bitsSize)) {
    why = "bitmap bits shorter than its " + std::to_string(width) + " x " + std::to_string(absHeight) + " pixels";
    return false;
  }
  // A two-byte run yields at most 255 pixels, about 128 per byte, so a picture claiming far more
  // is refused before decoding. 100 bytes allow 16896 pixels.
  if (rle && width * absHeight > int64_t(bitsSize) * 128 + 4096) {
    why = "compressed bitmap bits too short for its size";
    return false;
  }

  // One headerless DIB in memory: header, masks, RGB colour table, bits.
  std::vector<uint8_t> dib;
  dib.reserve(need + bitsSize);
  dib.insert(dib.end(), bmi, bmi + headerSize + masks);
  if (palColors) {
    const uint8_t* idx = bmi + headerSize + masks;
    for (size_t i = 0; i < entries; ++i) {
      const uint16_t k = Get16(idx + 2 * i);
      // An index past the end of the palette gives black.
      const uint32_t c = k < palColors->size() ? (*palColors)[k] : 0;
      dib.push_back(uint8_t(c >> 16));
      dib.push_back(uint8_t(c >> 8));
      dib.push_back(uint8_t(c));
      dib.push_back(0);
    }
  } else {
    dib.insert(dib.end(), bmi + headerSize + masks, bmi + need);
  }
  dib.insert(dib.end(), bits, bits + bitsSize);

  TBorrowedMemoryStream stream(dib.data(), dib.size());
  TIEBitmap picture;
  TIEMask mask;
  TIOParamsVals params;
  bool aborted = false;
  std::string reason;
  TProgressRec progress;
  progress.abortFlag = &aborted;
  progress.abortReason = &reason;
  ReadBMP(stream, &picture, int64_t(dib.size()), false, &mask, true, false, progress, params);
  // The reader reports trouble through the progress record; an empty picture counts as failure
  // even when no abort was flagged.
  if (aborted || picture.IsEmpty()) {
    why = reason.empty() ? "bitmap could not be decoded" : reason;
    return false;
  }
  out.width = picture.Width();
  out.height = picture.Height();
  out.argb.assign(size_t(out.width) * size_t(out.height), 0xFF000000u);
  // The mask is copied row by row at the picture's width, so it is used only when both sizes
  // agree.
  const bool alpha = !mask.IsEmpty() && mask.Width() == out.width && mask.Height() == out.height;
  out.alpha.clear();
  if (alpha) out.alpha.resize(out.argb.size());
  for (int y = 0; y < out.height; ++y) {
    uint32_t* row = out.argb.data() + size_t(y) * size_t(out.width);
    if (alpha) std::memcpy(out.alpha.data() + size_t(y) * size_t(out.width), mask.ScanLine(y), size_t(out.width));
    if (picture.PixelFormat() == ie1g) {
      for (int x = 0; x < out.width; ++x) row[x] = picture.GetPixel1(x, y) ? 0xFFFFFFFFu : 0xFF000000u;
    } else {
      const TRGB* px = reinterpret_cast<const TRGB*>(picture.Row(y));
      for (int x = 0; x < out.width; ++x) row[x] = Opaque(px[x].r, px[x].g, px[x].b);
    }
  }
  // The bit of every pixel of an uncompressed one-bit picture.
  out.monoIndex.clear();
  // Read from the caller's bits because the decoded picture holds colours, not indexes. Run-length
  // data has no fixed rows, and its length was not checked against rowLen.
  if (bitCount == 1 && !rle) {
    out.monoIndex.resize(size_t(out.width) * size_t(out.height));
    for (int64_t fy = 0; fy < absHeight; ++fy) {
      const uint8_t* src = bits + fy * rowLen;
      // With a positive height the first stored row is the bottom one: of 3 rows, row 0 goes to y
      // = 2. The leftmost pixel is the highest bit, so x = 10 is bit 5 of byte 1.
      const int64_t y = height < 0 ? fy : absHeight - 1 - fy;
      for (int64_t x = 0; x < width; ++x)
        out.monoIndex[size_t(y * width + x)] = (src[x >> 3] >> (7 - (x & 7))) & 1;
    }
  }
  return true;
}

bool DecodeBitmap16(int width, int height, int widthBytes, int planes, int bitsPixel, const uint8_t* bits,
                    size_t bitsSize, TMfDib& out, std::string& why) {
  if (!SizeOk(width, height, why)) return false;
  if (planes != 1 || (bitsPixel != 1 && bitsPixel != 24 && bitsPixel != 32)) {
    why = "device bitmap with " + std::to_string(planes) + " planes of " + std::to_string(bitsPixel) + " bits";
    return false;
  }
  // The fewest bytes a row can take; widthBytes may be larger because of padding. 17 one-bit
  // pixels need 3 bytes, and a stored row of 4 is accepted.
  const int64_t minRow = (int64_t(width) * bitsPixel + 7) / 8;
  if (widthBytes < minRow || int64_t(widthBytes) * height > int64_t(bitsSize)) {
    why = "device bitmap bits shorter than its size";
    return false;
  }
  out.width = width;
  out.height = height;
  out.alpha.clear();
  out.deviceDependent = true;
  out.argb.assign(size_t(width) * size_t(height), 0xFF000000u);
  out.monoIndex.clear();
  if (bitsPixel == 1) out.monoIndex.resize(out.argb.size());
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = bits + int64_t(y) * widthBytes;
    uint32_t* row = out.argb.data() + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) {
      if (bitsPixel == 1) {
        const uint8_t bit = (src[x >> 3] >> (7 - (x & 7))) & 1;
        out.monoIndex[size_t(y) * size_t(width) + size_t(x)] = bit;
        row[x] = bit ? 0xFFFFFFFFu : 0xFF000000u;
      } else {
        // Pixels are stored blue, green, red; the fourth byte of 32-bit pixels is ignored, so the
        // result is opaque.
        const uint8_t* p = src + int64_t(x) * (bitsPixel / 8);
        row[x] = Opaque(p[2], p[1], p[0]);
      }
    }
  }
  return true;
}

}  // namespace lumora::metafile
