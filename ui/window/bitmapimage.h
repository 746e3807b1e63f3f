// Pictures of the engine's bitmaps for the window: a TIEBitmap of any pixel
// format (with its alpha channel) as a QImage.
#pragma once

#include <QImage>

namespace lumora {
class TIEBitmap;
}

namespace lumora::ui {

// ARGB32 with the bitmap's alpha channel (opaque without one); a null image
// for an empty bitmap.
QImage ToQImage(TIEBitmap& bitmap);

}  // namespace lumora::ui

#include <string>

namespace lumora::ui {
// A picture file read by the engine (by its extension); with a size, JPEG
// files are read with DCT scaling at about that size. Null when the file
// cannot be read.
QImage LoadPicture(const std::string& path, int aboutWidth = 0, int aboutHeight = 0);
}  // namespace lumora::ui
