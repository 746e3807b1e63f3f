// The weekly update check against a loopback server: the schedule kept in
// "Upgrade.his", the version comparison, the upgrade window and what its
// buttons record, and servers that fail or misbehave.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include "loopback_server.h"
#include "test_support.h"
#include "ui/online/fetcher.h"
#include "ui/online/online_text.h"
#include "ui/online/update_check.h"
#include "ui/online/upgrade_dialog.h"

using namespace lumora::online;
using namespace lumora::online::testing;

// Runs the update checker against a loopback server with a clock the case controls. A typical case
// writes a dated "Upgrade.his" into its own DataFolder, sets a body for a path on server_, builds
// the checker with Make and drives it through Schedule or RunCheck. It then reads back three
// things: the open window, the date file and the server's hit count. server_ and window_ live for
// the whole run, so cases use paths of their own to keep hit counts apart. The checker holds a
// reference to the case's clock, so the clock has to be declared first.
class UpdateCheckTest : public QObject {
  Q_OBJECT

 private:
  // The Chinese address is the same path with "_cn" added: "/zh" gives "/zh" for English and
  // "/zh_cn" for Chinese, so a case can tell from the hits which one was asked.
  OnlineSettings Settings(const QString& path, int timeoutMs = 5000) {
    OnlineSettings s;
    s.UpdateUrlEnglish = server_.Url(path);
    s.UpdateUrlChinese = server_.Url(path + "_cn");
    s.TimeoutMs = timeoutMs;
    return s;
  }
  // The clock is captured by reference, so a later Advance() is seen by the checker without
  // setting it again. It must outlive the returned object; the cases declare it earlier and so
  // destroy it later.
  std::unique_ptr<UpdateCheck> Make(const DataFolder& data, const OnlineSettings& s, FakeClock& clock) {
    auto check = std::make_unique<UpdateCheck>(data.Path(), s, &window_);
    check->SetClock([&clock] { return clock.Now; });
    return check;
  }
  // Writes "Upgrade.his" as a check made `days` days before the clock.
  void CheckedDaysAgo(const DataFolder& data, const FakeClock& clock, qint64 days) {
    // A negative count gives a date ahead of the clock: -30 becomes Now plus 30 days.
    data.Write(kCheckDateFileName, FormatStamp(clock.Now.addSecs(-days * kDay)).toUtf8() + "\n");
  }
  // Runs the start hook and waits until the answer was handled.
  void RunCheck(UpdateCheck& check, bool chinese = false) {
    // The spies are attached before Schedule() so that signals emitted during the call are counted
    // too. The history must already be due, or no check starts.
    QSignalSpy done(&check, &UpdateCheck::checkStarted);
    QSignalSpy found(&check, &UpdateCheck::newVersionFound);
    QSignalSpy current(&check, &UpdateCheck::upToDate);
    QSignalSpy failed(&check, &UpdateCheck::checkFailed);
    check.Schedule(chinese);
    // checkStarted has to come during the call itself. A date that is not due fails here at once
    // instead of using up the ten seconds below.
    QCOMPARE(done.count(), 1);
    // Exactly one of the three outcomes may arrive. A failing macro leaves only this helper; the
    // calling case goes on to its own checks.
    QTRY_VERIFY_WITH_TIMEOUT(found.count() + current.count() + failed.count() == 1, 10000);
  }

 private slots:
  // QtTest runs this once before the cases and skips them all if it fails, so a server that cannot
  // listen gives one clear failure.
  void initTestCase() {
    UseNoProxy();
    QVERIFY(server_.Listening());
  }
  // Runs after each case and each data row, so an upgrade window left open by one cannot show up
  // in the next.
  void cleanup() {
    // topLevelWidgets() returns a list of its own, so deleting while looping does not disturb the
    // iteration. Only dialogs are deleted, which leaves the member window_ alone.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) delete w;
  }

  void characterComparison_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("newer");
    QTest::newRow("4.7.10 is not newer") << "4.7.10" << false;
    QTest::newRow("4.8") << "4.8" << true;
    QTest::newRow("same") << "4.7.6" << false;
    QTest::newRow("4.7.7") << "4.7.7" << true;
    QTest::newRow("4.7.6.1") << "4.7.6.1" << true;
    QTest::newRow("4.7") << "4.7" << false;
    QTest::newRow("10.0 is not newer") << "10.0" << false;
    QTest::newRow("empty") << "" << false;
  }
  void characterComparison() {
    QFETCH(QString, server);
    QFETCH(bool, newer);
    QCOMPARE(IsNewerVersion(server, kCurrentVersion), newer);
  }

  // No "Upgrade.his": the first start writes it and asks nothing; the server
  // is asked only once more than seven whole days have passed.
  void firstStartStartsTheWeek() {
    DataFolder data;
    server_.SetBody("/first", "4.7.6\n");
    FakeClock clock;
    auto check = Make(data, Settings("/first"), clock);
    QSignalSpy started(check.get(), &UpdateCheck::checkStarted);
    check->Schedule(false);
    QVERIFY(data.Exists(kCheckDateFileName));
    QCOMPARE(check->LastCheckDate(), clock.Now);
    // 7 days and 23 hours still count as seven whole days, which is not more than seven. The hour
    // added further down makes it eight.
    clock.Advance(7 * kDay + 23 * 3600);
    check->Schedule(false);
    QCOMPARE(started.count(), 0);
    // Gives a request sent by mistake time to reach the server; without the wait the zero below
    // would prove little.
    QTest::qWait(50);
    QCOMPARE(server_.Hits("/first"), 0);
    clock.Advance(3600);  // eight days
    check->Schedule(false);
    // The signal is emitted inside Schedule(), but the request travels through the event loop, so
    // the hit count on the next line is polled.
    QCOMPARE(started.count(), 1);
    QTRY_COMPARE(server_.Hits("/first"), 1);
  }

  void unreadableDateFileIsRewritten_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not a date") << QByteArray("yesterday\n");
    // The length is given because the first byte is zero: built from the bare literal, the array
    // would end there and repeat the "empty" row.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe", 3);
  }
  void unreadableDateFileIsRewritten() {
    QFETCH(QByteArray, content);
    DataFolder data;
    data.Write(kCheckDateFileName, content);
    FakeClock clock;
    auto check = Make(data, Settings("/unreadable"), clock);
    check->Schedule(false);
    // Unreadable content is handled like a missing file: the current time is written and the week
    // starts anew, without asking the server.
    QCOMPARE(check->LastCheckDate(), clock.Now);
    QTest::qWait(50);
    QCOMPARE(server_.Hits("/unreadable"), 0);
  }

  // A clock set back more than a week also asks again.
  void dateInTheFutureCountsAsDistance() {
    DataFolder data;
    FakeClock clock;
    // The date lies 30 days ahead, and its distance of 30 counts as more than seven. RunCheck()
    // itself verifies that a check starts.
    CheckedDaysAgo(data, clock, -30);
    server_.SetBody("/future", "4.7.6\n");
    auto check = Make(data, Settings("/future"), clock);
    RunCheck(*check);
    QCOMPARE(check->LastCheckDate(), clock.Now);
  }

  // An older or equal version records the check; nothing is shown.
  void upToDateRecordsTheCheck() {
    DataFolder data;
    FakeClock clock;
    CheckedDaysAgo(data, clock, 10);
    // Three lines, as many as an announcement needs, so only the version keeps the window away:
    // "4.7.10" sorts below "4.7.6". The "\r\n" line ends must not disturb the comparison either.
    server_.SetBody("/current", "4.7.10\r\nDownload|http://127.0.0.1:9/a\r\nMirror|http://127.0.0.1:9/b\r\n");
    auto check = Make(data, Settings("/current"), clock);
    // RunCheck() accepts any of the three outcomes, so the case needs its own spy to pin down
    // which one came.
    QSignalSpy current(check.get(), &UpdateCheck::upToDate);
    RunCheck(*check);
    QCOMPARE(current.count(), 1);
    QVERIFY(!check->OpenWindow());
    QCOMPARE(check->LastCheckDate(), clock.Now);
  }

  // A newer version with a single link line announces nothing and records
  // nothing.
  void twoLineTextAnnouncesNothing() {
    DataFolder data;
    FakeClock clock;
    CheckedDaysAgo(data, clock, 10);
    const QByteArray before = data.Read(kCheckDateFileName);
    server_.SetBody("/two", "4.8\nDownload|http://127.0.0.1:9/a\n");
    auto check = Make(data, Settings("/two"), clock);
    QSignalSpy found(check.get(), &UpdateCheck::newVersionFound);
    RunCheck(*check);
    // The signal is still emitted for the newer version; only the window and the record are
    // withheld.
    QCOMPARE(found.count(), 1);
    QVERIFY(!check->OpenWindow());
    QCOMPARE(data.Read(kCheckDateFileName), before);
  }

  void newVersionOpensTheWindow() {
    DataFolder data;
    FakeClock clock;
    // Eight is the smallest whole number of days that makes a check due.
    CheckedDaysAgo(data, clock, 8);
    server_.SetBody("/newer",
                    "4.8\nDownload|https://dl.example/lumora-4.8.tar.gz\nhttp://mirror.example/lumora\n"
                    "Third|https://three.example/\nFourth|https://four.example/\nFifth|https://five.example/\n");
    auto check = Make(data, Settings("/newer"), clock);
    RunCheck(*check);
    UpgradeDialog* dialog = check->OpenWindow();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->windowTitle(), QString("Upgrade"));
    QCOMPARE(dialog->VersionLabel()->text(), QString("Find a new version: 4.8"));
    QCOMPARE(dialog->LinkLabels().size(), 4);  // lines 2..5 only
    QVERIFY(dialog->LinkLabels()[0]->text().contains(">Download</a>"));
    QVERIFY(dialog->LinkLabels()[1]->text().contains(">http://mirror.example/lumora</a>"));
    QCOMPARE(dialog->UpgradeButton()->text(), QString("Upgrade Now"));
    QCOMPARE(dialog->PostponeButton()->text(), QString("No more warning this week"));

    // "Upgrade Now" opens the first link and records nothing.
    const QByteArray before = data.Read(kCheckDateFileName);
    // Has to exist before the click, so that the page lands in Opened and not in a browser.
    UrlCatcher browser;
    dialog->UpgradeButton()->click();
    QCOMPARE(browser.Opened, QList<QUrl>{QUrl("https://dl.example/lumora-4.8.tar.gz")});
    // The window goes away through the event loop, so its absence is polled. The unchanged date
    // file means that the next start will ask again.
    QTRY_VERIFY(!check->OpenWindow());
    QCOMPARE(data.Read(kCheckDateFileName), before);
  }

  void chineseInterfaceUsesItsAddressAndTexts() {
    DataFolder data;
    FakeClock clock;
    CheckedDaysAgo(data, clock, 8);
    server_.SetBody("/zh_cn", "4.8\n下载|https://dl.example/cn\n镜像|https://mirror.example/cn\n");
    auto check = Make(data, Settings("/zh"), clock);
    RunCheck(*check, true);
    // Schedule(true) must ask the Chinese address alone; "/zh" is the English one.
    QCOMPARE(server_.Hits("/zh"), 0);
    QCOMPARE(server_.Hits("/zh_cn"), 1);
    UpgradeDialog* dialog = check->OpenWindow();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QString("软件升级"));
    QCOMPARE(dialog->VersionLabel()->text(), QString("发现新版本:4.8"));
    QCOMPARE(dialog->UpgradeButton()->text(), QString("立即升级"));
    QCOMPARE(dialog->PostponeButton()->text(), QString("本周不再提醒"));
    QVERIFY(dialog->LinkLabels()[0]->text().contains(">下载</a>"));
  }

  // "No more warning this week" postpones the next check by more than seven
  // days; merely closing the window does not.
  void postponeAndClose() {
    server_.SetBody("/week", "4.8\nA|https://a.example/\nB|https://b.example/\n");
    {
      DataFolder data;
      FakeClock clock;
      CheckedDaysAgo(data, clock, 9);
      auto check = Make(data, Settings("/week"), clock);
      RunCheck(*check);
      QVERIFY(check->OpenWindow());
      check->OpenWindow()->PostponeButton()->click();
      QCOMPARE(check->LastCheckDate(), clock.Now);
      // Exactly seven days after the postponement is still too early. One more day makes eight,
      // and the check starts.
      clock.Advance(7 * kDay);
      QSignalSpy started(check.get(), &UpdateCheck::checkStarted);
      check->Schedule(false);
      QCOMPARE(started.count(), 0);
      clock.Advance(kDay);
      check->Schedule(false);
      QCOMPARE(started.count(), 1);
    }
    {
      DataFolder data;
      FakeClock clock;
      CheckedDaysAgo(data, clock, 9);
      // Each block has its own folder and clock, so the date recorded by the postponement above
      // cannot reach this one. The file still says nine days ago after the close, which keeps the
      // check due without moving the clock.
      const QByteArray before = data.Read(kCheckDateFileName);
      auto check = Make(data, Settings("/week"), clock);
      RunCheck(*check);
      QVERIFY(check->OpenWindow());
      check->OpenWindow()->close();
      QTRY_VERIFY(!check->OpenWindow());
      QCOMPARE(data.Read(kCheckDateFileName), before);
      // The next start asks again.
      QSignalSpy started(check.get(), &UpdateCheck::checkStarted);
      check->Schedule(false);
      QCOMPARE(started.count(), 1);
    }
  }

  // Failing and hostile servers: nothing shown, nothing recorded, so the next
  // start asks again.
  void badServersRecordNothing_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("mode");  // -1: body as given
    // Other values are LoopbackServer::Mode numbers, stored as int and cast back in the test. The
    // status column is used only together with -1.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("empty answer") << "/bad-empty" << -1 << QByteArray() << 200;
    // The body names a newer version, so the failure has to come from the status and not from the
    // text.
    QTest::newRow("not found") << "/bad-404" << -1 << QByteArray("4.8\na\nb\n") << 404;
    QTest::newRow("not HTTP") << "/bad-garbage" << int(LoopbackServer::Mode::Garbage) << QByteArray() << 0;
    QTest::newRow("never answers") << "/bad-silent" << int(LoopbackServer::Mode::Silent) << QByteArray() << 0;
    QTest::newRow("1 GB body") << "/bad-huge" << int(LoopbackServer::Mode::Endless) << QByteArray() << 0;
  }
  void badServersRecordNothing() {
    QFETCH(QString, path);
    QFETCH(int, mode);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    // The size passed with a mode is 2 to the power of 30, or 1,073,741,824 bytes, the "1 GB" of
    // the last row.
    if (mode < 0)
      server_.SetBody(path, body, status);
    else
      server_.SetMode(path, LoopbackServer::Mode(mode), qint64(1) << 30);
    DataFolder data;
    FakeClock clock;
    CheckedDaysAgo(data, clock, 10);
    const QByteArray before = data.Read(kCheckDateFileName);
    // The short timeout lets the server that never answers fail well within the ten seconds
    // RunCheck() waits.
    auto check = Make(data, Settings(path, 500), clock);
    QSignalSpy failed(check.get(), &UpdateCheck::checkFailed);
    RunCheck(*check);
    QCOMPARE(failed.count(), 1);
    QVERIFY(!check->OpenWindow());
    QCOMPARE(data.Read(kCheckDateFileName), before);
    // The date file must be the only entry, so no partly received answer may be left in the
    // folder.
    QCOMPARE(data.Tree(), QStringList{kCheckDateFileName});
  }

  // Server text is shown as text, and only web addresses become links.
  void serverTextIsNotTrusted() {
    DataFolder data;
    FakeClock clock;
    CheckedDaysAgo(data, clock, 10);
    // The first line counts as newer because '<' sorts after '4' in the character comparison. Of
    // the four lines after it only the https one yields a link: file: and javascript: are not web
    // addresses, and the last line holds no address at all.
    server_.SetBody("/hostile",
                    "<img src=x>9.9\n"
                    "<b>bold</b>|https://ok.example/\n"
                    "Run|file:///bin/sh\n"
                    "Script|javascript:alert(1)\n"
                    "\xff\xfe garbage \x01\n");
    auto check = Make(data, Settings("/hostile"), clock);
    RunCheck(*check);
    UpgradeDialog* dialog = check->OpenWindow();
    QVERIFY(dialog);
    QCOMPARE(dialog->VersionLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(dialog->VersionLabel()->text(), QString("Find a new version: <img src=x>9.9"));
    QCOMPARE(dialog->LinkLabels().size(), 1);
    // This label contains an anchor and is therefore markup, so the caption has to be escaped; the
    // version label avoids that by being plain text.
    QVERIFY(dialog->LinkLabels()[0]->text().contains("&lt;b&gt;bold&lt;/b&gt;"));
    QVERIFY(!dialog->LinkLabels()[0]->text().contains("<b>"));
  }

  void offlineMakesNoRequestAndWritesNothing() {
    DataFolder data;
    FakeClock clock;
    server_.SetBody("/off", "4.8\na\nb\n");
    OnlineSettings s = Settings("/off");
    s.Offline = true;
    auto check = Make(data, s, clock);
    // The first call finds no date file, where even an online checker would send nothing. The
    // second, with a date 30 days old, is the one that would send a request if Offline were
    // ignored.
    check->Schedule(false);
    CheckedDaysAgo(data, clock, 30);
    check->Schedule(false);
    QTest::qWait(100);
    QCOMPARE(server_.Hits("/off"), 0);
    // Counted on the client side as well, so a request that was made but never reached the server
    // would still be noticed.
    QCOMPARE(check->Requests()->RequestsMade(), 0);
  }

  // The first entry, "1", stands for the version line and never yields a link. Link lines start at
  // the second entry.
  void linkLines_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("captions");
    QTest::newRow("caption and address") << QStringList{"1", "Get|https://a.example/x"} << QStringList{"Get"};
    QTest::newRow("bare address") << QStringList{"1", "https://a.example/x"} << QStringList{"https://a.example/x"};
    QTest::newRow("empty lines skipped") << QStringList{"1", "", "B|https://b.example/"} << QStringList{"B"};
    // Five valid links go in; "e" is dropped.
    QTest::newRow("at most four")
        << QStringList{"1", "a|http://a.example/", "b|http://b.example/", "c|http://c.example/",
                       "d|http://d.example/", "e|http://e.example/"}
        << QStringList{"a", "b", "c", "d"};
    // A mail address, a plain path and an empty address are each refused, so no caption is left.
    QTest::newRow("not web addresses") << QStringList{"1", "x|mailto:a@b", "y|/etc/passwd", "z|"} << QStringList{};
  }
  void linkLines() {
    QFETCH(QStringList, lines);
    QFETCH(QStringList, captions);
    QStringList got;
    for (const UpgradeLink& l : ParseUpgradeLinks(lines)) got.append(l.Caption);
    QCOMPARE(got, captions);
  }

 private:
  LoopbackServer server_;
  QWidget window_;
};

// QTEST_MAIN creates the QApplication before the test object, which the QWidget member needs. The
// .moc include must follow because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(UpdateCheckTest)
#include "update_check_test.moc"
