/*
 * Carries engine pictures over to Qt. ToQImage copies an engine bitmap into an ARGB32 image line
 * by line, and LoadPicture reads a file into such a bitmap and converts it. Both signal failure
 * with a null image.
 */
#include "ui/window/bitmapimage.h"

#include "image/bitmap.h"

namespace lumora::ui {

QImage ToQImage(TIEBitmap& bitmap) {
  if (bitmap.IsEmpty()) return QImage();
  const int w = bitmap.Width(), h = bitmap.Height();
  QImage image(w, h, QImage::Format_ARGB32);
  if (image.isNull()) return QImage();
  const bool alpha = bitmap.HasAlphaChannel();
  TIEBitmap* mask = alpha ? bitmap.AlphaChannel() : nullptr;
  const bool bgr = bitmap.PixelFormat() == ie24RGB;
  for (int y = 0; y < h; ++y) {
    QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    if (bgr) {
      const uint8_t* row = bitmap.Row(y);
      if (!row) return QImage();
      // Rows of this format hold blue, green and red in that order, three bytes a pixel, so pixel
      // 2 has its red at byte 8.
      for (int x = 0; x < w; ++x) out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    } else {
      for (int x = 0; x < w; ++x) {
        const TRGB c = bitmap.GetPixelAs24(x, y);
        out[x] = qRgb(c.r, c.g, c.b);
      }
    }
    if (mask) {
      const uint8_t* a = mask->Row(y);
      // Without a mask row the line stays opaque, as qRgb sets alpha to 255.
      if (!a) continue;
      for (int x = 0; x < w; ++x) out[x] = qRgba(qRed(out[x]), qGreen(out[x]), qBlue(out[x]), a[x]);
    }
  }
  return image;
}

}  // namespace lumora::ui

#include "image/ioparams.h"
#include "io/imageio.h"

namespace lumora::ui {

QImage LoadPicture(const std::string& path, int aboutWidth, int aboutHeight) {
  // Whatever the engine throws ends here, so callers need only test for a null image.
  try {
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    if (aboutWidth > 0 && aboutHeight > 0) {
      io.Params().JpegLoadScale = 0;
      io.Params().Width = aboutWidth;
      io.Params().Height = aboutHeight;
    }
    io.LoadFromFile(path);
    if (io.AbortFlag || bitmap.IsEmpty()) return QImage();
    return ToQImage(bitmap);
  } catch (...) {
    return QImage();
  }
}

}  // namespace lumora::ui
