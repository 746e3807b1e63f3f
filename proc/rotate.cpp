// Rotation, mirroring and tonal adjustment pixel routines (see rotate.h).
#include "proc/rotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "image/filebuffer.h"

namespace lumora {
namespace {

// Bytes of rows a routine may hold in its own buffers for a file-backed
// image (row cache of the source, band of destination rows).
constexpr int64_t kRowBudget = int64_t(64) << 20;
// Largest side of a rotated image (keeps row lengths within 32 bits for
// every pixel format).
constexpr double kMaxSide = double(1 << 28);

void Report(const TIEProgressFn& progress, int row, int height) {
  if (progress && height > 0) progress(int(int64_t(row) * 100 / height));
}

inline bool GetBit(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void PutBit(uint8_t* row, int64_t x, bool white) {
  const uint8_t m = uint8_t(0x80u >> (x & 7));
  if (white) row[x >> 3] |= m;
  else row[x >> 3] &= uint8_t(~m);
}

// Copies pixel sx of s to pixel dx of d; bpp is bytes per pixel (>= 1).
inline void CopyPixel(const uint8_t* s, int64_t sx, uint8_t* d, int64_t dx, int bpp) {
  switch (bpp) {
    case 1: d[dx] = s[sx]; break;
    case 3:
      d[dx * 3] = s[sx * 3];
      d[dx * 3 + 1] = s[sx * 3 + 1];
      d[dx * 3 + 2] = s[sx * 3 + 2];
      break;
    default: std::memcpy(d + dx * bpp, s + sx * bpp, size_t(bpp)); break;
  }
}

inline uint8_t ClampRound(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return uint8_t(std::nearbyint(v));
}

// Sets a bitmap's access flags for the length of a routine. On a file-backed
// image a row mapped under the temporary flags must not outlive them (a
// read-only row would not be written back after a later change), so the
// mapped row is released when the flags are restored.
class AccessGuard {
 public:
  AccessGuard(TIEBitmap* b, uint8_t access) : b_(b), saved_(b->Access()) { b_->SetAccess(access); }
  ~AccessGuard() {
    b_->SetAccess(saved_);
    if (b_->Location() != ieFile || b_->Height() < 1) return;
    // ScanLine(0) moves the single mapped row to row 0 (or finds it there);
    // GetRow of the mapped row releases it, FreeRow unmaps the extra copy.
    b_->ScanLine(0);
    if (b_->GetRow(0)) b_->FreeRow(0);
  }
  AccessGuard(const AccessGuard&) = delete;
  AccessGuard& operator=(const AccessGuard&) = delete;

 private:
  TIEBitmap* b_;
  uint8_t saved_;
};

// Reads the rows of a bitmap in any order. Rows in memory or in a legacy
// store are used where they lie; rows of a file-backed image go through a
// direct-mapped cache of copies (a ScanLine pointer of such an image is only
// valid until the next ScanLine call).
class RowSource {
 public:
  bool Open(TIEBitmap* b) {
    b_ = b;
    h_ = b->Height();
    len_ = size_t(b->RowLen());
    try {
      zero_.assign(std::max<size_t>(len_, 1), 0);
      if (b->Location() != ieFile) {
        direct_.resize(size_t(h_));
        for (int r = 0; r < h_; ++r) {
          uint8_t* p = b->Row(r);
          direct_[size_t(r)] = p ? p : zero_.data();
        }
      } else {
        slots_ = int(std::clamp<int64_t>(kRowBudget / int64_t(std::max<size_t>(len_, 1)), 1, h_));
        cache_.resize(size_t(slots_) * len_);
        tags_.assign(size_t(slots_), -1);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  const uint8_t* Get(int r) {
    if (!direct_.empty()) return direct_[size_t(r)];
    const int slot = r % slots_;
    uint8_t* c = cache_.data() + size_t(slot) * len_;
    if (tags_[size_t(slot)] != r) {
      const uint8_t* p = b_->Row(r);
      if (p) std::memcpy(c, p, len_);
      else std::memset(c, 0, len_);
      tags_[size_t(slot)] = r;
    }
    return c;
  }

 private:
  TIEBitmap* b_ = nullptr;
  int h_ = 0;
  size_t len_ = 0;
  std::vector<uint8_t> zero_;
  std::vector<const uint8_t*> direct_;
  int slots_ = 1;
  std::vector<uint8_t> cache_;
  std::vector<int> tags_;
};

// dst := src turned by `turns` quarter turns counter-clockwise (0..3).
bool QuarterTurn(TIEBitmap* src, TIEBitmap& dst, int turns, const TIEProgressFn& progress) {
  const int w = src->Width(), h = src->Height();
  const bool odd = (turns & 1) != 0;
  const int nw = odd ? h : w, nh = odd ? w : h;
  if (!IEAllocateLike(dst, src, nw, nh, src->PixelFormat())) return false;
  const bool mono = src->BitCount() == 1;
  const int bpp = src->BitCount() / 8;
  const size_t dlen = size_t(dst.RowLen()), slen = size_t(src->RowLen());
  AccessGuard sa(src, iefRead), da(&dst, iefWrite);

  if (!odd) {
    std::vector<uint8_t> buf(dlen);
    for (int y = 0; y < nh; ++y) {
      const uint8_t* s = src->Row(turns == 2 ? h - 1 - y : y);
      std::memset(buf.data(), 0, dlen);
      if (s) {
        if (turns == 0) {
          std::memcpy(buf.data(), s, std::min(slen, dlen));
        } else if (mono) {
          for (int x = 0; x < w; ++x)
            if (GetBit(s, w - 1 - x)) PutBit(buf.data(), x, true);
        } else {
          for (int x = 0; x < w; ++x) CopyPixel(s, w - 1 - x, buf.data(), x, bpp);
        }
      }
      uint8_t* d = dst.Row(y);
      if (d) std::memcpy(d, buf.data(), dlen);
      Report(progress, y, nh);
    }
    return true;
  }

  // A quarter turn: destination row y is a column of the source. Fill a band
  // of destination rows per pass over the source rows.
  const int band =
      dst.Location() == ieFile ? int(std::clamp<int64_t>(kRowBudget / int64_t(std::max<size_t>(dlen, 1)), 1, nh)) : nh;
  std::vector<uint8_t*> rows(static_cast<size_t>(band));
  for (int y0 = 0; y0 < nh; y0 += band) {
    const int y1 = std::min(nh, y0 + band);
    for (int y = y0; y < y1; ++y) {
      uint8_t* d = static_cast<uint8_t*>(dst.GetRow(y));
      if (d) std::memset(d, 0, dlen);
      rows[size_t(y - y0)] = d;
    }
    for (int r = 0; r < h; ++r) {
      const uint8_t* s = src->Row(r);
      if (!s) continue;
      // turns 1: new(x, y) = old(W - 1 - y, x); turns 3: new(x, y) = old(y, H - 1 - x).
      const int dx = turns == 1 ? r : h - 1 - r;
      for (int y = y0; y < y1; ++y) {
        uint8_t* d = rows[size_t(y - y0)];
        if (!d) continue;
        const int sx = turns == 1 ? w - 1 - y : y;
        if (mono) {
          if (GetBit(s, sx)) PutBit(d, dx, true);
        } else {
          CopyPixel(s, sx, d, dx, bpp);
        }
      }
    }
    for (int y = y0; y < y1; ++y) dst.FreeRow(y);
    Report(progress, y1 - 1, nh);
  }
  return true;
}

// dst := src turned by `degrees` (not a quarter turn) into a larger image
// whose uncovered pixels hold fill (a Fill value of the format).
bool FreeRotate(TIEBitmap* src, TIEBitmap& dst, double degrees, double fill, int interpolation,
                const TIEProgressFn& progress) {
  const int w = src->Width(), h = src->Height();
  const double t = degrees * std::numbers::pi / 180.0;
  const double cs = std::cos(t), sn = std::sin(t);
  const double nwf = std::nearbyint(std::fabs(cs) * w + std::fabs(sn) * h);
  const double nhf = std::nearbyint(std::fabs(sn) * w + std::fabs(cs) * h);
  if (!(nwf >= 1 && nhf >= 1 && nwf <= kMaxSide && nhf <= kMaxSide)) return false;
  const int nw = int(nwf), nh = int(nhf);
  const TIEPixelFormat format = src->PixelFormat();
  if (!IEAllocateLike(dst, src, nw, nh, format)) return false;
  const bool mono = format == ie1g;
  const int bpp = src->BitCount() / 8;
  const size_t dlen = size_t(dst.RowLen());

  // One row of background, laid out by the buffer's own fill rule.
  std::vector<uint8_t> bgRow, buf;
  RowSource rs;
  try {
    bgRow.assign(dlen, 0);
    buf.assign(dlen, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (uint8_t* r0 = dst.Row(0)) {
    std::memset(r0, 0, dlen);
    dst.FillRect(0, 0, nw - 1, 0, fill);
    if ((r0 = dst.Row(0))) std::memcpy(bgRow.data(), r0, dlen);
  }
  if (format == ie32RGB)  // the fourth byte of a filled pixel, as conversions write it
    for (int x = 0; x < nw; ++x) bgRow[size_t(x) * 4 + 3] = 255;
  if (!rs.Open(src)) return false;
  const bool bgWhite = mono && fill != 0;

  int interp = interpolation;
  if (format != ie24RGB && format != ie8g && format != ie1g) interp = ieriNearest;
  if (interp == ieriBicubic && mono) interp = ieriBilinear;

  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  const double ncx = (nw - 1) / 2.0, ncy = (nh - 1) / 2.0;
  AccessGuard sa(src, iefRead), da(&dst, iefWrite);

  if (interp == ieriNearest) {
    // sx = Round((x - c'x) cos + cx) - Round((y - c'y) sin),
    // sy = Round((x - c'x) sin + cy) + Round((y - c'y) cos).
    std::vector<int64_t> colX(static_cast<size_t>(nw)), colY(static_cast<size_t>(nw));
    for (int x = 0; x < nw; ++x) {
      colX[size_t(x)] = int64_t(std::nearbyint((x - ncx) * cs + cx));
      colY[size_t(x)] = int64_t(std::nearbyint((x - ncx) * sn + cy));
    }
    for (int y = 0; y < nh; ++y) {
      const int64_t rowX = int64_t(std::nearbyint((y - ncy) * sn));
      const int64_t rowY = int64_t(std::nearbyint((y - ncy) * cs));
      std::memcpy(buf.data(), bgRow.data(), dlen);
      for (int x = 0; x < nw; ++x) {
        const int64_t sx = colX[size_t(x)] - rowX, sy = colY[size_t(x)] + rowY;
        if (sx < 0 || sx >= w || sy < 0 || sy >= h) continue;
        const uint8_t* s = rs.Get(int(sy));
        if (mono) PutBit(buf.data(), x, GetBit(s, sx));
        else CopyPixel(s, sx, buf.data(), x, bpp);
      }
      if (uint8_t* d = dst.Row(y)) std::memcpy(d, buf.data(), dlen);
      Report(progress, y, nh);
    }
    return true;
  }

  // Interpolating paths: samples outside the source count as background.
  const int channels = format == ie24RGB ? 3 : 1;
  double bg[3] = {0, 0, 0};
  if (mono) bg[0] = bgWhite ? 255 : 0;
  else
    for (int c = 0; c < channels; ++c) bg[c] = bgRow[size_t(c)];
  auto sample = [&](int64_t x, int64_t y, int c) -> double {
    if (x < 0 || x >= w || y < 0 || y >= h) return bg[c];
    const uint8_t* s = rs.Get(int(y));
    if (mono) return GetBit(s, x) ? 255.0 : 0.0;
    return s[x * channels + c];
  };
  auto cubic = [](double d) {
    // Keys kernel, a = -0.5.
    d = std::fabs(d);
    if (d < 1) return (1.5 * d - 2.5) * d * d + 1;
    if (d < 2) return ((-0.5 * d + 2.5) * d - 4) * d + 2;
    return 0.0;
  };
  for (int y = 0; y < nh; ++y) {
    std::memcpy(buf.data(), bgRow.data(), dlen);
    const double ry = y - ncy;
    for (int x = 0; x < nw; ++x) {
      const double rx = x - ncx;
      const double fx = rx * cs - ry * sn + cx, fy = rx * sn + ry * cs + cy;
      if (!(fx > -1 && fx < w && fy > -1 && fy < h)) continue;
      const double flx = std::floor(fx), fly = std::floor(fy);
      const int64_t x0 = int64_t(flx), y0 = int64_t(fly);
      const double ax = fx - flx, ay = fy - fly;
      for (int c = 0; c < channels; ++c) {
        double v;
        if (interp == ieriBilinear) {
          v = (1 - ay) * ((1 - ax) * sample(x0, y0, c) + ax * sample(x0 + 1, y0, c)) +
              ay * ((1 - ax) * sample(x0, y0 + 1, c) + ax * sample(x0 + 1, y0 + 1, c));
        } else {
          v = 0;
          for (int j = -1; j <= 2; ++j) {
            const double wy = cubic(j - ay);
            double rowSum = 0;
            for (int i = -1; i <= 2; ++i) rowSum += cubic(i - ax) * sample(x0 + i, y0 + j, c);
            v += wy * rowSum;
          }
        }
        if (mono) PutBit(buf.data(), x, v * 2 >= 255);
        else buf[size_t(x) * channels + c] = ClampRound(v);
      }
    }
    if (uint8_t* d = dst.Row(y)) std::memcpy(d, buf.data(), dlen);
    Report(progress, y, nh);
  }
  return true;
}

// Quarter turns counter-clockwise for an angle that is a whole multiple of
// 90 degrees (m = angle mod 360, sign of the angle).
int QuarterTurns(double m) {
  if (m == 90 || m == -270) return 1;
  if (m == 270 || m == -90) return 3;
  if (m == 180 || m == -180) return 2;
  return 0;
}

void FlipRows(TIEBitmap* b) {
  const int h = b->Height();
  const size_t len = size_t(b->RowLen());
  std::vector<uint8_t> top(len), bottom(len);
  for (int r = 0; r < h / 2; ++r) {
    const int q = h - 1 - r;
    if (const uint8_t* p = b->Row(r)) std::memcpy(top.data(), p, len);
    if (const uint8_t* p = b->Row(q)) std::memcpy(bottom.data(), p, len);
    if (uint8_t* p = b->Row(r)) std::memcpy(p, bottom.data(), len);
    if (uint8_t* p = b->Row(q)) std::memcpy(p, top.data(), len);
  }
}

void MirrorColumns(TIEBitmap* b) {
  const int w = b->Width(), h = b->Height();
  const size_t len = size_t(b->RowLen());
  const bool mono = b->BitCount() == 1;
  const int bpp = b->BitCount() / 8;
  std::vector<uint8_t> in(len), out(len);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b->Row(y);
    if (!p) continue;
    std::memcpy(in.data(), p, len);
    if (mono) {
      // Bits past the width stay clear, so the row starts at its first bit.
      std::memset(out.data(), 0, len);
      for (int x = 0; x < w; ++x)
        if (GetBit(in.data(), w - 1 - x)) PutBit(out.data(), x, true);
    } else {
      std::memcpy(out.data(), in.data(), len);
      for (int x = 0; x < w; ++x) CopyPixel(in.data(), w - 1 - x, out.data(), x, bpp);
    }
    std::memcpy(p, out.data(), len);
  }
}

}  // namespace

// ------------------------------------------------------------------ rotation

bool IERotate(TIEBitmap* bitmap, double angle, bool antialias, int antialiasMode, TColor background,
              const TIEProgressFn& progress) {
  if (!bitmap || bitmap->IsEmpty() || !std::isfinite(angle) || angle == 0) return false;
  const TIEPixelFormat format = bitmap->PixelFormat();
  const double m = std::fmod(angle, 360.0);
  const bool quarter = angle == std::trunc(angle) && std::fmod(angle, 90.0) == 0;
  TIEBitmap* alpha = bitmap->HasAlphaChannel() ? bitmap->AlphaChannel() : nullptr;
  if (alpha && (alpha->IsEmpty() || alpha->Width() != bitmap->Width() || alpha->Height() != bitmap->Height()))
    alpha = nullptr;
  TIEBitmap fresh, freshAlpha;
  if (quarter) {
    const int turns = QuarterTurns(m);
    if (turns == 0) return true;  // a whole number of turns: the image as it was
    if (!QuarterTurn(bitmap, fresh, turns, progress)) return false;
    if (alpha && !QuarterTurn(alpha, freshAlpha, turns, {})) return false;
  } else {
    int interp = ieriNearest;
    if (antialias && format == ie24RGB) interp = antialiasMode == 0 ? ieriBilinear : ieriBicubic;
    else if (antialias && format == ie1g) interp = ieriBilinear;
    const double fill = format == ie1g ? 0.0 : double(ColorToRGB(background) & 0xFFFFFF);
    if (!FreeRotate(bitmap, fresh, m, fill, interp, progress)) return false;
    if (alpha && !FreeRotate(alpha, freshAlpha, m, 0.0, interp == ieriNearest ? ieriNearest : ieriBilinear, {}))
      return false;
  }
  IEReplaceImage(bitmap, fresh);
  IERestoreAlpha(bitmap, alpha ? &freshAlpha : nullptr);
  return true;
}

void TurnBitmap(TIEBitmap* bitmap, bool antialias, uint32_t background, double angle) {
  if (!bitmap || bitmap->IsEmpty() || !std::isfinite(angle) || angle == 0) return;
  const double t = std::trunc(angle * 1000.0);
  if (!std::isfinite(t)) return;
  double rest = std::fmod(t, 360000.0);  // thousandths of a degree, sign of the angle
  int turns = 0;
  while (rest > 45000) {
    ++turns;
    rest -= 90000;
  }
  while (rest < -45000) {
    --turns;
    rest += 90000;
  }
  turns = ((turns % 4) + 4) % 4;
  if (turns == 0 && rest == 0) return;

  const TIEPixelFormat format = bitmap->PixelFormat();
  const TRGB bg = UnpackRGB(background);
  const double fill = format == ie1g ? ((bg.r && bg.g && bg.b) ? 1.0 : 0.0) : double(RGBColor(bg.r, bg.g, bg.b));
  const int interp = (antialias && format == ie24RGB) ? ieriBilinear : ieriNearest;
  TIEBitmap* alpha = bitmap->HasAlphaChannel() ? bitmap->AlphaChannel() : nullptr;
  if (alpha && (alpha->IsEmpty() || alpha->Width() != bitmap->Width() || alpha->Height() != bitmap->Height()))
    alpha = nullptr;

  TIEBitmap turned, turnedAlpha;
  TIEBitmap* image = bitmap;
  TIEBitmap* imageAlpha = alpha;
  if (turns != 0) {
    if (!QuarterTurn(bitmap, turned, turns, {})) return;
    if (alpha && !QuarterTurn(alpha, turnedAlpha, turns, {})) return;
    image = &turned;
    imageAlpha = alpha ? &turnedAlpha : nullptr;
  }
  TIEBitmap rotated, rotatedAlpha;
  if (rest != 0) {
    if (!FreeRotate(image, rotated, rest / 1000.0, fill, interp, {})) return;
    if (imageAlpha && !FreeRotate(imageAlpha, rotatedAlpha, rest / 1000.0, 0.0, interp, {})) return;
    image = &rotated;
    imageAlpha = imageAlpha ? &rotatedAlpha : nullptr;
  }
  IEReplaceImage(bitmap, *image);
  IERestoreAlpha(bitmap, imageAlpha);
}

// ------------------------------------------------------------------ mirroring

void FlipBitmap(TIEBitmap* bitmap, int direction) {
  if (!bitmap || bitmap->IsEmpty() || (direction != 0 && direction != 1)) return;
  if (direction == 1) FlipRows(bitmap);
  else MirrorColumns(bitmap);
  bitmap->SetFull(false);
  if (bitmap->HasAlphaChannel()) {
    TIEBitmap* a = bitmap->AlphaChannel();
    if (a && !a->IsEmpty()) {
      const bool full = a->Full();
      if (direction == 1) FlipRows(a);
      else MirrorColumns(a);
      a->SetFull(full);
    }
  }
}

// ------------------------------------------------------------------ tonal adjustments

namespace {

bool ApplyTables(TIEBitmap* bitmap, const uint8_t (&red)[256], const uint8_t (&green)[256],
                 const uint8_t (&blue)[256], const TIEProgressFn& progress) {
  const int w = bitmap->Width(), h = bitmap->Height();
  for (int y = 0; y < h; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(bitmap->Row(y));
    if (p) {
      for (int x = 0; x < w; ++x) {
        p[x].r = red[p[x].r];
        p[x].g = green[p[x].g];
        p[x].b = blue[p[x].b];
      }
    }
    Report(progress, y, h);
  }
  bitmap->SetFull(false);
  return true;
}

bool Usable24(TIEBitmap* bitmap) { return bitmap && !bitmap->IsEmpty() && bitmap->PixelFormat() == ie24RGB; }
bool Usable48(TIEBitmap* bitmap) { return bitmap && !bitmap->IsEmpty() && bitmap->PixelFormat() == ieRGB48; }

// The 48-bit form of the tone operations: the same offsets and factors on
// the 0..65535 scale (an 8-bit step is 257 there).
bool ApplyWordFunction(TIEBitmap* bitmap, const std::function<uint16_t(int, uint16_t)>& fn,
                       const TIEProgressFn& progress) {
  const int w = bitmap->Width(), h = bitmap->Height();
  for (int y = 0; y < h; ++y) {
    TRGB48* p = reinterpret_cast<TRGB48*>(bitmap->Row(y));
    if (p) {
      for (int x = 0; x < w; ++x) {
        p[x].r = fn(0, p[x].r);
        p[x].g = fn(1, p[x].g);
        p[x].b = fn(2, p[x].b);
      }
    }
    Report(progress, y, h);
  }
  bitmap->SetFull(false);
  return true;
}

uint16_t ClampWordRound(double v) {
  if (!(v > 0)) return 0;
  if (v >= 65535) return 65535;
  return uint16_t(std::nearbyint(v));
}

bool Intensity48(TIEBitmap* bitmap, int32_t r, int32_t g, int32_t b, const TIEProgressFn& progress) {
  const int64_t add[3] = {int64_t(r) * 257, int64_t(g) * 257, int64_t(b) * 257};
  return ApplyWordFunction(
      bitmap, [&](int c, uint16_t v) { return uint16_t(std::clamp<int64_t>(int64_t(v) + add[c], 0, 65535)); },
      progress);
}

bool Contrast48(TIEBitmap* bitmap, double amount, const TIEProgressFn& progress) {
  const int w = bitmap->Width(), h = bitmap->Height();
  // The mean of the row means, per channel.
  int64_t sum[3] = {0, 0, 0};
  for (int y = 0; y < h; ++y) {
    const TRGB48* p = reinterpret_cast<const TRGB48*>(bitmap->Row(y));
    if (!p) return false;
    int64_t row[3] = {0, 0, 0};
    for (int x = 0; x < w; ++x) {
      row[0] += p[x].r;
      row[1] += p[x].g;
      row[2] += p[x].b;
    }
    for (int c = 0; c < 3; ++c) sum[c] += row[c] / w;
  }
  const double mean[3] = {double(sum[0] / h), double(sum[1] / h), double(sum[2] / h)};
  const double f = amount >= 0 ? amount / 10 + 1 : 1 - std::sqrt(-amount) / 10;
  return ApplyWordFunction(
      bitmap, [&](int c, uint16_t v) { return ClampWordRound((double(v) - mean[c]) * f + mean[c]); }, progress);
}

}  // namespace

bool IEIntensityRGB(TIEBitmap* bitmap, int32_t r, int32_t g, int32_t b, const TIEProgressFn& progress) {
  if (Usable48(bitmap)) return Intensity48(bitmap, r, g, b, progress);
  if (!Usable24(bitmap)) return false;
  uint8_t red[256], green[256], blue[256];
  auto clamp8 = [](int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); };
  for (int i = 0; i < 256; ++i) {
    red[i] = clamp8(int64_t(i) + r);
    green[i] = clamp8(int64_t(i) + g);
    blue[i] = clamp8(int64_t(i) + b);
  }
  return ApplyTables(bitmap, red, green, blue, progress);
}

TRGB IEContrastMean(TIEBitmap* bitmap) {
  const TRGB fallback{128, 128, 128};
  if (!Usable24(bitmap)) return fallback;
  const int w = bitmap->Width(), h = bitmap->Height();
  int64_t sr = 0, sg = 0, sb = 0;
  for (int y = 0; y < h; ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(bitmap->Row(y));
    if (!p) return fallback;
    int64_t rr = 0, rg = 0, rb = 0;
    for (int x = 0; x < w; ++x) {
      rr += p[x].r;
      rg += p[x].g;
      rb += p[x].b;
    }
    sr += rr / w;
    sg += rg / w;
    sb += rb / w;
  }
  return TRGB{uint8_t(sb / h), uint8_t(sg / h), uint8_t(sr / h)};
}

bool IEContrast(TIEBitmap* bitmap, double amount, const TIEProgressFn& progress) {
  if (Usable48(bitmap) && std::isfinite(amount)) return Contrast48(bitmap, amount, progress);
  if (!Usable24(bitmap) || !std::isfinite(amount)) return false;
  const TRGB mean = IEContrastMean(bitmap);
  const double f = amount >= 0 ? amount / 10 + 1 : 1 - std::sqrt(-amount) / 10;
  uint8_t red[256], green[256], blue[256];
  for (int i = 0; i < 256; ++i) {
    red[i] = ClampRound((i - mean.r) * f + mean.r);
    green[i] = ClampRound((i - mean.g) * f + mean.g);
    blue[i] = ClampRound((i - mean.b) * f + mean.b);
  }
  return ApplyTables(bitmap, red, green, blue, progress);
}

}  // namespace lumora
