// The processing component: bitmap attachment, format preparation, undo and
// redo stacks, refresh and events.
#include "proc/imageproc.h"

#include <algorithm>
#include <array>

#include "proc/viewer.h"

namespace lumora {

namespace {

// Conversion candidates per current format, tried left to right. Seven
// positions per row; ieNull marks an unused position.
constexpr int kCandidates = 7;
// The row is picked by the numeric value of the current format, so the rows must stay in the order
// of the TIEPixelFormat values. The first candidate that the operation accepts wins: an ie1g image
// offered ie8g and ie24RGB becomes ie8g.
constexpr std::array<std::array<TIEPixelFormat, kCandidates>, kPixelFormatCount> kConvertOrder = {{
    /* ieNull   */ {ieNull, ieNull, ieNull, ieNull, ieNull, ieNull, ieNull},
    /* ie1g     */ {ie8g, ie16g, ie32f, ie24RGB, ieNull, ieNull, ieNull},
    /* ie8p     */ {ie24RGB, ieCMYK, ieRGB48, ieCIELab, ieNull, ieNull, ieNull},
    /* ie8g     */ {ie16g, ie32f, ie24RGB, ieCMYK, ieRGB48, ieNull, ieNull},
    /* ie16g    */ {ie32f, ie8g, ieRGB48, ie24RGB, ieCMYK, ieNull, ieNull},
    /* ie24RGB  */ {ieCMYK, ieCIELab, ieRGB48, ie8p, ie16g, ie8g, ieNull},
    /* ie32f    */ {ie16g, ie8g, ie24RGB, ieRGB48, ieCIELab, ieNull, ieNull},
    /* ieCMYK   */ {ie24RGB, ieRGB48, ieCIELab, ie8g, ieNull, ieNull, ieNull},
    /* ieRGB48  */ {ie24RGB, ieCMYK, ieCIELab, ie16g, ieNull, ieNull, ieNull},
    /* ieCIELab */ {ie24RGB, ieCMYK, ieRGB48, ie8g, ieNull, ieNull, ieNull},
    /* ie32RGB  */ {ie24RGB, ieCMYK, ieRGB48, ie8g, ieNull, ieNull, ieNull},
}};

// The format PrepareBitmap converts `current` to for `accepted` (which does
// not contain it); ieNull when none.
TIEPixelFormat ConversionTarget(TIEPixelFormat current, const TIEFormatSet& accepted) {
  // The unsigned cast turns a negative value into a huge one, so a single comparison guards both
  // ends of the table.
  if (unsigned(current) < unsigned(kPixelFormatCount)) {
    for (TIEPixelFormat f : kConvertOrder[current])
      if (f != ieNull && IEFormatIn(accepted, f)) return f;
  }
  // No listed candidate: the highest accepted format. ieNull is never a
  // target, converting to it would discard the image.
  for (int f = kPixelFormatCount - 1; f >= 1; --f)
    if (accepted.test(size_t(f))) return TIEPixelFormat(f);
  // Reached only when the set holds no format besides ieNull; PrepareBitmap takes this result as a
  // refusal.
  return ieNull;
}

}  // namespace

// Without an attachment the component works on an empty bitmap of its own. Undo is automatic only
// when it has an owner.
TImageProc::TImageProc(bool hasOwner) : AutoUndo(hasOwner), owned_(std::make_unique<TIEBitmap>()) {}

// The bitmap is borrowed: it is not deleted here and must outlive its use by this object.
TImageProc::TImageProc(TIEBitmap* bitmap) : AutoUndo(false), borrowed_(bitmap) {}

// Signs off from the viewer, which would otherwise keep a pointer to a destroyed client.
TImageProc::~TImageProc() {
  if (viewer_) viewer_->RemoveClient(this);
}

// The viewer comes first, then the borrowed bitmap, then the owned one, which also serves as the
// wrapper of a legacy bitmap. The viewer is asked on each call, so callers should not keep the
// pointer across a change of attachment.
TIEBitmap* TImageProc::Bitmap() {
  if (viewer_) return viewer_->IEBitmap();
  if (borrowed_) return borrowed_;
  return owned_.get();
}

// Attaching the current viewer again does nothing. Passing nullptr always detaches whatever was
// attached and starts with a fresh empty bitmap, even when no viewer was set.
void TImageProc::SetAttachedViewer(TImageView* viewer) {
  if (viewer == viewer_ && viewer) return;
  if (viewer_) viewer_->RemoveClient(this);
  viewer_ = nullptr;
  vclBitmap_ = nullptr;
  borrowed_ = nullptr;
  if (viewer) {
    owned_.reset();
    viewer_ = viewer;
    viewer->AddClient(this);
  } else {
    owned_ = std::make_unique<TIEBitmap>();
  }
}

// The wrapper lives in owned_, so the viewer and the borrowed bitmap must be cleared for Bitmap()
// to reach it. With nullptr the owned bitmap simply stays empty.
void TImageProc::SetAttachedTBitmap(TBitmap* bitmap) {
  if (viewer_) viewer_->RemoveClient(this);
  viewer_ = nullptr;
  borrowed_ = nullptr;
  vclBitmap_ = bitmap;
  owned_ = std::make_unique<TIEBitmap>();
  if (bitmap) owned_->WrapVclBitmap(bitmap, false);
}

// Called for a viewer that is going away, so it does not call RemoveClient on it. A notice from a
// viewer other than the attached one is ignored.
void TImageProc::ViewerDestroyed(TImageView* viewer) {
  if (!viewer || viewer != viewer_) return;
  viewer_ = nullptr;
  owned_ = std::make_unique<TIEBitmap>();
}

// PrepareBitmap repeats the wrapping before each operation, so the wrapper follows changes made to
// the legacy bitmap in between.
void TImageProc::RewrapVcl() {
  if (vclBitmap_ && owned_) owned_->WrapVclBitmap(vclBitmap_, false);
}

TColor TImageProc::Background() const { return viewer_ ? viewer_->Background : background_; }

// With a viewer attached the colour is stored there, and the component's own value is left as it
// was for use after detaching.
void TImageProc::SetBackground(TColor colour) {
  if (viewer_) viewer_->Background = colour;
  else background_ = colour;
}

// ------------------------------------------------------------------ protocol

bool TImageProc::PrepareBitmap(const TIEFormatSet& accepted) {
  // The wrapper must be refreshed before the pixel format is read below.
  RewrapVcl();
  TIEBitmap* bmp = Bitmap();
  if (!bmp) return false;
  // An empty set means that the operation takes any format, so nothing is converted.
  if (accepted.none()) return true;
  const TIEPixelFormat current = bmp->PixelFormat();
  if (IEFormatIn(accepted, current)) return true;
  if (!AutoConvertFormat) return false;
  // An empty bitmap has nothing to convert and no format to offer.
  if (bmp->IsEmpty()) return false;
  const TIEPixelFormat target = ConversionTarget(current, accepted);
  if (target == ieNull) return false;
  bmp->ConvertTo(target);
  // A conversion that could not be carried out (no memory, a legacy store
  // that cannot hold the format) must not let the operation run on a format
  // it does not accept.
  return bmp->PixelFormat() == target && !bmp->IsEmpty();
}

// The undo entry is taken after the conversion, so undoing restores the image in its converted
// format. Operations that must bring back the former format call SaveUndoFirst before
// PrepareBitmap instead. On false the caller must not touch the pixels.
bool TImageProc::BeginOperation(const TIEFormatSet& accepted, const std::string& caption) {
  lastProgress_ = -1;
  if (!PrepareBitmap(accepted)) return false;
  if (AutoUndo) SaveUndoWithCaption(caption, ieuImage);
  return true;
}

// Resetting the last percentage to -1 lets the first report of the new operation through, even if
// it is 0.
void TImageProc::SaveUndoFirst(const std::string& caption) {
  lastProgress_ = -1;
  if (AutoUndo) SaveUndoWithCaption(caption, ieuImage);
}

void TImageProc::EndOperation() {
  Update();
  NotifyFinished();
}

void TImageProc::Progress(int percent) {
  percent = std::clamp(percent, 0, 100);
  // Repeated values are dropped, so an image of 1000 rows fires about one event per percent
  // instead of one per row.
  if (lastProgress_.exchange(percent) == percent) return;
  if (OnProgress) OnProgress(*this, percent);
}

void TImageProc::Update() {
  // A legacy bitmap does not keep an alpha channel, so the wrapper's is removed before the viewer
  // or caller sees the result.
  if (vclBitmap_ && owned_) owned_->RemoveAlphaChannel(false);
  if (viewer_) viewer_->Update();
}

void TImageProc::NotifyFinished() {
  // Calls the handler directly, past the filter in Progress, so that 100 is reported for every
  // finished operation.
  if (OnProgress) OnProgress(*this, 100);
  if (OnFinishWork) OnFinishWork(*this);
}

void TImageProc::Clear() {
  if (!PrepareBitmap(IEAnyFormat())) return;
  if (AutoUndo) SaveUndoWithCaption("Clear", ieuImage);
  // Bitmap() cannot be null here, since PrepareBitmap has returned false in that case.
  Bitmap()->Fill(double(Background()));
  EndOperation();
}

// ------------------------------------------------------------------ undo / redo

bool TImageProc::SaveEntry(std::deque<TIEUndoEntry>& list, TIEUndoSource source, const std::string& caption,
                           bool notify) {
  if (UndoLimit <= 0) return false;
  if (!PrepareBitmap(IEAnyFormat())) return false;
  TIEBitmap* bmp = Bitmap();
  // Images less than two pixels wide or high get no entry, so operations on them cannot be undone.
  if (!bmp || bmp->Width() < 2 || bmp->Height() < 2) return false;

  TIEUndoEntry entry;
  entry.source = source;
  entry.caption = caption;
  // Remembers the current layer so that RestoreEntry can write back to it later; -1 means there
  // was no viewer.
  entry.layerIndex = viewer_ ? viewer_->LayersCurrent() : -1;
  if (source == ieuImage) {
    // The copy chooses memory or a temporary file by its size.
    entry.bitmap = std::make_unique<TIEBitmap>();
    // The location has to be set before Assign, which makes the copy.
    entry.bitmap->SetLocation(undoLocation_);
    entry.bitmap->Assign(bmp);
    // A copy that could not be made is no undo entry.
    if (entry.bitmap->IsEmpty()) return false;
  }
  while (!list.empty() && int64_t(list.size()) >= int64_t(UndoLimit)) list.pop_back();
  // The newest entry is at index 0. With UndoLimit 3 and three entries stored, the loop above has
  // just dropped the oldest one, so the list stays at three.
  list.push_front(std::move(entry));
  if (notify && OnSaveUndo) OnSaveUndo(*this, source);
  return true;
}

void TImageProc::SaveUndo(TIEUndoSource source) { SaveEntry(undo_, source, std::string(), true); }

void TImageProc::SaveUndoWithCaption(const std::string& caption, TIEUndoSource source) {
  SaveEntry(undo_, source, caption, true);
}

// Redo entries are stored silently; OnSaveUndo is fired only where notify is set.
void TImageProc::SaveRedo(TIEUndoSource source) { SaveEntry(redo_, source, std::string(), false); }

void TImageProc::SaveRedoWithCaption(const std::string& caption, TIEUndoSource source) {
  SaveEntry(redo_, source, caption, false);
}

// Copies a stored image back into the bitmap, first saving the present state to the other list if
// asked. The entry stays in its list, so a caller stepping back through the history removes it
// with ClearLastUndo or ClearLastRedo.
void TImageProc::RestoreEntry(std::deque<TIEUndoEntry>& from, std::deque<TIEUndoEntry>& to, int index,
                              bool addToOther, bool notify) {
  if (!PrepareBitmap(IEAnyFormat())) return;
  if (index < 0 || index >= int(from.size())) return;
  if (addToOther) {
    const std::string caption = from[size_t(index)].caption;
    // The present image must be saved before Assign overwrites it. It takes over the entry's
    // caption, and a failed save, for example with UndoLimit 0, does not stop the restore.
    SaveEntry(to, ieuImage, caption, notify);
  }
  TIEUndoEntry& entry = from[size_t(index)];
  // Entries of other sources are stored without a bitmap, so there is nothing to copy back.
  if (entry.source != ieuImage || !entry.bitmap) return;
  TIEBitmap* target = nullptr;
  if (viewer_ && entry.layerIndex >= 0 && viewer_->LayersCount() > 0) {
    // Layers may have been removed since: an entry from layer 4 goes to layer 2 when only three
    // are left.
    const int layer = std::clamp(entry.layerIndex, 0, viewer_->LayersCount() - 1);
    target = viewer_->Layers(layer).Bitmap();
  } else {
    target = Bitmap();
  }
  if (!target) return;
  target->Assign(entry.bitmap.get());
  Update();
}

void TImageProc::UndoEntry(int index, bool addToRedo) { RestoreEntry(undo_, redo_, index, addToRedo, false); }

// The state saved to the undo list fires OnSaveUndo, unlike the redo entry that UndoEntry adds.
void TImageProc::RedoEntry(int index, bool addToUndo) { RestoreEntry(redo_, undo_, index, addToUndo, true); }

void TImageProc::ClearLastUndo() {
  if (!undo_.empty()) undo_.pop_front();
}

void TImageProc::ClearLastRedo() {
  if (!redo_.empty()) redo_.pop_front();
}

// Index 0 is the newest entry; an index out of range gives an empty string.
std::string TImageProc::UndoCaptions(int index) const {
  return index >= 0 && index < int(undo_.size()) ? undo_[size_t(index)].caption : std::string();
}

TIEUndoSource TImageProc::UndoSources(int index) const {
  return index >= 0 && index < int(undo_.size()) ? undo_[size_t(index)].source : ieuUnknown;
}

// The entry keeps ownership, so the pointer is valid only while the entry is in the list. It is
// nullptr for a bad index or an entry without an image.
TIEBitmap* TImageProc::UndoBitmap(int index) {
  return index >= 0 && index < int(undo_.size()) ? undo_[size_t(index)].bitmap.get() : nullptr;
}

std::string TImageProc::RedoCaptions(int index) const {
  return index >= 0 && index < int(redo_.size()) ? redo_[size_t(index)].caption : std::string();
}

TIEUndoSource TImageProc::RedoSources(int index) const {
  return index >= 0 && index < int(redo_.size()) ? redo_[size_t(index)].source : ieuUnknown;
}

// The same ownership rule holds as for UndoBitmap: ClearLastRedo or the limit in SaveEntry may
// delete the bitmap.
TIEBitmap* TImageProc::RedoBitmap(int index) {
  return index >= 0 && index < int(redo_.size()) ? redo_[size_t(index)].bitmap.get() : nullptr;
}

}  // namespace lumora
