// GIF reader: header, colour tables, extensions and the selected frame.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/gif/gif_lzw.h"
#include "image/ioparams.h"
#include "image/limits.h"

namespace lumora {

namespace {

// The most pixels one byte of LZW data can stand for: a 12-bit code names a
// string of at most 4,096 indices, so 8 bits give at most 4096 * 8 / 12.
constexpr int64_t kMaxPixelsPerDataByte = 2731;

// The bytes go through a buffer of their own, so a short read returns false with table as it was.
// Callers pass a power of two from 2 to 256, so at most 768 bytes are read.
bool ReadColorTable(TStream& s, int count, std::vector<TRGB>& table) {
  std::vector<uint8_t> raw(size_t(count) * 3);
  if (!s.ReadBuffer(raw.data(), int64_t(raw.size()))) return false;
  table.resize(size_t(count));
  for (int i = 0; i < count; ++i) table[size_t(i)] = MakeRGB(raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]);
  return true;
}

// Skips data sub-blocks up to and including the terminator; false when the
// stream ends first.
bool SkipSubBlocks(TStream& s) {
  uint8_t len = 0;
  while (s.ReadU8(len)) {
    if (len == 0) return true;
    if (s.Seek(len, TSeekOrigin::Current) < 0) return false;
  }
  return false;
}

// Bytes of LZW data after the code size byte (sum of the sub-block lengths
// that are present); the position is restored.
int64_t MeasureImageData(TStream& s) {
  // Used to judge a frame's claimed size before memory is taken for it. Putting the position back
  // matters, because the decoder has to start at the minimum code size byte.
  const int64_t start = s.Position();
  const int64_t size = s.Size();
  int64_t total = 0;
  uint8_t len = 0;
  if (s.ReadU8(len)) {  // minimum code size
    while (s.ReadU8(len) && len != 0) {
      const int64_t here = s.Position();
      // A length byte may promise more than the stream holds, so only the bytes present count: a
      // length of 255 with 100 bytes left adds 100.
      total += std::min<int64_t>(len, std::max<int64_t>(0, size - here));
      if (s.Seek(len, TSeekOrigin::Current) < 0) break;
    }
  }
  s.SetPosition(start);
  return total;
}

// Low byte first: 0x2C 0x01 gives 300.
uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// The control block comes before the image it applies to, so its values wait here between blocks.
// found tells an absent block from one whose fields are all zero.
struct GraphicControl {
  bool found = false;
  uint8_t packed = 0;
  int delay = 0;
  int transparentIndex = 0;
};

// Reads a graphic control extension after its label: the block size byte,
// the packed fields, delay and transparent index, then whatever sub-blocks
// remain up to the terminator.
bool ReadGraphicControl(TStream& s, GraphicControl& gc) {
  uint8_t size = 0;
  if (!s.ReadU8(size)) return false;
  if (size == 0) return true;  // an empty block: just the terminator
  std::vector<uint8_t> body(size);
  if (!s.ReadBuffer(body.data(), size)) return false;
  // A block shorter than four bytes leaves found false but is still consumed, and bytes beyond the
  // fourth are ignored, so the stream ends up at the next block either way.
  if (size >= 4) {
    gc.found = true;
    gc.packed = body[0];
    gc.delay = LE16(&body[1]);
    gc.transparentIndex = body[3];
  }
  return SkipSubBlocks(s);
}

// Adds every non-empty comment sub-block, cut at its first zero byte.
bool ReadComments(TStream& s, std::vector<std::string>& comments) {
  uint8_t len = 0;
  char buf[256];
  while (s.ReadU8(len)) {
    if (len == 0) return true;
    // The length is at most 255, so buf holds any sub-block. The text is stored before the short
    // read is tested, so the part of a cut-off comment that did arrive is kept.
    const int64_t got = s.Read(buf, len);
    const size_t n = got > 0 ? size_t(got) : 0;
    const size_t text = std::find(buf, buf + n, '\0') - buf;
    if (text > 0) comments.emplace_back(buf, text);
    if (got < len) return false;
  }
  return false;
}

}  // namespace

// Checks the header, then walks the blocks one by one. Only the wanted frame is decoded; the
// others are skipped but counted, so the walk goes on after that frame to get the total. Header
// errors abort at once with frameCount 0, while later ones are held in failure and reported at the
// end, after the count has been set.
void ReadGifStream(TStream& stream, TIEBitmap* bitmap, int& frameCount, bool ignoreTransparency, TIEMask* mask,
                   bool parametersOnly, TProgressRec& progress, TIOParamsVals& params) {
  frameCount = 0;
  progress.ReportPercent(0);
  params.GifComments.clear();

  uint8_t head[13];
  const int64_t got = stream.Read(head, 13);
  if (got <= 0) {
    progress.Abort("GIF: no data");
    return;
  }
  if (got < 3 || std::memcmp(head, "GIF", 3) != 0) {
    progress.Abort("GIF: not a GIF file");
    return;
  }
  if (got < 13) {
    progress.Abort("GIF: truncated header");
    return;
  }
  params.GifVersion.assign(reinterpret_cast<const char*>(head), 6);
  params.GifScreenWidth = LE16(head + 6);
  params.GifScreenHeight = LE16(head + 8);
  params.GifAspectByte = head[12];
  params.SetDpiX(IEDefaultDpiX);
  params.SetDpiY(IEDefaultDpiY);
  params.SamplesPerPixel = 1;

  std::vector<TRGB> global;
  int globalBits = 0;
  if (head[10] & 0x80) {
    // The low three bits hold the table's bit depth less one: 0 gives 2 entries, 7 gives 256.
    globalBits = (head[10] & 7) + 1;
    if (!ReadColorTable(stream, 1 << globalBits, global)) {
      progress.Abort("GIF: truncated global colour table");
      return;
    }
  }
  // A background index beyond the table, or a file with no global table, gives black.
  params.GifBackground = head[11] < global.size() ? global[head[11]] : TRGB{0, 0, 0};

  const int wanted = std::max(0, params.GifFrameIndex);
  int counter = 0;
  bool frameRead = false;
  GraphicControl gc;
  std::string failure;  // first problem met after the wanted frame was found
  auto fail = [&](const std::string& reason) {
    if (failure.empty()) failure = reason;
  };

  bool done = false;
  while (!done) {
    uint8_t id = 0;
    if (!stream.ReadU8(id)) break;  // the end of the data counts as the trailer
    switch (id) {
      case 0x3B:
        done = true;
        break;
      case 0x21: {
        uint8_t label = 0;
        if (!stream.ReadU8(label)) {
          done = true;
          break;
        }
        bool ok;
        // counter equals wanted only between the preceding frame and the wanted one, so control
        // blocks of other frames are skipped. The reset lets the last of several blocks win as a
        // whole, with no fields left from an earlier one.
        if (label == 0xF9 && counter == wanted) {
          gc = GraphicControl();
          ok = ReadGraphicControl(stream, gc);
        } else if (label == 0xFE) {
          // Comments are gathered from the whole stream, before and after the wanted frame.
          ok = ReadComments(stream, params.GifComments);
        } else {
          ok = SkipSubBlocks(stream);
        }
        if (!ok) {
          // Once the wanted frame has been read, damage in a later extension only ends the walk
          // and is no error.
          if (!frameRead && counter <= wanted) fail("GIF: truncated extension block");
          done = true;
        }
        break;
      }
      case 0x2C: {
        uint8_t d[9];
        if (!stream.ReadBuffer(d, 9)) {
          if (counter <= wanted) fail("GIF: truncated image descriptor");
          done = true;
          break;
        }
        std::vector<TRGB> local;
        int localBits = 0;
        if (d[8] & 0x80) {
          localBits = (d[8] & 7) + 1;
          if (!ReadColorTable(stream, 1 << localBits, local)) {
            if (counter <= wanted) fail("GIF: truncated local colour table");
            done = true;
            break;
          }
        }
        // The code size byte is not part of the sub-blocks, so it is read by itself before they
        // are skipped. A frame whose data is cut off is still counted.
        if (counter != wanted) {
          uint8_t codeSize = 0;
          if (!stream.ReadU8(codeSize) || !SkipSubBlocks(stream)) done = true;
          ++counter;
          if (counter > IELimits().Frames) {
            fail(IECheckFrameCount(counter));
            done = true;
          }
          break;
        }

        // ---- the wanted frame
        frameRead = true;
        const int left = LE16(d), top = LE16(d + 2), w = LE16(d + 4), h = LE16(d + 6);
        const bool interlaced = (d[8] & 0x40) != 0;
        // A local table replaces the global one for this frame; the two are never merged.
        const std::vector<TRGB>& table = localBits ? local : global;
        int bits = localBits ? localBits : globalBits;
        std::vector<TRGB> palette = table;
        if (palette.empty()) {
          // No colour table at all: a gray ramp stands in.
          bits = 8;
          palette.resize(256);
          for (int i = 0; i < 256; ++i) palette[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
        }
        const int palCount = int(palette.size());

        params.GifFrameLeft = left;
        params.GifFrameTop = top;
        params.Width = params.StoredWidth = w;
        params.Height = params.StoredHeight = h;
        params.GifInterlaced = interlaced;
        // Without a control block, delay, disposal and transparency take neutral values. With
        // packed 0x09, disposal is (9 >> 2) & 7 = 2 and bit 0 marks a transparent colour.
        params.GifDelay = gc.found ? gc.delay : 0;
        params.GifHasTransparentColor = gc.found && (gc.packed & 1);
        params.GifDisposal = gc.found ? uint8_t((gc.packed >> 2) & 7) : 0;
        // -1 stands for no transparent index; the mask step below relies on it.
        const int transparentIndex = params.GifHasTransparentColor ? gc.transparentIndex : -1;
        params.GifTransparentColor =
            (transparentIndex >= 0 && transparentIndex < palCount) ? palette[size_t(transparentIndex)] : TRGB{0, 0, 0};
        params.BitsPerSample = bits;
        params.ColorMap = palette;
        // Counted before the checks below, so a frame that fails them is still in the total, and
        // later frames and control blocks no longer match wanted.
        ++counter;
        if (counter > IELimits().Frames) {
          fail(IECheckFrameCount(counter));
          done = true;
          break;
        }

        // The parameters are complete here. The data is skipped rather than the loop ended, so the
        // remaining frames are counted too.
        if (parametersOnly) {
          uint8_t codeSize = 0;
          if (!stream.ReadU8(codeSize) || !SkipSubBlocks(stream)) done = true;
          break;
        }
        if (w == 0 || h == 0) {
          fail("GIF: frame of zero size");
          uint8_t codeSize = 0;
          if (!stream.ReadU8(codeSize) || !SkipSubBlocks(stream)) done = true;
          break;
        }
        progress.ReportPercent(30);

        // ---- the indices
        const int64_t pixels = int64_t(w) * h;
        const int64_t dataBytes = MeasureImageData(stream);
        // Counted in pixels per byte of stored LZW data, so a large frame
        // of one colour (a few hundred bytes) passes.
        if (pixels > dataBytes * kMaxPixelsPerDataByte + 4096) {
          fail("GIF: frame size " + std::to_string(w) + "x" + std::to_string(h) + " is not backed by the image data");
          uint8_t codeSize = 0;
          if (!stream.ReadU8(codeSize) || !SkipSubBlocks(stream)) done = true;
          break;
        }
        if (std::string why = IECheckImageSize(w, h) + IECheckAllocation(pixels); !why.empty()) {
          fail("GIF: " + why);
          uint8_t codeSize = 0;
          if (!stream.ReadU8(codeSize) || !SkipSubBlocks(stream)) done = true;
          break;
        }
        std::vector<uint8_t> indices;
        try {
          // The zero fill matters: the decoder leaves pixels it does not reach untouched, so they
          // show entry 0.
          indices.assign(size_t(pixels), 0);
        } catch (const std::bad_alloc&) {
          fail("GIF: out of memory");
          done = true;
          break;
        }
        TGifLzwDecompressProc decode = params.GifLzwDecompress ? params.GifLzwDecompress : IEDefGifLzwDecompress;
        if (!decode) {
          fail("GIF: no LZW decoder");
          done = true;
          break;
        }
        const int64_t before = stream.Position();
        const bool decoded = decode(stream, h, w, indices.data(), interlaced);
        // The built-in decoder puts the position back when it refuses the code size or finds no
        // data, so an unmoved position means nothing was consumed. The data is then skipped here,
        // or the loop would take it for blocks. A replacement decoder has to keep to the same
        // convention.
        if (stream.Position() == before) {
          uint8_t codeSize = 0;
          const bool haveSize = stream.ReadU8(codeSize);
          if (!haveSize || !SkipSubBlocks(stream)) done = true;
          fail(haveSize ? "GIF: bad LZW minimum code size " + std::to_string(codeSize)
                        : std::string("GIF: truncated image data"));
          break;
        }
        // Not a reason to stop: the rows decoded so far are still drawn, and the failure is
        // reported at the end.
        if (!decoded) fail("GIF: corrupt or truncated image data");
        progress.ReportPercent(70);

        // Indices past the colour table take entry 0.
        bool outOfTable = false;
        // Keeps the palette look-ups below in range: with 16 entries, an index of 200 becomes 0. A
        // table of 256 entries covers every byte value, so no scan is needed.
        if (palCount < 256) {
          for (uint8_t& v : indices)
            if (v >= palCount) {
              v = 0;
              outOfTable = true;
            }
        }
        if (outOfTable) fail("GIF: pixel index beyond the colour table");

        // ---- the pixels
        const bool blackWhite = bits == 1 && palCount == 2 && palette[0] == TRGB{0, 0, 0} &&
                                palette[1] == TRGB{255, 255, 255};
        const TIEPixelFormat format = blackWhite ? ie1g : params.NativePixelFormat ? ie8p : ie24RGB;
        // A null bitmap ends here as well. The frame's data has already been consumed, so the walk
        // can continue with the next block.
        if (!bitmap || !bitmap->Allocate(w, h, format)) {
          fail("GIF: cannot allocate a " + std::to_string(w) + "x" + std::to_string(h) + " image");
          break;
        }
        if (format == ie8p)
          for (int i = 0; i < 256; ++i) bitmap->SetPaletteEntry(i, i < palCount ? palette[size_t(i)] : TRGB{0, 0, 0});
        for (int y = 0; y < h; ++y) {
          const uint8_t* src = indices.data() + int64_t(y) * w;
          uint8_t* row = bitmap->Row(y);
          if (!row) break;
          if (format == ie1g) {
            std::memset(row, 0, size_t((w + 7) / 8));
            for (int x = 0; x < w; ++x)
              if (src[x]) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
          } else if (format == ie8p) {
            std::memcpy(row, src, size_t(w));
          } else {
            TRGB* p = reinterpret_cast<TRGB*>(row);
            for (int x = 0; x < w; ++x) p[x] = palette[src[x]];
          }
        }

        // ---- transparency
        if (!ignoreTransparency && mask && transparentIndex >= 0) {
          const uint8_t t = uint8_t(transparentIndex);
          // The mask is allocated only if some pixel really uses the transparent index; otherwise
          // it stays as the caller passed it. In the mask 0 is transparent and 255 is visible.
          bool any = transparentIndex < palCount &&
                     std::find(indices.begin(), indices.end(), t) != indices.end();
          if (any && mask->Allocate(w, h, 8)) {
            for (int y = 0; y < h; ++y) {
              const uint8_t* src = indices.data() + int64_t(y) * w;
              uint8_t* m = mask->ScanLine(y);
              for (int x = 0; x < w; ++x) m[x] = src[x] == t ? 0 : 255;
            }
          }
        }
        break;
      }
      default:
        // Stray bytes between blocks are skipped.
        break;
    }
  }

  frameCount = counter;
  params.SetImageCount(counter);
  if (!frameRead) {
    // When only parameters are asked for, a missing frame is an error only if the file holds none
    // at all, so a caller can still learn the count.
    if (!parametersOnly)
      fail("GIF: frame " + std::to_string(wanted) + " not found (the file has " + std::to_string(counter) +
           " frames)");
    else if (counter == 0)
      fail("GIF: the file holds no frame");
  }
  if (!failure.empty()) progress.Abort(failure);
  progress.ReportPercent(100);
}

}  // namespace lumora
