/*
 * Builds the main window and carries out its commands: source list on the left, preview and option
 * pages on the right, progress panel below. Commands change list_ or state_, the data the window's
 * parts share, and then bring the model, the header box, the actions or the preview into line.
 * File dialogs, message boxes and the opening of links go through Shell, whose callables can be
 * replaced. While files are being added or a run goes on, commands that change the list return
 * early, and closing is put off until AddPaths or FinishRun repeats it. Settings are read in the
 * constructor and saved in the destructor.
 */
#include "ui/window/mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "app/compose/composition.h"
#include "app/job/texts.h"
#include "io/formats.h"
#include "ui/window/fonts.h"
#include "ui/online/advert_panel.h"  // online_services.h uses the complete type
#include "ui/online/online_services.h"
#include "ui/window/hooks.h"

namespace lumora::ui {

namespace {

// Both conversions go through UTF-8, so file names with Chinese characters survive the way from
// widget to list and back.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// "(*.ecv)|*.ecv" and "模板文件(*.ecv)|*.ecv" as a Qt filter: the part
// before "|" (which names the patterns in parentheses).
QString QtFilter(const char* pipeFilter) {
  const QString f = QString::fromUtf8(pipeFilter);
  return f.section(QLatin1Char('|'), 0, 0);
}

// The result ends in exactly one added slash where needed: "/a/b.png" gives "/a/", and a file in
// the root gives "/", which already has it.
QString FolderOfFile(const QString& file) {
  QString folder = QFileInfo(file).absolutePath();
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

QMessageBox::Icon QtIcon(TMessageIcon icon) {
  switch (icon) {
    case miQuestion: return QMessageBox::Question;
    case miWarning: return QMessageBox::Warning;
    case miError: return QMessageBox::Critical;
    default: return QMessageBox::Information;
  }
}

}  // namespace

// ---------------------------------------------------------------- shell
TWindowShell TWindowShell::Desktop(TLanguage lang) {
  TWindowShell s;
  s.ChooseFiles = [](QWidget* parent, const QString& title, const QString& folder, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, folder, filter);
  };
  s.ChooseFile = [](QWidget* parent, const QString& title, const QString& folder, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
  };
  s.ChooseSaveFile = [](QWidget* parent, const QString& title, const QString& folder, const QString& filter) {
    // A dialog object is used instead of the static getSaveFileName because only the object takes
    // a default suffix. Cancelling gives an empty string, which callers treat as "do nothing".
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("ecv"));
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                   : QString();
  };
  s.ChooseFolder = [](QWidget* parent, const QString& folder) {
    return QFileDialog::getExistingDirectory(parent, QString(), folder);
  };
  s.OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  s.MessageBox = [lang](QWidget* parent, const QString& caption, TMessageIcon icon, const QString& text,
                        TMessageButtons buttons) {
    // The message texts may carry Windows line ends; the replacement works on a copy because the
    // parameter is const.
    QMessageBox box(QtIcon(icon), caption, QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                    QMessageBox::NoButton, parent);
    if (buttons == mbYesNo) {
      QPushButton* yes = box.addButton(QMessageBox::Yes);
      QPushButton* no = box.addButton(QMessageBox::No);
      if (lang == lgChinese) {
        yes->setText(QStringLiteral("是(&Y)"));
        no->setText(QStringLiteral("否(&N)"));
      }
      box.setDefaultButton(yes);
      box.exec();
      // Only a click on Yes counts as consent; closing the box in another way gives mrNo.
      return box.clickedButton() == yes ? mrYes : mrNo;
    }
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    if (lang == lgChinese) ok->setText(QStringLiteral("确定"));
    box.exec();
    return mrOK;
  };
  return s;
}

// ---------------------------------------------------------------- start-up
TMainWindow::TMainWindow(const TMainWindowOptions& options, QWidget* parent)
    : QMainWindow(parent), options_(options), lang_(options.Language) {
  // The callbacks set up later look up Shell when they are called, so replacing one of its members
  // after construction still takes effect.
  Shell = TWindowShell::Desktop(lang_);
  const TTextSet& t = TextSet(lang_);
  // The text set and fonts of the language.
  setFont(WindowFont(lang_));

  auto* central = new QWidget(this);
  auto* top = new QVBoxLayout(central);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);
  // The builders must run before UpdateCommandStates at the end, which uses their buttons and
  // actions. The banner also has to exist before the online services are created, since they are
  // given advertising_.
  BuildBanner(central, top);
  auto* splitter = new QSplitter(Qt::Horizontal, central);
  splitter->addWidget(BuildLeft());
  splitter->addWidget(BuildRight());
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 0);
  splitter->setChildrenCollapsible(false);
  top->addWidget(splitter, 1);
  BuildProgressPanel(top);
  setCentralWidget(central);
  BuildMenus();
  StatusPane = new QLabel(T(t.StatusReady), this);
  statusBar()->addWidget(StatusPane, 1);

  // Title, sizes.
  const QString title = Q(ProductTitle(lang_, options_.Edition));
  QApplication::setApplicationName(title);
  setWindowTitle(title);
  resize(860, 590);
  setMinimumSize(800, 590);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect r = screen->availableGeometry();
    // Centres the 860 x 590 client size: on a free area of 1920 x 1040 at the origin the centre is
    // (959, 519), so the window goes to (529, 224).
    move(r.center() - QPoint(860 / 2, 590 / 2));
  }

  // The run: driver on a worker, this window as its front end.
  composition_ = std::make_unique<TLayerComposition>(options_.Folders.UserFolder);
  // StartConvert passes this pointer to the run, while composition_ keeps ownership of the default
  // object.
  Composition = composition_.get();
  runner_ = std::make_unique<TWindowRunner>(list_, images_, MakeRunWindow(), this);
  connect(runner_.get(), &TWindowRunner::Finished, this, &TMainWindow::FinishRun);

  // Settings, then the destination history (read together).
  loadingSettings_ = true;
  // While loadingSettings_ is set, changes reported by the option pages do not rebuild the
  // preview.
  LoadSettings(options_.Folders, state_);
  Pages->TextWatermarkFolder = options_.Folders.UserFolder;
  Pages->Load(state_.DestinationHistory);
  {
    // Without the blocker, setting the index would run the handler that writes the mode to state_
    // and rebuilds the preview. A stored mode outside 0..2, say 7, selects no entry (-1).
    const QSignalBlocker block(PreviewMode);
    const int mode = state_.Settings.PreviewMode;
    PreviewMode->setCurrentIndex(mode >= 0 && mode <= 2 ? mode : -1);
  }
  loadingSettings_ = false;

  // The online services: in Chinese the advertising panel fills its area
  // now; the 2-second start timer starts the update check (and, in
  // Chinese, the advertisement refresh).
  online_ = new online::OnlineServices(Q(options_.Folders.UserFolder), lang_ == lgChinese, this, advertising_, this);
  startTimer_.setSingleShot(true);
  startTimer_.setInterval(2000);
  connect(&startTimer_, &QTimer::timeout, this, [this] { online_->OnStartTimer(); });
  if (options_.StartTimer) startTimer_.start();
  UpdateCommandStates();
}

TMainWindow::~TMainWindow() {
  // The runner goes first because its callbacks, made in MakeRunWindow, write to the progress
  // panel and status pane of this window.
  if (runner_) {
    runner_->Stop();
    runner_.reset();
  }
  // The mode has to be read and the settings saved while the combo box still exists; it is deleted
  // with the central widget below.
  state_.Settings.PreviewMode = PreviewMode->currentIndex();
  SaveSettings(options_.Folders, state_);
  // The widgets show the list and the job held by this object: they go
  // before its members do.
  delete custom_;
  delete centralWidget();
  // The model is a child of the window, not of the central widget, so it needs its own delete. It
  // goes after the view that shows it and before list_, which it was built over.
  delete ListModel;
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  // A run or an add in progress holds the window's objects: stop it and
  // close once it has ended.
  if (Running() || adding_) {
    // The flag is read at the end of AddPaths and FinishRun, which then call close() again. An add
    // is not cut short here: the window closes once AddFiles has returned.
    closeWhenIdle_ = true;
    if (Running()) runner_->Stop();
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------- layout
void TMainWindow::BuildBanner(QWidget* parent, QLayout* into) {
  const TWindowTexts& w = WindowTexts(lang_);
  auto* banner = new QWidget(parent);
  banner->setObjectName(QStringLiteral("banner"));
  banner->setFixedHeight(75);
  banner->setAutoFillBackground(true);
  QPalette pal = banner->palette();
  pal.setColor(QPalette::Window, QColor(236, 242, 250));
  banner->setPalette(pal);
  auto* l = new QHBoxLayout(banner);
  l->setContentsMargins(6, 2, 6, 2);
  auto tool = [&](const char* caption, QStyle::StandardPixmap icon) {
    auto* b = new QToolButton(banner);
    b->setText(T(caption));
    b->setIcon(style()->standardIcon(icon));
    b->setIconSize(QSize(32, 32));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    // Wide enough for the caption in the window font (never elided).
    b->setMinimumWidth(std::max(72, banner->fontMetrics().horizontalAdvance(b->text()) + 18));
    l->addWidget(b);
    return b;
  };
  ToolAdd = tool(w.ToolAdd, QStyle::SP_FileDialogNewFolder);
  ToolBrowse = tool(w.ToolBrowse, QStyle::SP_DirOpenIcon);
  ToolStart = tool(w.ToolStart, QStyle::SP_MediaPlay);
  ToolHelp = tool(w.ToolHelp, QStyle::SP_DialogHelpButton);
  ToolHomepage = tool(w.ToolHomepage, QStyle::SP_DirHomeIcon);
  l->addStretch(1);
  // The advertising area, hidden until the online services fill it.
  advertising_ = new QWidget(banner);
  advertising_->setObjectName(QStringLiteral("advertising"));
  // At most a banner's size; it gives way to the tool buttons.
  advertising_->setMaximumSize(468, 60);
  advertising_->setMinimumHeight(60);
  advertising_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  advertising_->hide();
  l->addWidget(advertising_);
  into->addWidget(banner);
  connect(ToolAdd, &QToolButton::clicked, this, &TMainWindow::AddSourceFiles);
  connect(ToolBrowse, &QToolButton::clicked, this, &TMainWindow::BrowseDestination);
  connect(ToolStart, &QToolButton::clicked, this, &TMainWindow::StartConvert);
  connect(ToolHelp, &QToolButton::clicked, this, &TMainWindow::ShowHelp);
  connect(ToolHomepage, &QToolButton::clicked, this, &TMainWindow::OpenHomepage);
}

QWidget* TMainWindow::BuildLeft() {
  const TTextSet& t = TextSet(lang_);
  auto* left = new QWidget;
  auto* l = new QVBoxLayout(left);
  l->setContentsMargins(2, 2, 0, 2);
  l->setSpacing(2);
  auto* header = new QHBoxLayout;
  SelectAllBox = new TSelectAllBox(left);
  SelectAllBox->SetState(csUnchecked);
  header->addWidget(SelectAllBox);
  header->addWidget(new QLabel(T(t.SourceFilesHeader), left), 1);
  l->addLayout(header);
  ListView = new TSourceListView(left);
  ListModel = new TSourceListModel(list_, lang_, this);
  ListView->setModel(ListModel);
  ListView->header()->setSectionsClickable(true);
  ListView->header()->setSortIndicatorShown(false);
  ListView->setColumnWidth(kColumnFile, 180);
  ListView->setColumnWidth(kColumnSize, 110);
  l->addWidget(ListView, 1);

  // The click is applied to the list first, and ChecksChanged then sets the box from the list's
  // own state, so the box shows what the rows really hold.
  SelectAllBox->OnUserClick = [this] {
    if (ListBusy()) return;
    list_.ClickSelectAll();
    ChecksChanged();
  };
  // Only the header box needs updating after a single check; the state of the "remove checked"
  // commands is worked out afresh whenever a menu is about to open.
  ListModel->OnUserCheck = [this] { UpdateSelectAllBox(); };
  ListModel->OnDropPaths = [this](const QStringList& paths) {
    // After the drop event has returned.
    QTimer::singleShot(0, this, [this, paths] { DropPaths(paths); });
  };
  ListView->OnInsertKey = [this] { AddSourceFiles(); };
  ListView->OnDeleteKey = [this] { RemoveChecked(); };
  connect(ListView->header(), &QHeaderView::sectionClicked, this, &TMainWindow::SortByColumn);
  // This has to follow setModel, because the view gets a new selection model there and a
  // connection to an earlier one would be lost.
  connect(ListView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { RefreshPreview(); });
  connect(ListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    UpdateCommandStates();
    // The view reports the position in viewport coordinates, not counting the header, so it is
    // mapped through the viewport and not through the view itself.
    ListMenu->popup(ListView->viewport()->mapToGlobal(pos));
  });
  return left;
}

QWidget* TMainWindow::BuildRight() {
  const TTextSet& t = TextSet(lang_);
  const TWindowTexts& w = WindowTexts(lang_);
  auto* right = new QWidget;
  right->setMinimumWidth(340);
  auto* l = new QVBoxLayout(right);
  l->setContentsMargins(0, 2, 2, 2);
  l->setSpacing(2);

  auto* ph = new QHBoxLayout;
  ph->addWidget(new QLabel(T(w.PreviewHeader), right), 1);
  PreviewMode = new QComboBox(right);
  // The index of an entry is itself the stored preview mode. The order must therefore agree with
  // kPreviewEffect and with the range 0..2 tested when settings or a template are loaded.
  PreviewMode->addItems({T(w.PreviewSource), T(w.PreviewEffect), T(w.PreviewNone)});
  ph->addWidget(PreviewMode);
  l->addLayout(ph);
  Viewer = new TPreviewViewer(right);
  l->addWidget(Viewer, 1);
  // Runs for changes by the user; the loading code blocks the signal and so neither overwrites the
  // stored mode nor builds a preview too early.
  connect(PreviewMode, &QComboBox::currentIndexChanged, this, [this](int mode) {
    state_.Settings.PreviewMode = mode;
    RefreshPreview();
  });

  OptionsArea = new QWidget(right);
  OptionsArea->setFixedHeight(225);
  auto* ol = new QVBoxLayout(OptionsArea);
  ol->setContentsMargins(0, 0, 0, 0);
  ol->setSpacing(0);
  auto* oh = new QHBoxLayout;
  oh->setContentsMargins(0, 0, 0, 0);
  oh->addWidget(new QLabel(T(w.OptionsHeader), OptionsArea), 1);
  auto small = [&](QStyle::StandardPixmap icon, const QString& hint) {
    auto* b = new QToolButton(OptionsArea);
    b->setIcon(style()->standardIcon(icon));
    b->setToolTip(hint);
    b->setAutoRaise(true);
    b->setFixedSize(24, 24);
    oh->addWidget(b);
    return b;
  };
  OptionsButton = small(QStyle::SP_TitleBarShadeButton, T(t.HideOptionsHint));
  LoadTemplateButton = small(QStyle::SP_DialogOpenButton, T(t.LoadTemplateHint));
  SaveTemplateButton = small(QStyle::SP_DialogSaveButton, T(t.SaveTemplateHint));
  ol->addLayout(oh);
  Pages = new TOptionPages(state_.Settings.Job, state_.Frames, lang_, OptionsArea);
  ol->addWidget(Pages, 1);
  l->addWidget(OptionsArea);
  connect(OptionsButton, &QToolButton::clicked, this, &TMainWindow::ToggleOptions);
  connect(LoadTemplateButton, &QToolButton::clicked, this, &TMainWindow::LoadTemplateFile);
  connect(SaveTemplateButton, &QToolButton::clicked, this, &TMainWindow::SaveTemplateFile);
  // Option changes matter to the picture only in effect mode. During loading they are ignored,
  // since LoadTemplateFile refreshes once itself when all the values are in place.
  Pages->OnPreviewChange = [this] {
    if (!loadingSettings_ && PreviewMode->currentIndex() == kPreviewEffect) RefreshPreview();
  };
  Pages->OnRefreshPreview = [this] { RefreshPreview(); };
  Pages->OnSelectFolder = [this] { SelectDestinationFolder(); };
  Pages->OnSelectWatermarkFile = [this] { SelectWatermarkFile(); };
  Pages->OnEditText = [this] { EditText(); };
  Pages->OnSelectFrameFile = [this] { SelectFrameFile(); };
  return right;
}

void TMainWindow::BuildProgressPanel(QLayout* into) {
  const TTextSet& t = TextSet(lang_);
  ProgressPanel = new QWidget(this);
  auto* l = new QHBoxLayout(ProgressPanel);
  l->setContentsMargins(4, 2, 4, 2);
  ProgressBar = new QProgressBar(ProgressPanel);
  ProgressBar->setTextVisible(false);
  ProgressLabel = new QLabel(T(t.ProgressInitial), ProgressPanel);
  ProgressLabel->setMinimumWidth(260);
  StopButton = new QPushButton(T(WindowTexts(lang_).StopRun), ProgressPanel);
  l->addWidget(ProgressBar, 1);
  l->addWidget(ProgressLabel);
  l->addWidget(StopButton);
  // Stays hidden until the run's SetProgress callback shows it; FinishRun hides it again.
  ProgressPanel->hide();
  into->addWidget(ProgressPanel);
  connect(StopButton, &QPushButton::clicked, this, &TMainWindow::StopConvert);
}

void TMainWindow::BuildMenus() {
  const TTextSet& t = TextSet(lang_);
  const TWindowTexts& w = WindowTexts(lang_);
  FileMenu = menuBar()->addMenu(T(w.MenuFile));
  ActAdd = FileMenu->addAction(T(t.MenuAddFiles), this, &TMainWindow::AddSourceFiles);
  ActBrowse = FileMenu->addAction(T(w.MenuBrowse), this, &TMainWindow::BrowseDestination);
  FileMenu->addSeparator();
  ActExit = FileMenu->addAction(T(w.MenuExit), this, &QWidget::close);

  ConvertMenu = menuBar()->addMenu(T(t.MenuConvert));
  ActSelectAll = ConvertMenu->addAction(T(t.MenuSelectAll), this, &TMainWindow::SelectAll);
  ActSelectNone = ConvertMenu->addAction(T(t.MenuSelectNone), this, &TMainWindow::SelectNone);
  ActInvert = ConvertMenu->addAction(T(t.MenuInvertSelection), this, &TMainWindow::InvertSelection);
  ActWider = ConvertMenu->addAction(T(t.MenuSelectWider), this, &TMainWindow::SelectWider);
  ActHigher = ConvertMenu->addAction(T(t.MenuSelectHigher), this, &TMainWindow::SelectHigher);
  ActCustom = ConvertMenu->addAction(T(t.MenuCustomSelection), this, &TMainWindow::ShowCustomSelection);
  ActRemoveChecked = ConvertMenu->addAction(T(t.MenuRemoveChecked), this, &TMainWindow::RemoveChecked);
  ActRemoveAll = ConvertMenu->addAction(T(t.MenuRemoveAll), this, &TMainWindow::RemoveAll);
  ConvertMenu->addSeparator();
  ActStart = ConvertMenu->addAction(T(t.MenuStartConvert), this, &TMainWindow::StartConvert);
  connect(ConvertMenu, &QMenu::aboutToShow, this, &TMainWindow::UpdateCommandStates);

  HelpMenu = menuBar()->addMenu(T(w.MenuHelp));
  ActHelp = HelpMenu->addAction(T(w.MenuHelpContent), this, &TMainWindow::ShowHelp);
  ActHelp->setShortcut(QKeySequence(Qt::Key_F1));
  // With the application-wide context, F1 can also reach the help while another window of the
  // program is active.
  ActHelp->setShortcutContext(Qt::ApplicationShortcut);
  HelpMenu->addSeparator();
  ActHomepage = HelpMenu->addAction(T(w.MenuHomepage), this, &TMainWindow::OpenHomepage);
  ActAbout = HelpMenu->addAction(T(w.MenuAbout), this, &TMainWindow::ShowAbout);

  // The list's pop-up menu: the add command, then the list commands with
  // their shorter captions.
  ListMenu = new QMenu(this);
  // UpdateCommandStates addresses these actions by index: 0 is add, 1 to 6 the selections, 7
  // remove checked, 8 remove all. Separators are not counted. An action inserted here shifts the
  // later ones, so the indexes there must change with it.
  PopupActions << ListMenu->addAction(T(t.MenuAddFiles), this, &TMainWindow::AddSourceFiles);
  ListMenu->addSeparator();
  PopupActions << ListMenu->addAction(T(t.MenuSelectAll), this, &TMainWindow::SelectAll);
  PopupActions << ListMenu->addAction(T(t.MenuSelectNone), this, &TMainWindow::SelectNone);
  PopupActions << ListMenu->addAction(T(t.MenuInvertSelection), this, &TMainWindow::InvertSelection);
  PopupActions << ListMenu->addAction(T(t.PopupSelectWider), this, &TMainWindow::SelectWider);
  PopupActions << ListMenu->addAction(T(t.PopupSelectHigher), this, &TMainWindow::SelectHigher);
  PopupActions << ListMenu->addAction(T(t.MenuCustomSelection), this, &TMainWindow::ShowCustomSelection);
  ListMenu->addSeparator();
  PopupActions << ListMenu->addAction(T(t.PopupRemoveChecked), this, &TMainWindow::RemoveChecked);
  PopupActions << ListMenu->addAction(T(t.PopupRemoveAll), this, &TMainWindow::RemoveAll);
  connect(ListMenu, &QMenu::aboutToShow, this, &TMainWindow::UpdateCommandStates);
}

void TMainWindow::UpdateCommandStates() {
  const bool idle = !ListBusy();
  // The selection commands need both a list that allows them and an idle window; removing checked
  // rows has a condition of its own below.
  const bool any = list_.SelectionCommandsEnabled() && idle;
  for (QAction* a : {ActSelectAll, ActSelectNone, ActInvert, ActWider, ActHigher, ActCustom, ActRemoveAll})
    a->setEnabled(any);
  ActRemoveChecked->setEnabled(idle && list_.RemoveCheckedEnabled());
  ActAdd->setEnabled(idle);
  ToolAdd->setEnabled(idle);
  // Start depends on the run alone; while files are being added the command stays enabled, but
  // StartConvert returns without doing anything.
  ActStart->setEnabled(!Running());
  ToolStart->setEnabled(!Running());
  // The pop-up items: add, five selections, custom, remove checked, remove all.
  PopupActions[0]->setEnabled(idle);
  for (int i = 1; i <= 6; ++i) PopupActions[i]->setEnabled(any);
  PopupActions[7]->setEnabled(ActRemoveChecked->isEnabled());
  PopupActions[8]->setEnabled(any);
}

QString TMainWindow::Homepage() const {
  // The settings file is read afresh at each call, so an edited address is used without a restart.
  // The built-in address serves when the file cannot be loaded and is passed as the default for
  // the key.
  TIniFile ini;
  const std::string fallback = lang_ == lgChinese ? "https://lumora.example.org/zh/" : "https://lumora.example.org/";
  if (!ini.Load(options_.Folders.UserFolder + kSettingsFileName)) return Q(fallback);
  return Q(ini.ReadString("WINDOW", lang_ == lgChinese ? "HomepageZh" : "Homepage", fallback));
}

// ---------------------------------------------------------------- source list
QString TMainWindow::AddDialogFilter() const {
  const TTextSet& t = TextSet(lang_);
  QStringList filters;
  // Qt separates patterns with spaces, so a list such as "*.a;*.b" becomes "*.a *.b". This entry
  // comes first and is thus the one the dialog starts with.
  filters << T(t.FilterAllSupported) + QStringLiteral(" (") +
                 QString::fromLatin1(kAllSupportedPatterns).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                 QStringLiteral(")");
  filters << T(t.FilterAllFiles) + QStringLiteral(" (*)");
  for (const TIEFileFormatInfo* f : IEFileFormats()) {
    // Formats without a reader cannot be opened as a source, and one without extensions would give
    // an empty pair of parentheses; both are left out.
    if (!f->Reader) continue;
    QStringList patterns;
    for (const std::string& e : f->ExtensionList()) patterns << QStringLiteral("*.") + Q(e).toLower();
    if (patterns.isEmpty()) continue;
    filters << Q(f->Description) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
  }
  return filters.join(QStringLiteral(";;"));
}

void TMainWindow::AddSourceFiles() {
  if (ListBusy()) return;
  const QStringList files = Shell.ChooseFiles(this, T(TextSet(lang_).AddDialogTitle),
                                              Q(state_.Settings.AddFolder), AddDialogFilter());
  if (files.isEmpty()) return;
  // Only the first file decides the folder in which the next add dialog starts. A cancelled dialog
  // has returned above and leaves the folder as it was.
  state_.Settings.AddFolder = S(FolderOfFile(files.first()));
  AddPaths(files);
}

void TMainWindow::DropPaths(const QStringList& paths) {
  // Tested again here because the drop was put off to a later event, and an add or a run may have
  // begun in between.
  if (ListBusy()) return;
  std::vector<std::string> all;
  for (const QString& p : ExpandDroppedPaths(paths)) all.push_back(S(p));
  QStringList readable;
  // Dropped paths are narrowed down by ReadableOnly before they are added, while files picked in
  // the dialog go to AddPaths as they are.
  for (const std::string& p : TSourceList::ReadableOnly(all)) readable << Q(p);
  AddPaths(readable);
}

void TMainWindow::AddPaths(const QStringList& paths) {
  if (ListBusy() || paths.isEmpty()) return;
  // Must be set before the first event is processed below: processEvents can deliver a close or a
  // click on Start, and this flag makes closeEvent wait and StartConvert refuse.
  adding_ = true;
  UpdateCommandStates();
  std::vector<std::string> v;
  v.reserve(size_t(paths.size()));
  for (const QString& p : paths) v.push_back(S(p));
  // Has to be read before the add, as it decides between a grayed and a checked header box
  // afterwards.
  const bool hadRows = !list_.Empty();
  // The window stays responsive while headers are read: rows added so far
  // are shown and events handled about every 30 ms.
  QElapsedTimer tick;
  tick.start();
  list_.OnProcessMessages = [this, &tick] {
    if (tick.elapsed() < 30) return;
    ListModel->ShowAddedRows();
    QCoreApplication::processEvents();
    tick.restart();
  };
  int added = 0;
  try {
    added = list_.AddFiles(v);
  } catch (...) {
    // The exception stops here so that the steps below still run; otherwise adding_ would stay set
    // and the window would refuse to close.
    added = 0;
  }
  // The callback refers to the local timer, so it must be gone before this method returns.
  list_.OnProcessMessages = nullptr;
  ListModel->ShowAddedRows();
  // Treats new rows as checked: rows added to an empty list make the box checked, while rows
  // joining others under an unchecked box make it grayed. A box that is already checked stays so.
  if (added > 0 && SelectAllBox->State() != csChecked) SelectAllBox->SetState(hadRows ? csGrayed : csChecked);
  adding_ = false;
  UpdateCommandStates();
  if (closeWhenIdle_) close();
}

void TMainWindow::UpdateSelectAllBox() { SelectAllBox->SetState(list_.SelectAllState()); }

// The common ending of commands whose result can be a mixture of checked and unchecked rows.
// SelectAll and SelectNone know the outcome and set the header box directly.
void TMainWindow::ChecksChanged() {
  ListModel->ChecksChanged();
  UpdateSelectAllBox();
  UpdateCommandStates();
}

void TMainWindow::SelectAll() {
  if (ListBusy()) return;
  list_.SelectAll();
  ListModel->ChecksChanged();
  SelectAllBox->SetState(csChecked);
}

void TMainWindow::SelectNone() {
  if (ListBusy()) return;
  list_.SelectNone();
  ListModel->ChecksChanged();
  SelectAllBox->SetState(csUnchecked);
}

void TMainWindow::InvertSelection() {
  if (ListBusy()) return;
  list_.InvertSelection();
  ListModel->ChecksChanged();
  // A grayed box stays grayed because inverting a mixture leaves a mixture: 3 of 5 rows checked
  // become 2 of 5.
  const TCheckState s = SelectAllBox->State();
  if (s != csGrayed) SelectAllBox->SetState(s == csChecked ? csUnchecked : csChecked);
}

void TMainWindow::SelectWider() {
  if (ListBusy()) return;
  list_.SelectWider();
  ChecksChanged();
}

void TMainWindow::SelectHigher() {
  if (ListBusy()) return;
  list_.SelectHigher();
  ChecksChanged();
}

void TMainWindow::ShowCustomSelection() {
  // The window is created at the first call and then reused; the destructor deletes it.
  if (!custom_) {
    custom_ = new TCustomSelectionWindow(lang_, this);
    custom_->OnApply = [this](const TCustomSelection& c) {
      // The window can still be open when an add or a run begins, so the check is made at each
      // Apply and not just when it is shown.
      if (ListBusy()) return;
      list_.CustomSelection(c);
      ChecksChanged();
    };
  }
  custom_->show();
  custom_->raise();
}

void TMainWindow::RemoveChecked() {
  if (ListBusy() || !list_.RemoveCheckedEnabled()) return;
  RemoveRows(true);
}

void TMainWindow::RemoveAll() {
  if (ListBusy() || list_.Empty()) return;
  RemoveRows(false);
}

void TMainWindow::RemoveRows(bool onlyChecked) {
  const TTextSet& t = TextSet(lang_);
  const QString question = T(onlyChecked ? t.RemoveCheckedQuestion : t.RemoveAllQuestion);
  TRemovalAnswer answer;
  // If ConfirmRemoval is set, it answers in place of the dialog, including whether the files are
  // to be deleted as well.
  if (ConfirmRemoval) {
    answer = ConfirmRemoval(question);
  } else {
    TRemovalDialog dialog(lang_, question, this);
    answer.Confirmed = dialog.exec() == QDialog::Accepted;
    answer.DeleteFiles = dialog.DeleteBox->isChecked();
  }
  if (!answer.Confirmed) return;
  // The paths must be gathered while the rows still exist. The list is emptied next, and the
  // deletion afterwards works from this copy.
  std::vector<std::string> files;
  for (const TSourceRow& row : list_.Rows())
    if (!onlyChecked || row.Checked) files.push_back(row.FullPath());
  if (onlyChecked)
    list_.RemoveChecked(false);
  else
    list_.RemoveAll(false);
  // Deleted files go to the desktop's trash; only where there is none are
  // they deleted for good. A file that cannot be removed stays silently.
  if (answer.DeleteFiles) {
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
      QFile file(Q(*it));
      // remove() is tried only after moveToTrash() has failed; its result is not used, and the row
      // has already left the list either way.
      if (!file.moveToTrash()) file.remove();
    }
  }
  ListModel->Reload();
  // No checked row can be left at this point: either the checked ones were removed or the list is
  // empty.
  SelectAllBox->SetState(csUnchecked);
  Viewer->Clear();
  UpdateCommandStates();
}

void TMainWindow::SortByColumn(int column) {
  if (ListBusy()) return;
  list_.SortByColumn(column);
  ListModel->Reload();
  ListView->header()->setSortIndicatorShown(true);
  // The direction is read back from the list after sorting, so the arrow follows the order the
  // list has chosen. The indicator is hidden until the first sort.
  ListView->header()->setSortIndicator(column, list_.SortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// ---------------------------------------------------------------- preview
void TMainWindow::RefreshPreview() {
  const QModelIndexList rows = ListView->selectionModel() ? ListView->selectionModel()->selectedRows()
                                                          : QModelIndexList();
  // A preview needs exactly one selected row. The row number is also compared with the list,
  // because a selection that lags behind a shortened list would index past the end of Rows().
  if (rows.size() != 1 || rows.first().row() >= list_.Count()) {
    Viewer->Clear();
    return;
  }
  TPreviewInput in;
  in.SourcePath = list_.Rows()[size_t(rows.first().row())].FullPath();
  in.Mode = PreviewMode->currentIndex();
  in.ViewWidth = Viewer->width();
  in.ViewHeight = Viewer->height();
  // Job and frames are passed by address, so the picture is built from the settings as they stand
  // now, including changes not yet saved. The size is that of the viewer at this moment.
  in.Job = &state_.Settings.Job;
  in.Frames = &state_.Frames;
  in.TextWatermarkFolder = options_.Folders.UserFolder;
  Viewer->SetPicture(previewBuilder_.Build(in));
}

// ---------------------------------------------------------------- commands
void TMainWindow::BrowseDestination() {
  const ConversionJob& job = state_.Settings.Job;
  std::string folder;
  // When results go beside their sources there is no single destination, so the folder of the
  // first checked row stands for it. With no row checked the folder stays empty and the message
  // below appears.
  if (job.UseSourceFolder) {
    for (const TSourceRow& row : list_.Rows())
      if (row.Checked) {
        folder = row.Folder;
        break;
      }
  } else {
    folder = job.DestinationFolder;
  }
  if (!folder.empty() && QFileInfo(Q(folder)).isDir()) {
    Shell.OpenUrl(QUrl::fromLocalFile(Q(folder)));
    return;
  }
  const TTextSet& t = TextSet(lang_);
  Shell.MessageBox(this, T(t.CaptionWarning), miWarning, QStringLiteral("\"") + Q(folder) + QStringLiteral("\" ") +
                                                             T(t.NotExists),
                   mbOK);
}

void TMainWindow::ShowHelp() {
  QString file = Q(options_.Folders.ShareFolder) + QString::fromLatin1(kHelpFileName);
#ifdef LUMORA_SOURCE_DIR
  // Not installed yet: the page in the source tree.
  if (!QFileInfo::exists(file)) {
    const QString source = QStringLiteral(LUMORA_SOURCE_DIR "/ui/share/") + QString::fromLatin1(kHelpFileName);
    // The source tree is used only with the default share folder; with a different folder in the
    // options, a missing page leads to the message.
    if (QFileInfo::exists(source) && options_.Folders.ShareFolder == DefaultShareFolder()) file = source;
  }
#endif
  if (QFileInfo(file).isFile()) {
    Shell.OpenUrl(QUrl::fromLocalFile(file));
    return;
  }
  Shell.MessageBox(this, T(TextSet(lang_).CaptionWarning), miWarning, Q(HelpMissingMessage(lang_)), mbOK);
}

void TMainWindow::OpenHomepage() {
  const QString page = Homepage();
  const QUrl url = QUrl::fromUserInput(page);
  // An invalid address is not passed to Shell at all; it and an address that fails to open end in
  // the same message.
  if (url.isValid() && Shell.OpenUrl(url)) return;
  // No program opens it: say so instead of the program chooser.
  const TTextSet& t = TextSet(lang_);
  Shell.MessageBox(this, T(t.CaptionWarning), miWarning, QStringLiteral("\"") + page + QStringLiteral("\" ") +
                                                             T(t.NotExists),
                   mbOK);
}

void TMainWindow::ShowAbout() {
  TAboutDialog about(lang_, Q(ProductTitle(lang_, options_.Edition)), Homepage(),
                     QStringLiteral("support@lumora.example.org"), this);
  about.exec();
}

void TMainWindow::SelectDestinationFolder() {
  const QString current = Q(state_.Settings.Job.DestinationFolder);
  // A destination that does not exist yet is not offered as the starting point; the dialog then
  // gets an empty folder.
  const QString start = QFileInfo(current).isDir() ? current : QString();
  const QString chosen = Shell.ChooseFolder(this, start);
  if (chosen.isEmpty() || !QFileInfo(chosen).isDir()) return;
  Pages->Destination->setEditText(chosen);
}

void TMainWindow::ToggleOptions() {
  const TTextSet& t = TextSet(lang_);
  optionsShown_ = !optionsShown_;
  Pages->setVisible(optionsShown_);
  // 225 repeats the height set in BuildRight and must change with it. The 27 pixels left when
  // folded hold the header row with its 24-pixel buttons, so the options can be unfolded again.
  OptionsArea->setFixedHeight(optionsShown_ ? 225 : 27);
  OptionsButton->setIcon(style()->standardIcon(optionsShown_ ? QStyle::SP_TitleBarShadeButton
                                                             : QStyle::SP_TitleBarUnshadeButton));
  OptionsButton->setToolTip(T(optionsShown_ ? t.HideOptionsHint : t.ShowOptionsHint));
}

QString TMainWindow::TemplateFolder() const { return Q(TemplateDialogFolder(state_.Settings, options_.Folders)); }

void TMainWindow::SaveTemplateFile() {
  const TTextSet& t = TextSet(lang_);
  // The folder is created first so that the dialog can open in it even before a template has ever
  // been saved.
  QDir().mkpath(TemplateFolder());
  QString file = Shell.ChooseSaveFile(this, T(t.SaveTemplateTitle), TemplateFolder(), QtFilter(t.SaveTemplateFilter));
  if (file.isEmpty()) return;
  // Desktop's dialog adds a suffix itself, but another ChooseSaveFile may return a bare name. A
  // name such as "a.b" counts as having the suffix "b" and is kept.
  if (QFileInfo(file).suffix().isEmpty()) file += QString::fromLatin1(kTemplateExtension);
  if (!SaveTemplate(S(file), state_.Settings))
    Shell.MessageBox(this, T(t.CaptionError), miError, QStringLiteral("\"") + file + QStringLiteral("\""), mbOK);
}

void TMainWindow::LoadTemplateFile() {
  const TTextSet& t = TextSet(lang_);
  const QString file = Shell.ChooseFile(this, T(t.OpenTemplateTitle), TemplateFolder(), QtFilter(t.OpenTemplateFilter));
  if (file.isEmpty()) return;
  // Holds back the refreshes that the pages would ask for while they are being filled; the single
  // RefreshPreview at the end covers them.
  loadingSettings_ = true;
  LoadTemplate(S(file), state_.Settings, state_.Frames.Count());
  // The destination history is the window's own, so loading a template keeps it.
  Pages->Load(state_.DestinationHistory);
  {
    // As at start-up, the handler must not write back the index, which would replace an
    // out-of-range mode in state_ with -1.
    const QSignalBlocker block(PreviewMode);
    const int mode = state_.Settings.PreviewMode;
    PreviewMode->setCurrentIndex(mode >= 0 && mode <= 2 ? mode : -1);
  }
  loadingSettings_ = false;
  RefreshPreview();
}

void TMainWindow::SelectWatermarkFile() {
  QString folder = Q(state_.Settings.WatermarkFolder);
  // Until a watermark file has been chosen once, the dialog starts in the user folder; later it
  // starts where the last file was found.
  if (folder.isEmpty()) folder = Q(options_.Folders.UserFolder);
  const QString file = Shell.ChooseFile(this, T(WindowTexts(lang_).WatermarkDialogTitle), folder, AddDialogFilter());
  if (file.isEmpty()) return;
  Pages->WatermarkFile->setText(file);
  state_.Settings.WatermarkFolder = S(FolderOfFile(file));
}

void TMainWindow::EditText() {
  std::string summary;
  // After Cancel the summary line and the preview stay as they are.
  if (!EditTextWatermark(*this, summary)) return;
  Pages->TextSummary->setText(Q(summary));
  // The preview draws the text watermark from the new "Wpng.w".
  if (PreviewMode->currentIndex() == kPreviewEffect) RefreshPreview();
}

void TMainWindow::SelectFrameFile() {
  const int i = state_.Settings.Job.FrameIndex;
  QString folder;
  // The index may lie outside the frame list; it is tested before use, and the dialog then starts
  // without a folder.
  if (i >= 0 && i < state_.Frames.Count()) folder = FolderOfFile(Q(state_.Frames.Entries[size_t(i)].Path));
  const QString file = Shell.ChooseFile(this, T(WindowTexts(lang_).WatermarkDialogTitle), folder, AddDialogFilter());
  if (file.isEmpty()) return;
  // If the path is not accepted, the frame list and the preview are left alone.
  if (!state_.Frames.SetCustomPath(S(file))) return;
  Pages->ReloadFrames();
  if (PreviewMode->currentIndex() == kPreviewEffect) RefreshPreview();
}

// ---------------------------------------------------------------- run
TRunWindow TMainWindow::MakeRunWindow() {
  // These callbacks capture the window and touch its widgets, so they must be called on the GUI
  // thread and not after the window is gone; the destructor resets the runner for that reason.
  TRunWindow w;
  w.MessageBox = [this](const std::string& caption, TMessageIcon icon, const std::string& text,
                        TMessageButtons buttons) {
    return Shell.MessageBox(this, Q(caption), icon, Q(text), buttons);
  };
  w.SetStatus = [this](const std::string& text) {
    ProgressLabel->setText(Q(text));
    // An empty text brings the status pane back to its "ready" wording, while the progress label
    // simply goes blank.
    StatusPane->setText(text.empty() ? T(TextSet(lang_).StatusReady) : Q(text));
  };
  w.SetProgress = [this](bool shown, int completed, int total) {
    ProgressPanel->setVisible(shown);
    // A range of 0..0 would make Qt show a busy indicator, so the maximum is at least 1. With 5
    // completed of 4 the value is clamped to 4; with 0 of 0 it is 0 in a range of 0..1.
    ProgressBar->setRange(0, std::max(1, total));
    ProgressBar->setValue(std::clamp(completed, 0, std::max(1, total)));
  };
  // Returns the live job, so a caller sees option changes made after the run was started.
  w.CurrentJob = [this]() -> const ConversionJob& { return state_.Settings.Job; };
  return w;
}

void TMainWindow::StartConvert() {
  // A second Start while a run goes on is refused.
  if (Running() || adding_) return;
  TRunSetup setup;
  setup.Job = state_.Settings.Job;
  setup.Language = lang_;
  setup.DataFolder = options_.Folders.UserFolder;
  setup.Frames = state_.Frames.Entries;
  setup.DestinationHistory = state_.DestinationHistory;
  setup.Composition = Composition;
  setup.StartPauseMs = options_.RunStartPauseMs;
  // The list is locked before the worker starts, since the runner was built with list_. FinishRun
  // unlocks it.
  ListModel->SetLocked(true);
  runner_->Start(std::move(setup));
  // StopConvert may have disabled the button in an earlier run.
  StopButton->setEnabled(true);
  UpdateCommandStates();
}

void TMainWindow::StopConvert() {
  if (!Running()) return;
  runner_->Stop();
  // Stopping takes effect only when the run winds down and FinishRun is called; until then a
  // further click would have nothing to add.
  StopButton->setEnabled(false);
}

void TMainWindow::FinishRun() {
  const TRunOutcome& out = runner_->Outcome();
  ListModel->SetLocked(false);
  // Only a run that really converted hands back a history and a destination folder; after another
  // outcome the settings and the pages keep their values. state_ is updated first, and the pages
  // are then set from it.
  if (out.Start == srConverted) {
    state_.DestinationHistory = out.DestinationHistory;
    state_.Settings.Job.DestinationFolder = out.DestinationFolder;
    Pages->SetDestinationHistory(state_.DestinationHistory, out.DestinationFolder);
  }
  ProgressPanel->hide();
  StatusPane->setText(T(TextSet(lang_).StatusReady));
  UpdateCommandStates();
  emit RunFinished();
  // Carries out the close that closeEvent put off, after the list is unlocked and the outcome is
  // stored, so that the destructor saves the new history.
  if (closeWhenIdle_) close();
}

}  // namespace lumora::ui
