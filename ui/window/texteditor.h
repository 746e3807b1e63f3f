// The text watermark editor: a modal window in which the user lays texts on
// a background of chosen size, colour and opacity and sees them as they will
// be drawn. It opens the watermark saved in the data folder ("Wobj.w",
// "Wmsg.w"), and OK writes "Wobj.w", "Wpng.w" and "Wmsg.w" back; Cancel
// writes nothing.
//
// The font row (name, size, colour, bold, italic, underline, rotation,
// shadow) shows the first selected text; each of its controls applies its
// own property, and only that, to every selected text. The insert-text
// toggle arms the canvas: the next click places a text in the font row's
// font and opens it for typing.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolButton>
#include <functional>
#include <string>

#include "app/driver/frontend.h"
#include "app/job/job.h"
#include "ui/window/editorcanvas.h"
#include "ui/window/editortexts.h"
#include "ui/window/watermarkdoc.h"

namespace lumora::ui {

// The background colour panel: a swatch that opens the colour dialog when
// clicked.
class TColorPanel : public QLabel {
  Q_OBJECT
 public:
  explicit TColorPanel(QWidget* parent = nullptr);
  void SetColor(TColor color);
  TColor Color() const { return color_; }
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TColor color_ = clWhite;
};

class TTextWatermarkEditor : public QDialog {
  Q_OBJECT
 public:
  // folder: the data folder with a trailing "/". The files are read here.
  TTextWatermarkEditor(TLanguage lang, const std::string& folder, QWidget* parent = nullptr);
  ~TTextWatermarkEditor() override;

  // The dialogs of the window (replaceable by tests).
  std::function<TMessageResult(QWidget*, const QString& caption, TMessageIcon icon, const QString& text,
                               TMessageButtons buttons)>
      MessageBox;
  // The colour dialog, started with the current colour; an invalid colour
  // when cancelled.
  std::function<QColor(QWidget*, const QColor& initial)> ChooseColor;

  TWatermarkDocument& Document() { return doc_; }
  // The summary written to "Wmsg.w" by OK (or read at opening).
  std::string Summary() const { return doc_.Summary(); }
  TColor FontRowColor() const;

  // ---- commands
  // OK: refuses texts in the background colour, then writes the files and
  // closes; a file that cannot be written is reported and the window stays.
  void Confirm();
  void NewImage();
  void ChooseBackgroundColor();
  void ZoomFit();
  void ZoomRealSize();
  void ZoomIn();
  void ZoomOut();

  // ---- parts
  QToolButton* InsertTextButton;
  QPushButton* NewImageButton;
  QSpinBox* WidthBox;
  QSpinBox* HeightBox;
  QSpinBox* OpacityBox;
  QLabel* WidthLabel;
  QLabel* HeightLabel;
  QLabel* OpacityLabel;
  QLabel* ColorLabel;
  TColorPanel* ColorPanel;
  QComboBox* FontNameBox;
  QSpinBox* FontSizeBox;
  QComboBox* FontColorBox;
  QToolButton* BoldButton;
  QToolButton* ItalicButton;
  QToolButton* UnderlineButton;
  QSpinBox* AngleBox;
  QCheckBox* ShadowBox;
  QToolButton* FitButton;
  QToolButton* RealSizeButton;
  QToolButton* ZoomInButton;
  QToolButton* ZoomOutButton;
  QScrollArea* CanvasArea;
  TWatermarkCanvas* Canvas;
  QPushButton* OkButton;
  QPushButton* CancelButton;

 protected:
  // Escape releases the insert-text toggle when it is down; otherwise it is
  // Cancel.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildControls();
  QString T(const char* s) const { return QString::fromUtf8(s); }
  // The boxes from layer 0 and the panel from the background colour, without
  // their change handlers acting.
  void LoadBackgroundControls();
  void BackgroundChanged();
  // The font row from the first selected object, without applying it.
  void LoadFontRow();
  void SetFontRowColor(TColor color);
  void FontColorChosen(int index);
  // The object template from the font row.
  void PrepareTemplate();
  void InsertToggled(bool on);
  // Applies one property of the font row to the selected objects.
  void ApplyToSelected(const std::function<void(TIEVObject&)>& change);

  TLanguage lang_;
  std::string folder_;
  const TEditorTexts& texts_;
  TWatermarkDocument doc_;
  bool loading_ = false;
  int lastColorIndex_ = 0;
};

}  // namespace lumora::ui
