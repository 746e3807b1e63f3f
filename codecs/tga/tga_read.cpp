// TGA reader.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codecs/tga/tga.h"
#include "codecs/tga/tga_internal.h"
#include "image/ioparams.h"
#include "codecs/peek.h"
#include "image/limits.h"

namespace lumora {

using namespace tga;

namespace {

// Pixel values (of 1 to 4 bytes) that one byte of run-length data can give
// at most: a packet header and a one-byte value stand for 128 of them.
constexpr int64_t kMaxExpansion = 64;

// Reads the stream through an 8,192-byte buffer.
class BufferedInput {
 public:
  explicit BufferedInput(TStream& s) : s_(s) {}
  // Reads ahead, so the stream's own position usually lies beyond the bytes handed out. Once this
  // object is in use, later data has to come through it too. On false, out may already hold the
  // first part of the request; n == 0 succeeds without touching the stream.
  bool Read(uint8_t* out, size_t n) {
    while (n > 0) {
      if (pos_ == len_) {
        const int64_t got = s_.Read(buf_, sizeof buf_);
        if (got <= 0) return false;
        len_ = size_t(got);
        pos_ = 0;
      }
      const size_t k = std::min(n, len_ - pos_);
      std::memcpy(out, buf_ + pos_, k);
      pos_ += k;
      out += k;
      n -= k;
    }
    return true;
  }

 private:
  TStream& s_;
  uint8_t buf_[8192];
  size_t len_ = 0, pos_ = 0;
};

// Pulls units (pixel values of `unit` bytes) out of raw or run-length coded
// data; packets may cross row ends.
class UnitDecoder {
 public:
  UnitDecoder(BufferedInput& in, int unit, bool rle) : in_(in), unit_(size_t(unit)), rle_(rle) {}
  // Fills count units; false when the data ran out first.
  bool Fill(uint8_t* out, size_t count) {
    // The rest of a packet stays in left_, repeat_ and value_ between calls, so a run begun in one
    // row continues in the next. That requires one decoder for the whole image.
    if (!rle_) return in_.Read(out, count * unit_);
    size_t i = 0;
    while (i < count) {
      if (left_ == 0) {
        uint8_t head = 0;
        if (!in_.Read(&head, 1)) return false;
        // The low seven bits hold the count less one and the top bit marks a repeat: 0x83 means
        // one value used four times, 0x03 means four literal values follow.
        left_ = size_t(head & 0x7F) + 1;
        repeat_ = (head & 0x80) != 0;
        if (repeat_ && !in_.Read(value_, unit_)) return false;
      }
      const size_t k = std::min(count - i, left_);
      if (repeat_) {
        for (size_t j = 0; j < k; ++j) std::memcpy(out + (i + j) * unit_, value_, unit_);
      } else if (!in_.Read(out + i * unit_, k * unit_)) {
        return false;
      }
      i += k;
      left_ -= k;
    }
    return true;
  }

 private:
  BufferedInput& in_;
  size_t unit_;
  bool rle_;
  size_t left_ = 0;
  bool repeat_ = false;
  uint8_t value_[4] = {0, 0, 0, 0};
};

// 2024 and 2000 are leap years, 1900 is not.
bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The range checks come first because month - 1 indexes kDays. 29 February 2023 fails (29 > 28),
// while in 2024 the limit is 29.
bool ValidDate(int year, int month, int day, int hour, int minute, int second) {
  if (month == 0 || day == 0 || year == 0 || year >= 2500 || month >= 13 || day >= 32 || hour >= 24 ||
      minute >= 60 || second >= 60)
    return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days = kDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0);
  return day <= days;
}

// Text ends at the first zero byte, or takes the full n bytes when there is none.
std::string FixedText(const uint8_t* p, size_t n) {
  const size_t len = std::find(p, p + n, uint8_t(0)) - p;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// The footer and extension area, when the stream ends with them.
void ReadExtension(TStream& stream, int64_t start, int64_t size, TIOParamsVals& params) {
  // Each early return leaves the defaults that ReadTgaStream has already put into params. The
  // stream position is not restored, so the caller has to seek before reading the header.
  if (size < kHeaderSize + kFooterSize) return;
  uint8_t foot[kFooterSize];
  if (!stream.SetPosition(start + size - kFooterSize) || !stream.ReadBuffer(foot, kFooterSize)) return;
  if (std::memcmp(foot + 8, kSignature, sizeof kSignature) != 0) return;
  const int64_t at = LE32(foot);
  // The offset counts from the start of the TGA, and the whole area must lie between header and
  // footer. In a 1,000-byte file it may be 18 to 479, since 479 + 495 = 974 is where the footer
  // begins. An offset of 0, meaning no extension area, is refused here too.
  if (at < kHeaderSize || at + kExtensionSize > size - kFooterSize) return;
  uint8_t e[kExtensionSize];
  if (!stream.SetPosition(start + at) || !stream.ReadBuffer(e, kExtensionSize)) return;
  params.TgaAuthor = FixedText(e + kExtAuthor, kExtTextSize);
  const int month = LE16(e + kExtMonth), day = LE16(e + kExtMonth + 2), year = LE16(e + kExtMonth + 4);
  const int hour = LE16(e + kExtMonth + 6), minute = LE16(e + kExtMonth + 8), second = LE16(e + kExtMonth + 10);
  // An invalid or empty stamp keeps the current time set by the caller.
  if (ValidDate(year, month, day, hour, minute, second)) {
    params.TgaDate.Year = year;
    params.TgaDate.Month = month;
    params.TgaDate.Day = day;
    params.TgaDate.Hour = hour;
    params.TgaDate.Minute = minute;
    params.TgaDate.Second = second;
  }
  params.TgaImageName = FixedText(e + kExtJobName, kExtTextSize);
  params.TgaBackground = MakeRGB(e[kExtKeyColour + 1], e[kExtKeyColour + 2], e[kExtKeyColour + 3]);
  const int an = LE16(e + kExtAspect), ad = LE16(e + kExtAspect + 2);
  // A zero in either half means the ratio is not given, so the default stays. For gamma below, 22
  // over 10 gives 2.2.
  if (an && ad) params.TgaAspectRatio = double(an) / ad;
  const int gn = LE16(e + kExtGamma), gd = LE16(e + kExtGamma + 2);
  if (gn && gd) params.TgaGamma = double(gn) / gd;
}

// One palette slot. The alpha stays 255 unless the colour map has 4-byte entries.
struct Entry {
  TRGB c;
  uint8_t a;
};

// A 5-bit channel scaled to 0..255 (31 -> 255), rounded as the BMP reader
// scales its bit fields.
inline uint8_t Scale5(unsigned v) { return uint8_t((v * 255 + 15) / 31); }

// A 15/16-bit value as 5-5-5 (red in bits 10..14).
inline TRGB From555(uint16_t v) { return MakeRGB(Scale5((v >> 10) & 31), Scale5((v >> 5) & 31), Scale5(v & 31)); }

}  // namespace

// TGA has no signature at its start, so several header fields must be plausible together. An
// exception while peeking counts as "not a TGA", which lets callers probe other formats' data with
// it.
bool IETestTga(TStream& stream) {
  try {
    TIEPeek p(stream);
    uint8_t h[18];
    if (!p.Read(0, h, 18)) return false;
    const uint8_t colorMapType = h[1], imageType = h[2], depth = h[16];
    const int width = h[12] | (h[13] << 8), height = h[14] | (h[15] << 8);
    if (colorMapType > 1) return false;
    switch (imageType) {
      case 1: case 2: case 3: case 9: case 10: case 11: break;
      default: return false;
    }
    switch (depth) {
      case 1: case 4: case 8: case 16: case 24: case 32: break;
      default: return false;
    }
    return width != 0 && height != 0;
  } catch (...) {
    return false;
  }
}

// Saves and restores the position itself, whatever the test did with it.
bool IsTgaStream(TStream& stream) {
  const int64_t start = stream.Position();
  const bool yes = IETestTga(stream);
  stream.SetPosition(start);
  return yes;
}

// Sets defaults, overlays the extension area, then reads header, image ID, colour map and pixels
// in file order. The early steps run even with parametersOnly, so a broken image ID or colour map
// aborts that mode as well.
void ReadTgaStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool ignoreAlpha, TIEMask* mask,
                   bool parametersOnly, TProgressRec& progress) {
  const int64_t start = stream.Position();
  // Sizes and offsets are relative to start, so a TGA may begin in the middle of a stream, though
  // it has to run to the end for its footer to be found.
  const int64_t size = std::max<int64_t>(0, stream.Size() - start);

  // Resets the fields the extension area may supply, so values from an earlier file do not survive
  // when this one has none.
  params.TgaAuthor.clear();
  params.TgaImageName.clear();
  params.TgaDate = TIEDateTime::Now();
  params.TgaBackground = TRGB{0, 0, 0};
  params.TgaAspectRatio = 1.0;
  params.TgaGamma = 2.2;
  ReadExtension(stream, start, size, params);

  uint8_t h[kHeaderSize];
  // ReadExtension may have left the stream near its end, hence the seek back.
  if (!stream.SetPosition(start) || !stream.ReadBuffer(h, kHeaderSize)) {
    progress.Abort(size == 0 ? "TGA: no data" : "TGA: truncated header");
    return;
  }
  params.TgaXOrigin = LE16(h + 8);
  params.TgaYOrigin = LE16(h + 10);
  // The test looks at the current position, which is now past the header.
  stream.SetPosition(start);
  if (!IETestTga(stream)) {
    progress.Abort("TGA: unsupported image type " + std::to_string(h[2]) + " or depth " + std::to_string(h[16]),
                   TIEResult::Unsupported);
    return;
  }
  const int idLength = h[0], mapType = h[1], imageType = h[2];
  const int mapFirst = LE16(h + 3), mapLength = LE16(h + 5), mapEntrySize = h[7];
  const int width = LE16(h + 12), height = LE16(h + 14), depth = h[16], descriptor = h[17];
  const bool mapped = imageType == 1 || imageType == 9;
  // Black-and-white images of 16 bits: a gray byte and an alpha byte.
  const bool grayAlpha = (imageType == 3 || imageType == 11) && depth == 16;

  // Nothing is read until the first Read call, so creating the buffer before the seek below is
  // harmless. From here on, ID, colour map and pixels must all go through it.
  BufferedInput in(stream);
  if (!stream.SetPosition(start + kHeaderSize)) {
    progress.Abort("TGA: truncated file");
    return;
  }
  std::vector<uint8_t> id(static_cast<size_t>(idLength));
  if (!in.Read(id.data(), id.size())) {
    progress.Abort("TGA: truncated image ID");
    return;
  }
  params.TgaDescriptor = FixedText(id.data(), id.size());

  // ---- palette: built-in 3-3-2 levels, replaced by the colour map or gray
  const size_t palSize = depth == 16 && mapped ? 65536 : 256;
  // The table covers every index the pixels can hold: 65,536 slots for mapped 16-bit pixels, 256
  // for indexes of up to 8 bits. The pixel loop relies on this and looks up without a range check.
  std::vector<Entry> pal(palSize, Entry{TRGB{0, 0, 0}, 255});
  // Index 0xE0 gives red 252, green 28 and blue 60; index 255 gives 252 for all three. These
  // levels remain visible where a colour map leaves low indexes undefined, or at depth 4 without a
  // map.
  for (int i = 0; i < 256; ++i)
    pal[size_t(i)].c = MakeRGB(uint8_t(28 + 32 * ((i >> 5) & 7)), uint8_t(28 + 32 * ((i >> 2) & 7)),
                               uint8_t(60 + 64 * (i & 3)));
  // The map is read whenever the header announces one, even for true-colour images, because the
  // pixel data starts after it.
  if (mapType == 1) {
    int entryBytes;
    switch (mapEntrySize) {
      case 15: case 16: entryBytes = 2; break;
      case 24: entryBytes = 3; break;
      case 32: entryBytes = 4; break;
      default:
        progress.Abort("TGA: unsupported colour map entry size " + std::to_string(mapEntrySize),
                       TIEResult::Unsupported);
        return;
    }
    std::vector<uint8_t> raw(size_t(mapLength) * size_t(entryBytes));
    if (!in.Read(raw.data(), raw.size())) {
      progress.Abort("TGA: truncated colour map");
      return;
    }
    params.ColorMap.resize(size_t(mapLength));
    for (int k = 0; k < mapLength; ++k) {
      const uint8_t* p = raw.data() + size_t(k) * size_t(entryBytes);
      Entry e{TRGB{0, 0, 0}, 255};
      if (entryBytes == 2)
        e.c = From555(LE16(p));
      else
        e.c = TRGB{p[0], p[1], p[2]};
      if (entryBytes == 4) e.a = p[3];
      params.ColorMap[size_t(k)] = e.c;
      // params.ColorMap keeps the entries from 0, while the lookup table shifts them by mapFirst:
      // with mapFirst 16, the first entry serves pixel value 16. Entries beyond the table are
      // dropped.
      const size_t at = size_t(mapFirst) + size_t(k);
      if (at < pal.size()) pal[at] = e;
    }
    params.TgaGrayLevel = false;
  } else {
    params.ColorMap.clear();
    // Eight-bit pixels without a map are gray levels, so the table becomes an identity ramp.
    if (depth == 8) {
      for (int i = 0; i < 256; ++i) pal[size_t(i)].c = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
      params.TgaGrayLevel = true;
    } else if (depth == 1) {
      pal[0].c = TRGB{0, 0, 0};
      pal[1].c = TRGB{255, 255, 255};
    }
  }
  // The header test let through types 1 to 3 and 9 to 11, so 9 and above are the run-length coded
  // ones.
  params.TgaCompressed = imageType >= 9;

  params.Width = params.StoredWidth = width;
  params.Height = params.StoredHeight = height;
  params.SetDpiX(IEDefaultDpiX);
  params.SetDpiY(IEDefaultDpiY);
  params.SetImageCount(1);
  switch (depth) {
    case 1: params.BitsPerSample = 1, params.SamplesPerPixel = 1; break;
    case 4: params.BitsPerSample = 4, params.SamplesPerPixel = 1; break;
    case 8: params.BitsPerSample = 8, params.SamplesPerPixel = 1; break;
    case 16:
      if (grayAlpha)
        params.BitsPerSample = 8, params.SamplesPerPixel = 2;
      else
        params.BitsPerSample = 5, params.SamplesPerPixel = 3;
      break;
    case 24: params.BitsPerSample = 8, params.SamplesPerPixel = 3; break;
    default: params.BitsPerSample = 8, params.SamplesPerPixel = 4; break;
  }
  if (parametersOnly) return;

  // ---- pixels: units are pixel values, or bytes of packed 1- and 4-bit rows
  const bool packed = depth < 8;
  const int unit = packed ? 1 : depth / 8;
  // At width 13, depth 4 gives (52 + 7) / 8 = 7 bytes and 7 one-byte units per row; depth 24 gives
  // 13 units of 3 bytes, 39 in total.
  const int64_t rowBytes = packed ? (int64_t(width) * depth + 7) / 8 : int64_t(width) * unit;
  const int64_t unitsPerRow = packed ? rowBytes : width;
  // Entry bits are rounded up to bytes, so 15 takes 2. With no ID and 256 entries of 24 bits the
  // pixels start at 18 + 768 = 786.
  const int64_t dataStart = kHeaderSize + idLength + (mapType == 1 ? int64_t(mapLength) * ((mapEntrySize + 7) / 8) : 0);
  const int64_t dataBytes = std::max<int64_t>(0, size - dataStart);
  // Refuses sizes the remaining data could not fill even at the best run-length ratio, before
  // memory is allocated for them. With 1,000 bytes left, up to 64,000 + 4,096 = 68,096 units pass;
  // the constant leaves room for small images with missing data.
  if (unitsPerRow * height > dataBytes * kMaxExpansion + 4096) {
    progress.Abort("TGA: image size " + std::to_string(width) + "x" + std::to_string(height) +
                   " is not backed by the file");
    return;
  }
  if (std::string why = IECheckImageSize(width, height); !why.empty()) {
    progress.Abort("TGA: " + why);
    return;
  }
  const TIEPixelFormat format = depth == 1 ? ie1g : ie24RGB;
  if (!bitmap || !bitmap->Allocate(width, height, format)) {
    progress.Abort("TGA: cannot allocate a " + std::to_string(width) + "x" + std::to_string(height) + " image",
                   TIEResult::OutOfMemory);
    return;
  }
  const bool entryAlpha = mapType == 1 && mapEntrySize == 32;
  const bool withAlpha = !ignoreAlpha && mask && (depth == 32 || entryAlpha || grayAlpha);
  if (withAlpha) {
    if (!mask->Allocate(width, height, 8)) {
      progress.Abort("TGA: out of memory", TIEResult::OutOfMemory);
      return;
    }
    // Rows that are not reached after a failure stay opaque.
    for (int y = 0; y < height; ++y) std::memset(mask->ScanLine(y), 255, size_t(width));
  }
  // These flags decide at the end whether the mask is worth keeping. With fourth bytes that are
  // all 0, descriptor 0x20 (no alpha bits) drops it, while 0x28 (8 alpha bits) keeps a fully
  // transparent mask.
  bool opaque = true, allClear = true;

  // Bit 5 set means the first stored row is the top one, bit 4 that rows run from right to left.
  const bool topDown = (descriptor & 0x20) != 0;
  const bool mirrored = (descriptor & 0x10) != 0;
  std::vector<uint8_t> line(static_cast<size_t>(rowBytes));
  std::vector<uint8_t> alphaRow(size_t(width), 255);
  UnitDecoder dec(in, unit, params.TgaCompressed);
  for (int r = 0; r < height && !progress.Aborted(); ++r) {
    // Clearing first makes the missing part of a cut-off row zero instead of a repeat of the
    // previous row. Such a row is still converted and stored before the abort below.
    std::fill(line.begin(), line.end(), 0);
    const bool complete = dec.Fill(line.data(), size_t(unitsPerRow));
    const int y = topDown ? r : height - 1 - r;
    uint8_t* row = bitmap->Row(y);
    if (!row) break;
    if (depth == 1) {
      if (!mirrored) {
        std::memcpy(row, line.data(), size_t(rowBytes));
      } else {
        // The bits are set with OR, so the row has to start empty. At width 10, pixel 0 moves to
        // 9, which is bit 0x40 of byte 1.
        std::memset(row, 0, size_t(rowBytes));
        for (int x = 0; x < width; ++x)
          if ((line[size_t(x >> 3)] >> (7 - (x & 7))) & 1) {
            const int m = width - 1 - x;
            row[m >> 3] |= uint8_t(0x80 >> (m & 7));
          }
      }
    } else {
      TRGB* out = reinterpret_cast<TRGB*>(row);
      for (int x = 0; x < width; ++x) {
        const int dx = mirrored ? width - 1 - x : x;
        TRGB c{0, 0, 0};
        uint8_t a = 255;
        switch (depth) {
          case 4: {
            // The left pixel of a pair sits in the high four bits.
            const Entry& e = pal[(line[size_t(x >> 1)] >> ((x & 1) ? 0 : 4)) & 15];
            c = e.c, a = e.a;
            break;
          }
          case 8: {
            const Entry& e = pal[line[size_t(x)]];
            c = e.c, a = e.a;
            break;
          }
          case 16: {
            const uint16_t v = LE16(&line[size_t(2 * x)]);
            if (grayAlpha) {
              const uint8_t g = line[size_t(2 * x)];
              c = TRGB{g, g, g};
              a = line[size_t(2 * x) + 1];
            } else if (mapped) {
              const Entry& e = pal[v];
              c = e.c, a = e.a;
            } else {
              // The top bit of a direct 16-bit pixel is ignored and does not become alpha.
              c = From555(v);
            }
            break;
          }
          case 24: {
            const uint8_t* p = &line[size_t(3 * x)];
            // The file stores blue, green, red, the order in which TRGB is filled here.
            c = TRGB{p[0], p[1], p[2]};
            break;
          }
          default: {
            const uint8_t* p = &line[size_t(4 * x)];
            c = TRGB{p[0], p[1], p[2]};
            a = p[3];
            break;
          }
        }
        out[dx] = c;
        alphaRow[size_t(dx)] = a;
      }
      if (withAlpha) {
        std::memcpy(mask->ScanLine(y), alphaRow.data(), size_t(width));
        // The scan stops as soon as both flags are false, since further pixels cannot change the
        // outcome.
        for (int x = 0; x < width && (opaque || allClear); ++x) {
          if (alphaRow[size_t(x)] != 255) opaque = false;
          if (alphaRow[size_t(x)] != 0) allClear = false;
        }
      }
    }
    progress.Report(r + 1, height);
    if (!complete) {
      progress.Abort("TGA: image data ends early at row " + std::to_string(r));
      break;
    }
  }
  // A mask that stayed opaque is dropped; so is an all-zero fourth byte when
  // the descriptor announces no alpha bits (the byte is then just padding).
  if (withAlpha && (opaque || (allClear && (descriptor & 0x0F) == 0 && !progress.Aborted()))) mask->Free();
}

}  // namespace lumora
