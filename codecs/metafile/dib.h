// Pictures inside metafile records: device-independent bitmaps (a
// BITMAPINFO and its bits, decoded by our BMP reader) and the old
// device-dependent bitmaps of WMF files, turned into cairo-ready pixels.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumora::metafile {

struct TMfDib {
  int width = 0, height = 0;
  // Opaque 0xFFrrggbb pixels, top row first.
  std::vector<uint32_t> argb;
  // Per-pixel alpha (255 opaque) of 32-bit pictures that carry it; empty
  // otherwise. Only alpha-blending records use it.
  std::vector<uint8_t> alpha;
  bool HasAlpha() const { return !alpha.empty(); }
  // A device-dependent monochrome bitmap: its bits take the text and
  // background colours when drawn.
  bool deviceDependent = false;
  // Monochrome pictures keep their bit per pixel (0 or 1, top-down), so a
  // brush or blit can give them the text and background colours.
  std::vector<uint8_t> monoIndex;
  bool Mono() const { return !monoIndex.empty(); }

  // A cairo surface over a copy of the pixels (the caller destroys it).
  // useAlpha: premultiplied by the alpha channel. recolour (mono pictures):
  // bit 0 takes fg and bit 1 bg (COLORREFs). invert: every colour inverted.
  // keyColor (a COLORREF, or -1): pixels of that colour become transparent.
  cairo_surface_t* Surface(bool useAlpha, bool recolour = false, uint32_t fg = 0, uint32_t bg = 0xFFFFFF,
                           bool invert = false, int64_t keyColor = -1) const;
};

// Largest picture a record may carry (pixels); larger ones are refused
// before anything is allocated.
constexpr int64_t kMaxDibPixels = int64_t(64) << 20;
constexpr int kMaxDibSide = 32767;

// Decodes a BITMAPINFO (bmi, bmiSize bytes: header, masks and colour table)
// and its bits. palColors: the colour table holds 16-bit indexes into
// palette (DIB_PAL_COLORS). False with why set when the picture cannot be
// decoded or its sizes do not fit the bytes given.
bool DecodeDib(const uint8_t* bmi, size_t bmiSize, const uint8_t* bits, size_t bitsSize, TMfDib& out,
               std::string& why, const std::vector<uint32_t>* palColors = nullptr);

// Decodes a WMF Bitmap16 header (width, height, bytes per row, planes, bits
// per pixel) and its rows; 1, 24 and 32 bits per pixel with one plane.
bool DecodeBitmap16(int width, int height, int widthBytes, int planes, int bitsPixel, const uint8_t* bits,
                    size_t bitsSize, TMfDib& out, std::string& why);

}  // namespace lumora::metafile
