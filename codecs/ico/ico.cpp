// Icon and cursor reader: the directory, device-independent bitmaps of 1 to
// 32 bits with their AND masks, PNG images, headerless resources, and the
// content tests.
#include "codecs/ico/ico.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image/ioparams.h"
#include "codecs/bmp/bmp.h"
#include "codecs/codec.h"
#include "codecs/png/png.h"
#include "image/substream.h"

namespace lumora {

namespace {

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Largest side taken from an image header.
constexpr int64_t kMaxSide = int64_t(1) << 20;

// One directory entry of 16 bytes. Two of its fields mean different things in icons and cursors,
// so code that uses them has to know which file it reads.
struct DirEntry {
  int width = 0, height = 0;  // the size bytes (0 = 256)
  int colorCount = 0;
  int reserved = 0;
  int planes = 0;    // cursor: hot spot x
  int bitCount = 0;  // cursor: hot spot y
  uint32_t bytes = 0;
  uint32_t offset = 0;
};

// Needs 16 readable bytes at e; values are little-endian and are not checked here.
DirEntry ParseEntry(const uint8_t* e) {
  DirEntry d;
  d.width = e[0];
  d.height = e[1];
  d.colorCount = e[2];
  d.reserved = e[3];
  d.planes = Get16(e + 4);
  d.bitCount = Get16(e + 6);
  d.bytes = Get32(e + 8);
  d.offset = Get32(e + 12);
  return d;
}

// Bit count implied by a colour count: log2 for a power of two, else one
// more than the position of the highest set bit; 0 for no colours.
int BitsFromColorCount(int colors) {
  if (colors <= 0) return 0;
  int high = 0;
  while ((colors >> (high + 1)) != 0) ++high;
  // 16 colours have their highest bit at 4 and give 4 bits; 20 colours share that highest bit but
  // need 5.
  if ((colors & (colors - 1)) == 0) return high;
  return high + 1;
}

// Pixels per metre to dots per inch; values below 1 give the default.
int PpmToDpi(int32_t ppm) {
  if (ppm < 1) return IEDefaultDpiX;
  // 3780 pixels per metre give 96.012, which rounds to 96.
  double v = std::nearbyint(double(ppm) / 100.0 * 2.54);
  // Tested again after rounding: 10 pixels per metre pass the first test but round to 0 dpi.
  if (v < 1 || v > 1e7) return IEDefaultDpiX;
  return int(v);
}

// Everything known about the image to decode.
struct ImageSpot {
  // False for headerless data; the entry then holds only zeros and the image header alone gives
  // size and depth.
  bool haveEntry = false;
  DirEntry entry;
  int64_t offset = 0;  // absolute stream position of the image data
  int64_t limit = 0;   // absolute end of the data that belongs to it
};

// Decodes the one image spot points to, a PNG or a bitmap with its AND mask. It seeks by itself,
// so the stream's position on entry does not matter. Parameters are filled on the way, before the
// bitmap is touched, and failures go to progress. When the pixel data ends early, the whole rows
// before that point stay in the bitmap.
void ReadIconImage(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool ignoreAlpha, TIEMask* mask,
                   TProgressRec& progress, bool parametersOnly, bool cursor, const ImageSpot& spot) {
  const char* tag = cursor ? "CUR: " : "ICO: ";
  auto fail = [&](const std::string& why) { progress.Abort(tag + why); };
  const bool headerless = !spot.haveEntry;

  // 40 bytes is the shortest bitmap header; a PNG image has to have as many, because both kinds
  // are told apart from the same read.
  if (!stream.SetPosition(spot.offset) || spot.limit - spot.offset < 40) {
    fail("the image data lies outside the file");
    return;
  }
  uint8_t h[40];
  if (!stream.ReadBuffer(h, 40)) {
    fail("truncated image header");
    return;
  }

  // ---- PNG images
  if (std::memcmp(h, kPngSignature, 8) == 0) {
    if (headerless) params.IcoImageIndex = 0;
    // The window holds only this image's bytes, so the PNG reader cannot run on into the next
    // image of the file.
    TIEWindowStream window(stream, spot.offset, spot.limit - spot.offset);
    ReadPngStream(window, bitmap, params, parametersOnly, progress);
    if (bitmap && ignoreAlpha) bitmap->RemoveAlphaChannel(false);
    return;
  }

  // ---- device-independent bitmap
  const uint32_t headerSize = Get32(h);
  const int32_t hdrW = int32_t(Get32(h + 4));
  const int32_t hdrH2 = int32_t(Get32(h + 8));  // colour rows plus mask rows
  const int hdrBits = Get16(h + 14);
  const uint32_t compression = Get32(h + 16);
  const int32_t xppm = int32_t(Get32(h + 24)), yppm = int32_t(Get32(h + 28));
  const uint32_t colorsUsed = Get32(h + 32);
  // Headers longer than 40 bytes are accepted up to 124; the extra bytes are passed over when the
  // colour table is sought.
  if (headerSize < 40 || headerSize > 124 || int64_t(headerSize) > spot.limit - spot.offset) {
    fail("invalid image header size " + std::to_string(headerSize));
    return;
  }
  if (compression != 0 && !(compression == 3 && hdrBits == 32)) {
    fail("compressed images (compression " + std::to_string(compression) + ") are not supported");
    return;
  }

  params.SetDpiX(PpmToDpi(xppm));
  params.SetDpiY(PpmToDpi(yppm));

  // Bit count: the header's, else the entry's (not for cursors, whose entry
  // holds the hot spot there), else the colour count's.
  const int colorCount = spot.haveEntry ? spot.entry.colorCount : 0;
  // An icon with 0 in both the header and the entry but a colour count of 16 ends up with 4 bits.
  int bits = (spot.haveEntry && !cursor) ? spot.entry.bitCount : 0;
  if (hdrBits != 0) bits = hdrBits;
  if (bits == 0) bits = BitsFromColorCount(colorCount);
  if (bits == 0) {
    fail("the image has no bit count");
    return;
  }
  // The row loop handles exactly these depths, and its shifts rely on pixels of 8 bits or fewer
  // not crossing a byte.
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    fail("unsupported bit count " + std::to_string(bits));
    return;
  }
  // Cursors report the whole pixel depth as one sample. Icons above 8 bits report 8 bits per
  // sample, so a 16-bit icon shows as 3 samples of 8.
  if (cursor) {
    params.BitsPerSample = bits;
    params.SamplesPerPixel = 1;
  } else if (bits > 8) {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = bits == 32 ? 4 : 3;
  } else {
    params.BitsPerSample = bits;
    params.SamplesPerPixel = 1;
  }

  // Size: the directory's, unless the header disagrees in a believable way.
  int64_t w, hgt;
  // The header's height counts the colour rows and the mask rows together: 64 stands for a 32-row
  // image.
  const int64_t hdrHalf = int64_t(hdrH2) / 2;
  if (headerless) {
    w = hdrW;
    hgt = hdrHalf;
    params.IcoImageIndex = 0;
    if (cursor) params.CurImageIndex = 0;
  } else {
    const DirEntry& e = spot.entry;
    // A size byte of 0 takes the header's value for icons, but plainly 256 for cursors.
    w = e.width != 0 ? e.width : (cursor ? 256 : hdrW);
    hgt = e.height != 0 ? e.height : (cursor ? 256 : hdrHalf);
    // The header wins only if its width differs from a non-zero width byte and both its numbers
    // are positive and below 2048. An entry of 16 x 16 over a header of 48 x 96 gives 48 x 48. A
    // difference in height alone changes nothing.
    if (e.width != 0 && hdrW != 0 && e.width != hdrW && hdrW > 0 && hdrW < 2048 && hdrH2 > 0 && hdrH2 < 2048) {
      w = hdrW;
      hgt = hdrHalf;
    }
  }
  // Besides refusing empty images, the limit keeps the conversion to int and the later size
  // products in range.
  if (w < 1 || hgt < 1 || w > kMaxSide || hgt > kMaxSide) {
    fail("invalid image size " + std::to_string(w) + " x " + std::to_string(hgt));
    return;
  }
  const int W = int(w), H = int(hgt);

  // ---- palette
  int palSize = 0;
  // A cursor's table follows the entry's colour count at any depth, with 255 read as 256, since
  // one byte cannot hold 256. Without a count, depths up to 8 bits get a full table.
  if (cursor) {
    if (colorCount != 0)
      palSize = colorCount == 255 ? 256 : colorCount;
    else if (bits <= 8)
      palSize = 1 << bits;
    if (palSize > 256) palSize = 0;
  } else if (bits <= 8) {
    palSize = 1 << bits;
  }
  // A colour table shorter than the depth allows is given by its count.
  if (bits <= 8 && colorsUsed > 0 && colorsUsed < uint32_t(1 << bits)) palSize = int(colorsUsed);
  const int64_t paletteStart = spot.offset + headerSize;
  // Needed because only 40 bytes were read, while the header may be longer.
  if (!stream.SetPosition(paletteStart)) {
    fail("truncated colour table");
    return;
  }
  params.FreeColorMap();
  if (palSize > 0) {
    // Tested against the image's own limit before anything is allocated, so the table cannot take
    // bytes from a following image.
    if (spot.limit - paletteStart < int64_t(palSize) * 4) {
      fail("truncated colour table");
      return;
    }
    std::vector<uint8_t> raw(size_t(palSize) * 4);
    if (!stream.ReadBuffer(raw.data(), int64_t(raw.size()))) {
      fail("truncated colour table");
      return;
    }
    params.ColorMap.resize(size_t(palSize));
    // Table entries have four bytes; the fourth is not used.
    for (int i = 0; i < palSize; ++i) params.ColorMap[size_t(i)] = TRGB{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2]};
  }
  params.Width = params.StoredWidth = W;
  params.Height = params.StoredHeight = H;
  // A parameter read ends here with size, depth, dpi and colour table set, and needs no bitmap.
  if (parametersOnly) return;

  // ---- buffer format
  const TRGB black{0, 0, 0}, white{255, 255, 255};
  // A 1-bit image stays 1-bit only when its table is black and white in either order or has fewer
  // than two colours; white first means the bits are inverted. Other pairs of colours need a
  // palette or 24-bit buffer.
  bool mono = false, monoInvert = false;
  if (bits == 1) {
    const int n = params.ColorMapCount();
    if (n < 2 || (params.ColorMap[0] == black && params.ColorMap[1] == white)) {
      mono = true;
    } else if (params.ColorMap[0] == white && params.ColorMap[1] == black) {
      mono = true;
      monoInvert = true;
    }
  }
  // Cursors are converted whatever the parameter says.
  const bool native = params.NativePixelFormat && !cursor;
  TIEPixelFormat format;
  if (mono) {
    format = ie1g;
  } else if (native) {
    if (bits == 1 || bits == 4 || bits == 8)
      format = ie8p;
    else if (bits == 24 || bits == 32)
      format = ie24RGB;
    else {
      // Reached by 2-bit and 16-bit icons, for which there is no native buffer format here.
      progress.Abort("Unsupported pixel format", TIEResult::Unsupported);
      return;
    }
  } else {
    format = ie24RGB;
  }
  if (!bitmap) {
    fail("no image to read into");
    return;
  }

  // ---- how much data there is
  const int64_t xorRowLen = ((int64_t(W) * bits + 31) / 32) * 4;
  // Both kinds of row are padded to 32 bits: a mask row for 33 pixels takes 8 bytes, as the second
  // group of 32 counts in full.
  const int64_t andRowLen = ((int64_t(W) + 31) / 32) * 4;
  const int64_t xorSize = xorRowLen * H, andSize = andRowLen * H;
  const int64_t dataStart = paletteStart + int64_t(palSize) * 4;
  const int64_t avail = std::max<int64_t>(0, spot.limit - dataStart);
  // Turns down sizes far beyond the data before the bitmap is allocated, yet leaves room for a
  // damaged file to show its first rows. A 256 x 256 image of 32 bits has 262144 bytes of pixels
  // and needs at least 98304 present.
  if (xorSize > avail * 2 + 65536) {
    fail("image data too short for the image size");
    return;
  }
  // Colour rows and mask are read in one go, and never more than the image's limit allows, so this
  // buffer cannot outgrow the file.
  std::vector<uint8_t> data(size_t(std::min(avail, xorSize + andSize)));
  const int64_t got = data.empty() ? 0 : std::max<int64_t>(0, stream.Read(data.data(), int64_t(data.size())));
  // What arrived is split at xorSize: colour rows first, and only the bytes beyond them count as
  // mask.
  const int64_t xorGot = std::min(got, xorSize);
  const int64_t andGot = std::max<int64_t>(0, got - xorSize);
  const bool wholeAnd = andGot >= andSize;
  const uint8_t* xorData = data.data();

  if (!bitmap->Allocate(W, H, format)) {
    fail("cannot allocate a " + std::to_string(W) + " x " + std::to_string(H) + " image");
    return;
  }
  TRGB pal[256];
  // Entries past the end of a short table become black, so an index the file should not use still
  // finds a colour.
  for (int i = 0; i < 256; ++i) pal[i] = i < params.ColorMapCount() ? params.ColorMap[size_t(i)] : black;
  if (format == ie8p) {
    for (int i = 0; i < 256; ++i) bitmap->SetPaletteEntry(i, pal[i]);
    bitmap->SetQuantizeColors(1 << bits);
  }
  const TRGB background = cursor ? params.CurBackground : params.IcoBackground;

  bool useMask = !ignoreAlpha && mask != nullptr;
  if (useMask) {
    // Without memory for the mask the image is still read, only without transparency. The mask
    // starts at 255, opaque, so rows the data never reaches stay opaque.
    if (mask->Allocate(W, H, 8)) {
      for (int y = 0; y < H; ++y) std::memset(mask->ScanLine(y), 255, size_t(W));
    } else {
      useMask = false;
    }
  }

  // AND bit of pixel x of file row i; rows the data does not reach are
  // opaque.
  auto andBit = [&](int i, int x) -> bool {
    // Mask rows come in file order, like i, with the leftmost pixel in the highest bit.
    const int64_t at = int64_t(i) * andRowLen + (x >> 3);
    if (at >= andGot) return false;
    return (data[size_t(xorSize + at)] >> (7 - (x & 7))) & 1;
  };

  progress.per = 100.0 / H;
  const bool w1 = background == white;
  bool truncated = false;
  bool allZeroAlpha = true;
  std::vector<uint8_t> alphaBytes;  // 32 bits: the fourth bytes, file row order
  if (bits == 32) alphaBytes.assign(size_t(W) * size_t(H), 0);

  for (int i = 0; i < H; ++i) {
    progress.Report(i, H);
    if (progress.Aborted()) return;
    // A row is decoded only when all its bytes, padding included, have arrived.
    if (int64_t(i + 1) * xorRowLen > xorGot) {
      truncated = true;
      break;
    }
    // The file stores the bottom row first: in a 32-row image file row 0 becomes row 31.
    const int y = H - 1 - i;
    const uint8_t* s = xorData + int64_t(i) * xorRowLen;
    uint8_t* row = bitmap->Row(y);
    uint8_t* mrow = useMask ? mask->ScanLine(y) : nullptr;
    switch (bits) {
      case 1:
      case 2:
      case 4:
      case 8: {
        if (format == ie1g) {
          const int bytes = (W + 7) / 8;
          // Copies whole bytes, flipping them when the table has white first; the transparent
          // pixels are then set one by one.
          for (int k = 0; k < bytes; ++k) row[k] = monoInvert ? uint8_t(~s[k]) : s[k];
          for (int x = 0; x < W; ++x) {
            if (!andBit(i, x)) continue;
            if (mrow) mrow[x] = 0;
            const bool fileBit = (s[x >> 3] >> (7 - (x & 7))) & 1;
            // An exclusive or with the background: over white a 0 bit gives white and a 1 bit
            // black, over any other background the bit stays as it is.
            const bool outWhite = fileBit != w1;
            if (outWhite)
              row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            else
              row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
          }
          break;
        }
        const int mask8 = (1 << bits) - 1;
        for (int x = 0; x < W; ++x) {
          const int64_t bit = int64_t(x) * bits;
          // At 4 bits, pixel 3 starts at bit 12: byte 1, shift 0, so the low half of the byte.
          const int idx = (s[bit >> 3] >> (8 - bits - (bit & 7))) & mask8;
          const bool transparent = andBit(i, x);
          if (transparent && mrow) mrow[x] = 0;
          if (format == ie8p) {
            // The index is kept even for a transparent pixel; in this format only the mask carries
            // the transparency.
            row[x] = uint8_t(idx);
          } else {
            const TRGB c = transparent ? background : pal[idx];
            std::memcpy(row + 3 * x, &c, 3);
          }
        }
        break;
      }
      case 16:
        for (int x = 0; x < W; ++x) {
          const uint16_t v = Get16(s + 2 * x);
          // Stretches 0 to 31 over 0 to 255 with rounding: 16 becomes 132 and 31 becomes 255. The
          // lowest five bits are the first output byte, and the top bit of the word is ignored.
          auto scale = [](int c) { return uint8_t((c * 255 + 15) / 31); };
          row[3 * x] = scale(v & 31);
          row[3 * x + 1] = scale((v >> 5) & 31);
          row[3 * x + 2] = scale((v >> 10) & 31);
        }
        break;
      // Copies the pixels without the row's padding, which the destination row may not have room
      // for.
      case 24: std::memcpy(row, s, size_t(W) * 3); break;
      case 32:
        for (int x = 0; x < W; ++x) {
          row[3 * x] = s[4 * x];
          row[3 * x + 1] = s[4 * x + 1];
          row[3 * x + 2] = s[4 * x + 2];
          const uint8_t a = s[4 * x + 3];
          // Kept aside because only after the last row is it known whether the fourth bytes hold
          // alpha or are all zero.
          alphaBytes[size_t(i) * size_t(W) + size_t(x)] = a;
          if (a != 0) allZeroAlpha = false;
        }
        break;
    }
    // Direct-colour images take their mask from the AND bits only when the
    // whole mask is there.
    if (mrow && (bits == 16 || bits == 24) && wholeAnd)
      for (int x = 0; x < W; ++x) mrow[x] = andBit(i, x) ? 0 : 255;
  }

  if (bits == 32 && useMask) {
    // After a truncation only the rows that were decoded get alpha; the others would otherwise
    // turn transparent from the zeros in alphaBytes.
    const int rows = truncated ? int(xorGot / xorRowLen) : H;
    for (int i = 0; i < rows; ++i) {
      uint8_t* mrow = mask->ScanLine(H - 1 - i);
      // A single non-zero byte makes the fourth bytes the alpha plane. If all are zero, taking
      // them as alpha would hide the whole image, so the AND mask is used.
      if (!allZeroAlpha) {
        std::memcpy(mrow, &alphaBytes[size_t(i) * size_t(W)], size_t(W));
      } else if (wholeAnd) {
        for (int x = 0; x < W; ++x) mrow[x] = andBit(i, x) ? 0 : 255;
      }
      // No alpha bytes and no AND mask: the image is opaque.
    }
  }

  // A mask that hides nothing is freed, so a mask left after the read means at least one pixel is
  // not fully opaque.
  if (useMask) {
    bool opaque = true;
    for (int y = 0; y < H && opaque; ++y) {
      const uint8_t* m = mask->ScanLine(y);
      for (int x = 0; x < W; ++x)
        if (m[x] != 255) {
          opaque = false;
          break;
        }
    }
    if (opaque) mask->Free();
  }

  // Reported last, after the rows and the mask that could be read are in place. A short AND mask
  // is an error only up to 8 bits; deeper images fall back to opaque or to their alpha bytes.
  if (truncated) {
    fail("truncated image data");
  } else if (bits <= 8 && !wholeAnd) {
    fail("the transparency mask is shorter than the image");
  }
}

// Finds the image to read and hands it to ReadIconImage as a spot. Headerless data starts at the
// stream's position, a bitmap file goes to the BMP reader, and otherwise the directory is loaded,
// published in params and searched for the wanted entry. Offsets in the file count from the
// position on entry, not from the start of the stream.
void ReadIconFile(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool ignoreAlpha, TIEMask* mask,
                  TProgressRec& progress, bool parametersOnly, bool cursor) {
  const char* tag = cursor ? "CUR: " : "ICO: ";
  auto fail = [&](const std::string& why) { progress.Abort(tag + why); };
  // Done first, so a read that fails early does not leave the mask of an earlier image.
  if (mask) mask->Free();
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  if (start < 0 || size < 0) {
    fail("the stream cannot be read");
    return;
  }

  ImageSpot spot;
  if (params.BmpNoFileHeader) {
    int64_t pos = start;
    // A headerless cursor has its hot spot in four bytes before the image, so the image starts 4
    // bytes later.
    if (cursor) {
      uint8_t hs[4];
      if (!stream.ReadBuffer(hs, 4)) {
        fail("truncated hot spot");
        return;
      }
      params.CurHotSpotX = Get16(hs);
      params.CurHotSpotY = Get16(hs + 2);
      pos += 4;
    }
    params.SetImageCount(1);
    spot.offset = pos;
    spot.limit = size;
    ReadIconImage(stream, bitmap, params, ignoreAlpha, mask, progress, parametersOnly, cursor, spot);
    return;
  }

  uint8_t hd[6];
  if (!stream.ReadBuffer(hd, 6)) {
    fail("truncated directory header");
    return;
  }
  if (hd[0] == 'B' && hd[1] == 'M') {
    // A bitmap file under an icon's name.
    stream.SetPosition(start);
    // The BMP reader needs the two letters again, hence the seek back to the start.
    ReadBMP(stream, bitmap, 0, ignoreAlpha, mask, false, parametersOnly, progress, params);
    return;
  }
  const int count = Get16(hd + 4);
  // Checked before the directory is allocated; the 6 bytes are the header already read.
  if (int64_t(count) * 16 > size - start - 6) {
    fail("the directory of " + std::to_string(count) + " entries runs past the end of the file");
    return;
  }
  std::vector<uint8_t> dir(size_t(count) * 16);
  if (count > 0 && !stream.ReadBuffer(dir.data(), int64_t(dir.size()))) {
    fail("truncated directory");
    return;
  }

  // The directory as the size list (also what a parameter read reports).
  for (auto& s : params.IcoSizes) s = TIEIconSize{0, 0};
  for (auto& b : params.IcoBitCounts) b = 0;
  // Only the first 16 entries are listed, though ImageCount reports them all and any of them can
  // be selected.
  for (int i = 0; i < std::min(count, 16); ++i) {
    const DirEntry e = ParseEntry(&dir[size_t(i) * 16]);
    // An entry with a size byte of 0 keeps the zeros set above, and its place in the lists stays
    // its place in the directory.
    if (e.width == 0 || e.height == 0) continue;
    params.IcoSizes[size_t(i)] = TIEIconSize{e.width, e.height};
    int bc = cursor ? 0 : e.bitCount;
    // Without a bit count the colour count decides, as 16 gives 4; no colours at all is listed as
    // 24 bits.
    if (bc == 0) bc = e.colorCount == 0 ? 24 : BitsFromColorCount(e.colorCount);
    params.IcoBitCounts[size_t(i)] = bc;
  }
  params.SetImageCount(count);

  const int index = cursor ? params.CurImageIndex : params.IcoImageIndex;
  // For a parameter read a bad index is no failure: the size is reported as 0 and the count still
  // stands. A full read also empties the bitmap and aborts. An empty directory always ends up
  // here.
  auto outOfRange = [&] {
    params.Width = params.Height = 0;
    params.StoredWidth = params.StoredHeight = 0;
    if (parametersOnly) return;
    if (bitmap) bitmap->FreeImage(true);
    fail("image index " + std::to_string(index) + " out of range (" + std::to_string(count) + " images)");
  };
  if (index < 0 || index >= count) {
    outOfRange();
    return;
  }

  // The entry: for icons, 256-pixel entries (size byte 0) are passed over
  // to the next sized one; when none follows, the entry itself is read.
  int chosen = index;
  if (!cursor) {
    // With sizes 256, 48 and 16 stored in that order, index 0 reads the 48-pixel image, since the
    // first has 0 in its size bytes. The index in params is not changed.
    for (int i = index; i < count; ++i) {
      const uint8_t* e = &dir[size_t(i) * 16];
      if (e[0] != 0 && e[1] != 0) {
        chosen = i;
        break;
      }
    }
  }
  spot.haveEntry = true;
  spot.entry = ParseEntry(&dir[size_t(chosen) * 16]);
  if (cursor) {
    params.CurHotSpotX = spot.entry.planes;
    params.CurHotSpotY = spot.entry.bitCount;
  }
  const int64_t dirEnd = start + 6 + int64_t(count) * 16;
  spot.offset = start + int64_t(spot.entry.offset);
  // Image data may not begin inside the header or the directory, nor at or after the end of the
  // stream.
  if (spot.offset < dirEnd || spot.offset >= size) {
    fail("directory entry " + std::to_string(chosen) + " points outside the file");
    return;
  }
  // The image's data ends where its byte count says, or at the end of the
  // file when the count claims more than there is.
  spot.limit = size;
  if (spot.entry.bytes > 0 && spot.offset + int64_t(spot.entry.bytes) <= size)
    spot.limit = spot.offset + int64_t(spot.entry.bytes);
  ReadIconImage(stream, bitmap, params, ignoreAlpha, mask, progress, parametersOnly, cursor, spot);
  // A PNG image's reader counts its own single image.
  params.SetImageCount(count);
}

// A strict test of the directory for guessing the content type; the position is left wherever the
// reading stopped.
bool TestDirectory(TStream& stream, uint16_t type) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  // 23 bytes are the header, one entry and at least one byte of image.
  if (start < 0 || size - start < 23) return false;
  uint8_t hd[6];
  if (!stream.ReadBuffer(hd, 6)) return false;
  if (Get16(hd) != 0 || Get16(hd + 2) != type) return false;
  const int count = Get16(hd + 4);
  if (count < 1) return false;
  if (int64_t(count) * 16 > size - start - 6) return false;
  std::vector<uint8_t> dir(size_t(count) * 16);
  if (!stream.ReadBuffer(dir.data(), int64_t(dir.size()))) return false;
  for (int i = 0; i < count; ++i) {
    const DirEntry e = ParseEntry(&dir[size_t(i) * 16]);
    // One bad entry rejects the file, because a header of a few small numbers alone would match
    // too much other data.
    if (e.reserved != 0 || e.bytes == 0) return false;
    if (int64_t(e.offset) < 6 + int64_t(i + 1) * 16) return false;
  }
  return true;
}

}  // namespace

void ReadICO(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool ignoreAlpha, TIEMask* mask,
             TProgressRec& progress, bool parametersOnly) {
  ReadIconFile(stream, bitmap, params, ignoreAlpha, mask, progress, parametersOnly, false);
}

void ReadCUR(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool ignoreAlpha, TIEMask* mask,
             TProgressRec& progress, bool parametersOnly) {
  ReadIconFile(stream, bitmap, params, ignoreAlpha, mask, progress, parametersOnly, true);
}

bool IsIcoStream(TStream& stream) { return TestDirectory(stream, 1); }
bool IsCurStream(TStream& stream) { return TestDirectory(stream, 2); }

}  // namespace lumora
