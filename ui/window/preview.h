// The preview of the main window. The viewer draws a picture on a
// chessboard, shrunk to fit with a fast linear filter (never enlarged). The
// builder makes the picture of one source file: as read ("Source"), or with
// an approximation of the job ("Effect"): colour modes 0 to 4, rotation, a
// given size in Stretch mode, the ICO transparency, brightness and contrast
// on the picture itself; the frame, the image watermark and the text
// watermark picture ("Wpng.w") as layers over the output area.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>
#include <string>

#include "app/driver/images.h"
#include "app/settings/settings.h"

namespace lumora::ui {

class TPreviewViewer : public QWidget {
  Q_OBJECT
 public:
  explicit TPreviewViewer(QWidget* parent = nullptr);
  void SetPicture(const QImage& picture);
  void Clear() { SetPicture(QImage()); }
  const QImage& Picture() const { return picture_; }
  // Width the picture is drawn at (0 when empty).
  int DisplayedWidth() const;
  // The rectangle the picture is drawn in.
  QRect PictureRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
};

struct TPreviewInput {
  std::string SourcePath;
  int Mode = kPreviewSource;  // 0 source, 1 effect, 2 none
  int ViewWidth = 0, ViewHeight = 0;
  const ConversionJob* Job = nullptr;
  const TFrameList* Frames = nullptr;
  // Folder of "Wpng.w", with a trailing "/".
  std::string TextWatermarkFolder;
};

class TPreviewBuilder {
 public:
  TPreviewBuilder();
  ~TPreviewBuilder();
  // Null when the mode is None or the file cannot be read.
  QImage Build(const TPreviewInput& in);

 private:
  // The source as read into the images' working bitmap (with DCT scaling
  // for JPEG); false when unreadable.
  bool LoadSource(const TPreviewInput& in);
  void ApplyEffects(const ConversionJob& job);
  QImage ComposeLayers(const QImage& base, const TPreviewInput& in);

  std::unique_ptr<TBatchImages> images_;
  int fileWidth_ = 1;  // the source's width from its header
};

// The output area the frame and watermark layers are placed against: for
// a given size in Cut mode the centred target-size rectangle (not larger than
// the image), for Stretch and Stretch and cut the largest centred rectangle
// with the target's aspect ratio, otherwise the whole picture.
QRect PreviewOutputArea(const ConversionJob& job, int width, int height);

}  // namespace lumora::ui
