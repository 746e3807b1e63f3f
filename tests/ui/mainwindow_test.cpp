// The main window: start-up state in both languages, the commands of the
// banner and the menus, the format-change rule, templates and settings.
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMenuBar>
#include <QSignalSpy>
#include <QtTest>

#include "app/job/texts.h"
#include "tests/ui/ui_test_util.h"
#include "ui/window/fonts.h"

using namespace lumora;
using namespace lumora::ui;
using lumora::uitest::TWindowRig;

// Qt Test runs the private slots as test cases in the order they are declared. Each one builds its
// own TWindowRig, so no window state passes from one to the next. The rig supplies the folders
// User, Work and Share, answers file and folder dialogs from its Next fields, and records messages
// and opened addresses instead of showing them.
class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void startUpEnglish();
  void startUpChinese();
  void windowFontsAreInstalledFaces();
  void freshInstallDefaults();
  void formatChangeRule();
  void formatChangeRestoresRememberedIndex();
  void browseDestination();
  void helpPageAndF1();
  void homepageAndAbout();
  void selectDestinationFolder();
  void hideShowOptionsNotStored();
  void templatesRoundTrip();
  void watermarkAndFrameDialogs();
  void editTextCallsTheEditorHook();
  void startTimerIsTwoSecondOneShot();
  void garbageSettingsGiveDefaults();
  void settingsWrittenAtShutDown();
  void exitCloses();
  void writerOptionsOnTheGeneralPage();
};

// Texts are compared literally, including the ampersands that mark access keys and the padding
// spaces, so a change of wording in the program has to be repeated here.
void MainWindowTest::startUpEnglish() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  QCOMPARE(w.windowTitle(), QStringLiteral("Lumora V4.7.6"));
  QCOMPARE(w.StatusPane->text(), QStringLiteral("Ready"));
  QCOMPARE(w.size(), QSize(860, 590));
  // The start height equals the minimum height, so the window can be made taller or narrower from
  // its first size, but not lower.
  QCOMPARE(w.minimumSize(), QSize(800, 590));
  QCOMPARE(w.ToolAdd->text(), QStringLiteral("Add Source Files"));
  QCOMPARE(w.ToolBrowse->text(), QStringLiteral("Browse Destination"));
  QCOMPARE(w.ToolStart->text(), QStringLiteral("Start Convert"));
  QCOMPARE(w.ToolHelp->text(), QStringLiteral("Help"));
  QCOMPARE(w.ToolHomepage->text(), QStringLiteral("Homepage"));
  QCOMPARE(w.ToolAdd->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  // The window is not shown in this test, so isVisible() would be false for all of its widgets.
  // isHidden() tells whether this widget itself is hidden.
  QVERIFY(w.AdvertisingArea() && w.AdvertisingArea()->isHidden());
  QCOMPARE(w.FileMenu->title(), QStringLiteral("  &File  "));
  QCOMPARE(w.ConvertMenu->title(), QStringLiteral("  &Convert  "));
  QCOMPARE(w.HelpMenu->title(), QStringLiteral("  &Help  "));
  QCOMPARE(w.ActAdd->text(), QStringLiteral("&Add Source Files"));
  QCOMPARE(w.ActBrowse->text(), QStringLiteral("&Browse Destination"));
  QCOMPARE(w.ActExit->text(), QStringLiteral("E&xit"));
  QCOMPARE(w.ActStart->text(), QStringLiteral("S&tart Convert"));
  QCOMPARE(w.ActHelp->text(), QStringLiteral("&Help Content"));
  QCOMPARE(w.ActHelp->shortcut(), QKeySequence(Qt::Key_F1));
  QCOMPARE(w.ActHomepage->text(), QStringLiteral("Home&page"));
  QCOMPARE(w.ActAbout->text(), QStringLiteral("&About"));
  QCOMPARE(w.ActSelectAll->text(), QStringLiteral("Select &All"));
  QCOMPARE(w.ActRemoveChecked->text(), QStringLiteral("Remove &Selection"));
  QCOMPARE(w.Pages->count(), 5);
  const QStringList pages = {"General", "Resize", "Effects", "Watermark", "Frame"};
  // Tabs are checked by position, because other code and tests address the pages by index.
  for (int i = 0; i < 5; ++i) QCOMPARE(w.Pages->tabText(i), pages[i]);
  QCOMPARE(w.PreviewMode->count(), 3);
  QCOMPARE(w.PreviewMode->itemText(0), QStringLiteral("Source"));
  QCOMPARE(w.PreviewMode->itemText(1), QStringLiteral("Effect"));
  QCOMPARE(w.PreviewMode->itemText(2), QStringLiteral("None"));
  QCOMPARE(w.OptionsButton->toolTip(), QStringLiteral("Hide Options"));
  QCOMPARE(w.LoadTemplateButton->toolTip(), QStringLiteral("Load template"));
  QCOMPARE(w.SaveTemplateButton->toolTip(), QStringLiteral("Save as template"));
  QCOMPARE(w.Pages->SelectFolder->toolTip(), QStringLiteral("Select Folder"));
  QCOMPARE(w.Pages->SelectWatermark->toolTip(), QStringLiteral("Select watermark file"));
  QCOMPARE(w.Pages->SelectFrame->toolTip(), QStringLiteral("Select frame file"));
  QCOMPARE(w.Pages->EditText->text(), QStringLiteral("Edit text"));
  QCOMPARE(w.Pages->RefreshPreview->text(), QStringLiteral("Refresh preview"));
  QCOMPARE(w.Pages->Range->toolTip(), QStringLiteral("0 - 255"));
  QCOMPARE(w.Pages->Opacity->toolTip(), QStringLiteral("0 - 255"));
  // The leading spaces belong to the header text: five in English, four in Chinese.
  QCOMPARE(w.ListModel->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("     File"));
  QCOMPARE(w.ListModel->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Size"));
  QCOMPARE(w.ListModel->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Path"));
  QVERIFY(w.ProgressPanel->isHidden());
  QCOMPARE(w.ProgressLabel->text(), QStringLiteral("正在转换..."));
  QCOMPARE(w.Pages->Format->itemText(0), QStringLiteral("As Original"));
  QCOMPARE(w.Pages->Filter->itemText(0), QStringLiteral("None  (fastest, lowest quality)"));
}

// Covers the texts that differ by language. Access keys stand in brackets behind the Chinese
// words, since a Chinese character cannot serve as a key.
void MainWindowTest::startUpChinese() {
  TWindowRig rig(lgChinese);
  TMainWindow& w = *rig.Window;
  QCOMPARE(w.windowTitle(), QStringLiteral("Pelisto Version4.7.6"));
  QCOMPARE(w.StatusPane->text(), QStringLiteral("准备"));
  QCOMPARE(w.ToolAdd->text(), QStringLiteral("添加图片源文件"));
  QCOMPARE(w.ToolBrowse->text(), QStringLiteral("打开目的文件夹"));
  QCOMPARE(w.ToolStart->text(), QStringLiteral("开始转换"));
  QCOMPARE(w.ToolHelp->text(), QStringLiteral("帮 助"));
  QCOMPARE(w.ToolHomepage->text(), QStringLiteral("主 页"));
  QCOMPARE(w.FileMenu->title(), QStringLiteral("  文件(&F) "));
  QCOMPARE(w.ConvertMenu->title(), QStringLiteral("  操作(&C) "));
  QCOMPARE(w.HelpMenu->title(), QStringLiteral("  帮助(&H) "));
  QCOMPARE(w.ActAdd->text(), QStringLiteral("添加图片源文件(&A)"));
  QCOMPARE(w.ActBrowse->text(), QStringLiteral("打开目的文件夹(&O)"));
  QCOMPARE(w.ActExit->text(), QStringLiteral("退出(&X)"));
  QCOMPARE(w.ActHelp->text(), QStringLiteral("帮助主题(&H)"));
  QCOMPARE(w.ActHomepage->text(), QStringLiteral("主页(&P)"));
  QCOMPARE(w.ActAbout->text(), QStringLiteral("关于(&A)"));
  // The same command has a longer text in the menu bar than in the popup menu, so both are
  // checked.
  QCOMPARE(w.ActWider->text(), QStringLiteral("选择宽度大的源文件(&W)"));
  // Popup entries are addressed by position, so an entry added or moved before this one shifts the
  // index.
  QCOMPARE(w.PopupActions[4]->text(), QStringLiteral("选择宽度大的(&W)"));
  QCOMPARE(w.PopupActions[7]->text(), QStringLiteral("移除选择(&S)"));
  const QStringList pages = {"常规", "尺寸", "效果", "水印", "边框"};
  for (int i = 0; i < 5; ++i) QCOMPARE(w.Pages->tabText(i), pages[i]);
  QCOMPARE(w.PreviewMode->itemText(1), QStringLiteral("转换后效果"));
  QCOMPARE(w.OptionsButton->toolTip(), QStringLiteral("隐藏转换设置"));
  QCOMPARE(w.Pages->Format->itemText(0), QStringLiteral("原始格式"));
  QCOMPARE(w.Pages->EditText->text(), QStringLiteral("编辑文字水印"));
  QCOMPARE(w.ListModel->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("    文件"));
  // The tooltip names what the next click will do. Toggling must therefore set it again, and in
  // the window's language.
  w.ToggleOptions();
  QCOMPARE(w.OptionsButton->toolTip(), QStringLiteral("显示转换设置"));
}

// WindowFont must return the family that is really used, not the name asked for. Qt would accept
// an unknown family name and silently draw with some other face.
void MainWindowTest::windowFontsAreInstalledFaces() {
  const QStringList families = QFontDatabase::families();
  for (TLanguage lang : {lgChinese, lgEnglish}) {
    const QFont f = WindowFont(lang);
    QVERIFY2(!f.family().isEmpty(), "fontconfig resolved no face");
    QVERIFY2(families.contains(f.family()), qPrintable(f.family()));
    // Chinese gets 9 points and English 8.
    QCOMPARE(f.pointSize(), lang == lgChinese ? 9 : 8);
  }
  // "宋体" is a Chinese face: the substitute must cover Chinese text.
  const QFont zh = WindowFont(lgChinese);
  QVERIFY2(QFontDatabase::writingSystems(zh.family()).contains(QFontDatabase::SimplifiedChinese),
           qPrintable(zh.family()));
  TWindowRig rig(lgChinese);
  // Checks that the window really takes the font that WindowFont chose.
  QCOMPARE(rig.Window->font().family(), zh.family());
}

// With no stored settings the widgets must show the built-in defaults. The job is checked as well,
// because some defaults have no visible control at this point.
void MainWindowTest::freshInstallDefaults() {
  TWindowRig rig;
  TOptionPages& p = *rig.Window->Pages;
  QCOMPARE(p.Format->currentIndex(), 0);
  QCOMPARE(p.Color->currentText(), QStringLiteral("True Color"));
  QVERIFY(p.AutoRename->isChecked());
  // Format 0 is "As Original", which has neither a quality list nor ICO transparency, so both
  // controls start hidden.
  QVERIFY(p.Quality->isHidden());
  QVERIFY(p.Transparent->isHidden());
  QCOMPARE(p.TargetWidth->value(), 640);
  QCOMPARE(p.TargetHeight->value(), 480);
  QVERIFY(p.SizeModes[2]->isChecked());
  QCOMPARE(p.Scale->value(), 100);
  QCOMPARE(p.Filter->currentIndex(), 0);
  QCOMPARE(p.Opacity->value(), 255);
  QCOMPARE(p.WatermarkScale->value(), 100);
  QVERIFY(p.Positions[4]->isChecked());
  QVERIFY(!p.Frame->isChecked());
  // Tone mode 2 is "no change". It needs no amount, so the value box is hidden.
  QVERIFY(p.Brightness.Modes[2]->isChecked());
  QVERIFY(p.Brightness.Value->isHidden());
  const ConversionJob& job = rig.Window->Job();
  // These are list positions, not qualities. The JPEG list runs from 10 to 100 in steps of 5, so
  // index 16 is 10 + 16 * 5 = 90.
  QCOMPARE(job.JpegQualityIndex, 16);
  QCOMPARE(job.PngCompressionIndex, 5);
  QCOMPARE(job.TiffCompressionIndex, 5);
  QCOMPARE(job.BrightnessMode, kToneNoChange);
}

// The format decides which option controls appear. One list box serves as JPEG quality, PNG
// compression and TIFF compression, so its label and items change with the format.
void MainWindowTest::formatChangeRule() {
  TWindowRig rig;
  TOptionPages& p = *rig.Window->Pages;
  ConversionJob& job = rig.Window->Job();
  // Label and items are compared only when quality is true; in the other rows they are fillers.
  struct Row {
    int format;
    bool quality;
    const char* label;
    int items;
    bool transparent;
  };
  const Row rows[] = {{kOutJPEG, true, "Quality:", 19, false}, {kOutPNG, true, "Compression:", 10, false},
                      {kOutTIF, true, "Compression:", 7, false}, {kOutICO, false, "", 0, true},
                      {kOutBMP, false, "", 0, false},           {kOutAsOriginal, false, "", 0, false}};
  for (const Row& r : rows) {
    // The output format constants double as positions in the format list, so reordering that list
    // would break stored settings and these rows.
    p.Format->setCurrentIndex(r.format);
    QCOMPARE(job.OutputFormat, r.format);
    QCOMPARE(!p.Quality->isHidden(), r.quality);
    QCOMPARE(!p.QualityLabel->isHidden(), r.quality);
    if (r.quality) {
      QCOMPARE(p.QualityLabel->text(), QString::fromUtf8(r.label));
      QCOMPARE(p.Quality->count(), r.items);
    }
    QCOMPARE(!p.Transparent->isHidden(), r.transparent);
  }
  // The range box only while the ICO transparency box is checked.
  p.Format->setCurrentIndex(kOutICO);
  // Clearing the box first gives a known state and makes the later setChecked(true) a real change.
  // Qt sends no toggled signal when the state stays the same.
  p.Transparent->setChecked(false);
  QVERIFY(p.Range->isHidden());
  p.Transparent->setChecked(true);
  QVERIFY(!p.Range->isHidden());
  QVERIFY(job.IcoTransparencyActive());
  // The transparency box is still checked here. The range box must disappear all the same, and the
  // job must report transparency as inactive, because both the format and the box count.
  p.Format->setCurrentIndex(kOutPNG);
  QVERIFY(p.Range->isHidden());
  QVERIFY(!job.IcoTransparencyActive());
  // TIFF_PACKBITS passes code 8; JPEG items read "10".."100".
  p.Format->setCurrentIndex(kOutTIF);
  p.Quality->setCurrentIndex(6);
  QCOMPARE(p.Quality->currentText(), QStringLiteral("TIFF_PACKBITS"));
  // The list index is 6, but the value passed on is 8, so an index must not be used as a
  // compression code.
  QCOMPARE(job.TiffCompression(), 8);
  p.Format->setCurrentIndex(kOutJPEG);
  // JPEG was not touched since the start, so it still shows its own default and not the index 6
  // just chosen for TIFF.
  QCOMPARE(p.Quality->currentText(), QStringLiteral("90"));
  QCOMPARE(p.Quality->itemText(0), QStringLiteral("10"));
}

// The shared list box keeps a separate index for each format. Switching must store the old
// format's choice before the list is refilled, or the refill would overwrite it.
void MainWindowTest::formatChangeRestoresRememberedIndex() {
  TWindowRig rig;
  TOptionPages& p = *rig.Window->Pages;
  p.Format->setCurrentIndex(kOutJPEG);
  // Index 3 is 10 + 3 * 5 = 25.
  p.Quality->setCurrentIndex(3);  // "25"
  p.Format->setCurrentIndex(kOutPNG);
  // PNG shows its default 5, not the 3 just picked for JPEG.
  QCOMPARE(p.Quality->currentIndex(), 5);
  p.Quality->setCurrentIndex(9);
  p.Format->setCurrentIndex(kOutJPEG);
  QCOMPARE(p.Quality->currentText(), QStringLiteral("25"));
  // The job turns the remembered index into the quality itself.
  QCOMPARE(rig.Window->Job().JpegQuality(), 25);
  p.Format->setCurrentIndex(kOutPNG);
  QCOMPARE(p.Quality->currentIndex(), 9);
}

// Goes through the tool button, the menu action and the method itself, which must all behave
// alike.
void MainWindowTest::browseDestination() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  // Source-folder output without a checked row: the warning quotes "".
  w.Pages->SourceFolder->setChecked(true);
  w.ToolBrowse->click();
  QCOMPARE(rig.Messages.size(), size_t(1));
  QCOMPARE(rig.Messages[0].Caption, QStringLiteral("Warning"));
  QCOMPARE(rig.Messages[0].Icon, miWarning);
  QCOMPARE(rig.Messages[0].Text, QStringLiteral("\"\" not exists!"));
  // A destination that exists opens in the file manager.
  w.Pages->SourceFolder->setChecked(false);
  // Source-folder output has to be off first, because it takes precedence over the destination
  // typed here.
  w.Pages->Destination->setEditText(rig.Work);
  w.ActBrowse->trigger();
  QCOMPARE(rig.Opened.size(), size_t(1));
  QCOMPARE(rig.Opened[0], QUrl::fromLocalFile(rig.Work));
  // A missing one gives the warning with its name.
  w.Pages->Destination->setEditText(rig.Work + "gone");
  w.BrowseDestination();
  // Messages pile up in the rig for the whole test, so the newest one is read from the back.
  QCOMPARE(rig.Messages.back().Text, "\"" + rig.Work + "gone\" not exists!");
  // With source-folder output the folder of the first checked row.
  rig.NextFiles = {rig.Bmp("a.bmp", 4, 4)};
  // The added row is checked from the start; the browse below relies on it to find a folder.
  w.AddSourceFiles();
  w.Pages->SourceFolder->setChecked(true);
  w.BrowseDestination();
  // The destination box still names the missing folder, so this also shows that source-folder
  // output ignores it.
  QCOMPARE(rig.Opened.back(), QUrl::fromLocalFile(rig.Work));
}

void MainWindowTest::helpPageAndF1() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  w.show();
  // F1 is a shortcut, and it fires only in a window that is really on screen.
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  // Missing page: the warning quotes its file name.
  QTest::keyClick(&w, Qt::Key_F1);
  QCOMPARE(rig.Messages.size(), size_t(1));
  QCOMPARE(rig.Messages[0].Text, QStringLiteral("\"Help.html\" not exists!"));
  QCOMPARE(rig.Messages[0].Caption, QStringLiteral("Warning"));
  // Present: opened with the desktop.
  apptest::WriteFile((rig.Share + "Help.html").toStdString(), "<html></html>");
  // The page was written after the window was built, so its existence must be looked up at each
  // request and not remembered.
  w.ToolHelp->click();
  QCOMPARE(rig.Opened.size(), size_t(1));
  QCOMPARE(rig.Opened[0], QUrl::fromLocalFile(rig.Share + "Help.html"));
  QTest::keyClick(&w, Qt::Key_F1);
  QCOMPARE(rig.Opened.size(), size_t(2));
  // The installed page exists in the source tree.
  QVERIFY(QFile::exists(QStringLiteral(LUMORA_SOURCE_DIR "/ui/share/Help.html")));
}

void MainWindowTest::homepageAndAbout() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  w.ToolHomepage->click();
  QCOMPARE(rig.Opened.size(), size_t(1));
  QCOMPARE(rig.Opened[0], QUrl(w.Homepage()));
  // The address is a setting.
  apptest::WriteFile((rig.User + "Convert.ini").toStdString(), "[WINDOW]\nHomepage=https://example.net/lumora\n");
  // The file changes while the window is open, so Homepage() has to read the setting afresh and
  // not keep a copy from start-up.
  QCOMPARE(w.Homepage(), QStringLiteral("https://example.net/lumora"));
  w.ActHomepage->trigger();
  QCOMPARE(rig.Opened.back(), QUrl("https://example.net/lumora"));
  // No program for it: a warning instead of a silent failure.
  rig.OpenSucceeds = false;
  w.OpenHomepage();
  // The earlier successful calls left no message, so this one comes from the failed open.
  QCOMPARE(rig.Messages.size(), size_t(1));
  // About: modal, with the homepage and a mail link; OK closes it.
  bool seen = false;
  QString title, home, mail, ok;
  // The About box runs its own event loop and trigger() does not return until it closes. The timer
  // must be set beforehand, so that it fires inside that loop, reads the dialog and closes it. The
  // texts are copied out because the dialog may be gone afterwards.
  QTimer::singleShot(0, [&] {
    auto* about = qobject_cast<TAboutDialog*>(QApplication::activeModalWidget());
    if (!about) return;
    seen = true;
    title = about->windowTitle();
    home = about->HomepageLink->text();
    mail = about->EmailLink->text();
    ok = about->OkButton->text();
    about->OkButton->click();
  });
  w.ActAbout->trigger();
  QVERIFY(seen);
  QCOMPARE(title, QStringLiteral("About"));
  // The link shows the address from the changed setting, not the built-in one.
  QVERIFY(home.contains("https://example.net/lumora"));
  QVERIFY(mail.contains("mailto:"));
  QCOMPARE(ok, QStringLiteral("&Ok"));
}

void MainWindowTest::selectDestinationFolder() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  w.Pages->Destination->setEditText(rig.Work);
  rig.NextFolder = rig.User;
  w.Pages->SelectFolder->click();
  QCOMPARE(rig.LastDialogFolder, rig.Work);  // starts at the current destination
  // The job follows the chosen folder at once, without a separate step to apply it.
  QCOMPARE(QString::fromStdString(w.Job().DestinationFolder), rig.User);
  QCOMPARE(w.Pages->Destination->toolTip(), rig.User);
  // A folder that does not exist is not taken; a missing start folder is not offered.
  w.Pages->Destination->setEditText(rig.Work + "gone");
  rig.NextFolder = rig.Work + "nothere";
  w.SelectDestinationFolder();
  // The typed destination does not exist, so the dialog gets an empty start folder.
  QCOMPARE(rig.LastDialogFolder, QString());
  // The refused choice leaves the typed text in force, even though that folder is missing too.
  QCOMPARE(QString::fromStdString(w.Job().DestinationFolder), rig.Work + "gone");
}

void MainWindowTest::hideShowOptionsNotStored() {
  {
    TWindowRig rig;
    TMainWindow& w = *rig.Window;
    // Heights are settled by the layout, so the window has to be shown before they are read.
    w.show();
    QVERIFY(w.OptionsShown());
    QCOMPARE(w.OptionsArea->height(), 225);
    w.OptionsButton->click();
    QVERIFY(!w.OptionsShown());
    QVERIFY(w.Pages->isHidden());
    // Collapsed, the area keeps a strip of 27 pixels, so the button that brings the options back
    // stays within reach.
    QCOMPARE(w.OptionsArea->minimumHeight(), 27);
    QCOMPARE(w.OptionsButton->toolTip(), QStringLiteral("Show Options"));
    w.OptionsButton->click();
    QCOMPARE(w.OptionsArea->minimumHeight(), 225);
    // Leaves the options hidden before the restart. If that state were stored, the new window
    // would start collapsed.
    w.OptionsButton->click();
    // A restart shows them again.
    rig.Destroy();
    // Destroy() ends the old window, so the reference w is no longer valid and the checks go
    // through rig.Window.
    rig.Create();
    QVERIFY(rig.Window->OptionsShown());
    QVERIFY(!rig.Window->Pages->isHidden());
  }
}

void MainWindowTest::templatesRoundTrip() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  TOptionPages& p = *w.Pages;
  // Choices away from the defaults, so that a template that fails to save or load cannot pass by
  // accident.
  p.Format->setCurrentIndex(kOutPNG);
  p.Color->setCurrentIndex(kColor256);
  p.Resize->setChecked(true);
  p.ByValue->setChecked(true);
  p.TargetWidth->setValue(321);
  p.Rotate->setChecked(true);
  p.RotateList->setCurrentIndex(2);
  p.Positions[8]->setChecked(true);
  const QString file = rig.Work + "mine.ecv";
  rig.NextFile = rig.Work + "mine";  // the extension is added
  w.SaveTemplateButton->click();
  QCOMPARE(rig.LastDialogTitle, QStringLiteral("Save as template"));
  // Before any template was used, the dialog starts in the Templates folder of the user data.
  QCOMPARE(rig.LastDialogFolder, rig.User + "Templates/");
  QVERIFY(QFile::exists(file));
  // A copy, not a reference: Job() follows the widgets, so a reference would change along with the
  // edits below.
  const ConversionJob saved = w.Job();

  // Moves several of the saved options away again, so that loading has something to restore.
  p.Format->setCurrentIndex(kOutGIF);
  p.Color->setCurrentIndex(kColorBW);
  p.Resize->setChecked(false);
  p.Positions[0]->setChecked(true);
  // Brightness is changed after saving, to show that loading neither restores nor resets it.
  p.Brightness.Modes[0]->setChecked(true);
  p.Brightness.Value->setValue(30);
  rig.NextFile = file;
  w.LoadTemplateButton->click();
  QCOMPARE(rig.LastDialogTitle, QStringLiteral("Open template"));
  QCOMPARE(rig.LastDialogFolder, rig.Work);  // the folder of the last template
  QCOMPARE(p.Format->currentIndex(), kOutPNG);
  QCOMPARE(p.Color->currentIndex(), kColor256);
  QVERIFY(p.Resize->isChecked());
  QVERIFY(p.ByValue->isChecked());
  QCOMPARE(p.TargetWidth->value(), 321);
  QCOMPARE(p.RotateList->currentIndex(), 2);
  QVERIFY(p.Positions[8]->isChecked());
  // Brightness is not part of a template: it stays as it was.
  QVERIFY(p.Brightness.Modes[0]->isChecked());
  QCOMPARE(w.Job().BrightnessValue, 30);
  ConversionJob loaded = w.Job();
  // The two brightness fields are meant to differ, so they are levelled before the comparison.
  // Everything else that equality looks at must have survived the round trip.
  loaded.BrightnessMode = saved.BrightnessMode;
  loaded.BrightnessValue = saved.BrightnessValue;
  QVERIFY(loaded == saved);
  // A garbage template changes nothing it cannot read and does not crash.
  apptest::WriteFile((rig.Work + "bad.ecv").toStdString(), std::string("\x00\xff[CONVERT\nType=zz\n\x01", 20));
  rig.NextFile = rig.Work + "bad.ecv";
  w.LoadTemplateFile();
  // Deliberately loose: -1 (no selection) is allowed as well. Getting here without a crash is the
  // main point.
  QVERIFY(p.Format->currentIndex() >= -1);
}

void MainWindowTest::watermarkAndFrameDialogs() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  TOptionPages& p = *w.Pages;
  // The watermark type decides which controls show: a file box for images, a summary and an edit
  // button for text.
  p.WatermarkType->setCurrentIndex(kWatermarkImage);
  QVERIFY(!p.WatermarkFile->isHidden());
  QVERIFY(p.TextSummary->isHidden());
  const QString mark = rig.Bmp("mark.bmp", 8, 8);
  rig.NextFile = mark;
  p.SelectWatermark->click();
  QCOMPARE(rig.LastDialogTitle, QStringLiteral("Select an image file"));
  QCOMPARE(rig.LastDialogFolder, rig.User);  // "SYPath" empty: the data folder
  QCOMPARE(p.WatermarkFile->text(), mark);
  QCOMPARE(p.WatermarkFile->toolTip(), mark);
  // The folder is stored with its trailing slash, like the rig's own folder names.
  QCOMPARE(QString::fromStdString(w.Settings().Settings.WatermarkFolder), rig.Work);
  p.SelectWatermark->click();
  QCOMPARE(rig.LastDialogFolder, rig.Work);  // remembered
  // Text type: the summary box and the edit button.
  p.WatermarkType->setCurrentIndex(kWatermarkText);
  QVERIFY(p.WatermarkFile->isHidden());
  QVERIFY(!p.EditText->isHidden());
  // Opacity applies to image watermarks here, so its control goes away for text.
  QVERIFY(p.Opacity->isHidden());

  // Frame list with a "Custom" entry: its button picks the file.
  rig.Destroy();
  // One frame per line, as name, bar and image path. The file has to be in place before Create(),
  // as the list is loaded with the window.
  apptest::WriteFile((rig.User + "Frames.lis").toStdString(), "Custom|" + (rig.Work + "f.bmp").toStdString() + "\n");
  rig.Bmp("f.bmp", 16, 16);
  rig.Create();
  // The earlier references w and p belong to the destroyed window, so a new one is taken.
  TOptionPages& q = *rig.Window->Pages;
  q.Frame->setChecked(true);
  q.FrameList->setCurrentRow(0);
  QVERIFY(!q.SelectFrame->isHidden());
  QCOMPARE(q.FramePath->text(), rig.Work + "f.bmp");
  // A thumbnail exists only if the image file was found and read.
  QVERIFY(!q.FrameThumb->pixmap().isNull());
  const QString other = rig.Bmp("g.bmp", 10, 10);
  rig.NextFile = other;
  q.SelectFrame->click();
  QCOMPARE(rig.LastDialogFolder, rig.Work);
  QCOMPARE(q.FramePath->text(), other);
  // Picking another file alters the list itself, and the flag records that it no longer matches
  // what was loaded.
  QVERIFY(rig.Window->Settings().Frames.Changed);
  q.Frame->setChecked(false);
  QVERIFY(q.FrameList->isHidden());
}

// The summary is the second line of Wmsg.w. The file is written after the window exists, so it
// must be read no earlier than the switch to the text type.
void MainWindowTest::editTextCallsTheEditorHook() {
  TWindowRig rig;
  apptest::WriteFile((rig.User + "Wmsg.w").toStdString(), "first\nMy summary line\n");
  TOptionPages& p = *rig.Window->Pages;
  p.WatermarkType->setCurrentIndex(kWatermarkText);
  QCOMPARE(p.TextSummary->text(), QStringLiteral("My summary line"));
  QVERIFY(p.TextSummary->isReadOnly());
  // The editor opens modally; Cancel leaves the summary as it was.
  bool opened = false;
  // As with the About box, the timer is set before the click, because the click does not return
  // while the modal editor is open. Rejecting it is the same as Cancel.
  QTimer::singleShot(0, [&opened] {
    if (QDialog* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      opened = true;
      d->reject();
    }
  });
  p.EditText->click();
  QVERIFY(opened);
  QCOMPARE(p.TextSummary->text(), QStringLiteral("My summary line"));
}

// The rig is told not to create a window. The test builds one itself and sets nothing but the
// folders, so the other options keep their defaults.
void MainWindowTest::startTimerIsTwoSecondOneShot() {
  TWindowRig rig(lgEnglish, false);
  TMainWindowOptions o;
  o.Folders = {rig.User.toStdString(), rig.Share.toStdString()};
  // Declared after the rig, so it is destroyed first, while the rig and its folders still exist.
  TMainWindow w(o);
  // The constructor starts the timer; the window does not have to be shown. The settings are read
  // from the timer, so the test does not wait.
  QVERIFY(w.StartTimer()->isActive());
  QVERIFY(w.StartTimer()->isSingleShot());
  QCOMPARE(w.StartTimer()->interval(), 2000);
}

// Damaged files must not stop the start. They have to be written before Create(), because the
// window reads them while it is built.
void MainWindowTest::garbageSettingsGiveDefaults() {
  TWindowRig rig(lgEnglish, false);
  std::string junk(5000, '\0');
  // The pattern is fixed, so a failure can be repeated. As 37 is odd, each run of 256 bytes holds
  // all byte values, including zero, line breaks and brackets.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = char((i * 37) & 0xFF);
  apptest::WriteFile((rig.User + "Convert.ini").toStdString(), "[CONVERT]\nType=99\nColor=-4\nWidth=abc\n" + junk);
  apptest::WriteFile((rig.User + "DPath.his").toStdString(), junk);
  apptest::WriteFile((rig.User + "Frames.lis").toStdString(), junk);
  rig.Create();
  TOptionPages& p = *rig.Window->Pages;
  QCOMPARE(p.Format->currentIndex(), -1);  // an index outside the list: no selection
  // "abc" is not a number, so the width falls back to its default.
  QCOMPARE(p.TargetWidth->value(), 640);
  // Without a selected format there is no quality list to show.
  QVERIFY(p.Quality->isHidden());
}

// Destroying the window writes Convert.ini. The file is first read directly and then through a new
// window, so an error in writing can be told from one in reading.
void MainWindowTest::settingsWrittenAtShutDown() {
  TWindowRig rig;
  rig.Window->Pages->Format->setCurrentIndex(kOutTGA);
  rig.Window->PreviewMode->setCurrentIndex(kPreviewNone);
  rig.Destroy();
  TIniFile ini;
  QVERIFY(ini.Load((rig.User + "Convert.ini").toStdString()));
  // The fallback -1 differs from the expected value, so a missing key fails the check.
  QCOMPARE(ini.ReadInteger("CONVERT", "Type", -1), kOutTGA);
  QCOMPARE(ini.ReadInteger("CONVERT", "Prev", -1), kPreviewNone);
  rig.Create();
  QCOMPARE(rig.Window->Pages->Format->currentIndex(), kOutTGA);
  QCOMPARE(rig.Window->PreviewMode->currentIndex(), kPreviewNone);
}

void MainWindowTest::exitCloses() {
  TWindowRig rig;
  rig.Window->show();
  // The window must be visible first, or the final check would pass without the exit action doing
  // anything.
  QVERIFY(QTest::qWaitForWindowExposed(rig.Window.get()));
  rig.Window->ActExit->trigger();
  QVERIFY(!rig.Window->isVisible());
}

// Follows the writer options from the widgets to the job, into Convert.ini and back into a new
// window.
void MainWindowTest::writerOptionsOnTheGeneralPage() {
  TWindowRig rig;
  TOptionPages& p = *rig.Window->Pages;
  // The defaults leave the writers as they were.
  QCOMPARE(p.JpegSubsampling->currentIndex(), kSubsampling420);
  QCOMPARE(p.PngFilter->currentIndex(), kPngFilterNone);
  QVERIFY(!p.JpegOptimize->isChecked() && !p.JpegProgressive->isChecked() && !p.Dither->isChecked());
  // The box shows a word instead of a number while the thread count is left to the program.
  QCOMPARE(p.Threads->text(), QStringLiteral("Auto"));
  rig.Window->show();
  // The controls get their final positions once the window is laid out on screen, so the fit
  // cannot be measured earlier.
  QVERIFY(QTest::qWaitForWindowExposed(rig.Window.get()));
  // Every control fits on the page.
  QWidget* page = p.widget(0);
  for (QWidget* c : std::initializer_list<QWidget*>{p.JpegSubsampling, p.JpegOptimize, p.JpegProgressive, p.PngFilter,
                                                    p.Dither, p.Threads}) {
    // The control's rectangle is translated into page coordinates, since a control may sit in a
    // nested container with its own origin.
    const QRect r(c->mapTo(page, QPoint(0, 0)), c->size());
    QVERIFY2(page->rect().contains(r), qPrintable(c->metaObject()->className()));
  }
  p.JpegSubsampling->setCurrentIndex(kSubsamplingAuto);
  p.JpegOptimize->setChecked(true);
  p.JpegProgressive->setChecked(true);
  p.PngFilter->setCurrentIndex(kPngFilterAdaptive);
  p.Dither->setChecked(true);
  p.Threads->setValue(2);
  // A reference to the live job: the widget changes above must already have reached it, with
  // nothing to confirm.
  const ConversionJob& j = rig.Window->Job();
  QCOMPARE(j.JpegSubsampling, kSubsamplingAuto);
  QVERIFY(j.JpegOptimize && j.JpegProgressive && j.Dither);
  QCOMPARE(j.PngFilter, kPngFilterAdaptive);
  QCOMPARE(j.Threads, 2);
  // Written at shut-down, read at start.
  rig.Destroy();
  TIniFile ini;
  QVERIFY(ini.Load((rig.User + "Convert.ini").toStdString()));
  QCOMPARE(ini.ReadInteger("CONVERT", "JPEG_Subsampling", -1), kSubsamplingAuto);
  QCOMPARE(ini.ReadInteger("CONVERT", "PNG_Filter", -1), kPngFilterAdaptive);
  QCOMPARE(ini.ReadInteger("CONVERT", "Threads", -1), 2);
  rig.Create();
  // A fresh reference, because p belonged to the window just destroyed.
  TOptionPages& q = *rig.Window->Pages;
  QCOMPARE(q.JpegSubsampling->currentIndex(), kSubsamplingAuto);
  QCOMPARE(q.PngFilter->currentIndex(), kPngFilterAdaptive);
  QVERIFY(q.JpegOptimize->isChecked() && q.JpegProgressive->isChecked() && q.Dither->isChecked());
  QCOMPARE(q.Threads->value(), 2);
}

// Provides main() with a QApplication, which widgets need. The moc file has to be included below,
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
