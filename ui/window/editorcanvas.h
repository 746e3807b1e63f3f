// The canvas of the text watermark editor: the watermark as it will be
// drawn (the picture "Wpng.w" would hold) over a chessboard that shows
// through its transparent parts, at a zoom, with the selected text objects
// framed.
//
// Selection mode: a click selects the text under the mouse (Shift or Ctrl
// adds or removes it), a click on the background deselects all, dragging
// on the background selects the objects the rubber band touches, dragging a
// selected object moves the selection, dragging one of the eight grips of a
// single selected object resizes its box, a double click edits the text.
// Delete removes the selected objects, the arrow keys move them by one
// pixel; Ctrl and the mouse wheel zoom. Insert mode: the next click places a copy of the view's object
// template at the mouse with its text open for typing; the canvas then goes
// back to selection mode.
#pragma once

#include <QImage>
#include <QLineEdit>
#include <QWidget>
#include <vector>

#include "ui/window/watermarkdoc.h"

namespace lumora::ui {

class TWatermarkCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit TWatermarkCanvas(TWatermarkDocument& document, QWidget* parent = nullptr);
  ~TWatermarkCanvas() override;

  // ---- the picture
  // Rebuilds the picture after the document changed.
  void Refresh();
  const QImage& Picture() const { return picture_; }
  double Zoom() const { return zoom_; }
  // Zoom factor (kept within 1/16 .. 16); resizes the widget.
  void SetZoom(double zoom);
  // Image pixels to widget pixels and back.
  QPointF ToWidget(QPointF image) const;
  QPointF ToImage(QPointF widget) const;
  QRectF ObjectRect(int index) const;  // widget pixels

  // ---- selection
  const std::vector<int>& Selection() const { return selection_; }
  bool IsSelected(int index) const;
  void Select(const std::vector<int>& objects);
  void ClearSelection() { Select({}); }
  void SelectAll();
  // The topmost object whose box holds the image point, or -1.
  int ObjectAt(QPointF image) const;
  // Removes the selected objects.
  void DeleteSelected();
  // Moves the selected objects by (dx, dy) image pixels.
  void MoveSelected(int dx, int dy);

  // ---- insert mode
  bool InsertMode() const { return insertMode_; }
  void SetInsertMode(bool on);
  // Places a new object from the view's template with its top-left at the
  // image point, selects it and opens its text for typing; returns its
  // index.
  int PlaceObject(QPoint image);

  // ---- text typing
  // Opens the text of an object for typing (a line box over the object).
  void EditText(int index);
  // Ends typing: the text goes into the object (commit) or is left as it
  // was. The box grows to hold the typed text when it is too small.
  void FinishEditing(bool commit = true);
  QLineEdit* TextEditor() const { return editor_; }
  int EditedObject() const { return edited_; }

 signals:
  void SelectionChanged();
  // An object was placed in insert mode (the canvas is back in selection
  // mode).
  void ObjectPlaced(int index);
  // Objects were moved, resized, edited or removed.
  void ObjectsChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum TDrag { dgNone, dgMove, dgResize, dgBand };
  // The grip (0..7 clockwise from the top-left) of the single selected
  // object under a widget point, or -1.
  int GripAt(QPointF widget) const;
  QRectF GripRect(const QRectF& box, int grip) const;
  void UpdateCursor(QPointF widget);
  void Changed();
  void GrowToText(int index);

  TWatermarkDocument& doc_;
  QImage picture_;
  double zoom_ = 1.0;
  std::vector<int> selection_;
  bool insertMode_ = false;
  // Mouse dragging.
  TDrag drag_ = dgNone;
  QPointF pressImage_;  // where the drag started (image pixels)
  QPoint moved_;        // the whole pixels already moved
  int grip_ = -1;
  int resized_ = -1;
  TIEVObject resizeStart_;
  QRectF band_;  // widget pixels
  // Typing.
  QLineEdit* editor_ = nullptr;
  int edited_ = -1;
};

}  // namespace lumora::ui
