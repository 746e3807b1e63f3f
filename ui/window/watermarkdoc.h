// The text watermark being edited: a TImageVect whose layer 0 is the
// background (a solid picture of the background colour at the chosen size,
// with the chosen opacity) and whose objects are the texts, together with
// the background colour and the summary line of "Wmsg.w".
//
// Opening reads "Wmsg.w" and "Wobj.w" of the data folder; whatever is
// missing, unreadable or damaged starts a new image (260 x 100, white,
// opacity 0). Saving writes "Wobj.w", "Wpng.w" and "Wmsg.w" in that order,
// each through a temporary file renamed into place.
#pragma once

#include <string>

#include "image/bitmap.h"
#include "proc/vect/imagevect.h"

namespace lumora::ui {

// The editor's limits.
constexpr int kBackgroundMinSide = 100, kBackgroundMaxSide = 1000;
constexpr int kNewBackgroundWidth = 260, kNewBackgroundHeight = 100;
constexpr int kFontSizeMax = 100;
constexpr int kAngleMin = -90, kAngleMax = 90;

// Font size in points (at 96 pixels an inch) and the font record's height.
int FontHeightFromSize(int points);
int FontSizeFromHeight(int height);

class TWatermarkDocument {
 public:
  TWatermarkDocument();

  TImageVect View;
  // The background colour (the colour panel); a plain RGB colour value.
  TColor BackgroundColor() const { return color_; }
  // The summary read from "Wmsg.w" when the watermark was opened from the
  // files, or written by the last Save.
  const std::string& Summary() const { return summary_; }

  // Reads the files of folder (with a trailing "/"). True when the saved
  // watermark was loaded, false when a new image was made instead.
  bool Open(const std::string& folder);
  // All objects and all layers but layer 0 removed; layer 0 260 x 100,
  // opacity 0, white; the view's background white.
  void NewImage();

  int BackgroundWidth();
  int BackgroundHeight();
  int BackgroundOpacity();
  // Sets layer 0's size and opacity and refills it with the background
  // colour.
  void SetBackground(int width, int height, int opacity);
  void SetBackgroundColor(TColor color);

  // The first text object whose text is not blank and whose colour is the
  // background colour (such a text would vanish), or -1.
  int TextInBackgroundColor() const;

  // Writes "Wobj.w", "Wpng.w" and "Wmsg.w" into folder (created when
  // missing). False with "FILE: reason" in error at the first failure; the
  // files not yet reached keep their former contents.
  bool Save(const std::string& folder, std::string& error);

  // What "Wpng.w" would hold now (texts drawn in, the background colour at
  // the background opacity); empty when layer 0 is.
  void RenderPicture(TIEBitmap& picture);

 private:
  void Refill();

  TColor color_ = clWhite;
  std::string summary_;
};

}  // namespace lumora::ui
