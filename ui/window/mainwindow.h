// The main window: banner with the tool buttons, source list with its
// select-all box, preview with its mode list, the option pages with the
// template buttons, progress panel, menus and status bar. It owns the job,
// the source list, the image objects of the batch driver and the settings;
// it reads the settings at creation and writes them when it is destroyed.
//
// The dialogs and the shell calls go through replaceable functions
// (TWindowShell) so the window can be driven without a desktop.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/driver/driver.h"
#include "ui/window/optionpages.h"
#include "ui/window/preview.h"
#include "ui/window/runner.h"
#include "ui/window/smallwindows.h"
#include "ui/window/sourcelistview.h"
#include "ui/window/windowtexts.h"

class QComboBox;

namespace lumora::online {
class OnlineServices;
}

namespace lumora::ui {

// The dialogs and shell calls of the window.
struct TWindowShell {
  // Open dialog for several files; empty when cancelled.
  std::function<QStringList(QWidget*, const QString& title, const QString& folder, const QString& filter)>
      ChooseFiles;
  // Open dialog for one file; empty when cancelled.
  std::function<QString(QWidget*, const QString& title, const QString& folder, const QString& filter)> ChooseFile;
  // Save dialog (asks before overwriting); empty when cancelled.
  std::function<QString(QWidget*, const QString& title, const QString& folder, const QString& filter)>
      ChooseSaveFile;
  // Folder browser; empty when cancelled.
  std::function<QString(QWidget*, const QString& folder)> ChooseFolder;
  // Opens a folder, a file or a web page with the desktop; false on failure.
  std::function<bool(const QUrl&)> OpenUrl;
  // A modal message box.
  std::function<TMessageResult(QWidget*, const QString& caption, TMessageIcon icon, const QString& text,
                               TMessageButtons buttons)>
      MessageBox;
  // The desktop's own implementations.
  static TWindowShell Desktop(TLanguage lang);
};

struct TMainWindowOptions {
  TLanguage Language = lgEnglish;
  TEdition Edition;
  TDataFolders Folders = DefaultDataFolders();
  // The pause at the start of a run.
  int RunStartPauseMs = kRunStartPauseMs;
  // Start the 2-second start timer of the online services.
  bool StartTimer = true;
};

class TMainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit TMainWindow(const TMainWindowOptions& options = TMainWindowOptions(), QWidget* parent = nullptr);
  ~TMainWindow() override;

  TWindowShell Shell;

  // ---- what the window owns
  TLanguage Language() const { return lang_; }
  TEdition Edition() const { return options_.Edition; }
  const TDataFolders& Folders() const { return options_.Folders; }
  ConversionJob& Job() { return state_.Settings.Job; }
  TSettingsState& Settings() { return state_; }
  TSourceList& List() { return list_; }
  TBatchImages& Images() { return images_; }
  // The homepage of the language and edition (key "Homepage" of section
  // "WINDOW" in Convert.ini when present).
  QString Homepage() const;
  // The frame and watermark steps a run uses (null: none); the window's own
  // layer composition by default.
  TComposition* Composition = nullptr;

  // ---- commands
  void AddSourceFiles();  // the add dialog
  void AddPaths(const QStringList& paths);
  void DropPaths(const QStringList& paths);
  void BrowseDestination();
  void StartConvert();
  void StopConvert();
  bool Running() const { return runner_ && runner_->Running(); }
  const TRunOutcome& LastRun() const { return runner_->Outcome(); }
  void ShowHelp();
  void OpenHomepage();
  void ShowAbout();
  void SelectDestinationFolder();
  void ToggleOptions();
  bool OptionsShown() const { return optionsShown_; }
  void LoadTemplateFile();
  void SaveTemplateFile();
  void SelectWatermarkFile();
  void EditText();
  void SelectFrameFile();
  void SelectAll();
  void SelectNone();
  void InvertSelection();
  void SelectWider();
  void SelectHigher();
  void ShowCustomSelection();
  void RemoveChecked();
  void RemoveAll();
  void SortByColumn(int column);
  // The confirmation window (replaceable by tests); the default runs
  // TRemovalDialog.
  std::function<TRemovalAnswer(const QString& question)> ConfirmRemoval;

  // ---- parts
  QToolButton* ToolAdd;
  QToolButton* ToolBrowse;
  QToolButton* ToolStart;
  QToolButton* ToolHelp;
  QToolButton* ToolHomepage;
  QWidget* AdvertisingArea() { return advertising_; }
  online::OnlineServices* Online() { return online_; }
  QMenu* FileMenu;
  QMenu* ConvertMenu;
  QMenu* HelpMenu;
  QMenu* ListMenu;
  QAction* ActAdd;
  QAction* ActBrowse;
  QAction* ActExit;
  QAction* ActSelectAll;
  QAction* ActSelectNone;
  QAction* ActInvert;
  QAction* ActWider;
  QAction* ActHigher;
  QAction* ActCustom;
  QAction* ActRemoveChecked;
  QAction* ActRemoveAll;
  QAction* ActStart;
  QAction* ActHelp;
  QAction* ActHomepage;
  QAction* ActAbout;
  QList<QAction*> PopupActions;  // the list pop-up menu's items
  TSelectAllBox* SelectAllBox;
  TSourceListView* ListView;
  TSourceListModel* ListModel;
  QComboBox* PreviewMode;
  TPreviewViewer* Viewer;
  QToolButton* OptionsButton;
  QToolButton* LoadTemplateButton;
  QToolButton* SaveTemplateButton;
  QWidget* OptionsArea;
  TOptionPages* Pages;
  QWidget* ProgressPanel;
  QProgressBar* ProgressBar;
  QLabel* ProgressLabel;
  QPushButton* StopButton;
  QLabel* StatusPane;
  TCustomSelectionWindow* CustomWindow() { return custom_; }
  QTimer* StartTimer() { return &startTimer_; }

  // Rebuilds the preview for the highlighted row.
  void RefreshPreview();
  // Recomputes the select-all box from the rows.
  void UpdateSelectAllBox();
  // Enables the menu items as the list stands.
  void UpdateCommandStates();

 signals:
  // A run ended (after its summary message).
  void RunFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildBanner(QWidget* parent, QLayout* into);
  QWidget* BuildLeft();
  QWidget* BuildRight();
  void BuildMenus();
  void BuildProgressPanel(QLayout* into);
  QString AddDialogFilter() const;
  QString TemplateFolder() const;
  void FinishRun();
  void ChecksChanged();
  void RemoveRows(bool onlyChecked);
  bool ListBusy() const { return adding_ || Running(); }
  TRunWindow MakeRunWindow();
  QString T(const char* s) const { return QString::fromUtf8(s); }

  TMainWindowOptions options_;
  TLanguage lang_;
  TSettingsState state_;
  TSourceList list_;
  TBatchImages images_;
  std::unique_ptr<TComposition> composition_;
  std::unique_ptr<TWindowRunner> runner_;
  TPreviewBuilder previewBuilder_;
  TCustomSelectionWindow* custom_ = nullptr;
  QWidget* advertising_ = nullptr;
  online::OnlineServices* online_ = nullptr;
  QTimer startTimer_;
  bool optionsShown_ = true;
  bool adding_ = false;
  bool closeWhenIdle_ = false;
  bool loadingSettings_ = false;
  int previewScale_ = -1;
};

}  // namespace lumora::ui
