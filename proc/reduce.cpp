// Colour reduction pixel routines (see reduce.h).
#include "proc/reduce.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "image/quantizer.h"

namespace lumora {

// Rewrites the pixels of a TIEBitmap with fewer colours, or expands one-bit images to true colour.
// Gray and n-colour reduction edit the ie24RGB rows in place. Ordered dither and one-bit expansion
// build a second bitmap with IEAllocateLike, copy the alpha before the swap, move the result in
// with IEReplaceImage and set the alpha last, because the swap does not carry it. IEReduceTo picks
// the one-bit or the n-colour route by count, and IEReduceColors hands over to IEDitherToPalette
// when dithering is asked for and the colours did not fit exactly. The pixel loops step over a row
// whose pointer is null.
const int32_t IEDitherMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21}};

namespace {

bool Usable24(TIEBitmap* bitmap) {
  return bitmap && !bitmap->IsEmpty() && bitmap->PixelFormat() == ie24RGB;
}

// The product is taken in 64 bits so that a large row number cannot overflow. Rows count from 0,
// so the last call stays under 100: row 199 of 200 gives 99.
void Report(const TIEProgressFn& progress, int row, int height) {
  if (progress && height > 0) progress(int(int64_t(row) * 100 / height));
}

}  // namespace

// ------------------------------------------------------------------ helpers

bool IEAllocateLike(TIEBitmap& fresh, TIEBitmap* model, int width, int height, TIEPixelFormat format) {
  // Old contents go before the first check, so a false return does not leave an earlier image in
  // fresh.
  fresh.FreeImage(true);
  if (!model || width < 1 || height < 1) return false;
  // A legacy model is not imitated: the new bitmap gets 32-bit row alignment and memory storage
  // instead. These settings come before Allocate because they govern how the storage is made.
  fresh.SetRowAlign(model->Location() == ieTBitmap ? 32 : model->RowAlign());
  fresh.SetFileStorageThreshold(model->FileStorageThreshold());
  fresh.SetLocation(model->Location() == ieTBitmap ? ieMemory : model->Location());
  fresh.SetMonoConversion(model->MonoConversion());
  fresh.SetQuantizeColors(model->QuantizeColors());
  fresh.SetDisplayRange(model->DisplayRangeMin(), model->DisplayRangeMax());
  fresh.DisplayAdjust() = model->DisplayAdjust();
  if (!fresh.Allocate(width, height, format)) return false;
  if (format == ie8p && fresh.PaletteLength() > 0) {
    // A model without a palette gives a black palette, so the entries of fresh are defined in
    // either case.
    const bool hasPalette = model->PaletteLength() > 0;
    for (int i = 0; i < fresh.PaletteLength(); ++i)
      fresh.SetPaletteEntry(i, hasPalette ? model->PaletteEntry(i) : TRGB{0, 0, 0});
  }
  return true;
}

void IEReplaceImage(TIEBitmap* target, TIEBitmap& fresh) {
  // An empty fresh leaves the target as it was, so a result that could not be built does not wipe
  // the image.
  if (!target || fresh.IsEmpty() || target == &fresh) return;
  // IEConvertToBWThreshold sets MonoConversion 1 on its working copy; taking the target's values
  // here keeps that temporary setting from being handed over with the pixels.
  fresh.SetMonoConversion(target->MonoConversion());
  fresh.SetQuantizeColors(target->QuantizeColors());
  // The row length is compared as well as size and format, because the copy below moves whole
  // rows, padding included, and must fit both sides.
  if (target->Width() == fresh.Width() && target->Height() == fresh.Height() &&
      target->PixelFormat() == fresh.PixelFormat() && target->RowLen() == fresh.RowLen()) {
    // Same layout: copy the rows into the existing storage.
    const size_t n = size_t(fresh.RowLen());
    for (int y = 0; y < fresh.Height(); ++y) {
      const uint8_t* s = fresh.Row(y);
      uint8_t* d = target->Row(y);
      if (s && d) std::memcpy(d, s, n);
    }
    if (fresh.PaletteLength() > 0 && target->PaletteLength() > 0)
      for (int i = 0; i < 256; ++i) target->SetPaletteEntry(i, fresh.PaletteEntry(i));
    target->SetFull(fresh.Full());
    return;
  }
  if (target->Location() == ieTBitmap || target->IsAlphaChannel()) {
    // A legacy store (possibly borrowed) or an alpha channel keeps its own
    // storage and flags: copy.
    target->AssignPixels(&fresh);
    return;
  }
  // The remaining settings are put on fresh before the move, since fresh may be empty afterwards.
  fresh.SetFileStorageThreshold(target->FileStorageThreshold());
  fresh.SetDisplayRange(target->DisplayRangeMin(), target->DisplayRangeMax());
  fresh.DisplayAdjust() = target->DisplayAdjust();
  fresh.MoveDataTo(target);
}

std::unique_ptr<TIEBitmap> IECopyAlpha(TIEBitmap* bitmap) {
  if (!bitmap || !bitmap->HasAlphaChannel()) return nullptr;
  TIEBitmap* a = bitmap->AlphaChannel();
  if (!a || a->IsEmpty()) return nullptr;
  auto copy = std::make_unique<TIEBitmap>();
  // The copy must outlive the replacement of the image, so an alpha held in a legacy store is
  // copied into memory.
  copy->SetLocation(a->Location() == ieTBitmap ? ieMemory : a->Location());
  copy->Assign(static_cast<TIEBaseBitmap*>(a));
  if (copy->IsEmpty()) return nullptr;
  return copy;
}

void IERestoreAlpha(TIEBitmap* bitmap, TIEBitmap* alpha) {
  if (!bitmap) return;
  // Size is checked against the image as it is now, so this has to run after IEReplaceImage.
  if (!alpha || alpha->IsEmpty() || alpha->Width() != bitmap->Width() || alpha->Height() != bitmap->Height() ||
      bitmap->IsEmpty()) {
    bitmap->RemoveAlphaChannel(false);
    return;
  }
  bitmap->SetAlphaChannel(alpha);
}

// ------------------------------------------------------------------ gray

bool IEConvertToGray(TIEBitmap* bitmap, const TIEProgressFn& progress) {
  if (!Usable24(bitmap)) return false;
  const int w = bitmap->Width(), h = bitmap->Height();
  for (int y = 0; y < h; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(bitmap->Row(y));
    if (p) {
      for (int x = 0; x < w; ++x) {
        // The weights 21, 71 and 8 add up to 100, so the result stays within 0..255. For (200,
        // 100, 50): (4200 + 7100 + 400) div 100 = 117.
        const uint8_t l = uint8_t(IELuminance(p[x]));
        p[x] = TRGB{l, l, l};
      }
    }
    Report(progress, y, h);
  }
  return true;
}

// ------------------------------------------------------------------ black and white

bool IEConvertToBWOrdered(TIEBitmap* bitmap, const TIEProgressFn& progress) {
  if (!Usable24(bitmap)) return false;
  const int w = bitmap->Width(), h = bitmap->Height();
  TIEBitmap fresh;
  if (!IEAllocateLike(fresh, bitmap, w, h, ie1g)) return false;
  // The alpha has to be taken while bitmap still holds the old image; IEReplaceImage does not
  // bring it along.
  std::unique_ptr<TIEBitmap> alpha = IECopyAlpha(bitmap);
  const size_t rowLen = size_t(fresh.RowLen());
  for (int y = 0; y < h; ++y) {
    const TRGB* s = reinterpret_cast<const TRGB*>(bitmap->Row(y));
    uint8_t* d = fresh.Row(y);
    if (d) {
      // Zero is black, so the loop below sets white bits and nothing else, and the padding at the
      // row end is defined.
      std::memset(d, 0, rowLen);
      if (s) {
        for (int x = 0; x < w; ++x) {
          const TRGB c = s[x];
          // The matrix holds 0..63 once each. Gray 128 gives level 32, so half the cells turn
          // white. Pure white would give 255 >> 2 = 63 and leave the cell with 63 black; level 64
          // exceeds every cell and makes near-white areas solid.
          const int level = (c.r >= 251 && c.g >= 251 && c.b >= 251) ? 64 : IELuminance(c) >> 2;
          // The leftmost pixel is the top bit: x = 10 sets bit 0x20 of byte 1.
          if (IEDitherMatrix[x & 7][y & 7] < level) d[x >> 3] |= uint8_t(0x80u >> (x & 7));
        }
      }
    }
    Report(progress, y, h);
  }
  IEReplaceImage(bitmap, fresh);
  IERestoreAlpha(bitmap, alpha.get());
  return true;
}

// ConvertTo reads the conversion rule from the bitmap itself, so the rule is switched to 1 for the
// call. The result is judged by the format afterwards.
bool IEConvertToBWThreshold(TIEBitmap* bitmap) {
  if (!Usable24(bitmap)) return false;
  if (bitmap->Location() == ieTBitmap) {
    // A legacy store (possibly the caller's) keeps its storage: convert a
    // copy in memory and put the result back.
    TIEBitmap copy;
    copy.SetLocation(ieMemory);
    copy.SetFileStorageThreshold(bitmap->FileStorageThreshold());
    copy.AssignPixels(bitmap);
    if (copy.IsEmpty()) return false;
    std::unique_ptr<TIEBitmap> alpha = IECopyAlpha(bitmap);
    copy.SetMonoConversion(1);
    copy.ConvertTo(ie1g);
    if (copy.PixelFormat() != ie1g) return false;
    IEReplaceImage(bitmap, copy);
    IERestoreAlpha(bitmap, alpha.get());
    return bitmap->PixelFormat() == ie1g;
  }
  // The caller's own setting is kept and put back after the conversion, whether or not that
  // succeeded.
  const uint8_t mono = bitmap->MonoConversion();
  bitmap->SetMonoConversion(1);
  bitmap->ConvertTo(ie1g);
  bitmap->SetMonoConversion(mono);
  return bitmap->PixelFormat() == ie1g;
}

// ------------------------------------------------------------------ n colours

bool IEReduceColors(TIEBitmap* bitmap, int n, std::vector<TRGB>* palette, const TIEProgressFn& progress,
                    bool dither) {
  if (!Usable24(bitmap) || n < 3 || n > 1024) return false;
  const int w = bitmap->Width(), h = bitmap->Height();
  std::vector<TRGB> pal(size_t(n), TRGB{0, 0, 0});
  TIEQuantizer q(bitmap, n, pal.data());
  const int used = std::clamp(q.UsedColors(), 0, n);
  // Exact colours, or a gray ramp that holds every level: nothing to diffuse.
  const bool exact = q.StrategyKind() < 0 && (!q.GrayScale() || n >= 256);
  if (dither && !exact && used > 0) {
    // Entries past the used count are still the black filler from the allocation. Passing them on
    // would let dark pixels match a colour that the quantizer did not choose.
    const std::vector<TRGB> entries(pal.begin(), pal.begin() + used);
    if (palette) *palette = entries;
    return IEDitherToPalette(bitmap, entries, progress);
  }
  for (int y = 0; y < h; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(bitmap->Row(y));
    if (p) {
      // The previous colour and its result are remembered, so a run of equal pixels costs one
      // lookup. The start value must differ from every packed colour, or the first pixel would
      // skip its lookup.
      uint32_t lastColour = 0xFFFFFFFFu;
      TRGB lastValue{0, 0, 0};
      for (int x = 0; x < w; ++x) {
        const uint32_t c = PackRGB(p[x]);
        if (c != lastColour) {
          lastColour = c;
          const int index = q.ColorIndex(c);
          // An index outside the palette falls back to entry 0 instead of reading past the vector.
          lastValue = (index >= 0 && index < n) ? pal[size_t(index)] : pal[0];
        }
        p[x] = lastValue;
      }
    }
    Report(progress, y, h);
  }
  if (palette) palette->assign(pal.begin(), pal.begin() + std::max(used, 0));
  return true;
}

// ------------------------------------------------------------------ error diffusion

namespace {

// Nearest palette entry of a colour, by squared RGB distance, remembered per
// cell of 2 x 2 x 2 colours (the cell's centre decides).
class TNearestEntry {
 public:
  // Seven bits per channel make 2^21 cells of 16 bits, 4 MB per object; -1 marks a cell not
  // searched yet.
  explicit TNearestEntry(const std::vector<TRGB>& palette) : palette_(palette), cells_(size_t(1) << 21, -1) {}
  int Find(int r, int g, int b) {
    const size_t cell = (size_t(r >> 1) << 14) | (size_t(g >> 1) << 7) | size_t(b >> 1);
    int16_t& slot = cells_[cell];
    // Setting the low bit sends both values of a pair to the same search, 10 and 11 both as 11, so
    // a cell's answer does not depend on which colour came first. Palettes of up to 1024 entries
    // fit the 16-bit slot.
    if (slot < 0) slot = int16_t(Search(r | 1, g | 1, b | 1));
    return slot;
  }

 private:
  int Search(int r, int g, int b) const {
    int best = 0;
    int bestDistance = INT32_MAX;
    for (size_t i = 0; i < palette_.size(); ++i) {
      const TRGB c = palette_[i];
      const int dr = r - c.r, dg = g - c.g, db = b - c.b;
      const int d = dr * dr + dg * dg + db * db;
      // The strict comparison keeps the lowest index on a tie. The largest distance, 3 * 255 * 255
      // = 195075, is far from overflowing.
      if (d < bestDistance) {
        bestDistance = d;
        best = int(i);
      }
    }
    return best;
  }
  // Held by reference: the palette must outlive this object and stay unchanged, because the cells
  // remember indexes into it.
  const std::vector<TRGB>& palette_;
  std::vector<int16_t> cells_;
};

}  // namespace

bool IEDitherToPalette(TIEBitmap* bitmap, const std::vector<TRGB>& palette, const TIEProgressFn& progress) {
  if (!Usable24(bitmap) || palette.empty() || palette.size() > 1024) return false;
  const int w = bitmap->Width(), h = bitmap->Height();
  TNearestEntry nearest(palette);
  // Errors in sixteenths, three channels, one pixel of margin at each end:
  // the row being written and the row below it.
  const size_t stride = size_t(w + 2) * 3;
  std::vector<int32_t> here(stride, 0), below(stride, 0);
  auto clampByte = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
  for (int y = 0; y < h; ++y) {
    // After the swap at the end of a row this buffer holds errors already used, so it is cleared
    // before new ones are added.
    std::fill(below.begin(), below.end(), 0);
    TRGB* p = reinterpret_cast<TRGB*>(bitmap->Row(y));
    if (p) {
      const bool forward = (y & 1) == 0;
      const int step = forward ? 1 : -1;
      for (int i = 0; i < w; ++i) {
        const int x = forward ? i : w - 1 - i;
        const size_t at = size_t(x + 1) * 3;
        const TRGB c = p[x];
        // The error carried to a pixel is rounded to the nearest whole value.
        auto carried = [&](int channel) {
          const int e = here[at + size_t(channel)];
          // Negative errors are rounded by magnitude, because a plain shift would round them
          // downward: 24 sixteenths give 2 and -24 give -2.
          return e >= 0 ? (e + 8) >> 4 : -((-e + 8) >> 4);
        };
        const int r = clampByte(c.r + carried(0));
        const int g = clampByte(c.g + carried(1));
        const int b = clampByte(c.b + carried(2));
        const TRGB q = palette[size_t(nearest.Find(r, g, b))];
        p[x] = q;
        // The error is measured from the clamped colour, so overshoot beyond 0..255 is dropped
        // rather than piled up. An error of 10 passes on 70, 30, 50 and 10 sixteenths, together
        // 160, which is the whole error.
        const int err[3] = {r - q.r, g - q.g, b - q.b};
        const size_t ahead = size_t(x + 1 + step) * 3, behind = size_t(x + 1 - step) * 3;
        for (size_t k = 0; k < 3; ++k) {
          here[ahead + k] += err[k] * 7;
          below[behind + k] += err[k] * 3;
          below[at + k] += err[k] * 5;
          below[ahead + k] += err[k];
        }
      }
    }
    // The swap runs for a null row too; the row after it then starts with no carried error.
    here.swap(below);
    Report(progress, y, h);
  }
  return true;
}

int IECountColoursUpTo(TIEBitmap* bitmap, int limit) {
  if (!Usable24(bitmap)) return -1;
  // Open addressing over a table four times the limit.
  size_t size = 16;
  while (size < size_t(std::max(limit, 1)) * 4) size <<= 1;
  // The size is a power of two, so the mask below acts as a modulo. At most a quarter of the slots
  // fill up, so a probe always reaches a free one: limit 256 gives 1024 slots.
  std::vector<uint32_t> keys(size, 0xFFFFFFFFu);
  int count = 0;
  uint32_t last = 0xFFFFFFFFu;
  const int w = bitmap->Width(), h = bitmap->Height();
  for (int y = 0; y < h; ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(bitmap->Row(y));
    if (!p) continue;
    for (int x = 0; x < w; ++x) {
      const uint32_t c = PackRGB(p[x]);
      if (c == last) continue;
      last = c;
      size_t i = (c * 2654435761u) & (size - 1);
      while (keys[i] != 0xFFFFFFFFu && keys[i] != c) i = (i + 1) & (size - 1);
      if (keys[i] == c) continue;
      // The test comes before the insertion, so the table does not hold more than limit keys.
      if (++count > limit) return limit + 1;
      keys[i] = c;
    }
  }
  return count;
}

bool IEReduceTo(TIEBitmap* bitmap, int n, bool thresholdMode, std::vector<TRGB>* palette,
                const TIEProgressFn& progress) {
  if (!Usable24(bitmap) || n > 1024) return false;
  // Zero and negative counts take the one-bit route as well.
  if (n < 3) {
    const bool done = thresholdMode ? IEConvertToBWThreshold(bitmap) : IEConvertToBWOrdered(bitmap, progress);
    if (done && palette) *palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    return done;
  }
  return IEReduceColors(bitmap, n, palette, progress);
}

// ------------------------------------------------------------------ one bit to true colour

bool IEConvert1To24(TIEBitmap* bitmap) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->PixelFormat() != ie1g) return false;
  const int w = bitmap->Width(), h = bitmap->Height();
  TIEBitmap fresh;
  if (!IEAllocateLike(fresh, bitmap, w, h, ie24RGB)) return false;
  std::unique_ptr<TIEBitmap> alpha = IECopyAlpha(bitmap);
  const size_t rowLen = size_t(fresh.RowLen());
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = bitmap->Row(y);
    uint8_t* d = fresh.Row(y);
    if (!d) continue;
    std::memset(d, 0, rowLen);
    if (!s) continue;
    for (int x = 0; x < w; ++x)
      if ((s[x >> 3] >> (7 - (x & 7))) & 1) std::memset(d + size_t(x) * 3, 255, 3);
  }
  IEReplaceImage(bitmap, fresh);
  IERestoreAlpha(bitmap, alpha.get());
  // IEReplaceImage returns nothing, so the format of the bitmap tells whether the new image
  // arrived.
  return bitmap->PixelFormat() == ie24RGB;
}

}  // namespace lumora
