/*
 * Holds the watermark being edited and moves it between memory and its three files. Layer 0 always
 * carries the background, and SetBackground and SetBackgroundColor both end in Refill, which
 * repaints it in color_. Open falls back to NewImage when reading fails, so the document is usable
 * either way.
 */
#include "ui/window/watermarkdoc.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/compose/watermark_files.h"

namespace lumora::ui {

int FontHeightFromSize(int points) {
  // Rounded as the platform's MulDiv does: points x 96 / 72.
  return -int((std::abs(int64_t(points)) * 96 + 36) / 72);
}

int FontSizeFromHeight(int height) {
  // A positive height is the cell height; it is shown as if it were the
  // character height, which is close enough for the size box.
  return int(std::clamp<int64_t>((std::abs(int64_t(height)) * 72 + 48) / 96, 0, kFontSizeMax));
}

TWatermarkDocument::TWatermarkDocument() { NewImage(); }

void TWatermarkDocument::NewImage() {
  View.RemoveAllObjects();
  View.LayersRemoveAll();
  View.Background = clWhite;
  color_ = clWhite;
  SetBackground(kNewBackgroundWidth, kNewBackgroundHeight, 0);
}

bool TWatermarkDocument::Open(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string objects = folder + kWatermarkObjectsFile;
  const std::string message = folder + kWatermarkMessageFile;
  TColor color = clWhite;
  std::string summary, error;
  // Colour and summary are read into locals and taken over only when both files were good.
  // Whatever a failed read left in View is cleared by NewImage below.
  if (fs::is_regular_file(objects, ec) && fs::is_regular_file(message, ec) &&
      ReadWatermarkMessage(message, color, summary) && ReadWatermarkObjects(objects, View, error)) {
    color_ = ColorToRGB(color) & 0xFFFFFF;
    summary_ = summary;
    View.SetLayersCurrent(0);
    // Layer 0 is a solid picture of the background colour: only its size and
    // opacity matter, and the size is kept within the editor's range.
    TIELayer& base = View.Layers(0);
    // color_ is already set here, because this call refills the layer with it.
    SetBackground(base.DisplayWidth(), base.DisplayHeight(), base.Opacity);
    return true;
  }
  summary_.clear();
  NewImage();
  return false;
}

int TWatermarkDocument::BackgroundWidth() { return View.Layers(0).DisplayWidth(); }
int TWatermarkDocument::BackgroundHeight() { return View.Layers(0).DisplayHeight(); }
int TWatermarkDocument::BackgroundOpacity() { return View.Layers(0).Opacity; }

void TWatermarkDocument::SetBackground(int width, int height, int opacity) {
  TIELayer& base = View.Layers(0);
  base.Width = std::clamp(width, kBackgroundMinSide, kBackgroundMaxSide);
  base.Height = std::clamp(height, kBackgroundMinSide, kBackgroundMaxSide);
  base.Opacity = std::clamp(opacity, 0, 255);
  base.OffsetX = 0;
  base.OffsetY = 0;
  Refill();
}

void TWatermarkDocument::SetBackgroundColor(TColor color) {
  color_ = ColorToRGB(color) & 0xFFFFFF;
  Refill();
}

void TWatermarkDocument::Refill() {
  TIELayer& base = View.Layers(0);
  TIEBitmap* bmp = base.Bitmap();
  const int w = base.Width, h = base.Height;
  // The fill below writes TRGB pixels, so any other format, size or an alpha channel means a fresh
  // bitmap.
  if (bmp->Width() != w || bmp->Height() != h || bmp->PixelFormat() != ie24RGB || bmp->HasAlphaChannel()) {
    bmp->FreeImage();
    bmp->Allocate(w, h, ie24RGB);
  }
  const TRGB fill = ColorToTRGB(color_);
  for (int y = 0; y < bmp->Height(); ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(bmp->Row(y));
    std::fill(row, row + bmp->Width(), fill);
  }
}

int TWatermarkDocument::TextInBackgroundColor() const {
  for (int i = 0; i < View.ObjectsCount(); ++i) {
    const TIEVObject& o = View.Objects(i);
    if (o.Kind != iekText) continue;
    // Empty text counts as blank too. The cast keeps UTF-8 bytes above 127 from comparing as
    // negative and passing for spaces.
    const bool blank = std::all_of(o.Text.begin(), o.Text.end(), [](char c) { return uint8_t(c) <= ' '; });
    if (!blank && (ColorToRGB(o.Color) & 0xFFFFFF) == color_) return i;
  }
  return -1;
}

bool TWatermarkDocument::Save(const std::string& folder, std::string& error) {
  std::error_code ec;
  // The result is not examined: a folder that could not be made shows up as the failure of the
  // first write.
  std::filesystem::create_directories(folder, ec);
  std::string reason;
  const int opacity = BackgroundOpacity();
  const std::string objects = folder + kWatermarkObjectsFile;
  if (!WriteWatermarkObjects(objects, View, reason)) {
    error = objects + ": " + reason;
    return false;
  }
  const std::string picture = folder + kWatermarkPictureFile;
  if (!WriteWatermarkPicture(picture, View, color_, opacity, reason)) {
    error = picture + ": " + reason;
    return false;
  }
  const std::string summary = WatermarkSummary(View);
  const std::string message = folder + kWatermarkMessageFile;
  if (!WriteWatermarkMessage(message, color_, summary, reason)) {
    error = message + ": " + reason;
    return false;
  }
  // Replaced only after all three writes, so a failed save keeps the former summary.
  summary_ = summary;
  error.clear();
  return true;
}

void TWatermarkDocument::RenderPicture(TIEBitmap& picture) {
  if (!RenderWatermarkPicture(View, color_, BackgroundOpacity(), picture)) picture.FreeImage();
}

}  // namespace lumora::ui
