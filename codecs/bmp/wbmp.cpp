// Wireless bitmap (WBMP type 0) reader and writer.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "image/ioparams.h"
#include "codecs/bmp/bmp.h"

namespace lumora {

namespace {

// Multi-byte integer: 7 bits per byte, most significant group first, bit 7
// set on every byte but the last; at most 4 bytes.
bool ReadMultiByte(TStream& s, uint32_t& value) {
  // Each byte pushes the earlier groups up by seven bits, so the value has to start at zero. The
  // bytes 0x82 0x2C give 2, then (2 << 7) | 0x2C = 300.
  value = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    if (!s.ReadU8(b)) return false;
    value = (value << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  // Four bytes that all carry bit 7 are refused. An accepted value therefore has at most 28 bits,
  // which is why ReadWBMP can cast width and height to int without loss.
  return false;
}

// Splits the value into 7-bit groups, lowest first, then emits them in reverse with bit 7 set on
// all but the last. 300 becomes the groups 0x2C, 0x02 and is written as 0x82 0x2C. The do-while
// lets zero still produce one byte.
void PutMultiByte(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = uint8_t(value & 0x7F);
    value >>= 7;
  } while (value);
  while (n > 1) out.push_back(uint8_t(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

}  // namespace

void ReadWBMP(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
              TProgressRec& progress) {
  uint32_t type, fixed, w, h;
  if (!ReadMultiByte(stream, type) || !ReadMultiByte(stream, fixed) || !ReadMultiByte(stream, w) ||
      !ReadMultiByte(stream, h)) {
    progress.Abort("WBMP: truncated or invalid header");
    return;
  }
  if (type != 0 || fixed != 0) {
    progress.Abort("WBMP: only type 0 is supported");
    return;
  }
  // Besides being useless, a zero height would reach the division that sets progress.per below.
  if (w == 0 || h == 0) {
    progress.Abort("WBMP: the image has no pixels");
    return;
  }
  // The parameters are complete before the bitmap is looked at, so a parameter read works with a
  // null bitmap.
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.Width = params.StoredWidth = int(w);
  params.Height = params.StoredHeight = int(h);
  params.SetDpiX(IEDefaultDpiX);
  params.SetDpiY(IEDefaultDpiY);
  params.FreeColorMap();
  if (parametersOnly) return;
  if (!bitmap) {
    progress.Abort("WBMP: no image to read into");
    return;
  }

  // Rows are padded to whole bytes: a width of 10 takes 2 bytes. The 64-bit type keeps rowBytes *
  // h from overflowing with 28-bit sizes.
  const int64_t rowBytes = (int64_t(w) + 7) / 8;
  const int64_t pos = stream.Position(), size = stream.Size();
  // An unusable position or size counts as no data available, which makes the image truncated.
  const int64_t available = pos >= 0 && size > pos ? size - pos : 0;
  const bool truncated = rowBytes * h > available;
  // Never allocate far beyond what the file holds.
  if (truncated && rowBytes * h > available * 2 + 65536) {
    progress.Abort("WBMP: file too short for the image size");
    return;
  }
  if (!bitmap->Allocate(int(w), int(h), ie1g)) {
    progress.Abort("WBMP: cannot allocate the image", TIEResult::OutOfMemory);
    return;
  }
  // Rows the file cannot supply are never written by the loop, so they need a defined content
  // beforehand.
  if (truncated) bitmap->Fill(0);
  progress.per = 100.0 / h;
  for (int y = 0; y < int(h); ++y) {
    progress.Report(y, h);
    if (progress.Aborted()) return;
    // The bits go into the row unchanged. When a read fails, the rows before it stay in the bitmap
    // and the result is marked as a partial image.
    if (!stream.ReadBuffer(bitmap->Row(y), rowBytes)) {
      progress.Abort("WBMP: truncated pixel data", TIEResult::PartialImage);
      return;
    }
  }
}

void WriteWBMP(TStream& stream, TIEBitmap* bitmap, TProgressRec& progress) {
  if (!bitmap || bitmap->IsEmpty()) {
    progress.Abort("WBMP: no image to write");
    return;
  }
  // Conversion runs on a separate bitmap so that the caller's image keeps its format. The copy
  // must live until the last row is written, because src may point to it.
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* src = bitmap;
  if (bitmap->PixelFormat() != ie1g) {
    copy = std::make_unique<TIEBitmap>();
    copy->Assign(bitmap);
    copy->ConvertTo(ie1g);
    if (copy->PixelFormat() != ie1g) {
      progress.Abort("WBMP: cannot convert the image to black and white");
      return;
    }
    src = copy.get();
  }
  const int sw = src->Width(), sh = src->Height();
  int w = sw, h = sh;
  // At most 255 x 255, keeping the proportions (never below one pixel).
  if (w > 255 || h > 255) {
    if (w >= h) {
      // The shorter side is computed before the longer one is overwritten, as it needs the old
      // value. 1000 x 500 becomes 255 x 127; 2000 x 3 would give a height of 0 and is raised to 1.
      h = std::max(1, int(int64_t(h) * 255 / w));
      w = 255;
    } else {
      w = std::max(1, int(int64_t(w) * 255 / h));
      h = 255;
    }
  }

  std::vector<uint8_t> out;
  PutMultiByte(out, 0);
  PutMultiByte(out, 0);
  PutMultiByte(out, uint32_t(w));
  PutMultiByte(out, uint32_t(h));
  if (!stream.WriteBuffer(out.data(), int64_t(out.size()))) {
    progress.Abort("WBMP: write failed", TIEResult::IOError);
    return;
  }
  const size_t rowBytes = size_t(w + 7) / 8;
  std::vector<uint8_t> line(rowBytes);
  // The source column for each target column is worked out once and reused for all rows. With sw =
  // 1000 and w = 255, column 254 maps to 996; since x < w, the result stays below sw.
  std::vector<int> srcX(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x) srcX[size_t(x)] = int(int64_t(x) * sw / w);  // nearest neighbour
  progress.per = 100.0 / h;
  for (int y = 0; y < h; ++y) {
    progress.Report(y, h);
    if (progress.Aborted()) return;
    const uint8_t* r = src->Row(int(int64_t(y) * sh / h));
    // Equal widths allow a plain byte copy even when the height was reduced: a 1 x 1000 image
    // keeps its width of 1 while its rows are still sampled.
    if (w == sw) {
      std::memcpy(line.data(), r, rowBytes);
      // For a width of 10 the last byte holds 2 pixels, and the mask 0xFF << 6, cut to 0xC0, keeps
      // just those.
      if (w & 7) line[rowBytes - 1] &= uint8_t(0xFF << (8 - (w & 7)));  // no stray bits past the width
    } else {
      // The loop below only sets bits, so the previous row has to be cleared first. Pixel 10 is
      // bit 0x20 of byte 1.
      std::fill(line.begin(), line.end(), 0);
      for (int x = 0; x < w; ++x) {
        const int sx = srcX[size_t(x)];
        if ((r[sx >> 3] >> (7 - (sx & 7))) & 1) line[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
      }
    }
    if (!stream.WriteBuffer(line.data(), int64_t(rowBytes))) {
      progress.Abort("WBMP: write failed", TIEResult::IOError);
      return;
    }
  }
}

}  // namespace lumora
