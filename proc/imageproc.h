// TImageProc: the processing component of one image.
//
// Every image operation goes through a TImageProc. The component owns or
// borrows one TIEBitmap (or works on the current bitmap of an attached
// viewer), prepares it before an operation (checks that its pixel format is
// one the operation accepts and converts it when allowed), keeps an undo and a
// redo stack of captioned copies, refreshes the attached viewer and reports
// progress and completion through its events.
//
// Writing an operation
// --------------------
// Every operation is written the same way:
//
//   void TImageProc::Negative() {
//     if (!BeginOperation(IEFormats({ie24RGB}), "Negative")) return;
//     TIEBitmap* bmp = Bitmap();
//     for (int y = 0; y < bmp->Height(); ++y) {
//       ... work on row y ...
//       Progress(y * 100 / bmp->Height());
//     }
//     EndOperation();
//   }
//
// BeginOperation runs PrepareBitmap with the accepted formats (false: return
// at once, nothing changed, no undo entry) and, when AutoUndo is set, saves an
// ieuImage undo entry with the caption. EndOperation runs Update and then
// NotifyFinished. An operation that must save its undo entry before preparing
// calls SaveUndoFirst(caption) and then PrepareBitmap itself. Progress(p)
// calls OnProgress only when p differs from the last reported value of this
// operation (BeginOperation resets it).
//
// Undo entries: index 0 is always the newest. With UndoLimit = 1 every save
// replaces the only entry. Undo does not remove the entry it restores.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "image/bitmap.h"
#include "image/legacybitmap.h"
#include "image/types.h"

// ---- resampling (includes)
#include "proc/resample.h"
// ---- colour reduction, rotation and tonal adjustments (includes)
#include <vector>
// ---- alpha and layers (includes)

namespace lumora {

class TImageView;

// A set of pixel formats, indexed by the TIEPixelFormat value. The empty set
// means "every format" wherever a set of accepted formats is asked for.
using TIEFormatSet = std::bitset<kPixelFormatCount>;

inline TIEFormatSet IEFormats(std::initializer_list<TIEPixelFormat> formats) {
  TIEFormatSet s;
  for (TIEPixelFormat f : formats)
    if (unsigned(f) < unsigned(kPixelFormatCount)) s.set(f);
  return s;
}
// Accepts every format.
inline TIEFormatSet IEAnyFormat() { return TIEFormatSet(); }
inline bool IEFormatIn(const TIEFormatSet& s, TIEPixelFormat f) {
  return unsigned(f) < unsigned(kPixelFormatCount) && s.test(f);
}

// What an undo entry stores. Only ieuImage is saved by this system; the other
// sources are accepted and recorded but carry no data.
enum TIEUndoSource : int {
  ieuUnknown = 0,
  ieuImage = 1,
  ieuSelection = 2,
  ieuObject = 3,
  ieuLayer = 4,
  ieuFullLayer = 5,
  ieuObjectsAndLayers = 6,
};

enum TMsgLanguage : int { msSystem = 0, msEnglish = 1, msChinese = 2 };

// One saved state of the image.
struct TIEUndoEntry {
  std::unique_ptr<TIEBitmap> bitmap;  // full copy, alpha channel included
  TIEUndoSource source = ieuImage;
  std::string caption;
  int layerIndex = -1;  // current layer of the attached viewer, -1 = none
};

class TImageProc {
 public:
  using TProgressEvent = std::function<void(TImageProc& sender, int percent)>;
  using TNotifyEvent = std::function<void(TImageProc& sender)>;
  using TSaveUndoEvent = std::function<void(TImageProc& sender, TIEUndoSource source)>;

  // A component with (hasOwner = true) or without an owner and an owned empty
  // bitmap. AutoUndo is true only with an owner.
  explicit TImageProc(bool hasOwner = false);
  // A component without owner working on a borrowed bitmap (AutoUndo false).
  explicit TImageProc(TIEBitmap* bitmap);
  ~TImageProc();
  TImageProc(const TImageProc&) = delete;
  TImageProc& operator=(const TImageProc&) = delete;

  // ---- attachment
  // The bitmap operations work on: the attached viewer's current bitmap, the
  // wrapper of an attached legacy bitmap, the borrowed bitmap or the owned
  // one. May be null only while an attached viewer has no layers.
  TIEBitmap* Bitmap();
  TImageView* AttachedViewer() const { return viewer_; }
  // Detaches from the previous viewer; with a viewer, frees an owned bitmap
  // and works on the viewer's current bitmap; with null, creates a new owned
  // empty bitmap. Clears an attached legacy bitmap.
  void SetAttachedViewer(TImageView* viewer);
  // The counterpart of an attached picture control: processes a legacy bitmap
  // store in place (wrapped anew before each operation). Clears the viewer.
  TBitmap* AttachedTBitmap() const { return vclBitmap_; }
  void SetAttachedTBitmap(TBitmap* bitmap);
  // Called by a viewer that is being destroyed.
  void ViewerDestroyed(TImageView* viewer);

  // ---- properties
  bool AutoUndo = false;
  int32_t UndoLimit = 1;  // 0 disables undo saving
  bool AutoConvertFormat = true;
  TMsgLanguage MsgLanguage = msSystem;
  // The attached viewer's background while one is attached, else the
  // component's own value.
  TColor Background() const;
  void SetBackground(TColor colour);

  // ---- events
  TProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;
  TSaveUndoEvent OnSaveUndo;

  // ---- the operation protocol
  // Checks the bitmap's format against the accepted set (empty = all) and
  // converts it when AutoConvertFormat allows; false = the operation must not
  // run.
  bool PrepareBitmap(const TIEFormatSet& accepted);
  bool PrepareBitmap(std::initializer_list<TIEPixelFormat> accepted) { return PrepareBitmap(IEFormats(accepted)); }
  // PrepareBitmap, then (with AutoUndo) SaveUndoWithCaption(caption, ieuImage).
  bool BeginOperation(const TIEFormatSet& accepted, const std::string& caption);
  // For operations that save undo before preparing: (with AutoUndo)
  // SaveUndoWithCaption(caption, ieuImage) and reset the progress memory.
  // Follow it with PrepareBitmap.
  void SaveUndoFirst(const std::string& caption);
  // Update, then NotifyFinished.
  void EndOperation();
  // OnProgress(percent), only when it differs from the last value reported
  // since BeginOperation / SaveUndoFirst. Safe to call from worker threads
  // when OnProgress is.
  void Progress(int percent);
  // Refreshes after an operation: drops the alpha channel of a wrapped legacy
  // bitmap, then tells the attached viewer to update.
  void Update();
  // OnProgress(100), then OnFinishWork.
  void NotifyFinished();
  // Fills the bitmap with Background (undo caption "Clear").
  void Clear();

  // ---- undo (index 0 = newest)
  void SaveUndo(TIEUndoSource source = ieuImage);
  void SaveUndoWithCaption(const std::string& caption, TIEUndoSource source = ieuImage);
  void Undo(bool addToRedo = false) { UndoEntry(0, addToRedo); }
  void UndoEntry(int index, bool addToRedo = false);
  void ClearUndo() { undo_.clear(); }
  void ClearLastUndo();  // drops the newest entry
  int UndoCount() const { return int(undo_.size()); }
  std::string UndoCaptions(int index) const;  // "" outside the range
  TIEUndoSource UndoSources(int index) const;  // ieuUnknown outside the range
  TIEBitmap* UndoBitmap(int index);            // null outside the range

  // ---- redo (mirrors undo)
  void SaveRedo(TIEUndoSource source = ieuImage);
  void SaveRedoWithCaption(const std::string& caption, TIEUndoSource source = ieuImage);
  void Redo(bool addToUndo = false) { RedoEntry(0, addToUndo); }
  void RedoEntry(int index, bool addToUndo = false);
  void ClearRedo() { redo_.clear(); }
  void ClearLastRedo();
  int RedoCount() const { return int(redo_.size()); }
  std::string RedoCaptions(int index) const;
  TIEUndoSource RedoSources(int index) const;
  TIEBitmap* RedoBitmap(int index);

  // ---- resampling (proc/resample_ops.cpp)
  // Scales the image to newWidth x newHeight with filter. A side of -1 keeps
  // the aspect ratio, 0 keeps that side (see ResampleTargetSize). Nothing
  // happens for an empty image, for (-1, -1) or when both sides equal the
  // current size. Undo caption "Resample %d, %d" (the requested sides).
  void Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filter = rfNone);
  // Resamples the image into destination (allocated here in the image's
  // pixel format; ResampleBitmap may change it) without changing the image.
  // False when nothing was done.
  bool ResampleTo(TIEBitmap* destination, int32_t newWidth, int32_t newHeight, TResampleFilter filter = rfNone);
  // Canvas resize without scaling: align 0 left/top, 1 centre, 2
  // right/bottom; the added area gets Background and, in the alpha channel,
  // fillAlpha (0..255; below 255 an alpha channel is created when missing).
  // Undo caption "ImageResize W,H".
  void ImageResize(int32_t newWidth, int32_t newHeight, int horizontalAlign = 0, int verticalAlign = 0,
                   int fillAlpha = 255);

  // ---- colour reduction, rotation and tonal adjustments (proc/reduce_ops.cpp, proc/rotate_ops.cpp)
  // Every pixel becomes gray (R = G = B = luminance); stays ie24RGB. Undo
  // "ConvertToGray", saved before preparing.
  void ConvertToGray();
  // Ordered dither to ie1g. Accepts ie24RGB; undo "ConvertToBWOrdered".
  void ConvertToBWOrdered();
  // n < 3: to ie1g (ordered dither, or the threshold conversion with
  // thresholdMode); 3..1024: at most n colours through the quantizer, the
  // image stays ie24RGB; above 1024: unchanged. Accepts ie24RGB; undo
  // "ConvertTo %d" (saved for every n).
  void ConvertTo(int n, bool thresholdMode = false);
  // As ConvertTo for 3..1024 colours, with Floyd-Steinberg error diffusion
  // into the quantizer's palette. Same undo caption.
  void ConvertToDithered(int n);
  // As ConvertTo, returning the palette: black and white for n < 3, else the
  // quantizer's entries (empty when nothing was done). Nothing at all for
  // n = 0. Undo "ConvertToPalette".
  void ConvertToPalette(int n, std::vector<TRGB>& palette, bool thresholdMode = false);
  // ie1g only (other formats are left alone): to ie24RGB. Undo
  // "ConvertTo24Bit".
  void ConvertTo24Bit();
  // Turns the image by angle degrees (positive = counter-clockwise); nothing
  // for 0 or a non-finite angle. background: a colour value, -1 = Background.
  // Any format; undo "Rotate %f".
  void Rotate(double angle, bool antialias = false, uint8_t antialiasMode = 0, TColor background = -1);
  // Adds r, g, b to the channels (clamped). Accepts ie24RGB; undo
  // "IntensityRGBall %d, %d, %d", saved before preparing.
  void IntensityRGBall(int32_t r, int32_t g, int32_t b);
  // Stretches (amount > 0) or compresses (amount < 0) the channels around the
  // mean colour. Accepts ie24RGB; undo "Contrast %f", saved before preparing.
  void Contrast(double amount);

  // ---- alpha and layers (proc/alpha.cpp, proc/layers.cpp)
  // Writes alpha into the alpha channel (created when missing) of every pixel
  // whose colour lies in [minColour, maxColour] channel by channel. Colours
  // are packed pixel values (red bits 16..23, green 8..15, blue 0..7).
  // Accepts ie1g and ie24RGB; undo caption "SetTransparentColors", saved
  // before preparing.
  void SetTransparentColors(uint32_t minColour, uint32_t maxColour, int alpha);

 private:
  bool SaveEntry(std::deque<TIEUndoEntry>& list, TIEUndoSource source, const std::string& caption, bool notify);
  void RestoreEntry(std::deque<TIEUndoEntry>& from, std::deque<TIEUndoEntry>& to, int index, bool addToOther,
                    bool notify);
  void RewrapVcl();

  std::unique_ptr<TIEBitmap> owned_;  // owned bitmap (also the wrapper of a legacy bitmap)
  TIEBitmap* borrowed_ = nullptr;     // bitmap given to the constructor
  TImageView* viewer_ = nullptr;
  TBitmap* vclBitmap_ = nullptr;
  TColor background_ = 0;
  std::deque<TIEUndoEntry> undo_;  // front = newest
  std::deque<TIEUndoEntry> redo_;
  TIELocation undoLocation_ = ieFile;
  std::atomic<int> lastProgress_{-1};
};

}  // namespace lumora
