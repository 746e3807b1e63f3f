// Colour reduction pixel routines (see reduce.h).
#include "proc/reduce.h"

#include <algorithm>
#include <cstring>

#include "image/quantizer.h"

namespace lumora {

const int32_t IEDitherMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21}};

namespace {

bool Usable24(TIEBitmap* bitmap) {
  return bitmap && !bitmap->IsEmpty() && bitmap->PixelFormat() == ie24RGB;
}

void Report(const TIEProgressFn& progress, int row, int height) {
  if (progress && height > 0) progress(int(int64_t(row) * 100 / height));
}

}  // namespace

// ------------------------------------------------------------------ helpers

bool IEAllocateLike(TIEBitmap& fresh, TIEBitmap* model, int width, int height, TIEPixelFormat format) {
  fresh.FreeImage(true);
  if (!model || width < 1 || height < 1) return false;
  fresh.SetRowAlign(model->Location() == ieTBitmap ? 32 : model->RowAlign());
  fresh.SetFileStorageThreshold(model->FileStorageThreshold());
  fresh.SetLocation(model->Location() == ieTBitmap ? ieMemory : model->Location());
  fresh.SetMonoConversion(model->MonoConversion());
  fresh.SetQuantizeColors(model->QuantizeColors());
  fresh.SetDisplayRange(model->DisplayRangeMin(), model->DisplayRangeMax());
  fresh.DisplayAdjust() = model->DisplayAdjust();
  if (!fresh.Allocate(width, height, format)) return false;
  if (format == ie8p && fresh.PaletteLength() > 0) {
    const bool hasPalette = model->PaletteLength() > 0;
    for (int i = 0; i < fresh.PaletteLength(); ++i)
      fresh.SetPaletteEntry(i, hasPalette ? model->PaletteEntry(i) : TRGB{0, 0, 0});
  }
  return true;
}

void IEReplaceImage(TIEBitmap* target, TIEBitmap& fresh) {
  if (!target || fresh.IsEmpty() || target == &fresh) return;
  fresh.SetMonoConversion(target->MonoConversion());
  fresh.SetQuantizeColors(target->QuantizeColors());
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
  copy->SetLocation(a->Location() == ieTBitmap ? ieMemory : a->Location());
  copy->Assign(static_cast<TIEBaseBitmap*>(a));
  if (copy->IsEmpty()) return nullptr;
  return copy;
}

void IERestoreAlpha(TIEBitmap* bitmap, TIEBitmap* alpha) {
  if (!bitmap) return;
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
  std::unique_ptr<TIEBitmap> alpha = IECopyAlpha(bitmap);
  const size_t rowLen = size_t(fresh.RowLen());
  for (int y = 0; y < h; ++y) {
    const TRGB* s = reinterpret_cast<const TRGB*>(bitmap->Row(y));
    uint8_t* d = fresh.Row(y);
    if (d) {
      std::memset(d, 0, rowLen);
      if (s) {
        for (int x = 0; x < w; ++x) {
          const TRGB c = s[x];
          const int level = (c.r >= 251 && c.g >= 251 && c.b >= 251) ? 64 : IELuminance(c) >> 2;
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
  const uint8_t mono = bitmap->MonoConversion();
  bitmap->SetMonoConversion(1);
  bitmap->ConvertTo(ie1g);
  bitmap->SetMonoConversion(mono);
  return bitmap->PixelFormat() == ie1g;
}

// ------------------------------------------------------------------ n colours

bool IEReduceColors(TIEBitmap* bitmap, int n, std::vector<TRGB>* palette, const TIEProgressFn& progress) {
  if (!Usable24(bitmap) || n < 3 || n > 1024) return false;
  const int w = bitmap->Width(), h = bitmap->Height();
  std::vector<TRGB> pal(size_t(n), TRGB{0, 0, 0});
  TIEQuantizer q(bitmap, n, pal.data());
  const int used = std::clamp(q.UsedColors(), 0, n);
  for (int y = 0; y < h; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(bitmap->Row(y));
    if (p) {
      uint32_t lastColour = 0xFFFFFFFFu;
      TRGB lastValue{0, 0, 0};
      for (int x = 0; x < w; ++x) {
        const uint32_t c = PackRGB(p[x]);
        if (c != lastColour) {
          lastColour = c;
          const int index = q.ColorIndex(c);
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

bool IEReduceTo(TIEBitmap* bitmap, int n, bool thresholdMode, std::vector<TRGB>* palette,
                const TIEProgressFn& progress) {
  if (!Usable24(bitmap) || n > 1024) return false;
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
  return bitmap->PixelFormat() == ie24RGB;
}

}  // namespace lumora
