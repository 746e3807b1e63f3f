// "Wpng.w": the text watermark's picture for the preview, and the three
// files written together.
#include <algorithm>

#include "app/compose/watermark_files.h"
#include "io/imageio.h"
#include "image/safefile.h"

namespace lumora {

namespace {
// Always returns false, so a caller can record the reason and leave in a single return statement.
bool Fail(std::string& error, const std::string& reason) {
  error = reason;
  return false;
}
}  // namespace

// ---------------------------------------------------------------- "Wpng.w"
bool RenderWatermarkPicture(TImageVect& view, TColor background, int opacity, TIEBitmap& picture) {
  // Draw into a copy of layer 0 so the view keeps its editable state.
  TImageVect copy;
  TIEBitmap* base = view.Layers(0).Bitmap();
  copy.Layers(0).Bitmap()->Assign(base);
  // Leaves before picture is assigned, so on this failure the caller's bitmap keeps what it held.
  if (copy.Layers(0).Bitmap()->IsEmpty()) return false;
  // The scan below reads each row as TRGB, three bytes per pixel, so the layer must be ie24RGB by
  // then.
  copy.Layers(0).Bitmap()->ConvertTo(ie24RGB);
  for (const TIEVObject& o : view.AllObjects()) copy.AddObject(o);
  copy.DrawObjectsToBackground(true);
  TIEBitmap* bmp = copy.Layers(0).Bitmap();
  const TRGB key{ColorBlue(background), ColorGreen(background), ColorRed(background)};
  // Clamping comes before the narrowing cast: 300 becomes 255 rather than wrapping to 44, and -1
  // becomes 0 rather than 255.
  const uint8_t alphaValue = uint8_t(std::clamp(opacity, 0, 255));
  TIEBitmap* alpha = bmp->AlphaChannel();
  // The scan runs after the texts are drawn: edge pixels blended to another colour don't match the
  // key, while text pixels of exactly the background colour do.
  for (int y = 0; y < bmp->Height(); ++y) {
    const TRGB* px = reinterpret_cast<const TRGB*>(bmp->Row(y));
    uint8_t* a = alpha->Row(y);
    for (int x = 0; x < bmp->Width(); ++x)
      if (px[x] == key) a[x] = alphaValue;
  }
  alpha->SyncFull();
  picture.Assign(bmp);
  return !picture.IsEmpty();
}

bool WriteWatermarkPicture(const std::string& path, TImageVect& view, TColor background, int opacity,
                           std::string& error) {
  TIEBitmap picture;
  if (!RenderWatermarkPicture(view, background, opacity, picture)) return Fail(error, "the background layer is empty");
  TIEBitmap* bmp = &picture;
  TImageIO io(bmp);
  TIESafeFileWriter out;
  if (!out.Begin(path)) return Fail(error, out.Error());
  io.SaveStreamPng(out.Stream());
  // Commit is reached only with AbortFlag clear, so a failed encode is discarded instead of
  // committed.
  if (io.AbortFlag) {
    out.Discard();
    return Fail(error, io.AbortReason.empty() ? "the PNG writer failed" : io.AbortReason);
  }
  if (!out.Commit()) return Fail(error, out.Error());
  return true;
}

bool WriteTextWatermarkFiles(const std::string& folder, TImageVect& view, TColor background, int opacity,
                             std::string& error) {
  // Nothing is rolled back: with an empty layer 0 the picture step fails after the objects file
  // was written, and the message file isn't touched.
  if (!WriteWatermarkObjects(folder + kWatermarkObjectsFile, view, error)) return false;
  if (!WriteWatermarkPicture(folder + kWatermarkPictureFile, view, background, opacity, error)) return false;
  return WriteWatermarkMessage(folder + kWatermarkMessageFile, background, WatermarkSummary(view), error);
}

}  // namespace lumora
