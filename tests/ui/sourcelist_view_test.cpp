// The source list in the window: adding through the dialog and by drop,
// check boxes and the select-all box, sorting by column, the selection
// commands and their enabling, the custom selection and removal windows.
#include <QHeaderView>
#include <QMimeData>
#include <QtTest>

#include "app/job/texts.h"
#include "tests/ui/ui_test_util.h"

using namespace lumora;
using namespace lumora::ui;
using lumora::uitest::TWindowRig;

// Slots share nothing but the trash folder set in initTestCase: a slot builds its own TWindowRig,
// so rows, marks and window state start fresh. The usual path is to put files in rig.NextFiles,
// which is what the file dialog hands back, run a command of the main window, and compare the
// model's rows with the state of the select-all box. Removal questions are answered through the
// ConfirmRemoval hook or by a timer that drives the real dialog.
class SourceListViewTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void addDialogFilterAndFolder();
  void addSkipsDuplicatesAndUnreadable();
  void selectAllBoxFollowsRows();
  void sortByColumnAsText();
  void selectionCommands();
  void commandEnabling();
  void customSelectionWindow();
  void customSelectionWithoutCriterion();
  void removalEscapeRemovesNothing();
  void removalWithDeleteMovesExactlyThoseFilesToTrash();
  void removeAllWithConfirmation();
  void dropFilesAndFolders();
  void keysInsertAndDelete();
  void vanishedAndUnreadableFiles();
};

// Qt Test calls this slot before the test slots, so the environment is in place before a file is
// moved to the trash. The directory object is static because it deletes its folder when destroyed;
// a plain local would be gone before the removal tests run.
void SourceListViewTest::initTestCase() {
  // The trash of the tests lives in a temporary folder.
  static QTemporaryDir data;
  // On Linux this variable decides where the user's trash lies.
  // removalWithDeleteMovesExactlyThoseFilesToTrash reads the same variable to find the moved
  // files.
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
}

void SourceListViewTest::addDialogFilterAndFolder() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  rig.NextFiles = {rig.Bmp("a.bmp", 30, 20), rig.Bmp("b.bmp", 10, 40)};
  w.ToolAdd->click();
  QCOMPARE(rig.LastDialogTitle, QStringLiteral("Select image files"));
  QVERIFY(rig.LastDialogFilter.startsWith(
      "All supported image files (*.tif *.gif *.jpg *.pcx *.bmp *.ico *.cur *.png *.wmf *.emf *.tga *.pxm *.wbmp "
      "*.jp2 *.j2k *.dcx *.crw *.psd);;All files (*);;"));
  QVERIFY(rig.LastDialogFilter.contains("*.png"));
  QCOMPARE(w.ListModel->rowCount(), 2);
  // The add order: second, ..., last, then the first.
  QCOMPARE(w.ListModel->index(0, 0).data().toString(), QStringLiteral("b.bmp"));
  QCOMPARE(w.ListModel->index(1, 0).data().toString(), QStringLiteral("a.bmp"));
  // The size column is one string: width, "x", height, two blanks and the bit depth. The 30 by 20
  // file written above gives "30x20  24bit", and sorting works on this text.
  QCOMPARE(w.ListModel->index(1, 1).data().toString(), QStringLiteral("30x20  24bit"));
  QCOMPARE(w.ListModel->index(1, 2).data().toString(), rig.Work);
  // New rows arrive checked. The select-all and selection tests below rely on that start state.
  QCOMPARE(w.ListModel->index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
  QVERIFY(!w.ListModel->index(1, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
  // The next dialog opens in the folder of the files.
  rig.NextFiles.clear();
  // With NextFiles empty the dialog returns no files, so this call adds no row and just records
  // the folder the dialog was opened in.
  w.ActAdd->trigger();
  QCOMPARE(rig.LastDialogFolder, rig.Work);
}

void SourceListViewTest::addSkipsDuplicatesAndUnreadable() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  const QString a = rig.Bmp("a.bmp", 5, 5);
  rig.NextFiles = {a};
  w.AddSourceFiles();
  // NextFiles is left as it was, so the same path is offered twice; the list must still hold one
  // row for it.
  w.AddSourceFiles();
  QCOMPARE(w.ListModel->rowCount(), 1);
  apptest::WriteFile((rig.Work + "doc.ps").toStdString(), "%!PS\n");
  apptest::WriteFile((rig.Work + "notes.txt").toStdString(), "x");
  // Three reasons for refusal in one call: two existing files whose extensions are not in the
  // supported group of the dialog filter, and one path with a supported extension that was not
  // created. The row count stays at 1.
  rig.NextFiles = {rig.Work + "doc.ps", rig.Work + "notes.txt", rig.Work + "missing.bmp"};
  w.AddSourceFiles();
  QCOMPARE(w.ListModel->rowCount(), 1);
  // A header that cannot be read: added with an empty size.
  apptest::WriteFile((rig.Work + "broken.bmp").toStdString(), "BMxxxx");
  rig.NextFiles = {rig.Work + "broken.bmp"};
  w.AddSourceFiles();
  QCOMPARE(w.ListModel->rowCount(), 2);
  // The new row comes after the existing one. It has the right extension and exists, so it is
  // listed, but the size column stays empty because its header gives no size.
  QCOMPARE(w.ListModel->index(1, 1).data().toString(), QString());
}

// The box has three states: unchecked for an empty list or no checked row, checked when all rows
// are checked, grayed for a mixture. The steps walk through the changes between them, by single
// rows, by commands and by clicks on the box itself.
void SourceListViewTest::selectAllBoxFollowsRows() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  QCOMPARE(w.SelectAllBox->State(), csUnchecked);
  rig.NextFiles = {rig.Bmp("a.bmp", 5, 5), rig.Bmp("b.bmp", 5, 5)};
  w.AddSourceFiles();
  QCOMPARE(w.SelectAllBox->State(), csChecked);
  // A user click on a row's check box.
  QVERIFY(w.ListModel->setData(w.ListModel->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
  // One of two rows is checked now, which is the mixed state.
  QCOMPARE(w.SelectAllBox->State(), csGrayed);
  w.SelectAll();
  QCOMPARE(w.SelectAllBox->State(), csChecked);
  w.ListModel->setData(w.ListModel->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
  w.ListModel->setData(w.ListModel->index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
  QCOMPARE(w.SelectAllBox->State(), csUnchecked);
  // Clicking the box: unchecked checks all, checked unchecks all; never grayed.
  w.SelectAllBox->click();
  QCOMPARE(w.SelectAllBox->State(), csChecked);
  QCOMPARE(w.List().CheckedCount(), 2);
  w.SelectAllBox->click();
  QCOMPARE(w.SelectAllBox->State(), csUnchecked);
  QCOMPARE(w.List().CheckedCount(), 0);
  // Adding to a partly unchecked list: grayed.
  w.ListModel->setData(w.ListModel->index(0, 0), Qt::Checked, Qt::CheckStateRole);
  // One of two rows is checked again, this time coming from none instead of from all.
  QCOMPARE(w.SelectAllBox->State(), csGrayed);
  w.SelectNone();
  QCOMPARE(w.SelectAllBox->State(), csUnchecked);
  rig.NextFiles = {rig.Bmp("c.bmp", 5, 5)};
  w.AddSourceFiles();
  // The two old rows are unchecked and the new one arrives checked, so 1 of 3 gives the grayed
  // state.
  QCOMPARE(w.SelectAllBox->State(), csGrayed);
  // Invert: a grayed box stays grayed; checked and unchecked swap.
  w.InvertSelection();
  QCOMPARE(w.SelectAllBox->State(), csGrayed);
  // Before the inversion 1 of 3 rows was checked, so afterwards it is 2 of 3.
  QCOMPARE(w.List().CheckedCount(), 2);
}

void SourceListViewTest::sortByColumnAsText() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  rig.NextFiles = {rig.Bmp("b.bmp", 200, 10), rig.Bmp("A.bmp", 1000, 10), rig.Bmp("c.bmp", 30, 10)};
  w.AddSourceFiles();
  w.show();
  // The header needs its real layout before sectionViewportPosition gives a usable point for the
  // click.
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  // Reads one column from top to bottom as displayed, so the comparisons below check the row order
  // too.
  auto column = [&](int c) {
    QStringList out;
    for (int r = 0; r < w.ListModel->rowCount(); ++r) out << w.ListModel->index(r, c).data().toString();
    return out;
  };
  // Clicking a header sorts by it; sizes compare as text.
  QTest::mouseClick(w.ListView->header()->viewport(), Qt::LeftButton, {},
                    QPoint(w.ListView->header()->sectionViewportPosition(1) + 5, 5));
  // Text order goes by the first differing character: "1" before "2" before "3". By number the
  // order would be the reverse, 30, 200, 1000, so these widths tell the two ways apart.
  QCOMPARE(column(1), QStringList({"1000x10  24bit", "200x10  24bit", "30x10  24bit"}));
  w.SortByColumn(1);
  // A second sort by the same column turns the direction round.
  QCOMPARE(column(1), QStringList({"30x10  24bit", "200x10  24bit", "1000x10  24bit"}));
  w.SortByColumn(0);
  // Changing the column starts ascending again, although column 1 was last sorted descending. The
  // header's arrow has to follow a sort started from code as well as one started by a click.
  QCOMPARE(column(0), QStringList({"A.bmp", "b.bmp", "c.bmp"}));
  QCOMPARE(w.ListView->header()->sortIndicatorSection(), 0);
  QCOMPARE(w.ListView->header()->sortIndicatorOrder(), Qt::AscendingOrder);
}

void SourceListViewTest::selectionCommands() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  rig.NextFiles = {rig.Bmp("wide.bmp", 40, 20), rig.Bmp("tall.bmp", 20, 40), rig.Bmp("square.bmp", 30, 30)};
  w.AddSourceFiles();
  // The names are sorted so that the comparisons depend on which rows are checked, not on the
  // order of the rows in the list.
  auto checked = [&] {
    QStringList out;
    for (const TSourceRow& r : w.List().Rows())
      if (r.Checked) out << QString::fromStdString(r.FileName);
    out.sort();
    return out;
  };
  w.ActWider->trigger();
  // The 30x30 file is taken by this command and by the next one, so equal sides satisfy both.
  QCOMPARE(checked(), QStringList({"square.bmp", "wide.bmp"}));
  QCOMPARE(w.SelectAllBox->State(), csGrayed);
  w.ActHigher->trigger();
  // The command sets the marks anew instead of adding to them: "wide.bmp" was checked a moment ago
  // and is not now.
  QCOMPARE(checked(), QStringList({"square.bmp", "tall.bmp"}));
  w.ActSelectNone->trigger();
  QCOMPARE(checked(), QStringList());
  w.ActInvert->trigger();
  QCOMPARE(checked().size(), 3);
  QCOMPARE(w.SelectAllBox->State(), csChecked);
  // The pop-up menu runs the same commands.
  w.PopupActions[2]->trigger();  // select none
  QCOMPARE(checked(), QStringList());
  // The pop-up entries are addressed by position: 1 and 2 here, 7 for removing the checked rows
  // and 8 for removing all in other slots. Inserting an entry in that menu shifts these numbers.
  w.PopupActions[1]->trigger();  // select all
  QCOMPARE(checked().size(), 3);
}

void SourceListViewTest::commandEnabling() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  // The states are refreshed on demand. Here that is done directly; further down it happens
  // through the aboutToShow signal of the menus.
  w.UpdateCommandStates();
  QVERIFY(!w.ActSelectAll->isEnabled());
  QVERIFY(!w.ActRemoveAll->isEnabled());
  QVERIFY(!w.ActRemoveChecked->isEnabled());
  QVERIFY(w.ActAdd->isEnabled());
  rig.NextFiles = {rig.Bmp("a.bmp", 5, 5)};
  w.AddSourceFiles();
  w.SelectNone();
  // Emitting the signal by hand runs the refresh without opening a menu, which would wait for
  // input.
  emit w.ConvertMenu->aboutToShow();
  QVERIFY(w.ActSelectAll->isEnabled());
  QVERIFY(w.ActRemoveAll->isEnabled());
  // The list has a row but no checked one: enough for "select all" and "remove all", not for
  // "remove checked".
  QVERIFY(!w.ActRemoveChecked->isEnabled());
  QVERIFY(!w.PopupActions[7]->isEnabled());
  w.SelectAll();
  emit w.ListMenu->aboutToShow();
  QVERIFY(w.ActRemoveChecked->isEnabled());
  QVERIFY(w.PopupActions[7]->isEnabled());
}

void SourceListViewTest::customSelectionWindow() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  rig.NextFiles = {rig.Bmp("small.bmp", 800, 10), rig.Bmp("big.bmp", 801, 10), rig.Bmp("mid.bmp", 200, 10)};
  w.AddSourceFiles();
  // Two bytes are too few for a size, so this row has none. It must stay out of a width criterion,
  // even "At most", where a missing size treated as 0 would match.
  apptest::WriteFile((rig.Work + "nosize.bmp").toStdString(), "BM");
  w.AddPaths({rig.Work + "nosize.bmp"});
  w.ActCustom->trigger();
  TCustomSelectionWindow* c = w.CustomWindow();
  QVERIFY(c && c->isVisible());
  QCOMPARE(c->windowTitle(), QStringLiteral("Custom Selection"));
  QVERIFY(c->windowFlags() & Qt::WindowStaysOnTopHint);
  // The 18 masks are the same number as in the supported group of the add dialog, but in another
  // order: this list begins with "*.bmp", that one with "*.tif".
  QCOMPARE(c->Available->count(), 18);
  QCOMPARE(c->Available->item(0)->text(), QStringLiteral("*.bmp"));
  QCOMPARE(c->Width.Mode->currentIndex(), 0);
  QCOMPARE(c->Width.Mode->itemText(1), QStringLiteral("At most"));
  // Width at most 800: exactly the rows up to 800, none without a size.
  c->Width.Switch->setChecked(true);
  c->Width.Mode->setCurrentIndex(1);
  c->Width.First->setValue(800);
  // The second number matters just for the "between" mode, so its box is hidden in the other mode
  // used here.
  QVERIFY(c->Width.Second->isHidden());
  c->ApplyButton->click();
  auto checked = [&] {
    QStringList out;
    for (const TSourceRow& r : w.List().Rows())
      if (r.Checked) out << QString::fromStdString(r.FileName);
    out.sort();
    return out;
  };
  // The limit itself counts: 800 is taken and 801 is not. Rows outside the criterion lose the
  // check mark they had from being added.
  QCOMPARE(checked(), QStringList({"mid.bmp", "small.bmp"}));
  QCOMPARE(w.SelectAllBox->State(), csGrayed);
  // Between 100 and 200 includes 200.
  c->Width.Mode->setCurrentIndex(2);
  QVERIFY(!c->Width.Second->isHidden());
  c->Width.First->setValue(100);
  c->Width.Second->setValue(200);
  c->ApplyButton->click();
  QCOMPARE(checked(), QStringList({"mid.bmp"}));
  // Formats: "<<" moves the highlighted ones, double click moves back.
  c->FormatSwitch->setChecked(true);
  c->Available->item(0)->setSelected(true);  // *.bmp
  c->MoveToSelected->click();
  QCOMPARE(c->Selected->count(), 1);
  // A mask sits in one list or the other: 17 here and 1 there make up the 18.
  QCOMPARE(c->Available->count(), 17);
  // Closing and reopening keeps everything.
  c->CloseButton->click();
  QVERIFY(!c->isVisible());
  w.ShowCustomSelection();
  // The same pointer shows that closing hides the window and reopening shows it again; the
  // criteria survive because the widgets do.
  QCOMPARE(w.CustomWindow(), c);
  QCOMPARE(c->Selected->item(0)->text(), QStringLiteral("*.bmp"));
  QCOMPARE(c->Width.Second->value(), 200);
  QVERIFY(c->Width.Switch->isChecked());
  // The signal is emitted directly, so the test does not depend on where the item is drawn.
  emit c->Selected->itemDoubleClicked(c->Selected->item(0));
  QCOMPARE(c->Selected->count(), 0);
  QCOMPARE(c->Available->count(), 18);
}

void SourceListViewTest::customSelectionWithoutCriterion() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  rig.NextFiles = {rig.Bmp("a.bmp", 5, 5)};
  w.AddSourceFiles();
  w.ShowCustomSelection();
  QString caption, text;
  // The replaced hook records the message, so no message box waits for an answer.
  w.CustomWindow()->OnMessage = [&](const QString& c, const QString& t) {
    caption = c;
    text = t;
  };
  w.CustomWindow()->ApplyButton->click();
  QCOMPARE(caption, QStringLiteral("提示"));
  QCOMPARE(text, QStringLiteral("请选择条件"));
  // The added row was checked and stays so: applying without a criterion leaves the marks alone.
  QCOMPARE(w.List().CheckedCount(), 1);
}

void SourceListViewTest::removalEscapeRemovesNothing() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  rig.NextFiles = {rig.Bmp("a.bmp", 5, 5)};
  w.AddSourceFiles();
  bool seen = false;
  QString title, question, box, ok, cancel;
  bool boxChecked = true, cancelFocused = false;
  // The trigger below waits in the dialog until it closes, so the code that operates the dialog
  // has to be queued first and runs while the dialog waits. It copies the texts out because the
  // dialog may be gone when the comparisons run.
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<TRemovalDialog*>(QApplication::activeModalWidget());
    if (!d) return;
    seen = true;
    title = d->windowTitle();
    question = d->Question->text();
    box = d->DeleteBox->text();
    boxChecked = d->DeleteBox->isChecked();
    ok = d->OkButton->text();
    cancel = d->CancelButton->text();
    cancelFocused = d->focusWidget() == d->CancelButton;
    // Ticking the delete box first makes the case strict: Escape must win over it, for the row as
    // well as for the file.
    d->DeleteBox->setChecked(true);
    QTest::keyClick(d, Qt::Key_Escape);
    // Closes the dialog if the key did not, so the test fails or passes instead of hanging.
    if (d->isVisible()) d->reject();
  });
  w.ActRemoveChecked->trigger();
  QVERIFY(seen);
  QCOMPARE(title, QStringLiteral("Confirm"));
  QCOMPARE(question, QStringLiteral("Remove selected files, are you sure?"));
  QCOMPARE(box, QStringLiteral("Delete files"));
  QVERIFY(!boxChecked);
  QCOMPARE(ok, QStringLiteral("&Ok"));
  QCOMPARE(cancel, QStringLiteral("&Cancel"));
  QVERIFY(cancelFocused);
  QCOMPARE(w.ListModel->rowCount(), 1);
  QVERIFY(QFile::exists(rig.Work + "a.bmp"));
}

void SourceListViewTest::removalWithDeleteMovesExactlyThoseFilesToTrash() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  rig.NextFiles = {rig.Bmp("a.bmp", 5, 5), rig.Bmp("b.bmp", 5, 5), rig.Bmp("c.bmp", 5, 5)};
  w.AddSourceFiles();
  // The row is looked up by path because rows are not in the order the files were offered.
  const int b = w.List().IndexOf((rig.Work + "b.bmp").toStdString());
  w.ListModel->setData(w.ListModel->index(b, 0), Qt::Unchecked, Qt::CheckStateRole);
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<TRemovalDialog*>(QApplication::activeModalWidget());
    if (!d) return;
    d->DeleteBox->setChecked(true);
    d->OkButton->click();
  });
  w.RemoveChecked();
  QCOMPARE(w.ListModel->rowCount(), 1);
  QCOMPARE(w.ListModel->index(0, 0).data().toString(), QStringLiteral("b.bmp"));
  QVERIFY(!QFile::exists(rig.Work + "a.bmp"));
  QVERIFY(!QFile::exists(rig.Work + "c.bmp"));
  QVERIFY(QFile::exists(rig.Work + "b.bmp"));
  // The one row left is the one unchecked above, so the box goes from grayed to unchecked.
  QCOMPARE(w.SelectAllBox->State(), csUnchecked);
  // They went to the trash, not away for good.
  const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files/";
  // A file may get another name in the trash when its own is taken, so two or more files there are
  // accepted in place of "a.bmp".
  QVERIFY2(QFile::exists(trash + "a.bmp") || QDir(trash).entryList(QDir::Files).size() >= 2, qPrintable(trash));
}

void SourceListViewTest::removeAllWithConfirmation() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  rig.NextFiles = {rig.Bmp("a.bmp", 5, 5), rig.Bmp("b.bmp", 5, 5)};
  w.AddSourceFiles();
  QString asked;
  w.ConfirmRemoval = [&](const QString& q) {
    asked = q;
    // The first value is the yes or no to the question, the second whether the files go too. The
    // refusal here and the {true, false} below cover both answers about the rows without touching
    // the disk.
    return TRemovalAnswer{false, false};
  };
  w.ActRemoveAll->trigger();
  QCOMPARE(asked, QStringLiteral("Remove all files, are you sure?"));
  QCOMPARE(w.ListModel->rowCount(), 2);
  w.ConfirmRemoval = [&](const QString&) { return TRemovalAnswer{true, false}; };
  w.PopupActions[8]->trigger();
  QCOMPARE(w.ListModel->rowCount(), 0);
  QVERIFY(QFile::exists(rig.Work + "a.bmp"));  // rows only
}

void SourceListViewTest::dropFilesAndFolders() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  QDir().mkpath(rig.Work + "sub/deeper");
  rig.Bmp("sub/one.bmp", 5, 5);
  rig.Bmp("sub/deeper/two.bmp", 5, 5);
  apptest::WriteFile((rig.Work + "sub/readme.txt").toStdString(), "x");
  const QString loose = rig.Bmp("loose.bmp", 5, 5);
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(loose), QUrl::fromLocalFile(rig.Work + "sub"),
                QUrl::fromLocalFile(rig.Work + "sub/readme.txt")});
  // Row and column -1 with no parent mean a drop that is not on a particular row.
  QVERIFY(w.ListModel->canDropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
  QVERIFY(w.ListModel->dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
  // The rows may appear after dropMimeData has returned, so the count is polled. It is 3: the
  // loose file and two found in "sub" and its subfolder; the text file is skipped both inside the
  // folder and as a URL of its own.
  QTRY_COMPARE(w.ListModel->rowCount(), 3);
  QStringList names;
  for (const TSourceRow& r : w.List().Rows()) names << QString::fromStdString(r.FileName);
  names.sort();
  QCOMPARE(names, QStringList({"loose.bmp", "one.bmp", "two.bmp"}));

  // Thousands of files in one dropped folder: all listed, the window answers.
  QDir().mkpath(rig.Work + "many");
  const std::string bmp = apptest::Bmp24(2, 2);
  for (int i = 0; i < 3000; ++i) apptest::WriteFile((rig.Work + "many/f" + QString::number(i) + ".bmp").toStdString(), bmp);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(5);
  w.DropPaths({rig.Work + "many"});
  // The 3 rows from before and the 3000 new ones. The count is compared at once, so DropPaths must
  // not return before all files are listed.
  QCOMPARE(w.ListModel->rowCount(), 3003);
  // Between the start of the ticker and this line nothing but DropPaths could have run the event
  // loop, so a tick proves that it did.
  QVERIFY(ticks > 0);  // events were handled during the add
}

void SourceListViewTest::keysInsertAndDelete() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  rig.NextFiles = {rig.Bmp("a.bmp", 5, 5)};
  w.ListView->setFocus();
  // Insert goes the same way as the add command: the rig's file dialog supplies the file.
  QTest::keyClick(w.ListView, Qt::Key_Insert);
  QCOMPARE(w.ListModel->rowCount(), 1);
  bool asked = false;
  w.ConfirmRemoval = [&](const QString&) {
    asked = true;
    return TRemovalAnswer{true, false};
  };
  QTest::keyClick(w.ListView, Qt::Key_Delete);
  QVERIFY(asked);
  QCOMPARE(w.ListModel->rowCount(), 0);
}

void SourceListViewTest::vanishedAndUnreadableFiles() {
  TWindowRig rig;
  TMainWindow& w = *rig.Window;
  rig.NextFiles = {rig.Bmp("a.bmp", 5, 5)};
  w.AddSourceFiles();
  QFile::remove(rig.Work + "a.bmp");
  // Selecting the row of a vanished file clears the preview, nothing else.
  w.ListView->selectionModel()->select(w.ListModel->index(0, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // The row itself was listed while the file existed; only reading it for the preview fails, and
  // that must end in an empty picture.
  QVERIFY(w.Viewer->Picture().isNull());
}

QTEST_MAIN(SourceListViewTest)
#include "sourcelist_view_test.moc"
