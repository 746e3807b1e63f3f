// The online services inside the main window: the advertising panel in the
// banner's area in the Chinese interface only, and the 2-second start timer
// asking the servers named in Convert.ini.
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include "loopback_server.h"
#include "test_support.h"
#include "ui/online/advert_panel.h"
#include "ui/online/online_services.h"
#include "ui/online/online_text.h"
#include "ui/online/update_check.h"
#include "ui/window/mainwindow.h"

using namespace lumora;
using namespace lumora::online;
using namespace lumora::online::testing;

// Opens the real main window on a prepared user folder and watches which loopback addresses it
// asks. Prepare() writes dates that are due, the server addresses and the answers; Window() then
// creates the window, which must come second. Each case shortens the start timer and checks hits,
// panel and stored list. The tag passed to Prepare() keeps the addresses of the cases apart on the
// shared server.
class WindowHookTest : public QObject {
  Q_OBJECT

 private:
  // A user folder whose update check and advertisement list are both due,
  // with the servers pointing at the loopback server.
  void Prepare(const DataFolder& user, const QString& tag) {
    // The window runs on the real clock, so the date is taken relative to today; 30 days is well
    // past the weekly limit.
    const QByteArray old = FormatStamp(QDateTime::currentDateTime().addDays(-30)).toUtf8();
    user.Write("Upgrade.his", old + "\n");
    // The stored text differs from the served one, so a case can tell which list is on show or on
    // disk.
    user.Write("Sup/Ad.his", "s1|3|" + old + "\n*\n1\nStored text\nHint\nhttps://shop.example/\n");
    user.Write("Convert.ini", "[ONLINE]\nUpdateURL_EN=" + server_.Url("/" + tag + "/en.txt").toEncoded() +
                                  "\nUpdateURL_CN=" + server_.Url("/" + tag + "/cn.txt").toEncoded() +
                                  "\nAdListURL=" + server_.Url("/" + tag + "/ad.txt").toEncoded() + "\n");
    // 4.7.6 is not newer than the current version, so the answer opens no upgrade window over the
    // main window.
    server_.SetBody("/" + tag + "/en.txt", "4.7.6\n");
    server_.SetBody("/" + tag + "/cn.txt", "4.7.6\n");
    server_.SetBody("/" + tag + "/ad.txt", "s2|3|\n*\n1\nServed text\nHint\nhttps://shop.example/\n$\n");
  }
  // The window is given the paths of both folders, so the caller must keep them alive longer than
  // the window. The cases do so by declaring the folders first.
  std::unique_ptr<ui::TMainWindow> Window(const DataFolder& user, const DataFolder& share, TLanguage lang) {
    ui::TMainWindowOptions o;
    o.Language = lang;
    o.Folders = {user.Path().toStdString(), share.Path().toStdString()};
    o.RunStartPauseMs = 0;
    auto w = std::make_unique<ui::TMainWindow>(o);
    w->show();
    return w;
  }

 private slots:
  void initTestCase() {
    UseNoProxy();
    // A value inherited from the environment would silence the cases that expect requests.
    qunsetenv("LUMORA_OFFLINE");
    QVERIFY(server_.Listening());
  }

  void chineseWindow() {
    DataFolder user, share;
    Prepare(user, "cn");
    auto w = Window(user, share, lgChinese);
    QVERIFY(w->Online());
    AdvertPanel* panel = w->Online()->Panel();
    QVERIFY(panel);
    QVERIFY(w->AdvertisingArea()->isVisible());
    QCOMPARE(panel->parentWidget(), w->AdvertisingArea());
    QVERIFY(panel->isVisible());
    QVERIFY(panel->LinkLabel()->text().contains("Stored text"));
    // A child's geometry is in its parent's coordinates, so it is compared with the area's rect(),
    // not with its geometry().
    QVERIFY(w->AdvertisingArea()->rect().contains(panel->geometry()));
    QVERIFY(w->StartTimer()->isActive());
    // The total covers the whole server, not this tag. The case therefore has to stay ahead of
    // those that send requests; QtTest runs them in the order declared.
    QCOMPARE(server_.TotalRequests(), 0);
    // The start timer (shortened here) starts both services.
    QSignalSpy stored(panel, &AdvertPanel::listStored);
    // Changing the interval of a running QTimer restarts it with the new value. The spy is already
    // in place, so the signal cannot be missed.
    w->StartTimer()->setInterval(10);
    QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(server_.Hits("/cn/cn.txt"), 1, 10000);
    QCOMPARE(server_.Hits("/cn/en.txt"), 0);
    QVERIFY(panel->LinkLabel()->text().contains("Served text"));
  }

  void englishWindow() {
    DataFolder user, share;
    Prepare(user, "en");
    auto w = Window(user, share, lgEnglish);
    QVERIFY(!w->Online()->Panel());
    QVERIFY(w->AdvertisingArea()->isHidden());
    w->StartTimer()->setInterval(10);
    // This hit shows that the timer has fired. The pause after it gives an unwanted request for
    // the advertisement list time to arrive.
    QTRY_COMPARE_WITH_TIMEOUT(server_.Hits("/en/en.txt"), 1, 10000);
    QTest::qWait(100);
    QCOMPARE(server_.Hits("/en/ad.txt"), 0);
    QVERIFY(user.Read("Sup/Ad.his").contains("Stored text"));
  }

  void offlineWindowMakesNoRequest() {
    DataFolder user, share;
    Prepare(user, "off");
    // Set only while the window is created, so the setting has to be read by then and cannot leak
    // into another case.
    qputenv("LUMORA_OFFLINE", "1");
    auto w = Window(user, share, lgChinese);
    qunsetenv("LUMORA_OFFLINE");
    w->StartTimer()->setInterval(10);
    // There is no event to wait for, so a fixed pause is used, thirty times the timer's interval.
    // The Chinese interface is chosen because it would otherwise ask for both the update and the
    // list.
    QTest::qWait(300);
    QCOMPARE(server_.Hits("/off/en.txt") + server_.Hits("/off/cn.txt") + server_.Hits("/off/ad.txt"), 0);
  }

 private:
  LoopbackServer server_;
};

QTEST_MAIN(WindowHookTest)
#include "window_hook_test.moc"
