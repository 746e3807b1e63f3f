/*
 * Shows a watermark document as a zoomable picture and lets the user select, move, resize, place
 * and type into its objects. Objects are kept in image pixels while mouse events come in widget
 * pixels; zoom_ links the two. Edits go straight into the document's View, after which Changed
 * renders the picture again and emits ObjectsChanged. Selection, resizing and typing refer to
 * objects by index, so code that removes objects has to end typing and renew the selection.
 */
#include "ui/window/editorcanvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "proc/text/canvas.h"
#include "proc/vect/drawobjects.h"
#include "ui/window/bitmapimage.h"
#include "ui/window/fonts.h"

namespace lumora::ui {

namespace {

constexpr int kChessSquare = 8;
constexpr double kGripHalf = 3.5;
// Counted in image pixels, unlike the two sizes above, which are widget pixels and do not grow
// with the zoom.
constexpr int kMinBoxSide = 4;
// The longest text the typing box takes (characters).
constexpr int kMaxTextLength = 4096;

QColor SelectionColor() { return QColor(0, 120, 215); }

// Whether v + d stays a 32-bit coordinate.
bool Fits(int32_t v, int d) {
  // The sum is taken in 64 bits because overflow in 32-bit signed arithmetic is undefined.
  const int64_t r = int64_t(v) + d;
  return r >= INT32_MIN && r <= INT32_MAX;
}
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

TWatermarkCanvas::TWatermarkCanvas(TWatermarkDocument& document, QWidget* parent) : QWidget(parent), doc_(document) {
  // Key events need the focus, and mouse tracking delivers moves without a pressed button, which
  // UpdateCursor depends on.
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  Refresh();
}

TWatermarkCanvas::~TWatermarkCanvas() {
  // Typing ends without touching the document.
  edited_ = -1;
  // The line edit is a child and is destroyed only after this body, so its last events would
  // otherwise reach a filter that is already half torn down.
  if (editor_) editor_->removeEventFilter(this);
}

// ---------------------------------------------------------------- picture
void TWatermarkCanvas::Refresh() {
  TIEBitmap bitmap;
  doc_.RenderPicture(bitmap);
  picture_ = ToQImage(bitmap);
  // The widget is exactly the picture times the zoom, so ToImage needs no offset: 300 pixels at
  // zoom 0.5 give 150. The lower bound of 1 keeps a widget even when the picture is empty.
  const QSize size(std::max(1, int(std::lround(picture_.width() * zoom_))),
                   std::max(1, int(std::lround(picture_.height() * zoom_))));
  if (this->size() != size) setFixedSize(size);
  update();
}

void TWatermarkCanvas::SetZoom(double zoom) {
  // A NaN would pass through std::clamp unchanged and spoil every later conversion.
  if (!std::isfinite(zoom)) return;
  // The line edit was placed and its font sized for the old zoom, so typing is committed before
  // the zoom changes.
  FinishEditing(true);
  zoom_ = std::clamp(zoom, 1.0 / 16, 16.0);
  Refresh();
}

QPointF TWatermarkCanvas::ToWidget(QPointF image) const { return image * zoom_; }
QPointF TWatermarkCanvas::ToImage(QPointF widget) const { return widget / zoom_; }

QRectF TWatermarkCanvas::ObjectRect(int index) const {
  if (index < 0 || index >= doc_.View.ObjectsCount()) return QRectF();
  const TIEVObject& o = doc_.View.Objects(index);
  // Edges are inclusive and may be stored swapped, hence the sorting and the added 1: Left 10 and
  // Right 19 cover 10 to 20, ten pixels.
  const double l = std::min(o.Left, o.Right), r = std::max(o.Left, o.Right) + 1;
  const double t = std::min(o.Top, o.Bottom), b = std::max(o.Top, o.Bottom) + 1;
  return QRectF(ToWidget(QPointF(l, t)), ToWidget(QPointF(r, b)));
}

void TWatermarkCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect area = rect();
  for (int y = 0; y < area.height(); y += kChessSquare)
    for (int x = 0; x < area.width(); x += kChessSquare)
      p.fillRect(x, y, kChessSquare, kChessSquare,
                 ((x / kChessSquare + y / kChessSquare) & 1) ? QColor(204, 204, 204) : QColor(255, 255, 255));
  if (!picture_.isNull()) {
    // Smoothing is used only when shrinking; enlarged pixels keep their hard edges.
    p.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1.0);
    p.drawImage(QRectF(0, 0, picture_.width() * zoom_, picture_.height() * zoom_), picture_);
  }
  p.setRenderHint(QPainter::Antialiasing, false);
  for (int i : selection_) {
    // A one-pixel pen draws the right and bottom lines just outside the rectangle, so it is shrunk
    // by 1 to stay within the object. The white line under the dashes keeps the frame visible on
    // dark pictures.
    const QRectF box = ObjectRect(i).adjusted(0, 0, -1, -1);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box);
    p.setPen(QPen(SelectionColor(), 1, Qt::DashLine));
    p.drawRect(box);
    if (selection_.size() == 1) {
      p.setPen(QPen(SelectionColor(), 1));
      p.setBrush(Qt::white);
      for (int g = 0; g < 8; ++g) p.drawRect(GripRect(ObjectRect(i), g));
    }
  }
  if (drag_ == dgBand) {
    p.setPen(QPen(SelectionColor(), 1, Qt::DotLine));
    p.setBrush(QColor(0, 120, 215, 40));
    p.drawRect(band_.normalized());
  }
}

// ---------------------------------------------------------------- selection
bool TWatermarkCanvas::IsSelected(int index) const {
  return std::find(selection_.begin(), selection_.end(), index) != selection_.end();
}

void TWatermarkCanvas::Select(const std::vector<int>& objects) {
  std::vector<int> valid;
  // Out-of-range and repeated indexes are dropped but the order is kept, because F2 edits the
  // first selected object.
  for (int i : objects)
    if (i >= 0 && i < doc_.View.ObjectsCount() && std::find(valid.begin(), valid.end(), i) == valid.end())
      valid.push_back(i);
  if (valid == selection_) return;
  selection_ = valid;
  update();
  emit SelectionChanged();
}

void TWatermarkCanvas::SelectAll() {
  std::vector<int> all;
  for (int i = 0; i < doc_.View.ObjectsCount(); ++i) all.push_back(i);
  Select(all);
}

int TWatermarkCanvas::ObjectAt(QPointF image) const {
  // The search runs from the highest index down, so where boxes overlap the highest index wins.
  // The whole box counts as a hit, even where the object shows nothing.
  for (int i = doc_.View.ObjectsCount() - 1; i >= 0; --i) {
    const TIEVObject& o = doc_.View.Objects(i);
    const double l = std::min(o.Left, o.Right), r = std::max(o.Left, o.Right) + 1;
    const double t = std::min(o.Top, o.Bottom), b = std::max(o.Top, o.Bottom) + 1;
    if (image.x() >= l && image.x() < r && image.y() >= t && image.y() < b) return i;
  }
  return -1;
}

void TWatermarkCanvas::DeleteSelected() {
  if (selection_.empty()) return;
  // Typing is dropped before the removal, since the edited index could stand for another object
  // afterwards.
  FinishEditing(false);
  std::vector<int> doomed = selection_;
  // Highest index first, so that a removal cannot shift the indexes still waiting to be removed.
  std::sort(doomed.rbegin(), doomed.rend());
  for (int i : doomed) doc_.View.RemoveObject(i);
  selection_.clear();
  emit SelectionChanged();
  Changed();
}

void TWatermarkCanvas::MoveSelected(int dx, int dy) {
  if (selection_.empty() || (dx == 0 && dy == 0)) return;
  for (int i : selection_) {
    // A box at the end of the coordinate range stays where it is along
    // that axis rather than wrapping around.
    const TIEVObject& o = doc_.View.Objects(i);
    // Both edges must fit or neither moves, which keeps the size of the box.
    const int mx = Fits(o.Left, dx) && Fits(o.Right, dx) ? dx : 0;
    const int my = Fits(o.Top, dy) && Fits(o.Bottom, dy) ? dy : 0;
    doc_.View.MoveObject(i, mx, my);
  }
  Changed();
}

void TWatermarkCanvas::Changed() {
  Refresh();
  emit ObjectsChanged();
}

// ---------------------------------------------------------------- insert mode
void TWatermarkCanvas::SetInsertMode(bool on) {
  insertMode_ = on;
  if (on) FinishEditing(true);
  // UpdateCursor does nothing in insert mode, so this shape stays until the mode ends.
  setCursor(on ? Qt::IBeamCursor : Qt::ArrowCursor);
}

int TWatermarkCanvas::PlaceObject(QPoint image) {
  TIEVObject o = doc_.View.ObjectTemplate;
  // Shifts the copy so that its Left and Top land on the clicked pixel: a template at 5 clicked at
  // 40 moves by 35. The template itself is not changed.
  o.Move(image.x() - o.Left, image.y() - o.Top);
  const int index = doc_.View.AddObject(o);
  // Insert mode ends here, so one click places one object. EditText comes last because it lays the
  // line edit over the finished, selected box.
  SetInsertMode(false);
  Select({index});
  Changed();
  emit ObjectPlaced(index);
  EditText(index);
  return index;
}

// ---------------------------------------------------------------- typing
void TWatermarkCanvas::EditText(int index) {
  // Text being typed elsewhere is committed first. The index is checked only after that, as the
  // commit emits ObjectsChanged and a receiver may alter the document.
  FinishEditing(true);
  if (index < 0 || index >= doc_.View.ObjectsCount() || doc_.View.Objects(index).Kind != iekText) return;
  if (!editor_) {
    editor_ = new QLineEdit(this);
    editor_->setMaxLength(kMaxTextLength);
    editor_->setFrame(true);
    editor_->installEventFilter(this);
  }
  const TIEVObject& o = doc_.View.Objects(index);
  QFont font(ResolveFontFamily(QString::fromStdString(o.Font.FaceName)));
  // The height may be negative, and the absolute value of the smallest 32-bit number needs 64
  // bits. A height of 0 takes the box height instead.
  const int64_t px = o.Font.Height != 0 ? std::abs(int64_t(o.Font.Height)) : std::abs(int64_t(o.Bottom) - o.Top);
  // Sized to match the zoomed picture within 6 to 200 pixels: a height of -40 at zoom 0.5 gives
  // 20.
  font.setPixelSize(int(std::clamp<double>(double(px) * zoom_, 6, 200)));
  font.setBold(o.Font.Bold());
  font.setItalic(o.Font.Italic != 0);
  editor_->setFont(font);
  const QRectF box = ObjectRect(index);
  // Half the box height, but at least the size hint. With a hint of 30, a box 100 high gives 50
  // and a box 20 high gives 30, reaching below the box.
  const int height = std::max(editor_->sizeHint().height(), int(std::lround(box.height() / 2)));
  editor_->setGeometry(int(box.left()), int(box.top()), std::max(80, int(std::lround(box.width()))),
                       std::min(height, std::max(editor_->sizeHint().height(), int(box.height()))));
  editor_->setText(QString::fromStdString(o.Text));
  editor_->selectAll();
  // Marks typing as active; eventFilter and FinishEditing do nothing while this is negative.
  edited_ = index;
  editor_->show();
  editor_->setFocus();
}

void TWatermarkCanvas::FinishEditing(bool commit) {
  if (edited_ < 0 || !editor_) return;
  const int index = edited_;
  edited_ = -1;  // before hiding: hiding takes the focus away, which ends typing again
  const std::string text = editor_->text().toStdString();
  editor_->hide();
  // Unchanged text leaves the document alone, so merely opening and closing the line edit emits no
  // ObjectsChanged.
  if (commit && index < doc_.View.ObjectsCount() && doc_.View.Objects(index).Text != text) {
    doc_.View.Objects(index).Text = text;
    GrowToText(index);
    Changed();
  }
  // The canvas takes the keyboard back only if no other widget in the window has it, so a click on
  // another control keeps its focus.
  if (hasFocus() || !window()->focusWidget()) setFocus();
}

void TWatermarkCanvas::GrowToText(int index) {
  TIEVObject& o = doc_.View.Objects(index);
  // With a height of 0 the typing font follows the box, so such a box is not grown; neither is one
  // without text.
  if (o.Font.Height == 0 || o.Text.empty()) return;
  TIEBitmap measure(1, 1, ie24RGB);
  TIECanvas canvas(&measure, true, true);
  const TTextLayout l = LayoutTextObject(canvas, o, 1);
  // Escapement counts tenths of a degree. The absolute values make the needed size the same for
  // either direction of turning.
  const double theta = o.Font.Escapement / 10.0 * 3.14159265358979323846 / 180.0;
  const double s = std::abs(std::sin(theta)), c = std::abs(std::cos(theta));
  // What the turned text needs in the box with left alignment.
  const int needW = int(std::ceil(2 * s * l.Height + c * l.Width)) + 2;
  const int needH = int(std::ceil(s * l.Width + c * l.Height)) + 2;
  // Left and Top stay put. With inclusive edges, Left 10 and a needed width of 102 give Right 111.
  if (int64_t(o.Right) - o.Left + 1 < needW) o.Right = Clamp32(int64_t(o.Left) + needW - 1);
  if (int64_t(o.Bottom) - o.Top + 1 < needH) o.Bottom = Clamp32(int64_t(o.Top) + needH - 1);
}

bool TWatermarkCanvas::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_ && edited_ >= 0) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Returning true keeps the key from the line edit and from a surrounding dialog, whose
      // default button Return could press.
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        FinishEditing(true);
        return true;
      }
      if (key->key() == Qt::Key_Escape) {
        FinishEditing(false);
        return true;
      }
    } else if (event->type() == QEvent::FocusOut) {
      // Leaving the line edit commits the text. The event is not swallowed, because the line edit
      // must still handle losing the focus.
      FinishEditing(true);
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- mouse
QRectF TWatermarkCanvas::GripRect(const QRectF& box, int grip) const {
  const double l = box.left(), r = box.right() - 1, t = box.top(), b = box.bottom() - 1;
  const double cx = (l + r) / 2, cy = (t + b) / 2;
  // Grips run clockwise from the top left: 0, 2, 4 and 6 are the corners, the odd ones the middles
  // of the sides. The cursor shapes in UpdateCursor and the edge choice in mouseMoveEvent depend
  // on this numbering.
  static const int kX[8] = {0, 1, 2, 2, 2, 1, 0, 0};
  static const int kY[8] = {0, 0, 0, 1, 2, 2, 2, 1};
  const double xs[3] = {l, cx, r}, ys[3] = {t, cy, b};
  const QPointF c(xs[kX[grip]], ys[kY[grip]]);
  return QRectF(c.x() - kGripHalf, c.y() - kGripHalf, 2 * kGripHalf, 2 * kGripHalf);
}

int TWatermarkCanvas::GripAt(QPointF widget) const {
  if (selection_.size() != 1) return -1;
  const QRectF box = ObjectRect(selection_[0]);
  // A grip can be caught one pixel outside its drawn square. Where the grips of a small box
  // overlap, the lowest number wins.
  for (int g = 0; g < 8; ++g)
    if (GripRect(box, g).adjusted(-1, -1, 1, 1).contains(widget)) return g;
  return -1;
}

void TWatermarkCanvas::UpdateCursor(QPointF widget) {
  if (insertMode_) return;
  static const Qt::CursorShape kShapes[8] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor,
                                             Qt::SizeHorCursor,   Qt::SizeFDiagCursor, Qt::SizeVerCursor,
                                             Qt::SizeBDiagCursor, Qt::SizeHorCursor};
  const int g = GripAt(widget);
  if (g >= 0)
    setCursor(kShapes[g]);
  else if (const int hit = ObjectAt(ToImage(widget)); hit >= 0 && IsSelected(hit))
    setCursor(Qt::SizeAllCursor);
  else
    setCursor(Qt::ArrowCursor);
}

void TWatermarkCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Committing may enlarge a box, so it has to happen before the hit tests below.
  FinishEditing(true);
  setFocus();
  const QPointF image = ToImage(event->position());
  if (insertMode_) {
    PlaceObject(QPoint(int(std::floor(image.x())), int(std::floor(image.y()))));
    return;
  }
  pressImage_ = image;
  moved_ = QPoint();
  const bool adding = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
  // With Shift or Ctrl held the grips are passed over, so that the click changes the selection
  // instead.
  if (const int g = GripAt(event->position()); g >= 0 && !adding) {
    drag_ = dgResize;
    grip_ = g;
    resized_ = selection_[0];
    // Keeps the object as it was at the press; every resize step is worked out from this copy.
    resizeStart_ = doc_.View.Objects(resized_);
    return;
  }
  const int hit = ObjectAt(image);
  if (hit >= 0) {
    if (adding) {
      std::vector<int> s = selection_;
      if (IsSelected(hit))
        s.erase(std::find(s.begin(), s.end(), hit));
      else
        s.push_back(hit);
      Select(s);
    } else if (!IsSelected(hit)) {
      Select({hit});
    }
    // A click that has just deselected the object starts no drag. Pressing a selected object
    // without a modifier leaves the selection alone, so a whole group can be dragged.
    drag_ = IsSelected(hit) ? dgMove : dgNone;
    return;
  }
  if (!adding) ClearSelection();
  drag_ = dgBand;
  // The band is kept in widget pixels, unlike pressImage_.
  band_ = QRectF(event->position(), event->position());
}

void TWatermarkCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QPointF image = ToImage(event->position());
  const QPointF d = image - pressImage_;
  // Whole image pixels since the press: at zoom 4 the mouse travels 4 widget pixels for one step.
  // moved_ holds the part already applied, so only the difference is moved and rounding errors do
  // not add up.
  const QPoint whole(int(std::trunc(d.x())), int(std::trunc(d.y())));
  switch (drag_) {
    case dgMove:
      if (whole != moved_) {
        const QPoint step = whole - moved_;
        moved_ = whole;
        MoveSelected(step.x(), step.y());
      }
      break;
    case dgResize: {
      if (resized_ < 0 || resized_ >= doc_.View.ObjectsCount()) break;
      TIEVObject& o = doc_.View.Objects(resized_);
      const TIEVObject& s = resizeStart_;
      // Each step starts again from the edges at the press, so dragging back undoes the change
      // exactly.
      o.Left = s.Left;
      o.Top = s.Top;
      o.Right = s.Right;
      o.Bottom = s.Bottom;
      const int64_t dx = whole.x(), dy = whole.y(), side = kMinBoxSide - 1;
      // The dragged edge stops short of the opposite one. As edges are inclusive, side is 3: the
      // smallest box, Left 10 to Right 13, is 4 pixels wide. Corner grips pass two of these tests,
      // so grip 0 moves both Left and Top.
      if (grip_ == 0 || grip_ == 6 || grip_ == 7) o.Left = Clamp32(std::min(s.Left + dx, s.Right - side));
      if (grip_ >= 2 && grip_ <= 4) o.Right = Clamp32(std::max(s.Right + dx, s.Left + side));
      if (grip_ <= 2) o.Top = Clamp32(std::min(s.Top + dy, s.Bottom - side));
      if (grip_ >= 4 && grip_ <= 6) o.Bottom = Clamp32(std::max(s.Bottom + dy, s.Top + side));
      Changed();
      break;
    }
    case dgBand:
      band_.setBottomRight(event->position());
      update();
      break;
    case dgNone:
      UpdateCursor(event->position());
      break;
  }
}

void TWatermarkCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  if (drag_ == dgBand) {
    const QRectF band = band_.normalized();
    std::vector<int> s = (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) ? selection_
                                                                                           : std::vector<int>();
    // A band smaller than 2 pixels both ways counts as a click and picks nothing. Otherwise an
    // object need only overlap the band, not lie within it.
    if (band.width() >= 2 || band.height() >= 2)
      for (int i = 0; i < doc_.View.ObjectsCount(); ++i)
        if (band.intersects(ObjectRect(i)) && std::find(s.begin(), s.end(), i) == s.end()) s.push_back(i);
    drag_ = dgNone;
    Select(s);
    update();
  }
  drag_ = dgNone;
  resized_ = -1;
  UpdateCursor(event->position());
}

void TWatermarkCanvas::wheelEvent(QWheelEvent* event) {
  // Ctrl and the wheel zoom by the steps of the zoom buttons.
  if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0) return QWidget::wheelEvent(event);
  // The two steps do not cancel out: from zoom 1, one step up and one down give 0.96. SetZoom
  // keeps the result between 1/16 and 16.
  SetZoom(zoom_ * (event->angleDelta().y() > 0 ? 1.2 : 0.8));
  event->accept();
}

void TWatermarkCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || insertMode_) return QWidget::mouseDoubleClickEvent(event);
  const int hit = ObjectAt(ToImage(event->position()));
  if (hit < 0) return;
  Select({hit});
  // Without a drag, moving the mouse with the button still down does not shift the object being
  // typed into.
  drag_ = dgNone;
  EditText(hit);
}

void TWatermarkCanvas::keyPressEvent(QKeyEvent* event) {
  const bool selected = !selection_.empty();
  switch (event->key()) {
    case Qt::Key_Delete: DeleteSelected(); return;
    // Without a selection the arrows scroll the canvas area.
    case Qt::Key_Left: if (selected) return MoveSelected(-1, 0); break;
    case Qt::Key_Right: if (selected) return MoveSelected(1, 0); break;
    case Qt::Key_Up: if (selected) return MoveSelected(0, -1); break;
    case Qt::Key_Down: if (selected) return MoveSelected(0, 1); break;
    case Qt::Key_F2:
      if (selected) EditText(selection_[0]);
      return;
    default: break;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
    return;
  }
  // The base class leaves the event unaccepted, so it travels on to the parent; this is how unused
  // arrow keys can reach a scroll area.
  QWidget::keyPressEvent(event);
}

}  // namespace lumora::ui
