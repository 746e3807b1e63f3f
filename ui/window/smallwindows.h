// The three small windows of the main window: the custom selection window
// (checks list rows by format and size; not modal, kept between openings),
// the removal confirmation (with its "Delete files" box) and the About box.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>
#include <functional>

#include "app/job/job.h"
#include "app/job/sourcelist.h"

namespace lumora::ui {

class TCustomSelectionWindow : public QWidget {
  Q_OBJECT
 public:
  TCustomSelectionWindow(TLanguage lang, QWidget* parent = nullptr);

  // The criteria as set in the window.
  TCustomSelection Criteria() const;
  // Apply: without a criterion the "请选择条件" message; otherwise the
  // criteria go to OnApply.
  void Apply();
  std::function<void(const TCustomSelection&)> OnApply;
  // The message box of the window (replaceable by tests).
  std::function<void(const QString& caption, const QString& text)> OnMessage;

  // ---- parts (for the main window's tests)
  QCheckBox* FormatSwitch;
  QListWidget* Available;
  QListWidget* Selected;
  QPushButton* MoveToSelected;   // "<<"
  QPushButton* MoveToAvailable;  // ">>"
  struct TSizePanel {
    QWidget* Panel;
    QCheckBox* Switch;
    QComboBox* Mode;
    QSpinBox* First;
    QLabel* AndLabel;
    QSpinBox* Second;
  };
  TSizePanel Width, Height;
  QPushButton* ApplyButton;
  QPushButton* CloseButton;

 private:
  TSizePanel MakeSizePanel(const QString& caption, const char* const modes[3], const QString& andText);
  void Move(QListWidget* from, QListWidget* to, bool highlightedOnly, QListWidgetItem* one = nullptr);
  void UpdatePanels();

  QWidget* formatPanel_;
  TLanguage lang_;
};

// The removal confirmation: (confirmed, delete files).
struct TRemovalAnswer {
  bool Confirmed = false;
  bool DeleteFiles = false;
};
class TRemovalDialog : public QDialog {
  Q_OBJECT
 public:
  TRemovalDialog(TLanguage lang, const QString& question, QWidget* parent = nullptr);
  QCheckBox* DeleteBox;
  QPushButton* OkButton;
  QPushButton* CancelButton;
  QLabel* Question;
};

class TAboutDialog : public QDialog {
  Q_OBJECT
 public:
  TAboutDialog(TLanguage lang, const QString& title, const QString& homepage, const QString& email,
               QWidget* parent = nullptr);
  QLabel* HomepageLink;
  QLabel* EmailLink;
  QPushButton* OkButton;
};

}  // namespace lumora::ui
