// Layers and their composition with the over rule.
#include "proc/layers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "proc/resample.h"
#include "proc/viewer.h"

namespace lumora {

// ------------------------------------------------------------------ TIELayer

TIELayer::TIELayer() : bitmap_(std::make_unique<TIEBitmap>()) {}

// Builds the layer around a bitmap that has its location set before any allocation. A width or
// height below 1, the format ieNull or a failed allocation leaves that bitmap empty, so callers
// must be ready for a layer without pixels.
TIELayer::TIELayer(int width, int height, TIEPixelFormat format, TIELocation location)
    : bitmap_(std::make_unique<TIEBitmap>()) {
  bitmap_->SetLocation(location);
  if (width > 0 && height > 0 && format != ieNull && bitmap_->Allocate(width, height, format)) bitmap_->Fill(0);
}

TIELayer::~TIELayer() = default;

// Keeps the rule that bitmap_ is not null, which DisplayWidth and DisplayHeight rely on when they
// dereference it without a check.
void TIELayer::SetBitmap(std::unique_ptr<TIEBitmap> bitmap) {
  bitmap_ = bitmap ? std::move(bitmap) : std::make_unique<TIEBitmap>();
}

// The move leaves bitmap_ null, so a new empty bitmap is put in its place before the old one is
// handed to the caller.
std::unique_ptr<TIEBitmap> TIELayer::TakeBitmap() {
  std::unique_ptr<TIEBitmap> b = std::move(bitmap_);
  bitmap_ = std::make_unique<TIEBitmap>();
  return b;
}

// Each axis falls back on its own: Width = 200 and Height = 0 on a 100 x 50 bitmap display as 200
// x 50, without keeping proportions. Negative values pass through and are turned away in
// LayerRows::Init.
int TIELayer::DisplayWidth() const { return Width != 0 ? Width : bitmap_->Width(); }
int TIELayer::DisplayHeight() const { return Height != 0 ? Height : bitmap_->Height(); }

void TIELayer::ResetFields() {
  OffsetX = OffsetY = 0;
  Width = Height = 0;
  Opacity = 255;
  BlendOperation = 0;
  MaskLayer = false;
  Visible = true;
  Locked = false;
  Selectable = true;
}

// A field added to the class needs a line here and in ResetFields, or merged layers will lose it
// or keep a stale value.
void TIELayer::CopyFieldsFrom(const TIELayer& o) {
  OffsetX = o.OffsetX;
  OffsetY = o.OffsetY;
  Width = o.Width;
  Height = o.Height;
  Opacity = o.Opacity;
  BlendOperation = o.BlendOperation;
  MaskLayer = o.MaskLayer;
  Visible = o.Visible;
  Locked = o.Locked;
  Selectable = o.Selectable;
}

// ------------------------------------------------------------------ stretch

void LayerStretchNearest(TIEBitmap& source, TIEBitmap& target, int width, int height, TResampleFilter) {
  // Emptying the target first makes each early return below report failure, since callers
  // recognise it by an empty target.
  target.FreeImage(true);
  if (source.IsEmpty() || width < 1 || height < 1) return;
  const TIEPixelFormat format = source.PixelFormat();
  if (!target.Allocate(width, height, format)) return;
  if (format == ie8p) source.CopyPaletteTo(&target);
  const int sw = source.Width(), sh = source.Height();
  const int bits = source.BitCount();
  const int bytes = bits / 8;
  std::vector<int> sx(static_cast<size_t>(width));
  // Maps each target column to its source column, rounding down. With sw = 3 and width = 6 the map
  // is 0, 0, 1, 1, 2, 2. As x stays below width, the result stays below sw; the 64-bit product
  // avoids overflow on wide images.
  for (int x = 0; x < width; ++x) sx[size_t(x)] = int(int64_t(x) * sw / width);
  std::vector<uint8_t> srow(size_t(source.RowLen()));
  std::vector<uint8_t> drow(size_t(target.RowLen()));
  const bool alpha = source.HasAlphaChannel();
  TIEBitmap* sa = alpha ? source.AlphaChannel() : nullptr;
  TIEBitmap* ta = alpha ? target.AlphaChannel() : nullptr;
  std::vector<uint8_t> sarow(static_cast<size_t>(sw)), darow(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    const int ys = int(int64_t(y) * sh / height);
    std::memcpy(srow.data(), source.ScanLine(ys), srow.size());
    // The 1-bit branch can set bits but not clear them, so without this the previous row's pixels
    // would show through.
    std::fill(drow.begin(), drow.end(), 0);
    if (bits == 1) {
      for (int x = 0; x < width; ++x) {
        const int s = sx[size_t(x)];
        // The leftmost pixel is the highest bit of a byte. Source pixel 10 is read from byte 1
        // with a shift of 5; target pixel 3 is set with 0x10.
        if ((srow[size_t(s >> 3)] >> (7 - (s & 7))) & 1) drow[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
      }
    } else {
      for (int x = 0; x < width; ++x)
        std::memcpy(&drow[size_t(x) * size_t(bytes)], &srow[size_t(sx[size_t(x)]) * size_t(bytes)], size_t(bytes));
    }
    std::memcpy(target.ScanLine(y), drow.data(), drow.size());
    if (alpha && sa->Height() == sh && sa->Width() == sw) {
      std::memcpy(sarow.data(), sa->ScanLine(ys), sarow.size());
      for (int x = 0; x < width; ++x) darow[size_t(x)] = sarow[size_t(sx[size_t(x)])];
      std::memcpy(ta->ScanLine(y), darow.data(), darow.size());
    }
  }
  if (ta) ta->SyncFull();
}

// The kernel resample, alpha channel included.
void LayerStretchResample(TIEBitmap& source, TIEBitmap& target, int width, int height, TResampleFilter filter) {
  target.FreeImage(true);
  if (source.IsEmpty() || width < 1 || height < 1) return;
  if (!target.Allocate(width, height, source.PixelFormat())) return;
  // A failed resample may leave an allocated target behind, so it is freed to keep the rule that
  // failure means empty.
  if (!ResampleBitmap(&source, &target, filter)) target.FreeImage(true);
}

TLayerStretchFunc LayerStretch = &LayerStretchResample;

// ------------------------------------------------------------------ composition

namespace {

// Row access to a layer's display image as colours and alpha values.
struct LayerRows {
  TIEBitmap* bmp = nullptr;
  std::unique_ptr<TIEBitmap> temp;  // display image when resampled
  int w = 0, h = 0;
  std::vector<TRGB> rgb;
  std::vector<uint8_t> alpha;
  std::vector<uint8_t> raw;
  int loaded = -1;

  // Leaves bmp null and w and h at 0 when the layer has nothing to show. ComposeLayers tests bmp
  // before calling Load, which dereferences it unchecked.
  void Init(TIELayer& layer, TResampleFilter zoomFilter, bool nearestOnly) {
    TIEBitmap* b = layer.Bitmap();
    if (!b || b->IsEmpty()) return;
    const int dw = layer.DisplayWidth(), dh = layer.DisplayHeight();
    if (dw < 1 || dh < 1) return;
    if (dw != b->Width() || dh != b->Height()) {
      temp = std::make_unique<TIEBitmap>();
      // Mask layers come this way, so their gray values are picked from existing pixels and not
      // blended by the zoom filter.
      if (nearestOnly) LayerStretchNearest(*b, *temp, dw, dh, rfNone);
      else if (LayerStretch) LayerStretch(*b, *temp, dw, dh, zoomFilter);
      else LayerStretchNearest(*b, *temp, dw, dh, zoomFilter);
      // LayerStretch is replaceable, so its result is checked: Load and the row buffers depend on
      // exactly dw x dh pixels.
      if (temp->IsEmpty() || temp->Width() != dw || temp->Height() != dh) return;
      b = temp.get();
    }
    bmp = b;
    w = dw;
    h = dh;
    rgb.resize(size_t(w));
    alpha.resize(size_t(w));
    raw.resize(size_t(b->RowLen()));
  }

  void Load(int row) {
    // The buffers hold a single row, and loaded starts at -1 so that the first request always
    // reads.
    if (row == loaded) return;
    loaded = row;
    const TIEPixelFormat f = bmp->PixelFormat();
    if (f == ie24RGB) {
      // Copying a whole row relies on TRGB being three bytes laid out as in the bitmap's rows.
      std::memcpy(rgb.data(), bmp->ScanLine(row), size_t(w) * 3);
    } else if (f == ie1g) {
      std::memcpy(raw.data(), bmp->ScanLine(row), raw.size());
      for (int x = 0; x < w; ++x) {
        const uint8_t v = ((raw[size_t(x >> 3)] >> (7 - (x & 7))) & 1) ? 255 : 0;
        rgb[size_t(x)] = TRGB{v, v, v};
      }
    } else {
      for (int x = 0; x < w; ++x) rgb[size_t(x)] = bmp->GetPixelAs24(x, row);
    }
    TIEBitmap* a = bmp->HasAlphaChannel() ? bmp->AlphaChannel() : nullptr;
    // A missing or too small alpha channel counts as fully opaque.
    if (a && a->Width() >= w && a->Height() > row) std::memcpy(alpha.data(), a->ScanLine(row), size_t(w));
    else std::fill(alpha.begin(), alpha.end(), uint8_t(255));
  }

  // Gray value of a mask pixel.
  uint8_t MaskValue(int x) const {
    // Reads the row buffer, so Load must have run for the wanted row first.
    const TRGB c = rgb[size_t(x)];
    return uint8_t(IELuminance(c));
  }
};

inline uint8_t ClampRound(double v) {
  // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The range tests come before
  // the cast, which would be undefined for values that do not fit.
  v = std::nearbyint(v);  // default rounding mode: half to even
  if (v < 0) return 0;
  if (v > 255) return 255;
  return uint8_t(v);
}

}  // namespace

// Loads both layers and the optional mask at display size, moves them into common non-negative
// coordinates, then blends row by row. An empty bitmap means there was nothing to cover, while
// null means the output was too large or could not be allocated.
std::unique_ptr<TIEBitmap> ComposeLayers(TIELayer& lower, TIELayer& upper, TIELayer* mask, bool lowerIsBase,
                                         TColor background, TResampleFilter zoomFilter, int& outX,
                                         int& outY) {
  LayerRows L, U, M;
  L.Init(lower, zoomFilter, false);
  U.Init(upper, zoomFilter, false);
  if (mask) M.Init(*mask, zoomFilter, true);

  // Positions, normalised so that neither layer starts at a negative value.
  int64_t xl = lower.OffsetX, yl = lower.OffsetY, xu = upper.OffsetX, yu = upper.OffsetY;
  int64_t xm = mask ? mask->OffsetX : 0, ym = mask ? mask->OffsetY : 0;
  // A layer without pixels (a picture that could not be read) covers
  // nothing and must not stretch the output either: it takes the other
  // layer's place.
  if (!U.bmp) {
    xu = xl;
    yu = yl;
  } else if (!L.bmp) {
    xl = xu;
    yl = yu;
  }
  // Taken before the shifts below, so an upper layer at -10 over a lower one at 0 reports -10.
  outX = int(std::min(xl, xu));
  outY = int(std::min(yl, yu));
  // Each shift moves the other layer and the mask by the same amount, keeping all three aligned.
  // With xl = 0 and xu = -10, the third line gives xl = 10 and xu = 0.
  if (xl < 0) { xu -= xl; xm -= xl; xl = 0; }
  if (yl < 0) { yu -= yl; ym -= yl; yl = 0; }
  if (xu < 0) { xl -= xu; xm -= xu; xu = 0; }
  if (yu < 0) { yl -= yu; ym -= yu; yu = 0; }

  const int64_t right = std::max(xl + L.w, xu + U.w);
  const int64_t bottom = std::max(yl + L.h, yu + U.h);
  // Layers at 30 and 50 give an output starting at 30, or at 0 when the lower one is the base; the
  // extra strip then becomes transparent background.
  const int64_t ox = lowerIsBase ? 0 : std::min(xl, xu);
  const int64_t oy = lowerIsBase ? 0 : std::min(yl, yu);
  const int64_t ow = right - ox, oh = bottom - oy;

  auto out = std::make_unique<TIEBitmap>();
  if (ow <= 0 || oh <= 0) return out;
  if (ow > INT_MAX || oh > INT_MAX) return nullptr;
  if (!out->Allocate(int(ow), int(oh), ie24RGB)) return nullptr;
  TIEBitmap* oa = out->AlphaChannel();
  if (!oa || oa->IsEmpty()) return nullptr;
  oa->SetFull(false);

  const TRGB bg = ColorToTRGB(background);
  const int opL = std::clamp(int(lower.Opacity), 0, 255);
  const int opU = std::clamp(int(upper.Opacity), 0, 255);
  std::vector<TRGB> orow(static_cast<size_t>(ow));
  std::vector<uint8_t> oarow(static_cast<size_t>(ow));

  for (int64_t oyRow = 0; oyRow < oh; ++oyRow) {
    const int64_t y = oyRow + oy;
    const bool rowL = L.bmp && y >= yl && y < yl + L.h;
    const bool rowU = U.bmp && y >= yu && y < yu + U.h;
    const bool rowM = M.bmp && y >= ym && y < ym + M.h;
    if (rowL) L.Load(int(y - yl));
    if (rowU) U.Load(int(y - yu));
    if (rowM) M.Load(int(y - ym));
    for (int64_t oxCol = 0; oxCol < ow; ++oxCol) {
      const int64_t x = oxCol + ox;
      const bool inL = rowL && x >= xl && x < xl + L.w;
      const bool inU = rowU && x >= xu && x < xu + U.w;
      TRGB& c = orow[size_t(oxCol)];
      uint8_t& a = oarow[size_t(oxCol)];
      int aL = 0, aU = 0;
      // Opacity caps the alpha instead of scaling it: with opacity 128, a pixel alpha of 200
      // becomes 128 and one of 100 stays 100.
      if (inL) aL = std::min<int>(L.alpha[size_t(x - xl)], opL);
      if (inU) {
        aU = std::min<int>(U.alpha[size_t(x - xu)], opU);
        if (mask) {
          const bool inM = rowM && x >= xm && x < xm + M.w;
          // Pixels outside the mask's area hide the upper layer completely, as does a mask that
          // has no pixels.
          aU = inM ? std::min<int>(aU, M.MaskValue(int(x - xm))) : 0;
        }
      }
      if (!inL && !inU) {
        c = bg;
        a = 0;
      } else if (inL && !inU) {
        c = L.rgb[size_t(x - xl)];
        a = uint8_t(aL);
      } else if (!inL) {
        c = U.rgb[size_t(x - xu)];
        a = uint8_t(aU);
      } else {
        const TRGB cl = L.rgb[size_t(x - xl)];
        const TRGB cu = U.rgb[size_t(x - xu)];
        const double au = aU / 255.0, al = aL / 255.0;
        // The lower layer counts for what the upper lets through. With aU = 128, aL = 255 and reds
        // of 200 over 100, au is about 0.502, k about 0.498 and t is 1, giving red 150 and alpha
        // 255.
        const double k = (1.0 - au) * al;
        const double t = au + k;
        // t is zero when both pixels are fully transparent; the test avoids dividing by it.
        if (t != 0) {
          c.r = ClampRound((cu.r * au + cl.r * k) / t);
          c.g = ClampRound((cu.g * au + cl.g * k) / t);
          c.b = ClampRound((cu.b * au + cl.b * k) / t);
        } else {
          c = cu;
        }
        a = ClampRound(t * 255.0);
      }
    }
    std::memcpy(out->ScanLine(int(oyRow)), orow.data(), size_t(ow) * 3);
    std::memcpy(oa->ScanLine(int(oyRow)), oarow.data(), size_t(ow));
  }
  oa->SyncFull();
  // An output that turned out opaque throughout needs no alpha channel. The test must follow
  // SyncFull, because the flag was set to false before the rows were written.
  if (oa->Full()) out->RemoveAlphaChannel(false);
  return out;
}

}  // namespace lumora
