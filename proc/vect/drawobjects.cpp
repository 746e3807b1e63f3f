/*
 * Places text objects in their boxes and draws them onto an image. DrawObjectsToBackground goes
 * through the object list, using a converted copy when the image is not 24-bit, and
 * DrawObjectToBitmap picks a route for each object. The plain route draws straight on the image;
 * the others use DrawBuffered, which draws the object once as colour and once as a mask and blends
 * the result in. Both routes draw through DrawTextObject, which takes font and position from
 * LayoutTextObject.
 */
#include "proc/vect/drawobjects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "proc/resample.h"
#include "proc/vect/imagevect.h"
#include "proc/vect/softshadow.h"

namespace lumora {

namespace {

constexpr double kPi = 3.14159265358979323846;

TColor Gray(int g) { return RGBColor(uint8_t(g), uint8_t(g), uint8_t(g)); }

bool NeedsBuffer(const TIEVObject& o) {
  return o.SoftShadow.Enabled || (o.Kind == iekText && o.Transparency < 255) || o.BlendOperation != 0;
}

// The buffer path at a drawing scale (1 or 2) into bitmap (ie24RGB).
void DrawBuffered(TIEBitmap& bitmap, TIEVObject& o, int scale, bool smoothCanvas) {
  const int W = bitmap.Width() * scale, H = bitmap.Height() * scale;
  const int L = o.Left * scale, T = o.Top * scale;
  // Right and Bottom are inclusive, so the position one past them is scaled: 9 at scale 2 gives
  // 19, which takes in both halves of the last pixel.
  const int R = (o.Right + 1) * scale - 1, B = (o.Bottom + 1) * scale - 1;
  const int margin = int(std::nearbyint(double(scale) * o.PenWidth));
  const bool shadow = o.SoftShadow.Enabled;
  const double radius = (o.SoftShadow.Radius > 0 ? o.SoftShadow.Radius : 2.0) * scale;
  const int ox = o.SoftShadow.OffsetX * scale, oy = o.SoftShadow.OffsetY * scale;
  const int spread = shadow ? SoftShadowSpread(radius, ox, oy) : 0;
  // The part of the (scaled) image the object, its margin and its shadow can
  // reach; the buffer and mask cover only that part.
  const int reach = std::max(0, margin) + spread + 2;
  const int rx1 = std::max(0, std::min(L, R) - reach), rx2 = std::min(W - 1, std::max(L, R) + reach);
  const int ry1 = std::max(0, std::min(T, B) - reach), ry2 = std::min(H - 1, std::max(T, B) + reach);
  if (rx1 > rx2 || ry1 > ry2) return;
  const int rw = rx2 - rx1 + 1, rh = ry2 - ry1 + 1;

  TIEBitmap buffer(rw, rh, ie24RGB);
  TIEBitmap mask(rw, rh, ie8g);
  if (buffer.IsEmpty() || mask.IsEmpty()) return;
  // 1. The buffer in the object's colour, the object drawn on it.
  const TRGB colour{ColorBlue(o.Color), ColorGreen(o.Color), ColorRed(o.Color)};
  // Starting from the object's colour keeps a foreign background out of the soft edge pixels;
  // their softness comes from the mask.
  for (int y = 0; y < rh; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(buffer.Row(y));
    std::fill(row, row + rw, colour);
  }
  {
    TIECanvas canvas(&buffer, smoothCanvas, scale == 2 || smoothCanvas);
    canvas.OriginX = rx1;
    canvas.OriginY = ry1;
    DrawTextObject(canvas, o, scale);
  }
  // 2. The mask: the coverage scaled by the transparency.
  for (int y = 0; y < rh; ++y) std::memset(mask.Row(y), 0, size_t(rw));
  TIERect drawn;
  {
    TIECanvas canvas(&mask, smoothCanvas, scale == 2 || smoothCanvas);
    canvas.OriginX = rx1;
    canvas.OriginY = ry1;
    // Text and fill are both drawn in the gray of the transparency, so a fully covered pixel's
    // mask value is the object's opacity.
    DrawTextObject(canvas, o, scale, o.Transparency);
    drawn = canvas.DrawnBox;
  }
  if (drawn.Empty()) return;
  o.DrawnBox = TIERect{drawn.Left / scale, drawn.Top / scale, drawn.Right / scale, drawn.Bottom / scale};
  o.DrawnMargin = margin;
  // 3. The composition box: the drawn box and its margin, in the image.
  int x1 = std::max(0, drawn.Left - margin), x2 = std::min(W - 1, drawn.Right + margin);
  int y1 = std::max(0, drawn.Top - margin), y2 = std::min(H - 1, drawn.Bottom + margin);
  // 4. The shadow.
  if (shadow) {
    // Rows of the two rasters as contiguous arrays over the region.
    std::vector<TRGB> buf(size_t(rw) * size_t(rh));
    std::vector<uint8_t> msk(size_t(rw) * size_t(rh));
    for (int y = 0; y < rh; ++y) {
      std::memcpy(buf.data() + size_t(y) * size_t(rw), buffer.Row(y), size_t(rw) * 3);
      std::memcpy(msk.data() + size_t(y) * size_t(rw), mask.Row(y), size_t(rw));
    }
    const int s = ApplySoftShadow(buf.data(), msk.data(), rw, rh, x1 - rx1, y1 - ry1, x2 - rx1, y2 - ry1, radius,
                                  ox, oy, o.SoftShadow.ShadowColor, o.SoftShadow.Intensity);
    for (int y = 0; y < rh; ++y) {
      std::memcpy(buffer.Row(y), buf.data() + size_t(y) * size_t(rw), size_t(rw) * 3);
      std::memcpy(mask.Row(y), msk.data() + size_t(y) * size_t(rw), size_t(rw));
    }
    x1 = std::max(0, x1 - s);
    y1 = std::max(0, y1 - s);
    x2 = std::min(W - 1, x2 + s);
    y2 = std::min(H - 1, y2 + s);
  }
  // The widened box can pass the region, where the rasters have no pixels, so it is cut back
  // before sx and sy are derived.
  x1 = std::max(x1, rx1);
  y1 = std::max(y1, ry1);
  x2 = std::min(x2, rx2);
  y2 = std::min(y2, ry2);

  // 5. The blend, at half size for the double-size drawing.
  TIEBitmap* src = &buffer;
  TIEBitmap* srcMask = &mask;
  int sx = x1 - rx1, sy = y1 - ry1;  // position of the blended box in the rasters
  int ix1 = x1, iy1 = y1, ix2 = x2, iy2 = y2;
  TIEBitmap halfBuffer, halfMask;
  if (scale == 2) {
    x1 += 2;
    y1 += 2;
    x2 -= 2;
    y2 -= 2;
    if (x1 > x2 || y1 > y2) return;
    ix1 = x1 / 2;
    iy1 = y1 / 2;
    ix2 = x2 / 2;
    iy2 = y2 / 2;
    // The part covers whole 2 x 2 blocks, one for each image pixel: x1 = 5 and x2 = 12 give pixels
    // 2 to 6, so 10 columns from 4 to 13. This moves an edge by at most one, less than the two
    // taken off above, so the part stays inside the raster.
    const int fw = (ix2 - ix1 + 1) * 2, fh = (iy2 - iy1 + 1) * 2;
    const int fx = ix1 * 2 - rx1, fy = iy1 * 2 - ry1;
    if (fx < 0 || fy < 0 || fx + fw > rw || fy + fh > rh) return;
    TIEBitmap partBuffer(fw, fh, ie24RGB), partMask(fw, fh, ie8g);
    buffer.CopyRectangle(&partBuffer, fx, fy, fw, fh, 0, 0);
    mask.CopyRectangle(&partMask, fx, fy, fw, fh, 0, 0);
    halfBuffer.Allocate(fw / 2, fh / 2, ie24RGB);
    halfMask.Allocate(fw / 2, fh / 2, ie8g);
    if (!ResampleBitmap(&partBuffer, &halfBuffer, rfTriangle) || !ResampleBitmap(&partMask, &halfMask, rfTriangle))
      return;
    if (halfMask.PixelFormat() != ie8g) halfMask.ConvertTo(ie8g);
    src = &halfBuffer;
    srcMask = &halfMask;
    sx = 0;
    sy = 0;
  }
  const bool op = o.BlendOperation != 0;
  for (int y = iy1; y <= iy2; ++y) {
    if (y < 0 || y >= bitmap.Height()) continue;
    uint8_t* d = bitmap.Row(y);
    const uint8_t* s = src->Row(sy + (y - iy1));
    const uint8_t* m = srcMask->Row(sy + (y - iy1));
    for (int x = ix1; x <= ix2; ++x) {
      if (x < 0 || x >= bitmap.Width()) continue;
      const int k = sx + (x - ix1);
      const uint8_t a = m[k];
      if (a == 0) continue;
      uint8_t* p = d + size_t(x) * 3;
      const uint8_t* q = s + size_t(k) * 3;
      // The shift rounds down, so with a = 255 going from 0 to 255 gives 65025 >> 8 = 254.
      for (int ch = 0; ch < 3; ++ch) {
        // No colour operation is defined beyond plain drawing; a non-zero
        // one blends the source with the shift-by-8 rule.
        p[ch] = op ? uint8_t(p[ch] + (((int(q[ch]) - int(p[ch])) * a) >> 8)) : BlendMasked(p[ch], q[ch], a);
      }
    }
  }
}

}  // namespace

// Besides returning the layout, this leaves the scaled font record on the canvas: measuring needs
// it, and DrawTextObject draws with it afterwards.
TTextLayout LayoutTextObject(TIECanvas& canvas, const TIEVObject& o, int scale) {
  TTextLayout l;
  l.L = o.Left * scale;
  l.T = o.Top * scale;
  l.R = (o.Right + 1) * scale - 1;
  l.B = (o.Bottom + 1) * scale - 1;
  l.Font = o.Font;
  l.Font.Quality = FontQualityByte(o.QualityIndex);
  // A height of 0 fits the font to the box: rows 0 to 19 give 19. Other heights keep their sign,
  // so -12 at scale 2 becomes -24 and remains an em size.
  if (l.Font.Height != 0)
    l.Font.Height = int32_t(std::trunc(double(l.Font.Height) * scale));
  else
    l.Font.Height = l.B - l.T;
  canvas.Font.Record = l.Font;
  l.Width = canvas.TextWidth(o.Text);
  l.Height = canvas.TextHeight(o.Text);
  const double theta = o.Font.Escapement / 10.0 * kPi / 180.0;
  const double s = std::sin(theta), c = std::cos(theta);
  const int w = l.Width, h = l.Height;
  // Centres the turned text: its end rises s * w above the start corner and its cell reaches c * h
  // below. Unturned, a span of 39 and a text height of 20 give 19 / 2 = 9.
  l.Dy = int(std::trunc(s * w + (l.B - l.T) - c * h)) / 2;
  const bool pen = o.PenStyle != psClear;
  const int penInset = pen ? int(std::nearbyint(double(scale) * (o.PenWidth + 1))) : 0;
  switch (o.Alignment) {
    case iejLeft: l.Dx = std::abs(int(std::trunc(s * h))) + penInset; break;
    case iejRight: l.Dx = int(std::trunc((l.R - l.L) - c * w)) - penInset; break;
    // The turned text spans c * w + s * h across, and half of what is left goes before it.
    // Justified text is centred too, without the pen inset.
    case iejCenter:
    case iejJustify: l.Dx = int(std::trunc((l.R - l.L) - c * w - s * h)) / 2; break;
    default: l.Dx = 0; break;
  }
  return l;
}

// A gray of 0 or more replaces both the text and the fill colour, as the mask needs; a negative
// one keeps the object's colours.
void DrawTextObject(TIECanvas& canvas, const TIEVObject& o, int scale, int gray) {
  if (o.Kind != iekText || o.Text.empty()) return;
  const TTextLayout l = LayoutTextObject(canvas, o, scale);
  canvas.Font.Color = gray >= 0 ? Gray(gray) : o.Color;
  if (o.BrushStyle != bsClear) {
    canvas.Brush.Color = gray >= 0 ? Gray(gray) : o.BrushColor;
    canvas.Brush.Style = bsSolid;
    canvas.FillRect(l.L, l.T, l.R + 1, l.B + 1);
  }
  canvas.Brush.Style = bsClear;
  canvas.TextRect(l.L, l.T, l.R + 1, l.B + 1, l.L + l.Dx, l.T + l.Dy, o.Text);
}

void DrawObjectToBitmap(TIEBitmap& bitmap, TIEVObject& o, const TDrawObjectsOptions& options) {
  if (bitmap.IsEmpty() || bitmap.PixelFormat() != ie24RGB) return;
  if (o.Kind != iekText || o.Text.empty()) return;
  // Without canvas smoothing, antialiasing means drawing at double size and halving. That route
  // handles shadow, transparency and blending as well, so it is tested before NeedsBuffer.
  if (options.Antialias && !options.CanvasSmoothing) {
    DrawBuffered(bitmap, o, 2, false);
  } else if (NeedsBuffer(o)) {
    DrawBuffered(bitmap, o, 1, options.CanvasSmoothing);
  } else {
    TIECanvas canvas(&bitmap, options.CanvasSmoothing, options.Antialias);
    DrawTextObject(canvas, o, 1);
    o.DrawnBox = canvas.DrawnBox;
    o.DrawnMargin = o.PenWidth;
  }
}

void TImageVect::DrawObjectsToBackground(bool antialias) {
  // The argument can only switch antialiasing on for this call; false keeps the current setting,
  // which is restored at the end.
  const bool saved = ObjAntialias;
  if (antialias) ObjAntialias = true;
  TIEBitmap* bmp = IEBitmap();
  if (bmp && !bmp->IsEmpty() && !objects_.empty()) {
    TDrawObjectsOptions options;
    options.Antialias = ObjAntialias;
    options.CanvasSmoothing = CanvasSmoothing;
    if (bmp->PixelFormat() == ie24RGB) {
      for (TIEVObject& o : objects_) DrawObjectToBitmap(*bmp, o, options);
    } else {
      // Drawn on a true-colour copy, then brought back to the former pixel
      // format; the alpha channel is not touched.
      const TIEPixelFormat former = bmp->PixelFormat();
      TIEBitmap work;
      work.AssignPixels(bmp);
      work.ConvertTo(ie24RGB);
      if (!work.IsEmpty() && work.PixelFormat() == ie24RGB) {
        for (TIEVObject& o : objects_) DrawObjectToBitmap(work, o, options);
        work.ConvertTo(former);
        // The alpha channel is copied before AssignPixels replaces the pixels, and set again
        // afterwards.
        std::unique_ptr<TIEBitmap> alpha;
        if (bmp->HasAlphaChannel()) {
          alpha = std::make_unique<TIEBitmap>();
          alpha->Assign(bmp->AlphaChannel());
        }
        bmp->AssignPixels(&work);
        if (alpha) bmp->SetAlphaChannel(alpha.get());
      }
    }
  }
  ObjAntialias = saved;
  Update();
}

}  // namespace lumora
