// GIF writer, frame insertion and the looping block.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/gif/gif_lzw.h"
#include "image/ioparams.h"
#include "image/safefile.h"
#include "image/quantizer.h"

namespace lumora {

namespace {

void Put16(std::vector<uint8_t>& v, int x) {
  v.push_back(uint8_t(x & 0xFF));
  v.push_back(uint8_t((x >> 8) & 0xFF));
}

int ColourDistance(TRGB a, TRGB b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// First entry of table[0 .. n-1] with the smallest |dR| + |dG| + |dB|.
int NearestEntry(const std::vector<TRGB>& table, int n, TRGB c) {
  int best = 0, bestD = 1 << 30;
  for (int i = 0; i < n && i < int(table.size()); ++i) {
    const int d = ColourDistance(table[size_t(i)], c);
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}

// Number of distinct colours of bitmap, counted up to three.
int CountColoursUpTo3(TIEBitmap* bitmap) {
  const int w = bitmap->Width(), h = bitmap->Height();
  TRGB c[2];
  int found = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB p = bitmap->GetPixelAs24(x, y);
      if (found >= 1 && p == c[0]) continue;
      if (found >= 2 && p == c[1]) continue;
      if (found == 2) return 3;
      c[found++] = p;
    }
  return found;
}

// One frame ready to be written: its colour table (2^bits entries), one
// index per pixel, and the special indices.
struct GifFrame {
  int width = 0, height = 0;
  int bits = 8;
  std::vector<TRGB> table;
  std::vector<uint8_t> indices;
  bool transparent = false;
  int transparentIndex = 0;
  int backgroundIndex = 0;
};

// Reduces bitmap to a palette frame following params.BitsPerSample and the
// alpha channel. forInsert: a one-bit request for a picture of more than two
// colours takes 8 bits instead of a black-and-white conversion.
bool PrepareFrame(TIEBitmap* bitmap, TIOParamsVals& params, bool forInsert, GifFrame& f, TProgressRec& progress) {
  const int w = bitmap->Width(), h = bitmap->Height();
  if (w > 0xFFFF || h > 0xFFFF) {
    progress.Abort("GIF: image larger than 65535 pixels");
    return false;
  }
  f.width = w;
  f.height = h;
  const bool alpha = bitmap->HasAlphaChannel();
  int bits = std::clamp(params.BitsPerSample, 1, 8);
  // One bit cannot hold two colours and the transparent entry.
  if (bits == 1 && alpha) bits = 2;
  if (bits == 1 && forInsert && bitmap->PixelFormat() != ie1g && CountColoursUpTo3(bitmap) > 2) bits = 8;
  f.bits = bits;
  const int size = 1 << bits;
  f.table.assign(size_t(size), TRGB{0, 0, 0});
  f.indices.assign(size_t(int64_t(w) * h), 0);

  std::unique_ptr<TIEBitmap> copy;
  std::unique_ptr<TIEQuantizer> quantizer;
  int n = size;  // colours available to the pixels
  int searchCount = size;  // table entries the special colours are matched against

  auto convertedCopy = [&](TIEPixelFormat format) -> TIEBitmap* {
    copy = std::make_unique<TIEBitmap>();
    copy->AssignPixels(bitmap);
    copy->ConvertTo(format);
    if (copy->PixelFormat() != format || copy->Width() != w || copy->Height() != h) return nullptr;
    return copy.get();
  };
  // Copies the bits of a one-bit image into the indices.
  auto takeBits = [&](TIEBitmap* src) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = src->Row(y);
      uint8_t* d = f.indices.data() + int64_t(y) * w;
      for (int x = 0; x < w; ++x) d[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
  };

  if (bits == 1) {
    n = 2;
    f.table[0] = TRGB{0, 0, 0};
    f.table[1] = TRGB{255, 255, 255};
    if (bitmap->PixelFormat() == ie1g) {
      takeBits(bitmap);
    } else {
      TRGB c1{0, 0, 0}, c2{0, 0, 0};
      std::unique_ptr<TIEBitmap> two = ExtractTwoColors(bitmap, c1, c2);
      if (two) {
        f.table[0] = c1;
        f.table[1] = c2;
        takeBits(two.get());
      } else if (CountColoursUpTo3(bitmap) == 1) {
        f.table[0] = f.table[1] = bitmap->GetPixelAs24(0, 0);
      } else {
        TIEBitmap* mono = convertedCopy(ie1g);
        if (!mono) {
          progress.Abort("GIF: cannot convert the image to black and white");
          return false;
        }
        takeBits(mono);
      }
    }
  } else {
    if (alpha) n = size - 1;
    bool own = false;
    if (bitmap->PixelFormat() == ie8p) {
      // The image's own indices are kept when they fit the table.
      own = true;
      for (int y = 0; y < h && own; ++y) {
        const uint8_t* row = bitmap->Row(y);
        for (int x = 0; x < w; ++x)
          if (row[x] >= n) {
            own = false;
            break;
          }
      }
      if (own) {
        for (int i = 0; i < n; ++i) f.table[size_t(i)] = bitmap->PaletteEntry(i);
        for (int y = 0; y < h; ++y) std::memcpy(f.indices.data() + int64_t(y) * w, bitmap->Row(y), size_t(w));
      }
    }
    if (!own) {
      TIEBitmap* src = bitmap->PixelFormat() == ie24RGB ? bitmap : convertedCopy(ie24RGB);
      if (!src) {
        progress.Abort("GIF: cannot convert the image to 24 bits");
        return false;
      }
      // Up to n distinct colours, not all of them gray: the table is the
      // colours in order of first appearance (what the quantizer's exact
      // list gives), found in the pass that writes the indices.
      bool exact = true;
      {
        constexpr int kSlotBits = 10;
        constexpr uint32_t kFree = 0xFFFFFFFFu;  // colours have 24 bits
        uint32_t keys[1 << kSlotBits];
        uint8_t positions[1 << kSlotBits];
        std::fill(std::begin(keys), std::end(keys), kFree);
        bool gray = true;
        int used = 0;
        uint32_t last = kFree;
        uint8_t lastIndex = 0;
        for (int y = 0; y < h && exact; ++y) {
          const TRGB* row = reinterpret_cast<const TRGB*>(src->Row(y));
          if (!row) {
            exact = false;
            break;
          }
          uint8_t* d = f.indices.data() + int64_t(y) * w;
          for (int x = 0; x < w; ++x) {
            const uint32_t c = PackRGB(row[x]);
            if (c != last) {
              uint32_t i = (c * 2654435761u) >> (32 - kSlotBits);
              while (keys[i] != kFree && keys[i] != c) i = (i + 1) & ((1u << kSlotBits) - 1);
              if (keys[i] == kFree) {
                if (used == n) {
                  exact = false;
                  break;
                }
                keys[i] = c;
                positions[i] = uint8_t(used);
                f.table[size_t(used)] = row[x];
                ++used;
                if (row[x].r != row[x].g || row[x].g != row[x].b) gray = false;
              }
              last = c;
              lastIndex = positions[i];
            }
            d[x] = lastIndex;
          }
        }
        if (gray) exact = false;
        if (exact) {
          searchCount = used;
        } else {
          std::fill(f.table.begin(), f.table.end(), TRGB{0, 0, 0});
        }
      }
      if (!exact) quantizer = std::make_unique<TIEQuantizer>(src, n, f.table.data());
      // A small direct-mapped cache in front of the quantizer's look-up.
      constexpr int kCacheBits = 12;
      std::vector<uint32_t> cacheKey(size_t(1) << kCacheBits, 0xFFFFFFFFu);
      std::vector<uint8_t> cacheIndex(size_t(1) << kCacheBits, 0);
      for (int y = 0; y < h && quantizer; ++y) {
        const TRGB* row = reinterpret_cast<const TRGB*>(src->Row(y));
        uint8_t* d = f.indices.data() + int64_t(y) * w;
        for (int x = 0; x < w; ++x) {
          const uint32_t c = PackRGB(row[x]);
          const size_t slot = (c * 2654435761u) >> (32 - kCacheBits);
          if (cacheKey[slot] != c) {
            cacheKey[slot] = c;
            cacheIndex[slot] = uint8_t(quantizer->ColorIndex(c));
          }
          d[x] = cacheIndex[slot];
        }
      }
    }
  }
  progress.ReportPercent(30);

  if (alpha) {
    TIEBitmap* a = bitmap->AlphaChannel();
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = a->Row(y);
      uint8_t* d = f.indices.data() + int64_t(y) * w;
      // GIF transparency is all or nothing: pixels at least half opaque
      // are shown (their colour matted on the background beforehand by the
      // caller that wants it), the others are transparent.
      for (int x = 0; x < w; ++x)
        if (row[x] < 128) d[x] = uint8_t(n);
    }
  }

  auto indexOf = [&](TRGB c) {
    return quantizer ? std::min(quantizer->ColorIndex(c), n - 1) : NearestEntry(f.table, std::min(n, searchCount), c);
  };
  f.backgroundIndex = indexOf(params.GifBackground);
  if (alpha) {
    f.transparent = true;
    f.transparentIndex = n;
    f.table[size_t(n)] = params.GifTransparentColor;
  } else {
    f.transparent = params.GifHasTransparentColor;
    f.transparentIndex = indexOf(params.GifTransparentColor);
  }
  return true;
}

void PutColorTable(std::vector<uint8_t>& out, const std::vector<TRGB>& table) {
  for (const TRGB& c : table) {
    out.push_back(c.r);
    out.push_back(c.g);
    out.push_back(c.b);
  }
}

void PutGraphicControl(std::vector<uint8_t>& out, const GifFrame& f, const TIOParamsVals& params) {
  out.push_back(0x21);
  out.push_back(0xF9);
  out.push_back(0x04);
  out.push_back(uint8_t(((params.GifDisposal & 7) << 2) | (f.transparent ? 1 : 0)));
  Put16(out, std::clamp(params.GifDelay, 0, 0xFFFF));
  out.push_back(uint8_t(f.transparentIndex));
  out.push_back(0x00);
}

bool EncodeIndices(TStream& stream, const GifFrame& f, const TIOParamsVals& params, TProgressRec& progress) {
  TGifLzwCompressProc encode = params.GifLzwCompress ? params.GifLzwCompress : IEDefGifLzwCompress;
  if (!encode) {
    progress.Abort("GIF: no LZW encoder");
    return false;
  }
  if (!encode(stream, f.height, f.width, f.bits, f.indices.data(), params.GifInterlaced)) {
    progress.Abort("GIF: write failed", TIEResult::IOError);
    return false;
  }
  return true;
}

// ---- walking the blocks of a GIF held in memory

// Position after the sub-blocks starting at pos (after the terminator), or 0
// when they run past the end of the data.
size_t SkipSubBlocks(const std::vector<uint8_t>& d, size_t pos) {
  while (pos < d.size()) {
    const size_t len = d[pos];
    ++pos;
    if (len == 0) return pos;
    pos += len;
  }
  return 0;
}

// Size of the header, screen descriptor and global colour table; 0 when the
// data is not a GIF or too short for them.
size_t HeaderSize(const std::vector<uint8_t>& d) {
  if (d.size() < 13 || std::memcmp(d.data(), "GIF", 3) != 0) return 0;
  size_t size = 13;
  if (d[10] & 0x80) size += 3 * (size_t(2) << (d[10] & 7));
  return size <= d.size() ? size : 0;
}

}  // namespace

void WriteGifStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress) {
  progress.ReportPercent(0);
  if (!bitmap || bitmap->IsEmpty()) {
    progress.Abort("GIF: no image to write");
    return;
  }
  GifFrame f;
  if (!PrepareFrame(bitmap, params, false, f, progress)) return;
  const int left = std::max(0, params.GifFrameLeft), top = std::max(0, params.GifFrameTop);
  // The logical screen holds the frame at its position.
  const int screenW = left + f.width, screenH = top + f.height;
  if (screenW > 0xFFFF || screenH > 0xFFFF) {
    progress.Abort("GIF: frame position beyond the 65535-pixel screen");
    return;
  }

  std::vector<uint8_t> out;
  std::string version = params.GifVersion;
  if (version.size() < 6 || version.compare(0, 3, "GIF") != 0) version = "GIF89a";
  out.insert(out.end(), version.begin(), version.begin() + 6);
  Put16(out, screenW);
  Put16(out, screenH);
  out.push_back(uint8_t(0x80 | ((f.bits - 1) << 4) | (f.bits - 1)));
  out.push_back(uint8_t(f.backgroundIndex));
  out.push_back(0);
  PutColorTable(out, f.table);
  PutGraphicControl(out, f, params);
  out.push_back(0x2C);
  Put16(out, left);
  Put16(out, top);
  Put16(out, f.width);
  Put16(out, f.height);
  out.push_back(params.GifInterlaced ? 0x40 : 0x00);
  if (!stream.WriteBuffer(out.data(), int64_t(out.size()))) {
    progress.Abort("GIF: write failed", TIEResult::IOError);
    return;
  }
  if (!EncodeIndices(stream, f, params, progress)) return;
  progress.ReportPercent(70);

  out.clear();
  out.push_back(0x21);
  out.push_back(0xFE);
  for (const std::string& text : params.GifComments) {
    // A comment keeps its length modulo 256; one that would come out empty
    // is left out (its zero length byte would end the block early).
    const size_t n = text.size() % 256;
    if (n == 0) continue;
    out.push_back(uint8_t(n));
    out.insert(out.end(), text.begin(), text.begin() + ptrdiff_t(n));
  }
  out.push_back(0x00);
  out.push_back(0x3B);
  if (!stream.WriteBuffer(out.data(), int64_t(out.size()))) {
    progress.Abort("GIF: write failed", TIEResult::IOError);
    return;
  }
  progress.ReportPercent(100);
}

int InsertGifFrame(std::vector<uint8_t>& data, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress) {
  progress.ReportPercent(0);
  const size_t headerSize = HeaderSize(data);
  if (headerSize == 0) {
    progress.Abort("GIF: not a GIF file");
    return 0;
  }
  if (!bitmap || bitmap->IsEmpty()) {
    progress.Abort("GIF: no image to write");
    return 0;
  }
  if (std::max(0, params.GifFrameLeft) + bitmap->Width() > 0xFFFF ||
      std::max(0, params.GifFrameTop) + bitmap->Height() > 0xFFFF) {
    progress.Abort("GIF: frame position beyond the 65535-pixel screen");
    return 0;
  }

  // The new frame, encoded once.
  GifFrame f;
  if (!PrepareFrame(bitmap, params, true, f, progress)) return 0;
  std::vector<uint8_t> frame;
  PutGraphicControl(frame, f, params);
  frame.push_back(0x2C);
  Put16(frame, std::max(0, params.GifFrameLeft));
  Put16(frame, std::max(0, params.GifFrameTop));
  Put16(frame, f.width);
  Put16(frame, f.height);
  frame.push_back(uint8_t(0x80 | (params.GifInterlaced ? 0x40 : 0) | (f.bits - 1)));
  PutColorTable(frame, f.table);
  {
    TMemoryStream lzw;
    if (!EncodeIndices(lzw, f, params, progress)) return 0;
    frame.insert(frame.end(), lzw.Data().begin(), lzw.Data().end());
  }
  progress.ReportPercent(70);

  const int wanted = std::max(0, params.GifFrameIndex);
  std::vector<uint8_t> out;
  out.reserve(data.size() + frame.size() + 1);
  out.insert(out.end(), data.begin(), data.begin() + ptrdiff_t(headerSize));
  std::memcpy(out.data() + 3, "89a", 3);
  bool inserted = false;
  int counter = 0;
  auto insertHere = [&] {
    out.insert(out.end(), frame.begin(), frame.end());
    inserted = true;
  };
  auto truncated = [&] {
    progress.Abort("GIF: the file is truncated");
    return 0;
  };

  size_t pos = headerSize;
  while (true) {
    if (pos >= data.size() || data[pos] == 0x3B) {
      // The end of the data counts as the trailer; a position past the
      // last frame appends.
      if (!inserted) insertHere();
      out.push_back(0x3B);
      break;
    }
    const uint8_t id = data[pos];
    if (id == 0x21) {
      if (pos + 1 >= data.size()) return truncated();
      if (!inserted && wanted == 0 && counter == 0 && data[pos + 1] == 0xF9) insertHere();
      const size_t end = SkipSubBlocks(data, pos + 2);
      if (end == 0) return truncated();
      out.insert(out.end(), data.begin() + ptrdiff_t(pos), data.begin() + ptrdiff_t(end));
      pos = end;
    } else if (id == 0x2C) {
      if (!inserted && wanted == 0 && counter == 0) insertHere();
      size_t p = pos + 10;
      if (p > data.size()) return truncated();
      if (data[pos + 9] & 0x80) p += 3 * (size_t(2) << (data[pos + 9] & 7));
      p += 1;  // minimum code size
      if (p > data.size()) return truncated();
      const size_t end = SkipSubBlocks(data, p);
      if (end == 0) return truncated();
      out.insert(out.end(), data.begin() + ptrdiff_t(pos), data.begin() + ptrdiff_t(end));
      pos = end;
      ++counter;
      if (!inserted && wanted >= 1 && counter == wanted) insertHere();
    } else {
      ++pos;  // stray byte between blocks
    }
  }
  data.swap(out);
  progress.ReportPercent(100);
  return counter + 1;
}

int InsertGifFrame(const std::string& fileName, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TMemoryStream file;
  if (!file.LoadFromFile(fileName)) {
    progress.Abort("GIF: cannot read " + fileName);
    return 0;
  }
  std::vector<uint8_t> data = std::move(file.Data());
  const int frames = InsertGifFrame(data, bitmap, params, progress);
  if (frames == 0 || progress.Aborted()) return 0;
  TIESafeFileWriter out;
  if (!out.Begin(fileName) || !out.Stream().WriteBuffer(data.data(), int64_t(data.size())) || !out.Commit()) {
    progress.Abort(out.Error().empty() ? "GIF: write failed" : out.Error(), TIEResult::IOError);
    return 0;
  }
  return frames;
}

bool SetGifLooping(std::vector<uint8_t>& data, int loopCount, int screenWidth, int screenHeight) {
  const size_t headerSize = HeaderSize(data);
  if (headerSize == 0) return false;
  static const uint8_t kAppHead[14] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  auto stampHeader = [&](std::vector<uint8_t>& d) {
    std::memcpy(d.data() + 3, "89a", 3);
    const int w = std::max<int>(d[6] | (d[7] << 8), std::clamp(screenWidth, 0, 0xFFFF));
    const int h = std::max<int>(d[8] | (d[9] << 8), std::clamp(screenHeight, 0, 0xFFFF));
    d[6] = uint8_t(w);
    d[7] = uint8_t(w >> 8);
    d[8] = uint8_t(h);
    d[9] = uint8_t(h >> 8);
  };
  if (data.size() >= headerSize + 19 && std::memcmp(data.data() + headerSize, kAppHead, 14) == 0 &&
      data[headerSize + 14] == 0x03 && data[headerSize + 15] == 0x01 && data[headerSize + 18] == 0x00) {
    // A looping block of the usual shape right after the header: the same
    // bytes come out with the header and the count updated in place.
    stampHeader(data);
    const int loops = std::clamp(loopCount, 0, 0xFFFF);
    data[headerSize + 16] = uint8_t(loops & 0xFF);
    data[headerSize + 17] = uint8_t((loops >> 8) & 0xFF);
    return true;
  }
  std::vector<uint8_t> out;
  out.reserve(data.size() + 19);
  out.insert(out.end(), data.begin(), data.begin() + ptrdiff_t(headerSize));
  stampHeader(out);
  out.insert(out.end(), kAppHead, kAppHead + 14);
  out.push_back(0x03);
  out.push_back(0x01);
  Put16(out, std::clamp(loopCount, 0, 0xFFFF));
  out.push_back(0x00);
  size_t rest = headerSize;
  if (data.size() >= rest + 14 && std::memcmp(data.data() + rest, kAppHead, 14) == 0) {
    // The looping block already there is replaced (with all its sub-blocks).
    const size_t end = SkipSubBlocks(data, rest + 14);
    if (end != 0) rest = end;
  }
  out.insert(out.end(), data.begin() + ptrdiff_t(rest), data.end());
  data.swap(out);
  return true;
}

bool SetGifLooping(const std::string& fileName, int loopCount, int screenWidth, int screenHeight) {
  TMemoryStream file;
  if (!file.LoadFromFile(fileName)) return false;
  std::vector<uint8_t> data = std::move(file.Data());
  if (!SetGifLooping(data, loopCount, screenWidth, screenHeight)) return false;
  TIESafeFileWriter out;
  return out.Begin(fileName) && out.Stream().WriteBuffer(data.data(), int64_t(data.size())) && out.Commit();
}

}  // namespace lumora
