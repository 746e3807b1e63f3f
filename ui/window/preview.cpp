/*
 * Shows a preview of a conversion job's result and builds the picture for it. The viewer paints
 * whatever picture it was last given over a chessboard. The builder loads the source into an image
 * set it keeps between builds, runs the job's own steps on the working bitmap, then paints frame
 * and watermark onto a copy. Loading has to come first, since it also records the file's real
 * width, from which watermark and margins get their scale.
 */
#include "ui/window/preview.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/driver/steps.h"
#include "image/ioparams.h"
#include "io/formats.h"
#include "ui/window/bitmapimage.h"

namespace lumora::ui {

// ---------------------------------------------------------------- viewer
TPreviewViewer::TPreviewViewer(QWidget* parent) : QWidget(parent) {
  setMinimumSize(120, 90);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TPreviewViewer::SetPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

// Large pictures are shrunk to fit with their aspect kept, while smaller ones stay at their own
// size. A 400x200 picture in a 200x200 view lands at (0, 50) as 200x100. Without a picture the
// rectangle is empty, so DisplayedWidth gives 0.
QRect TPreviewViewer::PictureRect() const {
  if (picture_.isNull()) return QRect();
  const QSize area = size();
  QSize s = picture_.size();
  if (s.width() > area.width() || s.height() > area.height()) s.scale(area, Qt::KeepAspectRatio);
  // A very thin picture can shrink to zero on one side: 5000x2 in a 200 pixel wide view gives
  // height 0, raised to 1 here.
  s = s.expandedTo(QSize(1, 1));
  return QRect((area.width() - s.width()) / 2, (area.height() - s.height()) / 2, s.width(), s.height());
}

int TPreviewViewer::DisplayedWidth() const { return PictureRect().width(); }

void TPreviewViewer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Chessboard background.
  constexpr int kCell = 8;
  p.fillRect(rect(), QColor(255, 255, 255));
  // Odd rows start one cell further right, which makes the two colours alternate downwards as
  // well.
  for (int y = 0; y < height(); y += kCell)
    for (int x = (y / kCell) % 2 ? kCell : 0; x < width(); x += 2 * kCell)
      p.fillRect(x, y, kCell, kCell, QColor(204, 204, 204));
  if (picture_.isNull()) return;
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);  // linear, the fast filter
  p.drawImage(PictureRect(), picture_);
}

// ---------------------------------------------------------------- builder
TPreviewBuilder::TPreviewBuilder() : images_(std::make_unique<TBatchImages>()) {}
TPreviewBuilder::~TPreviewBuilder() = default;

bool TPreviewBuilder::LoadSource(const TPreviewInput& in) {
  TBatchImages& im = *images_;
  TIOParamsVals& sp = im.SourceIO.Params();
  im.SourceIO.ReadParams(in.SourcePath);
  if (im.SourceIO.AbortFlag) return false;
  // Must be read before sp.Width is overwritten with the viewer's width below. ComposeLayers needs
  // the file's own width, not that of a reduced load.
  fileWidth_ = sp.Width;
  const int type = FileTypeOfExtension(IEExtractExtension(in.SourcePath));
  sp.SetImageIndex(type == ioICO || type == ioCUR ? PickIconIndex(sp) : 0);
  // JPEG: a picture of about the viewer's size.
  sp.JpegLoadScale = 0;
  sp.Width = std::max(1, in.ViewWidth);
  sp.Height = std::max(1, in.ViewHeight);
  im.SourceIO.LoadFromFile(in.SourcePath);
  // Put back before the failure check, so a failed load leaves the same setting behind as a good
  // one.
  sp.JpegLoadScale = 1;
  if (im.SourceIO.AbortFlag || im.SourceBitmap.IsEmpty()) return false;
  TImageView& view = im.Working;
  // The image set is reused, so layers from an earlier build may still be there.
  if (view.LayersCount() > 1) view.LayersRemoveAll();
  view.SetLayersCurrent(0);
  TIEBitmap* bmp = im.WorkingBitmap();
  bmp->FreeImage(true);
  bmp->Assign(&im.SourceBitmap);
  im.AttachWorking();
  im.WorkingProc().ClearUndo();
  return !bmp->IsEmpty();
}

void TPreviewBuilder::ApplyEffects(const ConversionJob& job) {
  // Only what the preview approximates: colour modes 0..4 (true colour and
  // 32 bit show as they are), rotation, a given size in Stretch mode with
  // the fastest filter, ICO transparency, brightness and contrast.
  ConversionJob j = job;
  // Changed in the copy, before the steps are constructed from it, so the caller's job keeps its
  // colour mode.
  if (j.ColorMode >= kColorTrue) j.ColorMode = kColor32;
  TImageStepState state;
  state.OutputType = OutputFileType(OutputExtension(j.OutputFormat, ""));
  TBatchImages& im = *images_;
  // The start size is that of the loaded picture, which can be smaller than the file's.
  state.W0 = im.WorkingBitmap()->Width();
  state.H0 = im.WorkingBitmap()->Height();
  TImageSteps steps(j, im, state);
  steps.IcoTransparency();
  steps.ColorMode();
  steps.TargetSize();
  steps.Rotation();
  if (j.Resize && !j.ResizeByScale && j.SizeMode == kSizeStretch && j.TargetWidth > 0 && j.TargetHeight > 0) {
    // The shape of the stretch at no more than the viewer needs.
    double w = j.TargetWidth, h = j.TargetHeight;
    const double limit = 2048.0;
    if (w > limit || h > limit) {
      // One factor for both sides keeps the shape: 4096x1024 gives 0.5 and becomes 2048x512. The
      // lower bound of 1 protects very thin targets.
      const double f = std::min(limit / w, limit / h);
      w = std::max(1.0, std::round(w * f));
      h = std::max(1.0, std::round(h * f));
    }
    im.WorkingProc().Resample(int(w), int(h), rfNone);
  }
  steps.Brightness();
  steps.Contrast();
  im.AttachWorking();
}

// Finds the part of the preview, centred, that stands for the output. Without an active resize to
// a given width and height, or in a size mode not handled below, that is the whole picture.
QRect PreviewOutputArea(const ConversionJob& job, int width, int height) {
  const QRect whole(0, 0, width, height);
  if (!job.ResizeActive() || job.ResizeByScale || job.TargetWidth <= 0 || job.TargetHeight <= 0) return whole;
  int tw = job.TargetWidth, th = job.TargetHeight;
  if (job.Rotate && job.RotateIndex != kRotate180) std::swap(tw, th);
  if (job.SizeMode == kSizeCut) {
    const int w = std::min(tw, width), h = std::min(th, height);
    return QRect((width - w) / 2, (height - h) / 2, w, h);
  }
  if (job.SizeMode == kSizeStretch || job.SizeMode == kSizeStretchAndCut) {
    // Takes the full width first and falls back to the full height if that is too tall. In a
    // 600x600 preview, target 300x200 gives 600x400 at (0, 100), and 200x400 gives 300x600 at
    // (150, 0).
    const double aspect = double(tw) / th;
    int w = width, h = int(std::lround(width / aspect));
    if (h > height) {
      h = height;
      w = int(std::lround(height * aspect));
    }
    w = std::max(1, w);
    h = std::max(1, h);
    return QRect((width - w) / 2, (height - h) / 2, w, h);
  }
  return whole;
}

namespace {

// The point a layer of size s is placed at in area (margins added), with
// the centre positions placed against the whole picture.
QPoint PlaceLayer(int position, const QSize& s, const QRect& area, const QRect& whole, int mx, int my) {
  // Positions count 1 to 9 row by row, and the caller rejects others. Position 6 gives column 2,
  // row 1: at the right edge less mx, vertically centred with my ignored.
  const int col = (position - 1) % 3, row = (position - 1) / 3;
  int x, y;
  if (col == 0)
    x = area.left() + mx;
  else if (col == 2)
    x = area.left() + area.width() - s.width() - mx;
  else
    x = whole.left() + (whole.width() - s.width()) / 2;
  if (row == 0)
    y = area.top() + my;
  else if (row == 2)
    y = area.top() + area.height() - s.height() - my;
  else
    y = whole.top() + (whole.height() - s.height()) / 2;
  return QPoint(x, y);
}

}  // namespace

QImage TPreviewBuilder::ComposeLayers(const QImage& base, const TPreviewInput& in) {
  const ConversionJob& job = *in.Job;
  QImage out = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QRect whole = out.rect();
  const QRect area = PreviewOutputArea(job, out.width(), out.height());
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);

  // Frame: scaled to the area, its red channel as opacity.
  if (job.Frame && in.Frames && job.FrameIndex >= 0 && job.FrameIndex < in.Frames->Count()) {
    QImage frame = LoadPicture(in.Frames->Entries[size_t(job.FrameIndex)].Path);
    if (!frame.isNull()) {
      // Straight ARGB32 is needed because the loop below sets alpha without touching the colours.
      // In a premultiplied format a colour value above its alpha would be invalid.
      frame = frame.scaled(area.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  .convertToFormat(QImage::Format_ARGB32);
      for (int y = 0; y < frame.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(frame.scanLine(y));
        for (int x = 0; x < frame.width(); ++x) row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), qRed(row[x]));
      }
      p.drawImage(area.topLeft(), frame);
    }
  }

  if (!job.Watermark || job.WatermarkPosition < 1 || job.WatermarkPosition > 9) return out;
  // The factor from file pixels to preview pixels.
  double factor = double(out.width()) / std::max(1, fileWidth_);
  // The factor must relate to output pixels. A 4000 pixel wide file shown at 800 gives 0.2; scaled
  // to 50 percent its output is 2000 wide, so the factor becomes 0.4 and a margin of 10 is drawn
  // as 4.
  if (job.ResizeActive() && job.ResizeByScale && job.ScalePercent > 0)
    factor = factor * 100.0 / job.ScalePercent;
  else if (job.ResizeActive() && !job.ResizeByScale && job.TargetWidth > 0)
    factor = double(area.width()) / job.TargetWidth;
  const int mx = int(std::lround(job.MarginHorizontal * factor));
  const int my = int(std::lround(job.MarginVertical * factor));

  QImage mark;
  double opacity = 1.0;
  if (job.WatermarkType == kWatermarkImage && !job.WatermarkFile.empty()) {
    mark = LoadPicture(job.WatermarkFile);
    if (!mark.isNull()) {
      // The watermark's own percentage comes on top of the preview factor: 200 pixels at 50
      // percent and factor 0.4 become 40.
      const double s = factor * job.WatermarkScale / 100.0;
      mark = mark.scaled(std::max(1, int(std::lround(mark.width() * s))),
                         std::max(1, int(std::lround(mark.height() * s))), Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
      opacity = std::clamp(job.WatermarkOpacity, 0, 255) / 255.0;
    }
  } else if (job.WatermarkType == kWatermarkText) {
    // The editor's picture of the text watermark.
    const std::string file = in.TextWatermarkFolder + "Wpng.w";
    if (QFileInfo::exists(QString::fromStdString(file))) {
      TIEBitmap bitmap;
      TImageIO io(&bitmap);
      io.LoadFromFileAs(file, ioPNG);
      if (!io.AbortFlag && !bitmap.IsEmpty()) {
        mark = ToQImage(bitmap);
        mark = mark.scaled(std::max(1, int(std::lround(mark.width() * factor))),
                           std::max(1, int(std::lround(mark.height() * factor))), Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
      }
    }
  }
  // No watermark file, an unreadable one or a missing text picture ends here, with the frame still
  // in the result.
  if (mark.isNull()) return out;
  // Set only now, so the frame drawn earlier is unaffected. Text watermarks keep 1.0, as the job's
  // opacity is read for image watermarks only.
  p.setOpacity(opacity);
  p.drawImage(PlaceLayer(job.WatermarkPosition, mark.size(), area, whole, mx, my), mark);
  return out;
}

// The source is reloaded on each call because ApplyEffects alters the working bitmap in place, and
// effects would otherwise add up. An unknown mode, a failed load or an exception yields a null
// image, for which the viewer shows just the chessboard.
QImage TPreviewBuilder::Build(const TPreviewInput& in) {
  if (in.Mode != kPreviewSource && in.Mode != kPreviewEffect) return QImage();
  try {
    if (!LoadSource(in)) return QImage();
    if (in.Mode == kPreviewSource || !in.Job) return ToQImage(*images_->WorkingBitmap());
    ApplyEffects(*in.Job);
    return ComposeLayers(ToQImage(*images_->WorkingBitmap()), in);
  } catch (...) {
    return QImage();
  }
}

}  // namespace lumora::ui
