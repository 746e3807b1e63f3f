/*
 * The editor window for text watermarks: its controls change a TWatermarkDocument, and the canvas
 * works on that same document. The constructor builds and connects the widgets, then opens the
 * files and loads the background row. An edit runs from a control's handler into the document, and
 * Canvas->Refresh follows. In the other direction, the canvas's SelectionChanged signal reloads
 * the font row from the first selected object. Both directions share the same widgets, so loading_
 * and signal blockers keep loaded values from being applied as if the user had entered them.
 * Saving happens in Confirm, which closes the window only on success.
 */
#include "ui/window/texteditor.h"

#include <QColorDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "ui/window/fonts.h"
#include "ui/window/mainwindow.h"

namespace lumora::ui {

namespace {

QColor ToQColor(TColor c) {
  // The channels are read from the result of ColorToRGB, so a system colour such as clWindowText
  // can be passed as well as a plain RGB value.
  c = ColorToRGB(c);
  return QColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
}
// Alpha is dropped: a TColor here holds only the three colour channels.
TColor FromQColor(const QColor& c) { return RGBColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())); }

// The colours of the font colour box, before the entry that opens the
// colour dialog.
const TColor kStandardColors[16] = {
    RGBColor(0, 0, 0),       RGBColor(128, 0, 0),   RGBColor(0, 128, 0),   RGBColor(128, 128, 0),
    RGBColor(0, 0, 128),     RGBColor(128, 0, 128), RGBColor(0, 128, 128), RGBColor(128, 128, 128),
    RGBColor(192, 192, 192), RGBColor(255, 0, 0),   RGBColor(0, 255, 0),   RGBColor(255, 255, 0),
    RGBColor(0, 0, 255),     RGBColor(255, 0, 255), RGBColor(0, 255, 255), RGBColor(255, 255, 255),
};

QIcon Swatch(TColor color) {
  QPixmap pm(28, 14);
  pm.fill(ToQColor(color));
  QPainter p(&pm);
  p.setPen(QColor(96, 96, 96));
  // drawRect with a one-pixel pen covers one pixel more than the given size, so 27 x 13 puts the
  // frame on the last column and row of the 28 x 14 pixmap.
  p.drawRect(0, 0, pm.width() - 1, pm.height() - 1);
  return QIcon(pm);
}

enum TZoomIcon { ziFit, ziReal, ziIn, ziOut };
QIcon ZoomIcon(TZoomIcon kind) {
  QPixmap pm(20, 20);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(40, 40, 40), 1.6));
  switch (kind) {
    case ziFit:
      p.drawRect(QRectF(3, 5, 14, 10));
      p.drawLine(QPointF(6, 10), QPointF(14, 10));
      p.drawLine(QPointF(6, 10), QPointF(8, 8));
      p.drawLine(QPointF(6, 10), QPointF(8, 12));
      p.drawLine(QPointF(14, 10), QPointF(12, 8));
      p.drawLine(QPointF(14, 10), QPointF(12, 12));
      break;
    case ziReal: {
      QFont f = p.font();
      f.setPixelSize(10);
      f.setBold(true);
      p.setFont(f);
      p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, QStringLiteral("1:1"));
      break;
    }
    case ziIn:
    case ziOut:
      // Both magnifiers share the lens, centred on (8, 8), the thicker handle and the horizontal
      // bar; ziIn adds the vertical bar that turns the minus into a plus.
      p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
      p.setPen(QPen(QColor(40, 40, 40), 2.6));
      p.drawLine(QPointF(12, 12), QPointF(18, 18));
      p.setPen(QPen(QColor(40, 40, 40), 1.6));
      p.drawLine(QPointF(5, 8), QPointF(11, 8));
      if (kind == ziIn) p.drawLine(QPointF(8, 5), QPointF(8, 11));
      break;
  }
  return QIcon(pm);
}

// The style callback changes a copy of the button's own font, so the letter shows its effect while
// family and size stay those of the window. It is a plain function pointer, so only lambdas
// without captures fit.
QToolButton* StyleButton(QWidget* parent, const QString& letter, const QString& hint, void (*style)(QFont&)) {
  auto* b = new QToolButton(parent);
  b->setText(letter);
  b->setCheckable(true);
  b->setToolTip(hint);
  QFont f = b->font();
  style(f);
  b->setFont(f);
  b->setFixedWidth(24);
  return b;
}

}  // namespace

// ---------------------------------------------------------------- colour panel
TColorPanel::TColorPanel(QWidget* parent) : QLabel(parent) {
  setFixedSize(44, 20);
  setFrameShape(QFrame::Box);
  setCursor(Qt::PointingHandCursor);
  // Without this the label would not paint the palette's Window colour, which is how SetColor
  // shows the swatch.
  setAutoFillBackground(true);
  SetColor(clWhite);
}

void TColorPanel::SetColor(TColor color) {
  // Reduced to the low 24 bits, so that Color() returns a plain RGB value whatever kind of colour
  // was passed in.
  color_ = ColorToRGB(color) & 0xFFFFFF;
  QPalette pal = palette();
  pal.setColor(QPalette::Window, ToQColor(color_));
  setPalette(pal);
  update();
}

void TColorPanel::mouseReleaseEvent(QMouseEvent* event) {
  // A click counts on release, and only inside the panel: pressing, dragging off and letting go
  // does nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------- editor
TTextWatermarkEditor::TTextWatermarkEditor(TLanguage lang, const std::string& folder, QWidget* parent)
    : QDialog(parent), lang_(lang), folder_(folder), texts_(EditorTexts(lang)) {
  // File names are appended to the folder directly, so the slash has to be there. An empty folder
  // stays empty, since adding "/" would turn it into the root directory.
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  // Both dialogs can be replaced after construction. MessageBox must stay callable, because it is
  // called without a test; an empty ChooseColor counts as a cancelled dialog.
  MessageBox = TWindowShell::Desktop(lang).MessageBox;
  ChooseColor = [](QWidget* parent, const QColor& initial) { return QColorDialog::getColor(initial, parent); };
  setModal(true);
  setWindowTitle(T(texts_.Caption));
  setFont(WindowFont(lang));
  BuildControls();

  // The insert toggle is up and the canvas selects; the font row starts
  // with the window's font, shadow off.
  loading_ = true;
  // The handlers are already connected at this point. With loading_ set, those of the name, size
  // and shadow boxes end in ApplyToSelected without touching the document.
  FontNameBox->setCurrentText(lang == lgChinese ? QStringLiteral("宋体") : QStringLiteral("Tahoma"));
  FontSizeBox->setValue(lang == lgChinese ? 9 : 8);
  SetFontRowColor(ColorToRGB(clWindowText));
  ShadowBox->setChecked(false);
  loading_ = false;

  doc_.Open(folder_);
  LoadBackgroundControls();
  Canvas->Refresh();
  // With no objects last is -1 and the selection stays empty. Otherwise the last object is
  // selected, provided it is a text.
  const int last = doc_.View.ObjectsCount() - 1;
  if (last >= 0 && doc_.View.Objects(last).Kind == iekText) Canvas->Select({last});
  resize(800, 560);
}

TTextWatermarkEditor::~TTextWatermarkEditor() {
  // The canvas works on the document, which goes before the child widgets
  // would: the canvas goes first.
  delete CanvasArea;
}

// Builds the rows from top to bottom and connects the signals last, so the values set and the
// items added on the way reach no handler. The canvas receives doc_ itself, which as a member is
// already constructed.
void TTextWatermarkEditor::BuildControls() {
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(6, 6, 6, 6);
  top->setSpacing(4);

  // ---- the background row
  auto* row1 = new QHBoxLayout;
  InsertTextButton = new QToolButton(this);
  InsertTextButton->setText(T(texts_.InsertText));
  InsertTextButton->setCheckable(true);
  InsertTextButton->setChecked(false);
  InsertTextButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
  row1->addWidget(InsertTextButton);
  NewImageButton = new QPushButton(T(texts_.NewImage), this);
  // Push buttons in a dialog are auto-default, so Enter in a spin box would press one of them. It
  // is switched off here and for OK and Cancel, which leaves Enter free to commit a typed number.
  NewImageButton->setAutoDefault(false);
  row1->addWidget(NewImageButton);
  row1->addSpacing(16);
  auto spin = [this](int min, int max) {
    auto* s = new QSpinBox(this);
    s->setRange(min, max);
    // valueChanged then waits until typing is finished. Otherwise entering 1000 as a width would
    // first resize the background to 100, which is already a valid value.
    s->setKeyboardTracking(false);
    return s;
  };
  WidthLabel = new QLabel(T(texts_.Width), this);
  WidthBox = spin(kBackgroundMinSide, kBackgroundMaxSide);
  HeightLabel = new QLabel(T(texts_.Height), this);
  HeightBox = spin(kBackgroundMinSide, kBackgroundMaxSide);
  OpacityLabel = new QLabel(T(texts_.Transparency), this);
  OpacityBox = spin(0, 255);
  ColorLabel = new QLabel(T(texts_.Color), this);
  ColorPanel = new TColorPanel(this);
  for (QWidget* w : std::initializer_list<QWidget*>{WidthLabel, WidthBox, HeightLabel, HeightBox, OpacityLabel,
                                                    OpacityBox, ColorLabel, ColorPanel})
    row1->addWidget(w);
  WidthLabel->setBuddy(WidthBox);
  HeightLabel->setBuddy(HeightBox);
  OpacityLabel->setBuddy(OpacityBox);
  row1->addStretch(1);
  top->addLayout(row1);

  // ---- the font row
  auto* row2 = new QHBoxLayout;
  FontNameBox = new QComboBox(this);
  FontNameBox->setEditable(true);
  // A typed name is used as it stands but not added to the list, which keeps holding just the
  // installed families.
  FontNameBox->setInsertPolicy(QComboBox::NoInsert);
  FontNameBox->addItems(QFontDatabase::families());
  FontNameBox->setMinimumWidth(160);
  FontNameBox->setMaxVisibleItems(20);
  FontNameBox->setToolTip(T(texts_.FontName));
  FontSizeBox = spin(0, kFontSizeMax);
  FontSizeBox->setToolTip(T(texts_.FontSize));
  FontColorBox = new QComboBox(this);
  FontColorBox->setIconSize(QSize(28, 14));
  for (TColor c : kStandardColors) FontColorBox->addItem(Swatch(c), QString(), QVariant(int(c)));
  // The item data carries the colour itself, and -1 marks the entry that opens the dialog. This
  // entry must stay last: SetFontRowColor puts a colour of its own just before it, at index 16.
  FontColorBox->addItem(T(texts_.OtherColor), QVariant(-1));
  FontColorBox->setToolTip(T(texts_.FontColor));
  BoldButton = StyleButton(this, QStringLiteral("B"), T(texts_.Bold), [](QFont& f) { f.setBold(true); });
  ItalicButton = StyleButton(this, QStringLiteral("I"), T(texts_.Italic), [](QFont& f) { f.setItalic(true); });
  UnderlineButton =
      StyleButton(this, QStringLiteral("U"), T(texts_.Underline), [](QFont& f) { f.setUnderline(true); });
  AngleBox = spin(kAngleMin, kAngleMax);
  AngleBox->setValue(0);
  AngleBox->setToolTip(T(texts_.RotateAngle));
  ShadowBox = new QCheckBox(T(texts_.Shadow), this);
  for (QWidget* w : std::initializer_list<QWidget*>{FontNameBox, FontSizeBox, FontColorBox, BoldButton, ItalicButton,
                                                    UnderlineButton, AngleBox, ShadowBox})
    row2->addWidget(w);
  row2->addStretch(1);
  auto zoom = [this](TZoomIcon icon, const char* hint) {
    auto* b = new QToolButton(this);
    b->setIcon(ZoomIcon(icon));
    b->setIconSize(QSize(20, 20));
    b->setToolTip(T(hint));
    return b;
  };
  FitButton = zoom(ziFit, texts_.Fit);
  RealSizeButton = zoom(ziReal, texts_.RealSize);
  ZoomInButton = zoom(ziIn, texts_.ZoomIn);
  ZoomOutButton = zoom(ziOut, texts_.ZoomOut);
  for (QWidget* w : std::initializer_list<QWidget*>{FitButton, RealSizeButton, ZoomInButton, ZoomOutButton})
    row2->addWidget(w);
  top->addLayout(row2);

  // ---- the canvas
  CanvasArea = new QScrollArea(this);
  CanvasArea->setAlignment(Qt::AlignCenter);
  CanvasArea->setWidgetResizable(false);
  CanvasArea->setBackgroundRole(QPalette::Base);
  Canvas = new TWatermarkCanvas(doc_, CanvasArea);
  CanvasArea->setWidget(Canvas);
  top->addWidget(CanvasArea, 1);

  // ---- OK / Cancel
  auto* row3 = new QHBoxLayout;
  row3->addStretch(1);
  OkButton = new QPushButton(T(texts_.Ok), this);
  CancelButton = new QPushButton(T(texts_.Cancel), this);
  OkButton->setAutoDefault(false);
  CancelButton->setAutoDefault(false);
  row3->addWidget(OkButton);
  row3->addWidget(CancelButton);
  top->addLayout(row3);

  // ---- behaviour
  connect(InsertTextButton, &QToolButton::toggled, this, &TTextWatermarkEditor::InsertToggled);
  connect(NewImageButton, &QPushButton::clicked, this, &TTextWatermarkEditor::NewImage);
  for (QSpinBox* s : {WidthBox, HeightBox, OpacityBox})
    connect(s, &QSpinBox::valueChanged, this, [this] { BackgroundChanged(); });
  connect(ColorPanel, &TColorPanel::clicked, this, &TTextWatermarkEditor::ChooseBackgroundColor);
  connect(FontNameBox, &QComboBox::currentTextChanged, this, [this](const QString& name) {
    const std::string face = name.trimmed().toStdString();
    // The limit counts UTF-8 bytes, not characters: "宋体" takes 6. An empty or overlong name is
    // skipped, and the selected texts keep their former face.
    if (face.empty() || face.size() > kMaxFaceNameBytes) return;
    ApplyToSelected([&](TIEVObject& o) { o.Font.FaceName = face; });
  });
  connect(FontSizeBox, &QSpinBox::valueChanged, this, [this](int size) {
    ApplyToSelected([&](TIEVObject& o) { o.Font.Height = FontHeightFromSize(size); });
  });
  connect(FontColorBox, &QComboBox::currentIndexChanged, this, &TTextWatermarkEditor::FontColorChosen);
  for (QToolButton* b : {BoldButton, ItalicButton, UnderlineButton})
    connect(b, &QToolButton::toggled, this, [this] {
      const bool bold = BoldButton->isChecked(), italic = ItalicButton->isChecked();
      const bool underline = UnderlineButton->isChecked();
      ApplyToSelected([&](TIEVObject& o) {
        o.Font.Weight = bold ? kFontWeightBold : kFontWeightNormal;
        o.Font.Italic = italic ? 1 : 0;
        o.Font.Underline = underline ? 1 : 0;
      });
    });
  connect(AngleBox, &QSpinBox::valueChanged, this, [this](int angle) {
    // Escapement is in tenths of a degree: -45 in the box is stored as -450, and LoadFontRow
    // divides by 10 to get back.
    ApplyToSelected([&](TIEVObject& o) { o.Font.Escapement = int32_t(std::trunc(angle * 10.0)); });
  });
  connect(ShadowBox, &QCheckBox::toggled, this,
          [this](bool on) { ApplyToSelected([&](TIEVObject& o) { o.SoftShadow.Enabled = on; }); });
  connect(FitButton, &QToolButton::clicked, this, &TTextWatermarkEditor::ZoomFit);
  connect(RealSizeButton, &QToolButton::clicked, this, &TTextWatermarkEditor::ZoomRealSize);
  connect(ZoomInButton, &QToolButton::clicked, this, &TTextWatermarkEditor::ZoomIn);
  connect(ZoomOutButton, &QToolButton::clicked, this, &TTextWatermarkEditor::ZoomOut);
  connect(Canvas, &TWatermarkCanvas::SelectionChanged, this, &TTextWatermarkEditor::LoadFontRow);
  // One press of the toggle places one text: unchecking it runs InsertToggled(false), which takes
  // the canvas out of insert mode.
  connect(Canvas, &TWatermarkCanvas::ObjectPlaced, this, [this] { InsertTextButton->setChecked(false); });
  connect(OkButton, &QPushButton::clicked, this, &TTextWatermarkEditor::Confirm);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// ---------------------------------------------------------------- background
void TTextWatermarkEditor::LoadBackgroundControls() {
  loading_ = true;
  {
    // Setting the width alone would otherwise run BackgroundChanged, which would write the height
    // and opacity still in the other boxes back into the document.
    const QSignalBlocker a(WidthBox), b(HeightBox), c(OpacityBox);
    WidthBox->setValue(doc_.BackgroundWidth());
    HeightBox->setValue(doc_.BackgroundHeight());
    OpacityBox->setValue(doc_.BackgroundOpacity());
  }
  ColorPanel->SetColor(doc_.BackgroundColor());
  QPalette pal = CanvasArea->palette();
  pal.setColor(QPalette::Base, ToQColor(doc_.View.Background));
  CanvasArea->setPalette(pal);
  loading_ = false;
}

void TTextWatermarkEditor::BackgroundChanged() {
  if (loading_) return;
  // All three values go in together, whichever box changed, because SetBackground sets size and
  // opacity in one step.
  doc_.SetBackground(WidthBox->value(), HeightBox->value(), OpacityBox->value());
  Canvas->Refresh();
}

void TTextWatermarkEditor::ChooseBackgroundColor() {
  const QColor chosen = ChooseColor ? ChooseColor(this, ToQColor(doc_.BackgroundColor())) : QColor();
  // An invalid colour means the dialog was cancelled, and the document stays as it was.
  if (!chosen.isValid()) return;
  doc_.SetBackgroundColor(FromQColor(chosen));
  ColorPanel->SetColor(doc_.BackgroundColor());
  Canvas->Refresh();
}

void TTextWatermarkEditor::NewImage() {
  const TMessageResult answer =
      MessageBox(this, T(texts_.InformationCaption), miQuestion, T(texts_.NewImageQuestion), mbYesNo);
  if (answer != mrYes) return;
  // An open edit and the selection refer to objects that doc_.NewImage removes, so both must end
  // before it runs.
  Canvas->FinishEditing(false);
  Canvas->ClearSelection();
  doc_.NewImage();
  LoadBackgroundControls();
  Canvas->Refresh();
}

// ---------------------------------------------------------------- font row
TColor TTextWatermarkEditor::FontRowColor() const {
  const QVariant v = FontColorBox->currentData();
  // No current entry, or the one marked -1, gives black.
  return v.isValid() && v.toInt() >= 0 ? TColor(v.toInt()) : clBlack;
}

void TTextWatermarkEditor::SetFontRowColor(TColor color) {
  color = ColorToRGB(color) & 0xFFFFFF;
  const QSignalBlocker block(FontColorBox);
  int index = FontColorBox->findData(QVariant(int(color)));
  if (index < 0) {
    // A colour of its own: one entry just before "other colour", made once
    // and then reused.
    index = int(std::size(kStandardColors));
    // Seventeen entries, the 16 standard ones and "other colour", mean there is no own entry yet.
    // The first such colour is inserted at 16 and moves "other colour" to 17; a later one finds 18
    // entries and overwrites 16.
    if (FontColorBox->count() == index + 1) {
      FontColorBox->insertItem(index, Swatch(color), QString(), QVariant(int(color)));
    } else {
      FontColorBox->setItemIcon(index, Swatch(color));
      FontColorBox->setItemData(index, QVariant(int(color)));
    }
  }
  FontColorBox->setCurrentIndex(index);
  // Remembered so that cancelling the colour dialog can go back to it. It stays valid when the own
  // entry is inserted, as the entries below 16 do not move.
  lastColorIndex_ = index;
}

void TTextWatermarkEditor::FontColorChosen(int index) {
  if (loading_ || index < 0) return;
  TColor color;
  // Only "other colour" has negative data. The box never rests on that entry: cancelling restores
  // the last index and accepting moves to the chosen colour, so picking it again is once more a
  // change of index and opens the dialog.
  if (FontColorBox->itemData(index).toInt() < 0) {
    const QColor chosen = ChooseColor ? ChooseColor(this, ToQColor(FontColorBox->itemData(lastColorIndex_).toInt()))
                                      : QColor();
    if (!chosen.isValid()) {
      const QSignalBlocker block(FontColorBox);
      FontColorBox->setCurrentIndex(lastColorIndex_);
      return;
    }
    color = FromQColor(chosen);
    SetFontRowColor(color);
  } else {
    color = TColor(FontColorBox->itemData(index).toInt());
    lastColorIndex_ = index;
  }
  ApplyToSelected([&](TIEVObject& o) { o.Color = color; });
}

void TTextWatermarkEditor::LoadFontRow() {
  const std::vector<int>& selection = Canvas->Selection();
  // With nothing selected the row keeps its values, which then serve the next text to be inserted.
  if (selection.empty()) return;
  const TIEVObject& o = doc_.View.Objects(selection.front());
  loading_ = true;
  {
    const QSignalBlocker a(FontNameBox), b(FontSizeBox), c(BoldButton), d(ItalicButton), e(UnderlineButton),
        f(AngleBox), g(ShadowBox);
    FontNameBox->setCurrentText(QString::fromStdString(o.Font.FaceName));
    FontSizeBox->setValue(FontSizeFromHeight(o.Font.Height));
    BoldButton->setChecked(o.Font.Bold());
    ItalicButton->setChecked(o.Font.Italic != 0);
    UnderlineButton->setChecked(o.Font.Underline != 0);
    // Angles outside the box's range are shown at its limit: an Escapement of 1800 gives 180 and
    // is shown as 90. The object itself is not changed by this.
    AngleBox->setValue(std::clamp(o.Font.Escapement / 10, kAngleMin, kAngleMax));
    ShadowBox->setChecked(o.SoftShadow.Enabled);
  }
  SetFontRowColor(o.Color);
  loading_ = false;
}

// The common way from the font row into the document. In insert mode the template is rebuilt
// first, even with nothing selected, so that the text placed next also gets the new setting. The
// change callback must not alter the selection, which is walked by reference.
void TTextWatermarkEditor::ApplyToSelected(const std::function<void(TIEVObject&)>& change) {
  if (loading_) return;
  if (Canvas->InsertMode()) PrepareTemplate();
  const std::vector<int>& selection = Canvas->Selection();
  if (selection.empty()) return;
  for (int i : selection) change(doc_.View.Objects(i));
  Canvas->Refresh();
}

void TTextWatermarkEditor::PrepareTemplate() {
  // Starts from the stock text template, so whatever the font row has no control for keeps its
  // default, and so does the face name when the box holds an empty or overlong one.
  TIEVObject o = TImageVect::TextWatermarkTemplate();
  const std::string face = FontNameBox->currentText().trimmed().toStdString();
  if (!face.empty() && face.size() <= kMaxFaceNameBytes) o.Font.FaceName = face;
  o.Font.Height = FontHeightFromSize(FontSizeBox->value());
  o.Color = FontRowColor();
  o.Font.Weight = BoldButton->isChecked() ? kFontWeightBold : kFontWeightNormal;
  o.Font.Italic = ItalicButton->isChecked() ? 1 : 0;
  o.Font.Underline = UnderlineButton->isChecked() ? 1 : 0;
  o.Font.Escapement = int32_t(std::trunc(AngleBox->value() * 10.0));
  o.SoftShadow.Enabled = ShadowBox->isChecked();
  doc_.View.ObjectTemplate = o;
}

void TTextWatermarkEditor::InsertToggled(bool on) {
  // The template is filled before the canvas is armed, so a click cannot place a text with
  // settings from an earlier use.
  if (on) PrepareTemplate();
  Canvas->SetInsertMode(on);
}

void TTextWatermarkEditor::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && InsertTextButton->isChecked()) {
    InsertTextButton->setChecked(false);
    // The event stops here; passed on to QDialog, Escape would close the window as well.
    return;
  }
  QDialog::keyPressEvent(event);
}

// ---------------------------------------------------------------- zoom
void TTextWatermarkEditor::ZoomFit() {
  const QSize area = CanvasArea->viewport()->size();
  const QSize image = Canvas->Picture().size();
  // Also keeps the divisions below from dividing by zero.
  if (image.isEmpty()) return;
  if (area.width() < image.width() || area.height() < image.height())
    Canvas->SetZoom(std::min(double(area.width()) / image.width(), double(area.height()) / image.height()));
  else
    Canvas->SetZoom(1.0);
}
void TTextWatermarkEditor::ZoomRealSize() { Canvas->SetZoom(1.0); }
// Steps multiply the current zoom: two steps in from 1.0 give 1.44.
void TTextWatermarkEditor::ZoomIn() { Canvas->SetZoom(Canvas->Zoom() * 1.2); }
void TTextWatermarkEditor::ZoomOut() { Canvas->SetZoom(Canvas->Zoom() * 0.8); }

// ---------------------------------------------------------------- OK
void TTextWatermarkEditor::Confirm() {
  // Must come first, so that a text still open for typing is finished before the colour check and
  // the save look at the document.
  Canvas->FinishEditing(true);
  if (doc_.TextInBackgroundColor() >= 0) {
    MessageBox(this, T(texts_.InformationCaption), miInformation, T(texts_.SameColorMessage), mbOK);
    return;
  }
  InsertTextButton->setChecked(false);
  Canvas->ClearSelection();
  std::string error;
  // On failure the window stays open with the document intact, so the user can try again; accept
  // is reached only after every file was written.
  if (!doc_.Save(folder_, error)) {
    MessageBox(this, T(texts_.ErrorCaption), miError, QString::fromStdString(error), mbOK);
    return;
  }
  accept();
}

}  // namespace lumora::ui
