// The text watermark editor: its controls in both text sets, opening the
// saved watermark (and refusing damaged files quietly), inserting, selecting,
// moving and deleting texts, the font row, the background controls, New
// Image, OK with its colour rule and its files, Cancel, the main window's
// "Edit text", a batch run over the files it wrote, and the screenshot of
// docs/.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/compose/watermark_files.h"
#include "tests/ui/ui_test_util.h"
#include "ui/window/fonts.h"
#include "ui/window/texteditor.h"

using namespace lumora;
using namespace lumora::ui;
using lumora::uitest::TShownMessage;
using lumora::uitest::TWindowRig;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A file that is missing or cannot be opened gives an empty array, the same as an empty file.
// Where that difference matters the tests also ask QFile::exists.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An editor on a temporary data folder whose dialogs answer from fields.
struct TEditorRig {
  QTemporaryDir Temp;
  // Ends in a slash, so file names are appended directly. The constructor only forms the path; the
  // "data" folder itself is not created here.
  std::string Folder;
  std::vector<TShownMessage> Messages;
  // Used just for questions with Yes and No; other messages are answered with mrOK.
  TMessageResult Answer = mrYes;
  // A default QColor is invalid and stands for a cancelled colour dialog, so a test sets this
  // field before it expects a colour to be taken.
  QColor NextColor;
  int ColorDialogs = 0;
  QColor ColorDialogStart;
  // Declared last and so destroyed first: the editor's callbacks capture this rig and write to the
  // fields above, which must outlive it.
  std::unique_ptr<TTextWatermarkEditor> Editor;

  TEditorRig() { Folder = (Temp.path() + "/data/").toStdString(); }
  QString File(const char* name) const { return Q(Folder) + name; }

  TTextWatermarkEditor& Open(TLanguage lang = lgEnglish) {
    // The old editor goes before the new one is built, so two editors are not open on the same
    // folder at once. A reference returned by an earlier call is dead from here on.
    Editor.reset();
    Editor = std::make_unique<TTextWatermarkEditor>(lang, Folder);
    Editor->MessageBox = [this](QWidget*, const QString& caption, TMessageIcon icon, const QString& text,
                                TMessageButtons buttons) {
      Messages.push_back({caption, icon, text, buttons});
      // Information and error messages have one button, so the answer set by the test applies to
      // the Yes/No question alone.
      return buttons == mbYesNo ? Answer : mrOK;
    };
    Editor->ChooseColor = [this](QWidget*, const QColor& start) {
      ++ColorDialogs;
      ColorDialogStart = start;
      return NextColor;
    };
    // show() returns at once, unlike exec(), so the test keeps control and drives the window step
    // by step. The outcome is read later from result().
    Editor->show();
    if (!QTest::qWaitForWindowExposed(Editor.get())) qWarning("editor not exposed");
    return *Editor;
  }
};

// Places a text with the insert toggle and types it.
int AddText(TTextWatermarkEditor& e, QPoint at, const QString& text) {
  // Returns the index of the new text, or -1 as soon as a step does not behave as expected. New
  // objects go to the end of the list, so the index equals the number of objects before the click.
  e.InsertTextButton->click();
  if (!e.Canvas->InsertMode()) return -1;
  const int before = e.Document().View.ObjectsCount();
  // The point is given in image pixels and the click in widget pixels. At a zoom of 1.2 the image
  // point (300, 200) is clicked at (360, 240).
  QTest::mouseClick(e.Canvas, Qt::LeftButton, {}, (QPointF(at) * e.Canvas->Zoom()).toPoint());
  if (e.Document().View.ObjectsCount() != before + 1) return -1;
  QLineEdit* typing = e.Canvas->TextEditor();
  if (!typing || !typing->isVisible()) return -1;
  // Key clicks carry Latin-1 only; other texts go in as an input method
  // would put them.
  bool latin = true;
  // The limit is 128, so accented letters take the insert path too. An empty text counts as latin
  // and sends no keys, which leaves an empty object after Return.
  for (QChar ch : text) latin = latin && ch.unicode() < 128;
  if (latin)
    QTest::keyClicks(typing, text);
  else
    typing->insert(text);
  // Return ends the typing and puts the text into the object; before that the object does not hold
  // it.
  QTest::keyClick(typing, Qt::Key_Return);
  return before;
}

// Index of a font colour box entry.
int ColorIndex(TTextWatermarkEditor& e, TColor c) { return e.FontColorBox->findData(QVariant(int(c))); }

// Whether the picture has a dark, opaque pixel in the rectangle.
int DarkOpaquePixels(const QImage& img, QRect r) {
  // The result is a count, not a yes or no: callers compare it with 0 or with a minimum.
  int n = 0;
  // Clipping keeps pixel() inside the picture. A rectangle wholly outside, or a null picture,
  // gives an empty rectangle and a count of 0. The bounds of a QRect are inclusive, hence the <=
  // in the loops.
  r = r.intersected(img.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = img.pixel(x, y);
      // Fully opaque and dark in all three channels, so the faint edges of smoothed letters and a
      // half transparent background do not count.
      if (qAlpha(p) == 255 && qRed(p) < 80 && qGreen(p) < 80 && qBlue(p) < 80) ++n;
    }
  return n;
}

// Runs f on the editor once the main window's "Edit text" has it on screen.
void WhenEditorShown(const std::function<void(TTextWatermarkEditor&)>& f, int tries = 500) {
  // Has to be called before the click that opens the editor, because that click does not return
  // until the editor closes. It looks every 10 ms and gives up after 500 more tries, about 5
  // seconds, without a message; callers use a flag such as seen to notice. Function and counter
  // are copied because this call has ended when the timer fires.
  QTimer::singleShot(10, [f, tries] {
    auto* e = qobject_cast<TTextWatermarkEditor*>(QApplication::activeModalWidget());
    if (e && e->isVisible())
      f(*e);
    else if (tries > 0)
      WhenEditorShown(f, tries - 1);
  });
}

}  // namespace

// Apart from mainWindowEditText, which goes through the main window, the tests open the editor
// from a TEditorRig and work its widgets. The editor keeps a document of a background layer and
// text objects; OK writes it as "Wobj.w", its picture as "Wpng.w" and the background colour with
// the summary as "Wmsg.w". Opening another editor on the same folder reads the watermark back,
// which is how saving is checked. The rig answers message and colour dialogs, so none of them
// blocks.
class TextEditorTest : public QObject {
  Q_OBJECT
 private slots:
  void controlsInBothLanguages_data();
  void controlsInBothLanguages();
  void newWatermarkDefaults();
  void textInBackgroundColourBlocksOk();
  void summaryOfTwoTexts();
  void opacityZeroIsTransparentInPicture();
  void reopeningShowsTheSameWatermark();
  void badFilesStartANewImage_data();
  void badFilesStartANewImage();
  void insertToggle();
  void selectingMovingDeleting();
  void resizingAndRetyping();
  void fontRowAppliesOnlyItsOwnProperty();
  void backgroundControls();
  void newImageAsksFirst();
  void zoom();
  void cancelWritesNothing();
  void failedWriteKeepsTheOldFilesAndTheWindow();
  void unknownFontFallsBack();
  void extremeObjectsFromAFile();
  void mainWindowEditText();
  void filesDriveABatchRun();
  void screenshot_data();
  void screenshot();
};

// ---------------------------------------------------------------- controls
void TextEditorTest::controlsInBothLanguages_data() {
  // The list must keep the order of the widgets collected in controlsInBothLanguages. Its last two
  // entries are not captions but the font name and size the editor starts with, which differ by
  // language: "Tahoma" 8 and "宋体" 9.
  QTest::addColumn<int>("lang");
  QTest::addColumn<QStringList>("texts");
  QTest::newRow("en") << int(lgEnglish)
                      << QStringList{"Edit Text", "Insert Text", "New Image", "Width:", "Height:", "Transparency:",
                                     "Color:", "Font name", "Font size", "Font color", "Bold", "Italic",
                                     "Underline", "Rotate angle", "Shadow", "Fit", "Real size", "Zoom in",
                                     "Zoom out", "&Ok", "&Cancel", "Tahoma", "8"};
  QTest::newRow("zh") << int(lgChinese)
                      << QStringList{"编辑文本水印", "添加文字", "新 建", "宽度", "高度", "透明度", "颜色", "字体",
                                     "字体大小", "字体颜色", "粗体", "斜体", "下划线", "旋转角度", "阴影",
                                     "最适合", "实际大小", "放大", "缩小", "确定(&O)", "取消(&C)", "宋体", "9"};
}

void TextEditorTest::controlsInBothLanguages() {
  QFETCH(int, lang);
  QFETCH(QStringList, texts);
  TEditorRig rig;
  TTextWatermarkEditor& e = rig.Open(TLanguage(lang));
  // Buttons without a caption are read through their tool tips, the others through their text. One
  // comparison of the whole list also catches two texts that were swapped.
  const QStringList shown = {e.windowTitle(),           e.InsertTextButton->text(), e.NewImageButton->text(),
                             e.WidthLabel->text(),      e.HeightLabel->text(),      e.OpacityLabel->text(),
                             e.ColorLabel->text(),      e.FontNameBox->toolTip(),   e.FontSizeBox->toolTip(),
                             e.FontColorBox->toolTip(), e.BoldButton->toolTip(),    e.ItalicButton->toolTip(),
                             e.UnderlineButton->toolTip(), e.AngleBox->toolTip(),   e.ShadowBox->text(),
                             e.FitButton->toolTip(),    e.RealSizeButton->toolTip(), e.ZoomInButton->toolTip(),
                             e.ZoomOutButton->toolTip(), e.OkButton->text(),        e.CancelButton->text(),
                             e.FontNameBox->currentText(), QString::number(e.FontSizeBox->value())};
  QCOMPARE(shown, texts);
  QVERIFY(e.isModal());
  // Ranges.
  QCOMPARE(e.WidthBox->minimum(), 100);
  QCOMPARE(e.WidthBox->maximum(), 1000);
  QCOMPARE(e.HeightBox->minimum(), 100);
  QCOMPARE(e.HeightBox->maximum(), 1000);
  QCOMPARE(e.OpacityBox->minimum(), 0);
  QCOMPARE(e.OpacityBox->maximum(), 255);
  QCOMPARE(e.FontSizeBox->minimum(), 0);
  QCOMPARE(e.FontSizeBox->maximum(), 100);
  QCOMPARE(e.AngleBox->minimum(), -90);
  QCOMPARE(e.AngleBox->maximum(), 90);
  // Start state: toggle up, selection mode, shadow off, the window's font
  // colour (black), no style.
  QVERIFY(e.InsertTextButton->isCheckable());
  QVERIFY(!e.InsertTextButton->isChecked());
  QVERIFY(!e.Canvas->InsertMode());
  QVERIFY(!e.ShadowBox->isChecked());
  QVERIFY(!e.BoldButton->isChecked() && !e.ItalicButton->isChecked() && !e.UnderlineButton->isChecked());
  QCOMPARE(e.AngleBox->value(), 0);
  // The colour comes from the row's own accessor, which works for standard colours and for a
  // custom entry alike.
  QCOMPARE(e.FontRowColor(), clBlack);
  QCOMPARE(e.font().family(), WindowFont(TLanguage(lang)).family());
}

void TextEditorTest::newWatermarkDefaults() {
  TEditorRig rig;
  TTextWatermarkEditor& e = rig.Open();
  QCOMPARE(e.WidthBox->value(), 260);
  QCOMPARE(e.HeightBox->value(), 100);
  QCOMPARE(e.OpacityBox->value(), 0);
  QCOMPARE(e.ColorPanel->Color(), clWhite);
  QCOMPARE(e.Document().View.ObjectsCount(), 0);
  QCOMPARE(e.Document().View.Background, clWhite);
  TIEBitmap* base = e.Document().View.Layers(0).Bitmap();
  QCOMPARE(base->Width(), 260);
  QCOMPARE(base->Height(), 100);
  // The layer's pixels are white although its opacity is 0: colour and opacity are kept apart, so
  // raising the opacity later shows this colour.
  QVERIFY((base->GetPixelAs24(130, 50) == TRGB{255, 255, 255}));
  // The canvas shows the chessboard through the transparent background.
  QCOMPARE(e.Canvas->size(), QSize(260, 100));
  const QImage shown = e.Canvas->grab().toImage();
  // Both points lie in the same row but in different squares of the board, so they differ only if
  // the background lets the board through.
  QVERIFY(shown.pixelColor(2, 2) != shown.pixelColor(10, 2));
  QVERIFY(rig.Messages.empty());
}

// ---------------------------------------------------------------- OK
void TextEditorTest::textInBackgroundColourBlocksOk() {
  TEditorRig rig;
  TTextWatermarkEditor& e = rig.Open();
  // Set before the text is placed, because a new object takes its properties from the font row at
  // that moment.
  e.FontColorBox->setCurrentIndex(ColorIndex(e, clWhite));
  QCOMPARE(e.FontRowColor(), clWhite);
  // An empty text in the background colour does not block OK...
  QCOMPARE(AddText(e, QPoint(5, 5), QString()), 0);
  QCOMPARE(e.Document().View.Objects(0).Color, clWhite);
  // ... and neither does one of blanks.
  QCOMPARE(AddText(e, QPoint(5, 40), QStringLiteral("   ")), 1);
  e.OkButton->click();
  QVERIFY(rig.Messages.empty());
  QCOMPARE(e.result(), int(QDialog::Accepted));
  QVERIFY(QFile::exists(rig.File("Wobj.w")));
  // With the saved files gone the next editor starts empty, and the checks further down that
  // nothing was written are meaningful.
  for (const char* f : {"Wobj.w", "Wmsg.w", "Wpng.w"}) QFile::remove(rig.File(f));

  // White text on the white background does.
  TTextWatermarkEditor& e2 = rig.Open();
  e2.FontColorBox->setCurrentIndex(ColorIndex(e2, clWhite));
  QCOMPARE(AddText(e2, QPoint(10, 10), QStringLiteral("Hello")), 0);
  e2.OkButton->click();
  QCOMPARE(rig.Messages.size(), size_t(1));
  QCOMPARE(rig.Messages[0].Caption, QStringLiteral("Information"));
  QCOMPARE(rig.Messages[0].Icon, miInformation);
  QCOMPARE(rig.Messages[0].Text, QStringLiteral("Please do not set text colors same as background color."));
  QCOMPARE(rig.Messages[0].Buttons, mbOK);
  // The refusal leaves the window open with the text in it, so the user can change the colour and
  // press OK again.
  QVERIFY(e2.isVisible());
  QVERIFY(!QFile::exists(rig.File("Wobj.w")));
  QVERIFY(!QFile::exists(rig.File("Wmsg.w")));
  // A different colour lets it through.
  e2.Canvas->Select({0});
  e2.FontColorBox->setCurrentIndex(ColorIndex(e2, RGBColor(255, 0, 0)));
  e2.OkButton->click();
  // Still the one message from before: the second OK raised none.
  QCOMPARE(rig.Messages.size(), size_t(1));
  QCOMPARE(e2.result(), int(QDialog::Accepted));

  // The Chinese message.
  QFile::remove(rig.File("Wobj.w"));
  TTextWatermarkEditor& e3 = rig.Open(lgChinese);
  e3.FontColorBox->setCurrentIndex(ColorIndex(e3, clWhite));
  AddText(e3, QPoint(10, 10), QStringLiteral("水印"));
  e3.OkButton->click();
  // The rig keeps its messages when it opens another editor, so the newest one is at the back.
  QCOMPARE(rig.Messages.back().Caption, QStringLiteral("提示"));
  QCOMPARE(rig.Messages.back().Text, QStringLiteral("文字颜色请不要与背景颜色相同"));
}

void TextEditorTest::summaryOfTwoTexts() {
  TEditorRig rig;
  TTextWatermarkEditor& e = rig.Open();
  QCOMPARE(AddText(e, QPoint(5, 5), QStringLiteral("A")), 0);
  QCOMPARE(AddText(e, QPoint(120, 5), QStringLiteral("B")), 1);
  e.OkButton->click();
  QCOMPARE(e.result(), int(QDialog::Accepted));
  // A blank follows each text, the last one included: "A " and "B " make "A B ".
  QCOMPARE(Q(e.Summary()), QStringLiteral("A B "));
  // Line 1 the background colour as a decimal number, line 2 the summary.
  QCOMPARE(ReadAll(rig.File("Wmsg.w")), QByteArray("16777215\nA B \n"));
  // All objects are deselected before the files are written.
  QVERIFY(e.Canvas->Selection().empty());
}

void TextEditorTest::opacityZeroIsTransparentInPicture() {
  TEditorRig rig;
  TTextWatermarkEditor& e = rig.Open();
  // Large letters give enough fully opaque pixels for the counts below; small ones consist mostly
  // of smoothed edges.
  e.FontSizeBox->setValue(30);
  QCOMPARE(AddText(e, QPoint(10, 10), QStringLiteral("HIM")), 0);
  e.OkButton->click();
  QCOMPARE(e.result(), int(QDialog::Accepted));
  // The format is named because the extension ".w" says nothing about it.
  const QImage png(rig.File("Wpng.w"), "PNG");
  QCOMPARE(png.size(), QSize(260, 100));
  QVERIFY(png.hasAlphaChannel());
  int transparent = 0, opaque = 0;
  for (int y = 0; y < png.height(); ++y)
    for (int x = 0; x < png.width(); ++x) {
      const QRgb p = png.pixel(x, y);
      if (qAlpha(p) == 0) {
        ++transparent;
        // A transparent pixel keeps the background's white and is not cleared to black, so the
        // colour is right even for a program that ignores the alpha channel.
        QVERIFY(qRed(p) == 255 && qGreen(p) == 255 && qBlue(p) == 255);
      } else {
        // Alpha is either 0 or 255 in this picture; a value between them fails here.
        QCOMPARE(qAlpha(p), 255);
        ++opaque;
      }
    }
  QVERIFY(opaque > 100);
  // The picture has 260 * 100 = 26000 pixels, so less than a quarter may belong to the text.
  QVERIFY(transparent > 20000);
  QVERIFY(DarkOpaquePixels(png, QRect(10, 10, 100, 50)) > 50);
  // The text's box starts at 10 and is 100 wide, so it ends at 109 and this part from 150 on must
  // stay empty.
  QCOMPARE(DarkOpaquePixels(png, QRect(150, 0, 110, 100)), 0);
  // The editor's objects stay editable: drawing went into a copy.
  TIEBitmap* base = e.Document().View.Layers(0).Bitmap();
  // A sample at every seventh pixel in both directions also passes through the box of the text.
  // Any letter drawn into the layer itself would remain there when the text is moved or deleted.
  for (int y = 0; y < 100; y += 7)
    for (int x = 0; x < 260; x += 7) QVERIFY((base->GetPixelAs24(x, y) == TRGB{255, 255, 255}));
  QCOMPARE(e.Document().View.ObjectsCount(), 1);

  // A visible background: opacity 200 on every pixel of the panel colour.
  TTextWatermarkEditor& e2 = rig.Open();
  // The reopened watermark still has its text in the box from (10, 10) to (109, 59). Both points
  // checked below lie outside it and show the plain background.
  e2.OpacityBox->setValue(200);
  e2.OkButton->click();
  const QImage png2(rig.File("Wpng.w"), "PNG");
  QCOMPARE(qAlpha(png2.pixel(200, 80)), 200);
  QCOMPARE(qAlpha(png2.pixel(1, 1)), 200);
}

void TextEditorTest::reopeningShowsTheSameWatermark() {
  TEditorRig rig;
  std::vector<TIEVObject> saved;
  {
    TTextWatermarkEditor& e = rig.Open();
    e.WidthBox->setValue(340);
    e.HeightBox->setValue(150);
    e.OpacityBox->setValue(77);
    rig.NextColor = QColor(10, 20, 30);
    e.ChooseBackgroundColor();
    e.FontNameBox->setCurrentText(QStringLiteral("Liberation Serif"));
    e.FontSizeBox->setValue(20);
    e.BoldButton->setChecked(true);
    e.AngleBox->setValue(15);
    e.ShadowBox->setChecked(true);
    e.FontColorBox->setCurrentIndex(ColorIndex(e, RGBColor(255, 255, 0)));
    QCOMPARE(AddText(e, QPoint(20, 30), QStringLiteral("First")), 0);
    // Without this the next changes to the font row would apply to the first text, which is still
    // selected after typing.
    e.Canvas->ClearSelection();
    e.ShadowBox->setChecked(false);
    e.ItalicButton->setChecked(true);
    e.AngleBox->setValue(-30);
    QCOMPARE(AddText(e, QPoint(150, 60), QStringLiteral("第二")), 1);
    // A copy, because opening the next editor destroys this one together with its objects.
    saved = e.Document().View.AllObjects();
    e.OkButton->click();
    QCOMPARE(e.result(), int(QDialog::Accepted));
    // Red is the lowest byte of the number: 10 + 20 * 256 + 30 * 65536 = 1971210.
    QCOMPARE(ReadAll(rig.File("Wmsg.w")), QByteArray("1971210\nFirst 第二 \n"));
  }
  TTextWatermarkEditor& e = rig.Open();
  QCOMPARE(e.WidthBox->value(), 340);
  QCOMPARE(e.HeightBox->value(), 150);
  QCOMPARE(e.OpacityBox->value(), 77);
  QCOMPARE(e.ColorPanel->Color(), RGBColor(10, 20, 30));
  // TRGB lists blue first, so RGBColor(10, 20, 30) is compared with {30, 20, 10}.
  QVERIFY((e.Document().View.Layers(0).Bitmap()->GetPixelAs24(100, 100) == TRGB{30, 20, 10}));
  QCOMPARE(Q(e.Summary()), QStringLiteral("First 第二 "));
  QCOMPARE(e.Document().View.ObjectsCount(), 2);
  // Compares the stored objects as a whole with the copies taken before saving, so a property lost
  // on the way to the file and back shows up even if the checks below do not name it.
  for (int i = 0; i < 2; ++i) QVERIFY(e.Document().View.Objects(i).SameAs(saved[size_t(i)]));
  const TIEVObject& first = e.Document().View.Objects(0);
  QCOMPARE(Q(first.Font.FaceName), QStringLiteral("Liberation Serif"));
  // 20 * 96 / 72 = 26.67, rounded to 27 and stored as a negative number.
  QCOMPARE(first.Font.Height, -27);  // 20 points at 96 pixels an inch
  // The angle is stored in tenths of a degree, so 15 becomes 150.
  QCOMPARE(first.Font.Escapement, 150);
  QVERIFY(first.SoftShadow.Enabled && first.Font.Bold() && !first.Font.Italic);
  // The last object is selected and the font row shows it.
  QCOMPARE(e.Canvas->Selection(), std::vector<int>{1});
  QCOMPARE(e.AngleBox->value(), -30);
  // The second text is bold as well, because the bold button was not released between the two
  // texts.
  QVERIFY(e.ItalicButton->isChecked() && e.BoldButton->isChecked());
  QVERIFY(!e.ShadowBox->isChecked());
  QCOMPARE(e.FontSizeBox->value(), 20);
  QCOMPARE(e.FontRowColor(), RGBColor(255, 255, 0));
  QCOMPARE(e.FontNameBox->currentText(), QStringLiteral("Liberation Serif"));
}

void TextEditorTest::badFilesStartANewImage_data() {
  QTest::addColumn<QByteArray>("message");
  QTest::addColumn<int>("objects");  // 0 no "Wobj.w", 1 a good one, 2 garbage, 3 truncated, 4 a folder
  // In the rows with objects 1 the file "Wobj.w" is the good one, so the refusal can come only
  // from the first line of "Wmsg.w". The rows with 0, 2, 3 and 4 have a valid message and spoil
  // the objects instead.
  QTest::newRow("first line not a number") << QByteArray("white\nA \n") << 1;
  QTest::newRow("negative colour") << QByteArray("-5\nA \n") << 1;
  QTest::newRow("empty message") << QByteArray() << 1;
  QTest::newRow("number and junk") << QByteArray("123abc\n") << 1;
  QTest::newRow("no objects file") << QByteArray("0\nA \n") << 0;
  QTest::newRow("garbage objects") << QByteArray("0\nA \n") << 2;
  QTest::newRow("truncated objects") << QByteArray("0\nA \n") << 3;
  QTest::newRow("objects is a folder") << QByteArray("0\nA \n") << 4;
  // The length is given because the bytes contain a zero, where a plain string would end.
  QTest::newRow("message is binary") << QByteArray("\xff\xfe\x00\x01", 4) << 1;
}

void TextEditorTest::badFilesStartANewImage() {
  QFETCH(QByteArray, message);
  QFETCH(int, objects);
  TEditorRig rig;
  {
    // A good watermark first.
    TTextWatermarkEditor& e = rig.Open();
    // Differs from the default of 260, so the width shown at the end tells a new image from the
    // saved one.
    e.WidthBox->setValue(500);
    AddText(e, QPoint(5, 5), QStringLiteral("A"));
    e.OkButton->click();
    QCOMPARE(e.result(), int(QDialog::Accepted));
  }
  const QByteArray good = ReadAll(rig.File("Wobj.w"));
  // Guards the truncated case: cutting 9 bytes from a file of this size still leaves a plausible
  // beginning.
  QVERIFY(good.size() > 100);
  // Removed in all cases. Case 0 leaves it at that, and case 4 needs the name free for a folder.
  QFile::remove(rig.File("Wobj.w"));
  if (objects == 1) apptest::WriteFile(rig.File("Wobj.w").toStdString(), good.toStdString());
  if (objects == 2) apptest::WriteFile(rig.File("Wobj.w").toStdString(), std::string(5000, '\x7f'));
  if (objects == 3) apptest::WriteFile(rig.File("Wobj.w").toStdString(), good.left(good.size() - 9).toStdString());
  if (objects == 4) QDir().mkpath(rig.File("Wobj.w"));
  apptest::WriteFile(rig.File("Wmsg.w").toStdString(), message.toStdString());
  TTextWatermarkEditor& e = rig.Open();
  QCOMPARE(e.Document().View.ObjectsCount(), 0);
  QCOMPARE(e.WidthBox->value(), 260);
  QCOMPARE(e.HeightBox->value(), 100);
  QCOMPARE(e.OpacityBox->value(), 0);
  QCOMPARE(e.ColorPanel->Color(), clWhite);
  QVERIFY(e.Summary().empty());
  QVERIFY(e.Canvas->Selection().empty());
  // Damaged files are no reason for a message: the user gets an empty editor and nothing else.
  QVERIFY(rig.Messages.empty());
}

// ---------------------------------------------------------------- canvas
void TextEditorTest::insertToggle() {
  TEditorRig rig;
  TTextWatermarkEditor& e = rig.Open();
  // The whole font row is given values other than the defaults, so the object placed later shows
  // whether each of them reached it.
  e.FontNameBox->setCurrentText(QStringLiteral("Arial"));
  e.FontSizeBox->setValue(12);
  e.UnderlineButton->setChecked(true);
  e.AngleBox->setValue(45);
  e.ShadowBox->setChecked(true);
  e.FontColorBox->setCurrentIndex(ColorIndex(e, RGBColor(0, 0, 255)));
  // Releasing the toggle without placing returns to selection mode.
  e.InsertTextButton->click();
  QVERIFY(e.Canvas->InsertMode());
  QCOMPARE(e.Canvas->cursor().shape(), Qt::IBeamCursor);
  e.InsertTextButton->click();
  QVERIFY(!e.Canvas->InsertMode());
  QCOMPARE(e.Document().View.ObjectsCount(), 0);
  // Escape releases it too, and leaves the window open.
  e.InsertTextButton->click();
  // The key goes to the canvas, which uses it to leave insert mode. If it were passed on to the
  // window, the window would close, as cancelWritesNothing shows.
  QTest::keyClick(e.Canvas, Qt::Key_Escape);
  QVERIFY(!e.InsertTextButton->isChecked());
  QVERIFY(!e.Canvas->InsertMode());
  QVERIFY(e.isVisible());
  // Pressed: the template takes the font row; a click places the text.
  e.InsertTextButton->click();
  const TIEVObject& t = e.Document().View.ObjectTemplate;
  QCOMPARE(t.Kind, uint8_t(iekText));
  // Left, Top, Right and Bottom are all inclusive, hence the + 1: a new text box is 100 wide and
  // 50 high.
  QCOMPARE(t.Right - t.Left + 1, 100);
  QCOMPARE(t.Bottom - t.Top + 1, 50);
  QCOMPARE(t.BrushStyle, uint8_t(bsClear));
  QCOMPARE(t.PenStyle, uint8_t(psClear));
  QCOMPARE(t.Transparency, uint8_t(255));
  // At zoom 1 widget and image pixels coincide, so the point clicked becomes the box's top left
  // corner, as the values 30 and 20 below confirm.
  QTest::mouseClick(e.Canvas, Qt::LeftButton, {}, QPoint(30, 20));
  QCOMPARE(e.Document().View.ObjectsCount(), 1);
  // Placing one text releases the toggle. A second text needs another press of the button, which
  // AddText does for each call.
  QVERIFY(!e.InsertTextButton->isChecked());
  QVERIFY(!e.Canvas->InsertMode());
  QCOMPARE(e.Canvas->Selection(), std::vector<int>{0});
  QVERIFY(e.Canvas->TextEditor()->isVisible());
  QTest::keyClicks(e.Canvas->TextEditor(), QStringLiteral("Typed"));
  QTest::keyClick(e.Canvas->TextEditor(), Qt::Key_Return);
  QVERIFY(!e.Canvas->TextEditor()->isVisible());
  QVERIFY(e.isVisible());  // Return ended the typing, not the window
  const TIEVObject& o = e.Document().View.Objects(0);
  QCOMPARE(Q(o.Text), QStringLiteral("Typed"));
  QCOMPARE(o.Left, 30);
  QCOMPARE(o.Top, 20);
  QCOMPARE(Q(o.Font.FaceName), QStringLiteral("Arial"));
  // 12 points are 12 * 96 / 72 = 16 pixels.
  QCOMPARE(o.Font.Height, -16);
  QVERIFY(o.Font.Underline && !o.Font.Italic && !o.Font.Bold());
  QCOMPARE(o.Font.Escapement, 450);
  QVERIFY(o.SoftShadow.Enabled);
  QCOMPARE(o.Color, RGBColor(0, 0, 255));
  // Closing the window while typing keeps nothing of the typing and
  // touches nothing that is gone.
  {
    // A rig of its own, so that closing its editor leaves the outer one untouched for the steps
    // that follow.
    TEditorRig other;
    TTextWatermarkEditor& t = other.Open();
    AddText(t, QPoint(5, 5), QStringLiteral("typed"));
    t.Canvas->EditText(0);
    QTest::keyClicks(t.Canvas->TextEditor(), QStringLiteral("more"));
    // The typing box is still open at this moment. Its loss of focus during destruction must not
    // reach an object or document that is already gone.
    other.Editor.reset();
  }
  // Escape while typing leaves the text as it was and keeps the window.
  e.Canvas->EditText(0);
  QTest::keyClicks(e.Canvas->TextEditor(), QStringLiteral("Other"));
  QTest::keyClick(e.Canvas->TextEditor(), Qt::Key_Escape);
  QVERIFY(e.isVisible());
  QCOMPARE(Q(e.Document().View.Objects(0).Text), QStringLiteral("Typed"));
  // The canvas shows the text as drawn.
  QVERIFY(DarkOpaquePixels(e.Canvas->Picture(), QRect(30, 0, 100, 100)) == 0);  // blue, not dark
  // Counts strongly blue pixels with little red. The white background has full red and so does not
  // count.
  int blue = 0;
  const QImage pic = e.Canvas->Picture();
  for (int y = 0; y < pic.height(); ++y)
    for (int x = 0; x < pic.width(); ++x) blue += qBlue(pic.pixel(x, y)) > 200 && qRed(pic.pixel(x, y)) < 60;
  QVERIFY(blue > 10);
}

void TextEditorTest::selectingMovingDeleting() {
  TEditorRig rig;
  TTextWatermarkEditor& e = rig.Open();
  // (QTest takes a click at (0, 0) for one at the centre.)
  AddText(e, QPoint(1, 1), QStringLiteral("one"));
  AddText(e, QPoint(120, 1), QStringLiteral("two"));
  AddText(e, QPoint(1, 55), QStringLiteral("three"));
  // The reference stays in use for the whole test: the editor works on this one document and does
  // not replace it here.
  TImageVect& v = e.Document().View;
  QCOMPARE(v.ObjectsCount(), 3);
  TWatermarkCanvas& c = *e.Canvas;
  // A click selects, Shift adds, a click on the background deselects.
  QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(10, 10));
  QCOMPARE(c.Selection(), std::vector<int>{0});
  QTest::mouseClick(&c, Qt::LeftButton, Qt::ShiftModifier, QPoint(130, 10));
  QCOMPARE(c.Selection(), (std::vector<int>{0, 1}));
  // Control toggles: the first text was selected, so this click takes it out and leaves the
  // second.
  QTest::mouseClick(&c, Qt::LeftButton, Qt::ControlModifier, QPoint(10, 10));
  QCOMPARE(c.Selection(), std::vector<int>{1});
  // The boxes end at x 100 and x 219, so this point lies on the bare background.
  QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(250, 95));
  QVERIFY(c.Selection().empty());
  // A rubber band over the top row.
  QTest::mousePress(&c, Qt::LeftButton, {}, QPoint(235, 2));
  QTest::mouseMove(&c, QPoint(5, 20));
  QTest::mouseRelease(&c, Qt::LeftButton, {}, QPoint(5, 20));
  // The band covers y 2 to 20 while the boxes reach from 1 to 50: touching a box is enough. The
  // third text starts at 55 and stays out.
  QCOMPARE(c.Selection(), (std::vector<int>{0, 1}));
  // The arrow keys move every selected object by one pixel.
  c.setFocus();
  QTest::keyClick(&c, Qt::Key_Right);
  QTest::keyClick(&c, Qt::Key_Right);
  QTest::keyClick(&c, Qt::Key_Down);
  QTest::keyClick(&c, Qt::Key_Up);
  QTest::keyClick(&c, Qt::Key_Up);
  QTest::keyClick(&c, Qt::Key_Left);
  // Two steps right and one left: 1 + 2 - 1 = 2. Vertically one down and two up: 1 + 1 - 2 = 0.
  QCOMPARE(v.Objects(0).Left, 2);
  QCOMPARE(v.Objects(0).Top, 0);
  QCOMPARE(v.Objects(1).Left, 121);
  QCOMPARE(v.Objects(1).Top, 0);
  // The third text is not selected, so the keys leave it where it was placed.
  QCOMPARE(v.Objects(2).Left, 1);
  QCOMPARE(v.Objects(2).Top, 55);
  // Dragging moves the selection.
  QTest::mousePress(&c, Qt::LeftButton, {}, QPoint(20, 10));
  QTest::mouseMove(&c, QPoint(30, 15));
  QTest::mouseRelease(&c, Qt::LeftButton, {}, QPoint(30, 15));
  // The drag went 10 across and 5 down, so 2 becomes 12 and 0 becomes 5. The other selected text
  // moves along, from 121 to 131, although the mouse was not on it.
  QCOMPARE(v.Objects(0).Left, 12);
  QCOMPARE(v.Objects(0).Top, 5);
  QCOMPARE(v.Objects(1).Left, 131);
  // Delete removes every selected object.
  QTest::keyClick(&c, Qt::Key_Delete);
  QCOMPARE(v.ObjectsCount(), 1);
  QCOMPARE(Q(v.Objects(0).Text), QStringLiteral("three"));
  QVERIFY(c.Selection().empty());
  // With nothing selected the key must not remove the remaining text.
  QTest::keyClick(&c, Qt::Key_Delete);
  QCOMPARE(v.ObjectsCount(), 1);
  // Ctrl+A selects all.
  QTest::keyClick(&c, Qt::Key_A, Qt::ControlModifier);
  // Indexes close up after a deletion: the text placed third is now number 0.
  QCOMPARE(c.Selection(), std::vector<int>{0});
}

void TextEditorTest::resizingAndRetyping() {
  TEditorRig rig;
  TTextWatermarkEditor& e = rig.Open();
  AddText(e, QPoint(10, 10), QStringLiteral("x"));
  TIEVObject& o = e.Document().View.Objects(0);
  // 10 + 100 - 1 = 109 and 10 + 50 - 1 = 59, the inclusive right and bottom edges. The grip is
  // taken at exactly this corner.
  QCOMPARE(o.Right, 109);
  QCOMPARE(o.Bottom, 59);
  // The bottom-right grip.
  TWatermarkCanvas& c = *e.Canvas;
  QTest::mousePress(&c, Qt::LeftButton, {}, QPoint(109, 59));
  QTest::mouseMove(&c, QPoint(139, 79));
  QTest::mouseRelease(&c, Qt::LeftButton, {}, QPoint(139, 79));
  QCOMPARE(o.Left, 10);
  // The corner follows the mouse by 30 and 20 pixels, 109 to 139 and 59 to 79, while the opposite
  // corner stays.
  QCOMPARE(o.Right, 139);
  QCOMPARE(o.Bottom, 79);
  // The box never turns inside out.
  QTest::mousePress(&c, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(&c, QPoint(200, 200));
  QTest::mouseRelease(&c, Qt::LeftButton, {}, QPoint(200, 200));
  // The top left grip was dragged past the opposite corner at (139, 79). Where the box ends up is
  // left open; it must only keep a positive width and height.
  QVERIFY(o.Left < o.Right && o.Top < o.Bottom);
  // A double click retypes; a long text grows the box to hold it.
  e.FontSizeBox->setValue(24);
  // Taken from the object, because the drag before leaves no fixed position to expect.
  const int top = o.Top, left = o.Left;
  QTest::mouseDClick(&c, Qt::LeftButton, {}, QPoint(o.Left + 2, o.Top + 2));
  QTest::mouseRelease(&c, Qt::LeftButton, {}, QPoint(o.Left + 2, o.Top + 2));
  QVERIFY(c.TextEditor()->isVisible());
  QCOMPARE(c.TextEditor()->text(), QStringLiteral("x"));
  c.TextEditor()->setText(QStringLiteral("A much longer line of text"));
  // The key of the number pad ends the typing just as Return does in AddText.
  QTest::keyClick(c.TextEditor(), Qt::Key_Enter);
  QCOMPARE(Q(o.Text), QStringLiteral("A much longer line of text"));
  // The box grows to the right from a fixed top left corner, so a text does not jump when it is
  // retyped.
  QVERIFY(o.Right - o.Left + 1 > 250);
  QCOMPARE(o.Left, left);
  QCOMPARE(o.Top, top);
}

void TextEditorTest::fontRowAppliesOnlyItsOwnProperty() {
  TEditorRig rig;
  TTextWatermarkEditor& e = rig.Open();
  e.FontNameBox->setCurrentText(QStringLiteral("Arial"));
  e.FontSizeBox->setValue(10);
  e.FontColorBox->setCurrentIndex(ColorIndex(e, RGBColor(255, 0, 0)));
  AddText(e, QPoint(1, 1), QStringLiteral("a"));
  // Deselecting first keeps the first text as it is while the row is set up for the second one.
  e.Canvas->ClearSelection();
  e.FontNameBox->setCurrentText(QStringLiteral("Courier New"));
  e.FontSizeBox->setValue(30);
  e.ItalicButton->setChecked(true);
  e.FontColorBox->setCurrentIndex(ColorIndex(e, RGBColor(0, 128, 0)));
  e.AngleBox->setValue(10);
  AddText(e, QPoint(120, 0), QStringLiteral("b"));
  TImageVect& v = e.Document().View;
  // Copies, since the objects in the document are about to be selected and changed.
  const TIEVObject a0 = v.Objects(0), b0 = v.Objects(1);
  QCOMPARE(Q(a0.Font.FaceName), QStringLiteral("Arial"));
  QCOMPARE(Q(b0.Font.FaceName), QStringLiteral("Courier New"));

  // Selecting loads the font row from the first selected object without
  // applying it back.
  e.Canvas->Select({0, 1});
  QCOMPARE(e.FontNameBox->currentText(), QStringLiteral("Arial"));
  QCOMPARE(e.FontSizeBox->value(), 10);
  QVERIFY(!e.ItalicButton->isChecked());
  QCOMPARE(e.AngleBox->value(), 0);
  QCOMPARE(e.FontRowColor(), RGBColor(255, 0, 0));
  // The row now shows the first text's values while both are selected. If filling the widgets
  // counted as an edit, the second text would take on the first one's font here.
  QVERIFY(v.Objects(1).SameAs(b0));
  QVERIFY(v.Objects(0).SameAs(a0));

  // Each step changes one property of both objects and nothing else.
  struct TStep {
    const char* name;
    // Changes one control of the font row, as a user would, while both texts are selected.
    std::function<void()> act;
    // Tells whether the object has the new value, which is the same for both texts.
    std::function<bool(const TIEVObject&)> changed;
    std::function<void(TIEVObject&, const TIEVObject&)> restore;  // the property back from before
  };
  // The numbers follow from the row: 50 points are 50 * 96 / 72 = 66.67, stored as -67, and -45
  // degrees are stored as -450. The steps run one after another on the same two texts, so each
  // starts from what the previous one left.
  const std::vector<TStep> steps = {
      {"size", [&] { e.FontSizeBox->setValue(50); }, [](const TIEVObject& n) { return n.Font.Height == -67; },
       [](TIEVObject& n, const TIEVObject& b) { n.Font.Height = b.Font.Height; }},
      {"name", [&] { e.FontNameBox->setCurrentText(QStringLiteral("Liberation Mono")); },
       [](const TIEVObject& n) { return n.Font.FaceName == "Liberation Mono"; },
       [](TIEVObject& n, const TIEVObject& b) { n.Font.FaceName = b.Font.FaceName; }},
      {"colour", [&] { e.FontColorBox->setCurrentIndex(ColorIndex(e, RGBColor(0, 0, 128))); },
       [](const TIEVObject& n) { return n.Color == RGBColor(0, 0, 128); },
       [](TIEVObject& n, const TIEVObject& b) { n.Color = b.Color; }},
      {"angle", [&] { e.AngleBox->setValue(-45); }, [](const TIEVObject& n) { return n.Font.Escapement == -450; },
       [](TIEVObject& n, const TIEVObject& b) { n.Font.Escapement = b.Font.Escapement; }},
      {"shadow", [&] { e.ShadowBox->setChecked(true); }, [](const TIEVObject& n) { return n.SoftShadow.Enabled; },
       [](TIEVObject& n, const TIEVObject& b) { n.SoftShadow.Enabled = b.SoftShadow.Enabled; }},
      // The style set goes together: bold, italic and underline of the row.
      {"style", [&] { e.BoldButton->setChecked(true); },
       [](const TIEVObject& n) { return n.Font.Bold() && !n.Font.Italic && !n.Font.Underline; },
       [](TIEVObject& n, const TIEVObject& b) {
         n.Font.Weight = b.Font.Weight;
         n.Font.Italic = b.Font.Italic;
         n.Font.Underline = b.Font.Underline;
       }},
  };
  for (const TStep& s : steps) {
    // Taken anew for each step, so a step is compared with the state just before it and not with
    // the start of the test.
    const TIEVObject before[2] = {v.Objects(0), v.Objects(1)};
    if (std::string(s.name) == "style") QVERIFY(before[1].Font.Italic);  // b's own italic, until now
    s.act();
    for (int i = 0; i < 2; ++i) {
      // A copy: restore works on it alone and the document keeps the change for the next step.
      TIEVObject now = v.Objects(i);
      QVERIFY2(s.changed(now), s.name);
      s.restore(now, before[i]);
      // With the one property put back, the object must equal its former self. Any other property
      // touched by the step makes this fail, even one the step list does not mention.
      QVERIFY2(now.SameAs(before[i]), s.name);
    }
  }
  QVERIFY(!v.Objects(1).Font.Italic);
  // With nothing selected the font row changes nothing.
  e.Canvas->ClearSelection();
  const TIEVObject a1 = v.Objects(0);
  // The row still takes the value, but for the next text to be placed.
  e.FontSizeBox->setValue(5);
  QVERIFY(v.Objects(0).SameAs(a1));
}

void TextEditorTest::backgroundControls() {
  TEditorRig rig;
  TTextWatermarkEditor& e = rig.Open();
  // This reference is used after the size and the colour have changed, so the checks see the
  // document's own layer and not a copy from before.
  TIELayer& base = e.Document().View.Layers(0);
  e.WidthBox->setValue(400);
  e.HeightBox->setValue(300);
  e.OpacityBox->setValue(128);
  QCOMPARE(base.Bitmap()->Width(), 400);
  QCOMPARE(base.Bitmap()->Height(), 300);
  QCOMPARE(base.DisplayWidth(), 400);
  QCOMPARE(base.Opacity, 128);
  QCOMPARE(e.Canvas->Picture().size(), QSize(400, 300));
  QCOMPARE(e.Canvas->size(), QSize(400, 300));
  // The last pixel lies in the area added by the enlargement, so the new part is filled and
  // carries the opacity as well.
  QCOMPARE(qAlpha(e.Canvas->Picture().pixel(399, 299)), 128);
  // The colour dialog starts with the current colour; its choice refills
  // layer 0 and the panel.
  rig.NextColor = QColor(200, 100, 50);
  QTest::mouseClick(e.ColorPanel, Qt::LeftButton);
  QCOMPARE(rig.ColorDialogs, 1);
  // The panel was still white, and the dialog must start from the colour in use, not from a fixed
  // one.
  QCOMPARE(rig.ColorDialogStart, QColor(255, 255, 255));
  QCOMPARE(e.ColorPanel->Color(), RGBColor(200, 100, 50));
  QVERIFY((base.Bitmap()->GetPixelAs24(399, 299) == TRGB{50, 100, 200}));
  // rgb() leaves out the alpha of the pixel, which is 128 here, so colours alone are compared.
  QCOMPARE(e.Canvas->Picture().pixelColor(5, 5).rgb(), QColor(200, 100, 50).rgb());
  // A cancelled dialog changes nothing.
  rig.NextColor = QColor();
  e.ChooseBackgroundColor();
  QCOMPARE(rig.ColorDialogStart, QColor(200, 100, 50));
  QCOMPARE(e.ColorPanel->Color(), RGBColor(200, 100, 50));
  // The font colour box's last entry opens the colour dialog too.
  rig.NextColor = QColor(1, 2, 3);
  e.FontColorBox->setCurrentIndex(e.FontColorBox->count() - 1);
  // The panel click, the direct call and this entry make three dialogs.
  QCOMPARE(rig.ColorDialogs, 3);
  QCOMPARE(e.FontRowColor(), RGBColor(1, 2, 3));
  rig.NextColor = QColor();
  e.FontColorBox->setCurrentIndex(e.FontColorBox->count() - 1);
  // A cancelled dialog must bring back the former choice. Otherwise the box would stay on the
  // entry that opens the dialog, which has no colour of its own.
  QCOMPARE(e.FontRowColor(), RGBColor(1, 2, 3));
  // Another colour of its own takes the same entry.
  const int entries = e.FontColorBox->count();
  QCOMPARE(entries, 18);
  rig.NextColor = QColor(4, 5, 6);
  e.FontColorBox->setCurrentIndex(e.FontColorBox->count() - 1);
  QCOMPARE(e.FontRowColor(), RGBColor(4, 5, 6));
  QCOMPARE(e.FontColorBox->count(), entries);
  // The custom colour chosen before has been replaced, so the box does not grow with each new
  // choice: the count is the same and the old colour is not found.
  QCOMPARE(e.FontColorBox->findData(QVariant(int(RGBColor(1, 2, 3)))), -1);
}

void TextEditorTest::newImageAsksFirst() {
  TEditorRig rig;
  TTextWatermarkEditor& e = rig.Open();
  e.WidthBox->setValue(500);
  e.OpacityBox->setValue(9);
  AddText(e, QPoint(10, 10), QStringLiteral("keep"));
  // The refusal comes first, because the image has to be still there for the second question.
  rig.Answer = mrNo;
  e.NewImageButton->click();
  QCOMPARE(rig.Messages.size(), size_t(1));
  QCOMPARE(rig.Messages[0].Caption, QStringLiteral("Information"));
  QCOMPARE(rig.Messages[0].Icon, miQuestion);
  QCOMPARE(rig.Messages[0].Text, QStringLiteral("Replace current image, are you sure?"));
  QCOMPARE(rig.Messages[0].Buttons, mbYesNo);
  QCOMPARE(e.Document().View.ObjectsCount(), 1);
  QCOMPARE(e.WidthBox->value(), 500);
  rig.Answer = mrYes;
  e.NewImageButton->click();
  QCOMPARE(e.Document().View.ObjectsCount(), 0);
  // Size and opacity go back to the defaults along with the texts; the layer's bitmap is checked
  // separately, as the boxes alone could be right while the document is not.
  QCOMPARE(e.WidthBox->value(), 260);
  QCOMPARE(e.HeightBox->value(), 100);
  QCOMPARE(e.OpacityBox->value(), 0);
  QCOMPARE(e.Document().View.Layers(0).Bitmap()->Width(), 260);
  QVERIFY(e.Canvas->Selection().empty());

  TEditorRig zh;
  TTextWatermarkEditor& z = zh.Open(lgChinese);
  // The question comes even though this editor is fresh and has no text in it.
  z.NewImageButton->click();
  QCOMPARE(zh.Messages[0].Caption, QStringLiteral("提示"));
  QCOMPARE(zh.Messages[0].Text, QStringLiteral("新建文本水印将覆盖当前的图片，确定吗？"));
}

void TextEditorTest::zoom() {
  TEditorRig rig;
  TTextWatermarkEditor& e = rig.Open();
  e.ZoomInButton->click();
  QVERIFY(qFuzzyCompare(e.Canvas->Zoom(), 1.2));
  // 260 * 1.2 = 312 and 100 * 1.2 = 120: the widget itself takes the zoomed size of the image.
  QCOMPARE(e.Canvas->size(), QSize(312, 120));
  e.ZoomInButton->click();
  QVERIFY(qFuzzyCompare(e.Canvas->Zoom(), 1.44));
  e.ZoomOutButton->click();
  // One step in multiplies by 1.2, one step out by 0.8, so they do not cancel out: 1.44 * 0.8 =
  // 1.152.
  QVERIFY(qFuzzyCompare(e.Canvas->Zoom(), 1.152));
  e.RealSizeButton->click();
  QCOMPARE(e.Canvas->Zoom(), 1.0);
  // Fit with room to spare: 100 %.
  e.ZoomOutButton->click();
  e.FitButton->click();
  // The small image would fit at a larger zoom too, but fitting does not enlarge it beyond 100 %.
  QCOMPARE(e.Canvas->Zoom(), 1.0);
  // Fit with an image larger than the area: fitted into it.
  e.WidthBox->setValue(1000);
  e.HeightBox->setValue(1000);
  const QSize area = e.CanvasArea->viewport()->size();
  // Makes sure the image really exceeds the area, or the fitted zoom below would be 1 and prove
  // nothing.
  QVERIFY(area.height() < 1000);
  e.FitButton->click();
  // The image is square, so the shorter side of the area decides: an area of 600 by 400 would give
  // 0.4.
  QVERIFY(qFuzzyCompare(e.Canvas->Zoom(), std::min(area.width(), area.height()) / 1000.0));
  // Ctrl and the wheel zoom in steps of the buttons; the wheel alone does not.
  const double fitted = e.Canvas->Zoom();
  // An angle delta of 120 is one notch of a usual wheel and stands for one press of a zoom button.
  // The event is sent to the canvas directly with the modifier inside it.
  QWheelEvent up(QPointF(5, 5), e.Canvas->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                 Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(e.Canvas, &up);
  QVERIFY(qFuzzyCompare(e.Canvas->Zoom(), fitted * 1.2));
  QWheelEvent down(QPointF(5, 5), e.Canvas->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                   Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(e.Canvas, &down);
  QVERIFY(qFuzzyCompare(e.Canvas->Zoom(), fitted * 1.2 * 0.8));
  QWheelEvent plain(QPointF(5, 5), e.Canvas->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(e.Canvas, &plain);
  QVERIFY(qFuzzyCompare(e.Canvas->Zoom(), fitted * 1.2 * 0.8));
  e.FitButton->click();
  // Clicks land on image pixels at any zoom.
  e.ZoomInButton->click();
  // A zoom that is no round number is the interesting case, since AddText has to round the click
  // to a whole widget pixel.
  QCOMPARE(AddText(e, QPoint(300, 200), QStringLiteral("z")), 0);
  // Below a zoom of 1 a widget pixel covers more than one image pixel, so the position may be off
  // by one.
  QVERIFY(std::abs(e.Document().View.Objects(0).Left - 300) <= 1);
  QVERIFY(std::abs(e.Document().View.Objects(0).Top - 200) <= 1);
}

void TextEditorTest::cancelWritesNothing() {
  TEditorRig rig;
  {
    TTextWatermarkEditor& e = rig.Open();
    AddText(e, QPoint(10, 10), QStringLiteral("saved"));
    e.OkButton->click();
  }
  // All three files are read before the second editor opens, for a byte by byte comparison after
  // Cancel.
  const QByteArray obj = ReadAll(rig.File("Wobj.w")), msg = ReadAll(rig.File("Wmsg.w")),
                   png = ReadAll(rig.File("Wpng.w"));
  TTextWatermarkEditor& e = rig.Open();
  AddText(e, QPoint(100, 40), QStringLiteral("not saved"));
  // Changes the text list and the background, so an accidental save would alter the files.
  e.WidthBox->setValue(700);
  e.CancelButton->click();
  QCOMPARE(e.result(), int(QDialog::Rejected));
  QVERIFY(!e.isVisible());
  QCOMPARE(ReadAll(rig.File("Wobj.w")), obj);
  QCOMPARE(ReadAll(rig.File("Wmsg.w")), msg);
  QCOMPARE(ReadAll(rig.File("Wpng.w")), png);
  // Escape is Cancel too.
  TEditorRig fresh;
  TTextWatermarkEditor& f = fresh.Open();
  // Sent to the window and not to the canvas, where the key would first end insert mode or typing.
  QTest::keyClick(&f, Qt::Key_Escape);
  QCOMPARE(f.result(), int(QDialog::Rejected));
  // Creating the empty folder is allowed, but no file may be in it.
  QVERIFY(!QDir(Q(fresh.Folder)).exists() || QDir(Q(fresh.Folder)).isEmpty());
}

void TextEditorTest::failedWriteKeepsTheOldFilesAndTheWindow() {
  TEditorRig rig;
  {
    TTextWatermarkEditor& e = rig.Open();
    AddText(e, QPoint(10, 10), QStringLiteral("old"));
    e.OkButton->click();
  }
  const QByteArray obj = ReadAll(rig.File("Wobj.w")), msg = ReadAll(rig.File("Wmsg.w"));
  // "Wpng.w" cannot be replaced (a folder took its name): "Wobj.w" is
  // already written, "Wmsg.w" is left as it was, and the window says so
  // and stays open.
  QFile::remove(rig.File("Wpng.w"));
  // A folder under the file's name makes the replacement fail without depending on access rights.
  QDir().mkpath(rig.File("Wpng.w"));
  TTextWatermarkEditor& e = rig.Open();
  AddText(e, QPoint(120, 10), QStringLiteral("new"));
  e.OkButton->click();
  QCOMPARE(rig.Messages.size(), size_t(1));
  QCOMPARE(rig.Messages[0].Caption, QStringLiteral("Error"));
  QCOMPARE(rig.Messages[0].Icon, miError);
  // The text names the file that failed before giving the reason, which is left open because it
  // comes from the system.
  QVERIFY2(rig.Messages[0].Text.startsWith(rig.File("Wpng.w") + ": "), qPrintable(rig.Messages[0].Text));
  QVERIFY(e.isVisible());
  // The files go out in the order "Wobj.w", "Wpng.w", "Wmsg.w", and the first failure ends the
  // writing. The old message therefore stays next to the new objects.
  QCOMPARE(ReadAll(rig.File("Wmsg.w")), msg);
  QVERIFY(ReadAll(rig.File("Wobj.w")) != obj);
  // "Wobj.w" refused: nothing at all changes.
  QDir(rig.File("Wpng.w")).removeRecursively();
  QFile::remove(rig.File("Wobj.w"));
  QDir().mkpath(rig.File("Wobj.w"));
  // The same editor again: after a failed write it is still open and OK can be pressed once more.
  e.OkButton->click();
  QCOMPARE(rig.Messages.size(), size_t(2));
  QVERIFY(rig.Messages[1].Text.startsWith(rig.File("Wobj.w") + ": "));
  // The first file already failed, so the second was not attempted although its name is free now.
  QVERIFY(!QFile::exists(rig.File("Wpng.w")));
  QCOMPARE(ReadAll(rig.File("Wmsg.w")), msg);
  // No temporary file is left behind.
  const QStringList left = QDir(Q(rig.Folder)).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  // "Wobj.w" is a folder here and so not listed. Hidden files are included in the listing, so that
  // a temporary file with a leading dot would show.
  QCOMPARE(left, QStringList{"Wmsg.w"});
}

void TextEditorTest::unknownFontFallsBack() {
  TEditorRig rig;
  TTextWatermarkEditor& e = rig.Open();
  e.FontNameBox->setCurrentText(QStringLiteral("No Such Face 9f3a"));
  e.FontSizeBox->setValue(30);
  QCOMPARE(AddText(e, QPoint(10, 10), QStringLiteral("Fallback")), 0);
  // The object keeps the name as typed, even though no such font exists; the replacement happens
  // when drawing. On a machine with the font the saved watermark would therefore use it.
  QCOMPARE(Q(e.Document().View.Objects(0).Font.FaceName), QStringLiteral("No Such Face 9f3a"));
  QVERIFY(DarkOpaquePixels(e.Canvas->Picture(), QRect(10, 10, 200, 60)) > 50);
  e.OkButton->click();
  QCOMPARE(e.result(), int(QDialog::Accepted));
  QVERIFY(DarkOpaquePixels(QImage(rig.File("Wpng.w"), "PNG"), QRect(10, 10, 200, 60)) > 50);
}

void TextEditorTest::extremeObjectsFromAFile() {
  // A "Wobj.w" the reader accepts but no editor would write: boxes at the
  // ends of the coordinate range, the largest font, a long text, a layer
  // outside the editor's sizes.
  TEditorRig rig;
  TImageVect view;
  // The editor allows 100 to 1000 in both directions, so 50 is too small and 5000 too large; they
  // come out as 100 and 1000 below.
  view.Layers(0).Bitmap()->Allocate(50, 5000, ie24RGB);
  TIEVObject o = TImageVect::TextWatermarkTemplate();
  o.Left = o.Top = -kWobjMaxCoordinate;
  o.Right = o.Bottom = kWobjMaxCoordinate;
  o.Font.Height = -10000;
  // In tenths of a degree, 359.9 degrees: just short of a full turn and far outside the -90 to 90
  // of the angle box.
  o.Font.Escapement = 3599;
  o.Text = std::string(2000, 'W');
  view.AddObject(o);
  // The second text has no font height and a box of 6 by 6 pixels at the upper end of the range;
  // the third has a huge positive height at the lower end.
  o.Font.Height = 0;
  o.Left = o.Top = kWobjMaxCoordinate - 5;
  view.AddObject(o);
  o.Left = o.Top = -kWobjMaxCoordinate;
  o.Right = o.Bottom = -kWobjMaxCoordinate + 5;
  o.Font.Height = 10000;
  view.AddObject(o);
  std::string error;
  // The rig just names the folder, and this test writes into it before an editor has run.
  QDir().mkpath(Q(rig.Folder));
  QVERIFY(WriteWatermarkObjects(rig.Folder + "Wobj.w", view, error));
  // A valid message file, so that opening depends on the objects alone.
  apptest::WriteFile(rig.Folder + "Wmsg.w", "255\nx\n");
  QElapsedTimer clock;
  clock.start();
  TTextWatermarkEditor& e = rig.Open();
  QCOMPARE(e.Document().View.ObjectsCount(), 3);
  // The background is kept within the editor's range.
  QCOMPARE(e.WidthBox->value(), 100);
  QCOMPARE(e.HeightBox->value(), 1000);
  QCOMPARE(e.Document().View.Layers(0).Bitmap()->Height(), 1000);
  QCOMPARE(e.Canvas->Selection(), std::vector<int>{2});
  e.Canvas->SelectAll();
  for (int i = 0; i < 3; ++i) {
    // One box already ends at the upper limit, so these steps push it beyond and try the
    // arithmetic at the edge of the range.
    QTest::keyClick(e.Canvas, Qt::Key_Right);
    QTest::keyClick(e.Canvas, Qt::Key_Down);
  }
  e.ZoomFit();
  e.ZoomIn();
  e.OkButton->click();
  QCOMPARE(e.result(), int(QDialog::Accepted));
  // The limit of a minute is wide. It catches drawing whose time grows with the nominal size of
  // such a box instead of with the visible picture.
  QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));

  // Boxes beyond that range are refused by the reader: a new image.
  view.Objects(0).Right = kWobjMaxCoordinate + 1;
  // The writer does not check the range and succeeds; the refusal comes from the reader alone.
  QVERIFY(WriteWatermarkObjects(rig.Folder + "Wobj.w", view, error));
  TTextWatermarkEditor& e2 = rig.Open();
  QCOMPARE(e2.Document().View.ObjectsCount(), 0);
  QVERIFY(!ReadWatermarkObjects(rig.Folder + "Wobj.w", view, error));
  QCOMPARE(Q(error), QStringLiteral("an object box lies outside -16777216..16777216"));
}

// ---------------------------------------------------------------- main window
void TextEditorTest::mainWindowEditText() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  TOptionPages& p = *w.Pages;
  p.WatermarkType->setCurrentIndex(kWatermarkText);
  // Cancel: nothing changes.
  bool seen = false;
  // Queued before the click below, which does not return until the editor has closed.
  WhenEditorShown([&](TTextWatermarkEditor& e) {
    seen = true;
    QCOMPARE(e.windowTitle(), QStringLiteral("Edit Text"));
    QCOMPARE(e.parentWidget(), &w);
    e.CancelButton->click();
  });
  p.EditText->click();
  // If the editor had not come up, the checks inside the callback would not have run, and the test
  // would pass without testing them.
  QVERIFY(seen);
  QVERIFY(p.TextSummary->text().isEmpty());
  QVERIFY(!QFile::exists(rig.User + "Wobj.w"));
  // OK: the summary box takes the editor's summary; the editor's messages
  // go through the window's message box.
  seen = false;
  WhenEditorShown([&](TTextWatermarkEditor& e) {
    seen = true;
    e.FontColorBox->setCurrentIndex(e.FontColorBox->findData(QVariant(int(clWhite))));
    e.FontSizeBox->setValue(20);
    e.BoldButton->setChecked(true);
    AddText(e, QPoint(10, 10), QStringLiteral("Hello"));
    AddText(e, QPoint(10, 50), QStringLiteral("World"));
    e.OkButton->click();  // white on white: refused
    // The texts already exist, so the new colour reaches them through the selection.
    e.Canvas->SelectAll();
    e.FontColorBox->setCurrentIndex(e.FontColorBox->findData(QVariant(int(clBlack))));
    e.OkButton->click();
  });
  p.EditText->click();
  QVERIFY(seen);
  QCOMPARE(rig.Messages.size(), size_t(1));
  QCOMPARE(rig.Messages[0].Text, QStringLiteral("Please do not set text colors same as background color."));
  // Right after OK the box holds the editor's own summary, with the blank after the last text.
  // Read back from "Wmsg.w" further down, the same line comes without it.
  QCOMPARE(p.TextSummary->text(), QStringLiteral("Hello World "));
  QVERIFY(QFile::exists(rig.User + "Wobj.w"));
  QVERIFY(QFile::exists(rig.User + "Wpng.w"));
  // The summary box reads the same line back from "Wmsg.w".
  p.WatermarkType->setCurrentIndex(kWatermarkImage);
  // Switching to the image type and back makes the page load the summary again.
  p.WatermarkType->setCurrentIndex(kWatermarkText);
  QCOMPARE(p.TextSummary->text(), QStringLiteral("Hello World"));

  // The preview shows the new "Wpng.w": a white picture, the watermark at
  // position 1, in Effect mode.
  apptest::WriteFile((rig.Work + "white.bmp").toStdString(),
                     apptest::MakeBmp24(300, 200, [](int, int) { return TRGB{255, 255, 255}; }));
  rig.NextFiles = {rig.Work + "white.bmp"};
  w.AddSourceFiles();
  p.Positions[0]->setChecked(true);
  // With position 1 and no margins a pixel of the watermark lies at the same place in the picture,
  // so the areas below can be given in watermark coordinates.
  p.MarginH->setValue(0);
  p.MarginV->setValue(0);
  p.Watermark->setChecked(true);
  w.PreviewMode->setCurrentIndex(kPreviewEffect);
  w.ListView->setCurrentIndex(w.ListModel->index(0, 0));
  w.RefreshPreview();
  const QImage before = w.Viewer->Picture();
  QVERIFY(!before.isNull());
  // The watermark's right part, in preview pixels.
  const double f = double(before.width()) / 300;
  // The preview may be scaled down from the picture's 300 pixels. With a width of 150, f is 0.5
  // and the area from 150 to 259 becomes 75 to 129.
  const QRect right(int(150 * f), 0, int(110 * f), int(100 * f));
  // Both texts were placed at x 10 in boxes that start 100 wide, so the left part has dark pixels
  // and the right part none.
  QVERIFY(DarkOpaquePixels(before, QRect(0, 0, int(130 * f), int(100 * f))) > 0);
  QCOMPARE(DarkOpaquePixels(before, right), 0);
  // Edit again: a text at the right; the preview follows.
  WhenEditorShown([&](TTextWatermarkEditor& e) {
    QCOMPARE(e.Document().View.ObjectsCount(), 2);
    e.Canvas->SelectAll();
    // After this nothing is selected, so the settings that follow are for the next text.
    e.Canvas->DeleteSelected();
    e.FontColorBox->setCurrentIndex(e.FontColorBox->findData(QVariant(int(clBlack))));
    e.FontSizeBox->setValue(30);
    e.BoldButton->setChecked(true);
    // The box runs from 160 to 259, inside the area that was empty before.
    AddText(e, QPoint(160, 20), QStringLiteral("BIG"));
    e.OkButton->click();
  });
  p.EditText->click();
  QCOMPARE(p.TextSummary->text(), QStringLiteral("BIG "));
  // RefreshPreview is not called this time: accepting the editor must renew the preview by itself,
  // although the file name of the watermark is the same.
  const QImage after = w.Viewer->Picture();
  QVERIFY(DarkOpaquePixels(after, right) > 0);
  // The left part is empty now, so the preview does not mix the old picture with the new one.
  QCOMPARE(DarkOpaquePixels(after, QRect(0, 0, int(130 * f), int(100 * f))), 0);
}

// ---------------------------------------------------------------- batch run
void TextEditorTest::filesDriveABatchRun() {
#ifndef LUMORA_BATCH
  QSKIP("the batch tool is not built");
#else
  TEditorRig rig;
  {
    TTextWatermarkEditor& e = rig.Open();
    e.FontNameBox->setCurrentText(QStringLiteral("Arial"));
    e.FontSizeBox->setValue(36);
    e.BoldButton->setChecked(true);
    QCOMPARE(AddText(e, QPoint(5, 5), QStringLiteral("MARK")), 0);
    e.OkButton->click();
    QCOMPARE(e.result(), int(QDialog::Accepted));
  }
  const QImage mark(rig.File("Wpng.w"), "PNG");
  // Read here as the reference for the comparison with the output below.
  QCOMPARE(mark.size(), QSize(260, 100));
  const QString work = rig.Temp.path() + "/work/";
  QDir().mkpath(work + "out");
  apptest::WriteFile((work + "photo.bmp").toStdString(),
                     apptest::MakeBmp24(400, 300, [](int, int) { return TRGB{255, 0, 0}; }));  // blue
  QProcess run;
  run.setProgram(QStringLiteral(LUMORA_BATCH));
  // Type=4 is the setting that gives the "photo.png" read below. The values 20 and 10 are the
  // margins that the comparison adds to each position.
  run.setArguments({"convert", "--yes", "--data", Q(rig.Folder), "--set", "Type=4", "--set", "ShuiYin=1", "--set",
                    "ShuiYinType=1", "--set", "ShuiYinPos=1", "--set", "ShuiYinLR=20", "--set", "ShuiYinTB=10",
                    "--dest", work + "out", work + "photo.bmp"});
  run.start();
  QVERIFY(run.waitForFinished(120000));
  // The tool's own error output becomes the failure message.
  QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
  const QImage out(work + "out/photo.png", "PNG");
  QCOMPARE(out.size(), QSize(400, 300));
  // Where the watermark picture is dark and opaque, the output is dark at
  // the same place moved by the margins (20 across, 10 down); the
  // transparent background leaves the photo blue.
  int dark = 0, matched = 0;
  for (int y = 0; y < mark.height(); ++y)
    for (int x = 0; x < mark.width(); ++x) {
      const QRgb m = mark.pixel(x, y);
      // The watermark is 260 by 100, so the farthest point asked for is (279, 109), well inside
      // the 400 by 300 output.
      const QRgb o = out.pixel(x + 20, y + 10);
      // The solid core of the letters is tested against a slightly wider limit in the output, 60
      // instead of 40, which leaves room for small differences from blending.
      if (qAlpha(m) == 255 && qRed(m) < 40) {
        ++dark;
        matched += qRed(o) < 60 && qGreen(o) < 60 && qBlue(o) < 60;
      } else if (qAlpha(m) == 0) {
        // Where the watermark is fully transparent the photo must come through exactly, without
        // tolerance.
        QCOMPARE(QColor(o), QColor(0, 0, 255));
      }
    }
  // Without a minimum an empty watermark would pass the next check with 0 of 0.
  QVERIFY(dark > 200);
  // 95 in 100 are enough: of 400 dark pixels 380 have to be dark in the output.
  QVERIFY2(matched >= dark * 95 / 100, qPrintable(QString("%1 of %2").arg(matched).arg(dark)));
  // This point lies right of and below the watermark, and the next one inside the margin before
  // it; both show that the rest of the photo is unchanged.
  QCOMPARE(QColor(out.pixel(300, 200)), QColor(0, 0, 255));
  QCOMPARE(QColor(out.pixel(10, 5)), QColor(0, 0, 255));
#endif
}

// ---------------------------------------------------------------- docs/
void TextEditorTest::screenshot_data() {
  QTest::addColumn<int>("lang");
  QTest::newRow("en") << int(lgEnglish);
  QTest::newRow("zh") << int(lgChinese);
}

void TextEditorTest::screenshot() {
  QFETCH(int, lang);
  // The second text is Chinese in both runs, so the font is needed for the English window too.
  // Without one the picture would show empty boxes, and the test is skipped.
  if (QFontDatabase::families().filter(QStringLiteral("CJK")).isEmpty() &&
      QFontDatabase::families().filter(QStringLiteral("WenQuanYi")).isEmpty())
    QSKIP("no CJK font installed (fonts-noto-cjk)");
  TEditorRig rig;
  TTextWatermarkEditor& e = rig.Open(TLanguage(lang));
  e.resize(860, 520);
  e.WidthBox->setValue(520);
  e.HeightBox->setValue(220);
  e.OpacityBox->setValue(96);
  rig.NextColor = QColor(255, 244, 214);
  // The colour comes from rig.NextColor through the rig's answer to the colour dialog.
  e.ChooseBackgroundColor();
  e.FontNameBox->setCurrentText(QStringLiteral("Arial"));
  e.FontSizeBox->setValue(30);
  e.BoldButton->setChecked(true);
  e.ShadowBox->setChecked(true);
  e.FontColorBox->setCurrentIndex(ColorIndex(e, RGBColor(0, 0, 128)));
  QCOMPARE(AddText(e, QPoint(24, 20), QStringLiteral("Lumora Photo Studio")), 0);
  e.Canvas->ClearSelection();
  e.FontNameBox->setCurrentText(QStringLiteral("宋体"));
  e.FontSizeBox->setValue(26);
  e.BoldButton->setChecked(false);
  e.ShadowBox->setChecked(false);
  e.AngleBox->setValue(8);
  e.FontColorBox->setCurrentIndex(ColorIndex(e, RGBColor(128, 0, 0)));
  QCOMPARE(AddText(e, QPoint(60, 110), QStringLiteral("摄影作品 · 版权所有")), 1);
  // Selects the second text so that its frame and its values in the font row appear in the
  // picture.
  e.Canvas->Select({1});
  // Lets pending layout and paint events run, so that the grab shows the final state after the
  // resize.
  QCoreApplication::processEvents();
  const QImage shot = e.grab().toImage();
  QCOMPARE(shot.size(), QSize(860, 520));
  // Both texts are drawn: dark blue in the upper half, dark red lower down.
  const QImage pic = e.Canvas->Picture();
  int navy = 0, maroon = 0;
  for (int y = 0; y < pic.height(); ++y)
    for (int x = 0; x < pic.width(); ++x) {
      const QColor c = pic.pixelColor(x, y);
      // The background is a light yellow with red 255 and fails both conditions, so only text is
      // counted. The first text is looked for above row 100, the second below it.
      navy += y < 100 && c.blue() > 100 && c.red() < 60;
      maroon += y > 100 && c.red() > 100 && c.blue() < 60 && c.green() < 60;
    }
  QVERIFY(navy > 100);
  QVERIFY(maroon > 100);
  // Written to the current folder in each run, one name per language, so the result can be looked
  // at without changing docs/.
  QVERIFY(shot.save(QDir::currentPath() + (lang == lgEnglish ? "/text-editor.png" : "/text-editor-zh.png")));
  // LUMORA_UPDATE_DOCS=1 refreshes the picture under docs/.
  if (lang == lgEnglish && qEnvironmentVariableIntValue("LUMORA_UPDATE_DOCS")) {
    // Reached just for the English window and with the variable set to a number other than 0; an
    // unset variable reads as 0.
    QDir().mkpath(QStringLiteral(LUMORA_DOCS_DIR));
    QVERIFY(shot.save(QStringLiteral(LUMORA_DOCS_DIR "/text-editor.png")));
  }
}

QTEST_MAIN(TextEditorTest)
#include "texteditor_test.moc"
