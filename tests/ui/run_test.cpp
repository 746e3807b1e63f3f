// A batch run from the window: the start checks and the confirmation with
// the captions of both text sets, a whole run ending in the summary, the
// progress panel, a second Start refused, Stop, files that vanish.
#include <QMessageBox>
#include <QtTest>

#include "app/job/texts.h"
#include "tests/ui/ui_test_util.h"

using namespace lumora;
using namespace lumora::ui;
using lumora::uitest::TWindowRig;

// Drives whole conversion runs through the main window and checks what the user is told and what
// lands on disk. A case sets rig.NextFiles, calls AddSourceFiles, sets the option pages and starts
// the run. The run goes on through the event loop, so the cases wait for RunFinished or poll
// Running() before they look at results. Message boxes are recorded in rig.Messages and answered
// with rig.Answer; two cases wrap that hook to act while the question is open, and one replaces it
// with real boxes.
class RunTest : public QObject {
  Q_OBJECT
 private slots:
  void startChecks_data();
  void startChecks();
  void wholeRunEndsInSummary();
  void replaceQuestionInChinese();
  void declinedRunWritesNothing();
  void secondStartRefusedAndWindowAnswers();
  void stopEndsAfterCurrentFile();
  void vanishedFilesListedInSummary();
  void destinationGoneDuringRun();
  void realMessageBoxes();
  void watermarkReachesTheOutput();
};

void RunTest::startChecks_data() {
  QTest::addColumn<int>("lang");
  QTest::newRow("en") << int(lgEnglish);
  QTest::newRow("zh") << int(lgChinese);
}

// Three refused starts in a row, each adding exactly one message. The final count of three also
// shows that the question about converting was not asked, since the checks come before it.
void RunTest::startChecks() {
  QFETCH(int, lang);
  const TLanguage lg = TLanguage(lang);
  const TTextSet& t = TextSet(lg);
  TWindowRig rig(lg);
  TMainWindow& w = *rig.Window;
  w.Pages->Format->setCurrentIndex(kOutPNG);
  // Empty list.
  w.ToolStart->click();
  // The start may still count as running when click() returns, so its end is polled.
  QTRY_VERIFY(!w.Running());
  QCOMPARE(rig.Messages.size(), size_t(1));
  QCOMPARE(rig.Messages[0].Caption, QString::fromUtf8(t.CaptionMessage));
  QCOMPARE(rig.Messages[0].Icon, miInformation);
  QCOMPARE(rig.Messages[0].Text, QString::fromUtf8(t.NoSourceFiles));
  // Nothing checked.
  rig.NextFiles = {rig.Bmp("a.bmp", 8, 8)};
  w.AddSourceFiles();
  // The row stays in the list but is unchecked, which must give a different message from an empty
  // list.
  w.SelectNone();
  // The three starts go through the tool button, the action and StartConvert() in turn, so all of
  // these ways in are covered.
  w.ActStart->trigger();
  QTRY_VERIFY(!w.Running());
  QCOMPARE(rig.Messages.back().Text, QString::fromUtf8(t.NoFilesChecked));
  // Destination missing: the folder quoted, then "not exists!".
  w.SelectAll();
  w.Pages->Destination->setEditText(rig.Work + "nowhere");
  w.StartConvert();
  QTRY_VERIFY(!w.Running());
  QCOMPARE(rig.Messages.back().Text, QString::fromStdString(FolderMissingMessage(lg, (rig.Work + "nowhere").toStdString())));
  QVERIFY(rig.Messages.back().Text.startsWith("\"" + rig.Work + "nowhere\""));
  QCOMPARE(rig.Messages.size(), size_t(3));
}

void RunTest::wholeRunEndsInSummary() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  QDir().mkpath(rig.Work + "out");
  rig.NextFiles = {rig.Bmp("a.bmp", 12, 8), rig.Bmp("b.bmp", 9, 9), rig.Bmp("c.bmp", 4, 20)};
  w.AddSourceFiles();
  w.Pages->Format->setCurrentIndex(kOutPNG);
  w.Pages->Destination->setEditText(rig.Work + "out");
  bool panelSeen = false;
  // The panel is visible only during the run, so it is sampled at each progress step, and |= keeps
  // a single sighting. isHidden() looks at the panel's own state, while isVisible() would also
  // depend on the window being shown.
  QObject::connect(w.ProgressBar, &QProgressBar::valueChanged, [&] { panelSeen |= !w.ProgressPanel->isHidden(); });
  QSignalSpy finished(&w, &TMainWindow::RunFinished);
  w.ToolStart->click();
  // The run is already marked as going on when click() returns, while RunFinished comes later
  // through the event loop; that is why the wait can follow the click.
  QVERIFY(w.Running());
  QVERIFY(finished.wait(20000));
  QVERIFY(!w.Running());
  QVERIFY(panelSeen);
  QVERIFY(w.ProgressPanel->isHidden());
  QCOMPARE(w.StatusPane->text(), QStringLiteral("Ready"));
  // Exactly one question and one summary, in this order.
  QCOMPARE(rig.Messages.size(), size_t(2));
  QCOMPARE(rig.Messages[0].Caption, QStringLiteral("Confirm"));
  QCOMPARE(rig.Messages[0].Icon, miQuestion);
  QCOMPARE(rig.Messages[0].Buttons, mbYesNo);
  QCOMPARE(rig.Messages[0].Text, QStringLiteral("Convert files, are you sure?"));
  QCOMPARE(rig.Messages[1].Caption, QStringLiteral("Message"));
  QCOMPARE(rig.Messages[1].Text, QStringLiteral("Files convert sucessfully"));
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    // Loading the file back proves that a readable picture was written and not merely a file with
    // that name.
    QImage img(rig.Work + "out/" + name);
    QVERIFY2(!img.isNull(), name);
  }
  QCOMPARE(QImage(rig.Work + "out/c.png").size(), QSize(4, 20));
  // The destination went to the top of the history.
  QCOMPARE(QString::fromStdString(w.Settings().DestinationHistory.at(0)), rig.Work + "out");
  QCOMPARE(w.Pages->Destination->itemText(0), rig.Work + "out");
  // Auto Rename on a second run.
  w.StartConvert();
  // wait() needs a further emission, so the signal of the first run does not satisfy it. Since
  // a.png exists by now, the second run has to choose a_1.png.
  QVERIFY(finished.wait(20000));
  QVERIFY(QFile::exists(rig.Work + "out/a_1.png"));
}

void RunTest::replaceQuestionInChinese() {
  TWindowRig rig(lgChinese);
  TMainWindow& w = *rig.Window;
  rig.NextFiles = {rig.Bmp("a.bmp", 8, 8)};
  w.AddSourceFiles();
  w.Pages->Format->setCurrentIndex(kOutBMP);
  // Writing BMP into the source folder with Replace would overwrite a.bmp itself, the situation
  // this question warns about.
  w.Pages->SourceFolder->setChecked(true);
  w.Pages->Replace->setChecked(true);
  // With the answer No the run ends after the question, so the single message checked below is the
  // question. RunFinished is emitted for a declined run too.
  rig.Answer = mrNo;
  QSignalSpy finished(&w, &TMainWindow::RunFinished);
  w.StartConvert();
  QVERIFY(finished.wait(20000));
  QCOMPARE(rig.Messages.size(), size_t(1));
  QCOMPARE(rig.Messages[0].Caption, QStringLiteral("确认"));
  QCOMPARE(rig.Messages[0].Text, QString::fromStdString(ConvertQuestionMessage(lgChinese, kFileExistsReplace)));
  QVERIFY(rig.Messages[0].Text.startsWith(QStringLiteral("文件重名处理方式是“覆盖”")));
}

void RunTest::declinedRunWritesNothing() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  rig.NextFiles = {rig.Bmp("a.bmp", 8, 8)};
  w.AddSourceFiles();
  w.Pages->Format->setCurrentIndex(kOutPNG);
  w.Pages->SourceFolder->setChecked(true);
  rig.Answer = mrNo;
  QSignalSpy finished(&w, &TMainWindow::RunFinished);
  w.StartConvert();
  QVERIFY(finished.wait(20000));
  QVERIFY(!QFile::exists(rig.Work + "a.png"));
  // A declined run must not touch the history either; wholeRunEndsInSummary shows an accepted one
  // adding to it.
  QVERIFY(w.Settings().DestinationHistory.empty());
}

void RunTest::secondStartRefusedAndWindowAnswers() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  QStringList files;
  for (int i = 0; i < 12; ++i) files << rig.Bmp(QString("f%1.bmp").arg(i), 300, 300);
  rig.NextFiles = files;
  w.AddSourceFiles();
  w.Pages->Format->setCurrentIndex(kOutPNG);
  w.Pages->SourceFolder->setChecked(true);
  // Hold the run in its confirmation until the second Start was tried.
  QSignalSpy finished(&w, &TMainWindow::RunFinished);
  bool secondTried = false, startLocked = false, addLocked = false, listLocked = false;
  // The old handler is copied into base before the new one is assigned, so calling base records
  // and answers the box without calling this lambda again.
  w.Shell.MessageBox = [&, base = w.Shell.MessageBox](QWidget* p, const QString& c, TMessageIcon i,
                                                      const QString& t, TMessageButtons b) {
    // Acts only on the first question. Should the second start ask one too, it would go straight
    // to base and raise the message count checked below.
    if (b == mbYesNo && !secondTried) {
      secondTried = true;
      w.StartConvert();  // refused: a run is going on
      startLocked = !w.ToolStart->isEnabled();
      addLocked = !w.ActAdd->isEnabled();
      // The list is locked while the run reads it.
      listLocked = !(w.ListModel->flags(w.ListModel->index(0, 0)) & Qt::ItemIsUserCheckable);
    }
    // Passing the answer on lets the first run continue normally after the attempt.
    return base(p, c, i, t, b);
  };
  int ticks = 0;
  QTimer ticker;
  // The ticks come from the window's own event loop, so any tick at all shows that the loop was
  // still turning between StartConvert() and the end of the run.
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(2);
  w.StartConvert();
  QVERIFY(finished.wait(30000));
  // The refused start must not emit RunFinished of its own.
  QCOMPARE(finished.count(), 1);
  QVERIFY(secondTried && startLocked && addLocked && listLocked);
  // One confirmation and one summary: the second Start showed nothing.
  QCOMPARE(rig.Messages.size(), size_t(2));
  QCOMPARE(rig.Messages[1].Text, QStringLiteral("Files convert sucessfully"));
  QVERIFY(ticks > 0);
  // The locks taken for the run have to be released at its end, for the button as well as for the
  // check boxes in the list.
  QVERIFY(w.ToolStart->isEnabled());
  QVERIFY(w.ListModel->flags(w.ListModel->index(0, 0)) & Qt::ItemIsUserCheckable);
}

void RunTest::stopEndsAfterCurrentFile() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  QStringList files;
  // The number is padded to two digits, f00.bmp to f19.bmp; the count of outputs further down
  // builds its names in the same way.
  for (int i = 0; i < 20; ++i) files << rig.Bmp(QString("f%1.bmp").arg(i, 2, 10, QChar('0')), 200, 200);
  rig.NextFiles = files;
  w.AddSourceFiles();
  w.Pages->Format->setCurrentIndex(kOutPNG);
  w.Pages->SourceFolder->setChecked(true);
  QCOMPARE(w.StopButton->text(), QStringLiteral("Stop"));
  // One file at a time, so the stop comes before the last one is handed out.
  w.Job().Jobs = 1;
  // Stop as soon as the first file is being processed.
  QTimer poll;
  // Polls each millisecond until the label shows a file in progress, then clicks once and stops
  // itself. Clicking earlier could hit the confirmation instead of the conversion.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (w.Running() && w.ProgressLabel->text().startsWith("Processing")) {
      w.StopButton->click();
      poll.stop();
    }
  });
  poll.start(1);
  QSignalSpy finished(&w, &TMainWindow::RunFinished);
  w.StartConvert();
  QVERIFY(finished.wait(30000));
  const TRunOutcome& out = w.LastRun();
  QVERIFY(out.Written.size() < 20);
  // Written and Failed together must account for all files: if 3 were written, the other 17 have
  // to be listed as failed.
  QCOMPARE(out.Written.size() + out.Failed.size(), size_t(20));
  // The stopped files are reported as not converted.
  QCOMPARE(rig.Messages.back().Caption, QStringLiteral("Error"));
  QCOMPARE(rig.Messages.back().Icon, miError);
  QVERIFY(rig.Messages.back().Text.startsWith("Error:\r\n"));
  QVERIFY(rig.Messages.back().Text.contains(QString::fromStdString(out.Failed.back())));
  // Counts the files on disk, so an output left behind by the stop but not reported as written
  // would be noticed.
  int outputs = 0;
  for (int i = 0; i < 20; ++i) outputs += QFile::exists(rig.Work + QString("f%1.png").arg(i, 2, 10, QChar('0')));
  QCOMPARE(size_t(outputs), out.Written.size());
}

void RunTest::vanishedFilesListedInSummary() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  rig.NextFiles = {rig.Bmp("a.bmp", 8, 8), rig.Bmp("b.bmp", 8, 8)};
  w.AddSourceFiles();
  // Removed only after they were added, so the list still holds both rows and the loss first shows
  // during the run.
  QFile::remove(rig.Work + "a.bmp");
  QFile::remove(rig.Work + "b.bmp");
  w.Pages->Format->setCurrentIndex(kOutPNG);
  w.Pages->SourceFolder->setChecked(true);
  QSignalSpy finished(&w, &TMainWindow::RunFinished);
  w.StartConvert();
  QVERIFY(finished.wait(20000));
  const QString text = rig.Messages.back().Text;
  QCOMPARE(rig.Messages.back().Caption, QStringLiteral("Error"));
  // The line break before the path shows that each failed file is listed on a line of its own.
  QVERIFY(text.contains("\r\n" + rig.Work + "a.bmp"));
  QVERIFY(text.contains("\r\n" + rig.Work + "b.bmp"));
}

void RunTest::destinationGoneDuringRun() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  QDir().mkpath(rig.Work + "out");
  QStringList files;
  for (int i = 0; i < 6; ++i) files << rig.Bmp(QString("f%1.bmp").arg(i), 64, 64);
  rig.NextFiles = files;
  w.AddSourceFiles();
  w.Pages->Format->setCurrentIndex(kOutPNG);
  w.Pages->Destination->setEditText(rig.Work + "out");
  // The folder disappears once the run has started.
  w.Shell.MessageBox = [&, base = w.Shell.MessageBox](QWidget* p, const QString& c, TMessageIcon i,
                                                      const QString& t, TMessageButtons b) {
    // The question comes after the check that the destination exists, so removing the folder here
    // gets past that check. It is gone before the answer is returned, so no file can be written
    // first.
    if (b == mbYesNo) QDir(rig.Work + "out").removeRecursively();
    return base(p, c, i, t, b);
  };
  QSignalSpy finished(&w, &TMainWindow::RunFinished);
  w.StartConvert();
  QVERIFY(finished.wait(20000));
  QCOMPARE(rig.Messages.back().Caption, QStringLiteral("Error"));
  // Every file has to be named in the summary; the run may not end silently after the first
  // failure.
  for (const QString& f : files) QVERIFY(rig.Messages.back().Text.contains(f));
}

void RunTest::realMessageBoxes() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  // Replaces the recording handler of the rig with the desktop one, so rig.Messages stays empty
  // and the box has to be read from the screen.
  w.Shell = TWindowShell::Desktop(lgEnglish);
  // The empty-list message as a real box: caption, icon, text; OK closes it.
  QString caption, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QTimer closer;
  // A modal box keeps its own event loop running, in which this timer still fires. It must be
  // started before StartConvert(), as nothing else would close the box. The values are copied
  // before accept(), because the box may be gone afterwards.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      caption = box->windowTitle();
      text = box->text();
      icon = box->icon();
      box->accept();
    }
  });
  closer.start(5);
  QSignalSpy finished(&w, &TMainWindow::RunFinished);
  w.StartConvert();
  QVERIFY(finished.wait(20000));
  QCOMPARE(caption, QStringLiteral("Message"));
  QCOMPARE(text, QStringLiteral("Please add source files"));
  QCOMPARE(icon, QMessageBox::Information);
}

void RunTest::watermarkReachesTheOutput() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  TOptionPages& p = *w.Pages;
  QDir().mkpath(rig.Work + "out");
  // TRGB lists blue first: {0, 0, 255} is pure red and reads back as QColor(255, 0, 0). The mark
  // is pure green.
  apptest::WriteFile((rig.Work + "a.bmp").toStdString(),
                     apptest::MakeBmp24(20, 20, [](int, int) { return TRGB{0, 0, 255}; }));
  apptest::WriteFile((rig.Work + "mark.bmp").toStdString(),
                     apptest::MakeBmp24(4, 4, [](int, int) { return TRGB{0, 255, 0}; }));
  rig.NextFiles = {rig.Work + "a.bmp"};
  w.AddSourceFiles();
  // BMP keeps the colours exact, so single pixels can be compared without tolerance.
  p.Format->setCurrentIndex(kOutBMP);
  p.Destination->setEditText(rig.Work + "out");
  p.WatermarkType->setCurrentIndex(kWatermarkImage);
  p.WatermarkFile->setText(rig.Work + "mark.bmp");
  // At full opacity the mark replaces the picture beneath it instead of mixing with it.
  p.Opacity->setValue(255);
  p.Positions[0]->setChecked(true);
  p.Watermark->setChecked(true);
  QSignalSpy finished(&w, &TMainWindow::RunFinished);
  w.StartConvert();
  QVERIFY(finished.wait(20000));
  QCOMPARE(rig.Messages.back().Text, QStringLiteral("Files convert sucessfully"));
  const QImage out(rig.Work + "out/a.bmp");
  QCOMPARE(out.size(), QSize(20, 20));
  // The 4 × 4 mark sits at the top left, so (1, 1) lies inside it and (15, 15) well outside. The
  // margins keep their defaults here; a default above 1 would move the mark off the first pixel.
  QCOMPARE(QColor(out.pixel(1, 1)), QColor(0, 255, 0));
  QCOMPARE(QColor(out.pixel(15, 15)), QColor(255, 0, 0));
}

// The class has Q_OBJECT in a .cpp file, so the generated .moc has to be included after it.
QTEST_MAIN(RunTest)
#include "run_test.moc"
