// The option pages of the main window (General, Resize, Effects, Watermark,
// Frame): one control per job field with its range, its captions in the
// interface language and the visibility rules that decide whether an option
// counts. Every control writes its job field as soon as it changes; Load
// sets all controls from the job in the order the settings are applied.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QPushButton>
#include <array>
#include <functional>

#include "app/settings/settings.h"

namespace lumora::ui {

class TOptionPages : public QTabWidget {
  Q_OBJECT
 public:
  TOptionPages(ConversionJob& job, TFrameList& frames, TLanguage lang, QWidget* parent = nullptr);

  // Sets every control from the job (and the destination history), in the
  // order of the settings keys, with the format-change, resize, frame and
  // watermark-type handling.
  void Load(const std::vector<std::string>& destinationHistory);
  // The destination box's list after a run changed the history.
  void SetDestinationHistory(const std::vector<std::string>& history, const std::string& text);

  // The text watermark summary: the second line of "Wmsg.w" in this folder.
  std::string TextWatermarkFolder;
  // Something the Effect preview shows has changed.
  std::function<void()> OnPreviewChange;
  // The "Refresh preview" button.
  std::function<void()> OnRefreshPreview;
  // The buttons that open dialogs.
  std::function<void()> OnSelectFolder;
  std::function<void()> OnSelectWatermarkFile;
  std::function<void()> OnEditText;
  std::function<void()> OnSelectFrameFile;

  // The frame list after its "Custom" entry changed.
  void ReloadFrames();
  // Reads the summary line from "Wmsg.w" into the summary box.
  void ReadTextWatermarkSummary();
  // Format-change handling: the quality box and the transparency box.
  void FormatChanged();

  // ---- controls (General)
  QComboBox* Destination;
  QToolButton* SelectFolder;
  QCheckBox* SourceFolder;
  QRadioButton* Replace;
  QRadioButton* AutoRename;
  QCheckBox* KeepExif;
  QComboBox* Format;
  QComboBox* Color;
  QLabel* QualityLabel;
  QComboBox* Quality;
  QCheckBox* SetDpi;
  QSpinBox* Dpi;
  QCheckBox* Transparent;
  QLabel* RangeLabel;
  QSpinBox* Range;
  // Writer options: JPEG subsampling, Huffman optimisation, progression; PNG
  // row filter; dithering of palettes; the thread count (0 shows "Auto").
  QComboBox* JpegSubsampling;
  QCheckBox* JpegOptimize;
  QCheckBox* JpegProgressive;
  QComboBox* PngFilter;
  QCheckBox* Dither;
  QSpinBox* Threads;
  // ---- Resize
  QCheckBox* Resize;
  QRadioButton* ByScale;
  QRadioButton* ByValue;
  QSpinBox* Scale;
  QSpinBox* TargetWidth;
  QSpinBox* TargetHeight;
  std::array<QRadioButton*, 4> SizeModes;
  QCheckBox* Fill;
  QComboBox* Filter;
  QCheckBox* Rotate;
  QComboBox* RotateList;
  QPushButton* RefreshPreview;
  // ---- Effects
  struct TTone {
    std::array<QRadioButton*, 3> Modes;
    QLabel* ValueLabel;
    QSpinBox* Value;
  };
  TTone Brightness, Contrast;
  // ---- Watermark
  QCheckBox* Watermark;
  QComboBox* WatermarkType;
  QLineEdit* WatermarkFile;
  QToolButton* SelectWatermark;
  QLineEdit* TextSummary;
  QPushButton* EditText;
  QLabel* OpacityLabel;
  QSpinBox* Opacity;
  QLabel* ScaleLabel;
  QSpinBox* WatermarkScale;
  QLabel* PercentLabel;
  std::array<QToolButton*, 9> Positions;
  QSpinBox* MarginH;
  QSpinBox* MarginV;
  // ---- Frame
  QCheckBox* Frame;
  QListWidget* FrameList;
  QToolButton* SelectFrame;
  QLabel* FrameThumb;
  QLabel* FramePath;

 private:
  QWidget* MakeGeneral();
  // The writer option rows of the General page, from row `row` on.
  void MakeOutputOptions(QWidget* page, QGridLayout* g, int row);
  QWidget* MakeResize();
  QWidget* MakeEffects();
  QWidget* MakeWatermark();
  QWidget* MakeFrame();
  TTone MakeTone(QWidget* parent, const QString& caption, int& mode, int& value, QLayout* into);
  void UpdateVisibility();
  void FrameChanged();
  void WatermarkTypeChanged();
  void Preview();
  // An int spin box bound to a field; an emptied box reads as whenEmpty.
  QSpinBox* Spin(QWidget* parent, int min, int max, int& field, int whenEmpty, bool preview);

  ConversionJob& job_;
  TFrameList& frames_;
  TLanguage lang_;
  bool loading_ = false;
  int qualityKind_ = 0;
};

}  // namespace lumora::ui
