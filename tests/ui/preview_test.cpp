// The preview: Source and Effect pictures of the highlighted row, the
// approximations of the job, the frame and watermark layers, and the
// screenshots of the main window in both languages.
#include <QtTest>

#include "tests/ui/ui_test_util.h"

using namespace lumora;
using namespace lumora::ui;
using lumora::uitest::TWindowRig;

class PreviewTest : public QObject {
  Q_OBJECT
 private slots:
  void sourceAndNone();
  void effectColourRotationAndTone();
  void effectStretchAndOutputArea();
  void frameAndWatermarkLayers();
  void jpegReadAtViewerSize();
  void screenshots();

 private:
  static void Highlight(TMainWindow& w, int row) {
    w.ListView->selectionModel()->select(w.ListModel->index(row, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
};

namespace {
// A colourful BMP: red left half, blue right half, with a white corner.
QString Picture(TWindowRig& rig, const QString& name, int w, int h) {
  const QString path = rig.Work + name;
  apptest::WriteFile(path.toStdString(), apptest::MakeBmp24(w, h, [w](int x, int y) {
                       if (x < 2 && y < 2) return TRGB{255, 255, 255};
                       return x < w / 2 ? TRGB{40, 30, 200} : TRGB{200, 60, 30};
                     }));
  return path;
}
}  // namespace

void PreviewTest::sourceAndNone() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  rig.NextFiles = {Picture(rig, "a.bmp", 40, 30), Picture(rig, "b.bmp", 20, 20)};
  w.AddSourceFiles();
  Highlight(w, 1);  // a.bmp
  QCOMPARE(w.Viewer->Picture().size(), QSize(40, 30));
  QCOMPARE(QColor(w.Viewer->Picture().pixel(5, 10)), QColor(200, 30, 40));
  w.PreviewMode->setCurrentIndex(kPreviewNone);
  QVERIFY(w.Viewer->Picture().isNull());
  w.PreviewMode->setCurrentIndex(kPreviewSource);
  QVERIFY(!w.Viewer->Picture().isNull());
  // Two rows highlighted: no preview.
  w.ListView->selectionModel()->select(w.ListModel->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QVERIFY(w.Viewer->Picture().isNull());
}

void PreviewTest::effectColourRotationAndTone() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  TOptionPages& p = *w.Pages;
  rig.NextFiles = {Picture(rig, "a.bmp", 40, 30)};
  w.AddSourceFiles();
  w.PreviewMode->setCurrentIndex(kPreviewEffect);
  Highlight(w, 0);
  QCOMPARE(w.Viewer->Picture().size(), QSize(40, 30));
  // Black and white: only two colours left (rebuilt on the change).
  p.Color->setCurrentIndex(kColorBW);
  QImage bw = w.Viewer->Picture();
  for (int y = 0; y < bw.height(); ++y)
    for (int x = 0; x < bw.width(); ++x) {
      const QRgb c = bw.pixel(x, y);
      QVERIFY(c == qRgb(0, 0, 0) || c == qRgb(255, 255, 255));
    }
  // True colour is shown unchanged.
  p.Color->setCurrentIndex(kColorTrue);
  QCOMPARE(QColor(w.Viewer->Picture().pixel(5, 10)), QColor(200, 30, 40));
  // Rotation by 90 swaps the sides.
  p.Rotate->setChecked(true);
  QCOMPARE(w.Viewer->Picture().size(), QSize(30, 40));
  p.Rotate->setChecked(false);
  // Brightness changes are applied to the picture as read, not added up.
  p.Brightness.Modes[0]->setChecked(true);
  p.Brightness.Value->setValue(20);
  const QColor once(w.Viewer->Picture().pixel(5, 10));
  QCOMPARE(once.red(), 220);
  w.RefreshPreview();
  p.Brightness.Value->setValue(20);
  QCOMPARE(QColor(w.Viewer->Picture().pixel(5, 10)).red(), 220);
  p.Brightness.Modes[2]->setChecked(true);
  QCOMPARE(QColor(w.Viewer->Picture().pixel(5, 10)).red(), 200);
  // The Source mode ignores every option.
  p.Color->setCurrentIndex(kColorBW);
  w.PreviewMode->setCurrentIndex(kPreviewSource);
  QCOMPARE(QColor(w.Viewer->Picture().pixel(5, 10)), QColor(200, 30, 40));
}

void PreviewTest::effectStretchAndOutputArea() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  TOptionPages& p = *w.Pages;
  rig.NextFiles = {Picture(rig, "a.bmp", 40, 30)};
  w.AddSourceFiles();
  w.PreviewMode->setCurrentIndex(kPreviewEffect);
  Highlight(w, 0);
  p.Resize->setChecked(true);
  p.ByValue->setChecked(true);
  p.TargetWidth->setValue(80);
  p.TargetHeight->setValue(20);
  p.SizeModes[kSizeStretch]->setChecked(true);
  QCOMPARE(w.Viewer->Picture().size(), QSize(80, 20));
  // Other size modes leave the picture at its size.
  p.SizeModes[kSizeCut]->setChecked(true);
  QCOMPARE(w.Viewer->Picture().size(), QSize(40, 30));
  // A huge target stays a preview-sized picture of the same shape.
  p.SizeModes[kSizeStretch]->setChecked(true);
  p.TargetWidth->setValue(400000);
  p.TargetHeight->setValue(200000);
  QCOMPARE(w.Viewer->Picture().size(), QSize(2048, 1024));

  ConversionJob job = ConversionJob::SettingsDefaults();
  job.Resize = true;
  job.ResizeByScale = false;
  job.TargetWidth = 20;
  job.TargetHeight = 10;
  job.SizeMode = kSizeCut;
  QCOMPARE(PreviewOutputArea(job, 40, 30), QRect(10, 10, 20, 10));
  job.TargetWidth = 100;  // not larger than the image
  QCOMPARE(PreviewOutputArea(job, 40, 30), QRect(0, 10, 40, 10));
  job.SizeMode = kSizeStretchAndCut;
  job.TargetWidth = 20;
  job.TargetHeight = 20;
  QCOMPARE(PreviewOutputArea(job, 40, 30), QRect(5, 0, 30, 30));
  job.SizeMode = kSizeFit;
  QCOMPARE(PreviewOutputArea(job, 40, 30), QRect(0, 0, 40, 30));
  job.Resize = false;
  job.SizeMode = kSizeCut;
  QCOMPARE(PreviewOutputArea(job, 40, 30), QRect(0, 0, 40, 30));
}

void PreviewTest::frameAndWatermarkLayers() {
  TWindowRig rig(lgEnglish, false);
  // A frame whose red channel is its opacity: white border, black inside.
  const QString frame = rig.Work + "frame.bmp";
  apptest::WriteFile(frame.toStdString(), apptest::MakeBmp24(10, 10, [](int x, int y) {
                       const bool border = x == 0 || y == 0 || x == 9 || y == 9;
                       return border ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
                     }));
  apptest::WriteFile((rig.User + "Frames.lis").toStdString(), "Custom|" + frame.toStdString() + "\n");
  rig.Create();
  TMainWindow& w = *rig.Window;
  TOptionPages& p = *w.Pages;
  rig.NextFiles = {Picture(rig, "a.bmp", 100, 100)};
  w.AddSourceFiles();
  w.PreviewMode->setCurrentIndex(kPreviewEffect);
  Highlight(w, 0);
  p.Frame->setChecked(true);
  p.FrameList->setCurrentRow(0);
  QImage framed = w.Viewer->Picture();
  QCOMPARE(QColor(framed.pixel(2, 50)), QColor(255, 255, 255));  // the border is opaque
  QCOMPARE(QColor(framed.pixel(30, 50)), QColor(200, 30, 40));   // the inside lets the picture through
  p.Frame->setChecked(false);

  // An image watermark at the bottom right with a margin.
  const QString mark = rig.Work + "mark.bmp";
  apptest::WriteFile(mark.toStdString(), apptest::MakeBmp24(10, 10, [](int, int) { return TRGB{0, 255, 0}; }));
  p.WatermarkType->setCurrentIndex(kWatermarkImage);
  p.WatermarkFile->setText(mark);
  p.Opacity->setValue(255);
  p.MarginH->setValue(5);
  p.MarginV->setValue(5);
  p.Positions[8]->setChecked(true);
  p.Watermark->setChecked(true);
  QImage marked = w.Viewer->Picture();
  QCOMPARE(QColor(marked.pixel(90, 90)), QColor(0, 255, 0));
  QCOMPARE(QColor(marked.pixel(96, 96)), QColor(30, 60, 200));  // inside the margin
  QCOMPARE(QColor(marked.pixel(30, 50)).green(), 30);
  // Double size, centre: placed against the whole picture.
  p.WatermarkScale->setValue(200);
  p.Positions[4]->setChecked(true);
  marked = w.Viewer->Picture();
  QCOMPARE(QColor(marked.pixel(41, 41)), QColor(0, 255, 0));
  QCOMPARE(QColor(marked.pixel(38, 38)).green(), 30);

  // The text watermark from the editor's picture "Wpng.w".
  QImage text(6, 4, QImage::Format_ARGB32);
  text.fill(QColor(255, 255, 0));
  QVERIFY(text.save(rig.User + "Wpng.w", "PNG"));
  p.WatermarkType->setCurrentIndex(kWatermarkText);
  p.Positions[0]->setChecked(true);
  marked = w.Viewer->Picture();
  QCOMPARE(QColor(marked.pixel(6, 6)), QColor(255, 255, 0));
  QCOMPARE(QColor(marked.pixel(20, 20)), QColor(200, 30, 40));
  // Without the file there is no text watermark.
  QFile::remove(rig.User + "Wpng.w");
  w.RefreshPreview();
  QCOMPARE(QColor(w.Viewer->Picture().pixel(6, 6)), QColor(200, 30, 40));
}

void PreviewTest::jpegReadAtViewerSize() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  QImage big(1600, 1200, QImage::Format_RGB32);
  big.fill(QColor(10, 120, 200));
  const QString path = rig.Work + "big.jpg";
  QVERIFY(big.save(path, "JPEG"));
  rig.NextFiles = {path};
  w.AddSourceFiles();
  w.Viewer->resize(300, 200);
  Highlight(w, 0);
  // Read with DCT scaling: smaller than the file, not smaller than the viewer.
  const QSize s = w.Viewer->Picture().size();
  QVERIFY2(s.width() < 1600 && s.width() >= 300 && s.height() >= 200, qPrintable(QString::number(s.width())));
  QVERIFY(w.Viewer->PictureRect().width() <= 300);
}

void PreviewTest::screenshots() {
  for (TLanguage lang : {lgEnglish, lgChinese}) {
    TWindowRig rig(lang);
    TMainWindow& w = *rig.Window;
    QStringList files;
    const QString folder = rig.Temp.path() + "/Pictures/";
    QDir().mkpath(folder);
    for (const char* name : {"sky.jpg", "rings.png", "gradient.bmp", "checker.bmp"}) {
      const QString dest = folder + name;
      QFile::copy(QStringLiteral(LUMORA_SOURCE_DIR "/samples/") + name, dest);
      files << dest;
    }
    rig.NextFiles = files;
    w.AddSourceFiles();
    w.Pages->Format->setCurrentIndex(kOutJPEG);
    w.Pages->Destination->setEditText(QStringLiteral("/home/user/Pictures/converted"));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    Highlight(w, w.List().IndexOf((folder + "sky.jpg").toStdString()));
    QCoreApplication::processEvents();
    QVERIFY(!w.Viewer->Picture().isNull());
    const QImage shot = w.grab().toImage();
    QCOMPARE(shot.size(), QSize(860, 590));
    const QString name = lang == lgEnglish ? "window-en.png" : "window-zh.png";
    QVERIFY(shot.save(QDir::currentPath() + "/" + name));
    // Every option page, for a look at the layout (in the build folder).
    for (int page = 0; page < w.Pages->count(); ++page) {
      w.Pages->setCurrentIndex(page);
      QVERIFY(w.grab().save(QDir::currentPath() + QString("/page-%1-%2.png").arg(lang).arg(page)));
    }
    w.Pages->setCurrentIndex(0);
    // LUMORA_UPDATE_DOCS=1 refreshes the pictures under docs/.
    if (qEnvironmentVariableIntValue("LUMORA_UPDATE_DOCS")) {
      QDir().mkpath(QStringLiteral(LUMORA_DOCS_DIR));
      QVERIFY(shot.save(QStringLiteral(LUMORA_DOCS_DIR "/") + name));
    }
  }
}

QTEST_MAIN(PreviewTest)
#include "preview_test.moc"
