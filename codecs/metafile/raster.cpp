/*
 * Provides the drawing surface of a metafile picture and loads the file's bytes. FitRaster turns a
 * size in inches and a resolution into pixel dimensions within the limits, TRaster creates and
 * fills a surface of given dimensions, and CopyTo moves the finished drawing into a bitmap. Cairo
 * failures stay in the surface's status, so Ok has to be checked before drawing.
 */
#include <algorithm>
#include <cmath>

#include "codecs/metafile/metafile.h"

namespace lumora::metafile {

TRasterSize FitRaster(double widthInches, double heightInches, double dpiX, double dpiY,
                      const TMetafileOptions& options) {
  TRasterSize r;
  r.dpiX = dpiX;
  r.dpiY = dpiY;
  double w = std::fabs(widthInches) * dpiX, h = std::fabs(heightInches) * dpiY;
  // Sizes that are not finite become huge ones, which the limits below then bring down.
  if (!std::isfinite(w) || !std::isfinite(h)) w = h = 1e12;
  w = std::max(w, 1.0);
  h = std::max(h, 1.0);
  double scale = 1;
  const double side = std::max(w, h);
  if (side > options.maxSide) scale = options.maxSide / side;
  // This scale replaces the side scale, since it is computed from the uncapped size. With the
  // default limits, 12000 x 12000 first scales to 8192 x 8192, still too many pixels, and ends at
  // 5792 x 5792.
  if (w * scale * h * scale > double(options.maxPixels)) scale = std::sqrt(double(options.maxPixels) / (w * h));
  if (scale < 1) {
    r.capped = true;
    w *= scale;
    h *= scale;
    r.dpiX *= scale;
    r.dpiY *= scale;
  }
  // A capped size rounds down so that it stays within the limits.
  const auto whole = [&](double v) { return r.capped ? std::floor(v + 1e-9) : std::round(v); };
  r.width = std::max(1, int(whole(std::min(w, double(options.maxSide)))));
  r.height = std::max(1, int(whole(std::min(h, double(options.maxSide)))));
  // Rounding up, or lifting a thin side to 1, can still exceed the pixel limit.
  while (int64_t(r.width) * r.height > options.maxPixels) {
    if (r.width >= r.height)
      --r.width;
    else
      --r.height;
  }
  return r;
}

TRaster::TRaster(int width, int height, TColor background)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)) {
  if (!Ok()) return;
  cairo_t* cr = cairo_create(surface_);
  const TColor c = ColorToRGB(background);
  cairo_set_source_rgb(cr, ColorRed(c) / 255.0, ColorGreen(c) / 255.0, ColorBlue(c) / 255.0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
}

// Cairo returns an error surface rather than null, so this also holds after a failed creation.
TRaster::~TRaster() { cairo_surface_destroy(surface_); }

bool TRaster::Ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }

bool TRaster::CopyTo(TIEBitmap* bitmap) {
  if (!Ok()) return false;
  cairo_surface_flush(surface_);
  const int w = cairo_image_surface_get_width(surface_), h = cairo_image_surface_get_height(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  const uint8_t* data = cairo_image_surface_get_data(surface_);
  if (!bitmap->Allocate(w, h, ie24RGB)) return false;
  for (int y = 0; y < h; ++y) {
    const uint32_t* src = reinterpret_cast<const uint32_t*>(data + int64_t(y) * stride);
    TRGB* dst = reinterpret_cast<TRGB*>(bitmap->Row(y));
    for (int x = 0; x < w; ++x) {
      // The background is opaque, so the premultiplied pixels are the colours.
      const uint32_t p = src[x];
      // The low byte of an ARGB32 pixel is blue, which goes into the first member.
      dst[x] = TRGB{uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)};
    }
  }
  return true;
}

bool ReadWholeStream(TStream& stream, std::vector<uint8_t>& data, int64_t maxBytes, std::string& why) {
  const int64_t pos = stream.Position();
  const int64_t size = stream.Size();
  if (pos < 0 || size < pos) {
    why = "cannot read the file";
    return false;
  }
  if (size - pos > maxBytes) {
    why = "file of " + std::to_string(size - pos) + " bytes is too large for a metafile";
    return false;
  }
  data.resize(size_t(size - pos));
  // With nothing left in the stream the call succeeds with empty data.
  if (!data.empty() && !stream.ReadBuffer(data.data(), int64_t(data.size()))) {
    why = "cannot read the file";
    return false;
  }
  return true;
}

}  // namespace lumora::metafile
