/*
 * Lays a frame, a picture watermark or a text watermark over layer 0 of the working image. Each
 * step adds a layer, fills it, gives it a size and place, and then merges it or leaves it on top.
 * Merging first tries a direct pixel loop for the simple opaque case and otherwise falls back to
 * the general layer merge. A layer's shown size must be set before it is placed, and its geometry
 * must be read before the merge removes it. TLayerComposition adapts these functions to the driver
 * and its shared image set.
 */
#include "app/compose/composition.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/compose/watermark_files.h"
#include "proc/resample.h"

namespace lumora {

namespace {

// Placing and cutting work with the shown size, which differs from the bitmap's size when a
// watermark is scaled.
int LayerWidth(TIELayer& l) { return l.DisplayWidth(); }
int LayerHeight(TIELayer& l) { return l.DisplayHeight(); }

// The layer bitmap in a format the merge reads (ie24RGB or ie1g).
void MakeMergeable(TIEBitmap* bmp) {
  if (!bmp->IsEmpty() && bmp->PixelFormat() != ie24RGB && bmp->PixelFormat() != ie1g) bmp->ConvertTo(ie24RGB);
}

// Equal strings need no file system access. Otherwise both paths are resolved, so links and ".."
// parts do not hide a match; a path that cannot be resolved counts as different.
bool SamePath(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec1, ec2;
  const auto pa = std::filesystem::weakly_canonical(a, ec1), pb = std::filesystem::weakly_canonical(b, ec2);
  return !ec1 && !ec2 && pa == pb;
}

// With the default rounding mode 2.5 becomes 2 and 3.5 becomes 4. The range test comes before the
// cast, which could not represent values outside 0..255.
uint8_t ClampRound(double v) {
  v = std::nearbyint(v);  // half to even
  if (v < 0) return 0;
  if (v > 255) return 255;
  return uint8_t(v);
}

}  // namespace

// Blends the layer straight into layer 0's pixels, then removes it. The conditions are tested
// before the first write, so a false return leaves the view unchanged and the caller can use the
// general merge.
bool MergeIntoBaseInPlace(TImageVect& view, int index) {
  if (index <= 0 || index >= view.LayersCount()) return false;
  TIELayer& l = view.Layers(0);
  TIELayer& u = view.Layers(index);
  TIEBitmap* lb = l.Bitmap();
  TIEBitmap* ub = u.Bitmap();
  // The cases where the over rule changes only the pixels under the layer
  // and leaves layer 0 opaque, in its place and its format.
  if (index + 1 < view.LayersCount() && view.Layers(index + 1).MaskLayer) return false;
  if (u.MaskLayer || u.BlendOperation != 0 || lb->IsEmpty() || ub->IsEmpty()) return false;
  // Layer 0 must be plain opaque 24-bit, at the origin and shown at its own size, so that layer
  // coordinates are also its pixel coordinates.
  if (lb->PixelFormat() != ie24RGB || lb->HasAlphaChannel() || l.Opacity < 255 || l.BlendOperation != 0 || l.OffsetX != 0 ||
      l.OffsetY != 0 || l.DisplayWidth() != lb->Width() || l.DisplayHeight() != lb->Height())
    return false;
  // A scaled layer would need resampling, so it is left to the general merge.
  if (ub->PixelFormat() != ie24RGB || u.DisplayWidth() != ub->Width() || u.DisplayHeight() != ub->Height())
    return false;
  const int x0 = u.OffsetX, y0 = u.OffsetY, w = ub->Width(), h = ub->Height();
  // The layer must lie wholly inside layer 0, because the loop below does no clipping. The sums
  // are 64-bit so that a large offset cannot wrap.
  if (x0 < 0 || y0 < 0 || int64_t(x0) + w > lb->Width() || int64_t(y0) + h > lb->Height()) return false;
  const int opU = std::clamp(int(u.Opacity), 0, 255);
  TIEBitmap* ua = ub->HasAlphaChannel() ? ub->AlphaChannel() : nullptr;
  for (int y = 0; y < h; ++y) {
    TRGB* d = reinterpret_cast<TRGB*>(lb->Row(y0 + y)) + x0;
    const TRGB* c = reinterpret_cast<const TRGB*>(ub->Row(y));
    const uint8_t* a = ua ? ua->Row(y) : nullptr;
    for (int x = 0; x < w; ++x) {
      // The smaller of pixel alpha and layer opacity counts, not their product: with opacity 128,
      // alpha 200 gives 128 and alpha 100 stays 100.
      const int aU = std::min<int>(a ? a[x] : 255, opU);
      if (aU == 0) continue;  // the lower pixel as it is
      if (aU == 255) {
        d[x] = c[x];
        continue;
      }
      // The merge's arithmetic for an opaque lower pixel, step by step.
      const TRGB cl = d[x], cu = c[x];
      // With aU 128, an upper value of 200 over a lower 100 gives 200 * 0.502 + 100 * 0.498 =
      // 150.2, stored as 150. t is 1 apart from floating-point error.
      const double au = aU / 255.0, al = 1.0;
      const double k = (1.0 - au) * al;
      const double t = au + k;
      d[x].r = ClampRound((cu.r * au + cl.r * k) / t);
      d[x].g = ClampRound((cu.g * au + cl.g * k) / t);
      d[x].b = ClampRound((cu.b * au + cl.b * k) / t);
    }
  }
  // Must follow the loop, which still reads the layer's bitmap. Layers above it move down by one
  // index.
  view.RemoveLayer(index);
  view.SetLayersCurrent(0);
  return true;
}

void MergeIntoBase(TImageVect& view, int index) {
  if (!MergeIntoBaseInPlace(view, index)) view.MergeLayers(0, index, true);
  view.SetLayersCurrent(0);
}

// Codes run row by row from the top left: 6 gives (6 - 1) % 3 = 2, the right column.
int ColumnAnchor(int position) {
  if (position < 1 || position > 9) return -1;
  return (position - 1) % 3;
}

// Code 6 gives (6 - 1) / 3 = 1, the middle row.
int RowAnchor(int position) {
  if (position < 1 || position > 9) return -1;
  return (position - 1) / 3;
}

void PlaceLayer(TIELayer& layer, TIELayer& base, int marginVertical, int marginHorizontal, int position) {
  const int col = ColumnAnchor(position), row = RowAnchor(position);
  // Both anchors are -1 for the same codes, so testing one is enough.
  if (col < 0) return;
  // The layer's shown size has to be final by now; changing it later would leave the layer off its
  // anchor.
  const int wl = LayerWidth(layer), hl = LayerHeight(layer);
  const int wb = LayerWidth(base), hb = LayerHeight(base);
  const int xb = base.OffsetX, yb = base.OffsetY;
  switch (col) {
    case 0: layer.OffsetX = xb + marginHorizontal; break;
    // A layer wider than the base gets a negative offset: (100 - 300) / 2 = -100, so it sticks out
    // equally on both sides.
    case 1: layer.OffsetX = (wb - wl) / 2; break;
    default: layer.OffsetX = xb + wb - marginHorizontal - wl; break;
  }
  switch (row) {
    case 0: layer.OffsetY = yb + marginVertical; break;
    case 1: layer.OffsetY = (hb - hl) / 2; break;
    default: layer.OffsetY = yb + hb - marginVertical - hl; break;
  }
}

// Integer arithmetic keeps the halves exact. At 50 percent, 25 gives 12 remainder 50 and stays at
// the even 12, while 27 gives 13 remainder 50 and goes up to 14. A size of 1 at 10 percent would
// be 0 and is raised to 1.
int WatermarkScaledSize(int size, int scalePercent) {
  const int64_t n = int64_t(size) * scalePercent;
  int64_t q = n / 100;
  const int64_t r = n % 100;
  if (r > 50 || (r == 50 && (q & 1))) ++q;
  return int(std::clamp<int64_t>(q, 1, INT32_MAX));
}

// frameProc is shared between files, so a resample made for this image must not stay in its
// bitmap.
void ApplyFrame(TImageVect& working, TImageProc& frameProc, bool merge) {
  TIEBitmap* frame = frameProc.Bitmap();
  TIEBitmap* base = working.Layers(0).Bitmap();
  if (!frame || frame->IsEmpty() || !base || base->IsEmpty()) return;
  const int w = base->Width(), h = base->Height();
  // The frame picture at the image's size (undone at the end).
  const bool resampled = frame->Width() != w || frame->Height() != h;
  if (resampled) {
    // Emptying the undo list first makes the resample the step that the Undo at the end takes
    // back.
    frameProc.ClearUndo();
    frameProc.Resample(w, h, rfFastLinear);
  }
  // A layer with the frame picture.
  working.SetLayersCurrent(0);
  const int index = working.AddLayer();
  TIEBitmap* bmp = working.Layers(index).Bitmap();
  // The conversion and the alpha are applied to the layer's bitmap, so the frame picture keeps its
  // own format.
  bmp->Assign(frame);
  bmp->ConvertTo(ie24RGB);
  // Red is the alpha: 0 transparent .. 255 opaque.
  if (!bmp->IsEmpty() && bmp->PixelFormat() == ie24RGB) {
    TIEBitmap* alpha = bmp->AlphaChannel();
    // Stays true while each alpha value seen is 255; SetFull then records whether the channel is
    // entirely opaque.
    bool full = true;
    for (int y = 0; y < bmp->Height(); ++y) {
      const uint8_t* px = bmp->Row(y);
      uint8_t* a = alpha->Row(y);
      for (int x = 0; x < bmp->Width(); ++x) {
        // Pixels are stored blue, green, red, so byte 2 is red. A white or pure red frame pixel
        // becomes opaque, a black one transparent.
        a[x] = px[size_t(x) * 3 + 2];
        full = full && a[x] == 255;
      }
    }
    alpha->SetFull(full);
  }
  // Into layer 0.
  if (merge) MergeIntoBase(working, index);
  // The frame picture as loaded again, for the next file.
  if (resampled && frameProc.UndoCount() > 0) frameProc.Undo();
}

void ApplyImageWatermark(TImageVect& working, TImageIO& io, const std::string& picture,
                         const std::string& dataFolder, const ConversionJob& job, bool merge) {
  // The image's size.
  TIELayer& base = working.Layers(0);
  // Taken before the merge, since a watermark that sticks out can change layer 0's size and these
  // values are what it is cut back to.
  const int w0 = LayerWidth(base), h0 = LayerHeight(base);
  if (w0 <= 0 || h0 <= 0) return;
  // A new layer, current.
  working.SetLayersCurrent(0);
  const int index = working.AddLayer();
  TIELayer& layer = working.Layers(index);
  // The picture into it.
  io.SetAttachedIEBitmap(layer.Bitmap());
  // The name "Wpng.w" does not reveal the format, so the PNG loader is called directly. With an
  // empty dataFolder this test is skipped.
  if (!dataFolder.empty() && SamePath(picture, dataFolder + kWatermarkPictureFile))
    io.LoadFilePng(picture);
  else
    io.LoadFromFile(picture);
  // io goes back to layer 0 before the new layer can be removed, so it does not keep a bitmap that
  // is about to go.
  io.SetAttachedIEBitmap(working.Layers(0).Bitmap());
  if (io.AbortFlag || layer.Bitmap()->IsEmpty()) {
    // Nothing readable: nothing to show.
    working.RemoveLayer(index);
    working.SetLayersCurrent(0);
    return;
  }
  MakeMergeable(layer.Bitmap());
  // The shown size.
  layer.Width = WatermarkScaledSize(layer.Bitmap()->Width(), job.WatermarkScale);
  // Just the shown size changes, the pixels stay. Unless the scaled size equals the bitmap's, the
  // merge therefore takes the general path.
  layer.Height = WatermarkScaledSize(layer.Bitmap()->Height(), job.WatermarkScale);
  // 5, 6. Position and opacity.
  PlaceLayer(layer, working.Layers(0), job.MarginVertical, job.MarginHorizontal, job.WatermarkPosition);
  layer.Opacity = std::clamp(job.WatermarkOpacity, 0, 255);
  // Into layer 0, cut back to the image's size when it sticks out.
  if (!merge) return;
  // Copied to locals because the layer reference must not be used once the merge has removed the
  // layer.
  const int x = layer.OffsetX, y = layer.OffsetY, wl = LayerWidth(layer), hl = LayerHeight(layer);
  const bool inside = x >= 0 && y >= 0 && int64_t(x) + wl <= w0 && int64_t(y) + hl <= h0;
  if (inside)
    MergeIntoBase(working, index);
  else
    working.MergeLayers(0, index, true);
  working.SetLayersCurrent(0);
  if (!inside) {
    // Codes outside 1..9 have anchor -1 and are treated as left and top.
    const int col = std::max(0, ColumnAnchor(job.WatermarkPosition));
    const int row = std::max(0, RowAnchor(job.WatermarkPosition));
    // Position 9, for example, gives anchors 2 and 2, so the bottom right part of the merged
    // picture is kept.
    working.Proc().ImageResize(w0, h0, col, row, 255);
  }
}

void ApplyTextWatermark(TImageVect& working, TImageVect& holder, const ConversionJob& job) {
  TIELayer& source = holder.Layers(0);
  if (working.Layers(0).Bitmap()->IsEmpty()) return;
  // 1, 2. A layer with the holder's background.
  working.SetLayersCurrent(0);
  const int index = working.AddLayer();
  TIELayer& layer = working.Layers(index);
  layer.Bitmap()->Assign(source.Bitmap());
  layer.CopyFieldsFrom(source);
  // The holder's offset is dropped: for a code outside 1..9 PlaceLayer sets nothing, and the layer
  // then sits at the image's corner.
  layer.OffsetX = 0;
  layer.OffsetY = 0;
  MakeMergeable(layer.Bitmap());
  // Its place.
  PlaceLayer(layer, working.Layers(0), job.MarginVertical, job.MarginHorizontal, job.WatermarkPosition);
  // The uncut position is kept for the objects, because the cut below may change the layer's
  // offset.
  const int x = layer.OffsetX, y = layer.OffsetY;
  // The objects, moved with the layer.
  for (const TIEVObject& o : holder.AllObjects()) {
    // The objects are added as copies to the working image and shifted there, so the holder can
    // serve the next file.
    const int k = working.AddObject(o);
    working.MoveObject(k, x, y);
  }
  // A layer sticking out of the image is cut to it.
  const int w0 = LayerWidth(working.Layers(0)), h0 = LayerHeight(working.Layers(0));
  const int wl = LayerWidth(layer), hl = LayerHeight(layer);
  if (!layer.Bitmap()->IsEmpty() && (x < 0 || y < 0 || int64_t(x) + wl > w0 || int64_t(y) + hl > h0)) {
    const int left = std::max(x, 0), top = std::max(y, 0);
    // For an 800 pixel wide image and a 260 pixel layer at x 700, left is 700 and right is 800, so
    // 100 columns remain.
    const int right = int(std::min<int64_t>(w0, int64_t(x) + wl)), bottom = int(std::min<int64_t>(h0, int64_t(y) + hl));
    if (right > left && bottom > top) {
      const int col = std::max(0, ColumnAnchor(job.WatermarkPosition));
      const int row = std::max(0, RowAnchor(job.WatermarkPosition));
      // Proc works on the current layer, so the watermark layer has to be selected before the
      // resize.
      working.SetLayersCurrent(index);
      working.Proc().ImageResize(right - left, bottom - top, col, row, 255);
      // The shown size must follow the cut bitmap, or the layer would be stretched back to its old
      // size.
      layer.Width = right - left;
      layer.Height = bottom - top;
      layer.OffsetX = left;
      layer.OffsetY = top;
    } else {
      // Entirely outside: nothing of the background shows.
      layer.Bitmap()->FreeImage(true);
    }
  }
  // Into layer 0.
  if (!layer.Bitmap()->IsEmpty())
    MergeIntoBase(working, index);
  else
    working.RemoveLayer(index);
  // Layer 0 must be current for the drawing. Since the texts are drawn after the merge, the
  // background layer's opacity does not weaken them.
  working.SetLayersCurrent(0);
  // The texts, at full strength, antialiased.
  working.DrawObjectsToBackground(true);
}

// ---------------------------------------------------------------- driver steps
bool TLayerComposition::LoadTextWatermark(TBatchImages& images, const std::string& wobjFile) {
  loadError_.clear();
  if (!ReadWatermarkObjects(wobjFile, images.TextWatermark, loadError_)) return false;
  // A readable file with neither background nor objects also returns false, but then loadError_ is
  // empty.
  return !images.TextWatermark.Layers(0).Bitmap()->IsEmpty() || images.TextWatermark.ObjectsCount() > 0;
}

// Drawn text objects stay attached to the working image; this drops them.
void TLayerComposition::RemoveWorkingObjects(TBatchImages& images) { images.Working.RemoveAllObjects(); }

void TLayerComposition::ApplyFrame(TBatchImages& images, const ConversionJob& job, bool merge) {
  // The lumora:: prefix is required: inside the class the plain name finds the member function,
  // not the free one.
  lumora::ApplyFrame(images.Working, images.FrameProc, merge);
  images.AttachWorking();
}

void TLayerComposition::ApplyImageWatermark(TBatchImages& images, const ConversionJob& job,
                                            const std::string& picture, bool merge) {
  // dataFolder_ lets the free function recognise the text watermark's own picture file.
  lumora::ApplyImageWatermark(images.Working, images.WorkingIO, picture, dataFolder_, job, merge);
  images.AttachWorking();
}

void TLayerComposition::ApplyTextWatermark(TBatchImages& images, const ConversionJob& job) {
  lumora::ApplyTextWatermark(images.Working, images.TextWatermark, job);
  images.AttachWorking();
}

}  // namespace lumora
